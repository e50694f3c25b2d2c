/*
 * Receives configuration documents, picks a translator by the device key each document names, and
 * runs it either on the global thread pool or on the calling thread. It also holds the loaded
 * Driver documents and the reply path to the page. The constructor fills a default for every unset
 * setting and registers the built-in translators, which given ones then replace.
 * translatorForDocument does the parsing and map lookup that both dispatch paths share. A counter
 * guarded by a standard mutex tracks pool translations so the destructor can wait for them, since
 * each one captures the handler.
 */
#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/DriverIndex.h"
#include "client/devconfig/HfdTransaction.h"
#include "client/devconfig/HfdTransactionLocks.h"
#include "client/devconfig/PorthavenDevice.h"
#include "client/devconfig/PorthavenHfdDevice.h"
#include "client/devconfig/Translation.h"
#include "client/devconfig/translators/MacroListUpload.h"
#include "client/devconfig/TranslationDevice.h"
#include "client/devconfig/translators/DefaultTranslator.h"
#include "client/devconfig/translators/DjfTranslator.h"
#include "client/devconfig/translators/VysTranslator.h"
#include "client/devconfig/xml_string_writer.h"
#include "client/devices/DeviceFunctions.h"
#include "client/devices/DeviceKeys.h"
#include "client/devices/DeviceMap.h"
#include "platform/Sleeper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <exception>

namespace {

// Driver documents are a few tens of kilobytes; anything far larger is not one.
constexpr qint64 kMaxDriverBytes = 4 * 1024 * 1024;

// Largest reply text the page is sent. Indentation grows with depth times
// node count, so a deeply nested document could save to gigabytes.
constexpr qint64 kMaxReplyBytes = 64 * 1024 * 1024;

// The tab indentation a saved document would carry, counted without saving
// it; stops counting once past `limit`.
qint64 indentationBytes(const pugi::xml_document &document, qint64 limit)
{
    // Walks the tree depth first without recursion. It adds depth+1 for each node's line (its tabs
    // plus the line end), and again for a parent's closing line when climbing out of its last
    // child. A root with two leaf children counts 1 for the root and 2 for each child's line.
    qint64 total = 0;
    qint64 depth = 0;
    pugi::xml_node node = document.first_child();
    // Checking the limit on every step stops a huge document early, so the result only has to
    // exceed the limit, not be exact.
    while (node && total <= limit) {
        total += depth + 1;
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        // Climbs while the current node is the last of its siblings, so the next node visited is
        // the nearest following sibling of an ancestor; a null parent ends the walk.
        while (node && !node.next_sibling()) {
            node = node.parent();
            --depth;
            total += depth + 1; // the closing tag's line
        }
        if (node)
            node = node.next_sibling();
    }
    return total;
}

} // namespace

// Member order matters: m_devices is declared before m_deviceFunctions, so the fallback empty map
// exists before DeviceFunctions receives it.
device_data_handler::device_data_handler(QThread *thread, std::shared_ptr<const DeviceMap> devices,
                                         Settings settings, QObject *parent)
    : QObject(parent),
      m_devices(devices ? std::move(devices) : std::make_shared<const DeviceMap>()),
      m_deviceFunctions(std::make_unique<DeviceFunctions>(m_devices, settings.devices)),
      m_replySender(std::move(settings.replySender)),
      m_device(std::move(settings.device)),
      m_hfdDevice(std::move(settings.hfdDevice)),
      m_hfdLocks(std::make_unique<HfdTransactionLocks>()),
      m_sleeper(settings.sleeper ? settings.sleeper : &Sleeper::system()),
      m_applicationFolder(settings.applicationFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                               : settings.applicationFolder),
      m_keyboard(settings.keyboard),
      m_receiver(settings.receiver)
{
    // Every unset setting gets a default here, so later code calls the reply sender and
    // dereferences both device pointers without checks.
    if (!m_replySender) {
        m_replySender = [](const QString &text) {
            qDebug().noquote() << "OnNotifySaveXml (no page attached):" << text.left(200);
        };
    }
    // Both default back ends are built over the handler's own DeviceFunctions binding.
    if (!m_device)
        m_device = std::make_shared<PorthavenDevice>(*m_deviceFunctions);
    if (!m_hfdDevice)
        m_hfdDevice = std::make_shared<PorthavenHfdDevice>(*m_deviceFunctions);
    // The built-in translators, one class per file under translators/. A
    // device whose translator is not built yet has its documents dropped.
    m_translators.insert(Translator::Default, [this](const QString &xml) { writeDefaultDevice(xml); });
    m_translators.insert(Translator::Vys, [this](const QString &xml) { writeVysDevice(xml); });
    m_translators.insert(Translator::Djf, [this](const QString &xml) { writeDjfDevice(xml); });
    m_translators.insert(Translator::Dongle, [this](const QString &xml) { writeDongleDevice(xml); });
    m_translators.insert(Translator::Sync, [this](const QString &xml) { writeSyncLighting(xml); });
    m_translators.insert(Translator::Keyboard, [this](const QString &xml) { writeKeyboardDevice(xml); });
    m_translators.insert(Translator::Hfd, [this](const QString &xml) { writeHfdDevice(xml); });
    // Given translators are inserted after the built-ins, and QMap::insert replaces an existing
    // key, so a given one wins for its Translator value.
    for (auto it = settings.translators.cbegin(); it != settings.translators.cend(); ++it)
        m_translators.insert(it.key(), it.value());
    // The object is moved before its thread starts, so queued slot calls are delivered on that
    // thread.
    if (thread) {
        moveToThread(thread);
        thread->start(QThread::InheritPriority);
    }
}

device_data_handler::device_data_handler(QThread *thread, std::shared_ptr<const DeviceMap> devices,
                                         QObject *parent)
    : device_data_handler(thread, std::move(devices), Settings(), parent)
{
}

device_data_handler::~device_data_handler()
{
    // Blocks until every pool translation started by slot_writeDevice has lowered the counter.
    // writeDeviceNow runs are not counted, because they finish before returning.
    std::unique_lock<std::mutex> lock(m_runningLock);
    m_runningDone.wait(lock, [this] { return m_running == 0; });
}

void device_data_handler::loadDriver(const QString &path)
{
    QFile file(path);
    // The size is checked before readAll, so an oversized file is never read into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxDriverBytes)
        return;
    const QByteArray bytes = file.readAll();
    pugi::xml_document document;
    if (!document.load_buffer(bytes.constData(), size_t(bytes.size()), pugi::parse_default))
        return;
    // The version comes from the root Driver element's Version attribute. Loading another file
    // with the same version replaces both its text and its index.
    const QString version =
        QString::fromUtf8(document.select_node("/Driver").node().attribute("Version").value());
    qDebug() << "Driver document" << path << "version" << version;
    // The raw file bytes are kept as text, while the index is built once here from the parsed
    // tree.
    m_driverTexts.insert(version, QString::fromUtf8(bytes));
    m_driverIndexes.insert(version, std::make_shared<const DriverIndex>(document));
}

QString device_data_handler::driverText(const QString &version) const
{
    return m_driverTexts.value(version);
}

std::shared_ptr<const DriverIndex> device_data_handler::driverIndex(const QString &version) const
{
    const auto index = m_driverIndexes.value(version);
    // Unknown versions get the shared empty index, so callers never receive a null pointer.
    return index ? index : DriverIndex::empty();
}

device_data_handler::Translator device_data_handler::translatorFor(const QString &upperKey)
{
    using namespace DeviceKeys;
    // Comparisons are exact, so the key must already be upper-cased, as translatorForDocument
    // does. Both DJF keys share one translator, and any unlisted key falls back to Default.
    if (upperKey == kHfd)
        return Translator::Hfd;
    if (upperKey == kKeyboard)
        return Translator::Keyboard;
    if (upperKey == kReceiver)
        return Translator::Dongle;
    if (upperKey == kSync)
        return Translator::Sync;
    if (upperKey == kDjfCurrent || upperKey == kDjfPrevious)
        return Translator::Djf;
    if (upperKey == kVys)
        return Translator::Vys;
    return Translator::Default;
}

device_data_handler::TranslatorFunction device_data_handler::translatorForDocument(const QString &xml) const
{
    pugi::xml_document document;
    const QByteArray utf8 = xml.toUtf8();
    if (!document.load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default))
        return {};
    // The UsbId value goes through canonicalModelKey before upper-casing; a document without that
    // key element yields no key and is dropped.
    QString key = DeviceKeys::canonicalModelKey(QString::fromUtf8(
        document.select_node("/configuration/key[@name='UsbId']").node().attribute("value").value()));
    if (key.isEmpty())
        return {};
    key = key.toUpper();

    QJsonObject record;
    // The map is read through one snapshot and compared case-insensitively, since the map's
    // spelling of a key can differ from the upper-cased one. Only whether a record exists is used.
    const DeviceMap::Snapshot devices = m_devices->snapshot();
    for (auto it = devices->cbegin(); it != devices->cend(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0) {
            record = it.value();
            break;
        }
    }
    // The SYNC document is the one key let through without a map record.
    if (key != DeviceKeys::kSync && record.isEmpty())
        return {};

    // A Translator with no registered function yields an empty std::function, which both callers
    // treat as a dropped document.
    const TranslatorFunction function = m_translators.value(translatorFor(key));
    if (!function)
        qDebug() << "no translator for device" << key << "; document dropped";
    return function;
}

void device_data_handler::runTranslation(const TranslatorFunction &function, const QString &xml)
{
    // A translation never lets an exception out onto its thread.
    try {
        // A failure is only logged: the caller learns nothing of it, and writeDeviceNow still
        // returns true afterwards.
        function(xml);
    } catch (const std::exception &error) {
        qWarning() << "configuration translation failed:" << error.what();
    } catch (...) {
        qWarning() << "configuration translation failed";
    }
}

void device_data_handler::slot_writeDevice(const QString &xml)
{
    const TranslatorFunction function = translatorForDocument(xml);
    if (!function)
        return;
    // Nobody waits for a translation: its outcome reaches the page (if at
    // all) through the reply sender.
    {
        // The counter is raised before the task is queued, so the destructor cannot see zero while
        // a started translation is still pending.
        std::lock_guard<std::mutex> lock(m_runningLock);
        ++m_running;
    }
    // The lambda copies the function and the document text, but captures the handler by pointer,
    // which is why the destructor waits.
    QtConcurrent::run(QThreadPool::globalInstance(), [this, function, xml] {
        runTranslation(function, xml);
        // The decrement and notify happen under the same lock the destructor waits on, so its
        // wake-up cannot be missed.
        std::lock_guard<std::mutex> lock(m_runningLock);
        if (--m_running == 0)
            m_runningDone.notify_all();
    });
}

bool device_data_handler::writeDeviceNow(const QString &xml)
{
    const TranslatorFunction function = translatorForDocument(xml);
    if (!function)
        return false;
    // Runs synchronously and bypasses the running counter.
    runTranslation(function, xml);
    return true;
}

void device_data_handler::writeDefaultDevice(const QString &xml)
{
    // The default, VYS and DJF translators all use the D2.0 Driver index. Each call builds a fresh
    // translator, so no state carries over between documents.
    DefaultTranslator translator(*this, driverIndex(QStringLiteral("D2.0")));
    translator.run(xml);
}

void device_data_handler::writeVysDevice(const QString &xml)
{
    VysTranslator translator(*this, driverIndex(QStringLiteral("D2.0")));
    translator.run(xml);
}

void device_data_handler::writeDjfDevice(const QString &xml)
{
    DjfTranslator translator(*this, driverIndex(QStringLiteral("D2.0")));
    translator.run(xml);
}

void device_data_handler::writeMacroArray(const QString &ver, const QString &macroArr)
{
    // The device map lists the HFD device in lower case.
    const QString key = ver.toLower();
    // Macro names are resolved against the D4.0 Driver index.
    Translation translation(driverIndex(QStringLiteral("D4.0")));
    const MacroListUpload::Result list = MacroListUpload::build(macroArr, translation);
    // A refused list stops here before any transaction opens, so the device receives the whole
    // list or nothing.
    if (!list.accepted) {
        qDebug().noquote() << "macro list for" << key << "refused, nothing written:" << list.refusal;
        return;
    }
    // The transaction uses the per-device locks and the sleeper. The calling thread therefore
    // blocks through its pauses and while another transfer holds the same key.
    HfdTransaction(*m_hfdDevice, *m_hfdLocks, *m_sleeper, key).send(HfdTransaction::macroList(), list.area);
}

QString device_data_handler::replyText(const pugi::xml_document &document,
                                       const QStringList &actionTexts)
{
    // The size estimate runs before saving, so an oversized document is never written into memory;
    // the null QString is what sendReply checks for.
    if (indentationBytes(document, kMaxReplyBytes) > kMaxReplyBytes)
        return {};
    xml_string_writer writer;
    document.save(writer, "\t", pugi::format_indent, pugi::encoding_auto);
    QString text = QString::fromUtf8(writer.result);
    // Each removal drops every occurrence of that text, applied after the declaration and in the
    // order given.
    text.remove(QStringLiteral("<?xml version=\"1.0\"?>"));
    for (const QString &action : actionTexts)
        text.remove(action);
    return text;
}

void device_data_handler::sendReply(const pugi::xml_document &document,
                                    const QStringList &actionTexts)
{
    // Only a null text, the size refusal, is dropped with a debug line.
    const QString text = replyText(document, actionTexts);
    if (text.isNull()) {
        qDebug() << "configuration reply too large to send; dropped";
        return;
    }
    sendToPage(text);
}

void device_data_handler::sendToPage(const QString &text)
{
    if (m_replySender)
        m_replySender(text);
}
