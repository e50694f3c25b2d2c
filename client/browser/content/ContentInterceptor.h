#pragma once
#include "client/browser/content/ContentRewrite.h"

#include <QWebEngineUrlRequestInterceptor>

// Applies ContentRewrite to every request of the profile it is set on, as a
// redirect (QWebEngineProfile::setUrlRequestInterceptor). Runs on the
// engine's IO thread; holds no state besides its immutable rewrite rules.
class ContentInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    explicit ContentInterceptor(const ContentRewrite &rewrite, QObject *parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    const ContentRewrite m_rewrite;
};
