#pragma once

// The fixed waits with which translations pace a device. The program's
// clock blocks the calling thread; tests record the waits instead.
class TranslationClock
{
public:
    virtual ~TranslationClock() = default;
    // Returns after `milliseconds` (at once for a value of 0 or less).
    virtual void wait(int milliseconds) = 0;
};

class SleepingClock : public TranslationClock
{
public:
    void wait(int milliseconds) override;
};
