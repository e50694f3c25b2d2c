/*
 * Formats journal fields and lines, and appends each finished line to the file named by
 * PORTHAVEN_SIM_JOURNAL, opening and closing the file for every line.
 */
#include "sim/porthaven/CallJournal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

const QByteArray CallJournal::kNone = QByteArrayLiteral("-");

QByteArray CallJournal::pathField(const QString &path)
{
    if (path.isNull())
        return kNone;
    const QByteArray utf8 = path.toUtf8();
    QByteArray field;
    field.reserve(utf8.size());
    for (const char c : utf8) {
        // Bytes 0x00 to 0x1f and 0x7f become escapes, such as \x09 for a tab; the bytes of
        // multi-byte UTF-8 characters pass as they are.
        if (std::uint8_t(c) < 0x20 || c == 0x7f)
            field.append("\\x").append(QByteArray::number(std::uint8_t(c), 16).rightJustified(2, '0'));
        else
            field.append(c);
    }
    return field;
}

QByteArray CallJournal::numberField(qint64 value)
{
    return QByteArray::number(value);
}

QByteArray CallJournal::bytesField(const std::uint8_t *data, int count)
{
    if (!data || count < 0)
        return kNone;
    static const char digits[] = "0123456789abcdef";
    // The field starts as count*3-1 blanks and only the digit positions are overwritten, so the
    // two bytes 0a ff give "0a ff" and zero bytes give the empty text.
    QByteArray field(count > 0 ? count * 3 - 1 : 0, ' ');
    for (int i = 0; i < count; ++i) {
        field[3 * i] = digits[data[i] >> 4];
        field[3 * i + 1] = digits[data[i] & 0xf];
    }
    return field;
}

QByteArray CallJournal::line(const char *entryPoint, const QByteArray &path, const QByteArray &index,
                             const QByteArray &length, const QByteArray &bytes)
{
    QByteArray text(entryPoint);
    text.append('\t').append(path).append('\t').append(index).append('\t').append(length)
        .append('\t').append(bytes).append('\n');
    return text;
}

void CallJournal::append(const QByteArray &text)
{
    // Read at every append, so setting or clearing the variable takes effect on the next line.
    const QByteArray name = qgetenv("PORTHAVEN_SIM_JOURNAL");
    if (name.isEmpty())
        return;
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ssize_t written = -1;
    int error = 0;
    if (fd >= 0) {
        do {
            written = ::write(fd, text.constData(), size_t(text.size()));
        } while (written < 0 && errno == EINTR);
        error = errno;
        ::close(fd);
    } else {
        error = errno;
    }
    // A complete line clears the remembered name, so a later failure of the same file is reported
    // again; a run of failures on one name is reported only once.
    if (written == text.size()) {
        m_failedName.clear();
        return;
    }
    if (name != m_failedName) {
        m_failedName = name;
        std::fprintf(stderr, "porthaven-sim: %s: cannot append to the journal: %s\n", name.constData(),
                     written < 0 ? std::strerror(error) : "short write");
    }
}
