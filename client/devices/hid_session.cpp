/*
 * Wraps hidapi's start and end around one optional device handle: the constructor starts hidapi,
 * the destructor closes any handle before ending it, and printVersion logs both versions and then
 * closes the handle.
 */
#include "client/devices/hid_session.h"

#include "platform/LogRing.h"

hid_session::hid_session()
{
    hid_init(); // a failing start shows later as reads of 0 bytes
}

hid_session::~hid_session()
{
    close();
    hid_exit();
}

bool hid_session::matchesCompiledVersion(int major, int minor, int patch)
{
    return major == 0 && minor == 11 && patch == 2;
}

int hid_session::printVersion()
{
    logPrint("hidapi test/example tool. Compiled with hidapi version %s, runtime version %s.\r\n",
             kCompiledVersion, hid_version_str());
    const hid_api_version *v = hid_version();
    if (v && matchesCompiledVersion(v->major, v->minor, v->patch))
        logPrint("Compile-time version matches runtime version of hidapi.\n\n");
    else
        logPrint("Compile-time version is different than runtime version of hidapi.\n]n");
    close();
    return 0;
}

int hid_session::readTimeout(unsigned char *buffer, int length, int milliseconds)
{
    if (!m_device)
        return 0;
    // The mask keeps the low 16 bits of the time-out, so -1 becomes 65535 ms and 70000 becomes
    // 4464 ms.
    return hid_read_timeout(m_device, buffer, size_t(length), milliseconds & 0xFFFF);
}

void hid_session::close()
{
    if (!m_device)
        return;
    hid_close(m_device);
    m_device = nullptr;
}
