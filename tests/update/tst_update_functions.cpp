// The page's update functions: which program starts, how, in which folder,
// when the program quits, and one firmware update at a time.
#include "client/devices/DeviceMap.h"
#include "client/update/UpdateFunctions.h"
#include "tests/support/FinishedLines.h"
#include "tests/update/UpdateTestSupport.h"
#include "tools/updatepack/UpdatePackageWriter.h"

#include <QDir>
#include <QtTest>

#include <atomic>
#include <mutex>

class UpdateFunctionsTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void executeUpdateClient_data();
    void executeUpdateClient();
    void openUpdateDirectory_data();
    void openUpdateDirectory();
    void openUpdateExe();
    void elevatedUpdaterKeepsItsWorkingFolder();
    void firmwareProgressReachesTheSink();
    void secondFirmwareUpdateRefused();
    void deviceRecordTakenAtStart();
    void progressEndsWithTheFunctions();
    void updaterWaitsForFirmwareUpdate_data();
    void updaterWaitsForFirmwareUpdate();

private:
    std::unique_ptr<UpdateFunctions> make();
    void writePackage(bool good);
    bool connectMouseWithFirmware(SimPorthaven &sim, const QStringList &files);
    QString app() const { return m_root->filePath("app"); }
    QString update() const { return app() + "/update"; }
    QString package() const { return m_root->filePath("package.bin"); }

    std::unique_ptr<QTemporaryDir> m_root;
    EventLog m_log;
    DeviceMap m_devices;
    std::unique_ptr<RecordingStarter> m_starter;
    std::unique_ptr<RecordingSleeper> m_sleeper;
    // Set by a test on the GUI thread, called from firmware workers (a
    // finished one of an earlier test too): under a lock of its own.
    std::mutex m_onProgressLock;
    std::function<void(const QString &)> m_onProgress;
    void setOnProgress(std::function<void(const QString &)> onProgress)
    {
        std::lock_guard<std::mutex> lock(m_onProgressLock);
        m_onProgress = std::move(onProgress);
    }
};

void UpdateFunctionsTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(update()));
    m_log.take();
    m_starter = std::make_unique<RecordingStarter>(m_log);
    m_sleeper = std::make_unique<RecordingSleeper>(m_log);
    m_devices.replace({});
    setOnProgress(nullptr);
}

void UpdateFunctionsTest::cleanup()
{
    m_root.reset();
}

std::unique_ptr<UpdateFunctions> UpdateFunctionsTest::make()
{
    UpdateFunctions::Actions actions;
    actions.quit = [this] { m_log.add("quit"); };
    actions.progress = [this](const QString &text) {
        m_log.add("progress " + text);
        std::function<void(const QString &)> onProgress;
        {
            std::lock_guard<std::mutex> lock(m_onProgressLock);
            onProgress = m_onProgress;
        }
        if (onProgress)
            onProgress(text);
    };
    auto functions = std::make_unique<UpdateFunctions>(app(), m_devices, actions);
    UpdateFunctions::Outside outside;
    outside.starter = m_starter.get();
    outside.sleeper = m_sleeper.get();
    outside.openUrl = [this](const QUrl &url) { m_log.add("open " + url.toString()); };
    functions->setOutside(outside);
    return functions;
}

void UpdateFunctionsTest::writePackage(bool good)
{
    UpdatePackageWriter writer;
    writer.addEntry("Tavro/new.bin", "new");
    QByteArray bytes = writer.package();
    if (!good)
        bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 1);
    QFile file(package());
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
}

void UpdateFunctionsTest::executeUpdateClient_data()
{
    QTest::addColumn<bool>("good");
    QTest::addColumn<QStringList>("events"); // "<app>" stands for the application folder
    QTest::addColumn<bool>("unpacked");
    QTest::newRow("good package: updater started elevated in the update folder, then quit")
        << true << QStringList{"startElevated <app>/Updater [--Upgrade] in <app>/update", "quit"} << true;
    QTest::newRow("bad package: neither start nor quit") << false << QStringList() << false;
}

void UpdateFunctionsTest::executeUpdateClient()
{
    QFETCH(bool, good);
    QFETCH(QStringList, events);
    QFETCH(bool, unpacked);
    writePackage(good);
    const QString workingFolder = QDir::currentPath();
    make()->executeUpdateClient(package());
    QCOMPARE(m_log.events(), events.replaceInStrings("<app>", app()));
    QCOMPARE(QFile::exists(update() + "/Tavro/new.bin"), unpacked);
    QCOMPARE(QDir::currentPath(), workingFolder);
}

void UpdateFunctionsTest::openUpdateDirectory_data()
{
    QTest::addColumn<bool>("good");
    QTest::addColumn<bool>("unpacked");
    QTest::newRow("good package") << true << true;
    QTest::newRow("bad package: opened and quit all the same") << false << false;
}

void UpdateFunctionsTest::openUpdateDirectory()
{
    QFETCH(bool, good);
    QFETCH(bool, unpacked);
    writePackage(good);
    make()->openUpdateDirectory(package());
    QCOMPARE(m_log.events(), (QStringList{"open " + QUrl::fromLocalFile(update()).toString(), "quit"}));
    QCOMPARE(QFile::exists(update() + "/Tavro/new.bin"), unpacked);
}

// "iap" is started as a program by its absolute path, not handed to the
// desktop's URL handler (which would not run it); nothing quits.
void UpdateFunctionsTest::openUpdateExe()
{
    make()->openUpdateExe();
    QCOMPARE(m_log.events(), QStringList{QStringLiteral("start %1/iap [] in %1").arg(app())});
}

// The system's own starter with an elevation tool on the path: the
// updater still runs in the update folder. The tool here behaves as pkexec
// does: it records its arguments and, unless told to keep it, leaves the
// folder it was started in.
void UpdateFunctionsTest::elevatedUpdaterKeepsItsWorkingFolder()
{
    const QString tools = m_root->filePath("tools");
    QVERIFY(QDir().mkpath(tools));
    QFile pkexec(tools + "/pkexec");
    QVERIFY(pkexec.open(QIODevice::WriteOnly));
    pkexec.write("#!/bin/sh\n"
                 "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/pkexec.log\"\n"
                 "if [ \"$1\" = --keep-cwd ]; then shift; else cd /; fi\n"
                 "exec \"$@\"\n");
    pkexec.close();
    QVERIFY(pkexec.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QFile::copy(qEnvironmentVariable("TAVRO_TEST_BIN") + "/Updater", app() + "/Updater"));
    writePackage(true);

    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tools) + ':' + path);
    UpdateFunctions functions(app(), m_devices, {[this] { m_log.add("quit"); }, nullptr});
    functions.executeUpdateClient(package());
    qputenv("PATH", path);

    QCOMPARE(m_log.events(), QStringList{"quit"});
    // The updater may still be writing its record: it counts once finished.
    QTRY_VERIFY_WITH_TIMEOUT(!FinishedLines::from(app() + "/Updater.log").isEmpty(), 30000);
    QFile tool(tools + "/pkexec.log");
    QVERIFY(tool.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(tool.readAll()), "--keep-cwd\n" + app() + "/Updater\n--Upgrade\n");
    const QJsonObject record =
        QJsonDocument::fromJson(FinishedLines::from(app() + "/Updater.log").first().toUtf8()).object();
    QCOMPARE(record.value("workingFolder").toString(), QDir(update()).canonicalPath());
    QCOMPARE(record.value("arguments").toArray(), QJsonArray{"--Upgrade"});
}

// The simulated mouse connected and in the device map, and a firmware
// image for it written to each of `files` in the update folder.
bool UpdateFunctionsTest::connectMouseWithFirmware(SimPorthaven &sim, const QStringList &files)
{
    sim.setDevices({mouseDevice()});
    m_devices.replace({{"QOX-WUV-V1.1.0", mouseRecord()}});
    FirmwareFile firmware;
    firmware.image = testImage(10);
    for (const QString &file : files) {
        if (!firmware.write(update() + "/" + file))
            return false;
    }
    return true;
}

void UpdateFunctionsTest::firmwareProgressReachesTheSink()
{
    SimPorthaven sim;
    QVERIFY(connectMouseWithFirmware(sim, {"fw.bin"}));
    const auto functions = make();
    functions->executeUpdateFirmware("QOX-WUV-V1.1.0", update() + "/fw.bin");
    QSignalSpy ended(functions.get(), &UpdateFunctions::firmwareUpdateEnded);
    QTRY_VERIFY_WITH_TIMEOUT(!functions->firmwareUpdateRunning(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
    QCOMPARE(m_log.only("progress "), (QStringList{"20", "40", "60", "70", "80", "100"}));
    QCOMPARE(m_log.only("pause ").size(), 8); // all through the clock given, none waited for
}

// While one update runs, a second one is refused with a debug line only:
// no progress text of its own, no device reached, its file kept. The
// texts the page hears are those of the first run alone. Once the first
// has ended, the next one runs.
void UpdateFunctionsTest::secondFirmwareUpdateRefused()
{
    SimPorthaven sim;
    QVERIFY(connectMouseWithFirmware(sim, {"one.bin", "two.bin"}));
    m_sleeper = std::make_unique<RecordingSleeper>(m_log, 1); // holds the first pause
    const auto functions = make();

    functions->executeUpdateFirmware("QOX-WUV-V1.1.0", update() + "/one.bin");
    QVERIFY(m_sleeper->waitUntilHeld());
    QVERIFY(functions->firmwareUpdateRunning());
    const QStringList journalBefore = sim.takeJournal();
    QTest::ignoreMessage(QtDebugMsg, "ExecuteUpdateFirmware: refused, a firmware update is still running");
    functions->executeUpdateFirmware("QOX-WUV-V1.1.0", update() + "/two.bin");
    QCOMPARE(m_log.only("progress "), QStringList{"20"});
    QCOMPARE(sim.takeJournal(), QStringList());
    QVERIFY(QFile::exists(update() + "/two.bin"));

    m_sleeper->release();
    QTRY_VERIFY_WITH_TIMEOUT(!functions->firmwareUpdateRunning(), 60000);
    QCOMPARE(m_log.only("progress "), (QStringList{"20", "40", "60", "70", "80", "100"}));
    QCOMPARE(journalBefore, QStringList{"dcDevices\t1\t-\t-\t-"});

    functions->executeUpdateFirmware("QOX-WUV-V1.1.0", update() + "/two.bin");
    QTRY_VERIFY_WITH_TIMEOUT(!functions->firmwareUpdateRunning(), 60000);
    QCOMPARE(m_log.only("progress ").mid(6), (QStringList{"20", "40", "60", "70", "80", "100"}));
}

// The record is copied on the GUI thread when the update starts: a scan
// that replaces the device map while the worker runs changes nothing.
void UpdateFunctionsTest::deviceRecordTakenAtStart()
{
    SimPorthaven sim;
    QVERIFY(connectMouseWithFirmware(sim, {"fw.bin"}));
    QSemaphore atTwenty, goOn;
    setOnProgress([&](const QString &text) {
        if (text == "20") {
            atTwenty.release();
            goOn.acquire(); // the record is looked at right after "20"
        }
    });
    const auto functions = make();
    functions->executeUpdateFirmware("QOX-WUV-V1.1.0", update() + "/fw.bin");
    QVERIFY(atTwenty.tryAcquire(1, 30000));
    m_devices.replace({});
    goOn.release();
    QTRY_VERIFY_WITH_TIMEOUT(!functions->firmwareUpdateRunning(), 60000);
    QCOMPARE(m_log.only("progress ").last(), QStringLiteral("100"));
}

// A worker that outlives the functions (a quit cut its update short) runs
// on, and reports to nobody: the pages it reported to are gone.
void UpdateFunctionsTest::progressEndsWithTheFunctions()
{
    SimPorthaven sim;
    QVERIFY(connectMouseWithFirmware(sim, {"fw.bin"}));
    m_sleeper = std::make_unique<RecordingSleeper>(m_log, 1); // holds the first pause, after "20"
    std::atomic<QThread *> worker{nullptr};
    setOnProgress([&worker](const QString &) { worker = QThread::currentThread(); });
    auto functions = make();
    functions->executeUpdateFirmware("QOX-WUV-V1.1.0", update() + "/fw.bin");
    QVERIFY(m_sleeper->waitUntilHeld(30000));
    functions.reset();
    setOnProgress(nullptr);
    m_sleeper->release();
    QVERIFY(worker.load() && worker.load()->wait(60000));
    QCOMPARE(m_log.only("progress "), QStringList{"20"});
    QCOMPARE(sim.takeJournal().last(), "Reset\t" + kMousePath + "\t2\t0\t-"); // the run went to its end
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// "ExecuteUpdateClient" while a firmware update runs: the quit is asked
// for at once (it waits for the update itself), the updater, which replaces
// the program and its device library, starts only once the update has
// ended. Functions that go before that (a quit that gave up waiting) start
// no updater and say so.
void UpdateFunctionsTest::updaterWaitsForFirmwareUpdate_data()
{
    QTest::addColumn<bool>("updateEnds");
    QTest::newRow("the update ends: then the updater starts") << true;
    QTest::newRow("the update is cut short: no updater") << false;
}

void UpdateFunctionsTest::updaterWaitsForFirmwareUpdate()
{
    QFETCH(bool, updateEnds);
    SimPorthaven sim;
    QVERIFY(connectMouseWithFirmware(sim, {"fw.bin"}));
    m_sleeper = std::make_unique<RecordingSleeper>(m_log, 4); // holds the pause after the first block write
    std::atomic<QThread *> worker{nullptr};
    setOnProgress([&worker](const QString &) { worker = QThread::currentThread(); });
    auto functions = make();
    functions->executeUpdateFirmware("QOX-WUV-V1.1.0", update() + "/fw.bin");
    QVERIFY(m_sleeper->waitUntilHeld());
    writePackage(true);

    QTest::ignoreMessage(QtInfoMsg, "ExecuteUpdateClient: the updater starts once the running firmware update has ended");
    QTest::ignoreMessage(QtInfoMsg, "ExecuteUpdateClient: the program ends for the updater");
    functions->executeUpdateClient(package());
    QVERIFY(QFile::exists(update() + "/Tavro/new.bin"));
    QCOMPARE(m_log.only("quit"), QStringList{""});
    QCOMPARE(m_log.only("startElevated "), QStringList());
    if (!updateEnds) {
        QTest::ignoreMessage(QtWarningMsg, "ExecuteUpdateClient: the updater was not started: the firmware update "
                                           "it waited for was cut short");
        functions.reset();
    }
    m_sleeper->release();
    if (updateEnds) {
        QTRY_COMPARE_WITH_TIMEOUT(m_log.only("startElevated ").size(), 1, 60000);
        const QStringList events = m_log.events();
        QCOMPARE(events.last(), "startElevated " + app() + "/Updater [--Upgrade] in " + update());
        QCOMPARE(events.at(events.size() - 2), QStringLiteral("progress 100")); // the update's last text first
        QVERIFY(!functions->firmwareUpdateRunning());
    } else {
        QVERIFY(worker.load() && worker.load()->wait(60000));
        QCOMPARE(sim.takeJournal().last(), "Reset\t" + kMousePath + "\t2\t0\t-"); // the run went to its end
        QCoreApplication::processEvents();
        QCOMPARE(m_log.only("startElevated "), QStringList());
    }
    setOnProgress(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QTEST_GUILESS_MAIN(UpdateFunctionsTest)
#include "tst_update_functions.moc"
