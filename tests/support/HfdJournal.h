#pragma once
// Expected journal lines of transfer transactions with the simulated HFD
// device, and a clock that writes each pause into the same journal, so a
// test sees writes, reads and waits in the order they happened.
#include "platform/Sleeper.h"
#include "tests/support/JournalLines.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

namespace HfdJournal {

// The HFD device's interface path in the tests' device file and map.
inline const QString kPath = QStringLiteral("/sim/hfd0");
inline const QString kListedKey = QStringLiteral("0c458075");

inline QString wait(int milliseconds)
{
    return QStringLiteral("wait %1").arg(milliseconds);
}

// A start command: `byte` then zeros, `length` bytes in all.
inline QString start(int index, int length, quint8 byte, const QString &path = kPath)
{
    QByteArray bytes(length, '\0');
    if (length > 0)
        bytes[0] = char(byte);
    return JournalLines::line(QStringLiteral("dcWriteStartTr"), path, index, length, JournalLines::hexBytes(bytes));
}

// A transfer read answering `answer` padded with zeros to `length`.
inline QString read(int index, int length, const QByteArray &answer = QByteArray(), const QString &path = kPath)
{
    QByteArray bytes = answer.left(length);
    bytes.append(QByteArray(length - bytes.size(), '\0'));
    return JournalLines::line(QStringLiteral("dcReadHFDData"), path, index, length, JournalLines::hexBytes(bytes));
}

inline QString frame(int index, const QByteArray &bytes, const QString &path = kPath)
{
    return JournalLines::line(QStringLiteral("dcWriteHFDData"), path, index, int(bytes.size()),
                              JournalLines::hexBytes(bytes));
}

// How an area goes out (the device's transfer table).
struct Area
{
    int startIndex;
    int count;
    int startRead;
    int pauseAfterRead; // 0: none
    int frameIndex;
    quint8 endByte;
    int endRead;
    int closingIndex; // -1: none
};
inline Area perKeyColours() { return {19, 9, 576, 0, 19, 0x81, 0, -1}; }
inline Area lightingModes() { return {19, 6, 384, 0, 19, 0x00, 0, 240}; }
inline Area keyFunctions() { return {17, 10, 10, 0, 11, 0x00, 0, 24}; }
inline Area macroList() { return {21, 9, 1, 10, 19, 0x00, 1, -1}; }

// The whole transaction of `bytes` (a multiple of 64) as `area`, opened with
// `firstByte`, on a device whose transfer memory was empty before.
inline QStringList transaction(const Area &area, quint8 firstByte, const QByteArray &bytes,
                               const QString &path = kPath)
{
    QStringList lines{start(area.startIndex, area.count, firstByte, path), wait(10),
                      read(area.startIndex, area.startRead, QByteArray(), path)};
    if (area.pauseAfterRead > 0)
        lines << wait(area.pauseAfterRead);
    for (int offset = 0; offset < bytes.size(); offset += 64)
        lines << frame(area.frameIndex, bytes.mid(offset, 64), path) << wait(10);
    lines << wait(10) << start(2, 0, area.endByte, path) << wait(30) << read(2, area.endRead, QByteArray(), path);
    if (area.closingIndex >= 0)
        lines << start(area.closingIndex, 0, 0, path);
    return lines;
}

// Writes "wait <ms>" into the simulator's journal instead of waiting.
class JournalSleeper : public Sleeper
{
public:
    void pause(int milliseconds) override
    {
        if (milliseconds <= 0)
            return;
        const QByteArray name = qgetenv("PORTHAVEN_SIM_JOURNAL");
        const QByteArray line = wait(milliseconds).toUtf8() + '\n';
        const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        if (::write(fd, line.constData(), size_t(line.size())) != line.size()) {
            // a short journal fails the comparison that reads it
        }
        ::close(fd);
    }
};

} // namespace HfdJournal
