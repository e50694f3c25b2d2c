#pragma once
// Shared by the two measured programs: the served start page, the engine
// flags both run with, and their side of the exchange with bench_browser.
#include "client/browser/ClientApp.h"
#include "tests/support/PageServer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWebEnginePage>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace bench {

// Round trips a program runs before it reports "ready".
constexpr int kWarmUp = 50;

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

inline void report(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A measured program's side of the exchange, over standard input and
// output, once its start page has loaded:
//   the page gets window.benchBatch(n), which runs `send(text, done)` n
//   times in a row; kWarmUp of them run, then "ready" is printed;
//   "batch <n>" on standard input runs n more and prints every round trip
//   in microseconds ("query_us=t1,t2,...");
//   "quit" (or the end of the input) calls `quit`.
// The page tells the end of a batch through its title, so nothing polls
// the page while round trips are timed.
class BatchRunner : public QObject
{
public:
    BatchRunner(QWebEnginePage *page, const QString &sendFunction, std::function<void()> quit)
        : m_page(page), m_send(sendFunction), m_quit(std::move(quit)), m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        m_input.setEnabled(false);
        connect(&m_input, &QSocketNotifier::activated, this, &BatchRunner::readCommand);
        connect(page, &QWebEnginePage::titleChanged, this, &BatchRunner::titleChanged);
    }

    // Call once the start page has loaded.
    void start()
    {
        m_page->runJavaScript(QStringLiteral(R"((function () {
var send = %1, batch = 0;
window.benchTimes = [];
window.benchBatch = function (n) {
    var times = [], i = 0;
    batch++;
    function one() {
        var start = performance.now();
        send('echo:x', function () {
            times.push(performance.now() - start);
            if (++i < n) { one(); return; }
            window.benchTimes = times;
            document.title = 'batch ' + batch;
        });
    }
    one();
};
})();)").arg(m_send));
        m_warmingUp = true;
        runBatch(kWarmUp);
    }

private:
    void runBatch(int count)
    {
        m_page->runJavaScript(QStringLiteral("benchBatch(%1)").arg(count));
    }

    void titleChanged(const QString &title)
    {
        if (!title.startsWith(QLatin1String("batch ")))
            return;
        if (m_warmingUp) {
            m_warmingUp = false;
            report("ready");
            m_input.setEnabled(true);
            return;
        }
        m_page->runJavaScript(QStringLiteral("window.benchTimes"), [this](const QVariant &value) {
            QByteArray line("query_us=");
            const QVariantList times = value.toList();
            for (int i = 0; i < times.size(); ++i)
                line += (i ? "," : "") + QByteArray::number(times.at(i).toDouble() * 1000.0, 'f', 1);
            report(line);
            m_input.setEnabled(true);
        });
    }

    void readCommand()
    {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (n <= 0) {
            m_input.setEnabled(false);
            m_quit();
            return;
        }
        m_pending += QByteArray(buffer, int(n));
        int end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray command = m_pending.left(end).trimmed();
            m_pending.remove(0, end + 1);
            if (command.startsWith("batch ")) {
                m_input.setEnabled(false);
                runBatch(command.mid(6).toInt());
            } else if (command == "quit") {
                m_input.setEnabled(false);
                m_quit();
                return;
            }
        }
    }

    QWebEnginePage *m_page;
    QString m_send;
    std::function<void()> m_quit;
    QSocketNotifier m_input;
    QByteArray m_pending;
    bool m_warmingUp = false;
};

} // namespace bench
