// A plain C host of the lighting bridge: loads the library by file name
// (RTLD_LOCAL, as a careless host would) and checks what the stand-in
// assembly recorded.
//
//   ombra_host <library> <record file> <case>
//
// cases: "twice"   two calls (1, 2, 3, 4): two instances, arguments in order
//        "threads" eight threads at once, each with its own arguments
//        "missing" no Ombra.dll beside the library: logged, host lives on
//        "noclass" an Ombra.dll without Ombra.Class1: logged, host lives on
//        "throws"  setLed throws: logged, the next call still works
// Exit status 0 when the case holds; the reason is printed otherwise.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef void (*SetLedRGB)(int, int, int, int);
static SetLedRGB setLedRGB;

enum { kThreads = 8 };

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

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s <library> <record file> <case>\n", argv[0]);
        return 2;
    }
    const char *record = argv[2];
    const char *mode = argv[3];
    unlink(record);
    setenv("OMBRA_RECORD", record, 1);

    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return fail("the library loads by file name", dlerror());
    setLedRGB = (SetLedRGB)dlsym(library, "setLedRGB");
    if (!setLedRGB)
        return fail("setLedRGB is exported", dlerror());

    char logPath[4096];
    snprintf(logPath, sizeof logPath, "%s.stderr", record);
    if (strcmp(mode, "twice") == 0)
        return caseTwice(record);
    if (strcmp(mode, "threads") == 0)
        return caseThreads(record);
    if (strcmp(mode, "missing") == 0)
        return caseFailure(record, logPath, "Ombra.dll");
    if (strcmp(mode, "noclass") == 0)
        return caseFailure(record, logPath, "has no class Ombra.Class1");
    if (strcmp(mode, "throws") == 0)
        return caseThrows(record, logPath);
    fprintf(stderr, "unknown case %s\n", mode);
    return 2;
}
