/*
 * Checks the KeyAssignmentEncoders functions against driver documents loaded from resources.
 * encodeKeyAssignment must turn each assignment type into an exact fragment of comma-separated
 * byte texts. Macro encoding must stop near 798 bytes, and padding, DPI value bytes, flag bits and
 * driver code lookups are tested on their own. Each test builds a fresh Translation from the
 * driver text, and a resource that does not open yields empty text.
 */
#include "client/devconfig/Translation.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/KeyAssignmentEncoders.h"

#include <QFile>
#include <QtTest>

// Key assignments as the page writes them, encoded against the D2.0
// command set, with the exact bytes each one must give.
class TestKeyEncoders : public QObject
{
    Q_OBJECT

    static QString driver(const QString &version)
    {
        // Returns an empty string when the resource cannot be opened, as the D9.9 row relies on.
        QFile file(QStringLiteral(":/drive/") + version);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    void keyAssignment_data();
    void keyAssignment();
    void recordsCurrentDeviceKey();
    void macroStopsAt798Bytes_data();
    void macroStopsAt798Bytes();
    void padBytes_data();
    void padBytes();
    void dpiValueBytes_data();
    void dpiValueBytes();
    void flagBits_data();
    void flagBits();
    void lookups_data();
    void lookups();
};

void TestKeyEncoders::keyAssignment_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("task");
    QTest::addColumn<QString>("fragment");

    // modifier mask from E0..E3, the last key's usage, middle keys dropped
    QTest::newRow("hotkey ctrl+a") << "HOTKEY" << "Ctrl+A" << "0x02,1,04,0";
    QTest::newRow("hotkey ctrl+shift+a") << "HOTKEY" << "Ctrl+Shift+A" << "0x02,3,04,0";
    QTest::newRow("hotkey single key") << "HOTKEY" << "A" << "0x02,0x00,04,0";
    QTest::newRow("hotkey single modifier") << "HOTKEY" << "Ctrl" << "0x02,0x00,E0,0";
    // Only the last plain key, B (05), is kept.
    QTest::newRow("hotkey first plain key dropped") << "HOTKEY" << "A+B" << "0x02,0,05,0";
    // A modifier named twice is still one bit, not the next bit up.
    QTest::newRow("hotkey modifier named twice") << "HOTKEY" << "Ctrl+Ctrl+A" << "0x02,1,04,0";
    // RCTRL is written as the key, E4, and only Ctrl sets the mask bit.
    QTest::newRow("hotkey right-hand modifier not folded") << "HOTKEY" << "Ctrl+RCTRL" << "0x02,1,E4,0";
    // Key down is 0x84, then the four-part consumer code, then 0x00.
    QTest::newRow("macro consumer code key") << "MACRO" << "键盘按下(网页搜索)" << "0x84,0x03,0x00,0x21,0x02,0x00,";
    QTest::newRow("keyboard upper-cases its names") << "KEYBOARD" << "a" << "0x02,0x00,04,0";
    QTest::newRow("type is case-insensitive") << "hotkey" << "Ctrl+A" << "0x02,1,04,0";
    QTest::newRow("hotkey unknown part drops out") << "HOTKEY" << "Nope+A" << "0x02,0x00,04,0";
    QTest::newRow("hotkey without any code") << "HOTKEY" << "Nope" << "";
    // A task that yields no code names one key whose Driver name holds "+"
    // or lower-case letters: it is looked up whole, as written.
    QTest::newRow("keyboard plus key alone") << "KEYBOARD" << "+" << "0x02,0x00,2E,0";
    QTest::newRow("keyboard keypad 7 as written") << "KEYBOARD" << "Num 7" << "0x02,0x00,5F,0";
    QTest::newRow("keyboard keypad plus as written") << "KEYBOARD" << "Num +" << "0x02,0x00,57,0";
    QTest::newRow("hotkey keypad lock as written") << "HOTKEY" << "Num LOCK" << "0x02,0x00,53,0";
    // Ctrl alone yields E0, so "Num 7" is never looked up as one whole name.
    QTest::newRow("a combination that yields a code is not looked up whole")
        << "HOTKEY" << "Ctrl+Num 7" << "0x02,0x00,E0,0";
    QTest::newRow("mouse click") << "MOUSE" << "单击左键()" << "0x01,0x01,0x00,0x00";
    QTest::newRow("left button never the middle row") << "MOUSE" << "左键" << "0x01";
    QTest::newRow("media volume up") << "MEDIA" << "提高音量" << "0x03,0x00,0xE9,0x00";
    QTest::newRow("macrofun") << "MACROFUN" << "打断执行()" << "0x09,0x03,0x00,0x00";
    QTest::newRow("mouse unknown task") << "MOUSE" << "nothing" << "";
    QTest::newRow("task with a double quote") << "MOUSE" << "左\"键" << "";

    // Key down is 0x84 with 04 and 0x00. The delay is 0x06 followed by 50 = 0x32 as low and high
    // byte. Key up is 0x04.
    QTest::newRow("macro key, delay, key")
        << "MACRO" << "键盘按下(A)延迟(50)键盘弹起(A)" << "0x84,04,0x00,0x06,32,0,0x04,04,0x00,";
    QTest::newRow("macro lower-case key dropped") << "MACRO" << "键盘按下(a)延迟(50)" << "0x06,32,0,";
    QTest::newRow("macro modifier value") << "MACRO" << "键盘按下(Ctrl)" << "0x84,E0,0x00,";
    QTest::newRow("macro mouse buttons") << "MACRO" << "鼠标按下(左键)鼠标弹起(左键)" << "0x81,0x01,0x00,0x01,0x01,0x00,";
    // 300.9 is cut to 300, which is 0x12c, written as 2c then 1.
    QTest::newRow("macro fractional delay truncated") << "MACRO" << "延迟(300.9)" << "0x06,2c,1,";
    QTest::newRow("macro text after colon not read") << "MACRO" << "延迟(10):1|2|3" << "0x06,a,0,";
    // x = 10 gives 0x85,a,0. The y value -5 is negated to 5, giving 0x05,5,0.
    QTest::newRow("macro relative x and y") << "MACRO" << "相对定位XY(10,-5)" << "0x85,a,0,0x05,5,0,";
    // y = 5 is negated to -5, which is the two bytes fb ff.
    QTest::newRow("macro relative y negated") << "MACRO" << "相对定位XY(0,5)" << "0x05,fb,ff,";
    // A zero y leaves an empty part, hence the double comma at the end.
    QTest::newRow("macro relative x only") << "MACRO" << "相对定位XY(10,0)" << "0x85,a,0,,";
    QTest::newRow("macro relative negative x") << "MACRO" << "相对定位XY(-1,0)" << "0x85,ff,ff,,";
    QTest::newRow("macro relative without y") << "MACRO" << "相对定位XY(10)" << "";
    // The unknown step and the stray (B) are skipped, and only the delay of 1 is encoded.
    QTest::newRow("macro unknown step and stray text") << "MACRO" << "跳(A)(B)延迟(1)" << "0x06,1,0,";
    QTest::newRow("macro empty") << "MACRO" << "" << "";

    // Mode 1 repeats one value for both axes. 800 gives 10, which fits 800 / 50 = 16 = 0x10.
    QTest::newRow("dpi one value for both axes") << "DPI" << "1|800|3200" << "1,10,0x00,10,0x00,0x00,0x00,0x00";
    // 16000 gives 40,1, that is 320 = 0x140, which fits 16000 / 50.
    QTest::newRow("dpi two axes") << "DPI" << "0|800|16000" << "0,10,0x00,40,1,0x00,0x00,0x00";
    QTest::newRow("dpi too few parts") << "DPI" << "0|800" << "";

    // The header 0x09,0,0,0 is followed by the right-click code from the driver. With an unknown
    // task, only the header is left.
    QTest::newRow("end") << "END" << "单击右键()" << "0x09,0x00,0x00,0x00,0x01,0x02,0x00,0x00";
    QTest::newRow("end unknown task") << "END" << "nothing" << "0x09,0x00,0x00,0x00,";

    // A is 04. 250 gives 0x19 = 25, which fits 250 / 10.
    QTest::newRow("tgl") << "TGL" << "A-250" << "0x07,0x00,0x00,0x00,04,19";
    QTest::newRow("tgl no key") << "TGL" << "ET-250" << "0x07,0x00,0x00,0x00,0x00,0x00";
    QTest::newRow("tgl without time") << "TGL" << "A" << "";
    // ET gives 0x00, and 1000 gives 64 = 100.
    QTest::newRow("mt") << "MT" << "A-ET-1000" << "0x06,0x00,0x00,0x00,04,0x00,64";
    QTest::newRow("mt too few parts") << "MT" << "A-B" << "";
    // Each of the three key-number pairs gives two bytes: A-3 gives 04,3, ET-0 gives 0,0 and B-12
    // gives 05,c. Two entries, or an entry without a number, give nothing.
    QTest::newRow("mpt") << "MPT" << "A-3|ET-0|B-12" << "0x08,0x00,0x00,0x00,04,3,0x00,0x00,05,c";
    QTest::newRow("mpt two entries") << "MPT" << "A-3|B-12" << "";
    QTest::newRow("mpt entry without number") << "MPT" << "A-3|B|C-1" << "";
    // The last number, 20, is written as 14. Four parts, or a flag list shorter than seven, give
    // nothing.
    QTest::newRow("dks")
        << "DKS" << "A-1,0,0,1,0,0,0|ET-0|ET-0|ET-0|20"
        << "0x05,0x00,0x00,0x00,04,0x00,0x00,0x00,19,0x00,0x00,0x00,14";
    QTest::newRow("dks four parts") << "DKS" << "A-1,0,0,1,0,0,0|ET-0|ET-0|ET-0" << "";
    QTest::newRow("dks short flag list") << "DKS" << "A-1,0|ET-0|ET-0|ET-0|20" << "";
    QTest::newRow("unknown type") << "FOO" << "A" << "";
}

void TestKeyEncoders::keyAssignment()
{
    QFETCH(QString, type);
    QFETCH(QString, task);
    QFETCH(QString, fragment);
    Translation translation(driver(QStringLiteral("D2.0")));
    // "K" stands as the device key for every row.
    QCOMPARE(KeyAssignmentEncoders::encodeKeyAssignment(translation, QStringLiteral("K"), type, task), fragment);
}

void TestKeyEncoders::recordsCurrentDeviceKey()
{
    Translation translation(driver(QStringLiteral("D2.0")));
    // The device key is recorded even when the type is unknown and the task empty.
    KeyAssignmentEncoders::encodeKeyAssignment(translation, QStringLiteral("PXW-XKB-V1.2.0"),
                                             QStringLiteral("FOO"), QString());
    QCOMPARE(translation.currentDeviceKey(), QStringLiteral("PXW-XKB-V1.2.0"));
}

void TestKeyEncoders::macroStopsAt798Bytes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("lastStep");
    // 265 key steps are 795 bytes; the 266th reaches 798 and stays, the
    // 267th is not encoded.
    QTest::newRow("one-byte key codes") << "" << 798 << "0x84,65,0x00,";
    // A consumer code is four byte texts: six per step, so the 133rd step
    // reaches 798 and the count is of byte texts, not of steps.
    QTest::newRow("four-byte codes") << "0x03,0x00,0x21,0x02" << 798 << "0x84,0x03,0x00,0x21,0x02,0x00,";
    // 8 bytes per step: 99 steps are 792, the 100th crosses 797 and is kept whole.
    QTest::newRow("limit crossed mid-step")
        << "0x03,0x00,0x21,0x02,0x01,0x05" << 800 << "0x84,0x03,0x00,0x21,0x02,0x01,0x05,0x00,";
}

void TestKeyEncoders::macroStopsAt798Bytes()
{
    QFETCH(QString, code);
    QFETCH(int, bytes);
    QFETCH(QString, lastStep);
    QList<KeyAssignmentEncoders::MacroStep> steps;
    // 300 steps is more than enough to reach the cap. With an empty code column, each step gets
    // the decimal text of i % 100 as its code.
    for (int i = 0; i < 300; ++i)
        steps.append({QStringLiteral("keyDown"), code.isEmpty() ? QString::number(i % 100) : code});
    const QString fragment = KeyAssignmentEncoders::encodeMacroSteps(steps);
    // This counts byte texts, the non-empty comma-separated parts, not steps.
    QCOMPARE(fragment.split(QLatin1Char(','), Qt::SkipEmptyParts).size(), bytes);
    QVERIFY(fragment.endsWith(lastStep));
}

void TestKeyEncoders::padBytes_data()
{
    QTest::addColumn<QStringList>("bytes");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("result");
    // Pads with "0x00" up to count and never shortens a longer list.
    QTest::newRow("three to five") << QStringList{"1", "2", "3"} << 5 << QStringList{"1", "2", "3", "0x00", "0x00"};
    QTest::newRow("six to five unchanged")
        << QStringList{"1", "2", "3", "4", "5", "6"} << 5 << QStringList{"1", "2", "3", "4", "5", "6"};
}

void TestKeyEncoders::padBytes()
{
    QFETCH(QStringList, bytes);
    QFETCH(int, count);
    QFETCH(QStringList, result);
    QCOMPARE(KeyAssignmentEncoders::padBytes(bytes, count), result);
}

void TestKeyEncoders::dpiValueBytes_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QStringList>("bytes");
    // The low byte is written as two hex digits and the rest in hex, or "0x00" when the rest is
    // zero.
    QTest::newRow("one byte") << 16 << QStringList{"10", "0x00"};
    QTest::newRow("255") << 255 << QStringList{"ff", "0x00"};
    QTest::newRow("256 keeps two low digits") << 256 << QStringList{"00", "1"};
    QTest::newRow("4095") << 4095 << QStringList{"ff", "f"};
    // 4096 is 0x1000: low byte 00, the rest 10.
    QTest::newRow("beyond 4095") << 4096 << QStringList{"00", "10"};
}

void TestKeyEncoders::dpiValueBytes()
{
    QFETCH(int, value);
    QFETCH(QStringList, bytes);
    QCOMPARE(KeyAssignmentEncoders::dpiValueBytes(value), bytes);
}

void TestKeyEncoders::flagBits_data()
{
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("byte");
    // 0x08 + 0x10 = 0x18.
    QTest::newRow("fourth flag counts twice") << "0,0,0,1,0,0,0" << "18";
    QTest::newRow("all set, part 7 unread") << "1,1,1,1,1,1,1,1" << "ff";
    // Parts that are not numbers count as 0, so only the second flag, worth 2, is set.
    QTest::newRow("not numbers") << "x,1,y,0,0,0,0" << "2";
    QTest::newRow("fewer than seven") << "1,1" << "";
}

void TestKeyEncoders::flagBits()
{
    QFETCH(QString, flags);
    QFETCH(QString, byte);
    QCOMPARE(KeyAssignmentEncoders::encodeFlagBits(flags), byte);
}

void TestKeyEncoders::lookups_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("task");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("vkCode");
    // Each row checks both the code and the vkCode from the same driver text. An empty result
    // means the lookup found nothing.
    QTest::newRow("D2.0 left button") << "D2.0" << "左键" << "0x01" << "";
    QTest::newRow("D3.0 left button") << "D3.0" << "左键" << "0x01" << "";
    // In D4.0 this task has a vkCode but no code.
    QTest::newRow("D4.0 mute has only vkCode") << "D4.0" << "静音" << "" << "0x03,0x28,0x00,0x00";
    QTest::newRow("D4.0 click") << "D4.0" << "单击中键()" << "0x01,0x01,0x04,0x00" << "0x00000203";
    QTest::newRow("D2.0 irregular macro slot") << "D2.0" << "Macro19" << "0x18D8" << "";
    QTest::newRow("D2.0 key row") << "D2.0" << "A" << "04" << "65";
    QTest::newRow("D3.0 my computer") << "D3.0" << "我的电脑" << "0x03,0x94,0x01,0x00" << "";
    QTest::newRow("D3.0 mixed-case names") << "D3.0" << "Esc" << "29" << "27";
    QTest::newRow("D4.0 escape upper-case") << "D4.0" << "ESC" << "29" << "27";
    QTest::newRow("no such task") << "D2.0" << "nothing" << "" << "";
    QTest::newRow("double quote") << "D2.0" << "\"" << "" << "";
    // No such resource exists, so the Translation gets empty text and both lookups come back
    // empty.
    QTest::newRow("missing document") << "D9.9" << "A" << "" << "";
}

void TestKeyEncoders::lookups()
{
    QFETCH(QString, version);
    QFETCH(QString, task);
    QFETCH(QString, code);
    QFETCH(QString, vkCode);
    Translation translation(driver(version));
    QCOMPARE(KeyAssignmentEncoders::driverCode(translation, task), code);
    QCOMPARE(KeyAssignmentEncoders::driverVkCode(translation, task), vkCode);
}

QTEST_GUILESS_MAIN(TestKeyEncoders)
#include "tst_key_encoders.moc"
