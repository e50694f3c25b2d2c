#pragma once
#include <QJsonArray>
#include <QString>
#include <QUrl>

class QObject;

// A page as the client handler records it for page events: the object
// whose end ends the record, the address it shows, and the way an event
// reaches its script. Every BrowserPage is one; a test records one that
// needs no browser. Called on the GUI thread only.
class EventPage
{
public:
    virtual ~EventPage() = default;
    // The page's own object (the handler keeps a guarded pointer to it).
    virtual QObject *eventPageObject() = 0;
    // The address the page shows now.
    virtual QUrl eventPageUrl() const = 0;
    // Hands one page event, its arguments converted, to the page's script.
    virtual void takePageEvent(const QString &name, const QJsonArray &arguments) = 0;
};
