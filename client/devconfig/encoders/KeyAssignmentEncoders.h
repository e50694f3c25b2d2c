#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class Translation;

// The key assignment, macro, DPI and flag encoders of the translators: the
// byte texts of command strings from the texts of a settings document. They
// do no device I/O; results are empty where input is missing.
namespace KeyAssignmentEncoders {

// One macro step: the key or pause name and its value.
using MacroStep = QPair<QString, QString>;

QString driverCode(Translation &translation, const QString &task);
QString driverVkCode(Translation &translation, const QString &task);
// Fragment for one key assignment; records `deviceKey` as the
// translation's current device key. Empty for an unknown type and for a
// task with fewer parts than its type needs.
QString encodeKeyAssignment(Translation &translation, const QString &deviceKey, const QString &type,
                            const QString &task);
QList<MacroStep> parseMacroSteps(Translation &translation, const QString &task);
// Each step followed by ","; stops after the step that reaches 798 bytes.
QString encodeMacroSteps(const QList<MacroStep> &steps);
// "0x02,<modifier mask>,<last code>,0"; empty when no code is given.
QString encodeHotkeyRecord(const QString &codes);
QString encodeDpiRecord(const QString &mode, const QString &x, const QString &y);
// Low and high byte texts of a DPI value in 50-DPI steps.
QStringList dpiValueBytes(int value);
// Appends "0x00" up to `count` entries; never shortens.
QStringList padBytes(QStringList bytes, int count);
// One byte text from seven 0/1 flags; empty with fewer than seven.
QString encodeFlagBits(const QString &flags);

} // namespace KeyAssignmentEncoders
