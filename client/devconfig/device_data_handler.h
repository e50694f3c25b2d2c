#pragma once
#include "client/devices/DeviceMap.h"
#include "client/devices/DeviceSettings.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <pugixml.hpp>

class QThread;
class DriverIndex;
class Translation;
class DeviceFunctions;
class Sleeper;
class kb_handler;
class ms_handler;
class TranslationDevice;
class HfdDevice;
class HfdTransactionLocks;

// The entry of configuration translation. `slot_writeDevice` takes one
// configuration document from the page, finds the connected device it names
// in the device map and starts the translator of that device's model on the
// global thread pool; it returns at once and answers nothing itself.
// Translations answer the page through the reply sender ("OnNotifySaveXml").
//
// The Driver text map (with each text's task lookups, DriverIndex) is
// filled by loadDriver before the first document arrives and only read
// afterwards; every translation parses its own document and keeps its own
// state (DocumentTranslator).
// Everything else the handler uses is given to its constructor.
class device_data_handler : public QObject
{
    Q_OBJECT
public:
    using ReplySender = std::function<void(const QString &)>;

    // Which translator a device key (already upper-cased) goes to.
    enum class Translator { Default, Vys, Djf, Hfd, Dongle, Sync, Keyboard };
    using TranslatorFunction = std::function<void(const QString &xml)>;

    struct Settings
    {
        // The handler's own Porthaven binding (library name; its scan is never used).
        DeviceSettings devices;
        // Where answers for the page go; unset: a debug line only.
        ReplySender replySender;
        // The device operations of the Porthaven translators; unset: the
        // handler's own Porthaven binding.
        std::shared_ptr<TranslationDevice> device;
        // The transfer operations of the HFD translator and the macro list
        // upload; unset: the handler's own Porthaven binding.
        std::shared_ptr<HfdDevice> hfdDevice;
        // The clock of the translations' pauses; null: the real clock. Must
        // outlive the handler's translations.
        Sleeper *sleeper = nullptr;
        // The folder screen image names are relative to; empty: the
        // executable's folder.
        QString applicationFolder;
        // Translators that replace the built-in ones (or stand in for those
        // not built yet).
        QMap<Translator, TranslatorFunction> translators;
        // The main window's keyboard and receiver library bindings, through
        // which the keyboard, receiver and lighting-sync translators write;
        // null: their documents reach no device. Must outlive the handler's
        // translations.
        kb_handler *keyboard = nullptr;
        ms_handler *receiver = nullptr;
    };

    // Looks devices up in `devices` (the main window's map; null: an empty
    // map, where no device is found). Moves the handler to `thread` and
    // starts it (inherited priority); a null thread leaves the handler
    // where it is.
    device_data_handler(QThread *thread, std::shared_ptr<const DeviceMap> devices, Settings settings,
                        QObject *parent = nullptr);
    // The same with the program's own settings.
    device_data_handler(QThread *thread, std::shared_ptr<const DeviceMap> devices, QObject *parent = nullptr);
    // Waits for the translations slot_writeDevice started: they use the
    // handler and what it was given.
    ~device_data_handler() override;

    // Reads the Driver document at `path` and stores its text under its
    // `Version`. A file that cannot be read or parsed stores nothing.
    void loadDriver(const QString &path);
    // The stored Driver text of `version`; empty when it was never loaded.
    QString driverText(const QString &version) const;
    // The task lookups of that text; empty ones when it was never loaded.
    std::shared_ptr<const DriverIndex> driverIndex(const QString &version) const;

    static Translator translatorFor(const QString &upperKey);
    // The dispatch of slot_writeDevice, but the translator runs on the
    // calling thread and has finished on return. False when the document
    // is dropped (unreadable, no key, device not in the map, no translator).
    bool writeDeviceNow(const QString &xml);

    // The default translator: one document, run on the calling thread.
    void writeDefaultDevice(const QString &xml);
    // The VYS and DJF translators, likewise.
    void writeVysDevice(const QString &xml);
    void writeDjfDevice(const QString &xml);
    // The translators over the device libraries, each one document on the
    // calling thread: the 2.4 GHz receiver ("D3.0"), the SYNC document, the
    // keyboard ("D4.0"). Defined with their translator classes.
    void writeDongleDevice(const QString &xml);
    void writeSyncLighting(const QString &xml);
    void writeKeyboardDevice(const QString &xml);

    // The HFD translator: one document, run on the calling thread.
    void writeHfdDevice(const QString &xml);
    // Writes the whole macro list of the HFD device `ver` (any case) from
    // the page's macro array in one transfer transaction, on the calling
    // thread (the GUI thread: it blocks for the transaction's pauses). A
    // list the device cannot hold, or a text that is no JSON array, is
    // refused whole with a debug line: nothing is written.
    void writeMacroArray(const QString &ver, const QString &macroArr);

    // Saves `document` with tab indentation, removes the declaration and
    // then each of `actionTexts` (in order) and sends the text to the page.
    void sendReply(const pugi::xml_document &document, const QStringList &actionTexts);
    // The text sendReply would send; a null text (nothing is sent) when the
    // saved document would exceed 64 MiB, as a deeply nested one can.
    static QString replyText(const pugi::xml_document &document, const QStringList &actionTexts);
    // Sends `text` to the page as "OnNotifySaveXml".
    void sendToPage(const QString &text);

    // The folder screen image names are relative to.
    QString applicationFolder() const { return m_applicationFolder; }
    TranslationDevice &device() const { return *m_device; }
    Sleeper &sleeper() const { return *m_sleeper; }
    // The handler's own Porthaven binding.
    DeviceFunctions &deviceFunctions() const { return *m_deviceFunctions; }
    // The main window's library bindings; null when none was given.
    kb_handler *keyboard() const { return m_keyboard; }
    ms_handler *receiver() const { return m_receiver; }
    HfdDevice &hfdDevice() const { return *m_hfdDevice; }
    // One transfer transaction at a time per device.
    HfdTransactionLocks &hfdLocks() const { return *m_hfdLocks; }

signals:
    void SigcallbackReasult(bool ok);

public slots:
    void slot_writeDevice(const QString &xml);

private:
    // The translator a document goes to; null when it is dropped.
    TranslatorFunction translatorForDocument(const QString &xml) const;
    static void runTranslation(const TranslatorFunction &function, const QString &xml);

    std::shared_ptr<const DeviceMap> m_devices;
    std::unique_ptr<DeviceFunctions> m_deviceFunctions;
    QMap<QString, QString> m_driverTexts;
    QMap<QString, std::shared_ptr<const DriverIndex>> m_driverIndexes;
    ReplySender m_replySender;
    std::shared_ptr<TranslationDevice> m_device;
    std::shared_ptr<HfdDevice> m_hfdDevice;
    std::unique_ptr<HfdTransactionLocks> m_hfdLocks;
    Sleeper *m_sleeper;
    QString m_applicationFolder;
    QMap<Translator, TranslatorFunction> m_translators;
    kb_handler *m_keyboard;
    ms_handler *m_receiver;
    // Translations started on the worker pool and not finished yet. Standard
    // locks, not Qt's, so that the thread sanitizer sees the hand-over.
    std::mutex m_runningLock;
    std::condition_variable m_runningDone;
    int m_running = 0;
};
