#pragma once
#include "platform/DeviceNoticeSource.h"

#include <QLibrary>
#include <QString>

#include <cstdint>

// Device notices that Porthaven raises itself, through its optional entry
// point dcRegisterDeviceNotice (PorthavenApi.h): a library that sees its
// devices come and go without the system's notices (the simulated library,
// whose devices are a file) tells Tavro so, and the start page refreshes
// as it does for devices the system reports.
//
// The library calls back on a thread of its own; each notice is emitted on
// the thread this object lives on. A library without the entry point raises
// nothing and start() reports false; Tavro then relies on the system's
// notices alone. The library holds one callback, so one such source per
// process: the one started last hears the notices, and any of them going
// away ends them.
class PorthavenNoticeSource : public DeviceNoticeSource
{
    Q_OBJECT
public:
    // `libraryName`: as devices_handler loads it ("Porthaven": the
    // executable's folder first, then the system's search order).
    explicit PorthavenNoticeSource(const QString &libraryName = QStringLiteral("Porthaven"),
                                   QObject *parent = nullptr);
    ~PorthavenNoticeSource() override; // unregisters: no notice arrives afterwards

    // Registers with the library; true when it will raise notices.
    bool start() override;

    // The system's notices (udev) and Porthaven's own, as one source: what
    // the main window listens to.
    static DeviceNoticeSource *withSystemNotices();

private:
    static void received(void *context, std::int32_t notice); // on the library's thread

    QString m_libraryName;
    QLibrary m_library;
    bool m_registered = false;
};
