// Pages of other origins with real pages: they get no native functions,
// cannot use the channel on their own, and sub-frames get no channel.
#include "tests/support/PageFixture.h"

#include "client/browser/PageBridge.h"

#include <QFile>
#include <QJsonArray>
#include <QtTest>

namespace {
constexpr int kWaitMs = PageFixture::kWaitMs;
} // namespace

class ForeignPages : public QObject
{
    Q_OBJECT
public:
    explicit ForeignPages(PageFixture &fixture) : f(fixture) {}

private slots:
    void initTestCase();
    void init();

    void foreignPageGetsNothing_data();
    void foreignPageGetsNothing();
    void foreignPageCannotUseChannel();
    void subFrameHasNoChannel();

private:
    PageFixture &f;
};

void ForeignPages::initTestCase()
{
    QVERIFY(f.window());
    f.installTestHandler();
}

void ForeignPages::init()
{
    QVERIFY(f.reset());
}

void ForeignPages::foreignPageGetsNothing_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::newRow("other site") << f.foreign().url("/page.html");
    QTest::newRow("data page") << QUrl(QStringLiteral("data:text/html,")
                                       + QString::fromUtf8(QUrl::toPercentEncoding(LoggingPage::html())));
}

void ForeignPages::foreignPageGetsNothing()
{
    QFETCH(QUrl, url);
    QVERIFY(f.loadInto(f.window()->view(), url));
    const PageLog page = f.mainLog();
    QCOMPARE(page.js("typeof window.ClientRequest + typeof window.cefQueryCancel + typeof window.setMessageCallback")
                 .toString(),
             QStringLiteral("undefinedundefinedundefined"));
    QCOMPARE(page.js("typeof window.QWebChannel").toString(), QStringLiteral("undefined"));
}

void ForeignPages::foreignPageCannotUseChannel()
{
    QVERIFY(f.loadInto(f.window()->view(), f.foreign().url("/page.html")));
    QFile library(":/qtwebchannel/qwebchannel.js");
    QVERIFY(library.open(QIODevice::ReadOnly));
    const PageLog page = f.mainLog();
    // The page reaches the channel object on its own and calls it.
    page.js(QString::fromUtf8(library.readAll()) + R"(
        window.attempt = 'waiting';
        new QWebChannel(qt.webChannelTransport, function (channel) {
            var b = channel.objects.tavroBridge;
            b.pageEvent.connect(function (name) { log.push(['event', name]); });
            b.attach('forged');
            b.query('forged', 1, 'echo:forged', function (answer) { log.push(['answer', answer]); });
            if (b.deleteLater)
                b.deleteLater();
            window.attempt = 'sent';
        });)");
    QVERIFY(QTest::qWaitFor([&] { return page.js("attempt").toString() == "sent"; }, kWaitMs));
    f.client().SendDevicesChanged();
    // A page of the content origin in another view proves the channel turned.
    QCefWebView probe(nullptr, 1, f.client());
    probe.resize(100, 100);
    probe.load(f.content().url("/probe.html"));
    QVERIFY(f.waitForRecorded(probe, f.content().url("/probe.html")));
    QVERIFY(f.roundTrip(probe.ownBrowser()));
    QVERIFY(f.roundTrip(probe.ownBrowser()));
    QVERIFY(f.queries().isEmpty());
    // No event; the forged query's call came back without an answer.
    QVERIFY(page.waitForEntries(1));
    // One entry; spelled with QJsonValue, since clang takes a braced list
    // holding just one QJsonArray for a copy of that array.
    QCOMPARE(page.entries(), (QJsonArray{QJsonValue(QJsonArray{"answer", QJsonValue()})}));
    QVERIFY(f.mainPage()->bridge()); // the page cannot take its bridge away
    f.client().setCurrentListener(f.window()->view());
}

void ForeignPages::subFrameHasNoChannel()
{
    f.foreign().setPage("/frame.html", "<script>parent.postMessage(typeof qt === 'undefined' ? 'none' : "
                                       "(qt.webChannelTransport ? 'transport' : 'qt'), '*');</script>");
    f.content().setPage("/framed.html", QByteArray(LoggingPage::html()) + "<script>addEventListener('message', function (e) {"
                                        " log.push(['frame', e.data]); });</script><iframe src=\""
                                        + f.foreign().url("/frame.html").toEncoded() + "\"></iframe>");
    QVERIFY(f.loadInto(f.window()->view(), f.content().url("/framed.html")));
    const PageLog page = f.mainLog();
    QVERIFY(QTest::qWaitFor([&] {
        const QJsonArray entries = page.entries();
        for (const auto &entry : entries)
            if (entry.toArray().at(0).toString() == QLatin1String("frame"))
                return true;
        return false;
    }, kWaitMs));
    for (const auto &entry : page.entries())
        if (entry.toArray().at(0).toString() == QLatin1String("frame"))
            QCOMPARE(entry.toArray().at(1).toString(), QStringLiteral("none"));
}

int main(int argc, char **argv)
{
    PageFixture fixture(argc, argv);
    if (!fixture.started())
        return 1;
    ForeignPages test(fixture);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_foreign_pages.moc"
