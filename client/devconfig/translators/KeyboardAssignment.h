#pragma once
#include <QString>

class Translation;
class device_data_handler;

// The keyboard's key-assignment encoder: the value texts kb_handler::setKey
// takes, from the virtual-key codes of the "D4.0" Driver document.
namespace KeyboardAssignment {

// The value text for one keyboard key assignment; records `deviceKey` as
// the translation's current device key. A "MACRO" task is built into the
// keyboard's macro block and written at once through the handler's
// keyboard binding (U+0001 then; the empty text, nothing written, when its
// records do not fit or the handler has no keyboard).
QString encodeKeyboardAssignment(const device_data_handler &handler, Translation &translation,
                                 const QString &deviceKey, const QString &type, const QString &task);

} // namespace KeyboardAssignment
