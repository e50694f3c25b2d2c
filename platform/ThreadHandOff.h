#pragma once
// Tells the thread sanitizer of an order between two threads that a library
// built without it gives: its own locks, thread starts and joins, which the
// sanitizer cannot see, so that it would report what the two threads do as
// racing. release() on the thread that hands over, acquire() on the thread
// that takes over: everything the first did before release() is then seen
// as done before what the second does after acquire().
//
// It claims an order, it does not make one: use it only where the library
// documents the order, at the very points where it gives it. Outside the
// thread-sanitizer build every call is empty (no value is stored or read).
//
// An object of the class is a key of its own (one per hand-over, e.g. a
// member of the object handed over); the static calls take the address of
// an object that is not ours (a Qt object) as the key.

#if defined(__SANITIZE_THREAD__)
#define TAVRO_THREAD_HAND_OFF 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVRO_THREAD_HAND_OFF 1
#endif
#endif

#ifdef TAVRO_THREAD_HAND_OFF
#include <sanitizer/tsan_interface.h>
#endif

class ThreadHandOff
{
public:
    void release() const { release(this); }
    void acquire() const { acquire(this); }

    static void release(const void *key)
    {
#ifdef TAVRO_THREAD_HAND_OFF
        __tsan_release(const_cast<void *>(key));
#else
        (void)key;
#endif
    }

    static void acquire(const void *key)
    {
#ifdef TAVRO_THREAD_HAND_OFF
        __tsan_acquire(const_cast<void *>(key));
#else
        (void)key;
#endif
    }
};
