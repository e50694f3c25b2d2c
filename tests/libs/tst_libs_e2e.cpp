// Tavro end to end with its real device libraries: the Porthaven stand-in
// lists the receiver's and the keyboard's interfaces, the program's scan
// loads libRavelink.so and libKeyvarn.so from its own folder, which find
// the simulated receiver and keyboard (TAVRO_HID_SIM); the start page
// lists both; a setting change through the program's bindings reaches the
// devices as report bytes (their journal), and the mouse's notify report
// comes back to the main window as the device report message.
#include "client/shell/Application.h"
#include "client/shell/Window.h"
#include "client/browser/BrowserEngine.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/QCefWebView.h"
#include "client/devices/DeviceFunctions.h"
#include "client/devices/kb_handler.h"
#include "client/devices/ms_handler.h"
#include "tests/support/HidPaths.h"
#include "tests/support/HidSimSupport.h"
#include "tests/support/PageScript.h"
#include "tests/support/ProgramFolders.h"
#include "tests/support/TestProgram.h"

#include <QAbstractNativeEventFilter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cstring>
#include <xcb/xcb.h>

namespace {

constexpr int kWaitMs = 30000; // guards against a hang only

const QString kKeyboardPath = hidPath("vid_05ac&pid_024f&mi_01");
const QString kReceiverPath = hidPath("vid_258a&pid_002e&mi_01");

// The device report messages that reach the program's windows.
class DeviceReportRecorder : public QAbstractNativeEventFilter
{
public:
    DeviceReportRecorder()
    {
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        const char name[] = "DEVLIB_WINDOW_MESSAGE";
        if (auto *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr)) {
            m_atom = reply->atom;
            free(reply);
        }
        xcb_disconnect(c);
    }
    bool nativeEventFilter(const QByteArray &type, void *message, long *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
            return false;
        auto *m = reinterpret_cast<xcb_client_message_event_t *>(event);
        if (m->type == m_atom && m->format == 32)
            received << QList<quint32>{m->window, m->data.data32[0], m->data.data32[1], m->data.data32[2]};
        return false;
    }
    QList<QList<quint32>> received;

private:
    xcb_atom_t m_atom = 0;
};

// Warnings about client messages that nothing handled.
QStringList g_unhandled;
QtMessageHandler g_previousHandler = nullptr;

void recordUnhandled(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.contains("Unhandled client message"))
        g_unhandled << text;
    g_previousHandler(type, context, text);
}

} // namespace

class LibrariesEndToEnd : public QObject
{
    Q_OBJECT
public:
    explicit LibrariesEndToEnd(const ProgramFolders &folders) : m_folders(folders) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scanListsReceiverAndKeyboard();
    void keyboardLightingReachesTheKeyboard();
    void receiverLightingReachesTheReceiver();

private:
    Window *window() const { return mainWindow(); }
    QStringList takeHidJournal();

    const ProgramFolders &m_folders;
    DeviceReportRecorder m_reports;
    qint64 m_journalRead = 0;
};

void LibrariesEndToEnd::initTestCase()
{
    QVERIFY(window());
    g_previousHandler = qInstallMessageHandler(recordUnhandled);
}

void LibrariesEndToEnd::cleanupTestCase()
{
    qApp->removeNativeEventFilter(&m_reports);
    qInstallMessageHandler(g_previousHandler);
}

QStringList LibrariesEndToEnd::takeHidJournal()
{
    const QStringList all = m_folders.hidJournalLines();
    const QStringList fresh = all.mid(int(m_journalRead));
    m_journalRead = all.size();
    return shortSimJournal(fresh, true, false);
}

void LibrariesEndToEnd::scanListsReceiverAndKeyboard()
{
    // The start page, served from the program's own pack, asks for the list.
    BrowserPage *page = window()->view()->ownBrowser();
    QSignalSpy finished(page, &QWebEnginePage::loadFinished);
    window()->view()->load(Window::startUrl(window()->editionName()));
    QVERIFY(finished.wait(kWaitMs));
    const auto cards = [&] {
        return runPageScript(page, "Array.from(document.querySelectorAll('.device .device-key'))"
                                   ".map(function (n) { return n.textContent; }).join('|')",
                             kWaitMs)
            .toString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(cards(), QString("Device key 05AC024F|Device key 258A002E"), kWaitMs);

    const auto records = window()->deviceMap().snapshot();
    QCOMPARE(records->value("05AC024F"), (QJsonObject{{"DevicePath", kKeyboardPath}, {"Version", "05AC024F"}}));
    QCOMPARE(records->value("258A002E"), (QJsonObject{{"DevicePath", kReceiverPath}, {"Version", "258A002E"}}));
    // Finding opens the interfaces; it exchanges no report.
    QCOMPARE(takeHidJournal(), QStringList());

    // Another scan finds them again through the loaded libraries.
    QCOMPARE(window()->refreshDevices().keys(), (QStringList{"05AC024F", "258A002E"}));
}

void LibrariesEndToEnd::keyboardLightingReachesTheKeyboard()
{
    takeHidJournal();
    // Mode 1, values 5 and 5, colour bytes 11 22 33: the colour word 0x113322.
    QVERIFY(window()->deviceFunctions().keyboard()->setLed(1, 5, 5, 0, 0x11, 0x22, 0x33));
    QCOMPARE(takeHidJournal(),
             (QStringList{"set-feature kb-cmd 05 83 b6 00 00 00 00",
                          "get-feature kb-data " + report(1032, "06 83 b6"),
                          "set-feature kb-data " + report(1032, "06 03 b6 00 00", 8, "13: 01; 30: 00 55"),
                          "set-feature kb-cmd 05 88 b8 00 00 00 00",
                          "get-feature kb-data " + report(1032, "06 88 b8"),
                          "set-feature kb-data " + report(1032, "06 08 b8 00 40", 8, "21: 22 33 11")}));
}

void LibrariesEndToEnd::receiverLightingReachesTheReceiver()
{
    takeHidJournal();
    // The recorder sees the messages before the program's own filter,
    // which was installed when the scan handed the window over.
    qApp->installNativeEventFilter(&m_reports);
    const int before = m_reports.received.size();
    // Lighting entry 5 with its value 4: the host's default record with
    // entry 5 selected, merged into profile 1's general data.
    QVERIFY(window()->deviceFunctions().receiver()->setLightMode(5, 4));
    const QString written = kHostDefaultDpi + "; " + QString(kHostDefaultLighting).replace("61: 02", "61: 05");
    QCOMPARE(takeHidJournal().filter(QRegularExpression("^(set|get)-feature")),
             (QStringList{"set-feature rx-cmd 05 11 00 00 00 00 00 00",
                          "get-feature rx-data " + report(520, "08 11"),
                          "set-feature rx-data " + report(520, "08 11 00 92", 8, written)}));
    // The mouse reports the change; the service thread passes it to the
    // main window as message 2027: bytes 1, 2, 4 and 5 of the report
    // [7, 0x02, profile 1, 0, stage byte 0x24, rate byte 0x03, 0, 0].
    QTRY_VERIFY_WITH_TIMEOUT(m_reports.received.size() > before, kWaitMs);
    QCOMPARE(m_reports.received.at(before), (QList<quint32>{quint32(window()->winId()), 2027, 0x03240102, 0}));
    // The window does not act on it, and nothing is logged about it.
    QVERIFY(window()->isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(g_unhandled, QStringList());
}

int main(int argc, char **argv)
{
    ProgramFolders folders;
    // Everything the program and the devices write stays in the test's folders.
    folders.useInEnvironment();
    folders.useHidSimulation("receiver,keyboard");
    if (!folders.writeDevices({QJsonObject{{"path", kKeyboardPath}}, QJsonObject{{"path", kReceiverPath}}}))
        return 1;
    TestProgram program(argc, argv);
    if (!program.serve(QString()) || !program.startMainWindow(kWaitMs)) // the program's own pack
        return 1;
    LibrariesEndToEnd test(folders);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_libs_e2e.moc"
