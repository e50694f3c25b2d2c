#pragma once
// The test page of the page tests and how a test reads it. The page's
// script records every answer and page event in window.log:
//   ask(request)       ClientRequest; logs ["ok", request, text] or
//                      ["fail", request, code, text]; returns the query id
//   listen(name, tag)  setMessageCallback; logs [tag or name, arguments]
#include "tests/support/PageScript.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QTest>
#include <QWebEnginePage>

namespace LoggingPage {

inline const char *html()
{
    return R"(<!doctype html><html><head><link rel="icon" href="data:,"></head><body><script>
window.log = [];
window.ask = function (request) {
    return ClientRequest({request: request, persistent: false,
        onSuccess: function (text) { log.push(['ok', request, text]); },
        onFailure: function (code, text) { log.push(['fail', request, code, text]); }});
};
window.listen = function (name, tag) {
    return setMessageCallback(name, function (args) { log.push([tag || name, args]); return true; });
};
</script></body></html>)";
}

// `text` as a script string literal.
inline QString literal(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace LoggingPage

// One loaded logging page as a test sees it. Every wait gives up after
// `timeoutMs` (a guard against a hang only).
class PageLog
{
public:
    PageLog(QWebEnginePage *page, int timeoutMs) : m_page(page), m_timeoutMs(timeoutMs) {}

    QVariant js(const QString &script) const { return runPageScript(m_page, script, m_timeoutMs); }

    QJsonArray entries() const
    {
        return QJsonDocument::fromJson(js(QStringLiteral("JSON.stringify(log)")).toString().toUtf8()).array();
    }
    int size() const { return entries().size(); }
    QJsonArray at(int i) const { return entries().at(i).toArray(); }
    bool waitForEntries(int count) const
    {
        return QTest::qWaitFor([&] { return entries().size() >= count; }, m_timeoutMs);
    }
    void clear() const { js(QStringLiteral("log.length = 0")); }

    // Sends `request` with ask(); the query id.
    QVariant ask(const QString &request) const
    {
        return js(QStringLiteral("ask(%1)").arg(LoggingPage::literal(request)));
    }
    // The entries that answered `request`.
    QJsonArray entriesFor(const QString &request) const
    {
        QJsonArray found;
        for (const auto &entry : entries())
            if (entry.toArray().at(1).toString() == request)
                found.append(entry);
        return found;
    }
    bool waitForAnswer(const QString &request) const
    {
        return QTest::qWaitFor([&] { return !entriesFor(request).isEmpty(); }, m_timeoutMs);
    }
    // Sends `request` and waits for its answer, so that every query the
    // page sent before it has been served.
    bool roundTrip(const QString &request) const { return ask(request).isValid() && waitForAnswer(request); }

private:
    QWebEnginePage *m_page;
    int m_timeoutMs;
};
