#pragma once
#include "platform/LogRateLimit.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

// How much of the pages' console ConsoleLog writes.
struct ConsoleLogLimits
{
    int linesPerWindow = 50;
    std::chrono::milliseconds window{1000};
    int maxChars = 2000;
    // A line leaves the log (8 MiB, then its older copy) once 8 MiB more
    // have been written after it: at this rate (and one count line a
    // minute) that takes the pages more than two hours, however long their
    // messages, so they cannot wash out what was logged before them.
    // 0: no bound in bytes.
    qint64 bytesPerByteWindow = 64 * 1024;
    std::chrono::milliseconds byteWindow{60000};
};

// Writes the pages' console messages to the log without letting a page
// that floods the console take over the GUI thread, which also runs the
// browser engine (every message a page logs reaches the GUI thread, and a
// page calling console.error in a loop sends far more than can be
// written), or the log, whose older lines it would push out.
//
// At most `linesPerWindow` messages are written per window of time, each
// cut to `maxChars` characters, and at most `bytesPerByteWindow` bytes of
// them (counted as the log takes them, each line's prefix and end
// included) per byte window; the others are only counted, at a constant
// cost each, and once the window that refused them has passed one line
// says how many were left out. Pages that log little are logged in full.
// The rate and the counting are LogRateLimit's; this class cuts the
// messages and carries on the counts the page script reports.
class ConsoleLog : public QObject
{
public:
    using Clock = SteadyClock;
    // Writes one line, the message's level (0 info, 1 warning, 2 error).
    using Sink = std::function<void(int level, const QString &line)>;

    using Limits = ConsoleLogLimits;

    // What the log adds to each line it takes (its category and the line
    // end, with room to spare), counted against the byte bound.
    static constexpr qint64 kLineOverheadBytes = 16;

    // `sink` null: the "js" log category, as the engine logs console
    // messages. `clock` null: the steady clock.
    explicit ConsoleLog(Sink sink = nullptr, Limits limits = Limits(), Clock clock = nullptr,
                        QObject *parent = nullptr);
    ~ConsoleLog() override;

    // One console message of the page at `source`.
    void message(int level, const QString &text, const QUrl &source);

    // Messages left out since the last line that said so.
    qint64 pendingDropped() const { return m_rate.leftOut(); }
    // All messages written and left out since construction.
    qint64 writtenTotal() const { return m_writtenTotal; }
    qint64 droppedTotal() const { return m_droppedTotal; }
    // The bytes of the lines written, as counted against the byte bound.
    qint64 writtenBytes() const { return m_writtenBytes; }
    // The messages that reached the program, and the longest of them in
    // characters: what the pages sent past their own limit.
    qint64 receivedTotal() const { return m_receivedTotal; }
    int longestReceived() const { return m_longestReceived; }

    // Writes the line about the messages left out, if any.
    void reportDropped();

    // A script for every document of a page, run before the page's own,
    // that keeps the page's console calls to `limits` inside the page, so
    // a loop of console calls costs the page and not the program: each call
    // of the console otherwise becomes a message from the page's process
    // to the GUI thread. Every function of the console, and of every
    // console that console.context() makes, counts against one limit per
    // document; a call within it passes on its message cut to
    // `limits.maxChars` characters. Calls beyond the limit are counted and
    // once the window has passed one warning says how many were left out.
    // A new frame's first empty document runs no script of the program:
    // the document that holds it bounds its console once the frame is
    // added (at its next step at the latest) or reached through the frame
    // element; a frame added without an address is bounded while it is
    // being added (its empty document loads then). A script that reaches
    // by index (frames[0], window[0]), in the step that adds it, a frame
    // whose address is still loading gets that frame's first console
    // unbounded: an index of a window cannot be intercepted, and catching
    // every way of adding an element (appendChild, innerHTML,
    // document.write, ranges, ...) synchronously cannot be done soundly.
    // That console, and a worker's, which is out of reach too, are still
    // bounded by ConsoleLog in lines and bytes.
    static QString pageScript(const Limits &limits = Limits());

private:
    static void writeToCategory(int level, const QString &line);
    // How many messages a dropped line stands for: the count in the page
    // script's own "N more console messages were left out", else 1.
    static qint64 pageCountIn(const QString &text);
    void writeDroppedLine(qint64 dropped);

    Sink m_sink;
    const Limits m_limits;
    qint64 m_writtenTotal = 0;
    qint64 m_droppedTotal = 0;
    qint64 m_writtenBytes = 0;
    qint64 m_receivedTotal = 0;
    int m_longestReceived = 0;
    QUrl m_droppedSource; // the page of the first message left out since the last report
    LogRateLimit m_rate; // last: its end reports through the members above
};
