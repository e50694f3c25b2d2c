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
//
// Given a page to go back to (the view's start page), a link to it
// follows the heading: the program's windows have no title bar, address
// bar or history buttons, so without it the error page would be the end
// of the way. Only http, https and about: addresses are linked.
class ErrorPage
{
public:
    // Chromium's code for an aborted load (stopped, or turned into a
    // download): no error page for it.
    static constexpr int kAborted = -3;
    // The code and text used when nothing names the error (NetError).
    static constexpr int kGenericFailure = -2;
    static QString genericErrorText() { return QStringLiteral("net::ERR_FAILED"); }

    static QString html(const QString &failedUrl, const QString &errorText, int errorCode,
                        const QUrl &backTo = QUrl());
    static QUrl dataUrl(const QString &failedUrl, const QString &errorText = genericErrorText(),
                        int errorCode = kGenericFailure, const QUrl &backTo = QUrl());
    // The text of the link back.
    static QString backText() { return QStringLiteral("Back to the start page"); }

    // False for aborted loads, and for every load when the engine's own
    // error pages are switched on ("enable-chrome-runtime" among the
    // program's arguments or engine flags; looked up once).
    static bool shouldShow(int errorCode);
    static bool chromeRuntimeEnabled();
};
