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
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#define LOG_PREFIX "ombra3060: "

static MonoDomain *g_domain;
static char g_assemblyPath[PATH_MAX];
static pthread_t g_runtimeThread; // the thread that started the runtime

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

__attribute__((constructor)) static void startRuntime(void)
{
    if (!findAssemblyPath()) {
        fprintf(stderr, LOG_PREFIX "cannot tell this library's folder\n");
        return;
    }
    if (!promoteRuntimeSymbols())
        return;
    mono_config_parse(NULL);
    g_runtimeThread = pthread_self();
    g_domain = mono_jit_init_version("ombra3060", "v4.0.30319");
    if (!g_domain)
        fprintf(stderr, LOG_PREFIX "the Mono runtime did not start\n");
}

// Threads the runtime has not seen are attached on their first call and
// detached when they end; the thread that started the runtime is its main
// thread and stays attached.
static __thread int t_attached;
static pthread_key_t g_detachKey;
static pthread_once_t g_detachKeyOnce = PTHREAD_ONCE_INIT;

static void detachAtExit(void *unused)
{
    (void)unused;
    mono_thread_detach_if_exiting();
}

static void createDetachKey(void) { pthread_key_create(&g_detachKey, detachAtExit); }

static void attachThisThread(void)
{
    if (t_attached || pthread_equal(pthread_self(), g_runtimeThread))
        return;
    t_attached = 1;
    mono_thread_attach(g_domain);
    pthread_once(&g_detachKeyOnce, createDetachKey);
    pthread_setspecific(g_detachKey, &t_attached);
}

// The exception's class and Message (not ToString: building a stack trace
// text from a foreign thread is more than a log line needs).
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

void setLedRGB(int a, int b, int c, int d)
{
    if (!g_domain) {
        fprintf(stderr, LOG_PREFIX "setLedRGB ignored: the Mono runtime is not running\n");
        return;
    }
    attachThisThread();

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
