#pragma once
#include <QtGlobal>

#include <cstddef>

// What the content responder grants its clients. Every client is a local
// process (the browser engine, or anything else on the machine), so each
// figure bounds what one misbehaving client can make Tavro hold.
struct ContentLimits
{
    // Client connections open at once from one address; further ones are
    // closed as soon as they arrive. All loopback addresses together get
    // twice as many. The engine opens a handful per host. Only connections
    // of Tavro's own user count: those of other users are closed as they
    // arrive (see ContentListener).
    unsigned maxConnections = 32;
    // A connection that sends and accepts nothing for this long (an idle
    // keep-alive connection, a half-sent request, a client that stopped
    // reading) is closed.
    unsigned idleTimeoutSeconds = 5;
    // A request head (the request line and its header lines) must be in
    // this long after it is awaited: when the connection opened or the
    // previous answer went. The idle time-out alone lets a client that
    // sends a byte every few seconds keep its place for ever; the engine
    // sends a head at once.
    unsigned headDeadlineSeconds = 8;
    // Memory for one connection's request head and I/O buffers; a request
    // head that does not fit is refused.
    std::size_t connectionMemoryBytes = 32 * 1024;
    // One request body (only relayed requests keep theirs).
    qint64 maxBodyBytes = 8 * 1024 * 1024;
    // Request bodies held over all connections at once; a request whose
    // declared body does not fit any more is refused (503).
    qint64 maxBufferedBodyBytes = 16 * 1024 * 1024;
    // Bytes of a relayed answer held for one connection while its client
    // has not taken them; the content server is read no further until the
    // client makes room.
    qint64 relayBufferBytes = 256 * 1024;
};
