#pragma once
#include "client/devconfig/translators/DocumentTranslator.h"

#include <QString>

// The items of the default translator, grouped by what they touch. Each
// looks for its node in the document; when it finds none it lets the next
// item run, otherwise it writes (or reads back) and says whether the
// translation goes on. DefaultTranslator.cpp holds their order.
namespace DefaultItems {

using Next = DocumentTranslator::Next;

// ---- device properties the items name by number
constexpr int kCurrentProfileProperty = 5;  // a root key here is written as is, not as a key record
constexpr int kLastKeyProperty = 150;       // key records above this property are not written
constexpr int kLightingDoneProperty = 6;    // told kLightingDone after a per-key colour table
constexpr int kResetFlagProperty = 8;
constexpr int kLightModeProperty = 162;     // 162-165: mode, brightness, speed, direction
constexpr int kReportRateProperty = 178;
constexpr int kPerKeyColourProperty = 201;

// The mark that tells the device a per-key colour table is complete.
inline const QString kLightingDone = QStringLiteral("dc");

// ---- record shapes
constexpr int kKeyRecordBytes = 15;         // a key's record: header and assignment
constexpr int kDpiRecordBytes = 8;          // one DPI stage: mode, x and y
constexpr int kScreenSleepBytes = 4;        // sleep, screen sleep, screen rate, sync
constexpr int kDigestRemovalBytes = 17;     // an image digest and a trailing 00
constexpr int kPerKeyColourEntries = 440;   // 110 keys of four entries
constexpr int kStatusBytes = 11;            // the device status read at once
constexpr int kInputReportTimeoutMs = 100;

// ---- pauses the device needs
constexpr int kSettlePauseMs = 100;         // before a key record and between DPI writes
constexpr int kScreenChunkPauseMs = 300;    // after every screen image chunk
constexpr int kScreenChunkBytes = 250;

// Report rates by the code the device uses for them (0-6).
int reportRateOfCode(int code); // -1 for a code outside the table
QString codeOfReportRate(int rate); // "3" (1000 Hz) for a rate outside the table

// Whether a root key is one that a named item writes (Route, GlobalKnob,
// MoveLightSwitch, ...): the key assignment item leaves it alone.
bool isNamedRootKey(const pugi::xml_node &key);

// ---- lighting (DefaultLightingItems.cpp)
// The light element's mode change, then its Default key or per-key colours.
Next lighting(DocumentTranslator &t);
// The same for the left light strip (no direction, no per-key colours).
Next leftLighting(DocumentTranslator &t);

// ---- read-backs (DefaultReadBackItems.cpp): fill the document, answer it
// The eleven status bytes into battery, DPI stage, report rate, sleep, lift and light mode.
Next deviceStatus(DocumentTranslator &t);
// The reset flag property into the "ResetFlg" key.
Next resetFlag(DocumentTranslator &t);
// The four light properties into the Default mode and its keys.
Next lightingGet(DocumentTranslator &t);
// The current DPI stage and report rate, each asked for and read from an input report.
Next dpiGet(DocumentTranslator &t);

// ---- screen image (DefaultScreenItems.cpp)
// Digest of the chosen image, then the converted image in chunks; ends.
Next screenUpload(DocumentTranslator &t);
// Digest of the removed image with a trailing 00.
Next screenRemoval(DocumentTranslator &t);

// ---- keys (DefaultKeyItems.cpp)
// The first assigned key as a key record (or the current profile as is).
Next keyAssignment(DocumentTranslator &t);
// A key's route settings.
Next keyConfiguration(DocumentTranslator &t);
// The fixed override record.
Next keyOverride(DocumentTranslator &t);
// A cleared key record.
Next keyDelete(DocumentTranslator &t);

} // namespace DefaultItems
