// The built libraries as Tavro loads them, by file name from the
// executable's folder: exactly their exports, the simulated devices chosen
// by TAVRO_HID_SIM, and an unload that stops the receiver's service thread.
#include "client/devices/DeviceLibraryApi.h"
#include "tests/support/FinishedLines.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <dlfcn.h>

namespace {

// Builds the path the tests load each library from, the test executable's own folder, e.g.
// "Ravelink" gives "<folder>/libRavelink.so".
QString libraryPath(const QString &name)
{
    return QCoreApplication::applicationDirPath() + "/lib" + name + ".so";
}

// Counts the entries of /proc/self/task, one per thread of this process on Linux, so a test can
// see a library's thread appear and disappear.
int threadCount()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Reads the journal the simulated backend writes to the path that initTestCase puts in
// TAVRO_HID_SIM_JOURNAL.
QStringList journalLines(const QString &path)
{
    return FinishedLines::from(path);
}

// Looks a name up with dlsym and casts it to the function pointer type F; a missing name gives a
// null pointer, which each test checks before calling.
template <typename F> F symbol(void *handle, const char *name)
{
    return reinterpret_cast<F>(dlsym(handle, name));
}

} // namespace

class ExportsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void exactlyTheExports_data();
    void exactlyTheExports();
    void keyboardThroughTheLibrary();
    void receiverThroughTheLibrary();
    void unloadStopsTheServiceThread();

private:
    // Holds the journal file; the folder and its contents go when the test object is destroyed.
    QTemporaryDir m_dir;
    QString journal() const { return m_dir.filePath("hid-journal"); }
};

// Runs before every other slot, so both variables are set before any library is opened with
// dlopen.
void ExportsTest::initTestCase()
{
    // Read when each library loads (the backend) and at every search.
    qputenv("TAVRO_HID_SIM", "receiver,keyboard");
    // QFile::encodeName turns the path into the local 8-bit file name form the process environment
    // holds.
    qputenv("TAVRO_HID_SIM_JOURNAL", QFile::encodeName(journal()));
    // Fails at once when the build has not put the libraries beside the executable, instead of
    // each later test failing on dlopen.
    QVERIFY(QFile::exists(libraryPath("Ravelink")));
    QVERIFY(QFile::exists(libraryPath("Keyvarn")));
}

// One row per library; both lists are sorted before the comparison, so the order written here does
// not matter.
void ExportsTest::exactlyTheExports_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QStringList>("exports");
    QTest::newRow("Ravelink") << "Ravelink"
                              << QStringList{"GetPower", "InitDevice", "IsDeviceOnline", "ResetLED", "SetConfig",
                                             "SetDebug", "SetHardwareInfo", "SetKeyMatrix", "TestLED", "UnInitDevice"};
    QTest::newRow("Keyvarn") << "Keyvarn"
                             << QStringList{"InitDevice", "SetDebug", "SetHardwareInfo", "SetKey", "SetKeyColor",
                                            "SetLED", "SetMacro", "SetPassword", "UnInitDevice", "new_key_action"};
}

// Runs nm on the library's dynamic symbols and keeps each line of three fields, its third field
// cut at the first '@' so a versioned name compares as the plain name. The sorted result must
// equal the expected list exactly, so an extra export fails the test as well as a missing one.
void ExportsTest::exactlyTheExports()
{
    QFETCH(QString, library);
    QFETCH(QStringList, exports);
    QProcess nm;
    nm.start("nm", {"-D", "--defined-only", libraryPath(library)});
    // Allows nm up to 60 seconds before the test fails.
    QVERIFY(nm.waitForFinished(60000));
    QCOMPARE(nm.exitCode(), 0);
    QStringList names;
    for (const QString &line : QString::fromUtf8(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() == 3 && f[1] != "A") // version nodes are absolute, not symbols
            names << f[2].section('@', 0, 0);
    }
    names.sort();
    exports.sort();
    QCOMPARE(names, exports);
    // Nothing of the library holds it loaded past dlclose.
    QProcess readelf;
    // readelf -d prints the dynamic section, where a NODELETE flag would keep the library mapped
    // after dlclose and defeat the unload checks below.
    readelf.start("readelf", {"-d", libraryPath(library)});
    QVERIFY(readelf.waitForFinished(60000));
    QVERIFY(!readelf.readAllStandardOutput().contains("NODELETE"));
}

void ExportsTest::keyboardThroughTheLibrary()
{
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here; RTLD_LOCAL
    // keeps this library's symbols out of the global scope, so the two libraries cannot bind to
    // each other's functions.
    void *handle = dlopen(QFile::encodeName(libraryPath("Keyvarn")).constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(handle, dlerror());
    auto setHardwareInfo = symbol<keyvarn::SetHardwareInfo_t>(handle, "SetHardwareInfo");
    auto initDevice = symbol<keyvarn::InitDevice_t>(handle, "InitDevice");
    auto setLed = symbol<keyvarn::SetLED_t>(handle, "SetLED");
    auto keyAction = symbol<keyvarn::new_key_action_t>(handle, "new_key_action");
    QVERIFY(setHardwareInfo && initDevice && setLed && keyAction);
    // The ids match the simulated keyboard, whose interface paths carry VID_05AC&PID_024F.
    setHardwareInfo(0x05AC, 0x024F);
    QCOMPARE(initDevice(0), 1);
    // Removes the journal after InitDevice, so the six lines counted below are SetLED's exchanges
    // only.
    QFile::remove(journal());
    QCOMPARE(setLed(2, 1, 2, 1, 0x00ABCDEF), 1);
    const QStringList lines = journalLines(journal());
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines[0].startsWith("set-feature\tsim/keyboard#VID_05AC&PID_024F&MI_01&COL01\tok\t05 83 b6 00 00 00 00"));
    // Row 2 of the colour table (from byte 42) holds the colour, low byte first.
    QVERIFY(lines[5].startsWith("set-feature\tsim/keyboard#VID_05AC&PID_024F&MI_01&COL02\tok\t06 08 b8 00 40 00 00 00 "
                                + QString("00 ").repeated(42) + "ef cd ab 00"));
    std::uint8_t out[6] = {};
    // The return value is the number of bytes written into the 6-byte buffer, and the expected
    // bytes are then compared exactly.
    QCOMPARE(keyAction(0x41, 1, 1234, out, 6), 6);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 6), QByteArray::fromHex("22 04 00 03 00 0c"));
    // Unloads without an UnInitDevice call.
    dlclose(handle);
}

void ExportsTest::receiverThroughTheLibrary()
{
    void *handle = dlopen(QFile::encodeName(libraryPath("Ravelink")).constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(handle, dlerror());
    auto initDevice = symbol<ravelink::InitDevice_t>(handle, "InitDevice");
    auto unInitDevice = symbol<ravelink::UnInitDevice_t>(handle, "UnInitDevice");
    auto getPower = symbol<ravelink::GetPower_t>(handle, "GetPower");
    // TestLED's function type is written out here instead of being taken from the API header.
    auto testLed = symbol<std::uint8_t (*)(std::int32_t)>(handle, "TestLED");
    QVERIFY(initDevice && unInitDevice && getPower && testLed);
    QCOMPARE(initDevice(0), 1);
    // Drops InitDevice's exchanges, so the journal holds only what GetPower and TestLED do.
    QFile::remove(journal());
    std::int32_t level = -1, charging = -1;
    QCOMPARE(getPower(&level, &charging), 1);
    QCOMPARE(level, 80);
    QCOMPARE(charging, 0);
    // TestLED(9) returns 0 and leaves no journal line, since the journal below holds exactly
    // GetPower's two exchanges.
    QCOMPARE(int(testLed(9)), 0);
    QCOMPARE(journalLines(journal()),
             (QStringList{"set-feature\tsim/receiver#VID_258A&PID_002E&MI_01&COL01\tok\t05 90 00 00 00 00 00 00",
                          "get-feature\tsim/receiver#VID_258A&PID_002E&MI_01&COL01\tok\t05 11 50 00 00 00 00 00"}));
    // The orderly path: uninitialise, then unload; unloadStopsTheServiceThread checks unloading
    // without it.
    QCOMPARE(unInitDevice(), 1);
    dlclose(handle);
}

void ExportsTest::unloadStopsTheServiceThread()
{
    // Counted before dlopen, so any thread that loading or InitDevice starts shows as a
    // difference.
    const int before = threadCount();
    void *handle = dlopen(QFile::encodeName(libraryPath("Ravelink")).constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(handle, dlerror());
    auto initDevice = symbol<ravelink::InitDevice_t>(handle, "InitDevice");
    QCOMPARE(initDevice(0), 1);
    // InitDevice adds exactly one thread.
    QCOMPARE(threadCount(), before + 1); // the service thread
    // Unloaded without UnInitDevice: the thread is stopped and joined,
    // never left running into code that is gone.
    QCOMPARE(dlclose(handle), 0);
    QCOMPARE(threadCount(), before);
    // RTLD_NOLOAD opens nothing and returns null unless the library is still loaded, so a null
    // result shows dlclose really unmapped it.
    QVERIFY(!dlopen(QFile::encodeName(libraryPath("Ravelink")).constData(), RTLD_NOW | RTLD_NOLOAD));
}

// Creates a QCoreApplication without a GUI; applicationDirPath, used by libraryPath, needs that
// application object.
QTEST_GUILESS_MAIN(ExportsTest)
#include "tst_devlib_exports.moc"
