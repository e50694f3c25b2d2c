#pragma once
#include "platform/SteadyClock.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

// How much of a page's console ConsoleLog writes.
struct ConsoleLogLimits
{
    int linesPerWindow = 50;
    std::chrono::milliseconds window{1000};
    int maxChars = 2000;
};

// Writes a page's console messages to the log without letting a page that
// floods the console take over the GUI thread, which also runs the browser
// engine: every message the page logs reaches the GUI thread, and a page
// calling console.error in a loop sends far more than can be written.
//
// At most `linesPerWindow` messages are written per window of time (each
// cut to `maxChars` characters); the others are only counted, at a
// constant cost each, and once the window has passed one line says how
// many were left out. A page that logs little is logged in full.
class ConsoleLog : public QObject
{
public:
    using Clock = SteadyClock;
    // Writes one line, the message's level (0 info, 1 warning, 2 error).
    using Sink = std::function<void(int level, const QString &line)>;

    using Limits = ConsoleLogLimits;

    // `sink` null: the "js" log category, as the engine logs console
    // messages. `clock` null: the steady clock.
    explicit ConsoleLog(Sink sink = nullptr, Limits limits = Limits(), Clock clock = nullptr,
                        QObject *parent = nullptr);
    ~ConsoleLog() override;

    // One console message of the page at `source`.
    void message(int level, const QString &text, const QUrl &source);

    // Messages left out since the last line that said so.
    qint64 pendingDropped() const { return m_dropped; }
    // All messages written and left out since construction.
    qint64 writtenTotal() const { return m_writtenTotal; }
    qint64 droppedTotal() const { return m_droppedTotal; }
    // The messages that reached the program, and the longest of them in
    // characters: what the page sent past its own limit.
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
    // element. A worker's console is out of its reach: what it sends is
    // still bounded by ConsoleLog.
    static QString pageScript(const Limits &limits = Limits());

private:
    static void writeToCategory(int level, const QString &line);
    // How many messages a dropped line stands for: the count in the page
    // script's own "N more console messages were left out", else 1.
    static qint64 pageCountIn(const QString &text);

    Sink m_sink;
    const Limits m_limits;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_windowStart{};
    int m_writtenInWindow = 0;
    qint64 m_dropped = 0;
    qint64 m_writtenTotal = 0;
    qint64 m_droppedTotal = 0;
    qint64 m_receivedTotal = 0;
    int m_longestReceived = 0;
    QUrl m_droppedSource;
    QTimer m_report; // says what was left out once a flooded window ends
};
