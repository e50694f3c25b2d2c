#include "client/browser/ConsoleLog.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(pageConsole, "js", QtInfoMsg)
}

ConsoleLog::ConsoleLog(Sink sink, Limits limits, Clock clock, QObject *parent)
    : QObject(parent), m_sink(sink ? std::move(sink) : Sink(&ConsoleLog::writeToCategory)), m_limits(limits),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
    m_report.setSingleShot(true);
    connect(&m_report, &QTimer::timeout, this, &ConsoleLog::reportDropped);
}

ConsoleLog::~ConsoleLog() { reportDropped(); }

void ConsoleLog::writeToCategory(int level, const QString &line)
{
    if (level >= 2)
        qCCritical(pageConsole).noquote() << line;
    else if (level == 1)
        qCWarning(pageConsole).noquote() << line;
    else
        qCInfo(pageConsole).noquote() << line;
}

void ConsoleLog::message(int level, const QString &text, const QUrl &source)
{
    const auto now = m_clock();
    if (now - m_windowStart >= m_limits.window) {
        reportDropped();
        m_windowStart = now;
        m_writtenInWindow = 0;
    }
    if (m_writtenInWindow >= m_limits.linesPerWindow) {
        // Counted only: no text is copied, formatted or written. A page's
        // own count of what it left out is carried on, not lost with it.
        const qint64 count = pageCountIn(text);
        const bool first = m_dropped == 0;
        m_dropped += count;
        if (first) {
            m_droppedSource = source;
            const auto left = m_limits.window - (now - m_windowStart);
            m_report.start(int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
        }
        m_droppedTotal += count;
        return;
    }
    ++m_writtenInWindow;
    ++m_writtenTotal;
    m_sink(level, text.size() > m_limits.maxChars ? text.left(m_limits.maxChars) + QStringLiteral("...") : text);
}

qint64 ConsoleLog::pageCountIn(const QString &text)
{
    // The line the page script writes for what it left out in one window.
    static const QString kTail = QStringLiteral(" more console messages were left out");
    if (!text.endsWith(kTail) || text.size() - kTail.size() > 9)
        return 1;
    bool ok = false;
    const qint64 n = text.left(text.size() - kTail.size()).toLongLong(&ok);
    return ok && n > 0 ? n : 1;
}

void ConsoleLog::reportDropped()
{
    m_report.stop();
    if (m_dropped == 0)
        return;
    const qint64 dropped = m_dropped;
    m_dropped = 0;
    m_sink(1, QStringLiteral("%1 more console messages of %2 were not logged").arg(dropped).arg(m_droppedSource.toString()));
}

QString ConsoleLog::pageScript(const Limits &limits)
{
    return QStringLiteral(R"((function () {
'use strict';
var con = window.console;
if (!con || con.__tavroBounded)
    return;
var limit = %1, windowMs = %2, now = performance.now.bind(performance),
    later = window.setTimeout.bind(window);
var start = -Infinity, count = 0, left = 0, warn = con.warn, reportDue = false;
function report() {
    reportDue = false;
    if (left > 0) {
        var n = left;
        left = 0;
        warn.call(con, n + ' more console messages were left out');
    }
}
function allowed() {
    var t = now();
    if (t - start >= windowMs) {
        report();
        start = t;
        count = 0;
    }
    if (count < limit) {
        count++;
        return true;
    }
    if (left++ === 0 && !reportDue) {
        reportDue = true;
        later(report, Math.max(0, windowMs - (t - start)));
    }
    return false;
}
['log', 'info', 'warn', 'error', 'debug', 'trace', 'dir', 'dirxml', 'table', 'assert', 'count', 'timeLog',
 'timeEnd', 'group', 'groupCollapsed'].forEach(function (name) {
    var original = con[name];
    if (typeof original !== 'function')
        return;
    Object.defineProperty(con, name, {
        // A page may still replace it (some libraries wrap the console);
        // the original stays out of its reach.
        value: function () { if (allowed()) return original.apply(con, arguments); },
        writable: true, configurable: true, enumerable: true
    });
});
Object.defineProperty(con, '__tavroBounded', {value: true});
})();)")
        .arg(limits.linesPerWindow)
        .arg(qint64(limits.window.count()));
}
