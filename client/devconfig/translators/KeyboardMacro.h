#pragma once
#include "client/devices/kb_handler.h"

#include <QString>

class Translation;

// The keyboard's macro block as the keyboard translator writes it: 4,096
// bytes of which only the first 128 (the macro area) are used, the rest 0.
// The area starts with 0x00, 0x01 and holds the macro's key action records
// (2 or 6 bytes each, made by Keyvarn) one after the other from byte 2; the
// rest of it is 0. Every macro is written into this one area.
class KeyboardMacro
{
public:
    static constexpr int kAreaSize = 128;
    static constexpr int kRecordsStart = 2;
    static constexpr int kLongestRecord = 6;

    // Builds the block of a "MACRO" task: the text before the first ":" as
    // steps "name(value" separated by ")". A key press ("键盘按下") or
    // release ("键盘弹起") step becomes one record of the value's
    // virtual-key code (`translation`'s Driver document) with the delay that
    // the next step carries in its parentheses (0 for the last step or a
    // text that is no number); other steps add nothing.
    // False when the records would pass the area's 126 bytes: then the
    // block is not to be written at all (a macro is never cut short).
    static bool build(Translation &translation, kb_handler &keyboard, const QString &task,
                      kb_handler::MacroBlock &block);
};
