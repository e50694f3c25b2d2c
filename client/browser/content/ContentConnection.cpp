#include "client/browser/content/ContentConnection.h"

#include "client/browser/content/ContentBudget.h"
#include "client/browser/content/ContentMapping.h"
#include "client/browser/content/ForwardStream.h"
#include "client/browser/content/HttpResponse.h"
#include "client/browser/content/HttpSyntax.h"

#include <microhttpd.h>

#include <QVector>

#include <algorithm>
#include <cstring>

namespace {
bool isCleanTarget(const QByteArray &target)
{
    if (!target.startsWith('/'))
        return false;
    for (char c : target) {
        if (quint8(c) <= 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// The methods the content host is served for: those a page can send
// (RFC 9110 9.3 and PATCH), not CONNECT and TRACE, which a page never
// sends. Names are case-sensitive ("get" is not GET).
bool isServedMethod(const QByteArray &method)
{
    static const QList<QByteArray> served{"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};
    return served.contains(method);
}

bool isDigits(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The value without the blanks (SP, HTAB) around it; other white space is
// left for the checks to see.
QByteArray withoutBlanks(const char *value, size_t size)
{
    while (size > 0 && (value[0] == ' ' || value[0] == '\t')) {
        ++value;
        --size;
    }
    while (size > 0 && (value[size - 1] == ' ' || value[size - 1] == '\t'))
        --size;
    return QByteArray(value, int(size));
}

MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, size_t keySize, const char *value,
                         size_t valueSize)
{
    auto *headers = static_cast<ContentConnection::Headers *>(cls);
    headers->append({QByteArray(key, int(keySize)).toLower(), withoutBlanks(value, valueSize)});
    return MHD_YES;
}

QList<QByteArray> valuesOf(const ContentConnection::Headers &headers, const QByteArray &lowerName)
{
    QList<QByteArray> values;
    for (const auto &h : headers) {
        if (h.first == lowerName)
            values.append(h.second);
    }
    return values;
}

// Where the library found one header line's name and value.
struct LineSpan
{
    quintptr name;
    size_t nameSize;
    quintptr value;
    size_t valueSize;
};

MHD_Result collectSpan(void *cls, MHD_ValueKind, const char *key, size_t keySize, const char *value,
                       size_t valueSize)
{
    static_cast<QVector<LineSpan> *>(cls)->append({quintptr(key), keySize, quintptr(value), valueSize});
    return MHD_YES;
}

// Every line has a name the Host and framing checks below can recognise
// and a value that cannot end a line on its way to the content server.
bool wellFormed(const ContentConnection::Headers &headers)
{
    return std::all_of(headers.begin(), headers.end(), [](const auto &h) {
        return HttpSyntax::isToken(h.first) && HttpSyntax::isCleanValue(h.second);
    });
}
} // namespace

bool ContentConnection::everyByteReported(const RequestLine &line) const
{
    // The library parses a head in place, in one buffer of the connection,
    // and hands out pointers into it (the request line's parts, each
    // line's name and value) and the head's size. Where it drops bytes it
    // says nothing: a text ends at a NUL, the rest of a target or a value
    // is lost; an obs-fold continuation line is glued onto the name of the
    // line before it, which then moves elsewhere. So the reported parts are
    // walked in order, by their places: method SP target SP version, then
    // per line a line end (LF or CRLF), the name, ":" (a NUL by now) and
    // blanks, the value; then two line ends, where the head ends. Any byte
    // left over is one the library hid. (Only a NUL just before a bare LF
    // looks like the CR of a CRLF: the library has made both NULs.)
    const MHD_ConnectionInfo *info = MHD_get_connection_info(m_connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (!info || !line.method || !line.target || !line.version)
        return false;
    const quintptr start = quintptr(line.method);
    const quintptr end = start + info->header_size;
    const quintptr target = quintptr(line.target);
    const quintptr version = quintptr(line.version);
    if (target != start + std::strlen(line.method) + 1 || version != target + size_t(m_target.size()) + 1)
        return false;
    quintptr at = version + std::strlen(line.version);
    const auto lineEnd = [&at](quintptr next) { return next > at && next - at <= 2; };

    QVector<LineSpan> spans;
    MHD_get_connection_values_n(m_connection, MHD_HEADER_KIND, &collectSpan, &spans);
    for (const LineSpan &span : spans) {
        if (!lineEnd(span.name) || span.value <= span.name + span.nameSize || span.value + span.valueSize > end)
            return false;
        // Between name and value: inside the head, so it may be read.
        const char *colon = reinterpret_cast<const char *>(span.name + span.nameSize);
        const char *value = reinterpret_cast<const char *>(span.value);
        if (*colon != '\0' || !std::all_of(colon + 1, value, [](char c) { return c == ' ' || c == '\t'; }))
            return false;
        at = span.value + span.valueSize;
    }
    return end >= at + 2 && end - at <= 4;
}

ContentConnection::ContentConnection(const Setup &setup, MHD_Connection *connection, const QByteArray &target)
    : m_setup(setup), m_connection(connection), m_target(target)
{
}

ContentConnection::~ContentConnection()
{
    if (m_answer)
        MHD_destroy_response(m_answer);
    if (m_stream)
        m_stream->detach();
    m_setup.budget->releaseBody(m_reserved);
}

bool ContentConnection::hostMatches(const QByteArray &host, const QString &contentHost)
{
    const QByteArray given = host.trimmed().toLower();
    const QByteArray wanted = contentHost.toUtf8().toLower();
    if (given == wanted)
        return true;
    // Without a port of its own the host is served on the default port only.
    return !wanted.contains(':') && given == wanted + ":80";
}

ContentConnection::Headers ContentConnection::headers() const
{
    Headers headers;
    MHD_get_connection_values_n(m_connection, MHD_HEADER_KIND, &collectHeader, &headers);
    return headers;
}

int ContentConnection::refuse(int status, const QByteArray &message)
{
    m_phase = Phase::Answered;
    return HttpResponse::send(m_connection, status, HttpResponse::error(message, m_setup.budget));
}

int ContentConnection::handle(const RequestLine &line, const char *data, size_t *dataSize)
{
    switch (m_phase) {
    case Phase::Head:
        return begin(line);
    case Phase::Body:
        if (*dataSize == 0)
            return complete();
        // The library never hands over more than the declared length.
        if (m_relay)
            m_request.body.append(data, int(*dataSize));
        *dataSize = 0;
        return MHD_YES;
    case Phase::Relaying:
        *dataSize = 0;
        return answerRelayed();
    case Phase::Answered:
        *dataSize = 0;
        return MHD_YES;
    }
    return MHD_NO;
}

ContentConnection::Refusal ContentConnection::check(const RequestLine &line, const Headers &lines,
                                                   qint64 &bodyLength) const
{
    // A method is a token (RFC 9110 9.1): anything else, a control
    // character or a separator, is passed on verbatim by the relay.
    const QByteArray method(line.method);
    if (!isCleanTarget(m_target) || !HttpSyntax::isToken(method))
        return {400, "malformed request"};
    const QByteArray version(line.version);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return {505, "HTTP version not supported"};
    if (!everyByteReported(line) || !wellFormed(lines))
        return {400, "malformed request"};
    if (!isServedMethod(method))
        return {501, "method not served"};
    const QList<QByteArray> hosts = valuesOf(lines, "host");
    if (hosts.size() > 1)
        return {400, "malformed request"};
    // A page of another site that reaches this port through its own name
    // (DNS rebinding) or another port must not read the answers.
    if (hosts.isEmpty() || !hostMatches(hosts.first(), m_setup.contentHost))
        return {421, "not the content host"};
    if (!valuesOf(lines, "transfer-encoding").isEmpty())
        return {501, "request bodies need a Content-Length"};
    // One plain decimal length, or none: anything else could be read
    // differently by the content server, and the rest taken for a request.
    const QList<QByteArray> lengths = valuesOf(lines, "content-length");
    if (lengths.size() > 1 || (lengths.size() == 1 && !isDigits(lengths.first())))
        return {400, "malformed request"};
    bool lengthOk = true;
    bodyLength = lengths.isEmpty() ? 0 : lengths.first().toLongLong(&lengthOk);
    if (!lengthOk || bodyLength > m_setup.limits.maxBodyBytes)
        return {413, "request too large"};
    return {};
}

int ContentConnection::begin(const RequestLine &line)
{
    const Headers lines = headers();
    qint64 bodyLength = 0;
    const Refusal refusal = check(line, lines, bodyLength);
    if (refusal.status)
        return refuse(refusal.status, refusal.message);

    const std::shared_ptr<const ContentMapping> mapping = m_setup.mapping();
    if (!mapping)
        return refuse(503, "content not ready");
    // The address is formed with the content server's own host, which the
    // Host check has made the request's own.
    const QString address = mapping->baseAddress() + QString::fromUtf8(m_target.mid(1));
    const ContentReply reply = mapping->map(address);
    if (reply.handled)
        return beginMapped(reply);
    return beginRelayed(QByteArray(line.method), lines, bodyLength, address);
}

int ContentConnection::beginMapped(const ContentReply &reply)
{
    // The library writes the standard reason phrase; a reply's own status
    // text cannot be sent.
    HttpResponse::Headers answerHeaders{{"Content-Type", reply.mimeType}};
    answerHeaders += reply.headers;
    m_answer = HttpResponse::fromBytes(reply.body, m_setup.budget);
    if (!m_answer)
        return MHD_NO;
    HttpResponse::addHeaders(m_answer, answerHeaders);
    m_answerStatus = reply.status;
    m_phase = Phase::Body; // its body is read and dropped
    return MHD_YES;
}

int ContentConnection::beginRelayed(const QByteArray &method, const Headers &lines, qint64 bodyLength,
                                    const QString &address)
{
    m_url = QUrl::fromEncoded(address.toUtf8(), QUrl::StrictMode);
    if (!m_url.isValid())
        return refuse(400, "bad address");
    if (!m_setup.budget->reserveBody(bodyLength))
        return refuse(503, "responder busy");
    m_reserved = bodyLength;
    m_relay = true;
    m_request.method = method;
    m_request.target = m_target;
    m_request.headers = lines;
    m_request.body.reserve(int(bodyLength));
    m_phase = Phase::Body;
    return MHD_YES;
}

int ContentConnection::complete()
{
    if (!m_relay) {
        m_phase = Phase::Answered;
        MHD_Response *answer = m_answer;
        m_answer = nullptr;
        return HttpResponse::send(m_connection, m_answerStatus, answer);
    }
    m_phase = Phase::Relaying;
    m_stream = std::make_shared<ForwardStream>(m_connection, m_setup.limits.relayBufferBytes, m_setup.budget);
    m_stream->waitForHead();
    if (!m_setup.relay(m_request, m_url, m_stream))
        m_stream->finish(false);
    m_request.body.clear();
    return MHD_YES;
}

int ContentConnection::answerRelayed()
{
    ForwardStream::Head head;
    switch (m_stream->head(head)) {
    case ForwardStream::HeadState::Waiting:
        m_stream->waitForHead();
        return MHD_YES;
    case ForwardStream::HeadState::Failed:
        return refuse(502, "content server unreachable");
    case ForwardStream::HeadState::Ready:
        break;
    }
    m_phase = Phase::Answered;
    // These answers have no body; the library would frame one for them
    // when the length is not known.
    const bool bodiless = head.status < 200 || head.status == 204 || head.status == 304;
    MHD_Response *response = bodiless ? HttpResponse::fromBytes(QByteArray(), m_setup.budget)
                                      : HttpResponse::fromStream(m_stream, head.length);
    if (!response)
        return MHD_NO;
    HttpResponse::addHeaders(response, head.headers);
    return HttpResponse::send(m_connection, head.status, response);
}
