// A library that uses the lighting bridge from its constructor, as a host's
// plug-in might: it loads the bridge named by OMBRA_LIBRARY and calls
// setLedRGB (11, 12, 13, 14) while the dynamic loader that runs it holds
// its lock. ombraPluginCallReturned tells the host that the call returned.
#include <dlfcn.h>
#include <stdlib.h>

__attribute__((visibility("default"))) int ombraPluginCallReturned;

__attribute__((constructor)) static void callBridge(void)
{
    const char *path = getenv("OMBRA_LIBRARY");
    void *bridge = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : NULL;
    void (*setLedRGB)(int, int, int, int) = bridge ? (void (*)(int, int, int, int))dlsym(bridge, "setLedRGB") : NULL;
    if (!setLedRGB)
        return;
    setLedRGB(11, 12, 13, 14);
    ombraPluginCallReturned = 1;
}
