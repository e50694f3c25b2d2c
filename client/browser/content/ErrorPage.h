#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>

// The white page a frame shows when its load fails.
//
// Text: <html><body bgcolor="white"><h2>Failed to load URL <url> with error
// <text> (<code>).</h2></body></html>, with the address and the error text
// HTML-escaped. Loaded as a data: URL holding the page's Base64, the
// Base64 text escaped like a URL query value.
class ErrorPage
{
public:
    // Chromium's code for an aborted load (stopped, or turned into a
    // download): no error page for it.
    static constexpr int kAborted = -3;
    // The code and text used when nothing names the error (NetError).
    static constexpr int kGenericFailure = -2;
    static QString genericErrorText() { return QStringLiteral("net::ERR_FAILED"); }

    static QString html(const QString &failedUrl, const QString &errorText, int errorCode);
    static QUrl dataUrl(const QString &failedUrl, const QString &errorText = genericErrorText(),
                        int errorCode = kGenericFailure);

    // False for aborted loads, and for every load when the engine's own
    // error pages are switched on ("enable-chrome-runtime" among the
    // program's arguments or engine flags; looked up once).
    static bool shouldShow(int errorCode);
    static bool chromeRuntimeEnabled();
};
