/*
 * Splits one connection's bytes into requests: next() drops blank lines before a request, waits
 * for the CRLFCRLF that ends the head, checks the request line, version and header names, and uses
 * Content-Length to wait for the whole body before taking the request off the buffer. fail()
 * records the status and empties the buffer, so every later call returns Failed at once.
 */
#include "client/browser/content/HttpRequestReader.h"

#include <QList>

namespace {
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                        || QByteArray("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

bool isCleanTarget(const QByteArray &target)
{
    if (!target.startsWith('/'))
        return false;
    for (char c : target) {
        // Spaces, control bytes and DEL end the check; through the quint8 cast, bytes from 0x80 up
        // pass.
        if (quint8(c) <= 0x20 || c == 0x7f)
            return false;
    }
    return true;
}
} // namespace

QByteArray HttpRequest::header(const QByteArray &lowerName) const
{
    for (const auto &h : headers) {
        if (h.first == lowerName)
            return h.second;
    }
    return QByteArray();
}

bool HttpRequest::keepAlive() const
{
    const QByteArray connection = header("connection").toLower();
    // The value is lower-cased and searched as a substring, so "Keep-Alive, Upgrade" also keeps an
    // HTTP/1.0 connection.
    if (minorVersion == 0)
        return connection.contains("keep-alive");
    return !connection.contains("close");
}

HttpRequestReader::State HttpRequestReader::fail(int status)
{
    m_errorStatus = status;
    m_buffer.clear();
    return State::Failed;
}

HttpRequestReader::State HttpRequestReader::next(HttpRequest &request)
{
    if (m_errorStatus)
        return State::Failed;
    // Blank lines before a request are tolerated.
    while (m_buffer.startsWith("\r\n"))
        m_buffer.remove(0, 2);

    const int headerEnd = m_buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        // The head is not complete yet but is already past the limit, so waiting for more cannot
        // help.
        if (m_buffer.size() > kMaxHeaderBytes)
            return fail(431);
        return State::NeedMore;
    }
    // headerEnd is the head's length without the closing CRLFCRLF.
    if (headerEnd > kMaxHeaderBytes)
        return fail(431);

    // Lines are split on LF alone; the request line's trailing CR goes with trimmed(), a header
    // line's with the chop below.
    const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || !isCleanTarget(requestLine[1]))
        return fail(400);
    const QByteArray version = requestLine[2];
    // "HTTP/2.0" gives 505 and "FOO/1.1" gives 400; "HTTP/1.2" passes here and gets 505 below.
    if (!version.startsWith("HTTP/1."))
        return fail(version.startsWith("HTTP/") ? 505 : 400);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return fail(505);

    HttpRequest parsed;
    parsed.method = requestLine[0];
    parsed.target = requestLine[1];
    parsed.minorVersion = version.endsWith('1') ? 1 : 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const int colon = line.indexOf(':');
        // A colon at 0 (empty name) or none at all is 400, and so is a blank before the colon,
        // which isToken refuses.
        if (colon <= 0 || !isToken(line.left(colon)))
            return fail(400);
        parsed.headers.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
    }

    if (!parsed.header("transfer-encoding").isEmpty())
        return fail(501);
    qint64 bodySize = 0;
    const QByteArray lengthText = parsed.header("content-length");
    if (!lengthText.isEmpty()) {
        bool ok = false;
        // Only the first Content-Length is read; text that is not a whole number, or is negative,
        // gives 400.
        bodySize = lengthText.toLongLong(&ok);
        if (!ok || bodySize < 0)
            return fail(400);
        if (bodySize > kMaxBodyBytes)
            return fail(413);
    }
    // With a 100-byte head and Content-Length 10, total is 114: a buffer of 113 bytes is still
    // NeedMore.
    const qint64 total = qint64(headerEnd) + 4 + bodySize;
    if (m_buffer.size() < total)
        return State::NeedMore;

    parsed.body = m_buffer.mid(headerEnd + 4, int(bodySize));
    m_buffer.remove(0, int(total));
    request = parsed;
    return State::Ready;
}
