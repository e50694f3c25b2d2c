#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// A transfer frame: 64 bytes written as two lower-case hex digits each,
// joined by ",", one write of an area to the device's transfer memory.
namespace HfdTransferFrame {

constexpr int kBytes = 64;
// The length text every frame is written with.
inline QString lengthText() { return QStringLiteral("64"); }

// The area cut into consecutive frames in area order. An area whose size is
// no multiple of 64 has its last frame filled up with 0 (the areas built
// here always are whole multiples).
QStringList frames(const QByteArray &area);

} // namespace HfdTransferFrame
