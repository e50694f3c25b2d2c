/*
 * Qt Test cases that check, through fakes, how downloads pick a save path and how load failures
 * become error pages. DownloadHandler is built from the program folder, a RequestStarters record
 * of who started each request, an optional progress callback and a SaveDialog; the tests then call
 * chooseTarget or reportProgress and compare the results. FakeDialog returns a fixed answer and
 * appends each proposed path to a list the test owns, so a test can check whether the dialog was
 * asked and with which path. RequestStarters is also driven directly with an injected clock, to
 * check how long and how many entries it keeps. ErrorPage and NetError are checked as pure
 * functions of strings and codes.
 */
#include "client/browser/content/DownloadHandler.h"
#include "client/browser/content/DownloadTarget.h"
#include "client/browser/content/ErrorPage.h"
#include "client/browser/content/NetError.h"
#include "client/browser/content/RequestStarters.h"
#include "client/browser/content/SaveDialog.h"

#include <QDir>
#include <QtTest>

namespace {
// Program folder; the tests expect files that skip the dialog to land in its update subfolder.
const QString kApp = QStringLiteral("/opt/tavro");
// A page on the content host; startedByContent records it as the document that began a request.
const QUrl kContentPage(QStringLiteral("http://" TAVRO_CONTENT_HOST "/local/Tavro/client.html"));
// A file address on the content host, used as the default download in the target tests.
const QUrl kContentFile(QStringLiteral("http://" TAVRO_CONTENT_HOST "/local/Tavro/files/firmware_v2.bin"));

// Answers the save dialog with a fixed path and records what it proposed.
class FakeDialog : public SaveDialog
{
public:
    // The list is held by pointer and not owned; each test declares it before the handler that
    // owns the dialog, so the list is destroyed after the dialog.
    explicit FakeDialog(QString answer, QStringList *asked) : m_answer(std::move(answer)), m_asked(asked) {}
    QString askSavePath(const QString &proposedPath) override
    {
        // Recorded before answering, so a test sees the proposal even when the answer is empty, as
        // in cancelledDialog.
        m_asked->append(proposedPath);
        // An empty answer stands for a cancelled dialog; cancelledDialog expects chooseTarget to
        // return it unchanged.
        return m_answer;
    }

private:
    QString m_answer;
    // Not owned; points at the calling test's list.
    QStringList *m_asked;
};

// Who started which request, with `address` on record as a content
// page's request.
std::shared_ptr<RequestStarters> startedByContent(const QUrl &address)
{
    // A fresh record with one entry, address started by kContentPage, so the starter check passes
    // and only the download's own address and name decide.
    auto starters = std::make_shared<RequestStarters>();
    starters->record(address, kContentPage);
    return starters;
}

// One "RefreshDownState" as "total,received,path".
QString downState(int total, int received, const QString &path)
{
    // The same text form the progress callback in progress() builds, so expected and sent events
    // compare as strings; for example (1000, 250, p) gives "1000,250,p".
    return QStringLiteral("%1,%2,%3").arg(total).arg(received).arg(path);
}
} // namespace

// Each slot with a _data twin runs once per row that twin adds, and QFETCH reads the row's columns
// by name.
class TestDownloads : public QObject
{
    Q_OBJECT
private slots:
    void target_data();
    void target();
    void otherStartersAlwaysAsk_data();
    void otherStartersAlwaysAsk();
    void otherAddressesAlwaysAsk_data();
    void otherAddressesAlwaysAsk();
    void startersOnRecord_data();
    void startersOnRecord();
    void cancelledDialog();
    void progress_data();
    void progress();
    void errorPage_data();
    void errorPage();
    void errorPageDataUrl();
    void errorPageSkipsAbortedLoads();
    void errorPageLabel_data();
    void errorPageLabel();
};

// Rows pair a suggested name with whether the dialog should open and the expected path. A name
// containing zip, rar or macro asks, matched by letter case, so "library.bin" asks through its
// inner letters while "Data.ZIP" does not.
void TestDownloads::target_data()
{
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QString>("target");

    const QString update = kApp + "/update/";
    QTest::newRow("firmware goes to update") << "firmware_v2.bin" << false << update + "firmware_v2.bin";
    QTest::newRow("zip asks") << "profile.zip" << true << "/home/u/chosen";
    QTest::newRow("rar asks") << "keys.rar" << true << "/home/u/chosen";
    QTest::newRow("macro asks") << "my_macro.txt" << true << "/home/u/chosen";
    QTest::newRow("rar inside a word asks") << "library.bin" << true << "/home/u/chosen";
    QTest::newRow("ZIP in capitals goes to update") << "Data.ZIP" << false << update + "Data.ZIP";
    // Only the text after the last slash or back-slash is kept, so "../../etc/passwd" ends as
    // "passwd" under update.
    QTest::newRow("slashes cannot leave update") << "../../etc/passwd" << false << update + "passwd";
    QTest::newRow("back-slashes cannot leave update") << "..\\..\\evil.bin" << false << update + "evil.bin";
    // Names that leave nothing usable (".." alone, empty, or ending in a slash) fall back to
    // "download".
    QTest::newRow("dot-dot alone") << ".." << false << update + "download";
    QTest::newRow("empty name") << "" << false << update + "download";
    QTest::newRow("name ending in a slash") << "dir/" << false << update + "download";
    // Surrounding blanks are trimmed before the name is used.
    QTest::newRow("blanks around the name") << "  fw.bin " << false << update + "fw.bin";
}

void TestDownloads::target()
{
    QFETCH(QString, suggested);
    QFETCH(bool, dialog);
    QFETCH(QString, target);

    QStringList asked;
    // No progress callback here (nullptr); the record makes kContentFile a content page's request,
    // so only the name decides.
    DownloadHandler handler(kApp, startedByContent(kContentFile), nullptr,
                            std::make_unique<FakeDialog>("/home/u/chosen", &asked));
    // needsDialog on its own must agree with what chooseTarget then does.
    QCOMPARE(DownloadTarget::needsDialog(suggested), dialog);
    QCOMPARE(handler.chooseTarget(kContentFile, suggested, "/home/u/Downloads/" + suggested), target);
    // The dialog is asked exactly once when needed and never otherwise, and it receives the
    // proposed path, here the Downloads folder plus the name.
    QCOMPARE(asked.size(), dialog ? 1 : 0);
    if (dialog)
        QCOMPARE(asked.first(), "/home/u/Downloads/" + suggested);
}

// Only the exact content origin counts: the http scheme, the content host in any letter case, and
// no port or port 80. Another scheme or port, a host suffix, user info, an opaque "null" origin, a
// file page or an empty URL all fail.
void TestDownloads::otherStartersAlwaysAsk_data()
{
    QTest::addColumn<QUrl>("initiator"); // the origin of the document that started the request
    QTest::addColumn<bool>("content");

    const QString host = TAVRO_CONTENT_HOST;
    QTest::newRow("content page") << QUrl("http://" + host + "/") << true;
    QTest::newRow("content host, port 80") << QUrl("http://" + host + ":80") << true;
    QTest::newRow("content host in capitals") << QUrl("http://" + host.toUpper() + "/") << true;
    QTest::newRow("another site") << QUrl("http://example.com/") << false;
    QTest::newRow("loopback page") << QUrl("http://127.0.0.1:8123/") << false;
    QTest::newRow("content host over https") << QUrl("https://" + host + "/") << false;
    QTest::newRow("content host, another port") << QUrl("http://" + host + ":8080/") << false;
    QTest::newRow("content host as a sub-domain") << QUrl("http://" + host + ".evil.example/") << false;
    QTest::newRow("user info") << QUrl("http://u@" + host + "/") << false;
    QTest::newRow("opaque origin (data page, sandboxed frame)") << QUrl("null") << false;
    QTest::newRow("file page") << QUrl("file:///") << false;
    QTest::newRow("no document: the program itself") << QUrl() << false;
}

void TestDownloads::otherStartersAlwaysAsk()
{
    QFETCH(QUrl, initiator);
    QFETCH(bool, content);

    // Starts from an empty record, so the row's initiator is the only entry.
    auto starters = std::make_shared<RequestStarters>();
    QCOMPARE(starters->isContentOrigin(initiator), content);
    starters->record(kContentFile, initiator);
    QStringList asked;
    DownloadHandler handler(kApp, starters, nullptr, std::make_unique<FakeDialog>("/home/u/chosen", &asked));
    // A firmware name would go straight to update, so any dialog here comes only from a
    // non-content starter.
    QCOMPARE(handler.chooseTarget(kContentFile, "firmware_v2.bin", "/home/u/Downloads/firmware_v2.bin"),
             content ? kApp + "/update/firmware_v2.bin" : QString("/home/u/chosen"));
    QCOMPARE(asked, content ? QStringList() : QStringList{"/home/u/Downloads/firmware_v2.bin"});
}

// A fragment is ignored. A blob counts only when its inner origin is the content origin, so
// blob:null with the host in its path fails. data:, file: and empty addresses never count.
void TestDownloads::otherAddressesAlwaysAsk_data()
{
    QTest::addColumn<QUrl>("address");
    QTest::addColumn<bool>("content");

    const QString host = TAVRO_CONTENT_HOST;
    QTest::newRow("content file") << kContentFile << true;
    QTest::newRow("content file, fragment aside") << QUrl(kContentFile.toString() + "#x") << true;
    QTest::newRow("content blob") << QUrl("blob:http://" + host + "/9a1c1a1e-0000-4000-8000-000000000001") << true;
    QTest::newRow("another site") << QUrl("http://example.com/local/Tavro/files/firmware_v2.bin") << false;
    QTest::newRow("loopback site") << QUrl("http://127.0.0.1:8123/firmware_v2.bin") << false;
    QTest::newRow("content host over https") << QUrl("https://" + host + "/firmware_v2.bin") << false;
    QTest::newRow("content host, another port") << QUrl("http://" + host + ":8080/firmware_v2.bin") << false;
    QTest::newRow("content host as a sub-domain") << QUrl("http://" + host + ".evil.example/f.bin") << false;
    QTest::newRow("blob of another site") << QUrl("blob:http://example.com/9a1c1a1e") << false;
    QTest::newRow("blob naming the host in its path") << QUrl("blob:null/http://" + host + "/x") << false;
    QTest::newRow("data address") << QUrl("data:application/octet-stream;base64,aGVsbG8=") << false;
    QTest::newRow("file address") << QUrl("file:///tmp/firmware_v2.bin") << false;
    QTest::newRow("no address") << QUrl() << false;
}

void TestDownloads::otherAddressesAlwaysAsk()
{
    // Started by a content page: the download's own address decides.
    QFETCH(QUrl, address);
    QFETCH(bool, content);

    QStringList asked;
    // The address itself is recorded as started by the content page, so the starter check passes
    // for every row.
    auto starters = startedByContent(address);
    DownloadHandler handler(kApp, starters, nullptr, std::make_unique<FakeDialog>("/home/u/chosen", &asked));
    QCOMPARE(starters->isContentAddress(address), content);
    QCOMPARE(handler.chooseTarget(address, "firmware_v2.bin", "/home/u/Downloads/firmware_v2.bin"),
             content ? kApp + "/update/firmware_v2.bin" : QString("/home/u/chosen"));
    QCOMPARE(asked, content ? QStringList() : QStringList{"/home/u/Downloads/firmware_v2.bin"});
}

void TestDownloads::startersOnRecord_data()
{
    // Steps, in order: "content" (a content page asks for the file),
    // "other" (another site asks for it), "program" (no document does),
    // "back" / "reload" (a content page's history entry of the file is
    // asked for again), "left" (a content page's navigation goes to another
    // site, which may redirect back now or later), "left by a sub-resource"
    // (a request of the engine's "other" sub-resource type), "left by an
    // image" (a content page's image of another site), "other left" (another site's
    // navigation to another site), "wait" (the record's keeping time
    // passes), "stale other" (another site's request whose clock reading is
    // 500 seconds older than the last), "most of keep" (all but 100 seconds
    // of the keeping time pass), "flood" (a content page asks for as many
    // other addresses as the record keeps).
    QTest::addColumn<bool>("blob"); // the file is a blob a content page made, else a content server address
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("byContent"); // a download of the file counts as the content page's

    // The simplest case: one request by a content page, and nothing else on record.
    QTest::newRow("content page only") << false << QStringList{"content"} << true;
    QTest::newRow("nothing on record") << false << QStringList{} << false;
    QTest::newRow("the program itself") << false << QStringList{"program"} << false;
    QTest::newRow("another site too") << false << QStringList{"content", "other"} << false;
    QTest::newRow("another site first") << false << QStringList{"other", "content"} << false;
    // A non-content request for the file taints it until the keeping time runs out; after the
    // wait, the later content request stands alone.
    QTest::newRow("another site's request has run out") << false << QStringList{"other", "wait", "content"} << true;
    QTest::newRow("the content page's request has run out") << false << QStringList{"content", "wait"} << false;
    // The flood pushes the other site's entry out of the size-capped record, yet the download is
    // still expected not to count, so losing an entry by overflow does not clear its taint.
    QTest::newRow("flood forgets another site's request: nothing counts")
        << false << QStringList{"other", "flood", "content"} << false;
    // Once the flood's own marks also run out, a fresh content request counts again.
    QTest::newRow("flood, then its marks run out") << false << QStringList{"other", "flood", "wait", "content"} << true;
    QTest::newRow("flood of content requests alone") << false << QStringList{"flood", "content"} << true;
    // A clock reading older than the newest must not date the taint earlier and let it run out
    // sooner; the trace is in startersOnRecord.
    QTest::newRow("a stale clock reading does not shorten a taint")
        << false << QStringList{"other", "stale other", "most of keep", "content"} << false;
    // History navigations to the file never count as a content page's request, even after a real
    // one.
    QTest::newRow("back to a content page's history entry") << false << QStringList{"back"} << false;
    QTest::newRow("reload of a content page's history entry") << false << QStringList{"reload"} << false;
    QTest::newRow("content page, then its history entry") << false << QStringList{"content", "back"} << false;
    // A content page's subframe navigation to another site taints every later content request,
    // however long ago. An image request does not, but a sub-resource of the engine's "other" type
    // does.
    QTest::newRow("content page went to another site before") << false << QStringList{"left", "content"} << false;
    QTest::newRow("content page went to another site, even long before")
        << false << QStringList{"left", "wait", "wait", "content"} << false;
    QTest::newRow("content page went to another site after its request")
        << false << QStringList{"content", "left", "content"} << false;
    QTest::newRow("content page's image of another site") << false << QStringList{"left by an image", "content"}
                                                          << true;
    QTest::newRow("content page's other sub-resource of another site, which may be a download")
        << false << QStringList{"left by a sub-resource", "content"} << false;
    QTest::newRow("another site's navigation elsewhere") << false << QStringList{"other left", "content"} << true;

    // Blob rows: a blob with no entry, or whose entries have run out, counts as the content
    // page's. An unexpired other-site entry, or one the flood pushed out, does not.
    QTest::newRow("blob never on record") << true << QStringList{} << true;
    QTest::newRow("blob asked for by its page") << true << QStringList{"content"} << true;
    QTest::newRow("blob asked for by its page, run out: as never on record")
        << true << QStringList{"content", "wait"} << true;
    QTest::newRow("blob asked for by another site") << true << QStringList{"other"} << false;
    QTest::newRow("blob asked for by another site, run out") << true << QStringList{"other", "wait"} << true;
    QTest::newRow("blob, flood forgets another site's request") << true << QStringList{"other", "flood"} << false;
    QTest::newRow("blob, content page went to another site") << true << QStringList{"left"} << true;
}

void TestDownloads::startersOnRecord()
{
    QFETCH(bool, blob);
    QFETCH(QStringList, steps);
    QFETCH(bool, byContent);

    using Info = QWebEngineUrlRequestInfo;
    // Small limits keep the loops short: 600 seconds of keeping and at most 8 addresses.
    RequestStarters::Limits limits;
    limits.keep = std::chrono::seconds(600);
    limits.maxAddresses = 8;
    // The clock starts one hour in, so stepping back 500 seconds for "stale other" stays well
    // above the clock's zero.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    // The lambda captures now by reference, so each change below is what the record reads on its
    // next call.
    RequestStarters starters(TAVRO_CONTENT_HOST, limits, [&now] { return now; });
    const QUrl file = blob ? QUrl("blob:http://" TAVRO_CONTENT_HOST "/9a1c1a1e-0000-4000-8000-000000000001")
                           : kContentFile;
    const QUrl other("http://example.com/");
    const QUrl away("http://example.com/moved");
    for (const QString &step : steps) {
        // Each step first ticks one second, so no two entries share a reading.
        now += std::chrono::seconds(1);
        if (step == "content")
            starters.record(file, kContentPage);
        else if (step == "other")
            starters.record(file, other);
        else if (step == "program")
            starters.record(file, QUrl());
        else if (step == "back")
            starters.record(file, kContentPage, Info::ResourceTypeMainFrame, Info::NavigationTypeBackForward);
        else if (step == "reload")
            starters.record(file, kContentPage, Info::ResourceTypeSubFrame, Info::NavigationTypeReload);
        else if (step == "left")
            starters.record(away, kContentPage, Info::ResourceTypeSubFrame, Info::NavigationTypeOther);
        else if (step == "left by a sub-resource")
            starters.record(away, kContentPage, Info::ResourceTypeSubResource, Info::NavigationTypeLink);
        else if (step == "left by an image")
            starters.record(away, kContentPage, Info::ResourceTypeImage, Info::NavigationTypeLink);
        else if (step == "other left")
            starters.record(away, other, Info::ResourceTypeMainFrame, Info::NavigationTypeLink);
        else if (step == "wait")
            now += limits.keep;
        else if (step == "most of keep")
            now += limits.keep - std::chrono::seconds(100);
        // Trace of the stale row: "other" records at 1h+1s, and here the clock reads 1h+2s, so the
        // entry is made at 1h-498s before the clock is put back. "most of keep" moves the clock to
        // 1h+503s, and "content" at 1h+504s sees the first entry 503 s old, under 600, so false is
        // expected. Dating the taint from the stale reading would make it 1002 s old and expired.
        if (step == "stale other") {
            now -= std::chrono::seconds(500);
            starters.record(file, other);
            now += std::chrono::seconds(500);
        }
        // Sixteen distinct content addresses, twice the cap, made by varying the query.
        for (int i = 0; step == "flood" && i < limits.maxAddresses * 2; ++i)
            starters.record(QUrl(kContentFile.toString() + "?n=" + QString::number(i)), kContentPage);
        // The record must stay within the cap after every step, flood included.
        QVERIFY(starters.size() <= limits.maxAddresses);
    }
    QCOMPARE(starters.startedByContentPage(file), byContent);
    // contentLeftServer is expected true exactly when a step navigated a subframe, or made an
    // "other"-type sub-resource request, to another site.
    QCOMPARE(starters.contentLeftServer(), steps.contains("left") || steps.contains("left by a sub-resource"));
    // Only the content server's addresses are kept.
    starters.record(QUrl("http://example.com/f.bin"), kContentPage, Info::ResourceTypeImage);
    QVERIFY(!starters.startedByContentPage(QUrl("http://example.com/f.bin")));
}

void TestDownloads::cancelledDialog()
{
    QStringList asked;
    DownloadHandler handler(kApp, startedByContent(kContentFile), nullptr,
                            std::make_unique<FakeDialog>(QString(), &asked));
    // profile.zip always asks, and the empty answer comes back as an empty target.
    QCOMPARE(handler.chooseTarget(kContentFile, "profile.zip", "/tmp/profile.zip"), QString());
    QCOMPARE(asked, QStringList{"/tmp/profile.zip"});
}

// Values arrive as qint64, but the callback takes int, so the expected events show 32-bit
// truncation.
void TestDownloads::progress_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QStringList>("events");

    const QString p = "/opt/tavro/update/fw.bin";
    QTest::newRow("step") << qint64(1000) << qint64(250) << false << QStringList{downState(1000, 250, p)};
    // A completed download sends the real figures, then an extra 100,100 event.
    QTest::newRow("completed adds 100, 100")
        << qint64(1000) << qint64(1000) << true << QStringList{downState(1000, 1000, p), downState(100, 100, p)};
    QTest::newRow("unknown total") << qint64(-1) << qint64(10) << false << QStringList{downState(-1, 10, p)};
    // 2147483648 does not fit in an int and wraps to -2147483648; 2147483647 fits as it is.
    QTest::newRow("beyond 2 GiB wraps negative")
        << qint64(2147483648LL) << qint64(2147483647LL) << false << QStringList{downState(-2147483647 - 1, 2147483647, p)};
    // 4294967301 keeps only its low 32 bits, 5, for both total and received.
    QTest::newRow("beyond 4 GiB keeps the low 32 bits")
        << qint64(4294967296LL + 5) << qint64(4294967296LL + 5) << true << QStringList{downState(5, 5, p), downState(100, 100, p)};
}

void TestDownloads::progress()
{
    QFETCH(qint64, total);
    QFETCH(qint64, received);
    QFETCH(bool, completed);
    QFETCH(QStringList, events);

    QStringList sent;
    QStringList asked;
    // The lambda stores each callback in the same string form as downState; the starter record is
    // empty because it plays no part here.
    DownloadHandler handler(
        kApp, std::make_shared<RequestStarters>(),
        [&sent](int t, int r, const QString &path) { sent.append(downState(t, r, path)); },
        std::make_unique<FakeDialog>(QString(), &asked));
    handler.reportProgress(total, received, "/opt/tavro/update/fw.bin", completed);
    QCOMPARE(sent, events);
}

// Rows give an address, error text, a code and the exact page expected. Address and text are
// HTML-escaped with the apostrophe left as it is, and non-ASCII text passes through unchanged.
void TestDownloads::errorPage_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("html");

    QTest::newRow("plain") << "http://content.tavro.invalid/local/Tavro/client.html" << "net::ERR_CONNECTION_REFUSED"
                           << -102
                           << "<html><body bgcolor=\"white\"><h2>Failed to load URL "
                              "http://content.tavro.invalid/local/Tavro/client.html with error "
                              "net::ERR_CONNECTION_REFUSED (-102).</h2></body></html>";
    QTest::newRow("address and text are escaped")
        << "http://x/?a=<script>alert(1)</script>&b=\"" << "<b>bad</b> & 'worse'" << -105
        << "<html><body bgcolor=\"white\"><h2>Failed to load URL "
           "http://x/?a=&lt;script&gt;alert(1)&lt;/script&gt;&amp;b=&quot; with error "
           "&lt;b&gt;bad&lt;/b&gt; &amp; 'worse' (-105).</h2></body></html>";
    QTest::newRow("non-ASCII text") << QString::fromUtf8("http://x/\xE4\xB8\xAD") << QString::fromUtf8("\xC3\xA9")
                                    << 7
                                    << QString::fromUtf8("<html><body bgcolor=\"white\"><h2>Failed to load URL "
                                                         "http://x/\xE4\xB8\xAD with error \xC3\xA9 (7).</h2>"
                                                         "</body></html>");
}

void TestDownloads::errorPage()
{
    QFETCH(QString, url);
    QFETCH(QString, text);
    QFETCH(int, code);
    QFETCH(QString, html);
    QCOMPARE(ErrorPage::html(url, text, code), html);

    // The data URL carries exactly those bytes.
    const QByteArray encoded = ErrorPage::dataUrl(url, text, code).toEncoded();
    // The data URL must be the fixed prefix followed by the encoded body.
    QVERIFY(encoded.startsWith("data:text/html;base64,"));
    const QByteArray escaped = encoded.mid(int(strlen("data:text/html;base64,")));
    // Every body byte must come from the allowed set; the escaped text itself serves as the
    // failure message.
    for (char c : escaped)
        QVERIFY2(QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()%").contains(c),
                 escaped.constData());
    // Undoing the percent escaping and then the base64 must give back the page byte for byte,
    // UTF-8 included.
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromPercentEncoding(escaped))), html);
}

void TestDownloads::errorPageDataUrl()
{
    // "?>" gives Base64 with '+', '/' and '=' fill: all three escaped.
    const QByteArray prefix = "data:text/html;base64,";
    const QByteArray encoded = ErrorPage::dataUrl("?>?>", "e", 1).toEncoded();
    QVERIFY(encoded.startsWith(prefix));
    const QByteArray escaped = encoded.mid(prefix.size());
    // Base64 of the page itself, to show that this input really yields the three characters
    // checked below.
    const QByteArray base64 = ErrorPage::html("?>?>", "e", 1).toUtf8().toBase64();
    QVERIFY(base64.contains('+') && base64.contains('/') && base64.endsWith('='));
    // None of the three may stand unescaped in the URL; each must appear in its %XX form.
    QVERIFY(!escaped.contains('+') && !escaped.contains('/') && !escaped.contains('='));
    QVERIFY(escaped.contains("%2B") && escaped.contains("%2F") && escaped.contains("%3D"));
}

void TestDownloads::errorPageSkipsAbortedLoads()
{
    // Code -3 gives no error page; -105 and the fallback -2 do.
    QVERIFY(!ErrorPage::shouldShow(-3));
    QVERIFY(ErrorPage::shouldShow(-105));
    QVERIFY(ErrorPage::shouldShow(-2));
}

// Known engine names, trimmed of blanks, map to their code with net:: in front. "HTTP ERROR" with
// a three-digit status maps to -379 and ERR_HTTP_RESPONSE_CODE_FAILURE. Anything else
// (ERR_ABORTED, lower case, a missing prefix, a name inside other text, an empty line, a
// four-digit status) falls back to -2 and net::ERR_FAILED.
void TestDownloads::errorPageLabel_data()
{
    QTest::addColumn<QString>("label"); // the error-code line of the engine's error page
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("refused") << "ERR_CONNECTION_REFUSED" << -102 << "net::ERR_CONNECTION_REFUSED";
    QTest::newRow("not resolved, with blanks") << "\n  ERR_NAME_NOT_RESOLVED " << -105
                                               << "net::ERR_NAME_NOT_RESOLVED";
    QTest::newRow("timed out") << "ERR_CONNECTION_TIMED_OUT" << -118 << "net::ERR_CONNECTION_TIMED_OUT";
    QTest::newRow("certificate") << "ERR_CERT_AUTHORITY_INVALID" << -202 << "net::ERR_CERT_AUTHORITY_INVALID";
    QTest::newRow("unsafe port") << "ERR_UNSAFE_PORT" << -312 << "net::ERR_UNSAFE_PORT";
    QTest::newRow("empty response") << "ERR_EMPTY_RESPONSE" << -324 << "net::ERR_EMPTY_RESPONSE";
    QTest::newRow("cache miss") << "ERR_CACHE_MISS" << -400 << "net::ERR_CACHE_MISS";
    QTest::newRow("DNS timed out") << "ERR_DNS_TIMED_OUT" << -803 << "net::ERR_DNS_TIMED_OUT";
    QTest::newRow("error status without a page")
        << "HTTP ERROR 404" << -379 << "net::ERR_HTTP_RESPONSE_CODE_FAILURE";
    QTest::newRow("generic name") << "ERR_FAILED" << -2 << "net::ERR_FAILED";
    QTest::newRow("unknown name") << "ERR_NOT_AN_ERROR_OF_THE_ENGINE" << -2 << "net::ERR_FAILED";
    QTest::newRow("aborted is no page's error") << "ERR_ABORTED" << -2 << "net::ERR_FAILED";
    QTest::newRow("lower case") << "err_connection_refused" << -2 << "net::ERR_FAILED";
    QTest::newRow("name without prefix") << "CONNECTION_REFUSED" << -2 << "net::ERR_FAILED";
    QTest::newRow("name inside a sentence") << "see ERR_CONNECTION_REFUSED" << -2 << "net::ERR_FAILED";
    QTest::newRow("no line") << "" << -2 << "net::ERR_FAILED";
    QTest::newRow("status of four digits") << "HTTP ERROR 4040" << -2 << "net::ERR_FAILED";
}

void TestDownloads::errorPageLabel()
{
    QFETCH(QString, label);
    QFETCH(int, code);
    QFETCH(QString, text);
    // The label is parsed once, and both the code and the text must match the row.
    const NetError error = NetError::fromErrorPageLabel(label);
    QCOMPARE(error.code(), code);
    QCOMPARE(error.text(), text);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestDownloads)
#include "tst_downloads.moc"
