#pragma once

// The lighting bridge: one C export that hands four integers to the managed
// lighting assembly "Ombra.dll" found in this library's own folder.
//
// Loading the library starts the Mono runtime (once per process; it is never
// restarted, so the library stays loaded until the process ends). Each call,
// from any thread, creates a new Ombra.Class1 with its parameterless
// constructor and calls its setLed(a, b, c, d) with the arguments unchanged
// and in order; nothing is kept between calls. A missing runtime, assembly,
// class or method, or a managed exception, is written to standard error and
// the call returns normally: the caller never learns of it and never fails.

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) void setLedRGB(int a, int b, int c, int d);

#ifdef __cplusplus
}
#endif
