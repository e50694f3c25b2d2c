#pragma once
#include "client/devconfig/translators/DocumentTranslator.h"

#include <QString>

#include <memory>

class device_data_handler;

// The translator of the DJF mouse family ("D2.0" command set): one change
// per document, written as device properties.
//
// One run handles a reset of the whole device, or else one cleared key, or
// else one changed key, whose record goes to its property in the current
// profile (profile p moves a key by 6 x (p - 1) properties; a missing
// profile, or one below 1, is profile 1). The page gets nothing back.
//
// Nothing that would land outside its property is written: indices that do
// not fit the device's 8-bit property numbers are skipped with a debug line,
// and a command whose parts would differ from its length is not handed to
// the I/O layer (which would refuse it).
class DjfTranslator : public DocumentTranslator
{
public:
    static constexpr int kProfileProperty = 5;   // the profile number is not written to this family
    static constexpr int kLastKeyProperty = 150; // keys above this are not written
    static constexpr int kKeysPerProfile = 6;    // properties between a key and itself in the next profile
    static constexpr int kMacroSlotOffset = 89;  // macro slot = property + profile + this
    static constexpr int kClearedKeyBytes = 15;

    DjfTranslator(device_data_handler &handler, std::shared_ptr<const DriverIndex> driver);

    // Translates `xml`; a document that does not parse writes nothing.
    void run(const QString &xml);

    // Writes one key's record (its assignment, a macro with its record) to
    // `propertyIndex` of the device `deviceKey`. An assignment that encodes to
    // nothing clears the key. A MACROS assignment is encoded as a macro and
    // written with the record that counts its bytes in two bytes. True when
    // the command was written; false when the "D2.0" Driver document is
    // missing, the command does not fit, or the device refused it.
    bool writeD20Macro(const QString &deviceKey, const QString &propertyIndex, const QString &profile,
                       const QString &task, const QString &type, const QString &playCount,
                       const QString &playType);
};
