/*
 * Reloads a page whose renderer process has ended, or shows the error page once too many reloads
 * have come too close together. A renderer's end runs onTerminated, which uses takeReload to
 * decide, writes a log line and leaves the load to the event loop. takeReload keeps the times of
 * recent reloads in a deque, oldest first, as a sliding window.
 */
#include "client/browser/RendererRecovery.h"

#include "client/browser/content/ErrorPage.h"

#include <QDebug>
#include <QTimer>

namespace {
// How a renderer ended, in words.
QString statusText(QWebEnginePage::RenderProcessTerminationStatus status)
{
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        return QStringLiteral("ended");
    case QWebEnginePage::AbnormalTerminationStatus:
        return QStringLiteral("ended abnormally");
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("crashed");
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("killed");
    }
    return QStringLiteral("ended");
}
} // namespace

RendererRecovery::RendererRecovery(QWebEnginePage *page, std::function<QUrl()> startPage,
                                   std::function<bool(const QUrl &)> isOwnPage, Limits limits, Clock clock)
    : QObject(page), m_page(page), m_startPage(std::move(startPage)), m_isOwnPage(std::move(isOwnPage)),
      m_limits(limits), m_clock(steadyClockOr(std::move(clock)))
{
    connect(page, &QWebEnginePage::renderProcessTerminated, this, &RendererRecovery::onTerminated);
}

bool RendererRecovery::takeReload()
{
    const auto now = m_clock();
    // Drops reloads at least `window` old, from the front. With the defaults, reloads at 0, 10 and
    // 20 s make an end at 30 s find three and be refused; an end at 61 s drops the one at 0 s (61
    // ≥ 60), finds two and reloads.
    while (!m_reloads.empty() && now - m_reloads.front() >= m_limits.window)
        m_reloads.pop_front();
    if (int(m_reloads.size()) >= m_limits.maxReloads)
        return false;
    m_reloads.push_back(now);
    return true;
}

void RendererRecovery::onTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    const QUrl shown = m_page->url();
    const QString how = statusText(status);
    // An end that gets the error page records no time, so it does not delay the next reload once
    // older entries have aged out.
    const bool reload = takeReload();
    QUrl target;
    if (!reload)
        target = ErrorPage::dataUrl(shown.toString(), QStringLiteral("renderer ") + how, exitCode, m_startPage());
    else
        target = m_isOwnPage(shown) ? shown : m_startPage();
    // One arg() call each: a "%1" in an inserted address stays text.
    const QString then = reload ? QStringLiteral("loading %1").arg(target.toString())
                                : QStringLiteral("%1 reloads within %2 s: showing the error page")
                                      .arg(QString::number(m_limits.maxReloads),
                                           QString::number(m_limits.window.count()));
    qWarning().noquote() << QStringLiteral("renderer of %1 %2 (exit code %3); %4")
                                .arg(shown.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo), how,
                                     QString::number(exitCode), then);
    // The engine is still inside its notice of the ended process: load from
    // the event loop.
    QTimer::singleShot(0, this, [this, target, reload] {
        m_page->load(target);
        emit recovering(target, reload);
    });
}
