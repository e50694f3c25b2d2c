#include "client/browser/content/ContentInterceptor.h"

#include <QUrl>

ContentInterceptor::ContentInterceptor(const ContentRewrite &rewrite, std::shared_ptr<RequestStarters> starters,
                                       QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent), m_rewrite(rewrite), m_starters(std::move(starters))
{
}

void ContentInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    // The initiator is the origin of the document that started the request,
    // kept across redirects and history entries; the first-party address is
    // only what the view shows now, which another site can change.
    const QUrl initiator = info.initiator();
    m_starters->record(info.requestUrl(), initiator, info.resourceType(), info.navigationType());
    const QString target = m_rewrite.target(QString::fromUtf8(info.requestUrl().toEncoded()),
                                            m_starters->isContentOrigin(initiator));
    if (!target.isEmpty())
        info.redirect(QUrl(target));
}
