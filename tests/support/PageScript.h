#pragma once
// Runs a script in a page and waits for its value, for the tests that drive
// real pages.
#include <QString>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>

#include <memory>
#include <utility>

// The script's value, or an invalid QVariant when it did not finish within
// `timeoutMs`. The result lives in shared storage because the engine may
// still call back after the wait gave up.
inline QVariant runPageScript(QWebEnginePage *page, const QString &script, int timeoutMs)
{
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    page->runJavaScript(script, [result](const QVariant &value) { *result = {true, value}; });
    if (!QTest::qWaitFor([&] { return result->first; }, timeoutMs))
        qWarning("script did not finish: %s", qPrintable(script.left(60)));
    return result->second;
}
