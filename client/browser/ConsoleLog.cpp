/*
 * Turns each console message a page sends into at most one log line. The message is cut to
 * maxChars and passed to LogRateLimit, which decides by line count and by bytes whether it is
 * written. Refused messages are only counted, together with the source of the first one, and the
 * rate limiter calls writeDroppedLine when it reports them. The same limits are built into a page
 * script that throttles console calls inside each window before they leave the page. That script's
 * own "N more … left out" warnings are read back, so their count is carried on when they are
 * dropped here. Counters record what was received, written and dropped.
 */
#include "client/browser/ConsoleLog.h"

#include <QLoggingCategory>

#include <algorithm>
#include <functional>

namespace {
// With a minimum of info, all three levels written below are enabled unless logging rules change
// that.
Q_LOGGING_CATEGORY(pageConsole, "js", QtInfoMsg)

// The size of `line` in UTF-8, without converting it.
qint64 utf8Size(const QString &line)
{
    qint64 bytes = 0;
    for (const QChar c : line) {
        // Per UTF-16 unit: 'a' counts 1, U+00E9 counts 2, U+20AC counts 3, and a surrogate pair
        // counts 2 per half, 4 in all, matching its UTF-8 length.
        const ushort u = c.unicode();
        // A surrogate pair takes 4 bytes, 2 for each half.
        bytes += u < 0x80 ? 1 : u < 0x800 || c.isSurrogate() ? 2 : 3;
    }
    return bytes;
}
} // namespace

// A null sink falls back to writeToCategory. LogRateLimit gets the line and byte bounds and calls
// writeDroppedLine with the count it reports. m_rate is declared last, so it is built after m_sink
// and m_droppedSource, which that callback uses.
ConsoleLog::ConsoleLog(Sink sink, Limits limits, Clock clock, QObject *parent)
    : QObject(parent), m_sink(sink ? std::move(sink) : Sink(&ConsoleLog::writeToCategory)), m_limits(limits),
      m_rate({limits.linesPerWindow, limits.window, limits.bytesPerByteWindow, limits.byteWindow},
             [this](qint64 dropped) { writeDroppedLine(dropped); }, std::move(clock))
{
}

// Flushes a pending count while the sink and the source are still alive.
ConsoleLog::~ConsoleLog() { reportDropped(); }

void ConsoleLog::writeToCategory(int level, const QString &line)
{
    // Levels above 2 are written as errors, and negative levels as info.
    if (level >= 2)
        qCCritical(pageConsole).noquote() << line;
    else if (level == 1)
        qCWarning(pageConsole).noquote() << line;
    else
        qCInfo(pageConsole).noquote() << line;
}

void ConsoleLog::message(int level, const QString &text, const QUrl &source)
{
    // Counted before any limit, so receivedTotal and longestReceived (in UTF-16 units) include
    // messages dropped here.
    ++m_receivedTotal;
    m_longestReceived = std::max(m_longestReceived, int(text.size()));
    // A page's own count of what it left out is carried on, not lost with
    // it. The line is cut (and measured) only when the line window has
    // room; otherwise nothing is copied, formatted or written.
    const qint64 weight = pageCountIn(text);
    QString line;
    qint64 bytes = -1;
    // bytes stays -1 until the first call, so the text is cut and measured at most once, whether
    // admit or the code below asks first. With maxChars 2000, a 5000-character ASCII text becomes
    // 2000 characters plus "...", which is 2003 bytes plus 16 of overhead, 2019 in all.
    const auto cut = [&] {
        if (bytes < 0) {
            line = text.size() > m_limits.maxChars ? text.left(m_limits.maxChars) + QStringLiteral("...") : text;
            bytes = utf8Size(line) + kLineOverheadBytes;
        }
        return bytes;
    };
    // By reference: no copy of the lambda is made for the call.
    if (!m_rate.admit(std::ref(cut), weight)) {
        // Only the first refused message's source is kept until writeDroppedLine clears it, so the
        // report names the page where dropping began.
        if (m_droppedSource.isEmpty())
            m_droppedSource = source;
        // Adds weight, not 1, so a dropped page report keeps its count.
        m_droppedTotal += weight;
        return;
    }
    cut(); // not yet when lines are not bounded in bytes
    ++m_writtenTotal;
    m_writtenBytes += bytes;
    // Only written lines reach the sink; writtenBytes uses the same per-line size, overhead
    // included, that the byte bound was charged.
    m_sink(level, line);
}

qint64 ConsoleLog::pageCountIn(const QString &text)
{
    // The line the page script writes for what it left out in one window.
    static const QString kTail = QStringLiteral(" more console messages were left out");
    // Only "<at most 9 characters> more console messages were left out" is read as a count; the
    // 9-character cap keeps the number below a billion, well inside qint64.
    if (!text.endsWith(kTail) || text.size() - kTail.size() > 9)
        return 1;
    bool ok = false;
    const qint64 n = text.left(text.size() - kTail.size()).toLongLong(&ok);
    // A prefix that is not a positive integer, such as "0", "-5" or "x", counts as a single
    // message.
    return ok && n > 0 ? n : 1;
}

// The rate limiter decides whether anything is pending and, if so, reports it through
// writeDroppedLine.
void ConsoleLog::reportDropped() { m_rate.reportLeftOut(); }

void ConsoleLog::writeDroppedLine(qint64 dropped)
{
    // Read and then cleared, so the next message dropped after this report records its own page.
    const QString source = m_droppedSource.toString();
    m_droppedSource.clear();
    // Written straight to the sink at warning level, e.g. "12 more console messages of <page> were
    // not logged"; it bypasses the rate limit and is not counted in writtenTotal.
    m_sink(1, QStringLiteral("%1 more console messages of %2 were not logged").arg(QString::number(dropped), source));
}

// The placeholders take linesPerWindow, the window in milliseconds and maxChars. With the defaults
// each window object gets 50 calls per 1000 ms, and a call's text arguments share max(16, 2000 -
// 64) = 1936 characters. A window opens at the first call after the previous one ended. So 60
// calls within 100 ms pass 50, count 10, and arm one timer for the rest of the window. That timer
// warns "10 more console messages were left out" through the warn that limiter captured before
// wrapping, and message() then weighs that line as 10.
QString ConsoleLog::pageScript(const Limits &limits)
{
    // Every function the console offers is wrapped, whatever its name, and
    // so is every console that console.context() makes; they all share the
    // window's one count. A call within the limit passes its arguments on
    // as text cut to fit maxChars, so no long message crosses to the
    // program. A new frame's first empty document runs no
    // script of the program, so its window is bounded from here. The
    // built-ins used are taken before the page's own scripts run.
    return QStringLiteral(R"((function () {
'use strict';
var limit = %1, windowMs = %2, maxChars = %3, apply = Reflect.apply, define = Object.defineProperty,
    describe = Object.getOwnPropertyDescriptor, namesOf = Object.getOwnPropertyNames,
    protoOf = Object.getPrototypeOf, objectProto = Object.prototype, isArray = Array.isArray,
    asText = String, tag = Function.prototype.call.bind(objectProto.toString),
    slice = Function.prototype.call.bind(String.prototype.slice), max = Math.max,
    bounded = new WeakSet(), addBounded = WeakSet.prototype.add, hasBounded = WeakSet.prototype.has;
function once(object) {
    if (object === null || (typeof object !== 'object' && typeof object !== 'function')
        || apply(hasBounded, bounded, [object]))
        return false;
    apply(addBounded, bounded, [object]);
    return true;
}
// A value as the console writes it, no longer than `room` (+ 1) characters.
function textOf(value, room, depth) {
    try {
        if (typeof value === 'string')
            return value;
        if (isArray(value)) {
            var text = '';
            for (var i = 0; i < value.length && text.length <= room; i++)
                text += (i ? ',' : '') + (depth < 8 && value[i] != null ? textOf(value[i], room - text.length, depth + 1) : '');
            return text;
        }
        if (value !== null && typeof value === 'object' && !(value instanceof Date) && !(value instanceof Error)
            && !(value instanceof RegExp))
            return tag(value);
        return asText(value);
    } catch (e) {
        return '';
    }
}
// The call's arguments, cut to maxChars characters in all, less room for
// the words the console adds to some (a timer's or a count's line); a cut
// one ends in "...". Numbers and the like stay as they are. `keep`
// arguments at the front are not text (console.assert's condition).
function cut(args, keep) {
    var out = [], room = max(16, maxChars - 64);
    for (var i = 0; i < args.length && room > 0; i++) {
        var value = args[i];
        if (i < keep || value == null || typeof value === 'number' || typeof value === 'boolean') {
            out[out.length] = value;
            continue;
        }
        var text = textOf(value, room, 0);
        if (text.length > room)
            text = slice(text, 0, max(0, room - 3)) + '...';
        room -= text.length + 1;
        out[out.length] = text;
    }
    return out;
}
// The count of one window's console calls.
function limiter(win, con) {
    var perf = win.performance, perfNow = perf.now, setTimer = win.setTimeout, warn = con.warn;
    var start = -Infinity, count = 0, left = 0, reportDue = false;
    function report() {
        reportDue = false;
        if (left > 0) {
            var n = left;
            left = 0;
            apply(warn, con, [n + ' more console messages were left out']);
        }
    }
    return function allowed() {
        var t = apply(perfNow, perf, []);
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
            apply(setTimer, win, [report, max(0, windowMs - (t - start))]);
        }
        return false;
    };
}
function wrapped(target, name, original, allowed) {
    if (name === 'context')
        return function () { return boundConsole(apply(original, target, arguments), allowed); };
    if (name === 'assert')
        return function (condition) {
            if (!condition && allowed())
                return apply(original, target, cut(arguments, 1));
        };
    return function () {
        if (allowed())
            return apply(original, target, cut(arguments, 0));
    };
}
// Wraps every function of `target` (own or inherited), once.
function boundConsole(target, allowed) {
    if (!once(target))
        return target;
    for (var o = target; o && o !== objectProto; o = protoOf(o)) {
        var names = namesOf(o);
        for (var i = 0; i < names.length; i++) {
            var name = names[i], d = describe(o, name);
            if (name === 'constructor' || !d || typeof d.value !== 'function' || (o !== target && describe(target, name)))
                continue;
            try {
                // A page may still replace it (some libraries wrap the
                // console); the original stays out of its reach.
                define(target, name, {value: wrapped(target, name, d.value, allowed), writable: true,
                                      configurable: true, enumerable: d.enumerable});
            } catch (e) {
            }
        }
    }
    return target;
}
// The window of a frame element, bounded (through the getter below;
// another site's window is left to its own documents' script).
function boundFrame(element) {
    try {
        void (element && element.contentWindow);
    } catch (e) {
    }
}
function boundFramesIn(node) {
    if (!node || node.nodeType !== 1)
        return;
    boundFrame(node);
    var frames = node.querySelectorAll('iframe, frame, object');
    for (var i = 0; i < frames.length; i++)
        boundFrame(frames[i]);
}
function boundWindow(win) {
    var con;
    try {
        con = win.console;
    } catch (e) {
        return;
    }
    if (!con || con.__tavroBounded || apply(hasBounded, bounded, [con]))
        return;
    define(con, '__tavroBounded', {value: true});
    boundConsole(con, limiter(win, con));
    // A frame's window, from wherever the page reaches it: when the frame
    // is added (the page's next step at the latest), when its document
    // loads, and whenever a script asks a frame element for it. A frame
    // added without an address (or with about:blank) loads its empty
    // document while it is being added: the document's capturing load
    // listener (a window sees no load of an element) bounds it then,
    // before the adding script can reach it by index.
    try {
        new win.MutationObserver(function (records) {
            for (var r = 0; r < records.length; r++)
                for (var n = 0; n < records[r].addedNodes.length; n++)
                    boundFramesIn(records[r].addedNodes[n]);
        }).observe(win.document, {childList: true, subtree: true});
        win.document.addEventListener('load', function (event) { boundFrame(event.target); }, true);
    } catch (e) {
    }
    var types = ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement'],
        properties = ['contentWindow', 'contentDocument'];
    for (var t = 0; t < types.length; t++) {
        var proto = win[types[t]] && win[types[t]].prototype;
        for (var p = 0; proto && p < properties.length; p++) {
            var d = describe(proto, properties[p]);
            if (d && d.get && d.configurable)
                define(proto, properties[p], {get: boundGetter(d.get, properties[p]), configurable: true, enumerable: d.enumerable});
        }
    }
}
function boundGetter(get, property) {
    return function () {
        var value = apply(get, this, []);
        try {
            if (value)
                boundWindow(property === 'contentWindow' ? value : value.defaultView);
        } catch (e) {
        }
        return value;
    };
}
boundWindow(window);
})();)")
        .arg(QString::number(limits.linesPerWindow), QString::number(qint64(limits.window.count())),
             QString::number(limits.maxChars));
}
