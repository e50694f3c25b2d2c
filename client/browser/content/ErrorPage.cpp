/*
 * Builds the failed-load page as escaped HTML and wraps it in a data: URL. It also decides, once
 * per process, whether such a page is shown at all.
 */
#include "client/browser/content/ErrorPage.h"

#include <QCoreApplication>
#include <QStringList>

namespace {
// The scheme is compared case-insensitively. An empty QUrl is invalid, so the default backTo makes
// no link.
bool linkable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("about"));
}
} // namespace

QString ErrorPage::html(const QString &failedUrl, const QString &errorText, int errorCode, const QUrl &backTo)
{
    // The back address is URL-encoded and then HTML-escaped, so it cannot close the href
    // attribute's quotes.
    const QString back = linkable(backTo) ? QStringLiteral("<p><a href=\"")
                                                + QString::fromLatin1(backTo.toEncoded()).toHtmlEscaped()
                                                + QStringLiteral("\">") + backText() + QStringLiteral("</a></p>")
                                          : QString();
    return QStringLiteral("<html><body bgcolor=\"white\"><h2>Failed to load URL ") + failedUrl.toHtmlEscaped()
           + QStringLiteral(" with error ") + errorText.toHtmlEscaped() + QStringLiteral(" (")
           + QString::number(errorCode) + QStringLiteral(").</h2>") + back + QStringLiteral("</body></html>");
}

QUrl ErrorPage::dataUrl(const QString &failedUrl, const QString &errorText, int errorCode, const QUrl &backTo)
{
    const QByteArray base64 = html(failedUrl, errorText, errorCode, backTo).toUtf8().toBase64();
    // Letters, digits and -_.!~*'() stay as they are; everything else of
    // the Base64 text (+ / =) is percent-escaped.
    const QByteArray escaped = base64.toPercentEncoding("!*'()");
    return QUrl::fromEncoded("data:text/html;base64," + escaped, QUrl::StrictMode);
}

bool ErrorPage::chromeRuntimeEnabled()
{
    // A function-local static: the lambda runs on the first call only, so later changes to the
    // flags or arguments are never seen. A first call made before a QCoreApplication exists checks
    // only the environment variable, and that result is kept.
    static const bool enabled = [] {
        const QString flags = QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
        const QStringList args = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
        // This is a substring test, so an argument such as "--enable-chrome-runtime=1" also
        // counts.
        return flags.contains(QStringLiteral("enable-chrome-runtime"))
               || args.filter(QStringLiteral("enable-chrome-runtime")).size() > 0;
    }();
    return enabled;
}

bool ErrorPage::shouldShow(int errorCode)
{
    return errorCode != kAborted && !chromeRuntimeEnabled();
}
