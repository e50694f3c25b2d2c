/*
 * Tests the .pak reader against packs built byte by byte by packbytes and by PackWriter. Each load
 * row writes its pack to theme.pak in a temporary folder, loads it, and checks the keys and the
 * content of one key. The helpers in the anonymous namespace damage a good pack at chosen bytes to
 * make the refused and partial cases. Other tests cover the byte deshift with wrap-around, how a
 * stored name becomes a key, that a failed load empties the reader, and that PackWriter output
 * reads back.
 */
#include "PackBytes.h"

#include "client/browser/content/ResourcePack.h"
#include "tools/packbuilder/PackWriter.h"

#include <QTemporaryDir>
#include <QtTest>

using packbytes::Files;

class TestResourcePack : public QObject
{
    Q_OBJECT
private slots:
    void load_data();
    void load();
    void deshiftWraps_data();
    void deshiftWraps();
    void keyForName_data();
    void keyForName();
    void missingFile();
    void writerRoundTrip_data();
    void writerRoundTrip();
    void writerRefusesLongNames();

private:
    // Shared by every row; each load row overwrites the same theme.pak.
    QTemporaryDir m_dir;
};

namespace {
const QByteArray kPage = "<html>client</html>";
// Every byte value from 0 to 255 once, so a round trip shows that no value is lost under the
// shift.
const QByteArray kAllBytes = [] {
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    return all;
}();

// Takes the pack by value, so each row damages its own copy and good stays intact for the later
// rows.
QByteArray withByte(QByteArray pack, int at, char value)
{
    pack[at] = value;
    return pack;
}

// The entry count is a little-endian 32-bit value at bytes 12 to 15; negative values are written
// as they are.
QByteArray withCount(QByteArray pack, qint32 count)
{
    qToLittleEndian<qint32>(count, reinterpret_cast<uchar *>(pack.data()) + 12);
    return pack;
}

// Makes the stored content offset of entry `index` point at `offset`.
QByteArray withOffset(QByteArray pack, int index, quint32 offset, bool subtract, quint8 shift)
{
    // The offset is made little-endian first, and then each byte is shifted as the pack stores it.
    // For index 0 the four bytes land at 20 + 204, that is bytes 224 to 227.
    uchar plain[4];
    qToLittleEndian<quint32>(offset, plain);
    for (int i = 0; i < 4; ++i)
        pack[20 + 208 * index + 204 + i] = packbytes::shifted(plain[i], subtract, shift);
    return pack;
}
} // namespace

void TestResourcePack::load_data()
{
    QTest::addColumn<QByteArray>("pack");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("content");

    const Files basic{{"web/theme/Tavro/client.html", kPage}, {"theme/Tavro/js/a.js", "js()"}};
    const QByteArray good = packbytes::build(basic);
    const QStringList goodKeys{"Tavro/client.html", "Tavro/js/a.js"};

    QTest::newRow("well formed, key after the base name") << good << true << goodKeys
                                                           << "Tavro/client.html" << kPage;
    QTest::newRow("direction flag set: subtract")
        << packbytes::build(basic, true, 0xF0) << true << goodKeys << "Tavro/js/a.js" << QByteArray("js()");
    QTest::newRow("every byte value survives the shift")
        << packbytes::build({{"theme/all.bin", kAllBytes}}, false, 0xC8) << true << QStringList{"all.bin"}
        << "all.bin" << kAllBytes;
    // Both names reduce to a.html; the second entry's content replaces the first, and the key is
    // listed once.
    QTest::newRow("later duplicate wins")
        << packbytes::build({{"theme/a.html", "first"}, {"x/theme/a.html", "second"}}) << true
        << QStringList{"a.html"} << "a.html" << QByteArray("second");
    QTest::newRow("unknown key is empty") << good << true << goodKeys << "Tavro/none.html" << QByteArray();

    // Every refused row expects no keys, and so empty content for any key.
    QTest::newRow("wrong magic") << withByte(good, 0, 'X') << false << QStringList() << "Tavro/client.html"
                                 << QByteArray();
    QTest::newRow("magic without its NUL") << withByte(good, 5, 'K') << false << QStringList()
                                           << "Tavro/client.html" << QByteArray();
    QTest::newRow("entry count 0") << withCount(good, 0) << false << QStringList() << "Tavro/client.html"
                                   << QByteArray();
    QTest::newRow("negative entry count") << withCount(good, -1) << false << QStringList()
                                          << "Tavro/client.html" << QByteArray();
    QTest::newRow("version 1.1") << withByte(good, 8, '1') << false << QStringList() << "Tavro/client.html"
                                 << QByteArray();
    // 15 bytes stop inside the entry count, whose last byte is at index 15.
    QTest::newRow("short header") << good.left(15) << false << QStringList() << "Tavro/client.html"
                                  << QByteArray();
    QTest::newRow("empty file") << QByteArray() << false << QStringList() << "Tavro/client.html" << QByteArray();

    // A count larger than the index: entries past the end of the file drop.
    QTest::newRow("count beyond the file keeps whole entries")
        << withCount(good, 1000000) << true << goodKeys << "Tavro/client.html" << kPage;
    // 20 + 208 + 100 keeps the header, the whole first entry and 100 bytes of the second. With the
    // count set to 2, only the first entry survives, and its content lies beyond the cut, so it
    // reads as empty.
    QTest::newRow("cut inside the second entry drops it and what follows")
        << withCount(good.left(20 + 208 + 100), 2) << true << QStringList{"Tavro/client.html"}
        << "Tavro/client.html" << QByteArray();
    // Dropping two bytes turns js() into js, so a.js content sits at the very end of the file.
    QTest::newRow("content cut by the end of the file is kept as far as it goes")
        << good.left(good.size() - 2) << true << goodKeys << "Tavro/js/a.js" << QByteArray("js");
    // The offset lies far past the end of the file; the keys remain, but the entry gives no
    // content.
    QTest::newRow("content offset beyond the file gives no content")
        << withOffset(good, 0, 0x7fffffff, false, 0x33) << true << goodKeys << "Tavro/client.html" << QByteArray();
    // theme/ plus 144 letters makes 150 bytes; the key is the 144 letters alone.
    QTest::newRow("name of 150 bytes without NUL")
        << packbytes::build({{"theme/" + QString(144, QLatin1Char('n')), "long"}}) << true
        << QStringList{QString(144, QLatin1Char('n'))} << QString(144, QLatin1Char('n')) << QByteArray("long");
}

// Keys and content are checked on failed loads too, so a refused pack must leave the reader with
// nothing.
void TestResourcePack::load()
{
    QFETCH(QByteArray, pack);
    QFETCH(bool, loads);
    QFETCH(QStringList, keys);
    QFETCH(QString, key);
    QFETCH(QByteArray, content);

    const QString path = m_dir.filePath("theme.pak");
    QVERIFY(packbytes::write(path, pack));
    ResourcePack reader;
    QCOMPARE(reader.load(path), loads);
    QCOMPARE(reader.keys(), keys);
    QCOMPARE(reader.content(key), content);
}

void TestResourcePack::deshiftWraps_data()
{
    QTest::addColumn<bool>("subtract");
    QTest::addColumn<int>("shift");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("plain");

    // Arithmetic wraps modulo 256: 250 + 10 = 260 becomes 4, and 4 - 10 = -6 becomes 250.
    QTest::newRow("add") << false << 3 << 10 << 13;
    QTest::newRow("add wraps above 255") << false << 10 << 250 << 4;
    QTest::newRow("subtract") << true << 3 << 10 << 7;
    QTest::newRow("subtract wraps below 0") << true << 10 << 4 << 250;
    QTest::newRow("shift 0") << true << 0 << 77 << 77;
}

void TestResourcePack::deshiftWraps()
{
    QFETCH(bool, subtract);
    QFETCH(int, shift);
    QFETCH(int, stored);
    QFETCH(int, plain);
    QCOMPARE(int(ResourcePack::deshift(quint8(stored), subtract, quint8(shift))), plain);
}

void TestResourcePack::keyForName_data()
{
    QTest::addColumn<QString>("packPath");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");

    // When the base name is found, the key drops everything up to the first occurrence and one
    // separator character, whether / or \. When it is absent, as with abcdefgh, the first five
    // characters (the length of theme) go, leaving fgh.
    QTest::newRow("base name in the middle") << "/opt/tavro/theme.pak" << "web/theme/Tavro/client.html"
                                             << "Tavro/client.html";
    QTest::newRow("first occurrence counts") << "/a/theme.pak" << "theme/theme/x.js" << "theme/x.js";
    QTest::newRow("other pack name") << "/a/skin.pak" << "skin\\Tavro\\a.css" << "Tavro\\a.css";
    QTest::newRow("name without the base name loses its length") << "/a/theme.pak" << "abcdefgh" << "fgh";
}

void TestResourcePack::keyForName()
{
    QFETCH(QString, packPath);
    QFETCH(QString, name);
    QFETCH(QString, key);
    QCOMPARE(ResourcePack::keyForName(name, ResourcePack::baseNameOf(packPath)), key);
}

// A good pack is loaded first, so the count of 0 shows that the failed load cleared it, not that
// it was never filled.
void TestResourcePack::missingFile()
{
    ResourcePack reader;
    QVERIFY(packbytes::write(m_dir.filePath("theme.pak"), packbytes::build({{"theme/a", "1"}})));
    QVERIFY(reader.load(m_dir.filePath("theme.pak")));
    QVERIFY(!reader.load(m_dir.filePath("missing.pak")));
    QCOMPARE(reader.keyCount(), 0); // a failed load empties the pack
}

void TestResourcePack::writerRoundTrip_data()
{
    QTest::addColumn<bool>("subtract");
    QTest::addColumn<int>("shift");
    QTest::newRow("add") << false << 0x5a;
    QTest::newRow("subtract") << true << 0xff;
}

// Runs in both directions, including shift 0xff, with every byte value and a name beyond ASCII
// that must come back under the same key.
void TestResourcePack::writerRoundTrip()
{
    QFETCH(bool, subtract);
    QFETCH(int, shift);
    PackWriter writer(subtract, quint8(shift));
    QVERIFY(writer.add("theme/Tavro/client.html", kPage));
    QVERIFY(writer.add("theme/Tavro/bin/all.bin", kAllBytes));
    QVERIFY(writer.add(QString::fromUtf8("theme/Tavro/\xC3\xBC.txt"), "umlaut"));
    const QString path = m_dir.filePath("theme.pak");
    QVERIFY2(writer.write(path), qPrintable(writer.errorText()));

    ResourcePack reader;
    QVERIFY(reader.load(path));
    QCOMPARE(reader.content("Tavro/client.html"), kPage);
    QCOMPARE(reader.content("Tavro/bin/all.bin"), kAllBytes);
    QCOMPARE(reader.content(QString::fromUtf8("Tavro/\xC3\xBC.txt")), QByteArray("umlaut"));
}

void TestResourcePack::writerRefusesLongNames()
{
    PackWriter writer;
    // 150 characters is accepted and 151 refused with an error text; a writer with no entries
    // builds an empty array.
    QVERIFY(writer.add(QString(150, QLatin1Char('a')), "fits"));
    QVERIFY(!writer.add(QString(151, QLatin1Char('a')), "too long"));
    QVERIFY(!writer.errorText().isEmpty());
    PackWriter empty;
    QVERIFY(empty.build().isEmpty());
}

QTEST_APPLESS_MAIN(TestResourcePack)
#include "tst_resourcepack.moc"
