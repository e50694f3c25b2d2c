#pragma once
#include "platform/SteadyClock.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInfo>

#include <atomic>
#include <mutex>

#include <chrono>
#include <functional>

// How long and how much RequestStarters keeps on record (see there).
struct RequestStartersLimits
{
    std::chrono::seconds keep{600};
    int maxAddresses = 4096;
};

// Who started the requests for the content server's addresses, and
// whether each came the whole way from a content page: a document of the
// content server's own origin (a content page's own frame), or anyone else
// (a page of another site, a frame of another site inside a content page,
// the program itself).
//
// The request interceptor records every request, and every hop of its
// redirects, as the engine starts it, with the origin of the document that
// started it. The engine keeps that origin across every redirect and for a
// history entry, and tells nothing that links a redirect hop to the hop
// before it (its resource and navigation types are the first hop's, or
// change on the way). So a hop of the content server counts as a content
// page's own only when
//  - a content page started it,
//  - as a fresh act: not a back/forward or reload of a history entry, whose
//    first hop may have gone anywhere since, and
//  - no request of a content page that can end in a download (a navigation
//    of a view or frame, a download link) has gone to any other address
//    during this run: that other site may answer at any later time with a
//    redirect to a content address, and its hop would look like a content
//    page's fresh one. A redirect of the content server to one of its own
//    addresses stays clean.
// Everything else is another starter's ("other").
//
// A download arrives later with its own address, the last hop, but the
// engine does not say which request it came from; so the record is kept by
// address, and a download of an address counts as a content page's only
// when every request for that address within the last `keep` counted as a
// content page's and at least one did. A request of another starter for the
// same address taints it for that long, so two requests for one address are
// never confused in the other site's favour. What the view happens to show
// when the answer arrives plays no part.
//
// `keep` is far longer than the responder takes to answer a content
// address (the pack at once, a forwarded request within its 30-second
// time-out), so the request of a download that arrives is still on record;
// a record that has run out counts as unknown, and the download asks.
// At most `maxAddresses` addresses are kept: a flood of requests that
// fills the record empties it, and until the newest mark of another site
// it held would have run out, no download counts as a content page's.
// Marks only move forward in time, so a clock read before a later one
// cannot shorten a taint.
//
// Any thread may call every function; each call is O(1) on average.
class RequestStarters
{
public:
    using Clock = SteadyClock;

    using Limits = RequestStartersLimits;

    // `contentHost`: the content server's host, whose http origin (port 80)
    // is the content pages' origin. `clock` null: the steady clock; it is
    // read under the lock, so it must not call back into this object.
    explicit RequestStarters(const QString &contentHost = QStringLiteral(TAVRO_CONTENT_HOST),
                             Limits limits = Limits(), Clock clock = nullptr);

    // Whether `url` is of the content server's origin: http, the content
    // host, port 80, no user name. An empty or opaque origin is not.
    bool isContentOrigin(const QUrl &url) const;
    // Whether a download's address is on the content server's origin: an
    // address of that origin, or a blob: address that a page of that
    // origin made.
    bool isContentAddress(const QUrl &address) const;

    // One request, or one hop of its redirects, for `address`, started by
    // a document of the origin `initiator` (the engine's request initiator;
    // empty when no document started it), of the engine's `resourceType`
    // and `navigationType`. Addresses off the content server's origin are
    // not recorded (no download of them saves unasked); one that a content
    // page's request that can end in a download goes to marks every later
    // content hop of such requests as another starter's.
    void record(const QUrl &address, const QUrl &initiator,
                QWebEngineUrlRequestInfo::ResourceType resourceType = QWebEngineUrlRequestInfo::ResourceTypeMainFrame,
                QWebEngineUrlRequestInfo::NavigationType navigationType = QWebEngineUrlRequestInfo::NavigationTypeLink);

    // Whether a download of `address` was started by a content page: a
    // content address whose requests on record all came the whole way from
    // one. A blob: address of the content origin counts as one unless
    // another starter's request for it is on record: only documents of that
    // origin can make it, no redirect leads to it, and its name is theirs
    // to give out; whether a content page's own request for it is on record
    // changes nothing.
    bool startedByContentPage(const QUrl &address) const;

    // Whether a content page's request that can end in a download has gone
    // to another address during this run (see above).
    bool contentLeftServer() const;

    // Whether a request of `resourceType` can end in a download (a
    // navigation or a download link, not a sub-resource).
    static bool canEndInDownload(QWebEngineUrlRequestInfo::ResourceType resourceType);

    // Addresses on record (for tests of the bound).
    int size() const;

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Marks
    {
        TimePoint content = TimePoint::min();
        TimePoint other = TimePoint::min();
    };

    static QString keyOf(const QUrl &address);
    bool fresh(TimePoint mark, TimePoint now) const;
    // Makes room for one more address; m_lock held.
    void makeRoom(TimePoint now);

    const QString m_contentHost;
    const Limits m_limits;
    const Clock m_clock;
    mutable std::mutex m_lock; // guards the members below (a lock the thread sanitizer sees)
    QHash<QString, Marks> m_marks;
    TimePoint m_noneBefore = TimePoint::min(); // no download counts before then
    std::atomic<bool> m_contentLeftServer{false}; // never cleared
};
