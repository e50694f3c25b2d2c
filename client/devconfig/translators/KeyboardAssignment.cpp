#include "client/devconfig/translators/KeyboardAssignment.h"

#include "client/devconfig/Translation.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/encoders/KeyAssignmentEncoders.h"
#include "client/devconfig/translators/KeyboardMacro.h"
#include "client/devices/kb_handler.h"
#include "platform/Sleeper.h"

#include <memory>

using ByteText::nonEmptyParts;

namespace {

// The pause after a macro block is written.
constexpr int kMacroPause = 30;

// The value of a "MACRO" assignment: the key plays the macro area.
const QString kMacroValue = QString(QChar(0x0001));

// The modifier virtual-key code that kb_handler::setKey takes in the place
// of part 1 (Shift 16, Ctrl 17, Alt 18, Windows 91) for a key code of a
// combination, either hand's key counting as the modifier; 0 for a key that
// is no modifier.
int modifierCode(const QString &vkCode)
{
    switch (vkCode.toInt()) {
    case 16: case 160: case 161: return 16;
    case 17: case 162: case 163: return 17;
    case 18: case 164: case 165: return 18;
    case 91: case 92: return 91;
    default: return 0;
    }
}

// A combination "Ctrl+A": the virtual-key codes through the hot-key
// record, then the first modifier before the last key put into part 1,
// where the keyboard's binding reads it (the record's own mask knows only
// HID usages). A modifier alone is its left-hand key.
QString hotkeyValue(Translation &t, const QString &task)
{
    static const QStringList modifiers = {QStringLiteral("Ctrl"), QStringLiteral("Alt"),
                                          QStringLiteral("Shift"), QStringLiteral("Win")};
    QStringList parts = nonEmptyParts(task, QLatin1Char('+'));
    if (parts.size() == 1 && modifiers.contains(parts.first()))
        parts.first() = QLatin1Char('L') + parts.first().toUpper();
    QStringList codes;
    for (const QString &part : parts) {
        const QString code = t.driverVkCode(part);
        if (!code.isEmpty())
            codes << code;
    }
    // A key whose Driver name holds "+" ("Num +") is looked up whole.
    if (codes.isEmpty() && !t.driverVkCode(task).isEmpty())
        codes << t.driverVkCode(task);
    QStringList record =
        nonEmptyParts(KeyAssignmentEncoders::encodeHotkeyRecord(codes.join(QLatin1Char(','))), QLatin1Char(','));
    if (record.size() < 3 || codes.size() < 2)
        return record.join(QLatin1Char(','));
    int modifier = 0;
    for (int i = 0; i + 1 < codes.size() && modifier == 0; ++i)
        modifier = modifierCode(codes.at(i));
    record[1] = QString::number(modifier);
    return record.join(QLatin1Char(','));
}

QString dpiValue(const QString &task)
{
    const QStringList parts = nonEmptyParts(task, QLatin1Char('|'));
    if (parts.size() < 3)
        return {};
    return KeyAssignmentEncoders::encodeDpiRecord(parts[0], parts[1], parts[2]);
}

} // namespace

QString KeyboardAssignment::encodeKeyboardAssignment(const device_data_handler &handler, Translation &t,
                                                     const QString &deviceKey, const QString &type,
                                                     const QString &task)
{
    t.setCurrentDeviceKey(deviceKey);
    const QString kind = type.toUpper();
    if (kind == QLatin1String("MOUSE") || kind == QLatin1String("MACROFUN") || kind == QLatin1String("MEDIA"))
        return t.driverVkCode(task);
    if (kind == QLatin1String("HOTKEY") || kind == QLatin1String("KEYBOARD"))
        return hotkeyValue(t, task);
    if (kind == QLatin1String("DPI"))
        return dpiValue(task);
    kb_handler *keyboard = handler.keyboard();
    if (kind != QLatin1String("MACRO") || !keyboard)
        return {};
    // A macro that does not fit is not written, and its key is left alone.
    auto block = std::make_unique<kb_handler::MacroBlock>();
    if (!KeyboardMacro::build(t, *keyboard, task, *block))
        return {};
    keyboard->setMacro(*block);
    handler.sleeper().pause(kMacroPause);
    return kMacroValue;
}
