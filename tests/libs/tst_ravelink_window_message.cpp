// The device report message on a real X display: a test window of its own
// receives the X11 client message that the receiver library sends, both
// from the message sender itself and from libRavelink.so loaded by file
// name, whose service thread reads the simulated receiver's notify report.
#include "client/devices/DeviceLibraryApi.h"
#include "libs/ravelink/XcbMessagePoster.h"

#include <QFile>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <xcb/xcb.h>

namespace {

constexpr int kGuardMs = 20000; // against a hang only

// A window of the test's own on the display, and the messages it gets.
class TestWindow
{
public:
    TestWindow()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_flush(m_connection);
        const char *name = ravelink_lib::XcbMessagePoster::kAtomName;
        if (auto *reply = xcb_intern_atom_reply(
                m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr)) {
            m_atom = reply->atom;
            std::free(reply);
        }
    }
    ~TestWindow()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    bool valid() const { return !xcb_connection_has_error(m_connection) && m_window && m_atom; }
    std::uintptr_t id() const { return m_window; }

    // A window that existed and is gone.
    std::uintptr_t goneWindow()
    {
        const xcb_window_t w = xcb_generate_id(m_connection);
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_destroy_window(m_connection, w);
        sync();
        return w;
    }

    // The next client message, as [window, message, wParam, lParam]; empty
    // when none came.
    QList<quint32> nextMessage()
    {
        for (;;) {
            xcb_generic_event_t *event = xcb_poll_for_event(m_connection);
            if (!event) {
                pollfd p{xcb_get_file_descriptor(m_connection), POLLIN, 0};
                if (::poll(&p, 1, kGuardMs) <= 0)
                    return {};
                continue;
            }
            const bool client = (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE;
            QList<quint32> result;
            if (client) {
                const auto *m = reinterpret_cast<xcb_client_message_event_t *>(event);
                if (m->type == m_atom && m->format == 32)
                    result = {m->window, m->data.data32[0], m->data.data32[1], m->data.data32[2]};
            }
            std::free(event);
            if (!result.isEmpty())
                return result;
        }
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_atom = 0;
};

} // namespace

class WindowMessageTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void senderDeliversToTheWindow();
    void nothingWithoutADisplay();
    void libraryDeliversNotifyReports();

private:
    TestWindow m_window;
};

void WindowMessageTest::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs under xvfb-run");
    QVERIFY(m_window.valid());
}

void WindowMessageTest::senderDeliversToTheWindow()
{
    ravelink_lib::XcbMessagePoster poster;
    // No window, a window that is gone, a handle beyond X11 ids: nothing
    // is sent, and the sender goes on working.
    poster.post(0, 2027, 0xBAD, 0);
    poster.post(m_window.goneWindow(), 2027, 0xBAD, 0);
    poster.post(std::uintptr_t(1) << 40, 2027, 0xBAD, 0);
    poster.post(m_window.id(), 2027, 0x11223344, 0);
    // Messages from one sender arrive in order: the first one here is the
    // last one posted, so none of the others was sent to this window.
    QCOMPARE(m_window.nextMessage(), (QList<quint32>{quint32(m_window.id()), 2027, 0x11223344, 0}));
}

void WindowMessageTest::nothingWithoutADisplay()
{
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    {
        ravelink_lib::XcbMessagePoster poster;
        poster.post(m_window.id(), 2027, 0xBAD, 0); // no display: nothing, no harm
    }
    qputenv("DISPLAY", ":nonexistent.0");
    {
        ravelink_lib::XcbMessagePoster poster;
        poster.post(m_window.id(), 2027, 0xBAD, 0);
    }
    qputenv("DISPLAY", display);
    ravelink_lib::XcbMessagePoster poster;
    poster.post(m_window.id(), 2027, 7, 0);
    QCOMPARE(m_window.nextMessage(), (QList<quint32>{quint32(m_window.id()), 2027, 7, 0}));
}

void WindowMessageTest::libraryDeliversNotifyReports()
{
    qputenv("TAVRO_HID_SIM", "receiver");
    void *handle = dlopen(QFile::encodeName(QCoreApplication::applicationDirPath() + "/libRavelink.so").constData(),
                          RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(handle, dlerror());
    auto initDevice = reinterpret_cast<ravelink::InitDevice_t>(dlsym(handle, "InitDevice"));
    auto unInitDevice = reinterpret_cast<ravelink::UnInitDevice_t>(dlsym(handle, "UnInitDevice"));
    auto setConfig = reinterpret_cast<ravelink::SetConfig_t>(dlsym(handle, "SetConfig"));
    QVERIFY(initDevice && unInitDevice && setConfig);
    QCOMPARE(initDevice(m_window.id()), 1);
    // A settings write makes the simulated mouse send its notify report
    // [7, 0x02, profile 1, 0, stage byte, rate byte, 0, 0].
    ravelink::MouseConfig config;
    std::memset(&config, 0, sizeof config);
    config.selectedLighting = 10;
    config.currentDpiStage = 2;
    config.dpiStageCount = 5;
    config.reportRate = 0x1000;
    QCOMPARE(setConfig(&config), 1);
    QCOMPARE(m_window.nextMessage(), (QList<quint32>{quint32(m_window.id()), 2027, 0x04350102, 0}));
    QCOMPARE(unInitDevice(), 1);
    dlclose(handle);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    WindowMessageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ravelink_window_message.moc"
