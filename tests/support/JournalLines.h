#pragma once
// Lines of the device call journal, as the simulated Porthaven writes them
// (and the recording devices of the tests copy): tab-separated fields, the
// bytes as lower-case hex pairs separated by blanks.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace JournalLines {

// "<entry>\t<path>\t<index>\t<length>\t<bytes>"
inline QString line(const QString &entry, const QString &path, int index, int length, const QString &bytes)
{
    return QStringList{entry, path, QString::number(index), QString::number(length), bytes}.join(QLatin1Char('\t'));
}

inline QString write(const QString &path, int index, int length, const QString &bytes)
{
    return line(QStringLiteral("dcWriteProperty"), path, index, length, bytes);
}

// `count` bytes of 0: "00 00 ...".
inline QString zeros(int count)
{
    QStringList bytes;
    for (int i = 0; i < count; ++i)
        bytes << QStringLiteral("00");
    return bytes.join(QLatin1Char(' '));
}

// The bytes as the journal writes them: "01 ff 7f".
inline QString hexBytes(const QByteArray &bytes)
{
    QStringList pairs;
    for (char byte : bytes)
        pairs << QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
    return pairs.join(QLatin1Char(' '));
}

} // namespace JournalLines
