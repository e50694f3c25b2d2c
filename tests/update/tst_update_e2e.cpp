// The update functions end to end: a page of the content server calls them
// through the page channel of the real engine, the main window runs them,
// the firmware worker drives the simulated Porthaven and the stand-in
// Updater records how it was started.
//
// The program runs from a folder of its own (this test's executable lies
// there with copies of the stand-in Updater and libPorthaven.so), so its
// "update" folder and the updater's record belong to this test alone.
// Functions that quit end the program's run: each such function is the
// last one of a test run (ctest starts this program once per such run).
#include "client/shell/Application.h"
#include "client/shell/QuitSignalGroups.h"
#include "client/shell/SystemTray.h"
#include "client/shell/Window.h"
#include "client/browser/BrowserEngine.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/PageBridge.h"
#include "client/browser/QCefWebView.h"
#include "client/devices/DeviceMap.h"
#include "client/shell/startup.h"
#include "client/update/UpdateFunctions.h"
#include "platform/QuitSignals.h"
#include "tests/support/FinishedLines.h"
#include "tests/support/JournalLines.h"
#include "tests/support/LoggingPage.h"
#include "tests/support/ProgramFolders.h"
#include "tests/support/TestProgram.h"
#include "tests/support/UrlRecorder.h"
#include "tests/support/WatchedEventLoop.h"
#include "tests/update/UpdateTestSupport.h"
#include "tools/packbuilder/PackWriter.h"
#include "tools/updatepack/UpdatePackageWriter.h"

#include <QAction>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <csignal>

#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000; // guards against a hang only
// The updates here are held by their sleepers while the test works the
// page, for as long as a loaded machine needs: a quit gives up waiting for
// one only where a test shortens this itself.
constexpr std::chrono::minutes kQuitWaitsLong{10};

// The logging page, listening for the update's progress.
QByteArray testPage()
{
    return QByteArray(LoggingPage::html()) + "<script>listen('RefreshUpdateState');</script>";
}

const QString kPageKey = QStringLiteral("Tavro/update-e2e.html");
const QString kMouseKey = QStringLiteral("QOX-WUV-V1.1.0");
const QByteArray kFirmwareImage = testImage(2500); // the image of the updates through the page

QString request(const QJsonObject &call)
{
    return QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact));
}

// Runs the event loop as the program does, until something quits it.
int runEventLoop()
{
    return WatchedEventLoop::run(kWaitMs);
}

const QStringList kWholeProgress{"20", "40", "60", "70", "80", "100"};

// The time the program's signal watch reads: it stands still unless a
// test moves it, so signals sent back to back always arrive together.
struct SignalClock
{
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    SteadyClock clock()
    {
        return [this] { return now; };
    }
};

} // namespace

class UpdateEndToEnd : public QObject
{
    Q_OBJECT
public:
    UpdateEndToEnd(const ProgramFolders &folders, SignalClock &signalClock)
        : m_folders(folders), m_signalClock(signalClock)
    {
    }

private slots:
    void initTestCase();
    void init();

    void firmwareThroughThePage();
    void firmwareEraseRefusedThroughThePage();
    void secondFirmwareRequestRefusedThroughThePage();
    void openUpdateExeStartsIap();
    void badPackageNeitherStartsNorQuits();
    void goodPackageStartsUpdaterAndQuits();
    void openUpdateDirectoryOpensAndQuits();
    void openUpdateDirectoryWaitsForFirmwareUpdate();
    void goodPackageQuitWaitsForFirmwareUpdate();
    void trayExitWaitsForFirmwareUpdate();
    void terminationSignalWaitsForFirmwareUpdate();
    void signalsTogetherWaitForFirmwareUpdate_data();
    void signalsTogetherWaitForFirmwareUpdate();
    void trayExitThenSignalCutHangingUpdateShort();
    void hangUpThenTrayExitCutHangingUpdateShort();
    void signalsApartCutHangingUpdateShort();
    void quitEndsHangingUpdateAtItsLimit();

private:
    Window *window() const { return mainWindow(); }
    BrowserPage *page() const { return window()->view()->ownBrowser(); }
    QString updateFolder() const { return QCoreApplication::applicationDirPath() + "/update"; }
    QString updaterLog() const { return QCoreApplication::applicationDirPath() + "/Updater.log"; }
    PageLog pageLog() const { return PageLog(page(), kWaitMs); }
    QJsonArray log() const { return pageLog().entries(); }
    void ask(const QJsonObject &call) const { pageLog().ask(request(call)); }
    QStringList progress();
    bool roundTrip();
    bool writeDevices(const QJsonArray &devices) { return m_folders.writeDevices(devices); }
    bool writeFile(const QString &path, const QByteArray &bytes);
    qint64 journalSize() const { return m_folders.journalSize(); }
    QStringList journalFrom(qint64 offset) const { return m_folders.journalFrom(offset); }
    QByteArray package(bool good) const;
    QStringList wholeUpdateJournal(const QByteArray &image) const;
    qint64 askFirmwareUpdate();
    void quitWaitsForFirmwareUpdate(const std::function<void()> &askToQuit);
    void secondQuitCutsHangingUpdateShort(const std::function<void()> &first, const std::function<void()> &second);

    const ProgramFolders &m_folders;
    SignalClock &m_signalClock;
    UrlRecorder m_recorder{{"file"}};
    EventLog m_events;
    RecordingStarter m_starter{m_events, true}; // really starts the stand-in
    RecordingSleeper m_sleeper{m_events};
    int m_marker = 0;
};

QStringList UpdateEndToEnd::progress()
{
    QStringList texts;
    for (const auto &entry : log()) {
        const QJsonArray e = entry.toArray();
        if (e.at(0).toString() == "RefreshUpdateState")
            texts << e.at(1).toArray().at(0).toString();
    }
    return texts;
}

bool UpdateEndToEnd::roundTrip()
{
    return pageLog().roundTrip(request({{"FuncName", "IsFirstStart"}, {"Marker", ++m_marker}}));
}

bool UpdateEndToEnd::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray UpdateEndToEnd::package(bool good) const
{
    UpdatePackageWriter writer;
    writer.addEntry("Tavro/tavro.bin", "new program");
    writer.addEntry("Tavro/theme.pak", QByteArray(5000, 'p'));
    QByteArray bytes = writer.package();
    if (!good)
        bytes[200] = char(bytes[200] ^ 0x10); // the digest no longer matches
    return bytes;
}

// What the simulated device sees of a whole update of a 2,500-byte image.
QStringList UpdateEndToEnd::wholeUpdateJournal(const QByteArray &image) const
{
    const QString m = kMousePath, b = kMouseBootLoader;
    return {
        "dcDevices\t1\t-\t-\t-",
        "Reset\t" + m + "\t1\t0\t-",
        "dcDeviceExist\tVid_258a&Pid_ff12\t-\t-\t-",
        "dcEraseRom\t" + b + "\t-\t-\t-",
        JournalLines::line("dcWriteRom", b, 0, 2000, JournalLines::hexBytes(image.mid(0, 2000))),
        JournalLines::line("dcWriteRom", b, 2000, 500, JournalLines::hexBytes(image.mid(2000))),
        "CheckRom\t" + b + "\t-\t2500\t0d 0c 0b 0a",
        "FinishUpdateRom\t" + b + "\t-\t-\t-",
        "UpdateVersion\t" + m + "\t2\t17\t-",
        "Reset\t" + m + "\t2\t0\t-",
    };
}

void UpdateEndToEnd::initTestCase()
{
    QVERIFY(window());
    QVERIFY(QDir(updateFolder()).removeRecursively());
    QVERIFY(QDir().mkpath(updateFolder()));
    QFile::remove(updaterLog());
    QVERIFY(writeDevices({mouseDevice()}));

    // The system's URL handler stays (the recorder above answers for it);
    // the clock is skipped and the updater starts without an elevation tool.
    UpdateFunctions::Outside outside;
    outside.quitWaitLimit = kQuitWaitsLong;
    outside.starter = &m_starter;
    outside.sleeper = &m_sleeper;
    window()->updates().setOutside(outside);
    QCOMPARE(window()->updates().updateFolder(), updateFolder());
}

void UpdateEndToEnd::init()
{
    m_recorder.opened.clear();
    m_events.take();
    appClientHandler->setCurrentListener(window()->view());
    QVERIFY(TestProgram::loadInMainWindow(QUrl(QStringLiteral("http://" TAVRO_CONTENT_HOST "/local/") + kPageKey),
                                          kWaitMs));
    QVERIFY(roundTrip());
    pageLog().clear();
}

// Writes update/firmware.bin of kFirmwareImage and asks the page to update
// the mouse with it. Returns the journal's size before the ask, or -1 when
// the file could not be written.
qint64 UpdateEndToEnd::askFirmwareUpdate()
{
    FirmwareFile firmware;
    firmware.image = kFirmwareImage;
    if (!firmware.write(updateFolder() + "/firmware.bin"))
        return -1;
    const qint64 offset = journalSize();
    ask({{"FuncName", "ExecuteUpdateFirmware"}, {"Version", kMouseKey}, {"FilePath", updateFolder() + "/firmware.bin"}});
    return offset;
}

// The page's callback hears every progress text; the simulated device saw
// the whole sequence, in order.
void UpdateEndToEnd::firmwareThroughThePage()
{
    ask({{"FuncName", "GetDevicesList"}});
    QVERIFY(roundTrip());
    QVERIFY(window()->deviceMap().snapshot()->contains(kMouseKey));

    const qint64 offset = askFirmwareUpdate();
    QVERIFY(offset >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(progress().contains("100") || progress().contains("-1"), kWaitMs);
    QCOMPARE(progress(), (QStringList{"20", "40", "60", "70", "80", "100"}));
    QVERIFY(!QFile::exists(updateFolder() + "/firmware.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(!window()->updates().firmwareUpdateRunning(), kWaitMs);

    QCOMPARE(journalFrom(offset), wholeUpdateJournal(kFirmwareImage));
    QCOMPARE(m_events.only("pause ").size(), 9);
    QVERIFY(roundTrip());
    QCOMPARE(page()->bridge()->pendingCount(), 1); // "ExecuteUpdateFirmware" itself is never answered
}

void UpdateEndToEnd::firmwareEraseRefusedThroughThePage()
{
    QVERIFY(writeDevices({mouseDevice({{"eraseFails", true}})}));
    ask({{"FuncName", "GetDevicesList"}});
    QVERIFY(roundTrip());
    const qint64 offset = askFirmwareUpdate();
    QVERIFY(offset >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(progress().contains("-1"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!window()->updates().firmwareUpdateRunning(), kWaitMs);
    QCOMPARE(progress(), (QStringList{"20", "40", "60", "-1"}));
    QCOMPARE(journalFrom(offset).last(), "dcEraseRom\t" + kMouseBootLoader + "\t-\t-\t-");
    QVERIFY(writeDevices({mouseDevice()}));
}

// A second request while an update runs is refused without a word to the
// page: the page hears the first run's texts and nothing else.
void UpdateEndToEnd::secondFirmwareRequestRefusedThroughThePage()
{
    RecordingSleeper sleeper(m_events, 1); // the first run waits at its first pause
    UpdateFunctions::Outside outside;
    outside.quitWaitLimit = kQuitWaitsLong;
    outside.starter = &m_starter;
    outside.sleeper = &sleeper;
    window()->updates().setOutside(outside);
    ask({{"FuncName", "GetDevicesList"}});
    QVERIFY(roundTrip());
    FirmwareFile firmware;
    firmware.image = testImage(2500);
    QVERIFY(firmware.write(updateFolder() + "/one.bin"));
    QVERIFY(firmware.write(updateFolder() + "/two.bin"));
    const qint64 offset = journalSize();

    ask({{"FuncName", "ExecuteUpdateFirmware"}, {"Version", kMouseKey}, {"FilePath", updateFolder() + "/one.bin"}});
    QVERIFY(sleeper.waitUntilHeld(kWaitMs));
    QTest::ignoreMessage(QtDebugMsg, "ExecuteUpdateFirmware: refused, a firmware update is still running");
    ask({{"FuncName", "ExecuteUpdateFirmware"}, {"Version", kMouseKey}, {"FilePath", updateFolder() + "/two.bin"}});
    QVERIFY(roundTrip());
    sleeper.release();
    QTRY_VERIFY_WITH_TIMEOUT(!window()->updates().firmwareUpdateRunning(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(progress().contains("100"), kWaitMs);
    QVERIFY(roundTrip()); // nothing else on its way to the page
    QCOMPARE(progress(), kWholeProgress);
    QCOMPARE(journalFrom(offset), wholeUpdateJournal(kFirmwareImage));
    QVERIFY(QFile::exists(updateFolder() + "/two.bin"));
    QVERIFY(QFile::remove(updateFolder() + "/two.bin"));

    outside.sleeper = &m_sleeper;
    window()->updates().setOutside(outside);
}

void UpdateEndToEnd::openUpdateExeStartsIap()
{
    ask({{"FuncName", "OpenUpdateExe"}});
    QVERIFY(roundTrip());
    const QString app = QCoreApplication::applicationDirPath();
    QCOMPARE(m_events.events().filter(QRegularExpression("^start")),
             QStringList{QStringLiteral("start %1/iap [] in %1").arg(app)});
    QCOMPARE(m_recorder.opened, QList<QUrl>());
    QVERIFY(!isQuitRequested());
}

void UpdateEndToEnd::badPackageNeitherStartsNorQuits()
{
    QVERIFY(writeFile(updateFolder() + "/update.pkg", package(false)));
    ask({{"FuncName", "ExecuteUpdateClient"}, {"FilePath", updateFolder() + "/update.pkg"}});
    QVERIFY(roundTrip());
    QCOMPARE(m_events.events(), QStringList());
    QVERIFY(!isQuitRequested());
    QVERIFY(!QFile::exists(updateFolder() + "/Tavro/tavro.bin"));
    QVERIFY(!QFile::exists(updaterLog()));
    QCOMPARE(page()->bridge()->pendingCount(), 1);
}

// The updater runs in the update folder and finds the unpacked files there;
// the program quits.
void UpdateEndToEnd::goodPackageStartsUpdaterAndQuits()
{
    QVERIFY(writeFile(updateFolder() + "/update.pkg", package(true)));
    const QString workingFolder = QDir::currentPath();
    ask({{"FuncName", "ExecuteUpdateClient"}, {"FilePath", updateFolder() + "/update.pkg"}});
    QTRY_VERIFY_WITH_TIMEOUT(isQuitRequested(), kWaitMs);
    QCOMPARE(m_events.events(), QStringList{QStringLiteral("startElevated %1/Updater [--Upgrade] in %2")
                                                .arg(QCoreApplication::applicationDirPath(), updateFolder())});
    // The updater may still be writing its record: it counts once finished.
    QTRY_VERIFY_WITH_TIMEOUT(!FinishedLines::from(updaterLog()).isEmpty(), kWaitMs);
    const QJsonObject record = QJsonDocument::fromJson(FinishedLines::from(updaterLog()).first().toUtf8()).object();
    QCOMPARE(record.value("arguments").toArray(), QJsonArray{"--Upgrade"});
    QCOMPARE(record.value("workingFolder").toString(), QDir(updateFolder()).canonicalPath());
    const QJsonArray files = record.value("files").toArray();
    QVERIFY(files.contains("Tavro/tavro.bin") && files.contains("Tavro/theme.pak"));
    QCOMPARE(QDir::currentPath(), workingFolder);
}

// Opens the update folder and quits, whatever the unpacking gave.
void UpdateEndToEnd::openUpdateDirectoryOpensAndQuits()
{
    QVERIFY(writeFile(updateFolder() + "/update.pkg", package(false)));
    ask({{"FuncName", "OpenUpdateDirectory"}, {"FilePath", updateFolder() + "/update.pkg"}});
    QTRY_VERIFY_WITH_TIMEOUT(isQuitRequested(), kWaitMs);
    QCOMPARE(m_recorder.opened, QList<QUrl>{QUrl::fromLocalFile(updateFolder())});
    QCOMPARE(m_events.events(), QStringList());
}

// A quit asked for while an update writes the device (here: after its
// first block) hides the window and waits: the program ends only after the
// update's last step, with the whole sequence on the device and every
// progress text on the page.
void UpdateEndToEnd::quitWaitsForFirmwareUpdate(const std::function<void()> &askToQuit)
{
    RecordingSleeper sleeper(m_events, 4); // the fourth pause follows the first block write
    UpdateFunctions::Outside outside;
    outside.quitWaitLimit = kQuitWaitsLong;
    outside.starter = &m_starter;
    outside.sleeper = &sleeper;
    window()->updates().setOutside(outside);
    window()->show();
    ask({{"FuncName", "GetDevicesList"}});
    QVERIFY(roundTrip());
    const qint64 offset = askFirmwareUpdate();
    QVERIFY(offset >= 0);
    QVERIFY(sleeper.waitUntilHeld(kWaitMs));

    QTest::ignoreMessage(QtDebugMsg, "quit waits until the running firmware update has ended");
    askToQuit();
    QVERIFY(roundTrip());
    QTRY_VERIFY_WITH_TIMEOUT(window()->isHidden(), kWaitMs); // a signal is read in the event loop
    QVERIFY(!isQuitRequested());
    QCOMPARE(journalFrom(offset).size(), 5); // up to the first block write

    QStringList journalAtQuit;
    const QMetaObject::Connection atQuit =
        connect(qApp, &QCoreApplication::aboutToQuit, this, [&] { journalAtQuit = journalFrom(offset); });
    sleeper.release();
    const int code = runEventLoop();
    disconnect(atQuit);
    QCOMPARE(code, 0);
    QVERIFY(isQuitRequested());
    QCOMPARE(journalAtQuit, wholeUpdateJournal(kFirmwareImage));
    QTRY_COMPARE_WITH_TIMEOUT(progress(), kWholeProgress, kWaitMs);
}

void UpdateEndToEnd::openUpdateDirectoryWaitsForFirmwareUpdate()
{
    quitWaitsForFirmwareUpdate([this] {
        QVERIFY(writeFile(updateFolder() + "/update.pkg", package(false)));
        ask({{"FuncName", "OpenUpdateDirectory"}, {"FilePath", updateFolder() + "/update.pkg"}});
    });
    QCOMPARE(m_recorder.opened, QList<QUrl>{QUrl::fromLocalFile(updateFolder())});
}

// The updater replaces the program and its device library: it starts only
// once the update that writes the device through that library has ended.
void UpdateEndToEnd::goodPackageQuitWaitsForFirmwareUpdate()
{
    quitWaitsForFirmwareUpdate([this] {
        QVERIFY(writeFile(updateFolder() + "/update.pkg", package(true)));
        ask({{"FuncName", "ExecuteUpdateClient"}, {"FilePath", updateFolder() + "/update.pkg"}});
        QVERIFY(roundTrip());
        QCOMPARE(m_events.only("startElevated ").size(), 0);
    });
    const QStringList events = m_events.events();
    QCOMPARE(m_events.only("startElevated ").size(), 1);
    const int started = events.indexOf(QRegularExpression("startElevated .*"));
    QVERIFY2(started > events.lastIndexOf(QRegularExpression("pause .*")), qPrintable(events.join(", ")));
}

void UpdateEndToEnd::trayExitWaitsForFirmwareUpdate()
{
    quitWaitsForFirmwareUpdate([this] {
        QVERIFY(window()->tray());
        window()->tray()->exitAction()->trigger();
    });
}

// SIGTERM (a logout, systemctl, kill) asks to quit as the tray's "Exit"
// does: the update runs to its end before the program ends.
void UpdateEndToEnd::terminationSignalWaitsForFirmwareUpdate()
{
    quitWaitsForFirmwareUpdate([] { QCOMPARE(::kill(::getpid(), SIGTERM), 0); });
}

// A logout sends SIGTERM and right after it SIGHUP; a terminal, SIGINT and
// SIGHUP. Signals that arrive together are one quit request: the update
// runs to its end, not cut short as by a request made twice.
void UpdateEndToEnd::signalsTogetherWaitForFirmwareUpdate_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("TERM+HUP") << int(SIGTERM) << int(SIGHUP);
    QTest::newRow("TERM+TERM") << int(SIGTERM) << int(SIGTERM);
    QTest::newRow("INT+HUP") << int(SIGINT) << int(SIGHUP);
}

void UpdateEndToEnd::signalsTogetherWaitForFirmwareUpdate()
{
    QFETCH(int, first);
    QFETCH(int, second);
    quitWaitsForFirmwareUpdate([first, second] {
        QCOMPARE(::kill(::getpid(), first), 0);
        QCOMPARE(::kill(::getpid(), second), 0);
    });
}

// An update whose erase never returns (a device library that hangs): the
// first quit request hides the window and waits, for as long as the update
// takes; a second request of any kind ends the program at once and says
// that the update was cut short.
void UpdateEndToEnd::secondQuitCutsHangingUpdateShort(const std::function<void()> &first,
                                                      const std::function<void()> &second)
{
    QVERIFY(writeDevices({mouseDevice({{"eraseNeverReturns", true}})}));
    window()->show();
    ask({{"FuncName", "GetDevicesList"}});
    QVERIFY(roundTrip());
    const qint64 offset = askFirmwareUpdate();
    QVERIFY(offset >= 0);
    const QString erase = "dcEraseRom\t" + kMouseBootLoader + "\t-\t-\t-";
    QTRY_VERIFY_WITH_TIMEOUT(journalFrom(offset).contains(erase), kWaitMs);

    QTest::ignoreMessage(QtDebugMsg, "quit waits until the running firmware update has ended");
    first();
    QTRY_VERIFY_WITH_TIMEOUT(window()->isHidden(), kWaitMs);
    for (int i = 0; i < 3; ++i) // the page still answers; nothing ends
        QVERIFY(roundTrip());
    QVERIFY(!isQuitRequested());
    QVERIFY(window()->updates().firmwareUpdateRunning());

    QTest::ignoreMessage(QtWarningMsg, "quit asked for again: the running firmware update is cut short");
    second();
    QCOMPARE(runEventLoop(), 0);
    QVERIFY(isQuitRequested());
    QVERIFY(window()->updates().firmwareUpdateRunning()); // still inside the library
    QCOMPARE(journalFrom(offset).last(), erase);
    QCOMPARE(progress(), (QStringList{"20", "40", "60"}));
}

void UpdateEndToEnd::trayExitThenSignalCutHangingUpdateShort()
{
    secondQuitCutsHangingUpdateShort([this] { window()->tray()->exitAction()->trigger(); },
                                     [] { QCOMPARE(::kill(::getpid(), SIGTERM), 0); });
}

void UpdateEndToEnd::hangUpThenTrayExitCutHangingUpdateShort()
{
    secondQuitCutsHangingUpdateShort([] { QCOMPARE(::kill(::getpid(), SIGHUP), 0); },
                                     [this] { window()->tray()->exitAction()->trigger(); });
}

// A signal that comes later than the window of signals sent together is a
// request of its own.
void UpdateEndToEnd::signalsApartCutHangingUpdateShort()
{
    secondQuitCutsHangingUpdateShort([] { QCOMPARE(::kill(::getpid(), SIGTERM), 0); },
                                     [this] {
                                         m_signalClock.now += QuitSignalGroups::kTogether;
                                         QCOMPARE(::kill(::getpid(), SIGTERM), 0);
                                     });
}

// One quit request and an update that hangs in the device library: the
// quit waits no longer than an update can take (here shortened), then the
// program ends and says the update was cut short.
void UpdateEndToEnd::quitEndsHangingUpdateAtItsLimit()
{
    UpdateFunctions::Outside outside;
    outside.starter = &m_starter;
    outside.sleeper = &m_sleeper;
    outside.quitWaitLimit = std::chrono::milliseconds(500);
    window()->updates().setOutside(outside);
    QVERIFY(writeDevices({mouseDevice({{"eraseNeverReturns", true}})}));
    window()->show();
    ask({{"FuncName", "GetDevicesList"}});
    QVERIFY(roundTrip());
    const qint64 offset = askFirmwareUpdate();
    QVERIFY(offset >= 0);
    const QString erase = "dcEraseRom\t" + kMouseBootLoader + "\t-\t-\t-";
    QTRY_VERIFY_WITH_TIMEOUT(journalFrom(offset).contains(erase), kWaitMs);

    QTest::ignoreMessage(QtDebugMsg, "quit waits until the running firmware update has ended");
    QTest::ignoreMessage(QtWarningMsg, "quit waited for the firmware update long enough: the update is cut short");
    QCOMPARE(::kill(::getpid(), SIGTERM), 0);
    QCOMPARE(runEventLoop(), 0); // not the watchdog's code
    QVERIFY(isQuitRequested());
    QVERIFY(window()->isHidden());
    QVERIFY(window()->updates().firmwareUpdateRunning()); // still inside the library
    QCOMPARE(journalFrom(offset).last(), erase);
    QCOMPARE(progress(), (QStringList{"20", "40", "60"}));
}

int main(int argc, char **argv)
{
    ProgramFolders folders;
    folders.useInEnvironment();
    TestProgram program(argc, argv);

    PackWriter pack;
    if (!pack.add("theme/" + kPageKey, testPage()) || !pack.write(folders.pack())) {
        qCritical("test pack: %s", qPrintable(pack.errorText()));
        return 1;
    }
    if (!program.serve(folders.pack()) || !program.startMainWindow(kWaitMs))
        return 1;
    ::signal(SIGHUP, SIG_DFL); // not ignored, even in a test started under nohup
    QuitSignals quitSignals;   // as the program watches them, once its engine runs
    SignalClock signalClock;
    quitOnSignals(quitSignals, signalClock.clock());
    UpdateEndToEnd test(folders, signalClock);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_update_e2e.moc"
