#include "client/browser/BridgeScript.h"

#include "client/browser/PageEvent.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace {

// %1 origins, %2 event names, %3 channel object name, %4 the channel library.
const char kTemplate[] = R"JS((function () {
'use strict';
var origins = %1;
var eventNames = %2;
if (window.top !== window || origins.indexOf(window.location.origin) < 0)
    return;
var transport = window.qt && window.qt.webChannelTransport;
if (!transport)
    return;
%4
var token = Math.random().toString(36).slice(2) + Date.now().toString(36);
var bridge = null;
var waiting = [];
var nextId = 1;
var pending = {};
var callbacks = {};

function withBridge(action) {
    if (bridge)
        action(bridge);
    else
        waiting.push(action);
}

new QWebChannel(transport, function (channel) {
    var b = channel.objects[%3];
    b.reply.connect(function (tok, id, success, code, text) {
        if (tok !== token || !pending.hasOwnProperty(id))
            return;
        var query = pending[id];
        delete pending[id];
        try {
            if (success) {
                if (typeof query.onSuccess === 'function')
                    query.onSuccess(text);
            } else if (typeof query.onFailure === 'function') {
                query.onFailure(code, text);
            }
        } catch (e) {
            console.error(e);
        }
    });
    b.pageEvent.connect(function (name, args) {
        if (eventNames.indexOf(name) < 0 || !callbacks.hasOwnProperty(name))
            return;
        try {
            callbacks[name](args);
        } catch (e) {
            console.error(e);
        }
    });
    b.attach(token);
    bridge = b;
    var queued = waiting;
    waiting = [];
    queued.forEach(function (action) { action(b); });
});

function define(name, fn) {
    Object.defineProperty(window, name, {value: fn, writable: false, configurable: false});
}

define('ClientRequest', function (query) {
    if (arguments.length !== 1 || query === null || typeof query !== 'object'
        || typeof query.request !== 'string')
        throw new TypeError('ClientRequest: invalid query');
    var id = nextId++;
    pending[id] = {onSuccess: query.onSuccess, onFailure: query.onFailure};
    var request = query.request;
    withBridge(function (b) { b.query(token, id, request); });
    return id;
});

define('cefQueryCancel', function (id) {
    if (!pending.hasOwnProperty(id))
        return;
    delete pending[id];
    withBridge(function (b) { b.cancel(token, id); });
});

define('setMessageCallback', function (name, fn) {
    if (arguments.length !== 2 || typeof name !== 'string' || typeof fn !== 'function')
        return undefined;
    if (!callbacks.hasOwnProperty(name))
        callbacks[name] = fn;
    return undefined;
});
})();
)JS";

QString channelLibrary()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("bridge script: the web channel library is missing");
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

QString jsonText(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace

namespace BridgeScript {

QString source(const QStringList &origins, const QString &objectName)
{
    static const QString library = channelLibrary();
    QString quotedName = jsonText(QJsonArray{objectName});
    quotedName = quotedName.mid(1, quotedName.size() - 2);
    return QString::fromUtf8(kTemplate)
        .arg(jsonText(QJsonArray::fromStringList(origins)),
             jsonText(QJsonArray::fromStringList(PageEvent::names())), quotedName, library);
}

QString originOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("null");
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    QString origin = scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower();
    if (url.port() != -1 && url.port() != defaultPort)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

} // namespace BridgeScript
