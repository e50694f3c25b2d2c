// The hidraw backend against a fake sysfs tree and device folder: report
// descriptors read into collections and report lengths as Windows counts
// them, the interface paths enumeration makes, and input reads of one
// collection (FIFOs stand in for the device nodes).
#include "libs/devlib_common/HidFinder.h"
#include "libs/devlib_common/hid/HidrawBackend.h"
#include "libs/devlib_common/hid/HidrawDevice.h"
#include "libs/devlib_common/hid/ReportDescriptor.h"
#include "libs/devlib_common/hid/WakeEvent.h"
#include "sim/hid/KeyboardFirmware.h"
#include "sim/hid/ReceiverFirmware.h"
#include "tests/support/HidSimSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using devlib::HidrawBackend;
using devlib::ReportDescriptor;

namespace {

// QByteArray::fromHex skips characters that are not hex digits. That lets the descriptor literals
// below use spaces to group items.
QByteArray bytesOf(const QString &hex)
{
    return QByteArray::fromHex(hex.toLatin1());
}

// Copies a simulated firmware's descriptor vector into a QByteArray so it can sit in the same data
// columns as the hex literals.
QByteArray bytesOf(const std::vector<std::uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

// A mouse without report ids: 5 buttons, padding, X, Y and wheel of a byte each.
const QString kMouse = "05010902a1010901a100050919012905150025019505750181029501750381010501"
                       "0930093109381581257f750895038106c0c0";
// A boot keyboard: modifiers, reserved byte, five LEDs and padding out, six keys.
const QByteArray kKeyboard = bytesOf(hidsim::KeyboardFirmware::bootKeyboardDescriptor());
// The receiver's vendor interface: three collections on one node.
const QByteArray kReceiverVendor = bytesOf(hidsim::ReceiverFirmware::vendorDescriptor());
// The receiver's mouse interface: the mouse (report 1) and consumer keys (report 3).
const QByteArray kReceiverMouse = bytesOf(hidsim::ReceiverFirmware::mouseDescriptor());

// Renders each collection as: usage page in hex, usage in decimal, the three report lengths, and
// its input report ids. A whole descriptor then compares as one string list. A collection without
// input reports shows empty brackets.
QStringList describe(const ReportDescriptor &d)
{
    QStringList out;
    for (const auto &c : d.collections()) {
        QStringList ids;
        for (auto id : c.inputReportIds)
            ids << QString::number(id);
        out << QStringLiteral("%1/%2 in %3 out %4 feature %5 ids [%6]")
                   .arg(c.caps.usagePage, 0, 16)
                   .arg(c.caps.usage)
                   .arg(c.caps.inputLength)
                   .arg(c.caps.outputLength)
                   .arg(c.caps.featureLength)
                   .arg(ids.join(','));
    }
    return out;
}

// Creates the parent folders first, because the fake sysfs paths are nested several levels deep.
// Returns true only when the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A fake /sys/class/hidraw and /dev: node folders with uevent and
// report_descriptor, and a FIFO per node.
class FakeSysfs
{
public:
    QString classFolder() const { return m_dir.filePath("class"); }
    QString deviceFolder() const { return m_dir.filePath("dev"); }

    // Builds <class>/<name>/device with uevent and report_descriptor, plus a FIFO named <name> in
    // the device folder to stand for the node. A failing QVERIFY or QCOMPARE returns from this
    // helper only.
    void addNode(const QString &name, const QString &uevent, const QByteArray &descriptor)
    {
        const QString device = classFolder() + "/" + name + "/device";
        QVERIFY(writeFile(device + "/uevent", uevent.toUtf8()));
        QVERIFY(writeFile(device + "/report_descriptor", descriptor));
        QDir().mkpath(deviceFolder());
        QCOMPARE(::mkfifo(QFile::encodeName(deviceFolder() + "/" + name).constData(), 0600), 0);
    }

    // Writes one report into a node's FIFO, as the device would send it.
    bool send(const QString &name, const QByteArray &report)
    {
        // Opening a FIFO write-only with O_NONBLOCK fails when nothing has it open for reading. So
        // send succeeds only after the backend has opened the node, and it never blocks the test
        // thread.
        const int fd = ::open(QFile::encodeName(deviceFolder() + "/" + name).constData(), O_WRONLY | O_NONBLOCK);
        const bool ok = fd >= 0 && ::write(fd, report.constData(), size_t(report.size())) == report.size();
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

private:
    // Removed with its contents when the FakeSysfs goes out of scope, so each test starts from an
    // empty tree.
    QTemporaryDir m_dir;
};

// In the expected enumeration paths, HID_ID's vendor and product appear as VID_ and PID_, and a
// HID_PHYS ending in /input1 appears as MI_01.
QString uevent(const QString &id, const QString &phys)
{
    return QStringLiteral("DRIVER=hid-generic\nHID_ID=%1\nHID_NAME=Test\nHID_PHYS=%2\nHID_UNIQ=\nMODALIAS=hid:x\n")
        .arg(id, phys);
}

} // namespace

class HidrawTest : public QObject
{
    Q_OBJECT
private slots:
    void descriptors_data();
    void descriptors();
    void enumeration();
    void finderOverHidraw();
    void inputReadsOfOneCollection();
    void readWithoutReportIds();
    void featureReportOnANodeThatIsNoHidraw();
    void nodeGoneBeforeOpen();
    void errorMapping();
};

void HidrawTest::descriptors_data()
{
    // The columns are the raw descriptor, the describe() line for each top-level collection,
    // whether report ids are used, and whether parsing reached a clean end.
    QTest::addColumn<QByteArray>("descriptor");
    QTest::addColumn<QStringList>("collections");
    QTest::addColumn<bool>("reportIds");
    QTest::addColumn<bool>("complete");

    // Every length counts one byte before the report data: the id byte, or the 0 that Windows puts
    // there when a descriptor uses no ids. So the mouse's 4 bytes of input are expected as 5.
    QTest::newRow("mouse: 4 bytes of input, plus the id byte")
        << bytesOf(kMouse) << QStringList{"1/2 in 5 out 0 feature 0 ids [0]"} << false << true;
    QTest::newRow("boot keyboard") << kKeyboard << QStringList{"1/6 in 9 out 2 feature 0 ids [0]"} << false << true;
    // One node can hold several top-level collections. Collections with only feature reports list
    // no input ids, while the third lists input report 7.
    QTest::newRow("receiver: three vendor collections on one node")
        << kReceiverVendor
        << QStringList{"ff00/1 in 0 out 0 feature 8 ids []", "ff00/1 in 0 out 0 feature 520 ids []",
                       "ff00/1 in 8 out 0 feature 0 ids [7]"}
        << true << true;
    QTest::newRow("receiver's mouse and consumer keys")
        << kReceiverMouse << QStringList{"1/2 in 7 out 0 feature 0 ids [1]", "c/1 in 3 out 0 feature 0 ids [3]"} << true
        << true;
    // For each report type, the length follows the longest report among the ids plus the leading
    // byte, not the sum of the reports.
    QTest::newRow("two report ids in a collection: the longer counts")
        << bytesOf("0600ff0901a101 8501 7508 9503 b102 8502 7508 9510 b102 8503 7501 9504 b102 c0")
        << QStringList{"ff00/1 in 0 out 0 feature 17 ids []"} << true << true;
    // The bits are rounded up to whole bytes before the leading byte is added.
    QTest::newRow("bits are rounded up to whole bytes")
        << bytesOf("0600ff0901a101 7501 9509 8102 c0") << QStringList{"ff00/1 in 3 out 0 feature 0 ids [0]"} << false
        << true;
    QTest::newRow("push and pop restore the report size")
        << bytesOf("0600ff0901a101 7508 9502 a4 7510 9501 9102 b4 9102 c0")
        << QStringList{"ff00/1 in 0 out 5 feature 0 ids []"} << false << true;
    // The expected ff00/1 comes from the four-byte usage, not from the usage page item before it.
    QTest::newRow("extended usage names its own page")
        << bytesOf("050c 0b010000ff a101 7508 9504 8102 c0") << QStringList{"ff00/1 in 5 out 0 feature 0 ids [0]"}
        << false << true;
    // Only top-level collections are listed. The inner collection's input adds to its parent's
    // length.
    QTest::newRow("nested collections count to the top level")
        << bytesOf("05010902a101 0901a100 7508 9503 8102 c0 7508 9501 8102 c0")
        << QStringList{"1/2 in 5 out 0 feature 0 ids [0]"} << false << true;
    // Main items before the first collection add to no listed length.
    QTest::newRow("reports outside any collection are not counted")
        << bytesOf("7508 9540 8102 0600ff0901a101 7508 9501 b102 c0")
        << QStringList{"ff00/1 in 0 out 0 feature 2 ids []"} << false << true;
    QTest::newRow("a long item is skipped")
        << bytesOf("0600ff0901a101 fe0310aabbcc 7508 9501 b102 c0") << QStringList{"ff00/1 in 0 out 0 feature 2 ids []"}
        << false << true;
    // Parsing stops at the cut item but keeps what it read. The second collection still appears,
    // with zero lengths, and complete() turns false.
    QTest::newRow("truncated inside an item: what was read")
        << bytesOf("0600ff0901a101 7508 9501 b102 c0 0600ff0901a101 96ff") << QStringList{"ff00/1 in 0 out 0 feature 2 ids []",
                                                                                           "ff00/1 in 0 out 0 feature 0 ids []"}
        << false << false;
    QTest::newRow("truncated long item") << bytesOf("0600ff0901a101c0fe05") << QStringList{"ff00/1 in 0 out 0 feature 0 ids []"}
                                         << false << false;
    // An unclosed collection is still listed with the lengths read so far, but the descriptor
    // counts as incomplete.
    QTest::newRow("a collection left open") << bytesOf("0600ff0901a101 7508 9501 8102")
                                            << QStringList{"ff00/1 in 2 out 0 feature 0 ids [0]"} << false << false;
    // No bytes give no collections, and the descriptor still counts as complete.
    QTest::newRow("empty") << QByteArray() << QStringList() << false << true;
    // Stray end-collection items neither fail the parse nor close the later collection early.
    QTest::newRow("end collection without a collection is ignored")
        << bytesOf("c0c0 0600ff0901a101 c0") << QStringList{"ff00/1 in 0 out 0 feature 0 ids []"} << false << true;
}

void HidrawTest::descriptors()
{
    QFETCH(QByteArray, descriptor);
    QFETCH(QStringList, collections);
    QFETCH(bool, reportIds);
    QFETCH(bool, complete);
    const ReportDescriptor d(reinterpret_cast<const std::uint8_t *>(descriptor.constData()), std::size_t(descriptor.size()));
    QCOMPARE(describe(d), collections);
    QCOMPARE(d.usesReportIds(), reportIds);
    QCOMPARE(d.complete(), complete);
}

void HidrawTest::enumeration()
{
    FakeSysfs sys;
    // hidraw10 sorts before hidraw2 as text. The expected list has it last, so nodes come out in
    // numeric order.
    sys.addNode("hidraw0", uevent("0003:0000046D:0000C077", "usb-0000:00:14.0-1/input0"), bytesOf(kMouse));
    sys.addNode("hidraw10", uevent("0003:000005AC:0000024F", "usb-0000:00:14.0-3/input1"),
                bytesOf(hidsim::KeyboardFirmware::vendorDescriptor()));
    sys.addNode("hidraw2", uevent("0003:0000258A:0000002E", "usb-0000:00:14.0-2/input1"), kReceiverVendor);
    sys.addNode("hidraw3", uevent("0005:0000258A:0000002E", "11:22:33:44:55:66"), kKeyboard); // Bluetooth: no interface
    sys.addNode("hidraw4", "HID_NAME=broken\n", kKeyboard);                                 // no ids: left out
    sys.addNode("hidraw5", uevent("0003:0000258A:0000002E", "usb-1/input2"), QByteArray()); // no collection: left out
    // A class entry with a uevent but no report descriptor and no FIFO. It is absent from the
    // expected list.
    QVERIFY(writeFile(sys.classFolder() + "/not-a-node/device/uevent", "HID_ID=0003:00000001:00000001\n"));

    HidrawBackend backend(sys.classFolder().toStdString(), sys.deviceFolder().toStdString());
    QStringList found;
    // mid() drops the device folder and its slash, leaving the node name and the interface suffix.
    for (const auto &i : backend.enumerate())
        found << QStringLiteral("%1 %2/%3 %4 %5 %6")
                     .arg(QString::fromStdString(i.path).mid(sys.deviceFolder().size() + 1))
                     .arg(i.caps.usagePage, 0, 16)
                     .arg(i.caps.usage)
                     .arg(i.caps.inputLength)
                     .arg(i.caps.outputLength)
                     .arg(i.caps.featureLength);
    // &COLnn appears only where a node holds more than one collection. The Bluetooth node gets no
    // MI_ part because its HID_PHYS has no /input suffix.
    QCOMPARE(found, (QStringList{"hidraw0#VID_046D&PID_C077&MI_00 1/2 5 0 0",
                                 "hidraw2#VID_258A&PID_002E&MI_01&COL01 ff00/1 0 0 8",
                                 "hidraw2#VID_258A&PID_002E&MI_01&COL02 ff00/1 0 0 520",
                                 "hidraw2#VID_258A&PID_002E&MI_01&COL03 ff00/1 8 0 0",
                                 "hidraw3#VID_258A&PID_002E 1/6 9 2 0",
                                 "hidraw10#VID_05AC&PID_024F&MI_01&COL01 ff00/1 0 0 6",
                                 "hidraw10#VID_05AC&PID_024F&MI_01&COL02 ff00/1 0 0 1032"}));
    // A missing class folder lists nothing.
    HidrawBackend none("/nonexistent/class/hidraw", "/dev");
    QVERIFY(none.enumerate().empty());
}

void HidrawTest::finderOverHidraw()
{
    FakeSysfs sys;
    sys.addNode("hidraw0", uevent("0003:0000258A:0000002E", "usb-1/input0"), kReceiverMouse);
    sys.addNode("hidraw1", uevent("0003:0000258A:0000002E", "usb-1/input1"), kReceiverVendor);
    HidrawBackend backend(sys.classFolder().toStdString(), sys.deviceFolder().toStdString());
    LogCapture capture;
    devlib::DebugLog log(capture.environment());
    devlib::HidFinder finder(backend, log);
    // The receiver library's search text and tests, unchanged.
    const auto data = finder.find(
        "VID_258a&PID_002e", [](devlib::HidDevice &, int, int, int feature) { return feature == 520 ? 1 : 0; }, false);
    QVERIFY(data);
    QCOMPARE(data->caps().featureLength, 520);
    // Same nodes, chosen this time by the 8-byte input report.
    const auto notify = finder.find(
        "VID_258a&PID_002e", [](devlib::HidDevice &, int input, int, int) { return input == 8 ? 1 : 0; }, false);
    QVERIFY(notify);
    // A product id that no node has finds nothing; here the callback passed is null.
    QVERIFY(!finder.find("VID_258a&PID_002f", nullptr, false));
}

void HidrawTest::inputReadsOfOneCollection()
{
    FakeSysfs sys;
    sys.addNode("hidraw1", uevent("0003:0000258A:0000002E", "usb-1/input1"), kReceiverMouse);
    HidrawBackend backend(sys.classFolder().toStdString(), sys.deviceFolder().toStdString());
    const auto infos = backend.enumerate();
    // kReceiverMouse holds two collections, so the one node yields two entries, the mouse first.
    QCOMPARE(int(infos.size()), 2);
    int error = 0;
    const auto consumer = backend.open(infos[1], &error); // the consumer keys: report 3
    QVERIFY(consumer);
    devlib::WakeEvent wake;
    // The mouse's report on the same node is not this collection's. (A
    // FIFO keeps no report bounds: each report fills the read buffer.)
    QVERIFY(sys.send("hidraw1", bytesOf("01 01 00 00 00 00 00 00")));
    QVERIFY(sys.send("hidraw1", bytesOf("03 e9 00 00 00 00 00 00")));
    // The buffer is as long as each write, so one read takes exactly one report out of the FIFO.
    std::uint8_t report[8] = {};
    std::size_t received = 0;
    // The report with id 1 is taken and dropped. The call returns 0 with the report whose id is 3.
    QCOMPARE(consumer->readInput(report, sizeof report, &received, wake), 0);
    QCOMPARE(bytesOf(std::vector<std::uint8_t>(report, report + received)), bytesOf("03 e9 00 00 00 00 00 00"));
    // A blocked read ends when woken; the event stays for the caller.
    int result = -1;
    // Nothing is queued now, so this read waits until signal() from the test thread ends it with
    // ECANCELED.
    std::thread reader([&] { result = consumer->readInput(report, sizeof report, &received, wake); });
    wake.signal();
    reader.join();
    QCOMPARE(result, ECANCELED);
    QVERIFY(wake.consume());
}

void HidrawTest::readWithoutReportIds()
{
    FakeSysfs sys;
    sys.addNode("hidraw0", uevent("0003:000005AC:0000024F", "usb-1/input0"), kKeyboard);
    HidrawBackend backend(sys.classFolder().toStdString(), sys.deviceFolder().toStdString());
    int error = 0;
    const auto keyboard = backend.open(backend.enumerate()[0], &error);
    QVERIFY(keyboard);
    devlib::WakeEvent wake;
    QVERIFY(sys.send("hidraw0", bytesOf("02 00 04 00 00 00 00 00")));
    // 0xEE in the first byte shows that the 0 id byte is written, not left over from before.
    std::uint8_t report[9] = {0xEE};
    std::size_t received = 0;
    // The 8 bytes sent arrive as 9, because a 0 is put in front.
    QCOMPARE(keyboard->readInput(report, sizeof report, &received, wake), 0);
    // As Windows gives it: the 0 id byte, then the 8 report bytes.
    QCOMPARE(bytesOf(std::vector<std::uint8_t>(report, report + received)), bytesOf("00 02 00 04 00 00 00 00 00"));
}

void HidrawTest::featureReportOnANodeThatIsNoHidraw()
{
    FakeSysfs sys;
    sys.addNode("hidraw1", uevent("0003:0000258A:0000002E", "usb-1/input1"), kReceiverVendor);
    HidrawBackend backend(sys.classFolder().toStdString(), sys.deviceFolder().toStdString());
    int error = 0;
    // The first entry of the vendor node: the collection with the 8-byte feature report.
    const auto cmd = backend.open(backend.enumerate()[0], &error);
    QVERIFY(cmd);
    const std::uint8_t command[8] = {5, 0x80};
    QCOMPARE(cmd->setFeature(command, 8), ENOTTY); // a FIFO takes no HID request
    std::uint8_t reply[8] = {5};
    // Preset to 7 so the check below shows that a failed read resets the count to 0.
    std::size_t received = 7;
    QCOMPARE(cmd->getFeature(reply, 8, &received), ENOTTY);
    QCOMPARE(received, std::size_t(0));
    // A zero length is refused with EINVAL.
    QCOMPARE(cmd->setFeature(command, 0), EINVAL);
}

void HidrawTest::nodeGoneBeforeOpen()
{
    FakeSysfs sys;
    sys.addNode("hidraw1", uevent("0003:0000258A:0000002E", "usb-1/input1"), kReceiverVendor);
    HidrawBackend backend(sys.classFolder().toStdString(), sys.deviceFolder().toStdString());
    const auto infos = backend.enumerate();
    QVERIFY(QFile::remove(sys.deviceFolder() + "/hidraw1"));
    int error = 0;
    QVERIFY(!backend.open(infos[0], &error));
    // Only the FIFO is gone while sysfs still lists the node, so open reports ENOENT.
    QCOMPARE(error, ENOENT);
    QVERIFY(QDir(sys.classFolder() + "/hidraw1").removeRecursively()); // unplugged: gone from sysfs
    QVERIFY(!backend.open(infos[0], &error));
    // With the class entry gone too, the same info now gives ENODEV.
    QCOMPARE(error, ENODEV);
}

void HidrawTest::errorMapping()
{
    // ESHUTDOWN folds into ENODEV, so both give one code for a vanished device. EIO and EPIPE pass
    // through unchanged.
    QCOMPARE(devlib::HidrawDevice::mapError(ENODEV), ENODEV);
    QCOMPARE(devlib::HidrawDevice::mapError(ESHUTDOWN), ENODEV);
    QCOMPARE(devlib::HidrawDevice::mapError(EIO), EIO);
    QCOMPARE(devlib::HidrawDevice::mapError(EPIPE), EPIPE);
}

QTEST_GUILESS_MAIN(HidrawTest)
#include "tst_hidraw.moc"
