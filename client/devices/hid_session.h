#pragma once
#include <hidapi/hidapi.h>

// A small session over hidapi: starts it, logs its version, offers a timed
// read and ends it. No device is opened through it, so reads report 0 bytes
// without calling hidapi.
class hid_session
{
public:
    hid_session();
    ~hid_session();
    hid_session(const hid_session &) = delete;
    hid_session &operator=(const hid_session &) = delete;

    // Logs the compile-time and run-time versions into the log ring; returns 0.
    int printVersion();
    // Bytes read, 0 when no device is open. The time-out is cut to 16 bits.
    int readTimeout(unsigned char *buffer, int length, int milliseconds);
    void close();

    // The compile-time version this session reports.
    static constexpr const char *kCompiledVersion = "0.11.2";
    // Whether a run-time version equals the compile-time one.
    static bool matchesCompiledVersion(int major, int minor, int patch);

private:
    hid_device *m_device = nullptr;
};
