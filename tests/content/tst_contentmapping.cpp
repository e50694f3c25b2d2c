/*
 * Checks how ContentMapping turns addresses on the content host into answers from a resource pack
 * or from screen images on disk, how ContentRewrite redirects font and live-page addresses, and
 * how the same screen-image requests fare through a running ContentServer. initTestCase must run
 * first. It fills a temporary application folder with screen images, a non-image, decoy images and
 * symbolic links. It writes and loads a pack and builds the single mapping that the map and
 * screen-image tests share. Each *_data function feeds rows to the test of the same name, and a
 * reply whose handled flag is false leaves the address to the network.
 */
#include "PackBytes.h"

#include "client/browser/content/ContentMapping.h"
#include "client/browser/content/ContentRewrite.h"
#include "client/browser/content/ContentServer.h"
#include "client/browser/content/ResourcePack.h"

#include <QBuffer>
#include <QDir>
#include <QHostAddress>
#include <QImage>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The host that both the mapping and fetch's raw requests name; B and L must equal what the
// mapping derives from it, which initTestCase checks against baseAddress() and localPrefix().
const QString kHost = QStringLiteral("content.tavro.invalid");
const QString B = QStringLiteral("http://content.tavro.invalid/");
const QString L = B + QStringLiteral("local/");
// Same length as the content host, so its addresses cut like local ones.
const QString kTwinHost = QStringLiteral("http://contenX.tavro.invalid/local/");
constexpr int kWaitMs = 30000; // guards against a hang only

// One request on its own connection to the responder at `port`: the status
// code and the body of its answer (0 when none came).
QPair<int, QByteArray> fetch(quint16 port, const QByteArray &target)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(kWaitMs))
        return {0, QByteArray()};
    // Connection: close lets the answer be read until the responder ends the connection, so no
    // length or chunk framing has to be parsed here.
    socket.write("GET " + target + " HTTP/1.1\r\nHost: " + kHost.toLatin1() + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    // The loop stops when the peer closes or when nothing arrives within kWaitMs; the readAll
    // after it takes the bytes that came together with the close.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kWaitMs))
        answer += socket.readAll();
    answer += socket.readAll();
    // Only the first head counts: the status is the second blank-separated word of the status
    // line, so "HTTP/1.1 200 OK" gives 200, and a line with no second word gives 0 through toInt.
    const int headEnd = answer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return {0, QByteArray()};
    return {answer.left(headEnd).split(' ').value(1).toInt(), answer.mid(headEnd + 4)};
}

// Rows tell which file was answered by its pixel at (0,0): decoys and the screen folder's screen_3
// are blue, names with a blank or non-ASCII characters green, and screen_1 red.
QImage sample(const QColor &colour)
{
    QImage image(4, 2, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}
} // namespace

// Members are destroyed in reverse order of declaration, so m_mapping, which holds a pointer to
// m_pack, goes before m_pack, and both go before m_dir removes the files.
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
    void screenImageRequests_data();
    void screenImageRequests();
    void screenImageRequestsThroughResponder_data();
    void screenImageRequestsThroughResponder();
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
    // 320×172 and red, so screenImage can tell the answer is this very file, decoded from BMP and
    // encoded again as PNG.
    QImage screen(320, 172, QImage::Format_RGB32);
    screen.fill(Qt::red);
    // Stored as BMP: the answer must still be PNG.
    QVERIFY(screen.save(m_appFolder + "/Tavro/screen_1.png", "BMP"));
    // Lies in m_dir, outside the application folder; every traversal row aims at it.
    QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(m_dir.filePath("screen_out.png"), "PNG"));
    // Holds text under a .png name, so decoding fails and screenImage expects the request to be
    // left to the network.
    QFile notImage(m_appFolder + "/Tavro/screen_2.png");
    QVERIFY(notImage.open(QIODevice::WriteOnly) && notImage.write("not an image") > 0);
    notImage.close();

    // Images the screen-image rule must not reach: other files of the
    // application folder, and files of the screen folder without "screen_".
    QVERIFY(QDir().mkpath(m_appFolder + "/screen"));
    // Copies with screen_ names below the edition and screen folders, in other/ and in the
    // application folder itself must all be refused; the rows expect answers only for files lying
    // directly in the edition folder or the screen folder whose names hold screen_.
    QVERIFY(QDir().mkpath(m_appFolder + "/Tavro/sub"));
    QVERIFY(sample(Qt::blue).save(m_appFolder + "/screen/photo.jpg", "PNG"));
    QVERIFY(sample(Qt::blue).save(m_appFolder + "/screen/screen_3.png", "PNG"));
    QVERIFY(sample(Qt::blue).save(m_appFolder + "/Tavro/photo.png", "PNG"));
    QVERIFY(sample(Qt::blue).save(m_appFolder + "/screen_7.png", "PNG"));
    QVERIFY(sample(Qt::blue).save(m_appFolder + "/Tavro/sub/screen_4.png", "PNG"));
    QVERIFY(QDir().mkpath(m_appFolder + "/screen/sub"));
    QVERIFY(QDir().mkpath(m_appFolder + "/other"));
    QVERIFY(sample(Qt::blue).save(m_appFolder + "/screen/sub/screen_8.png", "PNG"));
    QVERIFY(sample(Qt::blue).save(m_appFolder + "/other/screen_9.png", "PNG"));
    QVERIFY(sample(Qt::blue).save(m_appFolder + "/screen/screen.png", "PNG"));
    // Three links with screen_ names in the edition folder: to photo.jpg in the screen folder, to
    // photo.png beside them, and to screen_3.png, which is served when named directly; the rows
    // refuse all three, so a link is refused even when its target would be answered.
    QVERIFY(QFile::link(m_appFolder + "/screen/photo.jpg", m_appFolder + "/Tavro/screen_link.png"));
    QVERIFY(QFile::link(m_appFolder + "/Tavro/photo.png", m_appFolder + "/Tavro/screen_inside.png"));
    QVERIFY(QFile::link(m_appFolder + "/screen/screen_3.png", m_appFolder + "/Tavro/screen_out_link.png"));
    // Legitimate names of the screen folder.
    QVERIFY(sample(Qt::green).save(m_appFolder + "/Tavro/my screen_5.png", "PNG"));
    // The name is written as escaped UTF-8 bytes; screenImageRequests asks for the same bytes
    // percent-encoded and expects this green image.
    QVERIFY(sample(Qt::green).save(m_appFolder + QString::fromUtf8("/Tavro/\xE5\x9B\xBE\xE7\x89\x87 screen_6.png"), "PNG"));

    // Keys start with theme/ and the edition folder: a local address drops the local prefix and
    // looks up theme/ plus the rest, so L + "Tavro/js/app.js" finds theme/Tavro/js/app.js. Both
    // page%20one.html and page one.html exist so rows can tell whether %20 was decoded; beep.mp3
    // has 1000 bytes to match its Content-Length row, and empty.html has none so its row expects
    // the network.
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
    // The pack file stays in m_dir so screenImageRequestsThroughResponder can load it again into
    // each of its servers.
    const QString packPath = m_dir.filePath("theme.pak");
    QVERIFY(packbytes::write(packPath, packbytes::build(files)));
    QVERIFY(m_pack.load(packPath));

    // The same four settings are built again for each responder, so this mapping and the one
    // inside ContentServer see the same folders.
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
    // Unhandled rows leave every column after handled empty, since map() compares nothing else for
    // them.
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<QByteArray>("mime");
    QTest::addColumn<QByteArray>("statusText");
    QTest::addColumn<QByteArray>("headers"); // "name=value;" for each extra header
    QTest::addColumn<QByteArray>("body");

    const QByteArray none;
    // The base address serves bbs/index.html, and an address ending in a slash serves the
    // index.html below it.
    QTest::newRow("base address is the bbs index") << B << true << QByteArray("text/html") << none << none
                                                   << QByteArray("bbs home");
    QTest::newRow("my/profile/ is the profile index") << B + "my/profile/" << true << QByteArray("text/html")
                                                      << none << none << QByteArray("profile");
    // Under the base address _nuxt/ is looked up below bbs/, so B + "_nuxt/app.js" finds
    // theme/Tavro/bbs/_nuxt/app.js.
    QTest::newRow("_nuxt under the base goes to bbs/_nuxt")
        << B + "_nuxt/app.js" << true << QByteArray("application/javascript") << none << none
        << QByteArray("nuxt app");
    // A local address naming that same entry is not served from the pack even though the key
    // exists; it goes to the network.
    QTest::newRow("_nuxt under local is rewritten once more: network")
        << L + "Tavro/bbs/_nuxt/app.js" << false << none << none << none << none;
    // The query is dropped for the lookup, yet the answer is typed text/html; with the capital
    // .PNG row, these rows pin that a query or capital letters make a .png address a page.
    QTest::newRow("png with a query is a page") << L + "Tavro/img/logo.png?v=2" << true
                                                << QByteArray("text/html") << none << none << QByteArray("PNGDATA");
    QTest::newRow("png from the pack") << L + "Tavro/img/logo.png" << true << QByteArray("image/png") << none
                                       << none << QByteArray("PNGDATA");
    // The GIF bytes come back unchanged but typed image/png.
    QTest::newRow("gif from the pack is sent as png") << L + "Tavro/img/anim.gif" << true
                                                      << QByteArray("image/png") << none << none
                                                      << QByteArray("GIFDATA");
    QTest::newRow("capital .PNG is a page") << L + "Tavro/IMG.PNG" << true << QByteArray("text/html") << none
                                            << none << QByteArray("capitals");
    // Pages keep %20 in the key, so page%20one.html is found; images and sounds decode it, so
    // my%20logo.png finds "my logo.png".
    QTest::newRow("page keeps %20") << L + "Tavro/page%20one.html" << true << QByteArray("text/html") << none
                                    << none << QByteArray("percent page");
    QTest::newRow("image decodes %20") << L + "Tavro/img/my%20logo.png" << true << QByteArray("image/png")
                                       << none << none << QByteArray("SPACED IMAGE");
    // Sounds carry status text "ok" and the headers accept-ranges and Content-Length in that
    // order, the length equal to the body: 1000 here, 12 for "spaced sound".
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
    // A missing key, an entry of no bytes, a missing image or sound, and an address without local/
    // all leave the reply unhandled.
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
    // The local segment is matched case-sensitively, so LOCAL/ goes to the network.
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
    // Extra headers are joined in their order as name=value; so a row pins both which headers come
    // and their order.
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
    // The file on disk is BMP, so the PNG signature shows the answer was encoded again; the size
    // and the red pixel show it is screen_1's picture.
    QVERIFY(reply.handled);
    QCOMPARE(reply.mimeType, QByteArray("image/png"));
    QVERIFY(reply.body.startsWith("\x89PNG"));
    const QImage image = QImage::fromData(reply.body, "PNG");
    QCOMPARE(image.size(), QSize(320, 172));
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::red));

    // screen_9.png exists only under other/, so the device path finds no such file in the edition
    // folder.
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
    // Dropping devices/TZ583M/ turns "..devices/TZ583M//screen_out.png" into "../screen_out.png",
    // so the climb out appears only after that step.
    QTest::newRow("dropped folder makes ..") << "..devices/TZ583M//screen_out.png";
    // %00 decodes to a NUL between screen_1.png and a second .png suffix; the real screen_1.png
    // must not be answered through it.
    QTest::newRow("NUL") << "Tavro/screen_1.png%00.png";
    // screen_%2F.. decodes to screen_/.., which names the application folder itself rather than a
    // file.
    QTest::newRow("the folder itself") << "screen_%2F..";
}

// Both the path lookup and map() must refuse: screenImagePath gives an empty string and the reply
// stays unhandled.
void TestContentMapping::screenImageStaysInAppFolder()
{
    QFETCH(QString, key);
    // The target exists in every row, so each refusal comes from the rule and not from a missing
    // file.
    QVERIFY(QFile::exists(m_dir.filePath("screen_out.png")));
    QCOMPARE(m_mapping->screenImagePath(key), QString());
    QVERIFY(!m_mapping->map(L + key).handled);
}

void TestContentMapping::screenImageRequests_data()
{
    QTest::addColumn<QString>("key"); // the address after the local prefix
    QTest::addColumn<QColor>("colour"); // of the image answered; invalid: not answered

    const QColor refused;
    // The forms that reached other images of the application folder.
    QTest::newRow("dot-dot after screen_ into the screen folder") << "screen_/../screen/photo.jpg?.png" << refused;
    // These rows and the one above all resolve to photo.jpg in the screen folder: the screen_
    // segment is undone by .., and the only .png is in the query.
    QTest::newRow("escaped slashes") << "screen_%2f..%2fscreen%2fphoto.jpg?.png" << refused;
    QTest::newRow("escaped slashes in capitals") << "screen_%2F..%2Fscreen%2Fphoto.jpg?.png" << refused;
    QTest::newRow("escaped dots") << "screen_/%2e%2e/screen/photo.jpg?.png" << refused;
    // Tavro/screen_/../photo.png resolves to Tavro/photo.png, whose name lacks screen_; the next
    // two rows reach the same file through escapes and a folder named sub.
    QTest::newRow("screen folder file without screen_") << "Tavro/screen_/../photo.png" << refused;
    QTest::newRow("escaped way to a file without screen_") << "Tavro/screen_%2F..%2Fphoto.png" << refused;
    QTest::newRow("screen_ only in a folder name") << "Tavro/screen_%2F..%2Fsub/../photo.png" << refused;
    QTest::newRow("below the edition folder") << "Tavro/sub/screen_4.png" << refused;
    QTest::newRow("below the screen folder") << "screen/sub/screen_8.png" << refused;
    QTest::newRow("another folder of the application folder") << "other/screen_9.png" << refused;
    QTest::newRow("the application folder itself") << "screen_7.png" << refused;
    // screen/../screen_7.png resolves to screen_7.png in the application folder itself, which is
    // neither served folder.
    QTest::newRow("out of the screen folder into the application folder") << "screen/../screen_7.png" << refused;
    QTest::newRow("escaped way out of the screen folder") << "screen%2F..%2Fscreen_7.png" << refused;
    QTest::newRow("screen folder name without screen_") << "screen/screen.png" << refused;
    // The query holds screen_ and .png, but the file reached is photo.jpg.
    QTest::newRow("screen folder file, screen_ only in the query") << "screen/photo.jpg?screen_.png" << refused;
    QTest::newRow("link out of the edition folder") << "Tavro/devices/TZ583M/screen_link.png" << refused;
    QTest::newRow("link from the edition folder into the screen folder")
        << "Tavro/devices/TZ583M/screen_out_link.png" << refused;
    QTest::newRow("link to a file without screen_") << "Tavro/devices/TZ583M/screen_inside.png" << refused;
    // The forms the page uses.
    QTest::newRow("device path") << "Tavro/devices/TZ583M/screen_1.png" << QColor(Qt::red);
    QTest::newRow("screen folder path") << "Tavro/screen_1.png" << QColor(Qt::red);
    QTest::newRow("escaped blank") << "Tavro/devices/TZ583M/my%20screen_5.png" << QColor(Qt::green);
    QTest::newRow("escaped UTF-8 name")
        << "Tavro/devices/TZ583M/%E5%9B%BE%E7%89%87%20screen_6.png" << QColor(Qt::green);
    // Decoding %2F gives the device path of the first row of this group, so the answer is again
    // red.
    QTest::newRow("escaped separators of the device path")
        << "Tavro%2Fdevices%2FTZ583M%2Fscreen_1.png" << QColor(Qt::red);
    // The screen folder, where the page's imported and saved images lie.
    QTest::newRow("screen folder image") << "screen/screen_3.png" << QColor(Qt::blue);
    QTest::newRow("screen folder image, escaped separator") << "screen%2Fscreen_3.png" << QColor(Qt::blue);
    QTest::newRow("screen folder image with the device path")
        << "screen/devices/TZ583M/screen_3.png" << QColor(Qt::blue);
    // With devices/TZ583M/ dropped this reads Tavro/screen_x/../../screen/screen_3.png, which
    // resolves to screen/screen_3.png in the screen folder, so the blue image is answered.
    QTest::newRow("screen folder image reached through another folder")
        << "Tavro/devices/TZ583M/screen_x/../../screen/screen_3.png" << QColor(Qt::blue);
    QTest::newRow("escaped way to the screen folder image")
        << "Tavro%2Fscreen_x%2F..%2F..%2Fscreen%2Fscreen_3.png" << QColor(Qt::blue);
}

void TestContentMapping::screenImageRequests()
{
    QFETCH(QString, key);
    QFETCH(QColor, colour);
    const ContentReply reply = m_mapping->map(L + key);
    // handled must equal the colour's validity; answered rows must decode as PNG with the expected
    // pixel.
    QCOMPARE(reply.handled, colour.isValid());
    if (!colour.isValid())
        return;
    QCOMPARE(reply.mimeType, QByteArray("image/png"));
    QCOMPARE(QImage::fromData(reply.body, "PNG").pixelColor(0, 0), colour);
}

void TestContentMapping::screenImageRequestsThroughResponder_data()
{
    // The rows are reused unchanged, so the mapping and the responder are held to the same
    // answers.
    screenImageRequests_data();
}

void TestContentMapping::screenImageRequestsThroughResponder()
{
    // The same requests as a local process sends them, byte for byte.
    QFETCH(QString, key);
    QFETCH(QColor, colour);
    ContentMapping::Settings settings;
    settings.host = kHost;
    settings.editionName = "Tavro";
    settings.appFolder = m_appFolder;
    settings.themeRoot = m_appFolder + "/theme";
    // Each row gets a responder of its own with the same pack; start's error text becomes the
    // failure message.
    ContentServer server(settings);
    QVERIFY(server.loadPack(m_dir.filePath("theme.pak")));
    QVERIFY2(server.start(), qPrintable(server.errorText()));

    // The key goes out as UTF-8 bytes after /local/ with no further escaping, so every escape in
    // the key reaches the responder as written.
    const QPair<int, QByteArray> answer = fetch(server.port(), "/local/" + key.toUtf8());
    if (!colour.isValid()) {
        // Refusal is checked loosely: any status but 200 and no PNG signature in the body,
        // whatever the responder does with an address it does not map.
        QVERIFY(answer.first != 200);
        QVERIFY(!answer.second.startsWith("\x89PNG"));
        return;
    }
    QCOMPARE(answer.first, 200);
    QCOMPARE(QImage::fromData(answer.second, "PNG").pixelColor(0, 0), colour);
}

void TestContentMapping::rewrite_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("byContentPage"); // a content page asked for it
    QTest::addColumn<QString>("target");

    // Every font a content page asks for goes to this one icon font under the base address; a
    // .woff2 address contains .woff, so it is caught too.
    const QString font = B + "frontend/web/css/element-icons.woff";
    const QString portal = "https://portal.example/home";
    QTest::newRow("ttf") << "https://cdn.example/fonts/a.ttf" << true << font;
    QTest::newRow("woff2 holds .woff") << L + "Tavro/fonts/a.woff2?v=1" << true << font;
    // When no content page asked, a font keeps its own address, on another site and on the content
    // host alike; an empty target means no rewrite.
    QTest::newRow("another site's font stays its own") << "http://evil.example/evil.woff" << false << QString();
    QTest::newRow("another site asking for a content font") << L + "Tavro/fonts/a.ttf" << false << QString();
    // The icon font's own address is left alone, so the rewrite does not send it to itself again.
    QTest::newRow("the icon font itself stays") << font << true << QString();
    // live.html goes to the portal whoever asks, even when its query names a font.
    QTest::newRow("live page") << L + "Tavro/live.html" << true << portal;
    QTest::newRow("live page, whoever asks") << L + "Tavro/live.html" << false << portal;
    QTest::newRow("live page that names a font ends at the portal") << B + "live.html?f=x.woff" << true << portal;
    QTest::newRow("other address stays") << L + "Tavro/client.html" << true << QString();
    // Suffixes are matched case-sensitively, so A.TTF is not taken for a font.
    QTest::newRow("TTF in capitals stays") << B + "A.TTF" << true << QString();
}

void TestContentMapping::rewrite()
{
    QFETCH(QString, url);
    QFETCH(bool, byContentPage);
    QFETCH(QString, target);
    // The portal address given here is the target the live.html rows expect.
    const ContentRewrite rewrite(kHost, "https://portal.example/home");
    QCOMPARE(rewrite.target(url, byContentPage), target);
}

QTEST_GUILESS_MAIN(TestContentMapping)
#include "tst_contentmapping.moc"
