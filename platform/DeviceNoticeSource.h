#pragma once
#include <QObject>
#include <QString>

// A source of USB device notices: arrivals of device interfaces and
// removals of any device. Notices are emitted on the thread the source
// lives on (the GUI thread), one signal per notice.
class DeviceNoticeSource : public QObject
{
    Q_OBJECT
public:
    enum Notice { Ignored, Arrival, Removal };

    explicit DeviceNoticeSource(QObject *parent = nullptr) : QObject(parent) {}
    ~DeviceNoticeSource() override = default;

    // Starts listening. Returns false (and emits nothing) when the system's
    // notice channel cannot be opened.
    virtual bool start() = 0;

    // How one notice of the "usb" subsystem counts: the addition of a
    // "usb_interface" is an arrival, any removal is a removal, all else is
    // ignored.
    static Notice classify(const QString &action, const QString &deviceType);

signals:
    void arrival();
    void removal();

protected:
    // Emits the signal that `notice` stands for; Ignored emits nothing.
    void emitNotice(Notice notice);
};

// Notices of the system's udev monitor, read through a socket notifier on
// the thread that calls start().
class UdevDeviceNoticeSource : public DeviceNoticeSource
{
    Q_OBJECT
public:
    explicit UdevDeviceNoticeSource(QObject *parent = nullptr);
    ~UdevDeviceNoticeSource() override;

    bool start() override;

private slots:
    void readNotices();

private:
    struct udev *m_udev = nullptr;
    struct udev_monitor *m_monitor = nullptr;
    class QSocketNotifier *m_notifier = nullptr;
};

// The notices of several sources as one: every notice of any of them is
// passed on. The sources become its children.
class MergedDeviceNoticeSource : public DeviceNoticeSource
{
    Q_OBJECT
public:
    using DeviceNoticeSource::DeviceNoticeSource;
    void add(DeviceNoticeSource *source);
    // Starts every source; true when at least one started.
    bool start() override;
};

// Notices that a caller injects, for tests and for systems without udev.
class InjectedDeviceNoticeSource : public DeviceNoticeSource
{
    Q_OBJECT
public:
    using DeviceNoticeSource::DeviceNoticeSource;
    bool start() override { return true; }
    // Delivers one notice as the udev monitor would report it.
    void inject(const QString &action, const QString &deviceType) { emitNotice(classify(action, deviceType)); }
};
