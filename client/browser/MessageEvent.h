#pragma once
#include "client/browser/QueryCallback.h"

#include <QEvent>
#include <QString>

// The event type of MessageEvent, registered once before main() runs.
extern const QEvent::Type messageEventType;

// One page query on its way to the GUI thread: the request text and the
// callback that answers it. Dropping the event without an answer leaves
// the query pending in its page.
class MessageEvent : public QEvent
{
public:
    MessageEvent(const QString &request, QueryCallbackPtr callback);
    ~MessageEvent() override;

    QString name() const { return m_request; }
    QueryCallbackPtr callback() const { return m_callback; }

private:
    QString m_request;
    QueryCallbackPtr m_callback;
};
