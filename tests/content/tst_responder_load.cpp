// The real browser engine loads content pages while other local clients
// hold connections to the responder with half-sent requests: the
// responder's places belong to Tavro's own user alone.
#include "PackBytes.h"

#include "client/browser/content/ContentServer.h"
#include "tests/support/ForeignSockets.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <QtTest>

#include <memory>
#include <vector>

namespace {
constexpr int kWaitMs = 60000; // guards against a hang only
constexpr int kHolders = 40;   // more than the responder's places per address
const QString kBase = QStringLiteral("http://" TAVRO_CONTENT_HOST "/");
} // namespace

class TestResponderLoad : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void ownPagesLoadWhileOthersHoldHalfSentRequests();

private:
    QTemporaryDir m_dir;
    std::shared_ptr<ForeignSockets> m_owners = std::make_shared<ForeignSockets>();
    std::unique_ptr<ContentServer> m_server;
};

void TestResponderLoad::initTestCase()
{
    QVERIFY(QDir().mkpath(m_dir.filePath("app")));
    // A page with parts of its own, so that a load takes several requests.
    const packbytes::Files files{
        {"theme/Tavro/p.html",
         "<html><head><title>page</title><link rel=\"stylesheet\" href=\"p.css\"></head>"
         "<body><img src=\"p.svg\"><script src=\"p.js\"></script></body></html>"},
        {"theme/Tavro/p.css", "body { margin: 0; }"},
        {"theme/Tavro/p.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>"},
        {"theme/Tavro/p.js", "document.title += ' + script';"},
    };
    QVERIFY(packbytes::write(m_dir.filePath("theme.pak"), packbytes::build(files, true, 0x80)));

    ContentMapping::Settings settings = ContentServer::defaultSettings();
    settings.appFolder = m_dir.filePath("app");
    settings.themeRoot = settings.appFolder + "/theme";
    m_server = std::make_unique<ContentServer>(settings, ContentLimits(), m_owners);
    QVERIFY(m_server->loadPack(m_dir.filePath("theme.pak")));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorText()));
    // The flags must be in place before the first engine object.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", m_server->hostResolverFlag().toLocal8Bit() + " --no-sandbox");
}

void TestResponderLoad::ownPagesLoadWhileOthersHoldHalfSentRequests()
{
    std::vector<std::unique_ptr<QTcpSocket>> holders;
    for (int i = 0; i < kHolders; ++i) {
        holders.push_back(m_owners->connectForeign(m_server->port()));
        QVERIFY(holders.back());
        holders.back()->write("GET /local/Tavro/p.html HTTP/1.1\r\nHost: ");
    }
    // They go on sending a byte now and then, as such a client would, so
    // that no idle time-out frees their places.
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, this, [&holders] {
        for (auto &holder : holders) {
            if (holder->state() == QAbstractSocket::ConnectedState)
                holder->write("a");
        }
    });
    trickle.start(1000);

    // Fresh pages and an empty cache: every load reaches the responder.
    QWebEngineProfile::defaultProfile()->setHttpCacheType(QWebEngineProfile::NoCache);
    for (int load = 0; load < 5; ++load) {
        QWebEnginePage page;
        QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
        page.load(QUrl(kBase + "local/Tavro/p.html?" + QString::number(load)));
        QVERIFY(finished.wait(kWaitMs));
        QVERIFY2(finished.first().first().toBool(), qPrintable(QString("load %1 failed").arg(load)));
        QTRY_COMPARE_WITH_TIMEOUT(page.title(), QString("page + script"), kWaitMs);
    }

    // The others were shut out as they came, not merely outlasted.
    for (auto &holder : holders)
        QTRY_COMPARE_WITH_TIMEOUT(holder->state(), QAbstractSocket::UnconnectedState, kWaitMs);
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestResponderLoad test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_responder_load.moc"
