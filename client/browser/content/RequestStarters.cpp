#include "client/browser/content/RequestStarters.h"

#include <mutex>

#include <algorithm>

RequestStarters::RequestStarters(const QString &contentHost, Limits limits, Clock clock)
    : m_contentHost(contentHost.toLower()), m_limits(limits),
      m_clock(steadyClockOr(std::move(clock)))
{
}

bool RequestStarters::isContentOrigin(const QUrl &url) const
{
    return url.scheme() == QLatin1String("http") && !m_contentHost.isEmpty() && url.host() == m_contentHost
           && (url.port() == -1 || url.port() == 80) && url.userInfo().isEmpty();
}

bool RequestStarters::isContentAddress(const QUrl &address) const
{
    // A blob's address carries the origin of the page that made it.
    if (address.scheme() == QLatin1String("blob"))
        return isContentOrigin(QUrl(address.path()));
    return isContentOrigin(address);
}

QString RequestStarters::keyOf(const QUrl &address)
{
    // The network never sees a fragment; a download's address has none.
    return address.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

bool RequestStarters::fresh(TimePoint mark, TimePoint now) const
{
    return mark != TimePoint::min() && now - mark <= m_limits.keep;
}

bool RequestStarters::canEndInDownload(QWebEngineUrlRequestInfo::ResourceType resourceType)
{
    // Whatever is not plainly a sub-resource counts, unknown types and the
    // engine's "other" sub-resource (which its own download requests may
    // use) included.
    switch (resourceType) {
    case QWebEngineUrlRequestInfo::ResourceTypeStylesheet:
    case QWebEngineUrlRequestInfo::ResourceTypeScript:
    case QWebEngineUrlRequestInfo::ResourceTypeImage:
    case QWebEngineUrlRequestInfo::ResourceTypeFontResource:
    case QWebEngineUrlRequestInfo::ResourceTypeMedia:
    case QWebEngineUrlRequestInfo::ResourceTypeWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeSharedWorker:
    case QWebEngineUrlRequestInfo::ResourceTypePrefetch:
    case QWebEngineUrlRequestInfo::ResourceTypeFavicon:
    case QWebEngineUrlRequestInfo::ResourceTypeXhr:
    case QWebEngineUrlRequestInfo::ResourceTypePing:
    case QWebEngineUrlRequestInfo::ResourceTypeServiceWorker:
    case QWebEngineUrlRequestInfo::ResourceTypeCspReport:
        return false;
    default:
        return true;
    }
}

void RequestStarters::record(const QUrl &address, const QUrl &initiator,
                             QWebEngineUrlRequestInfo::ResourceType resourceType,
                             QWebEngineUrlRequestInfo::NavigationType navigationType)
{
    const bool mayDownload = canEndInDownload(resourceType);
    if (!isContentAddress(address)) {
        // Set once, without the lock: this is the path of every other
        // site's request, most of them sub-resources, which cost one test.
        if (mayDownload && !m_contentLeftServer.load() && isContentOrigin(initiator))
            m_contentLeftServer.store(true);
        return;
    }
    const bool byContent = isContentOrigin(initiator);
    // A history entry's request starts again where it started first, and
    // may have gone anywhere since.
    const bool freshAct = navigationType != QWebEngineUrlRequestInfo::NavigationTypeBackForward
                          && navigationType != QWebEngineUrlRequestInfo::NavigationTypeReload;
    const QString key = keyOf(address);
    const std::lock_guard<std::mutex> locker(m_lock);
    const TimePoint now = m_clock();
    const bool clean = byContent && freshAct && !(mayDownload && m_contentLeftServer.load());
    auto it = m_marks.find(key);
    if (it == m_marks.end()) {
        makeRoom(now);
        it = m_marks.insert(key, Marks());
    }
    TimePoint &mark = clean ? it->content : it->other;
    mark = std::max(mark, now);
}

void RequestStarters::makeRoom(TimePoint now)
{
    if (m_marks.size() < m_limits.maxAddresses)
        return;
    for (auto it = m_marks.begin(); it != m_marks.end();) {
        if (!fresh(it->content, now) && !fresh(it->other, now))
            it = m_marks.erase(it);
        else
            ++it;
    }
    // Still more than half full of live marks: a flood. Emptying the whole
    // record keeps every later step O(1) on average; what it forgets of
    // other sites' requests still counts, as a time before which no
    // download is a content page's.
    if (m_marks.size() <= m_limits.maxAddresses / 2)
        return;
    for (const Marks &marks : qAsConst(m_marks)) {
        if (fresh(marks.other, now))
            m_noneBefore = std::max(m_noneBefore, marks.other + m_limits.keep);
    }
    m_marks.clear();
}

bool RequestStarters::startedByContentPage(const QUrl &address) const
{
    if (!isContentAddress(address))
        return false;
    const bool blob = address.scheme() == QLatin1String("blob");
    const QString key = keyOf(address);
    const std::lock_guard<std::mutex> locker(m_lock);
    const TimePoint now = m_clock();
    if (now <= m_noneBefore)
        return false;
    const auto it = m_marks.constFind(key);
    const Marks marks = it == m_marks.constEnd() ? Marks() : *it;
    if (fresh(marks.other, now))
        return false;
    return blob || fresh(marks.content, now);
}

bool RequestStarters::contentLeftServer() const
{
    return m_contentLeftServer.load();
}

int RequestStarters::size() const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return m_marks.size();
}
