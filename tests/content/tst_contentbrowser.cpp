// The content responder seen by the real browser engine: pages of a test
// pack load through the host-resolver mapping, the address rewrites apply,
// downloads land where they belong and the error page reads back as text.
#include "PackBytes.h"

#include "client/browser/content/ContentInterceptor.h"
#include "client/browser/content/ContentServer.h"
#include "client/browser/content/DownloadHandler.h"
#include "client/browser/content/ErrorPage.h"
#include "client/browser/content/LoadErrorHandler.h"
#include "client/browser/content/PageViewPolicy.h"
#include "client/browser/content/RequestStarters.h"
#include "client/browser/content/SaveDialog.h"

#include <QApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QMimeData>
#include <QNetworkProxyFactory>
#include "tests/support/HeadServer.h"
#include "tests/support/PageScript.h"

#include <QtTest>

namespace {
constexpr int kWaitMs = 60000; // guards against a hang only
const QString kBase = QStringLiteral("http://" TAVRO_CONTENT_HOST "/");

class FixedDialog : public SaveDialog
{
public:
    FixedDialog(QString *answer, QStringList *asked) : m_answer(answer), m_asked(asked) {}
    QString askSavePath(const QString &proposedPath) override
    {
        m_asked->append(proposedPath);
        return *m_answer;
    }

private:
    QString *m_answer;
    QStringList *m_asked;
};

// The download links of the content page: files of the content server
// (from the pack), a data: address and a blob the page makes.
const QByteArray kDownloadPage =
    "<html><body><a id=\"fw\" download=\"firmware_v2.bin\" href=\"files/firmware_v2.bin\">fw</a>"
    "<a id=\"zip\" download=\"profile.zip\" href=\"files/profile.zip\">zip</a>"
    "<a id=\"data\" download=\"firmware_v2.bin\" href=\"data:application/octet-stream;base64,aGVsbG8=\">data</a>"
    "<a id=\"live\" download=\"firmware_v2.bin\" href=\"live.html\">redirected to the portal</a>"
    "<a id=\"blob\" download=\"firmware_v2.bin\">blob</a>"
    "<script>document.getElementById('blob').href = URL.createObjectURL(new Blob(['blob bytes']));</script>"
    "</body></html>";

// Fetches a font address and shows where the answer came from and its
// status in the title.
const QByteArray kFetchPage = "<html><body><script>fetch('fonts/icons.ttf').then(function (r) {"
                              " document.title = r.url + ' ' + r.status; },"
                              " function (e) { document.title = 'failed ' + e; });</script></body></html>";

// The content server's attachment, which the stand-in for the real content
// server answers (ContentStandIn).
const QString kAttachment = kBase + "files/attachment.bin";

// A page of another site that starts a download with go(); as a frame it
// calls go() itself. What go() does (`action`):
//  - "own file": <a download> of its own file `name`, which its site holds
//    until the test lets it answer (HeldServer), with its own bytes or a
//    redirect to the content server's attachment;
//  - "location": takes its frame to the content server's attachment;
//  - "content link": <a download> of the content server's attachment;
//  - "font": <a download> of its own "/evil.woff".
QByteArray foreignPage(const QString &action, const QByteArray &name, bool startAtOnce)
{
    const QByteArray attachment = kAttachment.toUtf8();
    QByteArray go = "document.getElementById('fw').click();";
    QByteArray link = "<a id=\"fw\" download=\"" + name + "\" href=\"/" + name + "\">fw</a>";
    if (action == "location")
        go = "location.href = '" + attachment + "';";
    else if (action == "content link")
        link = "<a id=\"fw\" download=\"" + name + "\" href=\"" + attachment + "\">fw</a>";
    else if (action == "font")
        link = "<a id=\"fw\" download href=\"/evil.woff\">fw</a>";
    return "<html><body>" + link + "<script>function go() { " + go + " }"
           + (startAtOnce ? " go();" : "") + "</script></body></html>";
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QVariant evaluate(QWebEnginePage &page, const QString &script)
{
    return runPageScript(&page, script, kWaitMs);
}

bool loadAndWait(QWebEnginePage &page, const QUrl &url)
{
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    page.load(url);
    return finished.wait(kWaitMs) && finished.first().first().toBool();
}

// Answers every request with the raw HTTP answer stored for its path, then
// closes the connection.
class StatusServer
{
public:
    void answer(const QByteArray &path, const QByteArray &statusLine, const QByteArray &body)
    {
        m_answers.insert(path, statusLine + "\r\nContent-Type: text/html\r\nContent-Length: "
                                   + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
    QUrl url(const QString &path) const { return m_server.url(path); }

private:
    void answerTo(QTcpSocket *socket, const QByteArray &path)
    {
        socket->write(m_answers.value(path, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"));
        socket->disconnectFromHost();
    }

    QHash<QByteArray, QByteArray> m_answers;
    HeadServer m_server{[this](QTcpSocket *socket, const QByteArray &path) { answerTo(socket, path); }};
};

// A site of another origin: answers pages at once and files ("*.bin",
// "*.woff") only once released, so a test decides what the view shows when
// the answer of a download arrives.
class HeldServer
{
public:
    void setPage(const QByteArray &path, const QByteArray &html) { m_pages.insert(path, html); }
    QUrl url(const QString &path) const { return m_server.url(path); }
    // The paths of the files asked for and not yet answered.
    QList<QByteArray> heldPaths() const { return m_held.keys(); }
    // Answers every held file with `bytes`.
    void release(const QByteArray &bytes)
    {
        for (QTcpSocket *socket : m_held)
            HeadServer::reply(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream", bytes);
        m_held.clear();
    }
    // Answers every held file with a redirect to `location`.
    void redirect(const QString &location)
    {
        for (QTcpSocket *socket : m_held)
            HeadServer::reply(socket, "HTTP/1.1 302 Found\r\nLocation: " + location.toUtf8(), QByteArray());
        m_held.clear();
    }

private:
    void take(QTcpSocket *socket, const QByteArray &path)
    {
        if (path.endsWith(".bin") || path.endsWith(".woff"))
            m_held.insert(path, socket);
        else
            HeadServer::reply(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/html", m_pages.value(path));
    }

    QMap<QByteArray, QTcpSocket *> m_held;
    QMap<QByteArray, QByteArray> m_pages;
    HeadServer m_server{[this](QTcpSocket *socket, const QByteArray &path) { take(socket, path); }};
};

// A site of another origin whose answer for a path may change from one
// request to the next: each path's answers are used in order, the last one
// from then on. Counts the requests of each path.
class ScriptedSite
{
public:
    struct Answer
    {
        QByteArray head; // status line and headers of its own
        QByteArray body;
    };
    static Answer page(const QByteArray &html) { return {"HTTP/1.1 200 OK\r\nContent-Type: text/html", html}; }
    static Answer moved(int status, const QString &location)
    {
        return {"HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: " + location.toUtf8(), QByteArray()};
    }

    void setAnswers(const QByteArray &path, const QList<Answer> &answers) { m_answers.insert(path, answers); }
    QUrl url(const QString &path) const { return m_server.url(path); }
    int requests(const QByteArray &path) const { return m_requests.value(path); }

private:
    void take(QTcpSocket *socket, const QByteArray &path)
    {
        const int n = m_requests[path]++;
        const QList<Answer> answers = m_answers.value(path);
        if (answers.isEmpty())
            HeadServer::reply(socket, "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain", "none");
        else
            HeadServer::reply(socket, answers.at(qMin(n, answers.size() - 1)).head,
                              answers.at(qMin(n, answers.size() - 1)).body);
    }

    QHash<QByteArray, QList<Answer>> m_answers;
    QHash<QByteArray, int> m_requests;
    HeadServer m_server{[this](QTcpSocket *socket, const QByteArray &path) { take(socket, path); }};
};

// Stands in for the real content server, to which the responder forwards
// the addresses its mapping does not answer: the proxy factory it installs
// sends those fetches here (the responder's own network access), and
// nothing else, the engine's included. Answers "/files/attachment.bin" as
// an attachment named firmware_v2.bin, "/files/moved.bin" with a redirect
// there (its query kept), "/files/leave.bin?to=<address>" with a redirect
// to that address, the icon font with "font bytes"
// (held until released while holdFont is set), anything else with 404.
class ContentStandIn
{
public:
    void installProxy() { QNetworkProxyFactory::setApplicationProxyFactory(new Route(m_server.port())); }
    void setHoldFont(bool hold) { m_holdFont = hold; }
    QList<QByteArray> heldPaths() const { return m_held.keys(); }
    void release()
    {
        for (auto it = m_held.begin(); it != m_held.end(); ++it)
            answer(it.value(), it.key());
        m_held.clear();
    }

private:
    // Called on any thread: holds nothing but the port.
    class Route : public QNetworkProxyFactory
    {
    public:
        explicit Route(quint16 port) : m_port(port) {}
        QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
        {
            if (query.peerHostName() == QLatin1String(TAVRO_CONTENT_HOST))
                return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_port)};
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        }

    private:
        const quint16 m_port;
    };

    void take(QTcpSocket *socket, const QByteArray &target)
    {
        // A proxy is asked with the whole address.
        const QUrl url(QString::fromUtf8(target));
        const QByteArray path = url.path().toUtf8();
        if (path.endsWith(".woff") && m_holdFont)
            m_held.insert(path, socket);
        else
            answer(socket, path, url.query(QUrl::FullyEncoded).toUtf8());
    }

    static void answer(QTcpSocket *socket, const QByteArray &path, const QByteArray &query = QByteArray())
    {
        if (path == "/files/leave.bin")
            HeadServer::reply(socket,
                              "HTTP/1.1 302 Found\r\nLocation: " + QByteArray::fromPercentEncoding(query.mid(3)),
                              QByteArray());
        else if (path == "/files/moved.bin")
            HeadServer::reply(socket, "HTTP/1.1 302 Found\r\nLocation: /files/attachment.bin?" + query, QByteArray());
        else if (path == "/files/attachment.bin")
            HeadServer::reply(socket,
                              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                              "Content-Disposition: attachment; filename=\"firmware_v2.bin\"",
                              "content bytes");
        else if (path.endsWith(".woff"))
            HeadServer::reply(socket, "HTTP/1.1 200 OK\r\nContent-Type: font/woff", "font bytes");
        else
            HeadServer::reply(socket, "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain", "none");
    }

    bool m_holdFont = false;
    QMap<QByteArray, QTcpSocket *> m_held;
    HeadServer m_server{[this](QTcpSocket *socket, const QByteArray &target) { take(socket, target); }};
};

bool waitForTitle(QWebEnginePage &page, const QString &title)
{
    if (page.title() == title)
        return true;
    QSignalSpy changed(&page, &QWebEnginePage::titleChanged);
    while (changed.wait(kWaitMs)) {
        if (page.title() == title)
            return true;
    }
    return page.title() == title;
}
} // namespace

class TestContentBrowser : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pageFromPack();
    void baseAddressIsTheIndex();
    void fontRequestsAreRedirected_data();
    void fontRequestsAreRedirected();
    void errorPageReadsBack();
    void downloads_data();
    void downloads();
    void downloadsBySource_data();
    void downloadsBySource();
    void downloadsByRoute_data();
    void downloadsByRoute();
    void failedLoads_data();
    void failedLoads();
    void navigationIntoDownloadIsNoError();
    void viewRefusesLinkDrags_data();
    void viewRefusesLinkDrags();

private:
    // The request interceptor and download handler of the test on `profile`,
    // with a record of request starters of their own.
    DownloadHandler *installDownloads(QWebEngineProfile *profile);
    // A profile of one row's own, so that what earlier rows asked for plays
    // no part in where its downloads go.
    std::unique_ptr<QWebEngineProfile> rowProfile();

    QTemporaryDir m_dir;
    std::unique_ptr<ContentServer> m_server;
    QString m_dialogAnswer;
    QStringList m_dialogAsked;
    QStringList m_downStates;
    DownloadHandler *m_downloads = nullptr;
    LoadErrorHandler *m_loadErrors = nullptr;
    HeldServer m_portal; // the web portal that live.html is redirected to
    ContentStandIn m_contentServer; // the real content server behind the responder
};

void TestContentBrowser::initTestCase()
{
    qRegisterMetaType<QWebEnginePage *>();
    QVERIFY(QDir().mkpath(m_dir.filePath("app/update")));
    const packbytes::Files files{
        {"theme/Tavro/t.html",
         "<html><head><title>Packed</title></head><body><p id=\"t\">from the pack</p>"
         "<script src=\"js/t.js\"></script></body></html>"},
        {"theme/Tavro/js/t.js", "document.title += ' + script';"},
        {"theme/Tavro/bbs/index.html", "<html><head><title>bbs index</title></head></html>"},
        {"theme/Tavro/fetch.html", kFetchPage},
        {"theme/Tavro/dl.html", kDownloadPage},
        {"theme/Tavro/files/firmware_v2.bin", "hello"},
        {"theme/Tavro/files/profile.zip", "zipped"},
        {"theme/Tavro/start.html", "<html><head><title>start</title></head><body></body></html>"},
    };
    QVERIFY(packbytes::write(m_dir.filePath("theme.pak"), packbytes::build(files, true, 0x80)));

    ContentMapping::Settings settings = ContentServer::defaultSettings();
    settings.appFolder = m_dir.filePath("app");
    settings.themeRoot = settings.appFolder + "/theme";
    m_server = std::make_unique<ContentServer>(settings);
    QVERIFY(m_server->loadPack(m_dir.filePath("theme.pak")));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorText()));

    // The flags must be in place before the first engine object.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", m_server->hostResolverFlag().toLocal8Bit() + " --no-sandbox");

    m_contentServer.installProxy();

    m_downloads = installDownloads(QWebEngineProfile::defaultProfile());
    m_loadErrors = new LoadErrorHandler(this);
}

DownloadHandler *TestContentBrowser::installDownloads(QWebEngineProfile *profile)
{
    auto starters = std::make_shared<RequestStarters>();
    profile->setUrlRequestInterceptor(new ContentInterceptor(
        ContentRewrite(TAVRO_CONTENT_HOST, m_portal.url("/portal.bin").toString()), starters, profile));
    auto *downloads = new DownloadHandler(
        m_dir.filePath("app"), starters,
        [this](int total, int received, const QString &path) {
            m_downStates.append(QStringLiteral("%1,%2,%3").arg(total).arg(received).arg(path));
        },
        std::make_unique<FixedDialog>(&m_dialogAnswer, &m_dialogAsked), profile);
    downloads->attach(profile);
    return downloads;
}

std::unique_ptr<QWebEngineProfile> TestContentBrowser::rowProfile()
{
    auto profile = std::make_unique<QWebEngineProfile>(); // off the record
    installDownloads(profile.get());
    return profile;
}

void TestContentBrowser::pageFromPack()
{
    QWebEnginePage page;
    QVERIFY(loadAndWait(page, QUrl(kBase + "local/Tavro/t.html")));
    QVERIFY(waitForTitle(page, "Packed + script"));
    QCOMPARE(evaluate(page, "document.getElementById('t').textContent").toString(), QString("from the pack"));
    QCOMPARE(page.url(), QUrl(kBase + "local/Tavro/t.html")); // the page keeps its content-server origin
}

void TestContentBrowser::baseAddressIsTheIndex()
{
    QWebEnginePage page;
    QVERIFY(loadAndWait(page, QUrl(kBase)));
    QVERIFY(waitForTitle(page, "bbs index"));
}

void TestContentBrowser::fontRequestsAreRedirected_data()
{
    QTest::addColumn<bool>("contentPage");
    QTest::newRow("content page: the server's icon font") << true;
    QTest::newRow("page of another site: its own font") << false;
}

void TestContentBrowser::fontRequestsAreRedirected()
{
    // A content page's font address goes to the server's icon font, which
    // the mapping does not answer: it is forwarded to the content server
    // (here its stand-in). Another site's font stays its own.
    QFETCH(bool, contentPage);
    HeldServer site;
    site.setPage("/fetch.html", kFetchPage);
    QWebEnginePage page;
    QVERIFY(loadAndWait(page, contentPage ? QUrl(kBase + "local/Tavro/fetch.html") : site.url("/fetch.html")));
    const QString expected = contentPage ? kBase + "frontend/web/css/element-icons.woff 200"
                                         : site.url("/fonts/icons.ttf").toString() + " 200";
    QVERIFY2(waitForTitle(page, expected), qPrintable(page.title()));
}

void TestContentBrowser::errorPageReadsBack()
{
    const QString failed = "http://x.invalid/<img src=x onerror=\"document.title='run'\">";
    QWebEnginePage page;
    QVERIFY(loadAndWait(page, ErrorPage::dataUrl(failed, "net::ERR_NAME_NOT_RESOLVED", -105)));
    QCOMPARE(evaluate(page, "document.body.innerText").toString().trimmed(),
             "Failed to load URL " + failed + " with error net::ERR_NAME_NOT_RESOLVED (-105).");
    QCOMPARE(evaluate(page, "document.getElementsByTagName('h2').length").toInt(), 1);
    QCOMPARE(evaluate(page, "document.getElementsByTagName('img').length").toInt(), 0);
    QCOMPARE(evaluate(page, "document.body.bgColor").toString(), QString("white"));
    QVERIFY(page.title() != "run");
}

void TestContentBrowser::downloads_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("dialogAnswer");
    QTest::addColumn<QString>("target"); // relative to the test folder
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("firmware to update, no dialog") << "fw" << QString() << "app/update/firmware_v2.bin"
                                                   << QByteArray("hello");
    QTest::newRow("zip through the dialog") << "zip" << "chosen/profile.zip" << "chosen/profile.zip"
                                            << QByteArray("zipped");
}

void TestContentBrowser::downloads()
{
    QFETCH(QString, link);
    QFETCH(QString, dialogAnswer);
    QFETCH(QString, target);
    QFETCH(QByteArray, bytes);

    QVERIFY(QDir().mkpath(m_dir.filePath("chosen")));
    m_dialogAnswer = dialogAnswer.isEmpty() ? QString() : m_dir.filePath(dialogAnswer);
    m_downStates.clear();
    const QString path = m_dir.filePath(target);

    QWebEnginePage page;
    QVERIFY(loadAndWait(page, QUrl(kBase + "local/Tavro/dl.html")));
    evaluate(page, QStringLiteral("document.getElementById('%1').click()").arg(link));
    const QString last = QStringLiteral("100,100,") + path;
    QTRY_VERIFY_WITH_TIMEOUT(m_downStates.contains(last), kWaitMs);
    // The real counts come before the final report.
    QCOMPARE(m_downStates.last(), last);
    QVERIFY(m_downStates.contains(QStringLiteral("%1,%1,%2").arg(bytes.size()).arg(path)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
}

void TestContentBrowser::downloadsBySource_data()
{
    // Who starts the download: "content page" (a link of the content page),
    // "foreign page" (a page of another site), "foreign frame" (a frame of
    // another site inside a content page, which starts it by itself).
    QTest::addColumn<QString>("starter");
    QTest::addColumn<QString>("link");        // the content page's link; what another site's page does (foreignPage)
    QTest::addColumn<bool>("redirected");     // another site's file answers with a redirect to the content attachment
    QTest::addColumn<bool>("viewMovesFirst"); // the page takes the view to the content start page before the answer
    QTest::addColumn<QString>("name");        // the suggested name
    QTest::addColumn<bool>("asked");          // the save dialog was shown
    QTest::addColumn<QString>("chosen");      // the dialog's answer, relative to the test folder; empty: cancel
    QTest::addColumn<QByteArray>("inUpdate"); // update/<name> afterwards; empty: absent

    QTest::newRow("content page, content file: update folder, no dialog")
        << "content page" << "fw" << false << false << "firmware_v2.bin" << false << QString() << QByteArray("hello");
    QTest::newRow("content page, zip name: dialog")
        << "content page" << "zip" << false << false << "profile.zip" << true << QString() << QByteArray();
    QTest::newRow("content page, content address redirected to another site: dialog")
        << "content page" << "live" << false << false << "firmware_v2.bin" << true << QString() << QByteArray("kept");
    QTest::newRow("content page, data address: dialog")
        << "content page" << "data" << false << false << "firmware_v2.bin" << true << QString() << QByteArray("kept");
    QTest::newRow("content page, blob it made: update folder, no dialog")
        << "content page" << "blob" << false << false << "firmware_v2.bin" << false << QString()
        << QByteArray("blob bytes");
    QTest::newRow("foreign page: dialog")
        << "foreign page" << "own file" << false << false << "victim.bin" << true << QString() << QByteArray("kept");
    QTest::newRow("foreign page, saved where the user chose")
        << "foreign page" << "own file" << false << false << "victim.bin" << true << "chosen/victim.bin"
        << QByteArray("kept");
    QTest::newRow("foreign page, view on a content page when the answer comes: dialog")
        << "foreign page" << "own file" << false << true << "victim.bin" << true << QString() << QByteArray("kept");
    QTest::newRow("foreign page, slow redirect to a content attachment, view on a content page by then: dialog")
        << "foreign page" << "own file" << true << true << "firmware_v2.bin" << true << QString()
        << QByteArray("kept");
    QTest::newRow("foreign page, font link, view on a content page when the answer comes: no icon font")
        << "foreign page" << "font" << false << true << "element-icons.woff" << true << QString() << QByteArray();
    QTest::newRow("foreign frame in a content page: dialog")
        << "foreign frame" << "own file" << false << false << "iframe.bin" << true << QString() << QByteArray();
    QTest::newRow("foreign frame in a content page, redirect to a content attachment: dialog")
        << "foreign frame" << "own file" << true << false << "firmware_v2.bin" << true << QString()
        << QByteArray("kept");
    QTest::newRow("foreign frame in a content page, location= to a content attachment: dialog")
        << "foreign frame" << "location" << false << false << "firmware_v2.bin" << true << QString()
        << QByteArray("kept");
    QTest::newRow("foreign frame in a content page, download link to a content attachment: dialog")
        << "foreign frame" << "content link" << false << false << "firmware_v2.bin" << true << QString()
        << QByteArray("kept");
}

void TestContentBrowser::downloadsBySource()
{
    QFETCH(QString, starter);
    QFETCH(QString, link);
    QFETCH(bool, redirected);
    QFETCH(bool, viewMovesFirst);
    QFETCH(QString, name);
    QFETCH(bool, asked);
    QFETCH(QString, chosen);
    QFETCH(QByteArray, inUpdate);

    // What lies in the update folder before: a file a download may replace.
    const QString update = m_dir.filePath("app/update");
    QDir(update).removeRecursively();
    QVERIFY(QDir().mkpath(update));
    QVERIFY(writeFile(update + "/firmware_v2.bin", "kept"));
    QVERIFY(writeFile(update + "/victim.bin", "kept"));
    QVERIFY(QDir().mkpath(m_dir.filePath("chosen")));
    QFile::remove(m_dir.filePath("chosen/" + name));
    m_dialogAnswer = chosen.isEmpty() ? QString() : m_dir.filePath(chosen);
    m_dialogAsked.clear();
    m_downStates.clear();
    // The content server's answer waits too when the view is to move first.
    m_contentServer.setHoldFont(viewMovesFirst);

    HeldServer site;
    site.setPage("/page.html", foreignPage(link, name.toUtf8(), false));
    site.setPage("/frame.html", foreignPage(link, name.toUtf8(), true));
    const std::unique_ptr<QWebEngineProfile> profile = rowProfile();
    QWebEnginePage page(profile.get());
    if (starter == "content page") {
        QVERIFY(loadAndWait(page, QUrl(kBase + "local/Tavro/dl.html")));
        evaluate(page, QStringLiteral("document.getElementById('%1').click()").arg(link));
    } else if (starter == "foreign page") {
        QVERIFY(loadAndWait(page, site.url("/page.html")));
        evaluate(page, "go()");
    } else {
        QVERIFY(loadAndWait(page, QUrl(kBase + "local/Tavro/start.html")));
        evaluate(page, QStringLiteral("var f = document.createElement('iframe'); f.src = '%1';"
                                      "document.body.appendChild(f);")
                           .arg(site.url("/frame.html").toString()));
    }
    if (link == "live") {
        // The portal's answer waits, then comes from another site.
        QTRY_COMPARE_WITH_TIMEOUT(m_portal.heldPaths(), QList<QByteArray>{"/portal.bin"}, kWaitMs);
        m_portal.release("portal bytes");
    } else if (link == "own file" || link == "font") {
        // The file is asked for; its answer waits (at the other site, or at
        // the content server when the font address went there).
        QTRY_VERIFY_WITH_TIMEOUT(!site.heldPaths().isEmpty() || !m_contentServer.heldPaths().isEmpty(), kWaitMs);
        if (viewMovesFirst) {
            // The page itself takes the view to the content start page.
            QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
            evaluate(page, QStringLiteral("location.href = '%1'").arg(kBase + "local/Tavro/start.html"));
            QVERIFY(finished.wait(kWaitMs) && finished.first().first().toBool());
            QCOMPARE(page.url(), QUrl(kBase + "local/Tavro/start.html"));
        }
        QCOMPARE(m_dialogAsked.size(), 0);
        if (redirected) // an address of its own on record, so rows do not meet
            site.redirect(kAttachment + "?row=" + QString::fromUtf8(QUrl::toPercentEncoding(QTest::currentDataTag())));
        else
            site.release("foreign bytes");
        m_contentServer.release();
    }

    const QByteArray bytes = starter != "content page" ? QByteArray("foreign bytes")
                             : link == "zip"           ? QByteArray("zipped")
                             : link == "blob"          ? QByteArray("blob bytes")
                                                       : QByteArray("hello");
    if (asked) {
        QTRY_COMPARE_WITH_TIMEOUT(m_dialogAsked.size(), 1, kWaitMs);
        QVERIFY2(!m_dialogAsked.first().startsWith(update), qPrintable(m_dialogAsked.first()));
    }
    const QString target = asked ? m_dialogAnswer : update + "/" + name;
    if (!target.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(m_downStates.contains("100,100," + target), kWaitMs);
        QCOMPARE(readFile(target), bytes);
    }
    QCOMPARE(m_dialogAsked.size(), asked ? 1 : 0);
    QCOMPARE(readFile(update + "/" + name), inUpdate);
    QStringList expected{"firmware_v2.bin", "victim.bin"};
    QCOMPARE(QDir(update).entryList(QDir::Files, QDir::Name), expected);
}

void TestContentBrowser::downloadsByRoute_data()
{
    // The way a content page (or its frame, `frame`) takes to the content
    // server's attachment (firmware_v2.bin):
    //  - "content navigation": straight to it;
    //  - "content redirect": to a content address the content server
    //    redirects there;
    //  - "other site": to another site's address that answers `status` with
    //    the attachment's address;
    //  - "download link": a download link of such an address of another site;
    //  - "content leaves": to a content address the content server
    //    redirects to such an address of another site;
    //  - "after leaving": straight to it, after a frame of another site's
    //    page (which may still answer with a redirect, now or later);
    //  - "history": to another site's page, which moves on and goes back;
    //    asked again, that site answers `status` with the attachment.
    QTest::addColumn<bool>("frame");
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("asked"); // the save dialog is shown, the update folder stays as it was

    QTest::newRow("content page to a content attachment: update folder, no dialog")
        << false << "content navigation" << 0 << false;
    QTest::newRow("content page's frame to a content attachment: update folder, no dialog")
        << true << "content navigation" << 0 << false;
    QTest::newRow("content page, content server's own redirect: update folder, no dialog")
        << false << "content redirect" << 302 << false;
    QTest::newRow("content page's frame, content server's own redirect: update folder, no dialog")
        << true << "content redirect" << 302 << false;
    QTest::newRow("content page to another site, 302 to a content attachment: dialog")
        << false << "other site" << 302 << true;
    QTest::newRow("content page to another site, 307 to a content attachment: dialog")
        << false << "other site" << 307 << true;
    QTest::newRow("content page's frame of another site, 302 to a content attachment: dialog")
        << true << "other site" << 302 << true;
    QTest::newRow("content page's frame of another site, 307 to a content attachment: dialog")
        << true << "other site" << 307 << true;
    QTest::newRow("content page's download link to another site, 302 to a content attachment: dialog")
        << false << "download link" << 302 << true;
    QTest::newRow("content page, content server's redirect to another site, 302 back to a content attachment: dialog")
        << false << "content leaves" << 302 << true;
    QTest::newRow("content page's frame, content server's redirect to another site, 302 back: dialog")
        << true << "content leaves" << 302 << true;
    QTest::newRow("content page, after a frame of another site's page: dialog")
        << false << "after leaving" << 0 << true;
    QTest::newRow("content page's history entry of another site, now 302 to a content attachment: dialog")
        << false << "history" << 302 << true;
    QTest::newRow("content page's frame's history entry of another site, now 302 to a content attachment: dialog")
        << true << "history" << 302 << true;
}

void TestContentBrowser::downloadsByRoute()
{
    QFETCH(bool, frame);
    QFETCH(QString, way);
    QFETCH(int, status);
    QFETCH(bool, asked);

    const QString update = m_dir.filePath("app/update");
    QDir(update).removeRecursively();
    QVERIFY(QDir().mkpath(update));
    QVERIFY(writeFile(update + "/firmware_v2.bin", "kept"));
    m_dialogAnswer.clear();
    m_dialogAsked.clear();
    m_downStates.clear();

    // An address of its own on record, so rows do not meet.
    const QString row = QString::fromUtf8(QUrl::toPercentEncoding(QTest::currentDataTag()));
    const QString attachment = kAttachment + "?row=" + row;
    ScriptedSite site;
    site.setAnswers("/hop", {ScriptedSite::moved(status, attachment)});
    site.setAnswers("/away.html",
                    {ScriptedSite::page("<html><body><script>onload = function () { document.title = 'away';"
                                        " if (parent !== window) parent.postMessage('away', '*'); };"
                                        "</script></body></html>"),
                     ScriptedSite::moved(status, attachment)});
    site.setAnswers("/next.html",
                    {ScriptedSite::page("<html><body><script>onload = function () { history.back(); };"
                                        "</script></body></html>")});
    site.setAnswers("/plain.html", {ScriptedSite::page("<html><body>plain</body></html>")});
    const QString first = way == "content navigation" || way == "after leaving" ? attachment
                          : way == "content redirect" ? kBase + "files/moved.bin?row=" + row
                          : way == "content leaves"
                              ? kBase + "files/leave.bin?to="
                                    + QString::fromUtf8(QUrl::toPercentEncoding(site.url("/hop").toString()))
                          : way == "history"          ? site.url("/away.html").toString()
                                                      : site.url("/hop").toString();

    const std::unique_ptr<QWebEngineProfile> profile = rowProfile();
    QWebEnginePage page(profile.get());
    QVERIFY(loadAndWait(page, QUrl(kBase + "local/Tavro/start.html")));
    evaluate(page, "addEventListener('message', function (e) { document.title = e.data; });");
    if (way == "after leaving") {
        evaluate(page, QStringLiteral("var p = document.createElement('iframe'); p.src = '%1';"
                                      " document.body.appendChild(p);")
                           .arg(site.url("/plain.html").toString()));
        QTRY_COMPARE_WITH_TIMEOUT(site.requests("/plain.html"), 1, kWaitMs);
    }
    if (way == "download link")
        evaluate(page, QStringLiteral("var a = document.createElement('a'); a.download = 'firmware_v2.bin';"
                                      " a.href = '%1'; document.body.appendChild(a); a.click();")
                           .arg(first));
    else if (frame)
        evaluate(page, QStringLiteral("var f = document.createElement('iframe'); f.src = '%1';"
                                      " document.body.appendChild(f);")
                           .arg(first));
    else
        evaluate(page, QStringLiteral("location.href = '%1';").arg(first));
    if (way == "history") {
        // Another site's page, on record in the history as the content
        // page's navigation, moves on; the next page goes back.
        QVERIFY(waitForTitle(page, "away"));
        if (frame)
            evaluate(page, QStringLiteral("document.querySelector('iframe').src = '%1';")
                               .arg(site.url("/next.html").toString()));
        else
            evaluate(page, "location.href = '/next.html';");
        QTRY_COMPARE_WITH_TIMEOUT(site.requests("/away.html"), 2, kWaitMs);
    }

    const QString done = "100,100," + update + "/firmware_v2.bin";
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialogAsked.isEmpty() || m_downStates.contains(done), kWaitMs);
    QCOMPARE(m_dialogAsked.size(), asked ? 1 : 0);
    if (asked)
        QVERIFY2(!m_dialogAsked.first().startsWith(update), qPrintable(m_dialogAsked.first()));
    QCOMPARE(readFile(update + "/firmware_v2.bin"), asked ? QByteArray("kept") : QByteArray("content bytes"));
    QCOMPARE(QDir(update).entryList(QDir::Files), QStringList{"firmware_v2.bin"});
}

void TestContentBrowser::failedLoads_data()
{
    QTest::addColumn<QString>("path");  // on the status server; a full address when it has a scheme
    QTest::addColumn<QString>("error"); // named on the error page; empty: the server's page stays
    QTest::addColumn<QString>("pageText");

    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("http://127.0.0.1:%1/nothing?a=<b>").arg(probe.serverPort());
    probe.close();

    QTest::newRow("refused connection") << refused << "net::ERR_CONNECTION_REFUSED (-102)" << QString();
    QTest::newRow("host name that does not resolve")
        << "http://nothing.tavro-test.invalid/x" << "net::ERR_NAME_NOT_RESOLVED (-105)" << QString();
    QTest::newRow("port the engine refuses") << "http://127.0.0.1:6000/x" << "net::ERR_UNSAFE_PORT (-312)"
                                             << QString();
    QTest::newRow("error status without a page")
        << "/empty" << "net::ERR_HTTP_RESPONSE_CODE_FAILURE (-379)" << QString();
    QTest::newRow("404 page stays") << "/missing" << QString() << "no such page here";
    QTest::newRow("500 page stays") << "/broken" << QString() << "server trouble";
}

void TestContentBrowser::failedLoads()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    QFETCH(QString, pageText);

    StatusServer server;
    server.answer("/missing", "HTTP/1.1 404 Not Found", "<html><body><p>no such page here</p></body></html>");
    server.answer("/broken", "HTTP/1.1 500 Internal Server Error", "<html><body><p>server trouble</p></body></html>");
    server.answer("/empty", "HTTP/1.1 404 Not Found", QByteArray());
    const QUrl url = path.contains("://") ? QUrl(path) : server.url(path);

    QWebEnginePage page;
    m_loadErrors->watch(&page);
    QSignalSpy handled(m_loadErrors, &LoadErrorHandler::failedLoadHandled);
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    page.load(url);
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, kWaitMs);
    QCOMPARE(handled.first().first().value<QWebEnginePage *>(), &page);
    QCOMPARE(handled.first().last().toBool(), !error.isEmpty());
    QCOMPARE(finished.first().first().toBool(), false); // the engine's page or the server's error page

    if (error.isEmpty()) {
        QCOMPARE(page.url(), url);
        QCOMPARE(evaluate(page, "document.body.innerText").toString().trimmed(), pageText);
        QCOMPARE(finished.size(), 1);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kWaitMs);
    QCOMPARE(finished.at(1).first().toBool(), true);
    QCOMPARE(page.url().scheme(), QString("data"));
    QCOMPARE(evaluate(page, "document.body.innerText").toString().trimmed(),
             "Failed to load URL " + url.toString() + " with error " + error + ".");
}

void TestContentBrowser::navigationIntoDownloadIsNoError()
{
    QWebEnginePage page;
    m_loadErrors->watch(&page);
    QVERIFY(loadAndWait(page, QUrl(kBase + "local/Tavro/t.html")));
    m_downStates.clear();
    QVERIFY(QDir().mkpath(m_dir.filePath("chosen")));
    m_dialogAnswer = m_dir.filePath("chosen/navigated.bin"); // a data: address is saved through the dialog
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    evaluate(page, "window.location.href = 'data:application/octet-stream;base64,aGVsbG8='");
    QTRY_VERIFY_WITH_TIMEOUT(!m_downStates.isEmpty() && m_downStates.last().startsWith("100,100,"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
    QCOMPARE(finished.first().first().toBool(), false); // the engine ends the navigation unsuccessful
    // A load started after that one ends is the error page's: there is none.
    QSignalSpy started(&page, &QWebEnginePage::loadStarted);
    QCOMPARE(evaluate(page, "document.getElementById('t').textContent").toString(), QString("from the pack"));
    QCOMPARE(started.size(), 0);
    QCOMPARE(page.url(), QUrl(kBase + "local/Tavro/t.html"));
    QCOMPARE(evaluate(page, "document.getElementById('t').textContent").toString(), QString("from the pack"));
}

void TestContentBrowser::viewRefusesLinkDrags_data()
{
    QTest::addColumn<bool>("policy");
    QTest::newRow("with the policy") << true;
    QTest::newRow("without it the engine takes the drag") << false;
}

void TestContentBrowser::viewRefusesLinkDrags()
{
    QFETCH(bool, policy);
    QWebEngineView view;
    if (policy)
        PageViewPolicy::apply(&view); // before the engine's drawing widget exists
    view.resize(400, 300);
    view.show();
    QSignalSpy finished(&view, &QWebEngineView::loadFinished);
    view.load(QUrl(kBase + "local/Tavro/t.html"));
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(view.contextMenuPolicy(), policy ? Qt::NoContextMenu : Qt::DefaultContextMenu);

    // Drops land on the widget the engine draws into.
    QWidget *surface = view.focusProxy() ? view.focusProxy() : &view;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a.profile")});
    QDragEnterEvent link(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton,
                         Qt::NoModifier);
    QApplication::sendEvent(surface, &link);
    QCOMPARE(link.isAccepted(), !policy);
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestContentBrowser test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_contentbrowser.moc"
