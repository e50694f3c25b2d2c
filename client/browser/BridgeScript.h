#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>

// The script every page gets at document creation, in its main world and
// main frame only. For a document of one of `origins` (texts in the form
// of location.origin) it defines on window:
//   ClientRequest({request, onSuccess, onFailure, persistent}) -> query id
//   cefQueryCancel(id)
//   setMessageCallback(name, fn)
// over the page's web channel object `objectName`. Documents of any other
// origin get none of them. The channel library is kept inside the script's
// closure so that the page sees no QWebChannel of its own.
namespace BridgeScript {

QString source(const QStringList &origins, const QString &objectName);

// The origin of `url` written as a page's location.origin writes it.
QString originOf(const QUrl &url);

} // namespace BridgeScript
