/*
 * Builds the HFD device's two lighting areas and chooses which one a document writes. A per-key
 * colour set (mode "LightUp") becomes 144 four-byte entries and ends the run. Any other mode set,
 * or a reset, becomes the 384-byte mode table: twenty numbered records and the mode record, all
 * sharing one colour, direction, brightness and speed. byteOf and byteOfDecimal turn the
 * document's texts into the single bytes both areas are made of.
 */
#include "client/devconfig/translators/HfdItems.h"

#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/translators/HfdTranslator.h"
#include "client/devices/CommandString.h"

#include <QDebug>

using DocumentText::attribute;

namespace HfdItems {

namespace {

constexpr char kColourEntryMark = char(0x80);
// Byte 1 of a numbered record, and bytes 8-15 of every record.
constexpr char kNumberedRecordMark = 0x01;
// These are bytes 8-15 of each record; with the eight-byte head written by appendModeRecord, every
// record is kModeRecordBytes (16) long.
constexpr char kModeRecordTail[] = {0x01, 0x10, 0x0c, 0x00, 0x00, 0x00, char(0xAA), 0x55};

struct Colour
{
    char red, green, blue;
};

// Red, green and blue: characters 0-1, 2-3 and 4-5 of a colour text.
Colour colourOf(const QString &rgb)
{
    // A colour text shorter than six characters hands byteOf an empty or one-character text for
    // the missing parts.
    return {byteOf(rgb.mid(0, 2)), byteOf(rgb.mid(2, 2)), byteOf(rgb.mid(4, 2))};
}

void appendModeRecord(QByteArray &area, char first, char second, const Colour &colour, char direction,
                      char brightness, char speed)
{
    const char head[] = {first, second, colour.red, colour.green, colour.blue, direction, brightness, speed};
    area.append(head, sizeof head);
    area.append(kModeRecordTail, sizeof kModeRecordTail);
}

QString modeValue(const pugi::xml_node &mode, const char *name)
{
    return attribute(DocumentText::childKey(mode, QLatin1String(name)), "value");
}

} // namespace

char byteOf(const QString &text)
{
    return char(CommandString::partByte(text));
}

char byteOfDecimal(const QString &text)
{
    return char(ByteText::decimal(text) & 0xFF);
}

QByteArray perKeyColourArea(const pugi::xml_node &mode)
{
    // Every entry starts as the mark followed by a zero colour, so keys the document leaves out
    // still have a defined entry.
    QByteArray area(kColourEntries * kColourEntryBytes, '\0');
    for (int entry = 0; entry < kColourEntries; ++entry)
        area[entry * kColourEntryBytes] = kColourEntryMark;
    int skipped = 0;
    for (pugi::xml_node child = mode.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        // A child with a missing or unreadable "rc" reads as 0 and writes entry 0.
        const qint64 entry = ByteText::wholeDecimal(attribute(child, "rc"));
        if (entry < 0 || entry >= kColourEntries) {
            // Only the first out-of-range entry is named; when there are more, the count follows
            // once the loop ends.
            if (skipped++ == 0)
                qDebug() << "HFD per-key colour entry" << attribute(child, "rc") << "outside the table; skipped";
            continue;
        }
        const Colour colour = colourOf(attribute(child, "rgb"));
        // Entry 5 keeps its mark at byte 20 and takes its colour in bytes 21-23; a later child
        // with the same "rc" overwrites an earlier one.
        const int at = int(entry) * kColourEntryBytes;
        area[at + 1] = colour.red;
        area[at + 2] = colour.green;
        area[at + 3] = colour.blue;
    }
    if (skipped > 1)
        qDebug() << skipped << "HFD per-key colour entries outside the table skipped";
    return area;
}

QByteArray lightingModeArea(const QString &lightMode, const QString &rgb, const QString &direction,
                            const QString &brightness, const QString &speed)
{
    const Colour colour = colourOf(rgb);
    const char directionByte = byteOfDecimal(direction);
    const char brightnessByte = byteOfDecimal(brightness);
    const char speedByte = byteOfDecimal(speed);
    QByteArray area;
    area.reserve(kModeAreaBytes);
    // Twenty records numbered 1 to 20 at 16 bytes each take 320 bytes.
    for (int k = 1; k <= kNumberedModeRecords; ++k)
        appendModeRecord(area, char(k), kNumberedRecordMark, colour, directionByte, brightnessByte, speedByte);
    // The mode record carries the mode number, then 0 where the numbered records have their mark;
    // the area is now 336 bytes.
    appendModeRecord(area, byteOfDecimal(lightMode), 0x00, colour, directionByte, brightnessByte, speedByte);
    // 48 zero bytes bring 336 up to kModeAreaBytes (384).
    area.append(QByteArray(kModeAreaBytes - area.size(), '\0'));
    return area;
}

Next lighting(HfdTranslator &t)
{
    const pugi::xml_node modeSet = t.select("/configuration/light/mode[@action='set']");
    const pugi::xml_node reset = t.select("/configuration[@action='reset']");
    if (modeSet || reset) {
        // A "LightUp" set takes precedence over a reset in the same document. Ending here skips
        // the key and power items, the pause, the reply to the page and the result signal.
        if (attribute(modeSet, "name") == QLatin1String("LightUp")) {
            t.transaction().send(HfdTransaction::perKeyColours(), perKeyColourArea(modeSet));
            return Next::End;
        }
        // A reset writes the device's first mode back.
        const pugi::xml_node mode = reset ? t.select("/configuration/light/mode[@index=0]") : modeSet;
        t.transaction().send(HfdTransaction::lightingModes(t.profileByte()),
                             lightingModeArea(modeValue(mode, "LightMode"), modeValue(mode, "LightRGB"),
                                              modeValue(mode, "LightDirection"), modeValue(mode, "LightBrightness"),
                                              modeValue(mode, "LightSpeed")));
    }
    // This pause is not reached after the per-key colours.
    t.pause(kAfterLightingPauseMs);
    return Next::GoOn;
}

} // namespace HfdItems
