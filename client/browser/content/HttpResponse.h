#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>

// Writes HTTP/1.1 response heads and bodies for the content responder.
class HttpResponse
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // How the body that follows the head is delimited.
    enum class Framing { Length, Chunked, Close };

    // The standard reason phrase of `status` ("OK", "Not Found", ...).
    static QByteArray reasonPhrase(int status);

    // Status line and headers up to the blank line. `headers` are written as
    // given, except that Content-Length, Transfer-Encoding and Connection
    // are the responder's own: Content-Length = `contentLength` with
    // Framing::Length, "Transfer-Encoding: chunked" with Framing::Chunked.
    // An empty `statusText` stands for the standard phrase.
    static QByteArray head(int status, const QByteArray &statusText, const Headers &headers,
                           Framing framing, qint64 contentLength, bool keepAlive);

    // A complete response with `body` and its length.
    static QByteArray complete(int status, const QByteArray &statusText, const Headers &headers,
                               const QByteArray &body, bool keepAlive, bool headOnly = false);

    // A short plain-text error answer; the connection closes after it unless
    // `keepAlive`.
    static QByteArray error(int status, const QByteArray &message, bool keepAlive);

    static QByteArray chunk(const QByteArray &data); // empty data gives nothing
    static QByteArray lastChunk() { return QByteArrayLiteral("0\r\n\r\n"); }
};
