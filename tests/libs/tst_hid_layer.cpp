// The HID layer above the backends: the interface finder, and the
// simulated backend the library tests stand on (its paths, journal,
// faults, device set from the environment, and its firmware models'
// bounds).
#include "libs/devlib_common/HidBackendChoice.h"
#include "libs/devlib_common/HidFinder.h"
#include "libs/devlib_common/hid/HidrawBackend.h"
#include "libs/devlib_common/hid/WakeEvent.h"
#include "sim/hid/KeyboardFirmware.h"
#include "sim/hid/ReceiverFirmware.h"
#include "tests/support/HidSimSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

using devlib::HidFinder;
using hidsim::Bytes;
using hidsim::SimFault;
using hidsim::SimulatedHidBackend;

namespace {

// A device whose interfaces each carry one collection with the given
// usage page, usage and feature report length (report id 1).
class TestFirmware : public hidsim::SimFirmware
{
public:
    // One interface's usage page, usage and feature report length in bytes, the report id
    // included.
    struct Interface
    {
        int usagePage, usage, feature;
    };
    TestFirmware(std::string name, std::uint16_t vid, std::uint16_t pid, std::vector<Interface> interfaces)
        : m_name(std::move(name)), m_vid(vid), m_pid(pid), m_interfaces(std::move(interfaces))
    {
    }
    std::string name() const override { return m_name; }
    std::uint16_t vendorId() const override { return m_vid; }
    std::uint16_t productId() const override { return m_pid; }
    std::vector<hidsim::SimInterface> interfaces() const override
    {
        std::vector<hidsim::SimInterface> out;
        int number = 0;
        for (const Interface &i : m_interfaces) {
            // The descriptor counts the report's data bytes, one fewer than the length, since the
            // id byte makes up the rest; the count and usage page are written low byte first, so
            // 520 gives 519, which is 0x0207, written as 0x07 then 0x02.
            const int count = i.feature - 1;
            out.push_back({number++,
                           {0x06, std::uint8_t(i.usagePage), std::uint8_t(i.usagePage >> 8), 0x09, std::uint8_t(i.usage),
                            0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x96, std::uint8_t(count), std::uint8_t(count >> 8),
                            0xB1, 0x02, 0xC0}});
        }
        return out;
    }
    // Every exchange succeeds and carries no data; these tests only use enumerate and open.
    int setFeature(int, const Bytes &, std::vector<hidsim::SimInput> &) override { return 0; }
    int getFeature(int, Bytes &) override { return 0; }

private:
    std::string m_name;
    std::uint16_t m_vid, m_pid;
    std::vector<Interface> m_interfaces;
};

// Sets a variable for one scope and unsets it at the end, without restoring any earlier value; the
// name pointer must outlive the object, and string literals are passed here.
class EnvironmentVariable
{
public:
    EnvironmentVariable(const char *name, const QByteArray &value) : m_name(name) { qputenv(name, value); }
    ~EnvironmentVariable() { qunsetenv(m_name); }

private:
    const char *m_name;
};

// The paths enumerate returns, in the backend's order.
QStringList paths(devlib::HidBackend &backend)
{
    QStringList found;
    for (const auto &info : backend.enumerate())
        found << QString::fromStdString(info.path);
    return found;
}

} // namespace

class HidLayerTest : public QObject
{
    Q_OBJECT
private slots:
    void finder_data();
    void finder();
    void finderClosesWhatItRejects();
    void simulatedPaths();
    void journalLines();
    void faultsCountTheirExchanges();
    void handleOfAnUnpluggedDevice();
    void blockedReadWokenAndUnplugged();
    void deviceSetFromTheEnvironment();
    void backendChoice();
    void receiverFirmwareReplies();
    void keyboardAreasBounded();
};

// Device "a" has MI_00 on usage page 1, MI_01 with usage 2, then vendor interfaces MI_02 (16
// bytes), MI_03 (8) and MI_04 (520). Wanted 8 skips MI_00 to MI_02 and gives MI_03; without a test
// MI_02 is first; an empty text lets device "b" match, whose MI_01 has 64.
void HidLayerTest::finder_data()
{
    QTest::addColumn<QString>("vidPid");
    QTest::addColumn<int>("wanted"); // the feature length the test accepts; 0: no test
    QTest::addColumn<QString>("found"); // the path found; empty: none

    QTest::newRow("another usage page and another usage are skipped")
        << "VID_1111&PID_2222" << 8 << "sim/a#VID_1111&PID_2222&MI_03";
    QTest::newRow("an interface whose test fails is skipped")
        << "VID_1111&PID_2222" << 520 << "sim/a#VID_1111&PID_2222&MI_04";
    QTest::newRow("no test: the first vendor interface in order")
        << "VID_1111&PID_2222" << 0 << "sim/a#VID_1111&PID_2222&MI_02";
    QTest::newRow("the text's letter case does not matter")
        << "vid_1111&pid_2222" << 8 << "sim/a#VID_1111&PID_2222&MI_03";
    QTest::newRow("another device's id") << "VID_1111&PID_3333" << 8 << "sim/b#VID_1111&PID_3333&MI_00";
    QTest::newRow("no device with the id") << "VID_1111&PID_4444" << 8 << "";
    QTest::newRow("no text: any device") << "" << 64 << "sim/b#VID_1111&PID_3333&MI_01";
}

void HidLayerTest::finder()
{
    QFETCH(QString, vidPid);
    QFETCH(int, wanted);
    QFETCH(QString, found);
    SimulatedHidBackend backend;
    backend.plug(std::make_shared<TestFirmware>(
        "a", 0x1111, 0x2222,
        std::vector<TestFirmware::Interface>{{0x0001, 1, 8}, {0xFF00, 2, 8}, {0xFF00, 1, 16}, {0xFF00, 1, 8},
                                             {0xFF00, 1, 520}}));
    backend.plug(std::make_shared<TestFirmware>(
        "b", 0x1111, 0x3333, std::vector<TestFirmware::Interface>{{0xFF00, 1, 8}, {0xFF00, 1, 64}}));
    LogCapture capture;
    devlib::DebugLog log(capture.environment());
    HidFinder finder(backend, log);
    HidFinder::InterfaceTest test;
    // Without a test, the default-constructed InterfaceTest is passed as it is.
    if (wanted)
        test = [wanted](devlib::HidDevice &, int, int, int feature) { return feature == wanted ? 1 : 0; };
    const QByteArray text = vidPid.toLatin1();
    const auto device = finder.find(vidPid.isEmpty() ? nullptr : text.constData(), test, false);
    QCOMPARE(device != nullptr, !found.isEmpty());
    if (device) {
        // The handle is the interface found: its own capabilities.
        QCOMPARE(int(device->caps().usagePage), 0xFF00);
        // With no test, the interface found is MI_02, whose feature length is 16.
        QCOMPARE(device->caps().featureLength, wanted ? wanted : 16);
        // Exactly one handle is left open, the one returned; every interface tried and rejected
        // has been closed.
        QCOMPARE(backend.openHandles(), 1L);
        const auto all = backend.enumerate();
        // Matching both capabilities and path shows the handle belongs to the expected interface.
        const auto match = std::find_if(all.begin(), all.end(), [&](const devlib::HidInterfaceInfo &i) {
            return i.caps == device->caps() && QString::fromStdString(i.path) == found;
        });
        QVERIFY(match != all.end());
    }
}

void HidLayerTest::finderClosesWhatItRejects()
{
    SimulatedHidBackend backend;
    backend.plug(std::make_shared<TestFirmware>(
        "a", 0x1111, 0x2222, std::vector<TestFirmware::Interface>{{0x0001, 1, 8}, {0xFF00, 1, 16}}));
    LogCapture capture;
    devlib::DebugLog log(capture.environment());
    int tested = 0;
    const auto device = HidFinder(backend, log).find(
        "VID_1111&PID_2222", [&](devlib::HidDevice &, int, int, int) { return ++tested, 0; }, false);
    QVERIFY(!device);
    // Device "a" has two interfaces, and the one on usage page 1 is skipped before the test.
    QCOMPARE(tested, 1); // only the vendor interface reaches the test
    QCOMPARE(backend.openHandles(), 0L);
}

void HidLayerTest::simulatedPaths()
{
    SimulatedHidBackend backend;
    backend.plug(SimulatedHidBackend::makeFirmware("receiver"));
    backend.plug(SimulatedHidBackend::makeFirmware("keyboard"));
    const auto infos = backend.enumerate();
    QStringList found;
    for (const auto &i : infos)
        found << QStringLiteral("%1 %2/%3 in %4 out %5 feature %6")
                     .arg(QString::fromStdString(i.path))
                     .arg(i.caps.usagePage, 0, 16)
                     .arg(i.caps.usage)
                     .arg(i.caps.inputLength)
                     .arg(i.caps.outputLength)
                     .arg(i.caps.featureLength);
    // The order follows plug order, receiver first; the keyboard's data interface MI_00 has no COL
    // part, and the journal paths in the library tests name these same interfaces.
    QCOMPARE(found, (QStringList{"sim/receiver#VID_258A&PID_002E&MI_00&COL01 1/2 in 7 out 0 feature 0",
                                 "sim/receiver#VID_258A&PID_002E&MI_00&COL02 c/1 in 3 out 0 feature 0",
                                 "sim/receiver#VID_258A&PID_002E&MI_01&COL01 ff00/1 in 0 out 0 feature 8",
                                 "sim/receiver#VID_258A&PID_002E&MI_01&COL02 ff00/1 in 0 out 0 feature 520",
                                 "sim/receiver#VID_258A&PID_002E&MI_01&COL03 ff00/1 in 8 out 0 feature 0",
                                 "sim/keyboard#VID_05AC&PID_024F&MI_00 1/6 in 9 out 2 feature 0",
                                 "sim/keyboard#VID_05AC&PID_024F&MI_01&COL01 ff00/1 in 0 out 0 feature 6",
                                 "sim/keyboard#VID_05AC&PID_024F&MI_01&COL02 ff00/1 in 0 out 0 feature 1032"}));
}

void HidLayerTest::journalLines()
{
    QTemporaryDir dir;
    SimulatedHidBackend backend;
    backend.keepJournal(true);
    backend.setJournalFile(dir.filePath("journal").toStdString());
    backend.plug(SimulatedHidBackend::makeFirmware("receiver"));
    const auto infos = backend.enumerate();
    int error = 0;
    // Index 2 in the list above is the receiver's MI_01&COL01, whose feature report is 8 bytes.
    auto cmd = backend.open(infos[2], &error);
    QVERIFY(cmd);
    const std::uint8_t command[8] = {5, 0x90, 0, 0, 0, 0, 0, 0};
    QCOMPARE(cmd->setFeature(command, 8), 0);
    std::uint8_t reply[8] = {5};
    std::size_t received = 0;
    QCOMPARE(cmd->getFeature(reply, 8, &received), 0);
    QCOMPARE(received, std::size_t(8));
    // Report id 9 is not one of this interface's reports.
    std::uint8_t wrong[4] = {9};
    QCOMPARE(cmd->getFeature(wrong, 4, &received), EPIPE); // a report the device does not have
    const std::vector<std::string> expected = {
        "set-feature\tsim/receiver#VID_258A&PID_002E&MI_01&COL01\tok\t05 90 00 00 00 00 00 00",
        "get-feature\tsim/receiver#VID_258A&PID_002E&MI_01&COL01\tok\t05 11 50 00 00 00 00 00",
        "get-feature\tsim/receiver#VID_258A&PID_002E&MI_01&COL01\tEPIPE\t"};
    // takeJournal returns the lines kept in memory, while the file gets the same lines, each
    // ending in a line feed; a failed exchange is logged with its error name and no bytes.
    QCOMPARE(backend.takeJournal(), expected);
    QFile file(dir.filePath("journal"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray::fromStdString(expected[0] + "\n" + expected[1] + "\n" + expected[2] + "\n"));
}

// skip 1 and times 2 let the first SetFeature through, fail the next two with ETIMEDOUT, and let
// the fourth succeed; the second journal line records the failure.
void HidLayerTest::faultsCountTheirExchanges()
{
    SimulatedHidBackend backend;
    backend.keepJournal(true);
    backend.plug(SimulatedHidBackend::makeFirmware("receiver"));
    SimFault fault;
    fault.exchange = SimFault::Exchange::SetFeature;
    fault.skip = 1;
    fault.times = 2;
    fault.error = ETIMEDOUT;
    backend.inject("receiver", fault);
    int error = 0;
    auto cmd = backend.open(backend.enumerate()[2], &error);
    const std::uint8_t command[8] = {5, 0x80};
    std::vector<int> results;
    for (int i = 0; i < 4; ++i)
        results.push_back(cmd->setFeature(command, 8));
    QCOMPARE(results, (std::vector<int>{0, ETIMEDOUT, ETIMEDOUT, 0}));
    QCOMPARE(QString::fromStdString(backend.takeJournal()[1]).section('\t', 2, 2), QString("ETIMEDOUT"));
}

void HidLayerTest::handleOfAnUnpluggedDevice()
{
    SimulatedHidBackend backend;
    backend.plug(SimulatedHidBackend::makeFirmware("keyboard"));
    const auto infos = backend.enumerate();
    int error = 0;
    // Index 2 is the keyboard's MI_01&COL01.
    auto data = backend.open(infos[2], &error);
    QVERIFY(data);
    backend.unplug("keyboard");
    QVERIFY(backend.enumerate().empty());
    // Plugging a device of the same name again does not revive a handle opened before the unplug.
    backend.plug(SimulatedHidBackend::makeFirmware("keyboard")); // a device of the same name again
    const std::uint8_t report[8] = {6, 3, 0xB6};
    QCOMPARE(data->setFeature(report, 8), ENODEV); // the old handle stays dead
    // Opening a path no device has returns null and reports ENODEV through the error argument.
    QVERIFY(!backend.open(devlib::HidInterfaceInfo{"sim/none#VID_0000&PID_0000", {}}, &error));
    QCOMPARE(error, ENODEV);
}

void HidLayerTest::blockedReadWokenAndUnplugged()
{
    SimulatedHidBackend backend;
    backend.plug(SimulatedHidBackend::makeFirmware("receiver"));
    int error = 0;
    // Index 4 is the receiver's MI_01&COL03, the interface with 8-byte input reports.
    auto notify = backend.open(backend.enumerate()[4], &error);
    devlib::WakeEvent wake;
    std::uint8_t report[8];
    std::size_t received = 0;
    int result = -1;
    std::thread reader([&] { result = notify->readInput(report, 8, &received, wake); });
    // A read with no input waiting blocks until woken; the signal ends it with ECANCELED.
    wake.signal();
    reader.join();
    QCOMPARE(result, ECANCELED);
    // The signal is still pending after the read returns, and consume reports it.
    QVERIFY(wake.consume());
    std::thread reader2([&] { result = notify->readInput(report, 8, &received, wake); });
    // Unplugging the device ends the second blocked read with ENODEV.
    backend.unplug("receiver");
    reader2.join();
    QCOMPARE(result, ENODEV);
}

void HidLayerTest::deviceSetFromTheEnvironment()
{
    QTemporaryDir dir;
    // Sets the journal path before the backend is made; the device set is read later, at each
    // enumeration.
    EnvironmentVariable journal("TAVRO_HID_SIM_JOURNAL", dir.filePath("j").toLocal8Bit());
    auto backend = SimulatedHidBackend::fromEnvironment();
    {
        // Spaces around the names are ignored; three keyboard interfaces plus five for
        // "receiver-b", whose product id is 002F, make eight paths.
        EnvironmentVariable set("TAVRO_HID_SIM", " keyboard , receiver-b ");
        const QStringList found = paths(*backend);
        QCOMPARE(found.size(), 8);
        QCOMPARE(found.first(), QString("sim/keyboard#VID_05AC&PID_024F&MI_00"));
        QCOMPARE(found.last(), QString("sim/receiver-b#VID_258A&PID_002F&MI_01&COL03"));
        int error = 0;
        // Index 5 is receiver-b's MI_01&COL01: the keyboard takes indexes 0 to 2 and receiver-b's
        // MI_00 collections take 3 and 4.
        auto cmd = backend->open(backend->enumerate()[5], &error);
        const std::uint8_t command[8] = {5, 0x01};
        QCOMPARE(cmd->setFeature(command, 8), 0);
    }
    QFile file(dir.filePath("j"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("set-feature\tsim/receiver-b#VID_258A&PID_002F&MI_01&COL01\tok\t05 01 00 00 00 00 00 00\n"));
    {
        EnvironmentVariable set("TAVRO_HID_SIM", "receiver,mouse");
        // An unknown name is skipped, and the receiver's five interfaces remain.
        QCOMPARE(paths(*backend).size(), 5); // "mouse" is no device of the simulation
    }
    // The variable is read again at this enumeration, so with it unset the same backend lists
    // nothing.
    QVERIFY(paths(*backend).isEmpty()); // unset: no devices
}

void HidLayerTest::backendChoice()
{
    {
        EnvironmentVariable set("TAVRO_HID_SIM", "receiver");
        auto backend = devlib::HidBackendChoice::fromEnvironment();
        QVERIFY(dynamic_cast<SimulatedHidBackend *>(backend.get()));
        QCOMPARE(paths(*backend).size(), 5);
    }
    {
        // Set but empty counts as no simulation, and the hidraw backend is chosen.
        EnvironmentVariable set("TAVRO_HID_SIM", "");
        auto backend = devlib::HidBackendChoice::fromEnvironment();
        QVERIFY(dynamic_cast<devlib::HidrawBackend *>(backend.get()));
    }
}

void HidLayerTest::receiverFirmwareReplies()
{
    hidsim::ReceiverFirmware receiver;
    std::vector<hidsim::SimInput> inputs;
    // A general data write longer than the data: bounded by the 500 bytes.
    Bytes write(520, 0x5A);
    write[0] = 8;
    write[1] = 0x11;
    write[3] = 0xFF;
    QCOMPARE(receiver.setFeature(1, write, inputs), 0);
    QCOMPARE(int(receiver.generalData[0][254]), 0x5A);
    QCOMPARE(int(receiver.generalData[0][255]), 0);
    // The write queues exactly one input report, compared byte for byte below.
    QCOMPARE(int(inputs.size()), 1);
    QCOMPARE(hexText(inputs[0].report), QString("07 02 01 00 5a 5a 00 00"));
    // A matrix packet without its check byte is not stored.
    Bytes matrix(520, 0x33);
    matrix[0] = 8;
    matrix[1] = 0x12;
    // Clearing byte 88 removes the check byte, and keyMatrix stays zeroed.
    matrix[88] = 0x00;
    QCOMPARE(receiver.setFeature(1, matrix, inputs), 0);
    QCOMPARE(int(receiver.keyMatrix[0]), 0);
    // Macro id 11 is no buffer.
    Bytes macro(520, 0x44);
    macro[0] = 8;
    macro[1] = 0x30;
    macro[8] = 11;
    QCOMPARE(receiver.setFeature(1, macro, inputs), 0);
    // No macro buffer has its first byte changed.
    for (const auto &buffer : receiver.macros)
        QCOMPARE(int(buffer[0]), 0);
    // Reports too short for their kind, or on the mouse's interface.
    QCOMPARE(receiver.setFeature(1, Bytes{8, 0x11}, inputs), EPIPE);
    QCOMPARE(receiver.setFeature(0, Bytes{5, 1, 0, 0, 0, 0, 0, 0}, inputs), EPIPE);
}

void HidLayerTest::keyboardAreasBounded()
{
    hidsim::KeyboardFirmware keyboard;
    std::vector<hidsim::SimInput> inputs;
    // The profile takes 136 bytes, however long the report.
    Bytes write(1032, 0x66);
    write[0] = 6;
    write[1] = 0x03;
    write[2] = 0xB6;
    QCOMPARE(keyboard.setFeature(1, write, inputs), 0);
    QCOMPARE(int(keyboard.profile[135]), 0x66);
    QCOMPARE(int(keyboard.colourTable[0]), 0);
    // The last macro chunk ends with the memory.
    write[1] = 0x05;
    write[2] = 0xE8;
    QCOMPARE(keyboard.setFeature(1, write, inputs), 0);
    // The write reaches the memory's last byte, 4095, and leaves byte 3071 untouched.
    QCOMPARE(int(keyboard.macros[4095]), 0x66);
    QCOMPARE(int(keyboard.macros[3071]), 0);
    // The macro memory cannot be read: the reply holds no echo.
    QCOMPARE(keyboard.setFeature(1, Bytes{5, 0x85, 0xDC, 0, 0, 0, 0}, inputs), 0);
    // The buffer is filled with 0xEE first, so the 0 read back at byte 1 comes from the reply
    // itself.
    Bytes reply(1032, 0xEE);
    reply[0] = 6;
    QCOMPARE(keyboard.getFeature(1, reply), 0);
    QCOMPARE(int(reply[1]), 0);
    // An area read answers with its echo and content.
    QCOMPARE(keyboard.setFeature(1, Bytes{5, 0x83, 0xB6, 0, 0, 0, 0}, inputs), 0);
    QCOMPARE(keyboard.getFeature(1, reply), 0);
    QCOMPARE(hexText(Bytes(reply.begin(), reply.begin() + 10)), QString("06 83 b6 00 00 00 00 00 66 66"));
    // The area's content starts at byte 8, so byte 8 + 136 lies past the profile and reads 0.
    QCOMPARE(int(reply[8 + 136]), 0);
}

QTEST_GUILESS_MAIN(HidLayerTest)
#include "tst_hid_layer.moc"
