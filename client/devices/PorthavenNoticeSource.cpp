/*
 * Bridges the library's device notices to Qt signals. start loads the library if needed and
 * registers the static received function with this object as context. received maps the code to
 * Arrival, Removal or Ignored and queues emitNotice onto the object's thread. The destructor
 * registers a null callback, which the interface defines to end all calls before it returns.
 */
#include "client/devices/PorthavenNoticeSource.h"

#include "client/devices/PorthavenApi.h"
#include "platform/NamedLibrary.h"

PorthavenNoticeSource::PorthavenNoticeSource(const QString &libraryName, QObject *parent)
    : DeviceNoticeSource(parent), m_libraryName(libraryName)
{
}

PorthavenNoticeSource::~PorthavenNoticeSource()
{
    if (!m_registered)
        return;
    // Once this returns the library calls nothing more; notices it posted
    // before are dropped with this object.
    if (auto unregister = reinterpret_cast<porthaven::dcRegisterDeviceNotice_t>(
            m_library.resolve(porthaven::kRegisterDeviceNoticeName)))
        unregister(nullptr, nullptr);
}

bool PorthavenNoticeSource::start()
{
    // A second start neither reloads the library nor registers again.
    if (m_registered)
        return true;
    if (!m_library.isLoaded() && !NamedLibrary::load(m_library, m_libraryName))
        return false;
    auto registerNotice = reinterpret_cast<porthaven::dcRegisterDeviceNotice_t>(
        m_library.resolve(porthaven::kRegisterDeviceNoticeName));
    m_registered = registerNotice && registerNotice(&PorthavenNoticeSource::received, this) != 0;
    return m_registered;
}

void PorthavenNoticeSource::received(void *context, std::int32_t notice)
{
    auto *source = static_cast<PorthavenNoticeSource *>(context);
    const Notice kind = notice == porthaven::kNoticeArrival ? Arrival
                        : notice == porthaven::kNoticeRemoval ? Removal
                                                              : Ignored;
    // The call is queued, so emitNotice runs in the event loop of the source's thread and never on
    // the library's thread.
    QMetaObject::invokeMethod(source, [source, kind] { source->emitNotice(kind); }, Qt::QueuedConnection);
}

DeviceNoticeSource *PorthavenNoticeSource::withSystemNotices()
{
    auto *merged = new MergedDeviceNoticeSource;
    merged->add(new UdevDeviceNoticeSource);
    merged->add(new PorthavenNoticeSource);
    return merged;
}
