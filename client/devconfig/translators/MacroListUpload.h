#pragma once
#include <QByteArray>
#include <QString>

class Translation;

// The macro list of the HFD device as one transfer area, built from the
// page's macro array (a JSON array of objects whose "content" holds one
// macro text).
//
// A macro text's steps stand before its first ":", each written as a step
// name, "(", a value and ")". Key presses and releases carry the Driver
// code of a key, delays a decimal number of milliseconds; every other piece
// adds nothing and is not counted, so a macro's step count and size always
// match the records it holds.
//
// The area: a directory of 100 offsets (400 bytes), each macro as an 8-byte
// header (its step count) and its 4-byte step records, 0x00 up to a
// multiple of 64, and the end frame (62 bytes of 0x00, 0xaa, 0x55): every
// 64 bytes are one transfer frame.
//
// A list the device cannot hold is refused whole, with the reason: a text
// that is no JSON array, more than 100 macros, a step count or offset past
// 16 bits, a delay outside 0..65,535.
class MacroListUpload
{
public:
    static constexpr int kDirectoryEntries = 100;
    static constexpr int kDirectoryBytes = kDirectoryEntries * 4;
    static constexpr int kHeaderBytes = 8;
    static constexpr int kStepBytes = 4;
    static constexpr int kLargestOffset = 0xFFFF;

    struct Result
    {
        bool accepted = false;
        QByteArray area;     // empty when refused
        QString refusal;     // why, when refused
        int macros = 0;
    };

    // Code lookups read `translation`'s Driver document.
    static Result build(const QString &macroArr, Translation &translation);
};
