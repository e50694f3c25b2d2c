// The stand-in updater records how it was started.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class UpdaterStandInTest : public QObject
{
    Q_OBJECT
private slots:
    void recordsArgumentsAndFolder();
};

void UpdaterStandInTest::recordsArgumentsAndFolder()
{
    // A copy in a folder of its own, as it lies next to an installed program.
    QTemporaryDir root;
    const QString app = root.filePath("app");
    QVERIFY(QDir().mkpath(app + "/update/Tavro"));
    // The binary is copied from the build folder named by TAVRO_TEST_BIN, so the log it leaves
    // beside itself lands in this temporary tree.
    QVERIFY(QFile::copy(qEnvironmentVariable("TAVRO_TEST_BIN") + "/Updater", app + "/Updater"));
    // One empty unpacked file gives the "files" list below exactly one known entry.
    QFile unpacked(app + "/update/Tavro/new.bin");
    QVERIFY(unpacked.open(QIODevice::WriteOnly));
    unpacked.close();

    // The second run's arguments hold a space and quotes, checking that each arrives as one
    // argument, unsplit and unescaped.
    for (const QStringList &arguments : {QStringList{"--Upgrade"}, QStringList{"a b", "--x=\"y\""}}) {
        QProcess updater;
        updater.setWorkingDirectory(app + "/update");
        updater.start(app + "/Updater", arguments);
        // Each run must end within 30 seconds with exit code 0 before the next starts, so the log
        // lines come in run order.
        QVERIFY(updater.waitForFinished(30000));
        QCOMPARE(updater.exitCode(), 0);
    }
    QFile log(app + "/Updater.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Two runs give two lines, and the final newline leaves a third, empty piece after split, so
    // the log must be appended to, not rewritten.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(2), QByteArray());
    const QJsonObject first = QJsonDocument::fromJson(lines.at(0)).object();
    QCOMPARE(first.value("arguments").toArray(), QJsonArray{"--Upgrade"});
    // canonicalPath resolves symbolic links in the temporary path, so the comparison holds when
    // the temporary folder is reached through a link.
    QCOMPARE(first.value("workingFolder").toString(), QDir(app + "/update").canonicalPath());
    // Files are listed relative to the working folder, and only the file is listed, not the Tavro
    // folder that holds it.
    QCOMPARE(first.value("files").toArray(), QJsonArray{"Tavro/new.bin"});
    QCOMPARE(first.value("user").toInt(), int(::getuid()));
    QCOMPARE(QJsonDocument::fromJson(lines.at(1)).object().value("arguments").toArray(),
             (QJsonArray{"a b", "--x=\"y\""}));
}

QTEST_GUILESS_MAIN(UpdaterStandInTest)
#include "tst_updater_standin.moc"
