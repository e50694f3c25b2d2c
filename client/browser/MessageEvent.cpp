/*
 * Registers MessageEvent's own event type once, at static initialisation, and stores each query's
 * request and callback.
 */
#include "client/browser/MessageEvent.h"

const QEvent::Type messageEventType = QEvent::Type(QEvent::registerEventType(-1));

MessageEvent::MessageEvent(const QString &request, QueryCallbackPtr callback)
    : QEvent(messageEventType), m_request(request), m_callback(std::move(callback))
{
}

MessageEvent::~MessageEvent() = default;
