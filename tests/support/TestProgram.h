#pragma once
// Tavro as the window tests start it: the Qt attributes the program sets, a
// private runtime folder for the single-instance socket, the client handler
// (which outlives the window the application object deletes) and the
// application object. startMainWindow() opens the main window as a first
// start does.
#include "client/Application.h"
#include "client/browser/ClientHandler.h"

#include <QTemporaryDir>
#include <QTest>

class TestProgram
{
public:
    TestProgram(int &argc, char **argv) : m_prepared(prepare()), m_app(argc, argv)
    {
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        appClientHandler = &m_handler;
    }
    ~TestProgram() { appClientHandler = nullptr; }

    ClientHandler &handler() { return m_handler; }
    Application &app() { return m_app; }

    // True once the main window exists.
    bool startMainWindow(int timeoutMs)
    {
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
};
