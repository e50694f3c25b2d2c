#pragma once
#include "client/browser/content/ContentConnection.h"

#include <QString>

struct MHD_Daemon;

// The socket side of the content responder: an HTTP/1.1 server of the HTTP
// library on 127.0.0.1, run by the library's own thread, that gives every
// request a ContentConnection. The limits' connection count, idle time-out
// and per-connection memory are the library's own.
//
// Create, listen and stop from one thread (not the responder thread).
class ContentListener
{
public:
    explicit ContentListener(const ContentConnection::Setup &setup);
    ~ContentListener(); // stop()
    ContentListener(const ContentListener &) = delete;
    ContentListener &operator=(const ContentListener &) = delete;

    // Listens on 127.0.0.1 at `port` (0: a free port the system picks) and
    // starts the responder thread. Returns the port, or 0 (errorText()).
    quint16 listen(quint16 port);
    QString errorText() const { return m_error; }

    // Closes every connection and ends the responder thread; every request
    // has been completed when it returns. No connection may still wait for
    // a relayed answer (stop the relay first: it ends their waits).
    void stop();

    const ContentConnection::Setup &setup() const { return m_setup; }

private:
    const ContentConnection::Setup m_setup;
    MHD_Daemon *m_daemon = nullptr;
    QString m_error;
};
