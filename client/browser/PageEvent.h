#pragma once
#include <QJsonArray>
#include <QStringList>
#include <QVariantList>

// The page events the native side may deliver, and how their arguments
// reach the page's script.
namespace PageEvent {

// The nine event names a page can receive, in their fixed order.
const QStringList &names();
bool isKnown(const QString &name);

// The argument array a registered page function receives: booleans,
// integers, numbers and texts as they are, lists as nested arrays, and
// everything else (maps, byte blocks, null or invalid values) as null.
QJsonArray toScript(const QVariantList &arguments);

} // namespace PageEvent
