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
// and, with the library loaded on a thread that ends before the calls:
//        "loader"  threads made after it (the C library hands its id out
//                  again) call
//        "many"    eight threads of 1,250 calls each: every call arrives
//        "memory"  10,000 calls from threads that come and go: the resident
//                  size stays flat over the later half
// When the case holds: exit status 0 and the line "ombra_host: case <case>
// holds"; otherwise the reason is printed.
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

static int runCase(const char *mode, const char *record, const char *logPath);

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s <library> <record file> <case>\n", argv[0]);
        return 2;
    }
    const char *record = argv[2];
    const char *mode = argv[3];
    unlink(record);
    // The memory case records nothing: only the bridge and the runtime
    // are measured.
    if (strcmp(mode, "memory") != 0)
        setenv("OMBRA_RECORD", record, 1);

    // These cases load the library on a thread that then ends, the hardest
    // host for a runtime that remembers threads.
    if (strcmp(mode, "loader") == 0 || strcmp(mode, "many") == 0 || strcmp(mode, "memory") == 0) {
        pthread_t loader;
        void *found = NULL;
        pthread_create(&loader, NULL, loadLibrary, argv[1]);
        pthread_join(loader, &found);
        setLedRGB = (SetLedRGB)found;
        if (!setLedRGB)
            return fail("the library loads on a thread by file name", argv[1]);
    } else {
        void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return fail("the library loads by file name", dlerror());
        setLedRGB = (SetLedRGB)dlsym(library, "setLedRGB");
        if (!setLedRGB)
            return fail("setLedRGB is exported", dlerror());
    }

    char logPath[4096];
    snprintf(logPath, sizeof logPath, "%s.stderr", record);
    int result = runCase(mode, record, logPath);
    // A runtime that ends the process on its own may well end it with
    // status 0: only this line tells that the case ran to its end.
    if (result == 0) {
        printf("ombra_host: case %s holds\n", mode);
        fflush(stdout); // a leak check at exit may end the process without flushing
    }
    return result;
}

static int runCase(const char *mode, const char *record, const char *logPath)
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
    fprintf(stderr, "unknown case %s\n", mode);
    return 2;
}
