#include "client/devconfig/translators/MacroListUpload.h"

#include "client/devconfig/HfdTransferFrame.h"
#include "client/devconfig/Translation.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/translators/HfdItems.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

const QString kZero = QStringLiteral("0x00");

// Step names and the kind byte of their records.
const QString kKeyPressed = QStringLiteral("键盘按下");
const QString kKeyReleased = QStringLiteral("键盘弹起");
const QString kDelay = QStringLiteral("延迟");
const QString kPressedKind = QStringLiteral("0xB0");
const QString kReleasedKind = QStringLiteral("0x30");
const QString kDelayKind = QStringLiteral("0x50");
constexpr int kLargestDelay = 0xFFFF;

QString lowByte(int value) { return ByteText::hex(value & 0xFF); }
QString highByte(int value) { return ByteText::hex((value >> 8) & 0xFF); }

// A key's Driver code as one byte: a row whose code has several parts
// cannot add parts to the record.
QString keyCode(Translation &t, const QString &key)
{
    const QString code = t.driverCode(key);
    return code.isEmpty() ? code : HfdItems::pageByte(code);
}

struct Macro
{
    int steps = 0;
    QStringList records;
};

// One macro's step records; false (with `refusal`) for a delay that does
// not fit its two bytes or a macro larger than `room` bytes.
bool parseMacro(Translation &t, const QString &content, int room, Macro &macro, QString &refusal)
{
    const QString steps = content.section(QLatin1Char(':'), 0, 0);
    for (const QString &piece : steps.split(QLatin1Char(')'), Qt::SkipEmptyParts)) {
        const int open = piece.indexOf(QLatin1Char('('));
        if (open <= 0)
            continue;
        const QString name = piece.left(open).trimmed();
        const QString value = piece.mid(open + 1).trimmed();
        qDebug().noquote() << name;
        if (name == kKeyPressed) {
            macro.records << kZero << kZero << keyCode(t, value) << kPressedKind;
        } else if (name == kKeyReleased) {
            qDebug() << "30";
            macro.records << kZero << kZero << keyCode(t, value) << kReleasedKind;
        } else if (name == kDelay) {
            const int delay = ByteText::decimal(value);
            if (delay < 0 || delay > kLargestDelay) {
                refusal = QStringLiteral("delay %1 does not fit two bytes").arg(value);
                return false;
            }
            macro.records << lowByte(delay) << highByte(delay) << kZero << kDelayKind;
        } else {
            continue;
        }
        ++macro.steps;
        if (MacroListUpload::kHeaderBytes + MacroListUpload::kStepBytes * macro.steps > room) {
            refusal = QStringLiteral("the macros pass offset %1").arg(MacroListUpload::kLargestOffset);
            return false;
        }
    }
    return true;
}

MacroListUpload::Result refused(const QString &why)
{
    MacroListUpload::Result result;
    result.refusal = why;
    return result;
}

} // namespace

MacroListUpload::Result MacroListUpload::build(const QString &macroArr, Translation &translation)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(macroArr.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return refused(QStringLiteral("the macro list is not a JSON array"));
    const QJsonArray array = document.array();
    if (array.size() > kDirectoryEntries)
        return refused(QStringLiteral("%1 macros; the device holds %2").arg(array.size()).arg(kDirectoryEntries));

    // Entry 0 holds the first macro's offset, also when there is none.
    QStringList directory{lowByte(kDirectoryBytes), highByte(kDirectoryBytes), kZero, kZero};
    QStringList macros;
    int offset = kDirectoryBytes;
    for (const QJsonValue &element : array) {
        if (offset > kLargestOffset)
            return refused(QStringLiteral("the macros pass offset %1").arg(kLargestOffset));
        Macro macro;
        QString refusal;
        if (!parseMacro(translation, element.toObject().value(QLatin1String("content")).toVariant().toString(),
                        kLargestOffset + 1 - offset, macro, refusal))
            return refused(refusal);
        if (!macros.isEmpty()) // entry 0 is in already
            directory << lowByte(offset) << highByte(offset) << kZero << kZero;
        macros << lowByte(macro.steps) << highByte(macro.steps);
        for (int i = 2; i < kHeaderBytes; ++i)
            macros << kZero;
        macros << macro.records;
        // Beyond 16 bits the step count no longer fits its header, and the
        // next offset no longer fits the directory.
        offset += kHeaderBytes + kStepBytes * macro.steps;
    }
    if (offset > kLargestOffset + 1)
        return refused(QStringLiteral("the macros pass offset %1").arg(kLargestOffset));

    Result result;
    result.accepted = true;
    result.macros = array.size();
    result.area = directory;
    while (result.area.size() < kDirectoryBytes)
        result.area << kZero;
    result.area << macros;
    while (result.area.size() % HfdTransferFrame::kBytes != 0)
        result.area << kZero;
    for (int i = 0; i < HfdTransferFrame::kBytes - 2; ++i)
        result.area << kZero;
    result.area << QStringLiteral("0xaa") << QStringLiteral("0x55");
    return result;
}
