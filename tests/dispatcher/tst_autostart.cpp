/*
 * Tests the autostart desktop entry through the dispatcher's SetAutoRun query, through the quoting
 * of the Exec value, and through how Autostart rewrites its file or fails to write it. Expected
 * files are built by entry(), which fixes the exact key order and layout that the writer must
 * produce byte for byte.
 */
#include "DispatcherFixture.h"

#include "platform/Autostart.h"

#include <QFile>
#include <QtTest>

class TestAutostart : public QObject
{
    Q_OBJECT
private slots:
    void setAutoRun_data();
    void setAutoRun();
    void execArgument_data();
    void execArgument();
    void entryIsReplacedWhole();
};

static QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

static QByteArray entry(const QString &exec, bool on)
{
    return "[Desktop Entry]\nType=Application\nName=Tavro\nExec=" + exec.toUtf8() + "\nHidden="
           + (on ? "false" : "true") + "\nX-GNOME-Autostart-enabled=" + (on ? "true" : "false") + "\n";
}

void TestAutostart::setAutoRun_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<bool>("on");
    // Only a whole number other than 0 switches autostart on, given as a number or as text; JSON
    // true, a fraction, non-numeric text and a missing member all count as off.
    QTest::newRow("number 1") << R"("boolAutonRun":1)" << true;
    QTest::newRow("text 1") << R"("boolAutonRun":"1")" << true;
    QTest::newRow("other number") << R"("boolAutonRun":-7)" << true;
    QTest::newRow("number 0") << R"("boolAutonRun":0)" << false;
    QTest::newRow("not a number") << R"("boolAutonRun":"yes")" << false;
    QTest::newRow("true reads as text") << R"("boolAutonRun":true)" << false;
    QTest::newRow("fraction") << R"("boolAutonRun":1.5)" << false;
    QTest::newRow("missing") << R"("other":1)" << false;
}

void TestAutostart::setAutoRun()
{
    QFETCH(QString, member);
    QFETCH(bool, on);
    DispatcherFixture f;
    // SetAutoRun sends no reply, shown as "-"; when off, the entry is still written, with an empty
    // Exec value and the hidden and disabled flags set.
    QCOMPARE(f.call(QStringLiteral(R"({"FuncName":"SetAutoRun",%1})").arg(member)), QStringLiteral("-"));
    QCOMPARE(readAll(f.path(QStringLiteral("autostart/KVRSetup.desktop"))),
             entry(on ? f.appFolder() + QStringLiteral("/tavro") : QString(), on));
}

void TestAutostart::execArgument_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/opt/tavro/Tavro" << "/opt/tavro/Tavro";
    QTest::newRow("space") << "/opt/my apps/Tavro" << R"("/opt/my apps/Tavro")";
    QTest::newRow("percent") << "/opt/100%/Tavro" << "/opt/100%%/Tavro";
    QTest::newRow("dollar") << "/opt/$x/Tavro" << R"("/opt/\\$x/Tavro")";
    QTest::newRow("quote") << "/opt/a\"b/Tavro" << R"("/opt/a\\"b/Tavro")";
    QTest::newRow("backslash") << "/opt/a\\b/Tavro" << R"("/opt/a\\\\b/Tavro")";
}

void TestAutostart::execArgument()
{
    QFETCH(QString, path);
    QFETCH(QString, exec);
    QCOMPARE(Autostart::execArgument(path), exec);
}

void TestAutostart::entryIsReplacedWhole()
{
    QTemporaryDir dir;
    const Autostart autostart(dir.path() + QStringLiteral("/new/autostart"));
    // The first entry is longer than the second, so comparing the whole file shows that the
    // rewrite truncates and leaves no trailing bytes of the earlier entry.
    QVERIFY(autostart.set(true, QStringLiteral("/opt/tavro/Tavro with a much longer name")));
    QVERIFY(autostart.set(false, QStringLiteral("/opt/tavro/Tavro")));
    QCOMPARE(readAll(autostart.entryPath()), entry(QString(), false));
    // After both writes the folder holds just the one entry file.
    QCOMPARE(QDir(dir.path() + QStringLiteral("/new/autostart")).entryList(QDir::Files),
             QStringList{QStringLiteral("KVRSetup.desktop")});

    // A folder that cannot be made: false, nothing written.
    QFile blocker(dir.path() + QStringLiteral("/file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A regular file standing where the folder must go makes set return false.
    QVERIFY(!Autostart(dir.path() + QStringLiteral("/file/autostart")).set(true, QStringLiteral("/x")));
}

QTEST_MAIN(TestAutostart)
#include "tst_autostart.moc"
