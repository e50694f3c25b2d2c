#pragma once
// Shared by the two measured programs: the served start page, the engine
// flags both run with and the in-page round-trip loop.
#include "client/browser/ClientApp.h"
#include "tests/support/PageServer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QWebEnginePage>

#include <cstdio>

namespace bench {

constexpr int kWarmUp = 50;
constexpr int kRounds = 400;

inline QByteArray startPage()
{
    return "<!doctype html><html><head><title>start</title></head><body><div id=app>Tavro</div></body></html>";
}

// Both programs run with Tavro's engine switches, and the content host
// resolves to the loopback server.
inline QByteArray chromiumFlags(const QString &host, quint16 port)
{
    QStringList flags = ClientApp::chromiumFlags();
    flags << QStringLiteral("--host-resolver-rules=\"MAP %1 127.0.0.1:%2\"").arg(host).arg(port);
    return flags.join(QLatin1Char(' ')).toLocal8Bit();
}

// A script that runs `send(text, done)` kWarmUp + kRounds times in a row and
// stores the measured round trips, in milliseconds, in window.benchTimes.
inline QString roundTripLoop(const QString &sendFunction)
{
    return QStringLiteral(R"((function () {
var send = %1;
var times = [], i = 0, total = %2 + %3;
function one() {
    var start = performance.now();
    send('echo:x', function () {
        if (i++ >= %2) times.push(performance.now() - start);
        if (i < total) { one(); return; }
        window.benchTimes = times;
    });
}
one();
})();)").arg(sendFunction).arg(kWarmUp).arg(kRounds);
}

inline void report(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Polls window.benchTimes (set by the page when its loop is done) and
// reports every round trip in microseconds on one line
// ("query_us=t1,t2,..."); then calls `finished`.
template <typename F>
void collectTimes(QWebEnginePage *page, F finished)
{
    page->runJavaScript(QStringLiteral("window.benchTimes"), [page, finished](const QVariant &value) {
        if (!value.isValid() || value.isNull()) {
            QMetaObject::invokeMethod(page, [page, finished] { collectTimes(page, finished); }, Qt::QueuedConnection);
            return;
        }
        QByteArray line("query_us=");
        const QVariantList times = value.toList();
        for (int i = 0; i < times.size(); ++i)
            line += (i ? "," : "") + QByteArray::number(times.at(i).toDouble() * 1000.0, 'f', 1);
        report(line.constData());
        finished();
    });
}

} // namespace bench
