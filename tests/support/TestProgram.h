#pragma once
// Tavro as the window tests start it: the Qt attributes the program sets, a
// private runtime folder for the single-instance socket, the client handler
// (which outlives the window the application object deletes) and the
// application object. serve() brings the browser engine up for a pack of
// the test's own; startMainWindow() opens the main window as a first start
// does.
#include "client/shell/Application.h"
#include "client/shell/Window.h"
#include "client/shell/startup.h"
#include "client/browser/BrowserEngine.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/ClientApp.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/QCefWebView.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

class TestProgram
{
public:
    // `limits` and `clock` go to the application object, `consoleLimits`
    // to the client handler.
    TestProgram(int &argc, char **argv, const InstanceLimits &limits = InstanceLimits(),
                LogRateLimit::Clock clock = nullptr, const ConsoleLogLimits &consoleLimits = ConsoleLogLimits())
        : m_prepared(prepare()), m_handler(nullptr, consoleLimits), m_app(argc, argv, limits, std::move(clock))
    {
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        appClientHandler = &m_handler;
        m_app.setClientHandler(&m_handler);
    }
    ~TestProgram() { appClientHandler = nullptr; }

    ClientHandler &handler() { return m_handler; }
    Application &app() { return m_app; }

    // The browser engine as the program brings it up, serving the pack at
    // `packPath`, its downloads' progress to the handler. False (said on
    // standard error) when the content responder cannot listen. Call it
    // before the main window opens; the engine goes before the window.
    bool serve(const QString &packPath)
    {
        m_engine = std::make_unique<BrowserEngine>(packPath);
        m_engine->sendDownloadProgressTo(&m_handler);
        if (m_engine->isServing())
            return true;
        qCritical("content responder: %s", qPrintable(m_engine->content().errorText()));
        return false;
    }

    // Loads `url` in the main window's own view; true once it loaded and
    // the client handler recorded it.
    static bool loadInMainWindow(const QUrl &url, int timeoutMs)
    {
        QCefWebView *view = mainWindow()->view();
        QSignalSpy finished(view->ownBrowser(), &QWebEnginePage::loadFinished);
        view->load(url);
        if (!finished.wait(timeoutMs) || !finished.last().at(0).toBool())
            return false;
        return QTest::qWaitFor([&] { return appClientHandler->recordedUrls().contains(url.toString()); }, timeoutMs);
    }

    // True once the main window exists. Without serve() the engine still
    // starts with the program's own switches (no GPU among them), as it
    // does in the program.
    bool startMainWindow(int timeoutMs)
    {
        if (!m_engine)
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", ClientApp::chromiumFlags().join(QLatin1Char(' ')).toLocal8Bit());
        m_app.start();
        if (QTest::qWaitFor([] { return mainWindow() != nullptr; }, timeoutMs))
            return true;
        qCritical("the main window did not open");
        return false;
    }

private:
    static bool prepare()
    {
        QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        return true;
    }

    bool m_prepared;
    QTemporaryDir m_runtime;
    ClientHandler m_handler;
    Application m_app;
    std::unique_ptr<BrowserEngine> m_engine;
};
