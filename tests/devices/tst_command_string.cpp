// Command strings to I/O blocks and read blocks to text.
#include "client/devices/CommandString.h"

#include <QtTest>

// Checks the CommandString conversions table by table: one part to a byte, a command to a cleared
// I/O block, a block range back to text, and decimal reading.
class CommandStringTest : public QObject
{
    Q_OBJECT
private slots:
    void partByte_data();
    void partByte();
    void toBlock_data();
    void toBlock();
    void firstPartOnly();
    void readText_data();
    void readText();
    void decimal_data();
    void decimal();
};

void CommandStringTest::partByte_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("byte");
    // From these rows, a part is read as hex with an optional 0x or 0X, after leading white space
    // and an optional sign, and reading stops at the first non-hex character. Values clamp to the
    // int range and keep their low 8 bits. For example, "123456789" read as hex overflows to
    // INT_MAX, whose low byte is 0xFF, and "-1" keeps 0xFF.
    QTest::newRow("0x prefix") << "0x1f" << 0x1F;
    QTest::newRow("bare digits") << "ff" << 0xFF;
    QTest::newRow("upper-case prefix") << "0X7f" << 0x7F;
    QTest::newRow("leading blank") << " 10" << 0x10;
    QTest::newRow("leading tab and newline") << "\t\n0x2a" << 0x2A;
    QTest::newRow("low 8 bits kept") << "0x1ff" << 0xFF;
    QTest::newRow("no digits") << "zz" << 0;
    QTest::newRow("empty part") << "" << 0;
    QTest::newRow("digits end at other char") << "1g" << 0x01;
    QTest::newRow("0x without digits reads the 0") << "0x" << 0;
    QTest::newRow("0xg reads the 0") << "0xg" << 0;
    QTest::newRow("negative") << "-1" << 0xFF;
    QTest::newRow("plus sign") << "+0x10" << 0x10;
    QTest::newRow("saturates high") << "123456789" << 0xFF;       // INT_MAX
    QTest::newRow("saturates low") << "-123456789" << 0x00;      // INT_MIN
    QTest::newRow("largest int") << "7fffffff" << 0xFF;
    QTest::newRow("trailing blank") << "0x05 " << 0x05;
}

void CommandStringTest::partByte()
{
    QFETCH(QString, part);
    QFETCH(int, byte);
    // Converted to int so both sides of the comparison have the same type.
    QCOMPARE(int(CommandString::partByte(part)), byte);
}

void CommandStringTest::toBlock_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("head"); // the block's first bytes; the rest must be 0

    QTest::newRow("two parts") << "0x01,0x02" << 2 << true << QByteArray::fromHex("0102");
    // The length must equal the number of comma-separated parts exactly, and a refusal still
    // leaves the block cleared.
    QTest::newRow("count above parts") << "0x01,0x02" << 3 << false << QByteArray();
    QTest::newRow("count below parts") << "0x01,0x02" << 1 << false << QByteArray();
    // An empty command splits into one empty part, so length 0 fails and length 1 gives a single
    // zero byte.
    QTest::newRow("empty command is one part") << "" << 0 << false << QByteArray();
    QTest::newRow("empty command, length 1") << "" << 1 << true << QByteArray::fromHex("00");
    QTest::newRow("mixed forms") << "1,ff,0X7f, 10" << 4 << true << QByteArray::fromHex("01ff7f10");
    // The trailing comma makes an empty fourth part, and empty parts become 0.
    QTest::newRow("empty parts are 0") << "0x05,,0x07," << 4 << true << QByteArray::fromHex("05000700");
    QTest::newRow("negative length") << "0x01" << -1 << false << QByteArray();
    // 2,048 parts of "0xab" fill the whole block, and one part more is refused even though the
    // count matches.
    const QString full = QStringList(QVector<QString>(2048, QStringLiteral("0xab")).toList()).join(',');
    QTest::newRow("2,048 parts") << full << 2048 << true << QByteArray(2048, char(0xAB));
    QTest::newRow("2,049 parts") << full + ",0x01" << 2049 << false << QByteArray();
}

void CommandStringTest::toBlock()
{
    QFETCH(QString, command);
    QFETCH(int, length);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, head);

    IoBlock block;
    block.fill(0xEE); // the block must come back cleared in every case
    QCOMPARE(CommandString::toBlock(command, length, block), accepted);
    QByteArray expected = head;
    // The expected bytes are padded with zeros to the block size, so bytes past `head` are checked
    // too; refused rows have an empty head and expect all zeros.
    expected.append(QByteArray(IoBlock().size() - head.size(), '\0'));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(block.data()), int(block.size())), expected);
}

void CommandStringTest::firstPartOnly()
{
    IoBlock block;
    block.fill(0xEE);
    // Only the first part is written, and every other byte is cleared. The check assumes the
    // 2,048-byte block that the 2,048-part row of toBlock fills.
    CommandString::firstPartToBlock(QStringLiteral("0x05,0x06"), block);
    QByteArray expected(2048, '\0');
    expected[0] = 0x05;
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(block.data()), 2048), expected);
}

void CommandStringTest::readText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("text");
    QTest::newRow("length 0") << QByteArray::fromHex("abcd") << 0 << 0 << "";
    QTest::newRow("lower-case pairs") << QByteArray::fromHex("abcd") << 0 << 2 << "0xab,0xcd";
    QTest::newRow("from offset 8") << QByteArray::fromHex("00000000000000000102") << 8 << 2 << "0x01,0x02";
    // With no bytes copied, the zero-initialised block reads back as "0x00" for each requested
    // byte.
    QTest::newRow("zeros") << QByteArray() << 0 << 3 << "0x00,0x00,0x00";
    // The range ends exactly at the last byte of the block.
    QTest::newRow("last bytes of the block") << QByteArray(2048, char(0x0f)) << 2046 << 2 << "0x0f,0x0f";
}

void CommandStringTest::readText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(QString, text);
    // Value-initialised, so bytes past the copied ones are zero.
    IoBlock block{};
    std::copy(bytes.begin(), bytes.end(), block.begin());
    QCOMPARE(CommandString::toReadText(block, offset, length), text);
}

void CommandStringTest::decimal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("number") << "21" << 21;
    QTest::newRow("no number") << "x9" << 0;
    // A 0x prefix is not decimal, and the result is 0.
    QTest::newRow("hex is no decimal") << "0x10" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("negative") << "-3" << -3;
}

void CommandStringTest::decimal()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(CommandString::decimal(text), value);
}

QTEST_APPLESS_MAIN(CommandStringTest)
#include "tst_command_string.moc"
