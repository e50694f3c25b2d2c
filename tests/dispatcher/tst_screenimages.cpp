/*
 * Tests ScreenImages on its own and through the dispatcher calls that a DispatcherFixture passes
 * as JSON text. The tests cover packing images into page bitmaps and their text form, checking
 * image names, storing images sent as base64 or picked in a scripted file dialog, and queueing
 * runs of an external PHP converter. Stored files go to the screen folder below the fixture's
 * application folder, and the tests check that the names, relative paths and symbolic links they
 * try do not put or read a file outside it. Converter tests need php on the path and
 * TAVRO_TEST_BIN naming the folder of img_conv_core.php. They wait for conversionFinished, because
 * a conversion call replies before its run ends.
 */
#include "DispatcherFixture.h"

#include "client/dispatcher/ScreenImages.h"

#include <QBuffer>
#include <QDirIterator>
#include <QProcess>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <QUrl>

class TestScreenImages : public QObject
{
    Q_OBJECT
private slots:
    void pageBitmap_data();
    void pageBitmap();
    void pageBitmapOfScreenSize();
    void pageBitmapText();
    void imageNames_data();
    void imageNames();
    void saveImageTemp();
    void saveImageTempRefused_data();
    void saveImageTempRefused();
    void openFileDialog_data();
    void openFileDialog();
    void openFileDialogTakesAFreeName();
    void screenFolderUnusable();
    void converterOutput();
    void conversionsQueue();
    void conversionArguments_data();
    void conversionArguments();
    void namesSavedAndConverted_data();
    void namesSavedAndConverted();
    void nameCannotChangeParameters();
    void converterRefuses_data();
    void converterRefuses();
    void noSaveThroughALink();
};

// RGB32 is also the format that images read back are converted to before comparing.
static QImage filled(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Encodes in memory to PNG bytes, the form that base64 image data and picked files carry here.
static QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An unreadable or missing file gives empty bytes, so comparing with an empty array also passes
// for a file that does not exist.
static QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Empty when php is not on the path, so the tests that need it fail at their first check.
static QString php()
{
    return QStandardPaths::findExecutable(QStringLiteral("php"));
}

static QString converterScript()
{
    return qEnvironmentVariable("TAVRO_TEST_BIN") + QStringLiteral("/img_conv_core.php");
}

void TestScreenImages::pageBitmap_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<bool>("invert");
    QTest::addColumn<QByteArray>("bytes");

    // Each byte holds one column of an 8-row page. A black pixel is a 0 bit, and invert flips
    // every bit.
    QTest::newRow("black 8x8") << filled(8, 8, qRgb(0, 0, 0)) << false << QByteArray(8, '\0');
    QTest::newRow("black 8x8 inverted") << filled(8, 8, qRgb(0, 0, 0)) << true << QByteArray(8, '\xff');
    // A pixel with any non-zero component sets its bit, so blue 1 already counts as lit; 3 columns
    // give 3 bytes.
    QTest::newRow("any component lights") << filled(3, 8, qRgb(0, 0, 1)) << false << QByteArray(3, '\xff');

    QImage one = filled(4, 16, qRgb(0, 0, 0));
    one.setPixel(2, 9, qRgb(255, 255, 255)); // page 1, bit 1
    one.setPixel(0, 0, qRgb(1, 0, 0));       // page 0, bit 0
    one.setPixel(3, 7, qRgb(0, 9, 0));       // page 0, bit 7
    // Pages follow one another, each as its columns from left to right. Page 0 is 01 00 00 80 (bit
    // 0 of column 0, bit 7 of column 3), and page 1 is 00 00 02 00.
    QTest::newRow("single pixels") << one << false << QByteArray::fromHex("01000080" "00000200");

    // Rows 3 to 7 lie below a 2x3 image and count as lit.
    QTest::newRow("rows below the image") << filled(2, 3, qRgb(0, 0, 0)) << false << QByteArray::fromHex("f8f8");
    // Inverted, the missing rows 3 to 7 become 0 bits and rows 0 to 2 are set, giving 0x07 per
    // column.
    QTest::newRow("rows below, inverted") << filled(2, 3, qRgb(0, 0, 0)) << true << QByteArray::fromHex("0707");
    // A null image gives no pages and so no bytes.
    QTest::newRow("empty image") << QImage() << false << QByteArray();
}

void TestScreenImages::pageBitmap()
{
    QFETCH(QImage, image);
    QFETCH(bool, invert);
    QFETCH(QByteArray, bytes);
    // Compared as hex so that a mismatch prints readable bytes.
    QCOMPARE(ScreenImages::imageToPageBitmap(image, invert).toHex(), bytes.toHex());
}

void TestScreenImages::pageBitmapOfScreenSize()
{
    const QByteArray bitmap = ScreenImages::imageToPageBitmap(filled(320, 172, qRgb(0, 0, 0)), false);
    // 172 / 8 = 21.5, rounded up to 22 pages.
    QCOMPARE(bitmap.size(), 7040); // 22 pages of 320 columns
    QCOMPARE(bitmap.left(21 * 320), QByteArray(21 * 320, '\0'));
    // Bits 4 to 7 of each byte on the last page fall below the image and are set, as in the 2x3
    // row.
    QCOMPARE(bitmap.mid(21 * 320), QByteArray(320, '\xf0')); // rows 172 to 175
}

void TestScreenImages::pageBitmapText()
{
    DispatcherFixture f;
    ScreenImages images(f.appFolder());
    QVERIFY(images.ensureScreenFolder());
    QVERIFY(filled(320, 172, qRgb(0, 0, 0)).save(f.appFolder() + QStringLiteral("/screen/s.png")));
    const QString text = images.pageBitmapText(QStringLiteral("screen/s.png"));
    // Each of the 7040 bytes is written as "0xNN, ", six characters: 7040 × 6 = 42240.
    QCOMPARE(text.size(), 42240);
    QVERIFY(text.startsWith(QLatin1String("0x00, 0x00, ")));
    QVERIFY(text.endsWith(QLatin1String("0xf0, ")));
    // The script function writes only the text's length to the debug output.
    QTest::ignoreMessage(QtDebugMsg, "42240");
    // The dispatcher replies "-" to ScreenImageDownload, not with the text itself.
    QCOMPARE(f.call(R"({"FuncName":"ScreenImageDownload","FilePath":"screen/s.png"})"), QStringLiteral("-"));

    // The path is always taken below the application folder.
    QCOMPARE(images.pageBitmapText(QStringLiteral("/screen/s.png")), text);
    // A ".." that climbs back into the folder is accepted, because only where the path ends up
    // counts.
    QCOMPARE(images.pageBitmapText(QStringLiteral("screen/../screen/s.png")), text);

    // Outside the application folder: nothing is read.
    QCOMPARE(images.pageBitmapText(QStringLiteral("/../outside.png")), QString());
    // The file now exists beside the application folder, so the empty results below come from the
    // path checks, not from a missing file.
    QVERIFY(filled(8, 8, qRgb(0, 0, 0)).save(f.path(QStringLiteral("outside.png"))));
    QCOMPARE(images.pageBitmapText(QStringLiteral("../outside.png")), QString());
    QCOMPARE(images.pageBitmapText(f.path(QStringLiteral("outside.png"))), QString());
    // A link inside the folder that points outside is refused as well.
    QVERIFY(QFile::link(f.path(QStringLiteral("outside.png")), f.appFolder() + QStringLiteral("/link.png")));
    QCOMPARE(images.pageBitmapText(QStringLiteral("link.png")), QString());
    // A missing file inside the folder also gives an empty text.
    QCOMPARE(images.pageBitmapText(QStringLiteral("screen/none.png")), QString());
}

void TestScreenImages::imageNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "temp_1-a.png" << true;
    QTest::newRow("no suffix") << "abc" << true;
    QTest::newRow("space") << "a b.png" << true;
    QTest::newRow("non-ASCII") << QStringLiteral("图片 1") << true;
    QTest::newRow("accents") << QStringLiteral("é.png") << true;
    QTest::newRow("dot dot inside") << "a..png" << true;
    QTest::newRow("starts with a dot") << ".png" << true;
    QTest::newRow("three dots") << "..." << true;
    QTest::newRow("double quote") << "a\".png" << true;
    QTest::newRow("ampersand and equals") << "a&outdir=x" << true;
    QTest::newRow("percent") << "100%" << true;
    QTest::newRow("control character") << "a\tb" << true;
    // These rows show no length limit: both 129 and 4,000 characters are valid.
    QTest::newRow("129 characters") << QString(129, QLatin1Char('a')) << true;
    QTest::newRow("4,000 characters") << QString(4000, QLatin1Char('a')) << true;
    // Among these rows, the refused names are the empty name, "." and "..", and names holding "/",
    // "\" or NUL. "...", ".png" and "a..png" above still pass.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "a/b.png" << false;
    QTest::newRow("slash alone") << "/" << false;
    QTest::newRow("backslash") << "a\\b.png" << false;
    QTest::newRow("parent by backslash") << "..\\a" << false;
    // fromUtf16 with an explicit length of 3 keeps the NUL inside the string instead of ending the
    // string there.
    QTest::newRow("NUL") << QString::fromUtf16(u"a\0b", 3) << false;
}

void TestScreenImages::imageNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(ScreenImages::isValidImageName(name), valid);
}

void TestScreenImages::saveImageTemp()
{
    DispatcherFixture f;
    const QImage image = filled(5, 4, qRgb(10, 20, 30));
    // Built as a QJsonObject so that the name and the base64 text are escaped as JSON.
    QJsonObject call{{"FuncName", "SaveImageTemp"}, {"ImageName", "temp_1"},
                     {"ImageBase64Data", QString::fromLatin1(png(image).toBase64())}};
    // A successful save replies "S:" with nothing after it.
    QCOMPARE(f.call(QString::fromUtf8(QJsonDocument(call).toJson())), QStringLiteral("S:"));
    // The screen folder is made when missing, in the application folder.
    const QImage saved(f.appFolder() + QStringLiteral("/screen/temp_1.png"), "PNG");
    // Compared after conversion to RGB32, since the PNG may load in another format.
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), image);
    // Only the name plus ".png" is written, and nothing else.
    QCOMPARE(QDir(f.appFolder() + QStringLiteral("/screen")).entryList(QDir::Files),
             QStringList{QStringLiteral("temp_1.png")});
}

void TestScreenImages::saveImageTempRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("data");
    const QString good = QString::fromLatin1(png(filled(2, 2, qRgb(1, 2, 3))).toBase64());
    // Each row pairs a bad input with a good one, either a valid name with bad data or a bad name
    // with a valid PNG, so each row tests one fault.
    QTest::newRow("undecodable") << "a" << "!!!!";
    QTest::newRow("not an image") << "a" << QString::fromLatin1(QByteArray("hello").toBase64());
    QTest::newRow("slash") << "../a" << good;
    QTest::newRow("backslash") << "..\\a" << good;
    QTest::newRow("absolute") << "/tmp/a" << good;
    QTest::newRow("empty name") << "" << good;
    // A valid PNG that is 5000 pixels wide is still refused.
    QTest::newRow("vast image") << "a" << QString::fromLatin1(png(QImage(5000, 1, QImage::Format_Mono)).toBase64());
}

void TestScreenImages::saveImageTempRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, data);
    DispatcherFixture f;
    QJsonObject call{{"FuncName", "SaveImageTemp"}, {"ImageName", name}, {"ImageBase64Data", data}};
    // Refusals reply "S:" exactly as the success case does, so only the file system shows the
    // outcome.
    QCOMPARE(f.call(QString::fromUtf8(QJsonDocument(call).toJson())), QStringLiteral("S:"));
    QCOMPARE(QDir(f.appFolder() + QStringLiteral("/screen")).entryList(QDir::Files), QStringList());
    // A name such as "../a" would land in the fixture's root folder, so that folder is checked to
    // stay empty too.
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), QStringList());
}

void TestScreenImages::openFileDialog_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("accepted");
    // Only exactly 320x172 is accepted; the rotated 172x320 and an image one column wider both
    // fail.
    QTest::newRow("320x172") << png(filled(320, 172, qRgb(5, 6, 7))) << true;
    QTest::newRow("172x320") << png(filled(172, 320, qRgb(5, 6, 7))) << false;
    QTest::newRow("321x172") << png(filled(321, 172, qRgb(5, 6, 7))) << false;
    QTest::newRow("not an image") << QByteArray("text") << false;
    QTest::newRow("empty file") << QByteArray() << false;
}

void TestScreenImages::openFileDialog()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, accepted);
    DispatcherFixture f;
    QFile source(f.path(QStringLiteral("pick.png")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write(content);
    source.close();
    // The scripted dialog answers the next OpenFileDialog with this path.
    f.dialogs.queueAnswer(source.fileName());

    const QString reply = f.call(R"({"FuncName":"OpenFileDialog"})");
    const ScriptedFileDialogs::Call call = f.dialogs.calls().at(0);
    QCOMPARE(call.caption, QStringLiteral("OpenFileDialog"));
    QCOMPARE(call.filter, QStringLiteral("320*172(*.png)"));
    const QStringList stored = QDir(f.appFolder() + QStringLiteral("/screen")).entryList(QDir::Files);
    if (!accepted) {
        // A failure is reported as an F0 reply and leaves the screen folder empty.
        QCOMPARE(reply, QStringLiteral("F0:LoadCommand file failed!"));
        QCOMPARE(stored, QStringList());
        return;
    }
    // The stored name is screen_N.png, with N from 0 to 999 and no leading zeros; the reply
    // carries it after "S:".
    QVERIFY2(QRegularExpression(QStringLiteral("^S:screen_([0-9]|[1-9][0-9]{1,2})\\.png$")).match(reply).hasMatch(),
             qPrintable(reply));
    QCOMPARE(stored, QStringList{reply.mid(2)});
    // The stored file is a byte copy of the picked file, not a re-encoding.
    QCOMPARE(readAll(f.appFolder() + QStringLiteral("/screen/") + reply.mid(2)), content);
}

void TestScreenImages::openFileDialogTakesAFreeName()
{
    DispatcherFixture f;
    ScreenImages images(f.appFolder());
    QVERIFY(images.ensureScreenFolder());
    // Fills screen_0 to screen_999 with empty files, except 417, so 417 is the only free name.
    for (int n = 0; n < 1000; ++n) {
        if (n == 417)
            continue;
        QFile taken(images.screenFolder() + QStringLiteral("/screen_%1.png").arg(n));
        QVERIFY(taken.open(QIODevice::WriteOnly));
    }
    const QString source = f.path(QStringLiteral("pick.png"));
    QVERIFY(filled(320, 172, qRgb(1, 1, 1)).save(source));
    // importImage returns the stored file name.
    QCOMPARE(images.importImage(source), QStringLiteral("screen_417.png"));
    QCOMPARE(readAll(images.screenFolder() + QStringLiteral("/screen_417.png")), readAll(source));
    // Now every name is taken: refused, nothing overwritten.
    QCOMPARE(images.importImage(source), QString());
    // screen_0.png is still the empty file made above.
    QCOMPARE(readAll(images.screenFolder() + QStringLiteral("/screen_0.png")), QByteArray());
}

void TestScreenImages::screenFolderUnusable()
{
    DispatcherFixture f;
    // A file where the screen folder should be: nothing can be stored.
    QFile blocker(f.appFolder() + QStringLiteral("/screen"));
    // An empty regular file named screen keeps the folder from being made.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray image = png(filled(320, 172, qRgb(5, 6, 7)));
    QFile source(f.path(QStringLiteral("pick.png")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write(image);
    source.close();

    f.dialogs.queueAnswer(source.fileName());
    // The picked file is 320x172, so this failure comes only from the blocked folder.
    QCOMPARE(f.call(R"({"FuncName":"OpenFileDialog"})"), QStringLiteral("F0:LoadCommand file failed!"));
    QJsonObject save{{"FuncName", "SaveImageTemp"}, {"ImageName", "t"},
                     {"ImageBase64Data", QString::fromLatin1(image.toBase64())}};
    // The save also replies "S:", although nothing could be stored.
    QCOMPARE(f.call(QString::fromUtf8(QJsonDocument(save).toJson())), QStringLiteral("S:"));
    QVERIFY(QFileInfo(f.appFolder() + QStringLiteral("/screen")).isFile());
    // The blocker is still the only file in the application folder.
    QCOMPARE(QDir(f.appFolder()).entryList(QDir::Files), QStringList{QStringLiteral("screen")});
}

void TestScreenImages::converterOutput()
{
    QVERIFY2(!php().isEmpty(), "php is needed (scripts/install-deps.sh)");
    DispatcherFixture f;
    // Runs the real converter script for this fixture's dispatcher.
    f.dispatcher->screenImages().setConverter(php(), converterScript());
    // One row of known colours and their 5-6-5 values, high byte first.
    struct Pixel { QRgb colour; quint16 value; };
    // 5-6-5 keeps the top 5, 6 and 5 bits and drops the rest. (8, 4, 8) gives 1, 1, 1, that is
    // 0x0821, while (7, 3, 7) gives 0 in each field.
    const Pixel pixels[] = {
        {qRgb(255, 0, 0), 0xF800}, {qRgb(0, 255, 0), 0x07E0}, {qRgb(0, 0, 255), 0x001F},
        {qRgb(255, 255, 255), 0xFFFF}, {qRgb(0, 0, 0), 0x0000}, {qRgb(8, 4, 8), 0x0821},
        {qRgb(0x12, 0x34, 0x56), 0x11AA}, {qRgb(7, 3, 7), 0x0000},
    };
    QImage image(8, 2, QImage::Format_RGB32);
    for (int x = 0; x < 8; ++x) {
        image.setPixel(x, 0, pixels[x].colour);
        // Row 1 holds the same colours in reverse order, which shows that rows are written top to
        // bottom and each row left to right.
        image.setPixel(x, 1, pixels[7 - x].colour);
    }
    QDir(f.appFolder()).mkpath(QStringLiteral("screen"));
    QVERIFY(image.save(f.appFolder() + QStringLiteral("/screen/in.png")));

    QSignalSpy done(&f.dispatcher->screenImages(), &ScreenImages::conversionFinished);
    // The call replies "S:" at once; the converter runs afterwards and then emits
    // conversionFinished.
    QCOMPARE(f.call(R"({"FuncName":"ImageConvBin","ImageName":"in.png"})"), QStringLiteral("S:"));
    QVERIFY(done.wait(60000));
    // The first argument of the signal is the success flag.
    QCOMPARE(done.at(0).at(0).toBool(), true);

    QByteArray expected;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) {
            const quint16 v = pixels[y == 0 ? x : 7 - x].value;
            expected.append(char(v >> 8)).append(char(v & 0xFF));
        }
    // The output is named temp_abc.bin whatever the input is called.
    QCOMPARE(readAll(f.appFolder() + QStringLiteral("/screen/temp_abc.bin")).toHex(), expected.toHex());
    // Nothing but the input and the output in the screen folder.
    QCOMPARE(QDir(f.appFolder() + QStringLiteral("/screen")).entryList(QDir::Files),
             (QStringList{QStringLiteral("in.png"), QStringLiteral("temp_abc.bin")}));
}

void TestScreenImages::conversionsQueue()
{
    QVERIFY2(!php().isEmpty(), "php is needed (scripts/install-deps.sh)");
    DispatcherFixture f;
    ScreenImages &images = f.dispatcher->screenImages();
    // A stand-in converter that appends its image parameter to a journal.
    const QString script = f.path(QStringLiteral("record.php"));
    QFile scriptFile(script);
    QVERIFY(scriptFile.open(QIODevice::WriteOnly));
    // parse_str reads the parameter text passed as argv[1]. The journal is written in the working
    // directory, so where it appears shows where conversions run.
    scriptFile.write("<?php parse_str($argv[1], $p);"
                     " file_put_contents('journal', $p['img'] . \"\\n\", FILE_APPEND); exit(0);\n");
    scriptFile.close();
    images.setConverter(php(), script);

    QSignalSpy done(&images, &ScreenImages::conversionFinished);
    for (const char *name : {"a.png", "b.png", "c.png"})
        QCOMPARE(f.call(QStringLiteral(R"({"FuncName":"ImageConvBin","ImageName":"%1"})").arg(QLatin1String(name))),
                 QStringLiteral("S:"));
    // All three calls are pending right after they replied.
    QCOMPARE(images.pendingConversions(), 3);
    while (done.size() < 3)
        QVERIFY(done.wait(60000));
    QCOMPARE(images.pendingConversions(), 0);
    // Run one after another, in order, in the application folder.
    QCOMPARE(readAll(f.appFolder() + QStringLiteral("/journal")), QByteArray("screen/a.png\nscreen/b.png\nscreen/c.png\n"));

    // A converter that cannot start does not stop the queue.
    images.setConverter(f.path(QStringLiteral("no-such-program")), script);
    // convertToBin still returns true; the failure comes later, through conversionFinished with
    // false.
    QCOMPARE(images.convertToBin(QStringLiteral("d.png")), true);
    if (done.size() < 4) // a start failure may be reported at once or later
        QVERIFY(done.wait(60000));
    QCOMPARE(done.size(), 4);
    QCOMPARE(done.last().at(0).toBool(), false);
    QCOMPARE(images.pendingConversions(), 0);
}

void TestScreenImages::conversionArguments_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("img"); // as it stands in the parameter text
    // The name is percent-encoded as UTF-8 after a literal "screen/", and a space becomes %20, not
    // "+".
    QTest::newRow("plain") << "x.png" << "screen/x.png";
    QTest::newRow("space") << "a b.png" << "screen/a%20b.png";
    QTest::newRow("non-ASCII, as UTF-8") << QStringLiteral("图片 1.png") << "screen/%E5%9B%BE%E7%89%87%201.png";
    QTest::newRow("quotes") << "it's \"x\".png" << "screen/it%27s%20%22x%22.png";
    // Because "&", "=" and "/" are encoded, the name cannot add or override parameters.
    QTest::newRow("parameters of its own") << "a&outdir=/tmp/&name=b.png"
                                           << "screen/a%26outdir%3D%2Ftmp%2F%26name%3Db.png";
    // "%" and "+" are encoded too, so decoding gives back the literal "%41" and "+".
    QTest::newRow("percent and plus") << "100%+1 %41.png" << "screen/100%25%2B1%20%2541.png";
    // Letters, digits, "-", "_", "." and "~" stay as they are.
    QTest::newRow("unreserved stay") << "A-z_0.9~" << "screen/A-z_0.9~";
}

void TestScreenImages::conversionArguments()
{
    QFETCH(QString, name);
    QFETCH(QString, img);
    const QString text = ScreenImages::conversionParameters(name);
    // The other four parameters are fixed; only img depends on the name.
    QCOMPARE(text, "name=temp_abc&img=" + img + "&format=bin_565_swap&cf=true_color&outdir=screen/");
    // Split as the converter splits it: five pairs, the name whole in one.
    const QStringList pairs = text.split(QLatin1Char('&'));
    QCOMPARE(pairs.size(), 5);
    QStringList keys;
    for (const QString &pair : pairs)
        keys << pair.section(QLatin1Char('='), 0, 0);
    QCOMPARE(keys, (QStringList{"name", "img", "format", "cf", "outdir"}));
    // Decoding the img value restores "screen/" plus the name exactly.
    QCOMPARE(QUrl::fromPercentEncoding(pairs.at(1).section(QLatin1Char('='), 1).toLatin1()), "screen/" + name);
}

namespace {

// A 2x1 image and what the converter makes of it: red, blue in 5-6-5, high
// byte first.
QImage twoPixels()
{
    QImage image(2, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 0, 255));
    return image;
}
const QByteArray kTwoPixelsBin = QByteArray::fromHex("f800001f");

QString saveCall(const QString &name, const QImage &image)
{
    const QJsonObject call{{"FuncName", "SaveImageTemp"}, {"ImageName", name},
                           {"ImageBase64Data", QString::fromLatin1(png(image).toBase64())}};
    return QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact));
}

QString convertCall(const QString &name)
{
    const QJsonObject call{{"FuncName", "ImageConvBin"}, {"ImageName", name}};
    return QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact));
}

// Every file below `folder`, relative to it, sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // Hidden and system entries are included so that no stray file, such as one whose name starts
    // with a dot, is missed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Runs the real converter on `arguments` in `folder`; its exit code.
int runConverter(const QString &folder, const QString &parameters)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    // The converter's own output goes to the test's output streams.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(php(), {converterScript(), parameters});
    // Both a timeout and a crash give -1.
    if (!process.waitForFinished(60000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

void TestScreenImages::namesSavedAndConverted_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("plain") << "temp_1" << true;
    QTest::newRow("space") << "my image" << true;
    QTest::newRow("non-ASCII with a space") << QStringLiteral("图片 1") << true;
    QTest::newRow("accents") << QStringLiteral("écran d'été") << true;
    QTest::newRow("emoji") << QStringLiteral("\U0001F642") << true;
    // 251 bytes plus 4 bytes of ".png" make 255 bytes.
    QTest::newRow("long ASCII (251 bytes with .png)") << QString(251, QLatin1Char('n')) << true;
    // U+56FE takes 3 bytes in UTF-8, so 80 × 3 = 240 bytes.
    QTest::newRow("long non-ASCII (80 characters, 240 bytes)") << QString(80, QChar(0x56FE)) << true;
    QTest::newRow("quotes") << "it's \"mine\"" << true;
    QTest::newRow("ampersand and equals") << "a&b=c" << true;
    QTest::newRow("percent sequences") << "100% %41%2F" << true;
    QTest::newRow("plus") << "a+b" << true;
    QTest::newRow("leading dots") << "..hidden" << true;
    QTest::newRow("leading dash") << "-rf" << true;
    QTest::newRow("control character") << "a\tb" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("parent by slash") << "../outside" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("NUL") << QString::fromUtf16(u"a\0b", 3) << false;
}

void TestScreenImages::namesSavedAndConverted()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QVERIFY2(!php().isEmpty(), "php is needed (scripts/install-deps.sh)");
    DispatcherFixture f;
    ScreenImages &images = f.dispatcher->screenImages();
    images.setConverter(php(), converterScript());
    const QString screen = f.appFolder() + QStringLiteral("/screen");

    // Success either way, as the page expects.
    QCOMPARE(f.call(saveCall(name, twoPixels())), QStringLiteral("S:"));
    QSignalSpy done(&images, &ScreenImages::conversionFinished);
    // A refused name leaves nothing queued and no file anywhere below the fixture folder.
    if (!accepted) {
        QCOMPARE(f.call(convertCall(name)), QStringLiteral("S:"));
        QCOMPARE(images.pendingConversions(), 0);
        QCOMPARE(filesBelow(f.dir.path()), QStringList());
        return;
    }
    // The save appended ".png", and the conversion takes the file name as stored, so the suffix is
    // added here.
    QCOMPARE(f.call(convertCall(name + QStringLiteral(".png"))), QStringLiteral("S:"));
    QVERIFY(done.wait(60000));
    QCOMPARE(done.at(0).at(0).toBool(), true);
    // Saved under exactly its name, in the screen folder; converted from it.
    QStringList expected{"app/screen/" + name + ".png", QStringLiteral("app/screen/temp_abc.bin")};
    expected.sort();
    QCOMPARE(filesBelow(f.dir.path()), expected);
    // The saved PNG holds the pixels that were sent, and the .bin bytes come from it.
    QCOMPARE(QImage(screen + QLatin1Char('/') + name + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32),
             twoPixels());
    QCOMPARE(readAll(screen + QStringLiteral("/temp_abc.bin")).toHex(), kTwoPixelsBin.toHex());
}

void TestScreenImages::nameCannotChangeParameters()
{
    // A name that, unencoded, would send the output elsewhere under another
    // name, from another image, in another format.
    QVERIFY2(!php().isEmpty(), "php is needed (scripts/install-deps.sh)");
    DispatcherFixture f;
    ScreenImages &images = f.dispatcher->screenImages();
    images.setConverter(php(), converterScript());
    // No "/" in a name: the other places are relative to the application folder.
    const QString elsewhere = f.appFolder() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(filled(3, 3, qRgb(0, 255, 0)).save(f.appFolder() + QStringLiteral("/other.png")));
    // The quotes and "&"-separated pairs try to end the img value and to set outdir, name, img,
    // format and cf.
    const QString name =
        QStringLiteral("x\"&outdir=elsewhere&name=pwned&img=other.png&format=bin_565&cf=indexed&'=\"");

    QCOMPARE(f.call(saveCall(name, twoPixels())), QStringLiteral("S:"));
    QSignalSpy done(&images, &ScreenImages::conversionFinished);
    QCOMPARE(f.call(convertCall(name)), QStringLiteral("S:"));
    QVERIFY(done.wait(60000));
    QCOMPARE(done.at(0).at(0).toBool(), false); // the name, read as a file name, has no ".png": no such image
    // No output lands in elsewhere or under the default name.
    QCOMPARE(filesBelow(elsewhere), QStringList());
    QVERIFY(!QFileInfo::exists(f.appFolder() + QStringLiteral("/screen/temp_abc.bin")));

    // With its own suffix the same name is the image saved, nothing else.
    QCOMPARE(f.call(convertCall(name + QStringLiteral(".png"))), QStringLiteral("S:"));
    QVERIFY(done.wait(60000));
    QCOMPARE(done.at(1).at(0).toBool(), true);
    // The output is the two-pixel image in bin_565_swap, not other.png and not another format.
    QCOMPARE(readAll(f.appFolder() + QStringLiteral("/screen/temp_abc.bin")).toHex(), kTwoPixelsBin.toHex());
    QCOMPARE(filesBelow(elsewhere), QStringList());
    // The image is stored under the whole name plus ".png", and nothing else appears.
    QCOMPARE(filesBelow(f.appFolder() + QStringLiteral("/screen")),
             (QStringList{QStringLiteral("temp_abc.bin"), name + QStringLiteral(".png")}));
}

void TestScreenImages::converterRefuses_data()
{
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<int>("exitCode");
    // Every row shares this fixed tail; the rows differ only in name, img and extra pairs.
    const QString rest = QStringLiteral("&format=bin_565_swap&cf=true_color&outdir=screen/");
    // %20, %26 and %3D decode to " ", "&" and "=", which names the saved file "a &=.png".
    QTest::newRow("encoded name is decoded") << "name=temp_abc&img=screen/a%20%26%3D.png" + rest << 0;
    // A "+" is not read as a space, so it matches the file "a+b.png".
    QTest::newRow("plus stays a plus") << "name=temp_abc&img=screen/a+b.png" + rest << 0;
    QTest::newRow("unknown parameter") << "name=temp_abc&img=screen/in.png" + rest + "&extra=1" << 1;
    QTest::newRow("parameter given twice") << "name=temp_abc&img=screen/in.png" + rest + "&outdir=/tmp/" << 1;
    QTest::newRow("missing parameter") << "name=temp_abc&img=screen/in.png&format=bin_565_swap&cf=true_color" << 1;
    QTest::newRow("pair without =") << "name=temp_abc&img=screen/in.png" + rest + "&x" << 1;
    // Percent-encoded dots are decoded before the path check, and the climb out is refused.
    QTest::newRow("encoded way out") << "name=temp_abc&img=screen/%2E%2E/%2E%2E/in.png" + rest << 1;
    // A link below screen that points outside gives exit code 2, while the parameter refusals give
    // 1.
    QTest::newRow("image through a link out") << "name=temp_abc&img=screen/link.png" + rest << 2;
    // An output name holding "/" or ".." is refused too.
    QTest::newRow("other output name") << "name=x%2F..%2Fy&img=screen/in.png" + rest << 1;
}

void TestScreenImages::converterRefuses()
{
    QFETCH(QString, parameters);
    QFETCH(int, exitCode);
    QVERIFY2(!php().isEmpty(), "php is needed (scripts/install-deps.sh)");
    DispatcherFixture f;
    const QString screen = f.appFolder() + QStringLiteral("/screen");
    QVERIFY(QDir().mkpath(screen));
    for (const char *image : {"in.png", "a &=.png", "a+b.png"})
        QVERIFY(twoPixels().save(screen + QLatin1Char('/') + QLatin1String(image), "PNG"));
    QVERIFY(twoPixels().save(f.path(QStringLiteral("outside.png"))));
    QVERIFY(QFile::link(f.path(QStringLiteral("outside.png")), screen + QStringLiteral("/link.png")));
    // The converter runs directly in the application folder, without the dispatcher.
    QCOMPARE(runConverter(f.appFolder(), parameters), exitCode);
    // The output exists exactly when the exit code is 0.
    QCOMPARE(QFileInfo::exists(screen + QStringLiteral("/temp_abc.bin")), exitCode == 0);
}

void TestScreenImages::noSaveThroughALink()
{
    DispatcherFixture f;
    ScreenImages images(f.appFolder());
    QVERIFY(images.ensureScreenFolder());
    const QString outside = f.path(QStringLiteral("outside.png"));
    // The link points at a file that does not exist yet, so a save that followed it would create
    // outside.png.
    QVERIFY(QFile::link(outside, images.screenFolder() + QStringLiteral("/linked.png")));
    // saveImageTemp returns false and leaves the link as it was.
    QVERIFY(!images.saveImageTemp(QStringLiteral("linked"), png(twoPixels()).toBase64()));
    QVERIFY(!QFileInfo::exists(outside));
    QVERIFY(QFileInfo(images.screenFolder() + QStringLiteral("/linked.png")).isSymLink());
}

QTEST_MAIN(TestScreenImages)
#include "tst_screenimages.moc"
