#include "client/browser/content/LoadErrorHandler.h"

#include "client/browser/content/ErrorPage.h"

#include <QPointer>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineSettings>

LoadErrorHandler::LoadErrorHandler(QObject *parent) : QObject(parent) {}

void LoadErrorHandler::watch(QWebEnginePage *page)
{
    // Needed to tell failed loads from aborted ones; the engine's page is
    // replaced as soon as it has loaded.
    page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, true);
    m_loads.insert(page, Load());
    connect(page, &QWebEnginePage::loadStarted, this, [this, page] { onLoadStarted(page); });
    connect(page, &QWebEnginePage::urlChanged, this, [this, page] { onUrlChanged(page); });
    connect(page, &QWebEnginePage::loadFinished, this, [this, page](bool ok) { onLoadFinished(page, ok); });
    connect(page, &QObject::destroyed, this, [this, page] { m_loads.remove(page); });
}

void LoadErrorHandler::onLoadStarted(QWebEnginePage *page)
{
    Load &load = m_loads[page];
    ++load.generation;
    load.committed = false;
    load.historyCount = page->history()->count();
    load.historyIndex = page->history()->currentItemIndex();
}

void LoadErrorHandler::onUrlChanged(QWebEnginePage *page)
{
    if (m_loads.contains(page))
        m_loads[page].committed = true;
}

void LoadErrorHandler::onLoadFinished(QWebEnginePage *page, bool ok)
{
    if (ok || !m_loads.contains(page))
        return;
    const Load load = m_loads.value(page);
    const bool historyMoved = page->history()->count() != load.historyCount
                              || page->history()->currentItemIndex() != load.historyIndex;
    if (!load.committed && !historyMoved)
        return; // aborted: the page stays as it was
    const QUrl failed = page->url();
    if (failed.scheme() == QLatin1String("data") || !ErrorPage::shouldShow(ErrorPage::kGenericFailure))
        return;
    // A newer load of the page started meanwhile supersedes this answer.
    QPointer<QWebEnginePage> guard(page);
    const quint64 generation = load.generation;
    QTimer::singleShot(0, this, [this, guard, generation, failed] {
        if (guard && m_loads.value(guard).generation == generation)
            guard->load(ErrorPage::dataUrl(failed.toString()));
    });
}
