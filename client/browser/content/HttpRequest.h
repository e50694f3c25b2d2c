#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>

// One request of a client of the content responder, as it is relayed to
// the content server.
struct HttpRequest
{
    QByteArray method;
    QByteArray target; // origin form as received: "/path?query"
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased, in arrival order
    QByteArray body;

    // The first value of a header, or an empty text.
    QByteArray header(const QByteArray &lowerName) const
    {
        for (const auto &h : headers) {
            if (h.first == lowerName)
                return h.second;
        }
        return QByteArray();
    }
};
