#pragma once

// The lighting bridge: one C export that hands four integers to the managed
// lighting assembly "Ombra.dll" found in this library's own folder.
//
// Loading the library starts a thread of its own that starts the Mono
// runtime and then serves every call, for the life of the process (the
// runtime cannot be restarted, so the library stays loaded until the process
// ends). A call, from any thread, is handed to that thread and returns when
// it is done: there a new Ombra.Class1 is made with its parameterless
// constructor and its setLed(a, b, c, d) called with the arguments unchanged
// and in order; nothing is kept between calls. Calls of several threads are
// served one after another. A missing runtime, assembly, class or method, or
// a managed exception, is written to standard error and the call returns
// normally: the caller never learns of it and never fails.

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) void setLedRGB(int a, int b, int c, int d);

#ifdef __cplusplus
}
#endif
