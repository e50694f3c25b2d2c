/*
 * Creates the engine view with the page view policy applied.
 */
#include "client/browser/BrowserView.h"

#include "client/browser/content/PageViewPolicy.h"

BrowserView::BrowserView(QWidget *parent) : QWebEngineView(parent)
{
    PageViewPolicy::apply(this);
}
