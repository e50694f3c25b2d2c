#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>

// One HTTP/1.x request as the content responder receives it.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;   // origin form: "/path?query"
    int minorVersion = 1; // HTTP/1.<minor>
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased
    QByteArray body;

    QByteArray header(const QByteArray &lowerName) const;
    // HTTP/1.1 keeps the connection unless "Connection: close"; HTTP/1.0
    // closes it unless "Connection: keep-alive".
    bool keepAlive() const;
};

// Splits the bytes of one connection into requests. Bounded: a header block
// larger than kMaxHeaderBytes or a body larger than kMaxBodyBytes is an
// error, and so is anything that is not a well-formed HTTP/1.0 or 1.1
// request with an origin-form target. Request bodies must carry a
// Content-Length; chunked request bodies are refused.
class HttpRequestReader
{
public:
    static constexpr int kMaxHeaderBytes = 16 * 1024;
    static constexpr int kMaxBodyBytes = 8 * 1024 * 1024;

    enum class State { NeedMore, Ready, Failed };

    void feed(const QByteArray &bytes) { m_buffer.append(bytes); }

    // Takes the next complete request off the buffer. Ready: `request` holds
    // it. NeedMore: no complete request yet. Failed: the bytes are not a
    // request this responder serves; errorStatus() says which answer fits
    // (400, 413, 431, 501, 505) and the connection must close.
    State next(HttpRequest &request);

    int errorStatus() const { return m_errorStatus; }
    int bufferedBytes() const { return m_buffer.size(); }

private:
    State fail(int status);

    QByteArray m_buffer;
    int m_errorStatus = 0;
};
