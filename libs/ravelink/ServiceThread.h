#pragma once
#include "libs/devlib_common/DebugLog.h"
#include "libs/devlib_common/hid/HidDevice.h"
#include "libs/devlib_common/hid/WakeEvent.h"
#include "libs/ravelink/MessagePoster.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ravelink_lib {

// The receiver's service thread: reads the notify interface's input
// report 7 and posts the device report message 2027 for each, with
// wParam = b1 | b2 << 8 | b4 << 16 | b5 << 24 and lParam 0, to the window
// given at start.
//
// Each pass pauses 20 ms (120 ms while there is no notify interface),
// takes the current notify handle from `source` and waits for a report.
// `handlesChanged` wakes a waiting read so the next pass takes the handle
// anew; `stop` wakes the thread, ends it and joins it. A handle is held
// only while it is read, and the interface closes when its last holder
// lets go. start/stop/running from one thread at a time (the library's
// operation lock).
class ServiceThread
{
public:
    static constexpr std::uint32_t kDeviceReportMessage = 2027;
    static constexpr int kPassPause = 20;
    static constexpr int kNoInterfacePause = 100;

    using NotifySource = std::function<std::shared_ptr<devlib::HidDevice>()>;

    ServiceThread(devlib::DebugLog &log, MessagePoster &poster, NotifySource source);
    ~ServiceThread();
    ServiceThread(const ServiceThread &) = delete;
    ServiceThread &operator=(const ServiceThread &) = delete;

    // Starts the thread unless it runs; true when this call started it.
    bool start(std::uintptr_t window);
    void stop();
    bool running() const { return m_thread.joinable(); }
    // Number of threads started so far.
    int starts() const { return m_starts; }
    void handlesChanged() { m_wake.signal(); }

    static std::uint32_t wParamOf(const std::uint8_t report[8]);

private:
    void run(std::uintptr_t window);
    bool pauseUnlessStopped(int milliseconds);

    devlib::DebugLog &m_log;
    MessagePoster &m_poster;
    NotifySource m_source;
    devlib::WakeEvent m_wake;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    int m_starts = 0;
};

} // namespace ravelink_lib
