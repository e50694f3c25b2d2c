// The client handler's page events sent from worker threads, with no
// browser (so that the thread-sanitizer build runs them too): recording
// pages stand where browser pages stand. Every event reaches each recorded
// page on the GUI thread, those of one thread in the order it sent them,
// while other threads read and change the handler's records (its lock).
#include "client/browser/ClientHandler.h"
#include "client/browser/EventPage.h"

#include <QJsonDocument>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 4;
constexpr int kEventsEach = 50;
constexpr int kWaitMs = 30000; // guards against a hang only

// A page that records the events it takes, and whether each came on its
// own thread (the GUI thread's: the contract of EventPage).
class RecordingPage : public QObject, public EventPage
{
public:
    explicit RecordingPage(const QUrl &url) : m_url(url) {}

    QObject *eventPageObject() override { return this; }
    QUrl eventPageUrl() const override { return m_url; }
    void takePageEvent(const QString &name, const QJsonArray &arguments) override
    {
        if (QThread::currentThread() != thread())
            ++m_offThread;
        m_events << name + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
    }

    QStringList events() const { return m_events; }
    int offThread() const { return m_offThread; }

private:
    QUrl m_url;
    QStringList m_events;
    int m_offThread = 0;
};

// Sends event `index` of worker `worker` through the named sender.
void sendOne(ClientHandler &handler, const QString &event, int worker, int index)
{
    const QString text = QStringLiteral("w%1 #%2").arg(worker).arg(index);
    if (event == QLatin1String("OnDeviceData"))
        handler.SendOnDeviceData(text);
    else if (event == QLatin1String("HotKeyMsg"))
        handler.SendHotKeyMsg(text);
    else if (event == QLatin1String("RefreshDownState"))
        handler.SendRefreshDownState(worker, index, QStringLiteral("/tmp/w%1").arg(worker));
}

// What a page records of that event.
QString recorded(const QString &event, int worker, int index)
{
    if (event == QLatin1String("RefreshDownState"))
        return QStringLiteral("RefreshDownState [%1,%2,\"/tmp/w%1\"]").arg(worker).arg(index);
    return QStringLiteral("%1 [\"w%2 #%3\"]").arg(event).arg(worker).arg(index);
}

// The events of one worker, in the order they were recorded.
QStringList ofWorker(const QStringList &events, const QString &event, int worker)
{
    QStringList mine;
    for (const QString &e : events)
        if (e.startsWith(event + QLatin1Char(' ')) && e.contains(QStringLiteral("w%1").arg(worker)))
            mine << e;
    return mine;
}

} // namespace

class TestPageEventThreads : public QObject
{
    Q_OBJECT
private slots:
    void eventsFromWorkerThreads_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("toEveryPage"); // HotKeyMsg goes to the quick settings page only
        QTest::newRow("OnDeviceData") << "OnDeviceData" << true;
        QTest::newRow("HotKeyMsg") << "HotKeyMsg" << false;
        QTest::newRow("RefreshDownState") << "RefreshDownState" << true;
    }
    void eventsFromWorkerThreads()
    {
        QFETCH(QString, event);
        QFETCH(bool, toEveryPage);
        ClientHandler handler;
        RecordingPage quickSet(QUrl(QStringLiteral("http://127.0.0.1:8089/quick_set.html")));
        RecordingPage main(QUrl(QStringLiteral("http://127.0.0.1:8089/index.html")));
        handler.OnLoadEnd(&quickSet, quickSet.eventPageUrl());
        handler.OnLoadEnd(&main, main.eventPageUrl());

        std::vector<std::thread> workers;
        for (int worker = 0; worker < kThreads; ++worker) {
            workers.emplace_back([&handler, event, worker] {
                for (int index = 0; index < kEventsEach; ++index)
                    sendOne(handler, event, worker, index);
            });
        }
        // The records other threads read and change under the handler's
        // lock, each thread taking it for one record only, for as long as
        // the GUI thread changes and reads them (the flag orders nothing).
        std::atomic<bool> guiDone{false};
        workers.emplace_back([&handler, &guiDone] {
            while (!guiDone.load(std::memory_order_relaxed))
                (void)handler.recordedUrls();
        });
        workers.emplace_back([&handler, &guiDone] {
            for (int index = 0; index < kEventsEach || !guiDone.load(std::memory_order_relaxed); ++index) {
                const QUrl origin(QStringLiteral("http://127.0.0.%1:9000/").arg(index % kEventsEach + 2));
                handler.allowBridgeOrigin(origin);
                (void)handler.isBridgeOrigin(origin);
            }
        });
        // Meanwhile the GUI thread records and drops pages and reads the
        // origins.
        for (int round = 0; round < kEventsEach; ++round) {
            RecordingPage passing(QUrl(QStringLiteral("http://127.0.0.1:8089/round%1.html").arg(round)));
            handler.OnLoadEnd(&passing, passing.eventPageUrl());
            (void)handler.bridgeOrigins();
            QCoreApplication::processEvents();
        }
        guiDone.store(true, std::memory_order_relaxed);
        for (std::thread &worker : workers)
            worker.join();

        const int expected = kThreads * kEventsEach;
        QTRY_COMPARE_WITH_TIMEOUT(quickSet.events().size(), expected, kWaitMs);
        QCoreApplication::processEvents();
        QCOMPARE(main.events().size(), toEveryPage ? expected : 0);
        QCOMPARE(quickSet.offThread() + main.offThread(), 0);
        for (int worker = 0; worker < kThreads; ++worker) {
            QStringList inOrder;
            for (int index = 0; index < kEventsEach; ++index)
                inOrder << recorded(event, worker, index);
            QCOMPARE(ofWorker(quickSet.events(), event, worker), inOrder);
            if (toEveryPage)
                QCOMPARE(ofWorker(main.events(), event, worker), inOrder);
        }
        QCOMPARE(handler.bridgeOrigins().size(), 1 + kEventsEach);
    }
};

QTEST_GUILESS_MAIN(TestPageEventThreads)
#include "tst_page_event_threads.moc"
