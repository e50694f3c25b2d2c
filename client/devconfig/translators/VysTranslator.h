#pragma once
#include "client/devconfig/translators/DocumentTranslator.h"

#include <QString>

#include <memory>

class device_data_handler;

// The translator of the VYS keyboard family ("D2.0" command set): one
// configuration document to device commands, written through the family's
// own property entry point.
//
// One run handles, in this order: a reset of the whole device (nothing
// else), or a light mode change (modes from 100 on carry a per-key colour
// table; a lower mode ends the run there); then one changed key (its record,
// or the profile number) and one cleared key; then the page gets the
// document text back as it came. A macro goes out inside the record of the
// key that plays it, naming a macro slot found free on the device.
//
// Nothing that would land outside its property is written: indices that do
// not fit the device's 8-bit property numbers are skipped with a debug line,
// and a command whose parts would differ from its length is not handed to
// the I/O layer (which would refuse it). Waits go through the handler's sleeper.
class VysTranslator : public DocumentTranslator
{
public:
    // Property numbers and shapes of the family.
    static constexpr int kProfileProperty = 5;      // written as is, not as a key record
    static constexpr int kLastKeyProperty = 150;    // keys above this are not written
    static constexpr int kFirstMacroSlot = 181;     // 181-200: the macro slots
    static constexpr int kMacroSlots = 20;
    static constexpr int kMacroSlotBytes = 200;
    static constexpr int kColourTableEntries = 440; // 110 keys of four entries
    static constexpr int kFirstTableMode = 100;     // modes from here on carry a colour table
    static constexpr int kClearedKeyBytes = 15;
    static constexpr int kSettlePauseMs = 100;      // before and between key writes
    static constexpr int kSlotPauseMs = 50;         // between two macro slot reads

    VysTranslator(device_data_handler &handler, std::shared_ptr<const DriverIndex> driver);

    // Translates `xml`; a document that does not parse writes and sends nothing.
    void run(const QString &xml);

    // The first macro slot (181-200) of the translation's current device key
    // whose bytes all read as 0. When none is, all twenty are cleared and
    // the search runs once more; 0 when that finds none either.
    int findMacroIndex();

    // A write through the family's entry point; false (nothing handed to the
    // I/O layer) for a command whose part count differs from `length`.
    bool writeVys(const QString &index, const QString &bytes, const QString &length);
};
