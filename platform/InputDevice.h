#pragma once
#include "platform/Stroke.h"

#include <QString>

// One opened input event device as the stroke layer captures it: what it
// is, its events, exclusive capture and a relay through which its events
// reach the system again. Closing (the destructor) ends the capture and
// removes the relay. All calls come from one thread.
class InputDevice
{
public:
    // What nextEvent returns besides a negative errno.
    static constexpr int kReadSuccess = 0;
    static constexpr int kReadSync = 1;

    virtual ~InputDevice() = default;

    // Readable (poll) while events wait; reports a hang-up once the device
    // is gone.
    virtual int fd() const = 0;
    virtual QString name() const = 0;
    virtual int busType() const = 0;
    virtual int vendor() const = 0;
    virtual int product() const = 0;
    // Whether the device reports this event type and code (linux/input.h).
    virtual bool hasEventCode(unsigned type, unsigned code) const = 0;
    // Whether any of its keys or buttons is down now, as the kernel holds it
    // (not as far as its events were read); false when that cannot be read.
    virtual bool anyKeyDown() const = 0;

    // Creates the relay, a virtual copy of the device whose events the
    // system sees; false when it cannot (no uinput access).
    virtual bool createRelay() = 0;
    // The relay's own event node ("" without a relay or when unknown), so
    // the layer does not capture its own relay when it appears.
    virtual QString relayNode() const = 0;
    // Writes one event to the relay; nothing without one.
    virtual void relay(const RawInputEvent &event) = 0;
    // Takes the device for this reader alone: from now on the system sees
    // only what goes through the relay. False when another reader holds it.
    virtual bool grab() = 0;

    // The next event, with the contract of libevdev_next_event: `sync`
    // false reads normally and returns kReadSuccess with an event, or
    // kReadSync with SYN_DROPPED when the kernel dropped events; the caller
    // then reads with `sync` true, which returns kReadSync with each event
    // of the difference between the state read so far and the device's
    // present state (ending with SYN_REPORT), then -EAGAIN. -EAGAIN: nothing
    // waits; another negative errno: the device is gone.
    virtual int nextEvent(bool sync, RawInputEvent *event) = 0;
};
