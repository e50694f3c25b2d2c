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
#include <QRegularExpression>

namespace {

// Step names and the kind byte of their records.
const QString kKeyPressed = QStringLiteral("键盘按下");
const QString kKeyReleased = QStringLiteral("键盘弹起");
const QString kDelay = QStringLiteral("延迟");
constexpr char kPressedKind = char(0xB0);
constexpr char kReleasedKind = 0x30;
constexpr char kDelayKind = 0x50;
constexpr int kLargestDelay = 0xFFFF;

void appendTwoBytes(QByteArray &area, int value)
{
    area.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
}

// A key's Driver code as the I/O layer reads it (a code of several parts
// gives its first byte; no row gives 0).
char keyCode(Translation &t, const QString &key)
{
    return HfdItems::byteOf(t.driverCode(key));
}

struct Macro
{
    int steps = 0;
    QByteArray records;
};

// A delay step's milliseconds: decimal digits with an optional sign, any
// number of them (one too large for 32 bits is still a delay past two
// bytes, refused, not the 0 of a text that is no number); anything else 0.
qint64 delayOf(const QString &value)
{
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = value.trimmed();
    return wholeNumber.match(text).hasMatch() ? ByteText::wholeDecimal(text) : 0;
}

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
            const char record[] = {0x00, 0x00, keyCode(t, value), kPressedKind};
            macro.records.append(record, sizeof record);
        } else if (name == kKeyReleased) {
            qDebug() << "30";
            const char record[] = {0x00, 0x00, keyCode(t, value), kReleasedKind};
            macro.records.append(record, sizeof record);
        } else if (name == kDelay) {
            const qint64 delay = delayOf(value);
            if (delay < 0 || delay > kLargestDelay) {
                refusal = QStringLiteral("delay %1 does not fit two bytes").arg(value);
                return false;
            }
            appendTwoBytes(macro.records, delay);
            macro.records.append('\0').append(kDelayKind);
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
    QByteArray area(kDirectoryBytes, '\0');
    area[0] = char(kDirectoryBytes & 0xFF);
    area[1] = char(kDirectoryBytes >> 8);
    int offset = kDirectoryBytes;
    for (int k = 0; k < array.size(); ++k) {
        if (offset > kLargestOffset)
            return refused(QStringLiteral("the macros pass offset %1").arg(kLargestOffset));
        Macro macro;
        QString refusal;
        const QString content = array.at(k).toObject().value(QLatin1String("content")).toVariant().toString();
        if (!parseMacro(translation, content, kLargestOffset + 1 - offset, macro, refusal))
            return refused(refusal);
        area[4 * k] = char(offset & 0xFF);
        area[4 * k + 1] = char(offset >> 8);
        appendTwoBytes(area, macro.steps);
        area.append(QByteArray(kHeaderBytes - 2, '\0'));
        area.append(macro.records);
        // Beyond 16 bits the step count no longer fits its header, and the
        // next offset no longer fits the directory.
        offset += kHeaderBytes + kStepBytes * macro.steps;
    }
    if (offset > kLargestOffset + 1)
        return refused(QStringLiteral("the macros pass offset %1").arg(kLargestOffset));

    area.append(QByteArray((HfdTransferFrame::kBytes - area.size() % HfdTransferFrame::kBytes) % HfdTransferFrame::kBytes,
                           '\0'));
    area.append(QByteArray(HfdTransferFrame::kBytes - 2, '\0')).append(char(0xaa)).append(char(0x55));
    Result result;
    result.accepted = true;
    result.macros = array.size();
    result.area = area;
    return result;
}
