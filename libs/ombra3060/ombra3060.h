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
// dropped so, since the runtime needs that lock; so are calls made while
// another thread of the host spends more than 5 seconds loading a library
// (the thread takes a call only once it has seen that lock free). Once
// taken, a call is waited for until setLed returns. A caller cancelled
// while it waits is cancelled at its next cancellation point after the
// call.
//
// Not allowed: a call from a signal handler. A call takes a lock and waits
// for the thread, so one that interrupts a call in progress on the same
// thread hangs for good; one that runs on the bridge's own thread would
// enter the runtime in the middle of its work (before the runtime has
// started, such a call is refused with a line on standard error and
// returns).
//
// fork(): a child whose parent had not yet made its first call is served
// by a runtime of its own, started by its first call as in any new process
// (a service that forks with daemon() before it calls). A child whose
// parent had started the runtime cannot use it: its calls return at once
// with a line on standard error.
//
// Several copies of this library (from several folders) in one process, or
// a host that runs the Mono runtime itself: the runtime starts once. The
// first copy to serve a call starts it (or finds the host's); a copy that
// comes later, also at the same moment, waits until it is ready (up to 30
// seconds, else its calls are logged and return) and uses it: its root
// domain, on the copy's own thread, with a line on standard error. The
// copies find each other through an abstract socket named
// "ombra3060-runtime-<process id>".
//
// Threads: the bridge's thread, and the runtime's threads made from it,
// block every asynchronous signal except the real-time ones (the runtime
// suspends and resumes its threads with SIGRTMIN + 1 to + 3), so a signal
// sent to the process reaches the host's threads: a host that blocks
// SIGTERM and reads it from a signalfd gets it, before and after its first
// call. Not so: a real-time signal sent to the process may land on one of
// ours; and the runtime, as it starts, unblocks SIGCHLD, SIGQUIT, SIGPIPE
// and SIGABRT on the thread that starts it, before it makes its own
// threads, so from the first call on a SIGCHLD or SIGQUIT sent to the
// process may be taken by one of the runtime's threads (measured: a host
// that reads SIGCHLD from a signalfd lost one to them).
//
// Signals: the Mono runtime starts inside the first call that the thread
// serves, while its caller waits, and installs its handlers then: for
// SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT, SIGABRT and the real-time
// signals SIGRTMIN + 1 to + 3 (which it sends its own threads), and it
// ignores SIGPIPE. Loading the library, and calls that are dropped, change
// no handler. The runtime chains: a fault outside managed code (the
// host's own, or an abort) goes to the handler the host had for it before
// its first call, and where that was the default action, the process ends
// by the signal as it would without the runtime (without chaining the
// runtime's crash report ends it with status 0, measured). A host that
// installs handlers of its own for those signals after its first call
// replaces the runtime's: a managed fault (a null reference, a division by
// zero) then reaches the host's handler instead of becoming an exception
// that is logged. With the runtime's handler, SIGQUIT prints a dump of the
// runtime's threads and the process runs on (also when the host had
// SIGQUIT ignored).

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) void setLedRGB(int a, int b, int c, int d);

#ifdef __cplusplus
}
#endif
