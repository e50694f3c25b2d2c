#include "client/browser/content/HttpResponse.h"

QByteArray HttpResponse::reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return status >= 200 && status < 300 ? "OK" : "Status";
    }
}

QByteArray HttpResponse::head(int status, const QByteArray &statusText, const Headers &headers,
                              Framing framing, qint64 contentLength, bool keepAlive)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' '
                     + (statusText.isEmpty() ? reasonPhrase(status) : statusText) + "\r\n";
    for (const auto &h : headers) {
        const QByteArray name = h.first.toLower();
        if (name == "content-length" || name == "transfer-encoding" || name == "connection")
            continue;
        // Header values never carry line breaks into the response.
        QByteArray value = h.second;
        value.replace('\r', ' ').replace('\n', ' ');
        out += h.first + ": " + value + "\r\n";
    }
    if (framing == Framing::Length)
        out += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    else if (framing == Framing::Chunked)
        out += "Transfer-Encoding: chunked\r\n";
    out += keepAlive && framing != Framing::Close ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    return out;
}

QByteArray HttpResponse::complete(int status, const QByteArray &statusText, const Headers &headers,
                                  const QByteArray &body, bool keepAlive, bool headOnly)
{
    QByteArray out = head(status, statusText, headers, Framing::Length, body.size(), keepAlive);
    if (!headOnly)
        out += body;
    return out;
}

QByteArray HttpResponse::error(int status, const QByteArray &message, bool keepAlive)
{
    return complete(status, QByteArray(), {{"Content-Type", "text/plain; charset=utf-8"}},
                    message + "\n", keepAlive);
}

QByteArray HttpResponse::chunk(const QByteArray &data)
{
    if (data.isEmpty())
        return QByteArray();
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}
