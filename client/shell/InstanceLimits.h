#pragma once
#include <chrono>

// What the running instance grants the clients of its single-instance
// socket. A real client is a second start: it connects, sends "CMD:show;",
// reads one answer of at most 24 bytes and goes. Any process of the same
// user may connect, though, so each figure bounds what one misbehaving
// client can make the instance hold or spend on its GUI thread.
struct InstanceLimits
{
    // Clients served at once. A few starts at the same moment need a few.
    // When all are taken, a new connection closes the oldest client: the
    // newest is the one most likely to be a second start waiting for its
    // answer, and so connections held open cannot lock a real start out.
    int maxClients = 16;
    // The longest unfinished command a client may leave; a longer one is no
    // command of this exchange, and its client is dropped.
    int maxCommandBytes = 1024;
    // Bytes taken from one client per read: a flood is handled in slices,
    // between which the GUI thread does its other work, and the answers one
    // slice can produce (at most 2.4 bytes per byte read) stay well below
    // maxQueuedAnswerBytes.
    int readChunkBytes = 4 * 1024;
    // Answers written to a client and not yet taken by it. A client that
    // lets more pile up is not reading them, and is dropped.
    int maxQueuedAnswerBytes = 16 * 1024;
    // Log lines for one client's pieces that are no command; after these,
    // one line says the rest go unlogged. They show what was sent; more say
    // nothing new and cost the GUI thread a line each.
    int maxLoggedPiecesPerClient = 16;
    // Log lines about clients coming and going (one connected, the removal
    // of those that went, one dropped) per window of time, of all clients
    // together; the rest are counted, and once the window has passed one
    // line says how many. A second start costs three lines; a loop that
    // connects and closes as fast as it can would otherwise write three per
    // connection and push the earlier log out of the bounded log file
    // within seconds. (Pieces that are no command have their own bound per
    // client, above.)
    int clientLinesPerWindow = 50;
    std::chrono::milliseconds clientLogWindow{60000};
};
