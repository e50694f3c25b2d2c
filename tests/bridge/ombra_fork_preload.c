// Preloaded into the bridge host for its fork case: when the lighting
// bridge makes its first thread, the process forks right after that thread
// is made, inside the bridge's constructor. Parent and child both go on
// with the load; the child has no copy of the thread (and forks no more).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

typedef int (*CreateThread)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

static int forked;

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*body)(void *), void *argument)
{
    const CreateThread create = (CreateThread)dlsym(RTLD_NEXT, "pthread_create");
    const int result = create(thread, attributes, body, argument);
    Dl_info caller;
    if (result == 0 && !forked && dladdr(__builtin_return_address(0), &caller) && caller.dli_fname
        && strstr(caller.dli_fname, "libombra3060")) {
        forked = 1;
        fork();
    }
    return result;
}
