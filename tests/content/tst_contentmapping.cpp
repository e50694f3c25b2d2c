#include "PackBytes.h"

#include "client/browser/content/ContentMapping.h"
#include "client/browser/content/ContentRewrite.h"
#include "client/browser/content/ResourcePack.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kHost = QStringLiteral("content.tavro.invalid");
const QString B = QStringLiteral("http://content.tavro.invalid/");
const QString L = B + QStringLiteral("local/");
// Same length as the content host, so its addresses cut like local ones.
const QString kTwinHost = QStringLiteral("http://contenX.tavro.invalid/local/");
} // namespace

class TestContentMapping : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void map_data();
    void map();
    void screenImage();
    void screenImageStaysInAppFolder_data();
    void screenImageStaysInAppFolder();
    void rewrite_data();
    void rewrite();

private:
    QTemporaryDir m_dir;
    QString m_appFolder;
    ResourcePack m_pack;
    std::unique_ptr<ContentMapping> m_mapping;
};

void TestContentMapping::initTestCase()
{
    m_appFolder = m_dir.filePath("app");
    QVERIFY(QDir().mkpath(m_appFolder + "/Tavro"));
    QImage screen(320, 172, QImage::Format_RGB32);
    screen.fill(Qt::red);
    // Stored as BMP: the answer must still be PNG.
    QVERIFY(screen.save(m_appFolder + "/Tavro/screen_1.png", "BMP"));
    QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(m_dir.filePath("screen_out.png"), "PNG"));
    QFile notImage(m_appFolder + "/Tavro/screen_2.png");
    QVERIFY(notImage.open(QIODevice::WriteOnly) && notImage.write("not an image") > 0);
    notImage.close();

    const packbytes::Files files{
        {"theme/Tavro/bbs/index.html", "bbs home"},
        {"theme/Tavro/bbs/my/profile/index.html", "profile"},
        {"theme/Tavro/bbs/_nuxt/app.js", "nuxt app"},
        {"theme/Tavro/img/logo.png", "PNGDATA"},
        {"theme/Tavro/img/anim.gif", "GIFDATA"},
        {"theme/Tavro/img/my logo.png", "SPACED IMAGE"},
        {"theme/Tavro/IMG.PNG", "capitals"},
        {"theme/Tavro/page%20one.html", "percent page"},
        {"theme/Tavro/page one.html", "space page"},
        {"theme/Tavro/sound/beep.mp3", QByteArray(1000, 'm')},
        {"theme/Tavro/sound/my beep.mp3", "spaced sound"},
        {"theme/Tavro/js/app.js", "script"},
        {"theme/Tavro/css/site.css", "style"},
        {"theme/Tavro/client.html", "client"},
        {"theme/Tavro/empty.html", ""},
    };
    const QString packPath = m_dir.filePath("theme.pak");
    QVERIFY(packbytes::write(packPath, packbytes::build(files)));
    QVERIFY(m_pack.load(packPath));

    ContentMapping::Settings settings;
    settings.host = kHost;
    settings.editionName = "Tavro";
    settings.appFolder = m_appFolder;
    settings.themeRoot = m_appFolder + "/theme";
    m_mapping = std::make_unique<ContentMapping>(settings, &m_pack);
    QCOMPARE(m_mapping->baseAddress(), B);
    QCOMPARE(m_mapping->localPrefix(), L);
}

void TestContentMapping::map_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<QByteArray>("mime");
    QTest::addColumn<QByteArray>("statusText");
    QTest::addColumn<QByteArray>("headers"); // "name=value;" for each extra header
    QTest::addColumn<QByteArray>("body");

    const QByteArray none;
    QTest::newRow("base address is the bbs index") << B << true << QByteArray("text/html") << none << none
                                                   << QByteArray("bbs home");
    QTest::newRow("my/profile/ is the profile index") << B + "my/profile/" << true << QByteArray("text/html")
                                                      << none << none << QByteArray("profile");
    QTest::newRow("_nuxt under the base goes to bbs/_nuxt")
        << B + "_nuxt/app.js" << true << QByteArray("application/javascript") << none << none
        << QByteArray("nuxt app");
    QTest::newRow("_nuxt under local is rewritten once more: network")
        << L + "Tavro/bbs/_nuxt/app.js" << false << none << none << none << none;
    QTest::newRow("png with a query is a page") << L + "Tavro/img/logo.png?v=2" << true
                                                << QByteArray("text/html") << none << none << QByteArray("PNGDATA");
    QTest::newRow("png from the pack") << L + "Tavro/img/logo.png" << true << QByteArray("image/png") << none
                                       << none << QByteArray("PNGDATA");
    QTest::newRow("gif from the pack is sent as png") << L + "Tavro/img/anim.gif" << true
                                                      << QByteArray("image/png") << none << none
                                                      << QByteArray("GIFDATA");
    QTest::newRow("capital .PNG is a page") << L + "Tavro/IMG.PNG" << true << QByteArray("text/html") << none
                                            << none << QByteArray("capitals");
    QTest::newRow("page keeps %20") << L + "Tavro/page%20one.html" << true << QByteArray("text/html") << none
                                    << none << QByteArray("percent page");
    QTest::newRow("image decodes %20") << L + "Tavro/img/my%20logo.png" << true << QByteArray("image/png")
                                       << none << none << QByteArray("SPACED IMAGE");
    QTest::newRow("sound of 1000 bytes")
        << L + "Tavro/sound/beep.mp3" << true << QByteArray("audio/mpeg") << QByteArray("ok")
        << QByteArray("accept-ranges=bytes;Content-Length=1000;") << QByteArray(1000, 'm');
    QTest::newRow("sound decodes %20")
        << L + "Tavro/sound/my%20beep.mp3" << true << QByteArray("audio/mpeg") << QByteArray("ok")
        << QByteArray("accept-ranges=bytes;Content-Length=12;") << QByteArray("spaced sound");
    QTest::newRow("script") << L + "Tavro/js/app.js" << true << QByteArray("application/javascript") << none
                            << none << QByteArray("script");
    QTest::newRow("style sheet") << L + "Tavro/css/site.css" << true << QByteArray("text/css") << none << none
                                 << QByteArray("style");
    QTest::newRow("page with a query") << L + "Tavro/client.html?x=1&y=2" << true << QByteArray("text/html")
                                       << none << none << QByteArray("client");
    QTest::newRow("missing key: network") << L + "Tavro/none.html" << false << none << none << none << none;
    QTest::newRow("empty content: network") << L + "Tavro/empty.html" << false << none << none << none << none;
    QTest::newRow("missing image: network") << L + "Tavro/img/none.png" << false << none << none << none << none;
    QTest::newRow("missing sound: network") << L + "Tavro/none.mp3" << false << none << none << none << none;
    QTest::newRow("no 'local': network") << B + "api/devices" << false << none << none << none << none;
    QTest::newRow("other server with 'local' is cut like a local address")
        << kTwinHost + "Tavro/client.html" << true << QByteArray("text/html") << none << none
        << QByteArray("client");
    QTest::newRow("other server whose cut key is unknown: network")
        << "https://cdn.example/local/Tavro/client.html" << false << none << none << none << none;
    QTest::newRow("local in capitals is not local") << B + "LOCAL/Tavro/client.html" << false << none << none
                                                    << none << none;
}

void TestContentMapping::map()
{
    QFETCH(QString, url);
    QFETCH(bool, handled);
    QFETCH(QByteArray, mime);
    QFETCH(QByteArray, statusText);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);

    const ContentReply reply = m_mapping->map(url);
    QCOMPARE(reply.handled, handled);
    if (!handled)
        return;
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.mimeType, mime);
    QCOMPARE(reply.statusText, statusText);
    QByteArray gotHeaders;
    for (const auto &h : reply.headers)
        gotHeaders += h.first + '=' + h.second + ';';
    QCOMPARE(gotHeaders, headers);
    QCOMPARE(reply.body, body);
}

void TestContentMapping::screenImage()
{
    // devices/TZ583M/ is dropped from the file path: Tavro/screen_1.png.
    const ContentReply reply = m_mapping->map(L + "Tavro/devices/TZ583M/screen_1.png");
    QVERIFY(reply.handled);
    QCOMPARE(reply.mimeType, QByteArray("image/png"));
    QVERIFY(reply.body.startsWith("\x89PNG"));
    const QImage image = QImage::fromData(reply.body, "PNG");
    QCOMPARE(image.size(), QSize(320, 172));
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::red));

    QVERIFY(!m_mapping->map(L + "Tavro/devices/TZ583M/screen_9.png").handled); // missing file
    QVERIFY(!m_mapping->map(L + "Tavro/screen_2.png").handled);               // not an image
}

void TestContentMapping::screenImageStaysInAppFolder_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("plain ..") << "../screen_out.png";
    QTest::newRow("escaped dots") << "%2e%2e/screen_out.png";
    QTest::newRow("escaped slash") << "..%2Fscreen_out.png";
    QTest::newRow("deeper") << "Tavro/../../screen_out.png";
    QTest::newRow("absolute after decoding") << "%2F..%2F..%2Fscreen_out.png";
    QTest::newRow("dropped folder makes ..") << "..devices/TZ583M//screen_out.png";
    QTest::newRow("NUL") << "Tavro/screen_1.png%00.png";
    QTest::newRow("the folder itself") << "screen_%2F..";
}

void TestContentMapping::screenImageStaysInAppFolder()
{
    QFETCH(QString, key);
    QVERIFY(QFile::exists(m_dir.filePath("screen_out.png")));
    QCOMPARE(m_mapping->screenImagePath(key), QString());
    QVERIFY(!m_mapping->map(L + key).handled);
}

void TestContentMapping::rewrite_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("target");

    const QString font = B + "frontend/web/css/element-icons.woff";
    const QString portal = "https://portal.example/home";
    QTest::newRow("ttf") << "https://cdn.example/fonts/a.ttf" << font;
    QTest::newRow("woff2 holds .woff") << L + "Tavro/fonts/a.woff2?v=1" << font;
    QTest::newRow("the icon font itself stays") << font << QString();
    QTest::newRow("live page") << L + "Tavro/live.html" << portal;
    QTest::newRow("live page that names a font ends at the portal") << B + "live.html?f=x.woff" << portal;
    QTest::newRow("other address stays") << L + "Tavro/client.html" << QString();
    QTest::newRow("TTF in capitals stays") << B + "A.TTF" << QString();
}

void TestContentMapping::rewrite()
{
    QFETCH(QString, url);
    QFETCH(QString, target);
    const ContentRewrite rewrite(kHost, "https://portal.example/home");
    QCOMPARE(rewrite.target(url), target);
}

QTEST_GUILESS_MAIN(TestContentMapping)
#include "tst_contentmapping.moc"
