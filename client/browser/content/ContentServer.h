#pragma once
#include "client/browser/content/ContentBudget.h"
#include "client/browser/content/ContentLimits.h"
#include "client/browser/content/ContentMapping.h"
#include "client/browser/content/ResourcePack.h"

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

class ContentListener;
class ContentRelay;
class SocketOwners;
class ForwardStream;
class QUrl;
struct HttpRequest;

// Serves the content server's address space to the browser engine from
// inside Tavro: an HTTP/1.1 responder on 127.0.0.1 (a free port), to which
// the engine's host resolver sends the content host (hostResolverFlag()).
// Only requests that name the content host are answered (see
// ContentConnection). Addresses the ContentMapping answers come from the
// resource pack or the application folder; all others are fetched from the
// real content server and passed back (502 when that fails).
//
// The responder runs on threads of its own (the HTTP library's, and one
// that relays), so pages keep loading while the GUI thread is busy. What
// one client can make it hold is bounded by ContentLimits; clients of other
// users are not served (see ContentListener). Use the object
// itself from the GUI thread.
//
// Threads, and what each runs:
//  1. The owner's thread (the GUI thread): this object's calls; start()
//     starts the other three and waits until the relay exists; the
//     destructor stops them (below).
//  2. The responder thread, the HTTP library's one internal thread: every
//     library callback (ContentListener's accept check with its
//     SocketOwners lookup, connection notices, request line, request,
//     completion), so every ContentConnection; the reading side of each
//     ForwardStream (waitForHead, head, read, detach); mapping() and
//     relay(), through ContentConnection::Setup.
//  3. The relay thread (m_thread, "ContentRelay"): the ContentRelay, made
//     when the thread starts and deleted on it; its network access manager
//     and every ContentForwarder; the writing side of each ForwardStream
//     (setHead, append, room, finish). Other threads reach it only through
//     queued calls: ContentRelay::post(), the streams' wake-ups and the
//     destructor's blocking ones.
//  4. The head deadline thread (HeadDeadline's own): shuts down the socket
//     of a connection whose request head is overdue; the library, reading
//     its end on the responder thread, closes the connection.
//
// Locks, all standard mutexes (the thread sanitizer sees only those), and
// what each guards:
//  a. ContentServer::m_lock: m_mapping, swapped whole by the owner, copied
//     by the responder. The pack is only read once start() has run.
//  b. ContentServer::m_relayLock (with m_relayMade): m_relay and
//     m_relayOpen: the relay thread hands the relay over under it, relay()
//     posts under it, the destructor closes it under it.
//  c. ContentRelay::m_postedLock: the fetches posted and not yet started.
//  d. ForwardStream::m_lock, one per relayed request: that stream's head,
//     buffer and flags, between the responder and the relay thread.
//  e. HeadDeadline::m_lock (with m_changed): the open connections and
//     their deadlines, between the responder and the deadline thread.
// ContentBudget takes no lock (atomic counters).
//
// Order: b may be held while c is taken (relay() -> ContentRelay::post()),
// and while Qt's event queue takes its own (post()'s queued wake-up, after
// c is let go); no other two of these are ever held at once. While d is
// held only the library's own lock is taken (MHD_suspend_connection); a
// stream resumes its connection and calls its wake-up after letting d go.
// a, c and e are leaves. No thread waits for another while it holds one of
// them (a wait on m_relayMade or m_changed lets its lock go).
//
// Stopping (the destructor), in this order: relaying closes (b); the relay
// thread ends every fetch, so no connection waits for an answer; the
// listener stops the library (its thread ends, every request completed)
// and then the deadline thread; the relay goes on its thread, which ends.
class ContentServer : public QObject
{
    Q_OBJECT
public:
    explicit ContentServer(const ContentMapping::Settings &settings, QObject *parent = nullptr);
    // `owners` tells whose a client connection is (ContentListener serves
    // only Tavro's own user); null: the system's own, SocketOwners::system().
    ContentServer(const ContentMapping::Settings &settings, const ContentLimits &limits,
                  std::shared_ptr<const SocketOwners> owners = nullptr, QObject *parent = nullptr);
    ~ContentServer() override;

    // The settings of the running program: host TAVRO_CONTENT_HOST, edition
    // "Tavro", the application folder and its "/theme" folder.
    static ContentMapping::Settings defaultSettings();
    // The running program's content server address: the base address of
    // the mapping on host TAVRO_CONTENT_HOST.
    static QString programBaseAddress();

    // Loads the pack; call before start(). Returns ResourcePack::load's
    // result; a pack that cannot be read leaves the pack empty, so every
    // local address goes to the network.
    bool loadPack(const QString &path);
    const ResourcePack &pack() const { return *m_pack; }

    // Starts the responder's threads and listens. Returns false (with
    // errorText()) when no port could be had. Blocks until listening.
    bool start(quint16 port = 0);
    quint16 port() const { return m_port; }
    QString errorText() const { return m_error; }

    // The Chromium flag that sends the content host to this responder:
    // --host-resolver-rules=MAP <host> 127.0.0.1:<port>, quoted for
    // QTWEBENGINE_CHROMIUM_FLAGS.
    QString hostResolverFlag() const;
    static QString hostResolverFlag(const QString &host, quint16 port);

    // Replaces the edition name the mapping uses; requests already being
    // answered keep the old one.
    void setEditionName(const QString &editionName);
    void setThemeRoot(const QString &themeRoot);

    std::shared_ptr<const ContentMapping> mapping() const;

    // Bytes of request bodies and answers the responder holds for its
    // clients and has not yet handed to the system (answers from the pack
    // count in full although they share the pack's memory).
    qint64 bufferedBytes() const { return m_budget.bytes(); }
    // The most bufferedBytes() has been since the server was made.
    qint64 peakBufferedBytes() const { return m_budget.peak(); }

private:
    void rebuildMapping();
    // Responder thread: hands a request to the relay thread, unless
    // relaying has stopped.
    bool relay(const HttpRequest &request, const QUrl &url, const std::shared_ptr<ForwardStream> &stream);

    ContentMapping::Settings m_settings;
    const ContentLimits m_limits;
    const std::shared_ptr<const SocketOwners> m_owners;
    std::shared_ptr<ResourcePack> m_pack;
    // Standard locks, not Qt's: the thread sanitizer sees only those.
    mutable std::mutex m_lock; // guards m_mapping
    std::shared_ptr<const ContentMapping> m_mapping;
    ContentBudget m_budget;
    QThread m_thread; // the relay thread
    std::mutex m_relayLock; // guards m_relay, m_relayOpen
    std::condition_variable m_relayMade;
    ContentRelay *m_relay = nullptr; // made on the relay thread
    bool m_relayOpen = false;
    std::unique_ptr<ContentListener> m_listener;
    quint16 m_port = 0;
    QString m_error;
};
