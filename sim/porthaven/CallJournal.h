#pragma once
#include <QByteArray>
#include <QString>

#include <cstdint>

// The call journal: one line per entry point call, appended to the file that
// PORTHAVEN_SIM_JOURNAL names (nothing is written while it is unset or empty).
//
// A line is five tab-separated fields and a line feed:
//   <entry point> <path or -> <index or -> <length or -> <bytes or ->
// (the format and the meaning of each field per entry point are given in
// README.md). Each line goes to the file in one append-mode write, so the
// file is complete after every call. The journal takes no lock: its owner
// serialises the calls.
class CallJournal
{
public:
    static const QByteArray kNone; // "-", the field of an argument that is absent

    // A path as it goes into a line: UTF-8, control characters written as
    // \xNN so that a path never splits its line; a null path gives "-".
    static QByteArray pathField(const QString &path);
    static QByteArray numberField(qint64 value);
    // Lower-case two-digit hex bytes separated by single blanks; the empty
    // text for no bytes, "-" for a null pointer.
    static QByteArray bytesField(const std::uint8_t *data, int count);

    static QByteArray line(const char *entryPoint, const QByteArray &path, const QByteArray &index,
                           const QByteArray &length, const QByteArray &bytes);

    // Appends the line to the journal file. A file that cannot be written
    // is named once on standard error and the line is dropped.
    void append(const QByteArray &line);

private:
    QByteArray m_failedName; // the journal name whose failure was reported last
};
