#include "client/browser/content/ContentInterceptor.h"

#include <QUrl>

ContentInterceptor::ContentInterceptor(const ContentRewrite &rewrite, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent), m_rewrite(rewrite)
{
}

void ContentInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QString target = m_rewrite.target(QString::fromUtf8(info.requestUrl().toEncoded()));
    if (!target.isEmpty())
        info.redirect(QUrl(target));
}
