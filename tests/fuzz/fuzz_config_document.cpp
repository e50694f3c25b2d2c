// Configuration documents through the handler's own dispatch: each document
// reaches the translator its device key selects, on the fuzzing thread. The
// Porthaven translators write to devices that record instead of writing;
// the keyboard, receiver and SYNC translators write through the recording
// stand-ins of the device libraries. The same document always gives the
// same device journal, the same library calls and the same replies (no
// state leaks between documents, nothing read from uninitialised memory),
// every write carries exactly as many bytes as it says, every library call
// stays within the library's tables, and every reply is text the page can
// take.
#include "client/devconfig/HfdDevice.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devices/DeviceKeys.h"
#include "client/devices/DeviceMap.h"
#include "client/devices/DeviceSettings.h"
#include "client/devices/kb_handler.h"
#include "client/devices/ms_handler.h"
#include "tests/devices/probes/ProbeState.h"
#include "tests/support/RecordingDevice.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QJsonObject>
#include <QLibrary>
#include <QTemporaryDir>

#include <cstring>
#include <memory>

namespace {

// Every device key the dispatch knows, so that no family's documents are
// dropped for want of a connected device.
const QStringList &deviceKeys()
{
    static const QStringList keys{DeviceKeys::kPxwXkb,         QStringLiteral("QOX-WUV-V1.1.0"),
                                  DeviceKeys::kScreenKeyboard, DeviceKeys::kVys,
                                  DeviceKeys::kDjfCurrent,     DeviceKeys::kDjfPrevious,
                                  DeviceKeys::kHfdListed,      DeviceKeys::kReceiver,
                                  DeviceKeys::kKeyboard};
    return keys;
}

const QString kPath = QStringLiteral("/dev/sim/device0");

// The state block of a stand-in library, loaded from `path` (the library
// stays loaded: QLibrary's destructor does not unload it).
template <typename State, typename Getter> State *probeState(const char *path)
{
    QLibrary library(QString::fromUtf8(path));
    if (!library.load())
        return nullptr;
    auto get = reinterpret_cast<Getter>(library.resolve("probe_state"));
    return get ? get() : nullptr;
}

// The state blocks of the keyboard and receiver stand-ins.
struct Probes
{
    KeyvarnProbeState *kb = probeState<KeyvarnProbeState, KeyvarnProbeState_t>(TAVRO_KEYVARN_PROBE);
    RavelinkProbeState *ms = probeState<RavelinkProbeState, RavelinkProbeState_t>(TAVRO_RAVELINK_PROBE);

    // Forgets every call recorded so far; the libraries answer as a
    // connected device does.
    void reset()
    {
        std::memset(kb, 0, sizeof *kb);
        kb->initResult = 1;
        kb->setMacroResult = 1;
        kb->newKeyActionResult = 6;
        std::memset(ms, 0, sizeof *ms);
        ms->initResult = 1;
        ms->setConfigResult = -1;
    }
};

// The device and clock of the long-lived handler, handed on to the
// recording device of the current run.
class RunDevice : public TranslationDevice, public Sleeper
{
public:
    RecordingDevice *current = nullptr;

    bool writeProperty(const QString &key, const QString &index, const QString &bytes,
                       const QString &length) override
    {
        return current->writeProperty(key, index, bytes, length);
    }
    QString readProperty(const QString &key, int index, int length) override
    {
        return current->readProperty(key, index, length);
    }
    bool resetDevice(const QString &key) override { return current->resetDevice(key); }
    int readInputReport(unsigned char *buffer, int length, int timeoutMs) override
    {
        return current->readInputReport(buffer, length, timeoutMs);
    }
    bool writePropertyForVYS(const QString &key, const QString &index, const QString &bytes,
                             const QString &length) override
    {
        return current->writePropertyForVYS(key, index, bytes, length);
    }
    bool isPropertyEmpty(const QString &key, int index, int length) override
    {
        return current->isPropertyEmpty(key, index, length);
    }
    bool clearProperty(const QString &key, int index, int length) override
    {
        return current->clearProperty(key, index, length);
    }
    void pause(int milliseconds) override { current->pause(milliseconds); }
};

// The transfer operations of the HFD translator, journaled per run in the
// simulator's line form (start, frame, read).
class RecordingHfdDevice : public HfdDevice
{
public:
    QStringList *journal = nullptr;

    bool writeStartTr(const QString &key, const QString &index, const QString &command,
                      const QString &length) override
    {
        *journal << QStringLiteral("dcWriteStartTr\t%1\t%2\t%3\t%4").arg(key, index, command, length);
        return true;
    }
    bool writeHFDData(const QString &key, const QString &index, const QString &command,
                      const QString &length) override
    {
        *journal << QStringLiteral("dcWriteHFDData\t%1\t%2\t%3\t%4").arg(key, index, command, length);
        return true;
    }
    QString readHFDData(const QString &key, int index, int length) override
    {
        *journal << QStringLiteral("dcReadHFDData\t%1\t%2\t%3").arg(key).arg(index).arg(length);
        QStringList zeros;
        for (int i = 0; i < length; ++i)
            zeros << QStringLiteral("0x00");
        return zeros.join(QLatin1Char(','));
    }
};

DeviceSettings probeLibraries(Sleeper *sleeper)
{
    DeviceSettings settings;
    settings.keyvarn = QStringLiteral(TAVRO_KEYVARN_PROBE);
    settings.ravelink = QStringLiteral(TAVRO_RAVELINK_PROBE);
    settings.sleeper = sleeper;
    return settings;
}

// One handler for every document, as the program has: a state that one
// document leaves behind shows as a difference between two runs of the
// next. The device map lists every family's device.
struct Fixture
{
    std::shared_ptr<RunDevice> device = std::make_shared<RunDevice>();
    std::shared_ptr<RecordingHfdDevice> hfd = std::make_shared<RecordingHfdDevice>();
    QStringList *replies = nullptr;
    Probes libraries;
    kb_handler keyboard{probeLibraries(device.get())};
    ms_handler receiver{probeLibraries(device.get())};
    QTemporaryDir appFolder;
    std::unique_ptr<device_data_handler> handler;

    Fixture()
    {
        FUZZ_CHECK(libraries.kb && libraries.ms);
        FUZZ_CHECK(keyboard.bindLibrary() && receiver.bindLibrary());
        auto map = std::make_shared<DeviceMap>();
        DeviceRecords records;
        for (const QString &key : deviceKeys())
            records.insert(key, QJsonObject{{"DevicePath", kPath}});
        map->replace(records);
        device_data_handler::Settings settings;
        settings.device = device;
        settings.sleeper = device.get();
        settings.applicationFolder = appFolder.path();
        settings.keyboard = &keyboard;
        settings.receiver = &receiver;
        settings.hfdDevice = hfd;
        settings.replySender = [this](const QString &text) { *replies << text; };
        handler = std::make_unique<device_data_handler>(nullptr, map, std::move(settings));
        for (const char *version : {"D2.0", "D3.0", "D4.0"})
            handler->loadDriver(QStringLiteral(":/drive/") + QLatin1String(version));
    }
};

// Lives as long as the process, as the program's handler does.
Fixture &fixture()
{
    static Fixture *instance = new Fixture;
    return *instance;
}

struct Run
{
    bool dispatched = false;
    QStringList journal;
    QStringList hfdJournal;
    QStringList replies;
    KeyvarnProbeState kb;
    RavelinkProbeState ms;
};

// One document through the handler, against a fresh recording device and
// freshly reset libraries.
Run translate(const QString &xml, const QByteArray &propertyBytes)
{
    Fixture &f = fixture();
    f.libraries.reset();
    RecordingDevice device;
    for (const QString &key : deviceKeys()) {
        device.paths.insert(key, kPath);
        device.paths.insert(key.toUpper(), kPath);
    }
    // Whatever a read-back asks for answers with the input's own bytes.
    for (int index = 0; index < 256; ++index)
        device.properties.insert(index, propertyBytes);
    device.inputReports.enqueue(propertyBytes);

    Run run;
    f.device->current = &device;
    f.replies = &run.replies;
    f.hfd->journal = &run.hfdJournal;
    run.dispatched = f.handler->writeDeviceNow(xml);
    f.device->current = nullptr;
    f.replies = nullptr;
    f.hfd->journal = nullptr;
    std::memcpy(&run.kb, f.libraries.kb, sizeof run.kb);
    std::memcpy(&run.ms, f.libraries.ms, sizeof run.ms);
    run.journal = device.journal();
    return run;
}

// The state blocks as comparable bytes: the addresses the libraries were
// handed differ from run to run and are left out.
QByteArray recordBytes(const Run &run)
{
    KeyvarnProbeState kb;
    RavelinkProbeState ms;
    std::memcpy(&kb, &run.kb, sizeof kb);
    std::memcpy(&ms, &run.ms, sizeof ms);
    kb.planes[0] = kb.planes[1] = kb.planes[2] = nullptr;
    kb.macroPointer = nullptr;
    kb.out = nullptr;
    ms.psd = nullptr;
    return QByteArray(reinterpret_cast<const char *>(&kb), int(sizeof kb))
        + QByteArray(reinterpret_cast<const char *>(&ms), int(sizeof ms));
}

bool allZero(const std::uint8_t *bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i])
            return false;
    }
    return true;
}

int keysSet(const std::uint32_t (&keys)[devlib::kKeyCount])
{
    int set = 0;
    for (std::uint32_t key : keys)
        set += key != 0;
    return set;
}

// Every Porthaven write carries exactly as many bytes as it says.
void checkWrites(const Run &run)
{
    for (const QString &line : run.journal) {
        if (!line.startsWith(QLatin1String("dcWriteProperty")))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        FUZZ_CHECK(fields.size() == 5);
        const int length = fields.at(3).toInt();
        FUZZ_CHECK(length >= 1 && length <= 2048);
        FUZZ_CHECK(fields.at(4).split(QLatin1Char(' ')).size() == length);
    }
}

// Every transfer frame is 64 byte texts, each one byte, and every
// transaction's frames lie between its start and its end command.
void checkTransfers(const Run &run)
{
    bool open = false;
    for (const QString &line : run.hfdJournal) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.at(0) == QLatin1String("dcWriteStartTr")) {
            FUZZ_CHECK(fields.size() == 5);
            open = fields.at(2) != QLatin1String("2");
        } else if (fields.at(0) == QLatin1String("dcWriteHFDData")) {
            FUZZ_CHECK(open);
            FUZZ_CHECK(fields.size() == 5 && fields.at(4) == QLatin1String("64"));
            const QStringList parts = fields.at(3).split(QLatin1Char(','));
            FUZZ_CHECK(parts.size() == 64);
            for (const QString &part : parts) {
                bool ok = false;
                FUZZ_CHECK(part.toUInt(&ok, 16) <= 0xff && ok);
            }
        }
    }
}

// What reached the libraries stays within their tables: one key of the
// array per assignment, whole arrays and macro blocks, records no longer
// than the keyboard's longest, empty receiver macro buffers right after
// the key array.
void checkLibraryCalls(const Run &run)
{
    const KeyvarnProbeState &kb = run.kb;
    if (kb.setKeyCalls) {
        FUZZ_CHECK(kb.keyBytes == devlib::kKeyArrayBytes);
        FUZZ_CHECK(keysSet(kb.keys) <= 1);
    }
    if (kb.setMacroCalls)
        FUZZ_CHECK(kb.macroSize == keyvarn::kMacroBlockSize);
    if (kb.newKeyActionCalls)
        FUZZ_CHECK(kb.out && kb.outSize >= 1 && kb.outSize <= 6);
    if (kb.setKeyColorCalls)
        FUZZ_CHECK(kb.planes[0] && kb.planes[1] && kb.planes[2]);

    const RavelinkProbeState &ms = run.ms;
    if (ms.setKeyMatrixCalls) {
        FUZZ_CHECK(keysSet(ms.keys) <= 1);
        FUZZ_CHECK(ms.macroDistance == devlib::kKeyArrayBytes);
        FUZZ_CHECK(allZero(ms.macros, sizeof ms.macros));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The first 16 bytes answer the device's reads; the rest is the document.
    const std::size_t head = size < 16 ? size : 16;
    const QByteArray propertyBytes(reinterpret_cast<const char *>(data), int(head));
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data) + head, int(size - head));

    const Run first = translate(xml, propertyBytes);
    checkWrites(first);
    checkLibraryCalls(first);
    checkTransfers(first);
    for (const QString &reply : first.replies)
        FUZZ_CHECK(!reply.isNull());

    const Run second = translate(xml, propertyBytes);
    FUZZ_CHECK(second.dispatched == first.dispatched);
    FUZZ_CHECK(second.journal == first.journal);
    FUZZ_CHECK(second.hfdJournal == first.hfdJournal);
    FUZZ_CHECK(second.replies == first.replies);
    FUZZ_CHECK(recordBytes(second) == recordBytes(first));
    return 0;
}
