/*
 * Runs the notify loop and controls its thread. start launches run with the window. stop sets the
 * flag, signals the wake event, joins the thread and clears the event. The one wake event is
 * shared by stop, handlesChanged and the blocking read, which is how a read gets cut short.
 */
#include "libs/ravelink/ServiceThread.h"

namespace ravelink_lib {

namespace {
constexpr std::uint8_t kNotifyReport = 7;
constexpr std::size_t kNotifyLength = 8;
} // namespace

ServiceThread::ServiceThread(devlib::DebugLog &log, MessagePoster &poster, NotifySource source)
    : m_log(log), m_poster(poster), m_source(std::move(source))
{
}

ServiceThread::~ServiceThread()
{
    stop();
}

// Bytes 1, 2, 4 and 5 go lowest first, and byte 3 is skipped. For example, 01 02 .. 03 04 gives
// 0x04030201.
std::uint32_t ServiceThread::wParamOf(const std::uint8_t report[8])
{
    return std::uint32_t(report[1]) | std::uint32_t(report[2]) << 8 | std::uint32_t(report[4]) << 16
           | std::uint32_t(report[5]) << 24;
}

bool ServiceThread::start(std::uintptr_t window)
{
    if (running())
        return false;
    m_stop.store(false);
    // Clears a signal left from earlier, so the new thread's first pause runs its full length.
    m_wake.consume();
    ++m_starts;
    m_thread = std::thread([this, window] { run(window); });
    return true;
}

void ServiceThread::stop()
{
    if (!running())
        return;
    m_stop.store(true);
    m_wake.signal();
    m_thread.join();
    m_wake.consume();
}

bool ServiceThread::pauseUnlessStopped(int milliseconds)
{
    // The wake event ends the pause early; it stays set, so a following
    // read returns at once and the pass starts over.
    m_wake.wait(milliseconds);
    return !m_stop.load();
}

void ServiceThread::run(std::uintptr_t window)
{
    m_log.log("ServiceThread Start");
    while (!m_stop.load()) {
        if (!pauseUnlessStopped(kPassPause))
            break;
        std::shared_ptr<devlib::HidDevice> notify = m_source();
        if (!notify) {
            pauseUnlessStopped(kNoInterfacePause);
            // A handlesChanged signal that arrived during this pause is dropped, because the next
            // pass takes the handle anew anyway.
            m_wake.consume();
            continue;
        }
        // Byte 0 carries report id 7 so the read asks for that report; the other bytes start at
        // zero.
        std::uint8_t report[kNotifyLength] = {kNotifyReport};
        std::size_t received = 0;
        const int error = notify->readInput(report, sizeof report, &received, m_wake);
        notify.reset(); // never held across a pass: a closed handle closes now
        // Woken means stop or a handle change. The event is consumed, and the loop condition then
        // decides whether to exit.
        if (error == devlib::hid_error::kWoken) {
            m_wake.consume();
            continue;
        }
        if (error != 0 || received == 0)
            continue; // any other failure: start over
        m_log.log("Buffer= %x %x %x %x, NumberOfBytesRead=%d", report[1], report[2], report[4], report[5],
                  int(received));
        m_poster.post(window, kDeviceReportMessage, wParamOf(report), 0);
    }
    m_log.log("ServiceThread exit!\n");
}

} // namespace ravelink_lib
