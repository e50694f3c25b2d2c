#pragma once
#include "client/devconfig/translators/DocumentTranslator.h"

#include <QByteArray>
#include <QString>

class HfdTranslator;
class Translation;

// The items of the HFD translator and the areas they build. HfdTranslator.cpp
// holds their order.
namespace HfdItems {

using Next = DocumentTranslator::Next;

// ---- per-key colour area: 144 entries of 0x80, red, green, blue
constexpr int kColourEntries = 144;
constexpr int kColourEntryBytes = 4;
// ---- lighting-mode area: 20 numbered records, the mode record, 48 bytes of 0
constexpr int kNumberedModeRecords = 20;
constexpr int kModeRecordBytes = 16;
constexpr int kModeAreaBytes = 384;
// ---- key-function area: 160 entries of 4 bytes, the last two bytes a mark
constexpr int kKeyEntries = 160;
constexpr int kKeyEntryBytes = 4;
constexpr int kKeyAreaBytes = kKeyEntries * kKeyEntryBytes;

// The pause after the lighting, taken whether or not it was written.
constexpr int kAfterLightingPauseMs = 10;

// "LightUp": the per-key colours, ending the run. Any other mode set (or a
// reset): the lighting-mode table.
Next lighting(HfdTranslator &t);
// The whole key-function area from every key element that carries an
// assignment, when a key is set or deleted or the device reset.
Next keyFunctions(HfdTranslator &t);
// The power request, when the "Power" key is set.
Next power(HfdTranslator &t);

// ---- the areas, as the bytes the device receives. Byte texts (from the
// document, the Driver document and the encoders) become bytes as the I/O
// layer reads a command part, so page text never adds or removes a part.
// Entries from the children of `mode` (attributes "rc" and "rgb"); entries
// outside the area are skipped with a debug line.
QByteArray perKeyColourArea(const pugi::xml_node &mode);
// The table from the values of the mode's keys.
QByteArray lightingModeArea(const QString &lightMode, const QString &rgb, const QString &direction,
                            const QString &brightness, const QString &speed);
// Entries from the children of `root` with an "rc" and an assignment
// element; a record of fewer than four parts leaves its entry cleared.
QByteArray keyFunctionArea(Translation &translation, const pugi::xml_node &root);

// ---- key records (HfdKeyRecords.cpp)
// The four bytes the HFD device stores for one key: the assignment
// element's "type", "task" and "index" as "," separated byte texts; empty
// for an unknown type or a task missing a part it needs.
QString encodeHfdKeyFunction(Translation &translation, const pugi::xml_node &assignment);
// The four bytes the device stores for one key's assignment element, as the
// I/O layer reads encodeHfdKeyFunction's text; false when that text has
// fewer than four parts.
bool keyRecord(Translation &translation, const pugi::xml_node &assignment, char *record);

// One byte text as the I/O layer reads it.
char byteOf(const QString &text);
// A decimal text written as one byte: the low 8 bits of its value.
char byteOfDecimal(const QString &text);

} // namespace HfdItems
