#pragma once
// Reading a file that another process or thread appends to while the test
// reads it (the simulators' journals, the program's log, a stand-in's
// record): only lines that end with a line feed count. A long line reaches
// the file in pieces, so a read may end inside it; that piece is left for a
// later read, which takes the line whole once its writer has finished it.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace FinishedLines {

// The bytes of `path` from byte `offset` up to and including its last line
// feed; empty when the file cannot be read or has no finished line there.
inline QByteArray bytesFrom(const QString &path, qint64 offset = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    const QByteArray bytes = file.readAll();
    return bytes.left(bytes.lastIndexOf('\n') + 1);
}

// The lines of `bytes` (as bytesFrom gives them), without their line feeds
// and without empty lines.
inline QStringList split(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The finished lines of `path` from byte `offset` on.
inline QStringList from(const QString &path, qint64 offset = 0)
{
    return split(bytesFrom(path, offset));
}

// Where the finished lines of `path` end: the offset a later read resumes
// from, so that a line unfinished now is read whole then.
inline qint64 end(const QString &path)
{
    return bytesFrom(path).size();
}

} // namespace FinishedLines
