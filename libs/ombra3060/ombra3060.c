#define _GNU_SOURCE
#include "ombra3060.h"

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/object.h>
#include <mono/metadata/threads.h>

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#define LOG_PREFIX "ombra3060: "

// The runtime lives on one thread of our own, made at load and kept for the
// life of the process; every call is handed to it and waited for. No host
// thread ever enters the runtime, so none has to be attached or detached: a
// host may load the library on a thread that ends, call from threads whose
// ids the C library hands out again, and start and end as many threads as
// it likes.
//
// The thread starts the runtime only for the first call it serves, while
// that call's caller waits, so that the runtime's signal handlers change at
// that one documented moment (see the header). It takes a call only after
// it has seen the dynamic loader's lock free since the call was queued: a
// caller that holds that lock (one running in a library constructor) can
// never be served, since the runtime needs the lock, and such a call is
// dropped after kTakeSeconds instead of hanging the host.

// How long a call waits for the runtime thread to take it.
enum { kTakeSeconds = 5 };
// How long a copy of this library waits for the runtime another copy in
// the process is starting.
enum { kJoinSeconds = 30 };

typedef struct Call
{
    int a, b, c, d;
    unsigned long ticket; // queueing order: tickets rise along the queue
    int taken;            // the runtime thread has it; its caller waits until done
    int done;
    struct Call *next;
} Call;

// Serving from load on; stopped when the thread could not be made, or in a
// child of fork() whose parent had started the runtime (a runtime cannot be
// carried into a child); fresh in a child whose parent had not, where the
// first call makes the thread, as in any new process. Written under g_lock,
// or while one thread runs.
enum RuntimeState { kServing, kStopped, kFresh };

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_work;  // a call was queued
static pthread_cond_t g_taken; // a call was taken or done (waits on the monotonic clock)
static Call *g_first; // calls waiting for the runtime thread, oldest first
static Call *g_last;
static unsigned long g_tickets;
static enum RuntimeState g_state = kStopped;
static pthread_t g_runtimeThread;
// Set (atomically) by the runtime thread before it starts the runtime; what
// a child of fork() finds here tells whether its parent had started it.
static int g_runtimeClaimed;

// The socket whose name claims the runtime for this copy (see
// claimRuntime); -1 when this copy holds no claim.
static int g_claim = -1;

// Set and read on the runtime thread only.
static enum { kUnstarted, kRunning, kFailed } g_runtime = kUnstarted;
static MonoDomain *g_domain;
static char g_assemblyPath[PATH_MAX];

// Mono aborts when its own symbols are not visible globally (a host that
// opened us with RTLD_LOCAL hides them). Opening the runtime library again
// with RTLD_GLOBAL promotes the already loaded copy.
static int promoteRuntimeSymbols(void)
{
    Dl_info info;
    if (!dladdr((void *)&mono_jit_init_version, &info) || !info.dli_fname) {
        fprintf(stderr, LOG_PREFIX "cannot locate the Mono runtime library\n");
        return 0;
    }
    if (!dlopen(info.dli_fname, RTLD_NOW | RTLD_GLOBAL)) {
        fprintf(stderr, LOG_PREFIX "cannot open %s globally: %s\n", info.dli_fname, dlerror());
        return 0;
    }
    return 1;
}

// "Ombra.dll" next to this library, wherever it was loaded from.
static int findAssemblyPath(void)
{
    Dl_info info;
    if (!dladdr((void *)&setLedRGB, &info) || !info.dli_fname)
        return 0;
    const char *slash = strrchr(info.dli_fname, '/');
    size_t folderLength = slash ? (size_t)(slash - info.dli_fname) : 1;
    const char *folder = slash ? info.dli_fname : ".";
    int written = snprintf(g_assemblyPath, sizeof g_assemblyPath, "%.*s/Ombra.dll", (int)folderLength, folder);
    return written > 0 && (size_t)written < sizeof g_assemblyPath;
}

// The exception's class and Message (not ToString: a stack trace text is
// more than a log line needs).
static void logException(const char *what, MonoObject *exception)
{
    MonoClass *klass = mono_object_get_class(exception);
    MonoMethod *getMessage = mono_class_get_method_from_name(mono_get_exception_class(), "get_Message", 0);
    MonoObject *nested = NULL;
    MonoObject *text = getMessage
        ? mono_runtime_invoke(mono_object_get_virtual_method(exception, getMessage), exception, NULL, &nested)
        : NULL;
    char *message = (text && !nested) ? mono_string_to_utf8((MonoString *)text) : NULL;
    fprintf(stderr, LOG_PREFIX "%s threw %s.%s: %s\n", what, mono_class_get_namespace(klass),
            mono_class_get_name(klass), message ? message : "(no text)");
    mono_free(message);
}

// One setLed on a new Ombra.Class1; runtime thread only. Every failure is
// logged and ends the call, never the process.
static void callSetLed(int a, int b, int c, int d)
{
    MonoAssembly *assembly = mono_domain_assembly_open(g_domain, g_assemblyPath);
    if (!assembly) {
        fprintf(stderr, LOG_PREFIX "cannot load %s\n", g_assemblyPath);
        return;
    }
    MonoClass *klass = mono_class_from_name(mono_assembly_get_image(assembly), "Ombra", "Class1");
    if (!klass) {
        fprintf(stderr, LOG_PREFIX "%s has no class Ombra.Class1\n", g_assemblyPath);
        return;
    }
    MonoMethod *constructor = mono_class_get_method_from_name(klass, ".ctor", 0);
    MonoMethod *setLed = mono_class_get_method_from_name(klass, "setLed", 4);
    if (!constructor || !setLed) {
        fprintf(stderr, LOG_PREFIX "Ombra.Class1 lacks %s\n",
                !constructor ? "a parameterless constructor" : "setLed(int, int, int, int)");
        return;
    }

    MonoObject *instance = mono_object_new(g_domain, klass);
    MonoObject *exception = NULL;
    mono_runtime_invoke(constructor, instance, NULL, &exception);
    if (exception) {
        logException("Ombra.Class1()", exception);
        return;
    }
    void *arguments[4] = {&a, &b, &c, &d};
    mono_runtime_invoke(setLed, instance, arguments, &exception);
    if (exception)
        logException("Ombra.Class1.setLed", exception);
}

// The runtime takes the signals of faults for itself; with chaining on, it
// hands those it finds outside managed code (a host's own fault, an abort)
// to the handler it replaced. Where that was the default action, this one
// takes its place, so that the process still ends by the signal (a
// supervisor sees the crash) rather than by the runtime's crash report,
// which exits with status 0.
static void endBySignal(int signal)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, NULL);
    // Taken when this handler returns: a fault repeats with the default
    // action, a raised signal is delivered to it.
    raise(signal);
}

// Chaining calls a saved handler as a function, also one that was "ignore":
// a signal the host ignores gets a handler that does nothing instead.
static void ignoreSignal(int signal)
{
    (void)signal;
}

static void prepareSignalChaining(void)
{
    static const int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    for (size_t i = 0; i < sizeof kFaults / sizeof kFaults[0]; ++i) {
        struct sigaction current;
        if (sigaction(kFaults[i], NULL, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
            && current.sa_handler == SIG_DFL) {
            struct sigaction action;
            memset(&action, 0, sizeof action);
            action.sa_handler = endBySignal;
            sigemptyset(&action.sa_mask);
            sigaction(kFaults[i], &action, NULL);
        }
    }
    struct sigaction current;
    if (sigaction(SIGQUIT, NULL, &current) == 0 && !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = ignoreSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGQUIT, &action, NULL);
    }
    mono_set_signal_chaining(1);
}

// Copies of this library loaded from several folders share nothing but
// the process, and the runtime can start only once in it: the copy that
// starts it first binds an abstract socket named after the process (freed
// with the process) and listens on it once the runtime is ready; the
// others wait until they can connect. (The root domain alone would not
// do: it is there before the runtime has finished starting.)
static socklen_t claimName(struct sockaddr_un *address)
{
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    const int length = snprintf(address->sun_path + 1, sizeof address->sun_path - 1, "ombra3060-runtime-%ld",
                                (long)getpid());
    return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + length);
}

// 1 when this copy may start the runtime, 0 when another copy holds the name.
static int claimRuntime(void)
{
    struct sockaddr_un address;
    const socklen_t length = claimName(&address);
    g_claim = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (g_claim < 0)
        return 1; // no way to tell: as a single copy would
    if (bind(g_claim, (struct sockaddr *)&address, length) == 0)
        return 1;
    const int taken = errno == EADDRINUSE;
    close(g_claim);
    g_claim = -1;
    return !taken;
}

// Tells the other copies that the runtime is ready.
static void announceRuntime(void)
{
    if (g_claim >= 0)
        listen(g_claim, SOMAXCONN);
}

// The root domain of the runtime another copy started, once it is ready;
// NULL when it is not within kJoinSeconds.
static MonoDomain *waitForOtherCopy(void)
{
    struct sockaddr_un address;
    const socklen_t length = claimName(&address);
    for (int waited = 0; waited < kJoinSeconds * 100; ++waited) {
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int ready = probe >= 0 && connect(probe, (struct sockaddr *)&address, length) == 0;
        if (probe >= 0)
            close(probe);
        if (ready)
            return mono_get_root_domain();
        const struct timespec step = {0, 10 * 1000 * 1000};
        nanosleep(&step, NULL);
    }
    return NULL;
}

static int startMono(void)
{
    if (!findAssemblyPath()) {
        fprintf(stderr, LOG_PREFIX "cannot tell this library's folder\n");
        return 0;
    }
    if (!promoteRuntimeSymbols())
        return 0;
    // A runtime already running in the process (started by another copy
    // of this library, from another folder, or by the host) cannot be
    // started again: this thread joins it instead.
    const int ours = claimRuntime();
    g_domain = ours ? mono_get_root_domain() : waitForOtherCopy();
    if (g_domain) {
        mono_thread_attach(g_domain);
        fprintf(stderr, LOG_PREFIX "using the Mono runtime already running in this process\n");
        announceRuntime();
        return 1;
    }
    if (!ours) {
        fprintf(stderr, LOG_PREFIX "another copy of this library did not start the Mono runtime within %d s\n",
                kJoinSeconds);
        return 0;
    }
    prepareSignalChaining();
    mono_config_parse(NULL);
    g_domain = mono_jit_init_version("ombra3060", "v4.0.30319");
    if (!g_domain) {
        fprintf(stderr, LOG_PREFIX "the Mono runtime did not start\n");
        return 0;
    }
    announceRuntime();
    return 1;
}

// Blocks until a call is queued; the newest call's ticket.
static unsigned long waitForCalls(void)
{
    pthread_mutex_lock(&g_lock);
    while (!g_first)
        pthread_cond_wait(&g_work, &g_lock);
    const unsigned long newest = g_last->ticket;
    pthread_mutex_unlock(&g_lock);
    return newest;
}

// Takes and leaves the dynamic loader's lock (dladdr does), so returns at a
// moment when no other thread holds it. A caller blocked in setLedRGB
// cannot take that lock, so one that did not hold it then holds it for none
// of the runtime's work on its call.
static void waitForLoader(void)
{
    Dl_info info;
    dladdr((void *)&setLedRGB, &info);
}

// Takes the oldest waiting call if it was queued by `newest`; NULL
// otherwise (its caller gave up, or it came after the loader was seen free).
static Call *takeCall(unsigned long newest)
{
    pthread_mutex_lock(&g_lock);
    Call *call = g_first;
    if (call && call->ticket <= newest) {
        g_first = call->next;
        if (!g_first)
            g_last = NULL;
        call->taken = 1;
        pthread_cond_broadcast(&g_taken);
    } else {
        call = NULL;
    }
    pthread_mutex_unlock(&g_lock);
    return call;
}

static void finishCall(Call *call)
{
    pthread_mutex_lock(&g_lock);
    call->done = 1;
    pthread_cond_broadcast(&g_taken);
    pthread_mutex_unlock(&g_lock);
}

// Serves calls for the life of the process, also when the runtime did not
// start: the thread's id is then never handed to a host thread.
static void *runtimeThread(void *unused)
{
    (void)unused;
    for (;;) {
        const unsigned long newest = waitForCalls();
        waitForLoader();
        Call *call;
        while ((call = takeCall(newest))) {
            if (g_runtime == kUnstarted) {
                __atomic_store_n(&g_runtimeClaimed, 1, __ATOMIC_SEQ_CST);
                g_runtime = startMono() ? kRunning : kFailed;
            }
            if (g_runtime == kRunning)
                callSetLed(call->a, call->b, call->c, call->d);
            else
                fprintf(stderr, LOG_PREFIX "setLedRGB ignored: the Mono runtime is not running\n");
            finishCall(call);
        }
    }
    return NULL;
}

// The caller's deadlines run on the monotonic clock: a change of the
// system's time neither drops calls nor keeps callers waiting.
static void initConditions(void)
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&g_work, NULL);
    pthread_cond_init(&g_taken, &attributes);
    pthread_condattr_destroy(&attributes);
}

// A child of fork() has no runtime thread. When its parent had started the
// runtime, its calls return at once; otherwise its first call makes the
// thread (a service that forks before its first call, as daemon() does).
static void forgetRuntimeInChild(void)
{
    pthread_mutex_init(&g_lock, NULL);
    initConditions();
    g_first = g_last = NULL;
    g_state = __atomic_load_n(&g_runtimeClaimed, __ATOMIC_SEQ_CST) ? kStopped : kFresh;
    // The parent's claim names the parent; the child claims afresh.
    if (g_claim >= 0) {
        close(g_claim);
        g_claim = -1;
    }
}

// Makes the runtime thread with every asynchronous signal blocked, so that
// it and the runtime's threads made from it (which inherit the mask) take
// none of the host's: a host that blocks SIGTERM in its own threads and
// reads it from a signalfd finds it pending, not delivered to one of ours.
// Left open: the signals of faults (a fault belongs to the thread that
// made it) and the real-time signals, among which the runtime picks those
// it suspends and resumes its threads with.
static int createRuntimeThread(void)
{
    sigset_t blocked, previous;
    sigfillset(&blocked);
    static const int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
    for (size_t i = 0; i < sizeof kFaults / sizeof kFaults[0]; ++i)
        sigdelset(&blocked, kFaults[i]);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigdelset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    int error = pthread_create(&g_runtimeThread, &attributes, runtimeThread, NULL);
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, NULL);
    if (error)
        fprintf(stderr, LOG_PREFIX "cannot start the runtime thread: %s\n", strerror(error));
    return error == 0;
}

// Only makes the thread: the runtime starts with the first call.
__attribute__((constructor)) static void startRuntimeThread(void)
{
    initConditions();
    // Before the thread exists, so that a fork at any moment after it
    // leaves a child that knows it has none.
    pthread_atfork(NULL, NULL, forgetRuntimeInChild);
    g_state = kServing;
    if (!createRuntimeThread())
        g_state = kStopped;
}

static void unqueue(Call *call)
{
    Call *previous = NULL;
    for (Call *c = g_first; c && c != call; c = c->next)
        previous = c;
    if (previous)
        previous->next = call->next;
    else
        g_first = call->next;
    if (g_last == call)
        g_last = previous;
}

// Waits (g_lock held) until the runtime thread has taken `call` and served
// it; 0 when it was not taken in time and is no longer queued.
static int waitForCall(Call *call)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kTakeSeconds;
    while (!call->taken) {
        if (pthread_cond_timedwait(&g_taken, &g_lock, &deadline) == ETIMEDOUT && !call->taken) {
            unqueue(call);
            return 0;
        }
    }
    while (!call->done)
        pthread_cond_wait(&g_taken, &g_lock);
    return 1;
}

void setLedRGB(int a, int b, int c, int d)
{
    // Managed code that calls back into the library is on the runtime
    // thread already; queueing would wait for itself. So is a host's signal
    // handler that ran there (not allowed, see the header): before the
    // runtime has started it must not be entered at all.
    if (__atomic_load_n(&g_state, __ATOMIC_ACQUIRE) == kServing && pthread_equal(pthread_self(), g_runtimeThread)) {
        if (g_runtime == kRunning)
            callSetLed(a, b, c, d);
        else
            fprintf(stderr, LOG_PREFIX "setLedRGB ignored: called on the bridge's own thread, "
                                       "where the Mono runtime is not running\n");
        return;
    }
    // A cancellation inside the wait would leave the lock held and the
    // call queued on a stack that is gone: it takes effect at the caller's
    // next cancellation point after the call instead.
    int cancelState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    Call call = {a, b, c, d, 0, 0, 0, NULL};
    pthread_mutex_lock(&g_lock);
    if (g_state == kFresh) // read unlocked above, by callers that are not the thread
        __atomic_store_n(&g_state, createRuntimeThread() ? kServing : kStopped, __ATOMIC_RELEASE);
    int served = 0;
    if (g_state == kServing) {
        call.ticket = ++g_tickets;
        if (g_last)
            g_last->next = &call;
        else
            g_first = &call;
        g_last = &call;
        pthread_cond_signal(&g_work);
        served = waitForCall(&call);
    }
    const int stopped = g_state == kStopped;
    pthread_mutex_unlock(&g_lock);
    if (stopped)
        fprintf(stderr, LOG_PREFIX "setLedRGB ignored: the lighting bridge has no runtime thread\n");
    else if (!served)
        fprintf(stderr, LOG_PREFIX "setLedRGB(%d, %d, %d, %d) dropped: the runtime did not take it within %d s\n",
                a, b, c, d, kTakeSeconds);
    pthread_setcancelstate(cancelState, NULL);
}
