/*
 * Turns a "MACRO" task into the keyboard's macro block. The task's steps are split on ")", and
 * each key press or release step gets one record from kb_handler::newKeyAction, with its delay
 * taken from the step after it. Records are packed one after another into a 128-byte area from
 * byte 2. The area is copied to the front of a zeroed block only if every record fits.
 */
#include "client/devconfig/translators/KeyboardMacro.h"

#include "client/devconfig/Translation.h"
#include "client/devconfig/encoders/ByteText.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

using ByteText::nonEmptyParts;

namespace {

const QString kKeyPressed = QStringLiteral("键盘按下");
const QString kKeyReleased = QStringLiteral("键盘弹起");

// The decimal number after a step's "(": the delay that step gives the one before it.
int stepDelay(const QString &piece)
{
    const int open = piece.indexOf(QLatin1Char('('));
    return open < 0 ? 0 : ByteText::decimal(piece.mid(open + 1));
}

} // namespace

bool KeyboardMacro::build(Translation &translation, kb_handler &keyboard, const QString &task,
                          kb_handler::MacroBlock &block)
{
    // Only the first two bytes are set; the aggregate initialiser zeroes the rest of the area.
    std::uint8_t area[kAreaSize] = {0x00, 0x01};
    int at = kRecordsStart;
    const QStringList pieces = nonEmptyParts(task.section(QLatin1Char(':'), 0, 0), QLatin1Char(')'));
    for (int i = 0; i < pieces.size(); ++i) {
        const QString &piece = pieces.at(i);
        const int open = piece.indexOf(QLatin1Char('('));
        // Skips pieces with no "(" or with nothing before it.
        if (open <= 0)
            continue;
        const QString name = piece.left(open).trimmed();
        const bool pressed = name == kKeyPressed;
        if (!pressed && name != kKeyReleased)
            continue; // such a step only gives the delay of the one before it
        // For the text "press(A)delay(50)" the pieces are "press(A" and "delay(50", so A's record
        // gets delay 50.
        const int delay = i + 1 < pieces.size() ? stepDelay(pieces.at(i + 1)) : 0;
        const QString vk = translation.driverVkCode(piece.mid(open + 1).trimmed());
        std::uint8_t record[kLongestRecord] = {};
        // A length the buffer cannot hold is not believed.
        const int length = keyboard.newKeyAction(vk, pressed ? 1 : 0, delay, record, kLongestRecord);
        if (length <= 0 || length > kLongestRecord)
            continue;
        // For example, with `at` = 124 a 6-byte record would end at 130, so the macro is refused
        // and `block` is left untouched.
        if (at + length > kAreaSize) {
            qDebug() << "keyboard macro refused: its records pass the" << kAreaSize - kRecordsStart
                     << "bytes of the macro area";
            return false;
        }
        std::memcpy(area + at, record, std::size_t(length));
        at += length;
    }
    // Zeroing the whole block first makes every byte past the 128-byte area 0.
    std::fill(block.begin(), block.end(), std::uint8_t(0));
    std::memcpy(block.data(), area, sizeof area);
    return true;
}
