#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>

#include <memory>

struct MHD_Connection;
struct MHD_Response;
class ContentBudget;
class ForwardStream;

// Builds and sends the content responder's answers through the HTTP
// library. The library writes the status line (with the standard reason
// phrase), Date, and the framing headers itself: Content-Length (or
// chunked encoding when the length is not known) and Connection.
class HttpResponse
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // Headers that describe the framing of one hop; an answer's own values
    // for them are never passed on.
    static bool isFramingHeader(const QByteArray &lowerName);

    // An answer over `body`, which it keeps without copying. Its bytes count
    // in `budget` for as long as the library holds the answer. Null when
    // the library has no memory.
    static MHD_Response *fromBytes(const QByteArray &body, ContentBudget *budget);

    // An answer whose body the library reads from `stream` as the client
    // takes it; `length` -1 when it is not known.
    static MHD_Response *fromStream(const std::shared_ptr<ForwardStream> &stream, qint64 length);

    // A short plain-text answer ("message\n") after which the connection
    // is closed.
    static MHD_Response *error(const QByteArray &message, ContentBudget *budget);

    // Adds `headers` except framing ones. A value holding line breaks (the
    // network layer joins repeated Set-Cookie headers with "\n") becomes one
    // header per line, so nothing can start a header or body of its own.
    static void addHeaders(MHD_Response *response, const Headers &headers);

    // Queues `response` (null: the connection is closed) with `status` and
    // gives up this side's reference. Returns the library's result.
    static int send(MHD_Connection *connection, int status, MHD_Response *response);
};
