// Settings documents end to end through the device libraries: the program's
// start page lists the receiver and the keyboard (the Porthaven stand-in
// lists their interfaces, the scan brings up libRavelink.so and
// libKeyvarn.so from the program's folder, which find the simulated devices
// of TAVRO_HID_SIM); the page then sends a document with "NoticeModify"
// through its channel, and the receiver, keyboard and lighting-sync
// translators reach the simulated devices: the journal shows the exact
// report bytes.
#include "client/shell/Application.h"
#include "client/shell/Window.h"
#include "client/browser/BrowserEngine.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/QCefWebView.h"
#include "tests/support/HidPaths.h"
#include "tests/support/HidSimSupport.h"
#include "tests/support/LoggingPage.h"
#include "tests/support/PageScript.h"
#include "tests/support/ProgramFolders.h"
#include "tests/support/TestProgram.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

namespace {

constexpr int kWaitMs = 30000; // guards against a hang only

QString configuration(const QString &key, const QString &body, const QString &ver = QStringLiteral("K2.0"))
{
    return QStringLiteral("<configuration Ver=\"%1\" name=\"Tavro\">"
                          "<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"%2\"/>%3</configuration>")
        .arg(ver, key, body);
}

QString assignedKey(int nc, const QString &type, const QString &task)
{
    return QStringLiteral("<key name=\"Button\" index=\"11\" length=\"15\" nc=\"%1\" value=\"x\" action=\"set\">"
                          "<item type=\"%2\" task=\"%3\"/></key>")
        .arg(nc)
        .arg(type, task);
}

// A keyboard data report writing `content` ("offset: bytes; ...") to an area.
QString keyboardWrite(const QString &head, const QString &content)
{
    return "set-feature kb-data " + report(1032, head, 8, content);
}

// The keyboard's read of an area: the command, then the area's `content`.
QStringList keyboardRead(const QString &opAndAddress, const QString &content = QString())
{
    return {"set-feature kb-cmd 05 " + opAndAddress + " 00 00 00 00",
            "get-feature kb-data " + report(1032, "06 " + opAndAddress, 8, content)};
}

} // namespace

class HidTranslatorsEndToEnd : public QObject
{
    Q_OBJECT
public:
    explicit HidTranslatorsEndToEnd(const ProgramFolders &folders) : m_folders(folders) {}

private slots:
    void initTestCase();
    void receiverKey();
    void keyboardKey();
    void keyboardMacro();
    void syncLighting();

private:
    Window *window() const { return mainWindow(); }
    BrowserPage *page() const { return window()->view()->ownBrowser(); }
    // Sends `xml` with "NoticeModify" through the page's channel and waits
    // until the journal holds `lines` exchanges more; returns them.
    QStringList send(const QString &xml, int lines);
    QStringList takeJournal();

    const ProgramFolders &m_folders;
    int m_journalRead = 0;
};

void HidTranslatorsEndToEnd::initTestCase()
{
    QVERIFY(window());
    QSignalSpy finished(page(), &QWebEnginePage::loadFinished);
    window()->view()->load(Window::startUrl(window()->editionName()));
    QVERIFY(finished.wait(kWaitMs));
    // The start page lists the devices: the scan brings both libraries up.
    const auto cards = [&] {
        return runPageScript(page(), "Array.from(document.querySelectorAll('.device .device-key'))"
                                     ".map(function (n) { return n.textContent; }).join('|')",
                             kWaitMs)
            .toString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(cards(), QString("Device key 05AC024F|Device key 258A002E"), kWaitMs);
    takeJournal();
}

QStringList HidTranslatorsEndToEnd::takeJournal()
{
    const QStringList all = m_folders.hidJournalLines();
    const QStringList fresh = shortSimJournal(all.mid(m_journalRead), false, true);
    m_journalRead = all.size();
    return fresh;
}

QStringList HidTranslatorsEndToEnd::send(const QString &xml, int lines)
{
    const QString request = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"FuncName", "NoticeModify"}, {"XmlConfigStr", xml}}).toJson(QJsonDocument::Compact));
    runPageScript(page(),
                  QStringLiteral("ClientRequest({request: %1, persistent: false, onSuccess: function () {}, "
                                 "onFailure: function () {}}); true")
                      .arg(LoggingPage::literal(request)),
                  kWaitMs);
    QStringList journal;
    (void)QTest::qWaitFor(
        [&] {
            journal += takeJournal();
            return journal.size() >= lines;
        },
        kWaitMs);
    // Anything more that would still come.
    QTest::qWait(200);
    journal += takeJournal();
    return journal;
}

// Shift+Win+G on receiver key 5: the hot-key record's mask and usage in hex
// (0x0a each) reach the receiver's key matrix as entry [21 0a 0a 00].
void HidTranslatorsEndToEnd::receiverKey()
{
    const QStringList journal =
        send(configuration("258A002E", assignedKey(5, "HOTKEY", "Shift+Win+G"), "M1.0"), 1);
    QCOMPARE(journal, QStringList{"set-feature rx-data " + report(520, "08 12 00 50", 8, "20: 21 0a 0a 00; 80: a5")});
}

// Ctrl+A on keyboard key 10: Keyvarn reads the key matrix and writes entry
// 10 as [0, 0, Ctrl's modifier bit, usage of A].
void HidTranslatorsEndToEnd::keyboardKey()
{
    const QStringList journal = send(configuration("05AC024F", assignedKey(10, "HOTKEY", "Ctrl+A")), 3);
    QCOMPARE(journal, keyboardRead("84 d4") + QStringList{keyboardWrite("06 04 d4 00 40", "40: 00 00 01 04")});
}

// A press of A with a delay of 20 and its release (delay 0, which Keyvarn
// raises to 3): the macro area 00 01 14 04 83 04 in the first chunk of macro
// memory, then key 12 set to play it.
void HidTranslatorsEndToEnd::keyboardMacro()
{
    const QStringList journal =
        send(configuration("05AC024F", assignedKey(12, "MACRO", "键盘按下(A)延迟(20)键盘弹起(A)")), 7);
    const QStringList macroWrites{keyboardWrite("06 05 dc 00 40", "0: 00 01 14 04 83 04"),
                                  keyboardWrite("06 05 e0 00 40", ""), keyboardWrite("06 05 e4 00 40", ""),
                                  keyboardWrite("06 05 e8 00 40", "")};
    QCOMPARE(journal, macroWrites + keyboardRead("84 d4", "40: 00 00 01 04")
                          + QStringList{keyboardWrite("06 04 d4 00 40", "40: 00 00 01 04; 48: 10 00 01 00")});
}

// The SYNC document, in device order: the receiver's sync 2 is lighting
// entry 3 of the host's default record; the keyboard's static colour 11 22 33
// is mode 1 without its flag, with the colour word 0x112233 (row 1 of the
// colour table, low byte first); the laptop and other devices are left alone.
void HidTranslatorsEndToEnd::syncLighting()
{
    const QString devices = QStringLiteral(
        "<devices><device version=\"258A002E\" sync=\"2\" rgb=\"445566\"/>"
        "<device version=\"05AC024F\" sync=\"1\" rgb=\"112233\"/>"
        "<device version=\"OMBRA3060\" sync=\"1\" rgb=\"112233\"/>"
        "<device version=\"QOX-WUV-V1.1.0\" sync=\"1\" rgb=\"112233\"/></devices>");
    const QStringList journal = send(configuration("sync", devices), 9);
    const QString general = kHostDefaultDpi + "; " + QString(kHostDefaultLighting).replace("61: 02", "61: 03");
    QCOMPARE(journal, QStringList({"set-feature rx-cmd 05 11 00 00 00 00 00 00",
                                   "get-feature rx-data " + report(520, "08 11"),
                                   "set-feature rx-data " + report(520, "08 11 00 92", 8, general)})
                          + keyboardRead("83 b6")
                          + QStringList{keyboardWrite("06 03 b6 00 00", "13: 01; 30: 00 55")}
                          + keyboardRead("88 b8")
                          + QStringList{keyboardWrite("06 08 b8 00 40", "21: 33 22 11")});
}

int main(int argc, char **argv)
{
    ProgramFolders folders;
    // Everything the program and the devices write stays in the test's folders.
    folders.useInEnvironment();
    folders.useHidSimulation("receiver,keyboard");
    if (!folders.writeDevices({QJsonObject{{"path", hidPath("vid_05ac&pid_024f&mi_01")}},
                                  QJsonObject{{"path", hidPath("vid_258a&pid_002e&mi_01")}}}))
        return 1;
    TestProgram program(argc, argv);
    if (!program.serve(QString()) || !program.startMainWindow(kWaitMs)) // the program's own pack
        return 1;
    HidTranslatorsEndToEnd test(folders);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_hid_translators.moc"
