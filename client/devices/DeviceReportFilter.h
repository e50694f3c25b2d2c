#pragma once
#include <QAbstractNativeEventFilter>

#include <cstdint>

// Keeps the receiver library's device report message away from Tavro's
// windows. The library sends it (message 2027) to the window handed to its
// InitDevice as an X11 client message of type "DEVLIB_WINDOW_MESSAGE";
// the window does not act on it, and without this filter Qt would log
// every one as an unhandled client message.
//
// installOnce() installs one filter on the application, on the GUI thread,
// the first time it is called with an application on an X display; later
// calls, and calls without either, do nothing.
class DeviceReportFilter : public QAbstractNativeEventFilter
{
public:
    static constexpr const char *kAtomName = "DEVLIB_WINDOW_MESSAGE";

    static void installOnce();
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

private:
    explicit DeviceReportFilter(std::uint32_t atom) : m_atom(atom) {}
    std::uint32_t m_atom;
};
