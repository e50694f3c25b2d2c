// Key items of the default translator: a key's assignment record, its route
// settings, the override record and the cleared record.
#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/translators/DefaultItems.h"
#include "client/devconfig/encoders/KeyAssignmentEncoders.h"

using namespace ByteText;
using DocumentText::attribute;

namespace DefaultItems {

namespace {

// A macro assignment is stored as a macro record: the macro type, the macro
// store's property (181, "b5"), the step bytes' count (low, high), the steps.
constexpr int kMacroType = 0x04;
constexpr int kMacroStoreProperty = 181;

// What an assignment that encodes to nothing is written as.
const QString kNoAssignment = QStringLiteral("0,0,0,0");

QString keyRecordLength()
{
    return QString::number(kKeyRecordBytes);
}

// The key the assignment item writes: the first root key set by the page
// that is the current profile or carries an assignment element, and that no
// named item writes (a "MoveLightSwitch" or "GlobalLed" change is no key
// assignment).
pugi::xml_node assignedKey(const DocumentTranslator &t)
{
    for (const pugi::xml_node &key : t.actionKeys()) {
        if (!DocumentText::hasValue(key, "action", "set") || isNamedRootKey(key))
            continue;
        if (decimal(attribute(key, "index")) == kCurrentProfileProperty || DocumentText::firstElement(key))
            return key;
    }
    return {};
}

// "steps:playtype|playdelay|playcount": whatever of the three the task
// carries replaces the key's own play settings.
void takePlaySettings(const QString &task, QString &playtype, QString &playdelay, QString &playcount)
{
    const QStringList halves = nonEmptyParts(task, QLatin1Char(':'));
    const QStringList play = halves.size() > 1 ? nonEmptyParts(halves[1], QLatin1Char('|')) : QStringList();
    if (play.size() > 0)
        playtype = play[0];
    if (play.size() > 1)
        playdelay = play[1];
    if (play.size() > 2)
        playcount = play[2];
}

QString macroRecord(const QString &steps)
{
    const QStringList bytes = nonEmptyParts(steps, QLatin1Char(','));
    const int n = bytes.size();
    return joined({QStringLiteral("0x%1").arg(kMacroType, 2, 16, QLatin1Char('0')), hex(kMacroStoreProperty),
                   hex(n % 256), hex(n / 256 % 256)}) +
           QLatin1Char(',') + joined(bytes);
}

} // namespace

Next keyAssignment(DocumentTranslator &t)
{
    const pugi::xml_node key = assignedKey(t);
    if (!key)
        return Next::GoOn;
    const QString index = attribute(key, "index");
    const int property = decimal(index);
    if (property == kCurrentProfileProperty) {
        t.write(index, attribute(key, "value"), attribute(key, "length"));
        t.pause(kSettlePauseMs);
        return Next::GoOn;
    }
    if (property > kLastKeyProperty)
        return Next::GoOn;

    QString playtype = attribute(key, "playtype");
    QString playdelay = attribute(key, "playdelay");
    QString playcount = attribute(key, "playcount");
    const pugi::xml_node function = DocumentText::firstElement(key);
    const QString type = attribute(function, "type");
    const QString task = attribute(function, "task");
    QString encoded = KeyAssignmentEncoders::encodeKeyAssignment(t.translation(), t.deviceKey(), type, task);
    if (encoded.isEmpty())
        encoded = kNoAssignment;
    if (type == QLatin1String("Macro")) {
        takePlaySettings(task, playtype, playdelay, playcount);
        encoded = macroRecord(encoded);
    }
    // The header: play type, play count, then (except for mouse functions,
    // whose records start 0x01) the play delay and the key's routes.
    const int delay = decimal(playdelay);
    const QString header =
        encoded.left(4) == QLatin1String("0x01")
            ? QStringLiteral("0x01,%1,%2,0,0,0,0,0x00,0x00,0,0")
                  .arg(QString::number(decimal(playtype)), hexOfDecimal(playcount))
            : QStringLiteral("0x01,%1,%2,%3,%4,0,%5,0x00,0x00,%6,%7")
                  .arg(QString::number(decimal(playtype)), hexOfDecimal(playcount), hex(delay % 256),
                       hex(delay / 256 % 256), hexOfDecimal(attribute(key, "burttonroute")),
                       hexOfDecimal(attribute(key, "dynamicroutedown")), hexOfDecimal(attribute(key, "dynamicrouteup")));
    const QString command = header + QLatin1Char(',') + encoded;
    const int parts = nonEmptyParts(command, QLatin1Char(',')).size();
    t.pause(kSettlePauseMs);
    t.write(index, command, QString::number(parts));
    return Next::GoOn;
}

Next keyConfiguration(DocumentTranslator &t)
{
    const pugi::xml_node key = t.rootKey(nullptr, "conf");
    if (!key)
        return Next::GoOn;
    t.write(attribute(key, "index"),
            QStringLiteral("0x02,0x00,0x00,0x00,0x00,%1,0x00,0x00,0x00,%2,%3,0x00,0x00,0x00,0x00")
                .arg(hexOfDecimal(attribute(key, "burttonroute")), hexOfDecimal(attribute(key, "dynamicroutedown")),
                     hexOfDecimal(attribute(key, "dynamicrouteup"))),
            keyRecordLength());
    return Next::GoOn;
}

Next keyOverride(DocumentTranslator &t)
{
    const pugi::xml_node key = t.rootKey(nullptr, "over");
    if (!key)
        return Next::GoOn;
    t.write(attribute(key, "index"),
            QStringLiteral("0x02,0x01") + QStringLiteral(",0x00").repeated(kKeyRecordBytes - 2), keyRecordLength());
    return Next::GoOn;
}

Next keyDelete(DocumentTranslator &t)
{
    const pugi::xml_node key = t.rootKey(nullptr, "delete");
    if (!key)
        return Next::GoOn;
    t.write(attribute(key, "index"), QStringLiteral("0x00") + QStringLiteral(",0x00").repeated(kKeyRecordBytes - 1),
            keyRecordLength());
    return Next::GoOn;
}

} // namespace DefaultItems
