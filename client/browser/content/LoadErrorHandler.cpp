#include "client/browser/content/LoadErrorHandler.h"

#include "client/browser/content/ErrorPage.h"
#include "client/browser/content/NetError.h"

#include <QPointer>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>

LoadErrorHandler::LoadErrorHandler(QObject *parent, BackTo backTo) : QObject(parent), m_backTo(std::move(backTo)) {}

QString LoadErrorHandler::probeScript()
{
    // The engine serves its error pages from this address whatever address
    // failed; no page of a site can have it.
    return QStringLiteral(
        "(function () {"
        "  if (document.URL !== 'chrome-error://chromewebdata/') return {engine: false, label: ''};"
        "  var line = document.querySelector('.error-code');"
        "  return {engine: true, label: line ? line.textContent : ''};"
        "})()");
}

void LoadErrorHandler::watch(QWebEnginePage *page)
{
    // Needed to tell failed loads from aborted ones; the engine's page is
    // replaced as soon as it has been read.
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
    const QUrl failed = page->url();
    if ((!load.committed && !historyMoved) // aborted: the page stays as it was
        || failed.scheme() == QLatin1String("data") || ErrorPage::chromeRuntimeEnabled()) {
        emit failedLoadHandled(page, false);
        return;
    }
    QPointer<LoadErrorHandler> self(this);
    QPointer<QWebEnginePage> guard(page);
    const quint64 generation = load.generation;
    page->runJavaScript(probeScript(), QWebEngineScript::ApplicationWorld,
                        [self, guard, generation, failed](const QVariant &probe) {
                            // Answers still pending when a page is destroyed
                            // arrive empty from inside its destructor: act on
                            // them from the event loop, once it is gone.
                            if (!self)
                                return;
                            QTimer::singleShot(0, self.data(), [self, guard, generation, failed, probe] {
                                if (guard)
                                    self->onProbed(guard, generation, failed, probe);
                            });
                        });
}

void LoadErrorHandler::onProbed(QWebEnginePage *page, quint64 generation, const QUrl &failed,
                                const QVariant &probe)
{
    // A newer load of the page started meanwhile supersedes this answer.
    if (m_loads.value(page).generation != generation)
        return;
    const QVariantMap result = probe.toMap();
    // No answer at all (the document went away): nothing tells what is
    // shown, so the failure is reported the generic way.
    if (probe.isValid() && !result.value(QStringLiteral("engine")).toBool()) {
        emit failedLoadHandled(page, false); // the server's own page of an HTTP error
        return;
    }
    const NetError error = NetError::fromErrorPageLabel(result.value(QStringLiteral("label")).toString());
    if (!ErrorPage::shouldShow(error.code())) {
        emit failedLoadHandled(page, false);
        return;
    }
    page->load(ErrorPage::dataUrl(failed.toString(), error.text(), error.code(), m_backTo ? m_backTo() : QUrl()));
    emit failedLoadHandled(page, true);
}
