#pragma once

// The lighting bridge: one C export that hands four integers to the managed
// lighting assembly "Ombra.dll" found in this library's own folder.
//
// Loading the library makes a thread of its own that serves every call for
// the life of the process (the runtime cannot be restarted, so the library
// stays loaded until the process ends). A call, from any thread, is handed
// to that thread and returns when it is done: there a new Ombra.Class1 is
// made with its parameterless constructor and its setLed(a, b, c, d) called
// with the arguments unchanged and in order; nothing is kept between calls.
// Calls of several threads are served one after another. A missing runtime,
// assembly, class or method, or a managed exception, is written to standard
// error and the call returns normally: the caller never learns of it and
// never fails.
//
// No call waits without bound for its turn: one that the thread has not
// taken within 5 seconds is dropped (never served) with a line on standard
// error, and later calls are served as usual. A call made while its caller
// holds the dynamic loader's lock (from a library constructor) is always
// dropped so, since the runtime needs that lock. Once taken, a call is
// waited for until setLed returns. A caller cancelled while it waits is
// cancelled at its next cancellation point after the call.
//
// Signals: the Mono runtime starts inside the first call that the thread
// serves, while its caller waits, and installs its handlers then: for
// SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT, SIGABRT and the real-time
// signals SIGRTMIN + 1 to + 3 (which it sends its own threads), and it
// ignores SIGPIPE. Loading the library, and calls that are dropped, change
// no handler. A host that installs handlers of its own for those signals
// after its first call replaces the runtime's: a managed fault (a null
// reference, a division by zero) then reaches the host's handler instead
// of becoming an exception that is logged. With the runtime's handler,
// SIGQUIT prints a dump of the runtime's threads and the process runs on.

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) void setLedRGB(int a, int b, int c, int d);

#ifdef __cplusplus
}
#endif
