#pragma once
#include "platform/SteadyClock.h"

#include <QObject>
#include <QUrl>
#include <QWebEnginePage>

#include <chrono>
#include <deque>
#include <functional>

// How often RendererRecovery loads a page again. Three loads a minute
// bring a page back from a one-off crash or a kill with room to spare, and
// cost little when the page keeps dying.
struct RendererRecoveryLimits
{
    int maxReloads = 3;
    std::chrono::seconds window{60};
};

// Brings a page back when its renderer process ends (a crash, a kill, the
// kernel's out-of-memory handler). The engine leaves such a page blank, and
// in the program's frameless windows nothing else is left to act on.
//
// The page then loads again what it showed, when that was one of the
// program's own pages, or else the view's start page; a log line says why
// the renderer ended. A renderer that dies again right after each load (a
// page that exhausts memory at once) would otherwise start a new process
// every second or two: beyond `maxReloads` within `window` the page shows
// the error page of failed loads instead (ErrorPage), naming the page and
// how its renderer ended, with a link back to the start page. The next
// end after the window has passed reloads again.
class RendererRecovery : public QObject
{
    Q_OBJECT
public:
    using Clock = SteadyClock;

    using Limits = RendererRecoveryLimits;

    // `startPage`: the view's start page; `isOwnPage`: whether an address
    // is one of the program's own pages. `clock` null: the steady clock.
    // Watches `page` as its child until it is destroyed.
    RendererRecovery(QWebEnginePage *page, std::function<QUrl()> startPage,
                     std::function<bool(const QUrl &)> isOwnPage, Limits limits = Limits(), Clock clock = nullptr);

signals:
    // The page's renderer ended and `loaded` is loading in its place: the
    // page again, the start page, or the error page (`reloaded` false).
    void recovering(const QUrl &loaded, bool reloaded);

private:
    void onTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    // Counts one reload unless the window's reloads are used up.
    bool takeReload();

    QWebEnginePage *m_page;
    std::function<QUrl()> m_startPage;
    std::function<bool(const QUrl &)> m_isOwnPage;
    const Limits m_limits;
    const Clock m_clock;
    std::deque<std::chrono::steady_clock::time_point> m_reloads; // within the window
};
