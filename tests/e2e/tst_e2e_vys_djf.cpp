// The VYS and DJF settings translations end to end: a page on a bridge
// origin lists the devices and sends "NoticeModify" through the real page
// channel; the main window's dispatcher hands the document to its settings
// handler, whose translation reaches the simulated Porthaven. Its journal
// shows exactly what the devices received.
#include "tests/support/HidPaths.h"
#include "tests/support/JournalLines.h"
#include "tests/support/PageFixture.h"
#include "tests/support/ProgramFolders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

const QString kVysPath = hidPath(QStringLiteral("vid_258a&pid_0013&mi_01&col02"));
const QString kDjfPath = hidPath(QStringLiteral("vid_258a&pid_0014&mi_01&col02"));

QString request(const QJsonObject &call)
{
    return QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact));
}

QString settingsDoc(const QString &key, const QString &body)
{
    return QStringLiteral("<configuration Ver=\"M1.0\" name=\"Tavro\">"
                          "<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"%1\"/>%2</configuration>")
        .arg(key, body);
}

} // namespace

class VysDjfEndToEnd : public QObject
{
    Q_OBJECT
public:
    VysDjfEndToEnd(PageFixture &fixture, const ProgramFolders &folders) : f(fixture), m_folders(folders) {}

private slots:
    void initTestCase();
    void init();
    void vysKeyReachesTheDevice();
    void djfKeyReachesTheDevice();

private:
    // The journal lines written since `offset`, without the scans' listings.
    QStringList journalFrom(qint64 offset) const { return m_folders.deviceCallsFrom(offset); }
    qint64 journalSize() const { return m_folders.journalSize(); }
    // One more query that the dispatcher always answers, so every query the
    // page sent before has been served.
    bool roundTrip()
    {
        return f.mainLog().roundTrip(request({{"FuncName", "IsFirstStart"}, {"Marker", ++m_marker}}));
    }

    PageFixture &f;
    const ProgramFolders &m_folders;
    int m_marker = 0;
};

void VysDjfEndToEnd::initTestCase()
{
    QVERIFY(f.window());
    // The logging page on the bridge origin, with the program's own
    // dispatcher answering its queries.
    const QUrl url = f.content().url(QStringLiteral("/main.html"));
    f.client().setCurrentListener(f.window()->view());
    QVERIFY(TestProgram::loadInMainWindow(url, PageFixture::kWaitMs));
    QVERIFY(roundTrip());
    // The page lists the devices first, as the program's pages do.
    const PageLog page = f.mainLog();
    const QString list = request({{"FuncName", "GetDevicesList"}});
    QVERIFY(page.roundTrip(list));
    const auto records = f.window()->deviceMap().snapshot();
    QCOMPARE(records->value("VYS-TQJ-V1.1.0").value("DevicePath").toString(), kVysPath);
    QCOMPARE(records->value("DJF-HQP-V1.2.0").value("DevicePath").toString(), kDjfPath);
}

void VysDjfEndToEnd::init()
{
    f.mainLog().clear();
}

void VysDjfEndToEnd::vysKeyReachesTheDevice()
{
    const PageLog page = f.mainLog();
    page.js("listen('OnNotifySaveXml')");
    const QString document = settingsDoc(
        "VYS-TQJ-V1.1.0", "<key name=\"Button1\" index=\"11\" length=\"15\" playtype=\"0\" playcount=\"0\" "
                          "action=\"set\"><fun type=\"Macro\" task=\"键盘按下(A)延迟(50)键盘弹起(A):1|300|2\"/></key>");
    const qint64 offset = journalSize();
    page.ask(request({{"FuncName", "NoticeModify"}, {"XmlConfigStr", document}}));
    // The translator answers with the document as it was sent.
    QVERIFY(page.waitForEntries(1));
    QCOMPARE(page.at(0), (QJsonArray{"OnNotifySaveXml", QJsonArray{document}}));
    QCOMPARE(journalFrom(offset),
             (QStringList{JournalLines::line("dcReadProperty", kVysPath, 181, 200, JournalLines::zeros(200)),
                          JournalLines::line("dcWritePropertyForVYS", kVysPath, 11, 24,
                                             "01 01 02 2c 01 00 00 00 00 00 00 04 b5 09 00 "
                                             "84 04 00 06 32 00 04 04 00")}));
    QVERIFY(roundTrip());
    QCOMPARE(page.size(), 2); // the event and the round trip: "NoticeModify" itself is never answered
}

void VysDjfEndToEnd::djfKeyReachesTheDevice()
{
    const PageLog page = f.mainLog();
    page.js("listen('OnNotifySaveXml')");
    const QString document = settingsDoc(
        "DJF-HQP-V1.2.0", "<key name=\"CurProfile\" index=\"5\" length=\"1\" value=\"2\"/>"
                          "<key name=\"Button2\" index=\"12\" length=\"15\" playtype=\"1\" playcount=\"3\" "
                          "action=\"set\"><fun type=\"MEDIA\" task=\"静音\"/></key>");
    const qint64 offset = journalSize();
    page.ask(request({{"FuncName", "NoticeModify"}, {"XmlConfigStr", document}}));
    const QStringList expected{JournalLines::write(kDjfPath, 18, 15, "01 01 03 00 00 00 00 00 00 00 00 03 00 e2 00")};
    QVERIFY(QTest::qWaitFor([&] { return !journalFrom(offset).isEmpty(); }, PageFixture::kWaitMs));
    QCOMPARE(journalFrom(offset), expected);
    // Nothing comes back to the page.
    QVERIFY(roundTrip());
    QCOMPARE(page.size(), 1); // the round trip alone
}

int main(int argc, char **argv)
{
    // The test's files, set up before the program starts.
    ProgramFolders folders;
    folders.useInEnvironment();
    if (!folders.writeDevices(
            {QJsonObject{{"path", kVysPath}, {"model", "VYS-TQJ-V1.1.0.01"}, {"version", "1.01"}},
             QJsonObject{{"path", kDjfPath}, {"model", "DJF-HQP-V1.2.0.01"}, {"version", "1.02"}}}))
        return 1;
    PageFixture fixture(argc, argv);
    if (!fixture.started())
        return 1;
    VysDjfEndToEnd test(fixture, folders);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_vys_djf.moc"
