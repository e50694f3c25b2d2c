/*
 * Builds the bridge script that each page receives, and computes page origins for it. source()
 * fills the script template with four texts: the allowed origins as a JSON array, the page event
 * names as a JSON array, the channel object name as a quoted JS string, and the web channel
 * library read from the resources. Inside the page, the script does nothing unless it runs in the
 * top window, the document's location.origin is one of the listed origins, and a channel transport
 * exists. originOf() writes an address's origin the way location.origin does, so callers can
 * produce entries that the script's origin check will match.
 */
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
var querySignature = 'query(QString,int,QString)';
// Maps without a prototype: no page-chosen name can reach an inherited
// member ("__proto__", "hasOwnProperty").
var pending = Object.create(null);
var callbacks = Object.create(null);

function withBridge(action) {
    if (bridge)
        action(bridge);
    else
        waiting.push(action);
}

// The answer a query got during its call, as [id, success, code, text];
// null while it is pending.
function answered(answer) {
    if (answer !== null && answer !== undefined)
        settle(answer[0], answer[1], answer[2], answer[3]);
}

// Delivers an answer to a query still registered. A persistent query that
// succeeded stays registered until the page cancels it; a failure ends
// every query. Callbacks are called without a receiver.
function settle(id, success, code, text) {
    var query = pending[id];
    if (query === undefined)
        return;
    if (!(success && query.persistent))
        delete pending[id];
    var onSuccess = query.onSuccess, onFailure = query.onFailure;
    try {
        if (success)
            onSuccess(text);
        else if (onFailure !== undefined)
            onFailure(code, text);
    } catch (e) {
        console.error(e);
    }
}

// Answers reach only the document that asked. The page's one transport
// carries, after a navigation, the answers to calls of the document before
// (or to calls another document made by hand) into this one; the channel
// library numbers its calls from 0 in every document and would take such
// an answer for its own pending call, whose real answer then finds no
// call. So this document's calls are numbered from a random start no other
// document can guess, and an answer to a call it has not made (or has
// had answered) is dropped before the library sees it.
var hasOwn = Function.prototype.call.bind(Object.prototype.hasOwnProperty), parse = JSON.parse;
var random = new Uint32Array(2);
window.crypto.getRandomValues(random);
var channel = null;
var guarded = {
    send: function (data) { transport.send(data); },
    onmessage: null
};
transport.onmessage = function (message) {
    var data = message.data;
    if (typeof data === 'string')
        data = parse(data);
    if (channel && guarded.onmessage && (data.type !== 10 || isOwnAnswer(data)))
        guarded.onmessage({data: data});
};
function isOwnAnswer(data) {
    if (!hasOwn(channel.execCallbacks, data.id))
        return false;
    // The set-up's first call is numbered 0 before the random start: its
    // answer is the list of published objects, whoever asked for it.
    var objects = data.data;
    return data.id !== 0 || (objects !== null && typeof objects === 'object' && hasOwn(objects, %3));
}
channel = new QWebChannel(guarded, function (channel) {
    var b = channel.objects[%3];
    b.reply.connect(function (tok, id, success, code, text) {
        if (tok === token)
            settle(id, success, code, text);
    });
    b.pageEvent.connect(function (name, args) {
        if (eventNames.indexOf(name) < 0)
            return;
        var callback = callbacks[name];
        if (callback === undefined)
            return;
        try {
            callback(args);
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
// From 2^32 up to 2^52: exact as a number on both sides.
channel.execId = 4294967296 * (1 + random[0] % 1048575) + random[1];

function define(name, fn) {
    Object.defineProperty(window, name, {value: fn, writable: false, configurable: false});
}

function invalid(text) {
    throw new TypeError('ClientRequest: invalid arguments; ' + text);
}

define('ClientRequest', function (query) {
    if (arguments.length !== 1 || query === null || typeof query !== 'object')
        invalid('expecting a single object');
    var request = query.request, onSuccess = query.onSuccess, onFailure = query.onFailure;
    var persistent = query.persistent;
    if (typeof request !== 'string')
        invalid("object member 'request' is required and must have type string");
    if (typeof onSuccess !== 'function')
        invalid("object member 'onSuccess' is required and must have type function");
    if (onFailure !== undefined && typeof onFailure !== 'function')
        invalid("object member 'onFailure' must have type function");
    if (persistent !== undefined && typeof persistent !== 'boolean')
        invalid("object member 'persistent' must have type boolean");
    var id = nextId++;
    pending[id] = {onSuccess: onSuccess, onFailure: onFailure, persistent: persistent === true};
    // Called by its full signature, so the channel needs no overload
    // resolution.
    if (bridge)
        bridge[querySignature](token, id, request, answered);
    else
        waiting.push(function (b) { b[querySignature](token, id, request, answered); });
    return id;
});

define('cefQueryCancel', function (id) {
    if (typeof id !== 'number' || pending[id] === undefined)
        return false;
    delete pending[id];
    withBridge(function (b) { b.cancel(token, id); });
    return true;
});

define('setMessageCallback', function (name, fn) {
    if (arguments.length !== 2 || typeof name !== 'string' || typeof fn !== 'function')
        return undefined;
    if (callbacks[name] === undefined)
        callbacks[name] = fn;
    return undefined;
});
})();
)JS";

// Reads the channel library that the Qt WebChannel module places in the resources. If the file
// cannot be opened, it warns and returns an empty text.
QString channelLibrary()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("bridge script: the web channel library is missing");
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

// Compact JSON array text, which is also a valid JavaScript array literal. This is why it can be
// pasted directly into the template for %1 and %2.
QString jsonText(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace

namespace BridgeScript {

QString source(const QStringList &origins, const QString &objectName)
{
    // The library is read once per process, on the first call, and later calls reuse the text.
    static const QString library = channelLibrary();
    // The name is wrapped in a one-element array so that JSON escapes it, and the brackets are
    // then cut off. This leaves a quoted literal: tavroBridge becomes ["tavroBridge"], then
    // "tavroBridge". The template uses it directly as channel.objects[%3] and hasOwn(objects, %3).
    QString quotedName = jsonText(QJsonArray{objectName});
    quotedName = quotedName.mid(1, quotedName.size() - 2);
    // All four markers are replaced by one multi-argument arg() call, which substitutes in a
    // single pass. Text inserted for one marker, such as a "%2" inside the library, is therefore
    // never replaced again. The arguments are in marker order %1 to %4.
    return QString::fromUtf8(kTemplate)
        .arg(jsonText(QJsonArray::fromStringList(origins)),
             jsonText(QJsonArray::fromStringList(PageEvent::names())), quotedName, library);
}

// Only http and https addresses with a host get a real origin.
QString originOf(const QUrl &url)
{
    // The scheme is lowercased so that "HTTPS" and "https" give the same origin.
    const QString scheme = url.scheme().toLower();
    // Any other scheme, or an address without a host, gives "null", the text a page with an opaque
    // origin sees in location.origin.
    if (url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("null");
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    // The fully encoded host gives the ASCII form of an international name, lowercased to match
    // the browser's form.
    QString origin = scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower();
    // port() is -1 when the address names no port, so nothing is appended then.
    if (url.port() != -1 && url.port() != defaultPort)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

} // namespace BridgeScript
