// A plain C host of the lighting bridge: loads the library by file name
// (RTLD_LOCAL, as a careless host would) and checks what the stand-in
// assembly recorded.
//
//   ombra_host <library> <record file> <case> [<plug-in library>]
//
// cases: "twice"   two calls (1, 2, 3, 4): two instances, arguments in order
//        "threads" eight threads at once, each with its own arguments
//        "missing" no Ombra.dll beside the library: logged, host lives on
//        "noclass" an Ombra.dll without Ombra.Class1: logged, host lives on
//        "throws"  setLed throws: logged, the next call still works
//        "signals" handlers the host installs after the load are kept
//                  until the first call, which installs the runtime's
//        "cancel"  a caller cancelled while its call waits: the call is
//                  served, the cancellation acts after it, the next call
//                  still works
//        "fork"    (with ombra_fork_preload.so preloaded) the process forks
//                  as soon as the bridge has made its thread, inside the
//                  load: the child starts a runtime of its own and its
//                  call is served; so is the parent's
//        "daemon"  a child forked before the first call (as daemon() does)
//                  is served by a runtime of its own; a child forked after
//                  the parent's first call returns at once, logged
//        "sigterm" SIGTERM and SIGUSR1, blocked by the host and read from a
//                  signalfd, reach it before and after the first call
//                  (no thread of the bridge or of its runtime takes them)
//        "crash"   a crash of the host after its first call ends the
//                  process with its signal (a segmentation fault, an
//                  abort), and a SIGSEGV handler the host installed before
//                  its first call still runs for its own fault
//        "twocopies" a second copy of the library (the plug-in argument,
//                  from another folder) in the same process, the first
//                  calls of both at once: one copy starts the runtime, the
//                  other uses it, logged; every call arrives
//        "reentry" a host handler that calls the bridge runs on the
//                  bridge's own thread before the runtime started: the
//                  call returns, logged, and later calls are served
//        "plugin"  the plug-in library (ombra_plugin.c), whose constructor
//                  calls the bridge, is loaded: that call is dropped and
//                  returns, the host goes on, its handlers are kept until
//                  its own first call, which is served
// and, with the library loaded on a thread that ends before the calls:
//        "loader"  threads made after it (the C library hands its id out
//                  again) call
//        "many"    eight threads of 1,250 calls each: every call arrives
//        "memory"  10,000 calls from threads that come and go: the resident
//                  size stays flat over the later half
// When the case holds: exit status 0 and the line "ombra_host: case <case>
// holds"; otherwise the reason is printed.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

typedef void (*SetLedRGB)(int, int, int, int);
static SetLedRGB setLedRGB;
static pid_t hostProcess; // the process that started; a child of a fork differs

enum { kThreads = 8 };
enum { kCallsPerThread = 1250 };
// Threads that come and go in the memory case: rounds of kThreads threads
// with kMemoryCalls calls each, 10,000 calls in all.
enum { kMemoryRounds = 125, kMemoryCalls = 10 };
// Growth allowed over the later half of those calls. The runtime's heap
// settles there by about 1 MB; a leak of a kilobyte a call, or of ten
// kilobytes a thread, goes past the limit.
enum { kMemoryGrowthLimit = 4 << 20 };

enum { kTextSize = 1 << 16 };

// The file's text (up to kTextSize - 1 bytes) in `buffer`; empty when the
// file is not there.
static const char *readAll(const char *path, char (*buffer)[kTextSize])
{
    (*buffer)[0] = 0;
    FILE *file = fopen(path, "rb");
    if (!file)
        return *buffer;
    size_t length = fread(*buffer, 1, kTextSize - 1, file);
    fclose(file);
    (*buffer)[length] = 0;
    return *buffer;
}

static char recordText[kTextSize];
static char logText[kTextSize];

static int fail(const char *what, const char *got)
{
    fprintf(stdout, "FAIL: %s\n--- got ---\n%s\n", what, got ? got : "");
    return 1;
}

// Standard error goes to a file so that the bridge's log lines can be read.
static int captureStderr(const char *path)
{
    fflush(stderr);
    int saved = dup(2);
    FILE *target = fopen(path, "w");
    dup2(fileno(target), 2);
    fclose(target);
    return saved;
}

static void restoreStderr(int saved)
{
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
}

static void *callFromThread(void *argument)
{
    int n = (int)(long)argument;
    setLedRGB(n, n * 10, n * 100, n * 1000);
    return NULL;
}

// Each thread n calls kCallsPerThread times with (n, i, n * 100, n * 1000).
static void *callManyTimes(void *argument)
{
    int n = (int)(long)argument;
    for (int i = 0; i < kCallsPerThread; ++i)
        setLedRGB(n, i, n * 100, n * 1000);
    return NULL;
}

static void *callFewTimes(void *argument)
{
    (void)argument;
    for (int i = 0; i < kMemoryCalls; ++i)
        setLedRGB(i, 2, 3, 4);
    return NULL;
}

static void *loadLibrary(void *path)
{
    // Lazily and locally, as a careless host would.
    void *library = dlopen((const char *)path, RTLD_LAZY | RTLD_LOCAL);
    return library ? dlsym(library, "setLedRGB") : NULL;
}

static void runThreads(void *(*body)(void *))
{
    pthread_t threads[kThreads];
    for (long i = 0; i < kThreads; ++i)
        pthread_create(&threads[i], NULL, body, (void *)(i + 1));
    for (int i = 0; i < kThreads; ++i)
        pthread_join(threads[i], NULL);
}

static long residentBytes(void)
{
    long pages = 0, resident = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    int read = fscanf(statm, "%ld %ld", &pages, &resident);
    fclose(statm);
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// The signals whose handlers the runtime installs (SIGPIPE: it ignores it).
static const struct
{
    int number;
    const char *name;
} kRuntimeSignals[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"},
                       {SIGQUIT, "SIGQUIT"}, {SIGABRT, "SIGABRT"}, {SIGPIPE, "SIGPIPE"}};
enum { kRuntimeSignalCount = sizeof kRuntimeSignals / sizeof kRuntimeSignals[0] };

static void hostHandler(int signal)
{
    (void)signal;
}

static void installHostHandlers(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = hostHandler;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kRuntimeSignalCount; ++i)
        sigaction(kRuntimeSignals[i].number, &action, NULL);
}

// How many of those signals still have the host's handler; the names of
// those that have (`kept` true) or have not (`kept` false) in `names`.
static int hostHandlerCount(int kept, char (*names)[256])
{
    int count = 0;
    (*names)[0] = 0;
    for (int i = 0; i < kRuntimeSignalCount; ++i) {
        struct sigaction current;
        sigaction(kRuntimeSignals[i].number, NULL, &current);
        const int isHost = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == hostHandler;
        count += isHost;
        if (isHost == kept)
            snprintf(*names + strlen(*names), sizeof *names - strlen(*names), "%s ", kRuntimeSignals[i].name);
    }
    return count;
}

// A runtime that started behind the host's back, a few milliseconds after
// the load or after a dropped call, has replaced the host's handlers within
// this time.
static void giveRuntimeTime(void)
{
    sleep(1);
}

// The host's handlers are kept until its first call and replaced by it.
static int checkHandlersChangeWithCall(void)
{
    char names[256];
    if (hostHandlerCount(0, &names) != kRuntimeSignalCount)
        return fail("the host's handlers are kept until the first call; replaced", names);
    setLedRGB(1, 2, 3, 4);
    if (hostHandlerCount(1, &names) != 0)
        return fail("the first call installs the runtime's handlers; kept", names);
    return 0;
}

static int caseTwice(const char *record)
{
    setLedRGB(1, 2, 3, 4);
    setLedRGB(1, 2, 3, 4);
    const char *got = readAll(record, &recordText);
    const char *expected = "new 1\nsetLed 1 1 2 3 4\nnew 2\nsetLed 2 1 2 3 4\n";
    return strcmp(got, expected) == 0 ? 0 : fail("two calls, two instances, arguments in order", got);
}

static int caseThreads(const char *record)
{
    pthread_t threads[kThreads];
    for (long i = 0; i < kThreads; ++i)
        pthread_create(&threads[i], NULL, callFromThread, (void *)(i + 1));
    for (int i = 0; i < kThreads; ++i)
        pthread_join(threads[i], NULL);
    // The main thread after the foreign ones, to see the runtime intact.
    setLedRGB(9, 8, 7, 6);
    const char *got = readAll(record, &recordText);
    int lines = 0;
    for (const char *p = got; *p; ++p)
        lines += *p == '\n';
    if (lines != 2 * (kThreads + 1))
        return fail("one instance and one call per thread", got);
    for (int n = 1; n <= kThreads; ++n) {
        char needle[64];
        snprintf(needle, sizeof needle, " %d %d %d %d\n", n, n * 10, n * 100, n * 1000);
        if (!strstr(got, needle))
            return fail("every thread's arguments arrive unchanged", got);
    }
    return strstr(got, " 9 8 7 6\n") ? 0 : fail("the host's own call after the threads", got);
}

static int caseLoaderEnded(const char *record)
{
    // The loader has ended before the callers start, so the first of them
    // is likely to get its id.
    for (int round = 0; round < 2; ++round) {
        pthread_t caller;
        pthread_create(&caller, NULL, callFromThread, (void *)(long)(round + 1));
        pthread_join(caller, NULL);
    }
    const char *got = readAll(record, &recordText);
    const char *expected = "new 1\nsetLed 1 1 10 100 1000\nnew 2\nsetLed 2 2 20 200 2000\n";
    return strcmp(got, expected) == 0 ? 0 : fail("calls from threads made after the loader ended", got);
}

static int caseMany(const char *record)
{
    runThreads(callManyTimes);
    FILE *file = fopen(record, "r");
    if (!file)
        return fail("the assembly recorded the calls", record);
    int instances = 0, calls[kThreads + 1] = {0};
    char line[256];
    while (fgets(line, sizeof line, file)) {
        int id, a, b, c, d;
        if (sscanf(line, "setLed %d %d %d %d %d", &id, &a, &b, &c, &d) == 5 && a >= 1 && a <= kThreads
            && c == a * 100 && d == a * 1000)
            ++calls[a];
        else if (strncmp(line, "new ", 4) == 0)
            ++instances;
        else
            return fail("only instances and calls with their arguments unchanged", line);
    }
    fclose(file);
    char counts[512] = "";
    int ok = instances == kThreads * kCallsPerThread;
    for (int n = 1; n <= kThreads; ++n) {
        ok = ok && calls[n] == kCallsPerThread;
        snprintf(counts + strlen(counts), sizeof counts - strlen(counts), "thread %d: %d calls\n", n, calls[n]);
    }
    snprintf(counts + strlen(counts), sizeof counts - strlen(counts), "%d instances", instances);
    return ok ? 0 : fail("every call of every thread on an instance of its own", counts);
}

static int caseMemory(void)
{
    long half = 0;
    for (int round = 0; round < kMemoryRounds; ++round) {
        runThreads(callFewTimes);
        if (round == kMemoryRounds / 2 - 1)
            half = residentBytes();
    }
    long end = residentBytes();
    char sizes[128];
    snprintf(sizes, sizeof sizes, "%ld kB after half the calls, %ld kB after all", half / 1024, end / 1024);
    printf("%s\n", sizes);
    if (half <= 0 || end <= 0)
        return fail("the resident size can be read", sizes);
    return end - half < kMemoryGrowthLimit ? 0 : fail("the resident size stays flat", sizes);
}

static int caseFailure(const char *record, const char *logPath, const char *expectedLog)
{
    int saved = captureStderr(logPath);
    setLedRGB(1, 2, 3, 4);
    setLedRGB(5, 6, 7, 8);
    restoreStderr(saved);
    const char *log = readAll(logPath, &logText);
    if (!strstr(log, expectedLog))
        return fail(expectedLog, log);
    const char *got = readAll(record, &recordText);
    if (*got)
        return fail("nothing reaches an assembly that is not there", got);
    printf("host lives on\n");
    return 0;
}

static int caseThrows(const char *record, const char *logPath)
{
    int saved = captureStderr(logPath);
    setLedRGB(-1, 2, 3, 4);
    setLedRGB(1, 2, 3, 4);
    restoreStderr(saved);
    const char *log = readAll(logPath, &logText);
    if (!strstr(log, "threw System.InvalidOperationException: "))
        return fail("the managed exception is logged", log);
    const char *got = readAll(record, &recordText);
    const char *expected = "new 1\nsetLed 1 -1 2 3 4\nnew 2\nsetLed 2 1 2 3 4\n";
    return strcmp(got, expected) == 0 ? 0 : fail("the call after an exception still arrives", got);
}

static int caseSignals(const char *record)
{
    installHostHandlers();
    giveRuntimeTime();
    if (checkHandlersChangeWithCall())
        return 1;
    const char *got = readAll(record, &recordText);
    return strcmp(got, "new 1\nsetLed 1 1 2 3 4\n") == 0 ? 0 : fail("the first call arrives", got);
}

// The busy call sleeps a second in the assembly.
static void *busyCall(void *unused)
{
    (void)unused;
    setLedRGB(-2, 1000, 0, 0);
    return NULL;
}

// Sets *returned once its call has returned, then meets a cancellation point.
static void *cancelledCall(void *returned)
{
    setLedRGB(2, 2, 2, 2);
    *(int *)returned = 1;
    pthread_testcancel();
    return NULL;
}

// Returns once the record holds `line`.
static void waitForRecord(const char *record, const char *line)
{
    while (!strstr(readAll(record, &recordText), line))
        usleep(10 * 1000);
}

static int caseCancel(const char *record)
{
    pthread_t busy, cancelled;
    pthread_create(&busy, NULL, busyCall, NULL);
    // Once the busy call is recorded, the runtime is in it: the next call waits.
    waitForRecord(record, "setLed 1 -2 1000 0 0\n");
    int returned = 0;
    pthread_create(&cancelled, NULL, cancelledCall, &returned);
    usleep(100 * 1000);
    pthread_cancel(cancelled);
    void *result = NULL;
    pthread_join(cancelled, &result);
    pthread_join(busy, NULL);
    setLedRGB(3, 3, 3, 3);
    if (!returned || result != PTHREAD_CANCELED)
        return fail("the cancelled caller's call returns, the cancellation acts after it", returned ? "not cancelled" : "no return");
    const char *got = readAll(record, &recordText);
    const char *expected = "new 1\nsetLed 1 -2 1000 0 0\nnew 2\nsetLed 2 2 2 2 2\nnew 3\nsetLed 3 3 3 3 3\n";
    return strcmp(got, expected) == 0 ? 0 : fail("the cancelled caller's call and the next one arrive", got);
}

static int caseFork(const char *record, const char *logPath)
{
    (void)logPath;
    if (getpid() != hostProcess) {
        setLedRGB(5, 6, 7, 8);
        _exit(strcmp(readAll(record, &recordText), "new 1\nsetLed 1 5 6 7 8\n") == 0 ? 0 : 1);
    }
    int status = 0;
    if (wait(&status) < 0)
        return fail("the load forked (ombra_fork_preload.so preloaded)", "no child");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("the child's call is served by a runtime of its own", readAll(record, &recordText));
    setLedRGB(1, 2, 3, 4);
    const char *got = readAll(record, &recordText);
    const char *expected = "new 1\nsetLed 1 5 6 7 8\nnew 1\nsetLed 1 1 2 3 4\n";
    return strcmp(got, expected) == 0 ? 0 : fail("the child's call and then the parent's arrive", got);
}

// Forks; the child runs `body` and exits with its result. The child's
// exit status, or -1 when it did not exit normally.
static int inChild(int (*body)(const char *, const char *), const char *record, const char *logPath)
{
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0)
        _exit(body(record, logPath));
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

static int servedChild(const char *record, const char *logPath)
{
    (void)logPath;
    setLedRGB(5, 6, 7, 8);
    return strcmp(readAll(record, &recordText), "new 1\nsetLed 1 5 6 7 8\n") == 0 ? 0 : 1;
}

static int refusedChild(const char *record, const char *logPath)
{
    (void)record;
    int saved = captureStderr(logPath);
    setLedRGB(7, 7, 7, 7);
    restoreStderr(saved);
    return strstr(readAll(logPath, &logText), "setLedRGB ignored") ? 0 : 1;
}

// Returns once every thread but the caller sleeps. A sanitizer's allocator
// is not safe across fork() while another thread allocates in it (the
// bridge's thread, just made by the load, may still be starting): the
// child would wait for its lock for good. A service forks long after that.
static void waitForOtherThreadsAsleep(void)
{
    const long self = syscall(SYS_gettid);
    for (int running = 1; running;) {
        running = 0;
        DIR *tasks = opendir("/proc/self/task");
        for (struct dirent *task; tasks && (task = readdir(tasks));) {
            if (task->d_name[0] == '.' || atol(task->d_name) == self)
                continue;
            char path[300], state = 0;
            snprintf(path, sizeof path, "/proc/self/task/%s/stat", task->d_name);
            FILE *stat = fopen(path, "r");
            // The state follows the command name in parentheses.
            if (stat && fscanf(stat, "%*d (%*[^)]) %c", &state) == 1 && state != 'S')
                running = 1;
            if (stat)
                fclose(stat);
        }
        if (tasks)
            closedir(tasks);
        if (running)
            usleep(10 * 1000);
    }
}

static int caseDaemon(const char *record, const char *logPath)
{
    waitForOtherThreadsAsleep();
    if (inChild(servedChild, record, logPath) != 0)
        return fail("a child forked before the first call is served by a runtime of its own",
                    readAll(record, &recordText));
    setLedRGB(1, 2, 3, 4);
    if (inChild(refusedChild, record, logPath) != 0)
        return fail("a child forked after the first call returns at once, logged", readAll(logPath, &logText));
    const char *got = readAll(record, &recordText);
    const char *expected = "new 1\nsetLed 1 5 6 7 8\nnew 1\nsetLed 1 1 2 3 4\n";
    return strcmp(got, expected) == 0 ? 0 : fail("the first child's call and the parent's arrive", got);
}

// Sends SIGTERM and SIGUSR1 to the process and reads both from `fd`: a
// thread that does not block them would take them (and end the process).
static int signalsReachHost(int fd, const char *when)
{
    kill(getpid(), SIGTERM);
    kill(getpid(), SIGUSR1);
    int seen = 0;
    while (seen != 3) {
        struct signalfd_siginfo info;
        if (read(fd, &info, sizeof info) != sizeof info)
            return fail("the signalfd can be read", when);
        seen |= info.ssi_signo == SIGTERM ? 1 : info.ssi_signo == SIGUSR1 ? 2 : 0;
    }
    return 0;
}

static int caseSigterm(const char *record)
{
    // Blocked after the load, as a host that links the library does in main.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &mask, NULL);
    const int fd = signalfd(-1, &mask, SFD_CLOEXEC);
    if (fd < 0)
        return fail("a signalfd", "");
    if (signalsReachHost(fd, "before the first call"))
        return 1;
    setLedRGB(1, 2, 3, 4);
    if (signalsReachHost(fd, "after the first call"))
        return 1;
    close(fd);
    const char *got = readAll(record, &recordText);
    return strcmp(got, "new 1\nsetLed 1 1 2 3 4\n") == 0 ? 0 : fail("the call arrives", got);
}

// The host's own fault after its first call, in a process of its own: the
// child named `mode` crashes; its end is returned as waitpid gives it.
static int crashChild(const char *self, const char *library, const char *record, const char *mode)
{
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execl(self, self, library, record, mode, (char *)NULL);
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child ? status : -1;
}

static sigjmp_buf faultReturn;
static volatile sig_atomic_t hostFaultHandled;

static void hostFaultHandler(int signal)
{
    (void)signal;
    hostFaultHandled = 1;
    siglongjmp(faultReturn, 1);
}

static void fault(void)
{
    *(volatile int *)(long)getenv("OMBRA_NO_SUCH_VARIABLE") = 1; // a null pointer the compiler cannot see
}

static int caseCrash(const char *self, const char *library, const char *record)
{
    const struct
    {
        const char *mode;
        int signal;
    } crashes[] = {{"crash-segv", SIGSEGV}, {"crash-abort", SIGABRT}};
    for (size_t i = 0; i < sizeof crashes / sizeof crashes[0]; ++i) {
        char childRecord[4096];
        snprintf(childRecord, sizeof childRecord, "%s.%s", record, crashes[i].mode);
        const int status = crashChild(self, library, childRecord, crashes[i].mode);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != crashes[i].signal) {
            char got[128];
            snprintf(got, sizeof got, "%s: status %d, %s %d", crashes[i].mode, status,
                     WIFSIGNALED(status) ? "signal" : "exit code",
                     WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
            return fail("the host's crash after its first call ends it with the crash's signal", got);
        }
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = hostFaultHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, NULL);
    setLedRGB(1, 2, 3, 4);
    if (sigsetjmp(faultReturn, 1) == 0)
        fault();
    if (!hostFaultHandled)
        return fail("the host's SIGSEGV handler runs for its own fault after the first call", "");
    const char *got = readAll(record, &recordText);
    return strcmp(got, "new 1\nsetLed 1 1 2 3 4\n") == 0 ? 0 : fail("the call arrives", got);
}

// The child of caseCrash: a first call, then the host's own fault.
static int crashAfterCall(const char *mode)
{
    const struct rlimit noCore = {0, 0}; // a crash on purpose leaves no core file
    setrlimit(RLIMIT_CORE, &noCore);
    setLedRGB(1, 2, 3, 4);
    if (strcmp(mode, "crash-abort") == 0)
        abort();
    fault();
    return 0;
}

static pthread_barrier_t firstCalls;

// Calls the copy of setLedRGB given with (n, 6, 7, 8) at the same moment as
// the other thread's first call.
typedef struct
{
    SetLedRGB call;
    int n;
} CopyCall;

static void *callCopyAtOnce(void *argument)
{
    const CopyCall *copy = argument;
    pthread_barrier_wait(&firstCalls);
    copy->call(copy->n, 6, 7, 8);
    return NULL;
}

static int caseTwoCopies(const char *second, const char *record, const char *logPath)
{
    void *library = dlopen(second, RTLD_NOW | RTLD_LOCAL);
    const SetLedRGB secondSetLedRGB = library ? (SetLedRGB)dlsym(library, "setLedRGB") : NULL;
    if (!secondSetLedRGB || secondSetLedRGB == setLedRGB)
        return fail("a second copy of the library loads", second);
    // Both copies' first calls at once: one starts the runtime, the other
    // must neither start it again nor use it half started.
    int saved = captureStderr(logPath);
    pthread_barrier_init(&firstCalls, NULL, 2);
    CopyCall calls[2] = {{setLedRGB, 1}, {secondSetLedRGB, 2}};
    pthread_t threads[2];
    for (int i = 0; i < 2; ++i)
        pthread_create(&threads[i], NULL, callCopyAtOnce, &calls[i]);
    for (int i = 0; i < 2; ++i)
        pthread_join(threads[i], NULL);
    setLedRGB(3, 6, 7, 8);
    secondSetLedRGB(4, 6, 7, 8);
    restoreStderr(saved);
    const char *log = readAll(logPath, &logText);
    const char *got = readAll(record, &recordText);
    printf("--- the copies' log ---\n%s", log);
    if (!strstr(log, "already running"))
        return fail("one copy uses the runtime the other started, logged", log);
    for (int n = 1; n <= 4; ++n) {
        char needle[32];
        snprintf(needle, sizeof needle, " %d 6 7 8\n", n);
        if (!strstr(got, needle))
            return fail("every call of both copies arrives", got);
    }
    return 0;
}

static int reentered; // set by the handler on another thread

static void callingHandler(int signal)
{
    (void)signal;
    setLedRGB(7, 7, 7, 7);
    __atomic_store_n(&reentered, 1, __ATOMIC_SEQ_CST);
}

static int caseReentry(const char *record, const char *logPath)
{
    // A real-time signal that neither the bridge nor its runtime uses;
    // sent to every thread but this one, so that it runs on the bridge's.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = callingHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGRTMAX, &action, NULL);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGRTMAX);
    pthread_sigmask(SIG_BLOCK, &mask, NULL);
    int saved = captureStderr(logPath);
    DIR *tasks = opendir("/proc/self/task");
    const long self = syscall(SYS_gettid);
    for (struct dirent *task; tasks && (task = readdir(tasks));)
        if (task->d_name[0] != '.' && atol(task->d_name) != self)
            syscall(SYS_tgkill, getpid(), atol(task->d_name), SIGRTMAX);
    if (tasks)
        closedir(tasks);
    while (!__atomic_load_n(&reentered, __ATOMIC_SEQ_CST))
        usleep(10 * 1000);
    restoreStderr(saved);
    const char *log = readAll(logPath, &logText);
    if (!strstr(log, "setLedRGB ignored"))
        return fail("the call from the bridge's own thread is logged", log);
    setLedRGB(1, 2, 3, 4);
    const char *got = readAll(record, &recordText);
    return strcmp(got, "new 1\nsetLed 1 1 2 3 4\n") == 0 ? 0 : fail("only the later call arrives", got);
}

static int casePlugin(const char *library, const char *plugin, const char *record, const char *logPath)
{
    setenv("OMBRA_LIBRARY", library, 1);
    int saved = captureStderr(logPath);
    void *loaded = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
    restoreStderr(saved);
    if (!loaded)
        return fail("the plug-in loads", dlerror());
    const int *returned = (const int *)dlsym(loaded, "ombraPluginCallReturned");
    if (!returned || !*returned)
        return fail("the plug-in's call returns", readAll(logPath, &logText));
    const char *log = readAll(logPath, &logText);
    if (!strstr(log, "setLedRGB(11, 12, 13, 14) dropped"))
        return fail("the dropped call is logged", log);
    void *bridge = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    setLedRGB = bridge ? (SetLedRGB)dlsym(bridge, "setLedRGB") : NULL;
    if (!setLedRGB)
        return fail("setLedRGB is exported", dlerror());
    installHostHandlers();
    giveRuntimeTime();
    if (checkHandlersChangeWithCall())
        return 1;
    const char *got = readAll(record, &recordText);
    return strcmp(got, "new 1\nsetLed 1 1 2 3 4\n") == 0 ? 0 : fail("the host's call arrives, the dropped one never", got);
}

// Loads the library as the case asks and finds setLedRGB; 0 on success.
static int loadBridge(const char *mode, const char *path)
{
    // The plug-in loads the library itself.
    if (strcmp(mode, "plugin") == 0)
        return 0;
    // These cases load the library on a thread that then ends, the hardest
    // host for a runtime that remembers threads.
    if (strcmp(mode, "loader") == 0 || strcmp(mode, "many") == 0 || strcmp(mode, "memory") == 0) {
        pthread_t loader;
        void *found = NULL;
        pthread_create(&loader, NULL, loadLibrary, (void *)path);
        pthread_join(loader, &found);
        setLedRGB = (SetLedRGB)found;
        return setLedRGB ? 0 : fail("the library loads on a thread by file name", path);
    }
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return fail("the library loads by file name", dlerror());
    setLedRGB = (SetLedRGB)dlsym(library, "setLedRGB");
    return setLedRGB ? 0 : fail("setLedRGB is exported", dlerror());
}

static int runCase(const char *self, const char *mode, const char *library, const char *plugin,
                   const char *record, const char *logPath);

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s <library> <record file> <case> [<plug-in library>]\n", argv[0]);
        return 2;
    }
    const char *record = argv[2];
    const char *mode = argv[3];
    hostProcess = getpid();
    unlink(record);
    // The memory case records nothing: only the bridge and the runtime
    // are measured.
    if (strcmp(mode, "memory") != 0)
        setenv("OMBRA_RECORD", record, 1);
    if (loadBridge(mode, argv[1]))
        return 1;

    char logPath[4096];
    snprintf(logPath, sizeof logPath, "%s.stderr", record);
    // The children of the crash case end by their crash.
    if (strncmp(mode, "crash-", 6) == 0)
        return crashAfterCall(mode);
    int result = runCase(argv[0], mode, argv[1], argc == 5 ? argv[4] : NULL, record, logPath);
    // A runtime that ends the process on its own may well end it with
    // status 0: only this line tells that the case ran to its end.
    if (result == 0) {
        printf("ombra_host: case %s holds\n", mode);
        fflush(stdout); // a leak check at exit may end the process without flushing
    }
    return result;
}

static int runCase(const char *self, const char *mode, const char *library, const char *plugin,
                   const char *record, const char *logPath)
{
    if (strcmp(mode, "loader") == 0)
        return caseLoaderEnded(record);
    if (strcmp(mode, "twice") == 0)
        return caseTwice(record);
    if (strcmp(mode, "threads") == 0)
        return caseThreads(record);
    if (strcmp(mode, "many") == 0)
        return caseMany(record);
    if (strcmp(mode, "memory") == 0)
        return caseMemory();
    if (strcmp(mode, "missing") == 0)
        return caseFailure(record, logPath, "Ombra.dll");
    if (strcmp(mode, "noclass") == 0)
        return caseFailure(record, logPath, "has no class Ombra.Class1");
    if (strcmp(mode, "throws") == 0)
        return caseThrows(record, logPath);
    if (strcmp(mode, "signals") == 0)
        return caseSignals(record);
    if (strcmp(mode, "cancel") == 0)
        return caseCancel(record);
    if (strcmp(mode, "fork") == 0)
        return caseFork(record, logPath);
    if (strcmp(mode, "plugin") == 0 && plugin)
        return casePlugin(library, plugin, record, logPath);
    if (strcmp(mode, "daemon") == 0)
        return caseDaemon(record, logPath);
    if (strcmp(mode, "sigterm") == 0)
        return caseSigterm(record);
    if (strcmp(mode, "crash") == 0)
        return caseCrash(self, library, record);
    if (strcmp(mode, "twocopies") == 0 && plugin)
        return caseTwoCopies(plugin, record, logPath);
    if (strcmp(mode, "reentry") == 0)
        return caseReentry(record, logPath);
    fprintf(stderr, "unknown case %s\n", mode);
    return 2;
}
