#pragma once
// What the browser host's page tests share: the program with its main
// window (TestProgram), a loopback content server whose origin gets the
// native bridge, a foreign one that does not, both serving the logging
// page, and a query handler in the dispatcher's place that answers
// "echo:<text>" with Success <text> and "fail:<text>" with Failure 0 <text>
// and records every other query.
#include "tests/support/LoggingPage.h"
#include "tests/support/PageServer.h"
#include "tests/support/TestProgram.h"

#include "client/shell/Window.h"
#include "client/browser/BrowserPage.h"
#include "client/browser/ClientHandler.h"
#include "client/browser/QCefWebView.h"

#include <QSignalSpy>
#include <QThread>

class PageFixture
{
public:
    static constexpr int kWaitMs = 20000; // guards against a hang only

    struct Query
    {
        QString request;
        QueryCallbackPtr callback;
    };

    // `consoleLimits`: how much of the pages' console the client handler
    // logs.
    PageFixture(int &argc, char **argv, const ConsoleLogLimits &consoleLimits = ConsoleLogLimits())
        : m_program(argc, argv, InstanceLimits(), nullptr, consoleLimits), m_content(LoggingPage::html()),
          m_foreign(LoggingPage::html())
    {
        m_program.handler().allowBridgeOrigin(m_content.url());
        m_started = m_program.startMainWindow(kWaitMs);
    }

    bool started() const { return m_started; }
    ClientHandler &client() { return m_program.handler(); }
    Window *window() const { return mainWindow(); }
    BrowserPage *mainPage() const { return window()->view()->ownBrowser(); }
    PageServer &content() { return m_content; }
    PageServer &foreign() { return m_foreign; }
    QList<Query> &queries() { return m_queries; }

    PageLog log(QWebEnginePage *page) const { return PageLog(page, kWaitMs); }
    PageLog mainLog() const { return log(mainPage()); }

    // Puts the recording handler in the dispatcher's place.
    void installTestHandler()
    {
        window()->setQueryHandler([this](const QString &request, QueryCallbackPtr callback) {
            if (request.startsWith(QLatin1String("echo:")))
                callback->Success(request.mid(5));
            else if (request.startsWith(QLatin1String("fail:")))
                callback->Failure(0, request.mid(5));
            if (!request.startsWith(QLatin1String("echo:marker")))
                m_queries.append({request, callback});
        });
    }

    // Sends one more query that the handler answers and waits for it, so
    // that everything the page sent before has been served.
    bool roundTrip(QWebEnginePage *page)
    {
        return log(page).roundTrip(QStringLiteral("echo:marker%1").arg(++m_marker));
    }

    // Loads `url` into `view` and waits until the page is recorded and, on
    // a bridge origin, its channel answers.
    bool loadInto(QCefWebView *view, const QUrl &url)
    {
        BrowserPage *page = view->ownBrowser();
        QSignalSpy finished(page, &QWebEnginePage::loadFinished);
        view->load(url);
        if (!finished.wait(kWaitMs) || !finished.last().at(0).toBool())
            return false;
        return QTest::qWaitFor([&] { return client().recordedUrls().contains(url.toString()); }, kWaitMs)
            && (!client().isBridgeOrigin(url) || roundTrip(page));
    }

    // A view of its own (not the main window's), created with `url`.
    bool waitForRecorded(QCefWebView &view, const QUrl &url)
    {
        return QTest::qWaitFor([&] { return view.ownBrowser() && client().recordedUrls().contains(url.toString()); },
                               kWaitMs);
    }

    // The state every test starts from: queries to the main view, which
    // shows the content server's main.html with an empty log.
    bool reset()
    {
        m_queries.clear();
        client().setCurrentListener(window()->view());
        if (!loadInto(window()->view(), m_content.url(QStringLiteral("/main.html"))))
            return false;
        mainLog().clear();
        return true;
    }

private:
    TestProgram m_program;
    PageServer m_content;
    PageServer m_foreign;
    bool m_started = false;
    QList<Query> m_queries;
    int m_marker = 0;
};

// Runs `work` on a thread of its own and waits for it.
template <typename Work>
void runOnWorker(Work work)
{
    QThread *worker = QThread::create(std::move(work));
    worker->start();
    worker->wait();
    delete worker;
}
