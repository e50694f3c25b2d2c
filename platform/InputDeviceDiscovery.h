#pragma once
#include "platform/InputDevice.h"

#include <QString>

#include <memory>
#include <vector>

// The machine's input event devices as they come and go, and the means to
// open them. The stroke layer starts it when its context is created and
// stops it when the context goes. All calls come from one thread.
class InputDeviceDiscovery
{
public:
    struct Change
    {
        bool added = false; // false: removed
        QString node;       // the event node, such as "/dev/input/event3"
    };

    virtual ~InputDeviceDiscovery() = default;

    // Starts watching. Right after it, takeChanges reports every device
    // present as added; later additions and removals make fd() readable.
    // False when devices can be neither listed nor watched.
    virtual bool start() = 0;
    // Stops watching and forgets unread changes; start may follow again.
    virtual void stop() = 0;
    // Readable (poll) while changes wait; -1 when nothing is watched (no
    // change follows the first report).
    virtual int fd() const = 0;
    // The changes since the last call, in order; never blocks.
    virtual std::vector<Change> takeChanges() = 0;

    // Opens the event device at `node`; null, with `*error` an errno, when
    // it cannot: EACCES or EPERM without read access, ENOENT or ENODEV when
    // it is gone.
    virtual std::unique_ptr<InputDevice> open(const QString &node, int *error) = 0;

    // Whether relays can be created here: 0, or the errno of opening the
    // relay device for writing (EACCES, ENOENT when there is none).
    virtual int relayAccess() const = 0;
    // The relay device, for messages ("/dev/uinput").
    virtual QString relayPath() const = 0;
};
