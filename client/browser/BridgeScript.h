#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>

// The script every page gets at document creation, in its main world and
// main frame only. For a document of one of `origins` (texts in the form
// of location.origin) it defines on window, as a page written for the
// engine's message router expects them:
//   ClientRequest({request, onSuccess, onFailure, persistent}) -> query id.
//     Throws a TypeError unless given one object whose request is a text
//     and onSuccess a function; onFailure, when given, must be a function
//     and persistent a boolean. onSuccess(text) or onFailure(code, text)
//     is called once, without a receiver. A failure ends the query, and so
//     does a success unless the query is persistent: that one stays
//     registered until the page cancels it.
//   cefQueryCancel(id) -> true when it cancelled a registered query, else
//     false.
//   setMessageCallback(name, fn): the first function registered for a
//     name receives that page event's argument array, called without a
//     receiver; later registrations of the name are ignored.
// over the page's web channel object `objectName`. Documents of any other
// origin get none of them. The channel library is kept inside the script's
// closure so that the page sees no QWebChannel of its own.
namespace BridgeScript {

QString source(const QStringList &origins, const QString &objectName);

// The origin of `url` written as a page's location.origin writes it.
QString originOf(const QUrl &url);

} // namespace BridgeScript
