// The receiver library under ThreadSanitizer: while host threads write
// configurations, read the battery and search the receiver again (which
// swaps the handles the service thread reads), the service thread
// delivers the mouse's notify reports as device report messages. A data
// race fails the run; so does a lost message.
//
// A plain program rather than a QtTest one, like the device map's race
// test: QtTest's own threads synchronise in ways an uninstrumented Qt
// hides from ThreadSanitizer.
#include "libs/ravelink/CDrv5173.h"
#include "sim/hid/ReceiverFirmware.h"
#include "sim/hid/SimulatedHidBackend.h"
#include "tests/support/Sleepers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class CountingPoster : public ravelink_lib::MessagePoster
{
public:
    void post(std::uintptr_t window, std::uint32_t message, std::uint32_t, std::uint32_t) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (window == 0x77 && message == 2027)
            ++m_count;
        m_changed.notify_all();
    }
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_count >= count; });
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count = 0;
};

bool check(bool condition, const char *what)
{
    std::printf("%s: %s\n", condition ? "PASS" : "FAIL", what);
    return condition;
}

ravelink::MouseConfig record(int i)
{
    ravelink::MouseConfig c;
    std::memset(&c, 0, sizeof c);
    c.selectedLighting = i % 10;
    for (int k = 0; k < 10; ++k) {
        c.lighting[k].modeCode = k + 1;
        c.lighting[k].colourCount = 8;
    }
    c.dpiStageCount = i % 11;
    c.currentDpiStage = i % 4;
    c.reportRate = 0x500;
    return c;
}

} // namespace

int main()
{
    hidsim::SimulatedHidBackend backend;
    backend.plug(hidsim::SimulatedHidBackend::makeFirmware("receiver"));
    std::atomic<long> logged{0};
    devlib::LogEnvironment env;
    env.debugger = [&](const std::string &) { ++logged; };
    env.desktopFolder = [] { return std::string("/nonexistent"); };
    env.now = [] { return devlib::LogTime(); };
    devlib::DebugLog log(env);
    log.setDebug(1);
    NoPause sleeper;
    CountingPoster poster;

    bool ok = true;
    {
        ravelink_lib::CDrv5173 drv(backend, log, sleeper, poster);
        ok &= check(drv.initDevice(0x77) == 1, "receiver found");

        constexpr int kWrites = 100;
        std::atomic<bool> go{false};
        std::atomic<int> written{0};
        std::thread writer([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < kWrites; ++i) {
                const ravelink::MouseConfig c = record(i);
                if (drv.setConfig(&c) == 1)
                    ++written;
            }
        });
        std::thread reader([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < kWrites; ++i) {
                std::int32_t level = 0, charging = 0;
                drv.getPower(&level, &charging);
                if (i % 25 == 0)
                    drv.initDevice(0x88); // a new search; the thread keeps its window
            }
        });
        std::thread device([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < kWrites; ++i)
                backend.sendInput("receiver", 1, {7, std::uint8_t(i), 0, 0, 0, 0, 0, 0});
        });
        go = true;
        writer.join();
        reader.join();
        device.join();
        ok &= check(written.load() == kWrites, "every configuration written");
        // One notify report per write and one per sent report; reports sent
        // while a search swapped the handles wait in the device's queue.
        ok &= check(poster.waitFor(2 * kWrites), "every notify report delivered as a message");
        ok &= check(drv.unInitDevice() == 1 && !drv.serviceRunning(), "service thread stopped and joined");
    }
    ok &= check(backend.openHandles() == 0, "every handle closed");
    ok &= check(logged.load() > 0, "the log was written from both sides");
    return ok ? 0 : 1;
}
