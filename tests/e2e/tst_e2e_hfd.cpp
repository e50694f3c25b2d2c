// The HFD device end to end in the real engine: a settings document
// ("NoticeModify") and a macro list ("NoticeMacoModify") sent by a page
// through the page channel reach the simulated Porthaven, whose journal
// shows every transfer call.
#include "client/shell/Window.h"
#include "client/browser/BrowserEngine.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/QCefWebView.h"
#include "tests/support/HfdJournal.h"
#include "tests/support/LoggingPage.h"
#include "tests/support/ProgramFolders.h"
#include "tests/support/TestPack.h"
#include "tests/support/TestProgram.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

constexpr int kWaitMs = 30000; // guards against a hang only

const QString kPageKey = QStringLiteral("Tavro/e2e-hfd.html");
// Device path written into the device file and used by HfdJournal to build the expected calls; the
// string must stay exactly as written.
const QString kHfdPath =
    QStringLiteral("\\\\?\\hid#vid_0c45&pid_8075&mi_00#7&21c5b8e0&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");

// Address of a pack page on the content host, as served by TestProgram.
QString contentUrl(const QString &key)
{
    return QStringLiteral("http://" TAVRO_CONTENT_HOST "/local/") + key;
}

// Compact JSON text of one page call, the form the page sends through the channel.
QString request(const QJsonObject &call)
{
    return QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact));
}

// Turns a list of small integers into raw bytes, one byte per value.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(char(v));
    return result;
}

// What reaches the device: the transaction without the pauses, which the
// program takes on the real clock.
QStringList calls(const HfdJournal::Area &area, quint8 firstByte, const QByteArray &bytes)
{
    QStringList lines;
    for (const QString &line : HfdJournal::transaction(area, firstByte, bytes, kHfdPath)) {
        // Drops the pause lines so the comparison does not depend on timing.
        if (!line.startsWith(QLatin1String("wait ")))
            lines << line;
    }
    return lines;
}

} // namespace

class EndToEndHfd : public QObject
{
    Q_OBJECT
public:
    explicit EndToEndHfd(const ProgramFolders &folders) : m_folders(folders) {}

private slots:
    void initTestCase();
    void settingsDocumentReachesTheDevice();
    void macroListReachesTheDevice();

private:
    Window *window() const { return mainWindow(); }
    PageLog log() const { return PageLog(window()->view()->ownBrowser(), kWaitMs); }
    bool listDevices();
    qint64 journalSize() const { return m_folders.journalSize(); }
    QStringList journalFrom(qint64 offset) const { return m_folders.deviceCallsFrom(offset); }

    const ProgramFolders &m_folders;
    // Counts GetDevicesList queries.
    int m_marker = 0;
};

bool EndToEndHfd::listDevices()
{
    // A fresh Marker per query makes each request text distinct, so its round trip can be told
    // apart from earlier ones.
    return log().roundTrip(request({{"FuncName", "GetDevicesList"}, {"Marker", ++m_marker}}));
}

void EndToEndHfd::initTestCase()
{
    QVERIFY(window());
    // The device file is written before the page loads, so the first listing finds the device.
    QVERIFY(m_folders.writeDevices(QJsonArray{QJsonObject{{"path", kHfdPath}}}));

    // Browser events go to the main window's view before the page is loaded.
    appClientHandler->setCurrentListener(window()->view());
    QVERIFY(TestProgram::loadInMainWindow(QUrl(contentUrl(kPageKey)), kWaitMs));
    QVERIFY(listDevices());
    // The listed device must be in the device map before the tests send anything to it.
    QVERIFY(window()->deviceMap().snapshot()->contains(HfdJournal::kListedKey));
    // Clears the listing entries so each test reads its own log from index 0.
    log().clear();
}

void EndToEndHfd::settingsDocumentReachesTheDevice()
{
    const QString document = QStringLiteral(
        "<configuration Ver=\"M1.0\" name=\"Tavro\"><key name=\"UsbId\" index=\"1\" length=\"4\" value=\"0C458075\"/>"
        "<key name=\"CurProfile\" index=\"5\" length=\"1\" value=\"1\"/>"
        "<key name=\"Key3\" rc=\"3\" action=\"set\"><fun type=\"HOTKEY\" task=\"Ctrl+A\"/></key></configuration>");
    QCOMPARE(log().js(QStringLiteral("typeof listen('OnNotifySaveXml')")).toString(), QStringLiteral("undefined"));
    const qint64 offset = journalSize();
    log().ask(request({{"FuncName", "NoticeModify"}, {"XmlConfigStr", document}}));
    QVERIFY(log().waitForEntries(1));
    // The page's log shows the event carrying the document without its action="set" attribute.
    QCOMPARE(log().at(0), (QJsonArray{"OnNotifySaveXml", QJsonArray{QString(document).remove("action=\"set\"")}}));

    // Expected key area: 640 zero bytes with bytes 12 to 15 set and the last two bytes 0xaa 0x55.
    QByteArray keys(640, '\0');
    keys.replace(12, 4, bytes({0x02, 0x01, 0x04, 0x00}));
    keys[638] = char(0xaa);
    keys[639] = char(0x55);
    QCOMPARE(journalFrom(offset), calls(HfdJournal::keyFunctions(), 0x01, keys));
    log().clear();
}

void EndToEndHfd::macroListReachesTheDevice()
{
    const QString macros = QStringLiteral("[{\"content\":\"键盘按下(A)延迟(50)键盘弹起(A)\"}]");
    const qint64 offset = journalSize();
    const QString upload = request({{"FuncName", "NoticeMacoModify"}, {"Ver", "0C458075"}, {"MacroArr", macros}});
    log().ask(upload);
    // Served in order: once the next query is answered the upload is done.
    QVERIFY(listDevices());
    QVERIFY(log().entriesFor(upload).isEmpty()); // the upload is never answered

    // Expected macro area: 400 bytes, 20 macro bytes, 90 zeros and 0xaa 0x55, 512 bytes in all.
    QByteArray area(400, '\0');
    area[0] = char(0x90);
    area[1] = char(0x01);
    area += bytes({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0xb0, 0x32, 0, 0, 0x50, 0, 0, 0x04, 0x30});
    area += QByteArray(28, '\0') + QByteArray(62, '\0') + bytes({0xaa, 0x55});
    QCOMPARE(journalFrom(offset), calls(HfdJournal::macroList(), 0x00, area));
}

int main(int argc, char **argv)
{
    ProgramFolders folders;
    // The folders go into the environment before TestProgram starts, so the program uses them.
    folders.useInEnvironment();
    TestProgram program(argc, argv);
    // The logging page is packed under kPageKey before the server starts serving the pack.
    if (!writeTestPack(folders.pack(), kPageKey, LoggingPage::html())) {
        qCritical("cannot write the test pack");
        return 1;
    }
    if (!program.serve(folders.pack()) || !program.startMainWindow(kWaitMs))
        return 1;
    EndToEndHfd test(folders);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_hfd.moc"
