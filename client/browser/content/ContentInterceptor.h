#pragma once
#include "client/browser/content/ContentRewrite.h"
#include "client/browser/content/RequestStarters.h"

#include <QWebEngineUrlRequestInterceptor>

#include <memory>

// Sees every request of the profile it is set on
// (QWebEngineProfile::setUrlRequestInterceptor), and every hop of its
// redirects, as the engine starts it: records who started it and of what
// kind it is (RequestStarters) and applies ContentRewrite as a redirect, the icon-font
// rewrite only to requests a content page started. Holds no state of its
// own besides its immutable rules.
class ContentInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    ContentInterceptor(const ContentRewrite &rewrite, std::shared_ptr<RequestStarters> starters,
                       QObject *parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    const ContentRewrite m_rewrite;
    const std::shared_ptr<RequestStarters> m_starters;
};
