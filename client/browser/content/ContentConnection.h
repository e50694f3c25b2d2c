#pragma once
#include "client/browser/content/ContentLimits.h"
#include "client/browser/content/HttpRequest.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

struct MHD_Connection;
struct MHD_Response;
class ContentBudget;
class ContentMapping;
class ForwardStream;
struct ContentReply;

// One request on a client connection of the content responder, from its
// request line to the end of its answer; the HTTP library drives it on the
// responder thread.
//
// Served only when it names the content host (Host = the host, with ":80"
// or no port when the host names none; anything else gets 421), has a
// method of token characters (400) that a page can send: GET, HEAD, POST,
// PUT, DELETE, OPTIONS or PATCH, in capitals (501), an origin-form target,
// a head with no byte the HTTP library dropped (a NUL, an obs-fold
// continuation line), header names of token characters and values without
// control characters, at most one Content-Length made of digits only and
// no Transfer-Encoding (400, 501). Addresses the mapping answers are
// answered from memory; all others are relayed to the content server (502
// when that fails) with the request's body, which must fit the limits
// (413, 503).
// Every refusal closes the connection.
class ContentConnection
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    using MappingSource = std::function<std::shared_ptr<const ContentMapping>()>;
    // Hands a request on to the relay thread, which writes the answer into
    // the stream. Called on the responder thread; false when relaying has
    // stopped (the stream is then left alone).
    using Relay = std::function<bool(const HttpRequest &request, const QUrl &url,
                                     const std::shared_ptr<ForwardStream> &stream)>;

    struct Setup
    {
        QString contentHost; // as in the content server's address, e.g. "content.example" or "host:8080"
        MappingSource mapping;
        Relay relay;
        ContentBudget *budget = nullptr;
        ContentLimits limits;
    };

    // The request line as the library hands it to the request handler:
    // pointers into its copy of the head.
    struct RequestLine
    {
        const char *method = nullptr;
        const char *target = nullptr; // decoded in place by then: only its place counts
        const char *version = nullptr;
    };

    // `target` is the request target exactly as received.
    ContentConnection(const Setup &setup, MHD_Connection *connection, const QByteArray &target);
    ~ContentConnection();
    ContentConnection(const ContentConnection &) = delete;
    ContentConnection &operator=(const ContentConnection &) = delete;

    // The library's request handler for this request (its result value):
    // first call when the head is complete, then once per piece of body,
    // then with no data when the request is complete, and again after every
    // resumption while a relayed answer's head is awaited.
    int handle(const RequestLine &line, const char *data, size_t *dataSize);

    // True when the Host header value `host` names `contentHost` (letter
    // case aside).
    static bool hostMatches(const QByteArray &host, const QString &contentHost);

private:
    enum class Phase { Head, Body, Relaying, Answered };
    struct Refusal
    {
        int status = 0; // 0: none
        QByteArray message;
    };

    // The refusal the request's head earns, if any; sets `bodyLength`.
    Refusal check(const RequestLine &line, const Headers &lines, qint64 &bodyLength) const;
    // True when the parts of the head the library reports cover every byte
    // the client sent for it.
    bool everyByteReported(const RequestLine &line) const;
    int begin(const RequestLine &line);
    int beginMapped(const ContentReply &reply);
    int beginRelayed(const QByteArray &method, const Headers &lines, qint64 bodyLength, const QString &address);
    int complete();
    int answerRelayed();
    int refuse(int status, const QByteArray &message);
    // The request's header lines, names lower-cased, values without the
    // blanks around them.
    Headers headers() const;

    const Setup &m_setup;
    MHD_Connection *m_connection;
    QByteArray m_target;
    Phase m_phase = Phase::Head;
    MHD_Response *m_answer = nullptr; // mapped answer, sent once the body is in
    int m_answerStatus = 200;
    bool m_relay = false;
    HttpRequest m_request;
    QUrl m_url;
    qint64 m_reserved = 0;
    std::shared_ptr<ForwardStream> m_stream;
};
