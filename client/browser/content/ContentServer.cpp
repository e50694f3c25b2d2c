#include "client/browser/content/ContentServer.h"

#include "client/browser/content/ContentListener.h"
#include "client/browser/content/ContentRelay.h"
#include "platform/SocketOwners.h"

#include <QCoreApplication>

ContentServer::ContentServer(const ContentMapping::Settings &settings, QObject *parent)
    : ContentServer(settings, ContentLimits(), nullptr, parent)
{
}

ContentServer::ContentServer(const ContentMapping::Settings &settings, const ContentLimits &limits,
                             std::shared_ptr<const SocketOwners> owners, QObject *parent)
    : QObject(parent), m_settings(settings), m_limits(limits),
      m_owners(owners ? std::move(owners) : SocketOwners::system()), m_pack(std::make_shared<ResourcePack>()),
      m_budget(limits.maxBufferedBodyBytes)
{
    m_thread.setObjectName(QStringLiteral("ContentRelay"));
    // The relay is made on its own thread (a direct connection: `started`
    // is emitted there) and handed back under a standard lock, so that
    // every thread that touches it is ordered after its construction for
    // the thread sanitizer too.
    connect(&m_thread, &QThread::started, [this] {
        auto *relay = new ContentRelay;
        std::lock_guard<std::mutex> locker(m_relayLock);
        m_relay = relay;
        m_relayOpen = true;
        m_relayMade.notify_all();
    });
    rebuildMapping();
}

ContentServer::~ContentServer()
{
    // Order matters: no new fetch may start, every connection waiting for a
    // fetch is released, then the responder stops (a connection left
    // waiting would keep it from stopping cleanly), and only then the relay
    // goes (the responder posts wake-ups to it until it has stopped).
    ContentRelay *relay = nullptr;
    {
        std::lock_guard<std::mutex> locker(m_relayLock);
        m_relayOpen = false;
        relay = m_relay;
    }
    if (relay)
        QMetaObject::invokeMethod(relay, [relay] { relay->stopAll(); }, Qt::BlockingQueuedConnection);
    m_listener.reset();
    if (relay)
        QMetaObject::invokeMethod(relay, [relay] { delete relay; }, Qt::BlockingQueuedConnection);
    m_relay = nullptr;
    m_thread.quit();
    m_thread.wait();
}

ContentMapping::Settings ContentServer::defaultSettings()
{
    ContentMapping::Settings settings;
    settings.host = QStringLiteral(TAVRO_CONTENT_HOST);
    settings.editionName = QStringLiteral(TAVRO_EDITION);
    settings.appFolder = QCoreApplication::applicationDirPath();
    settings.themeRoot = settings.appFolder + QStringLiteral("/theme");
    return settings;
}

QString ContentServer::programBaseAddress()
{
    return ContentMapping::baseAddress(QStringLiteral(TAVRO_CONTENT_HOST));
}

bool ContentServer::loadPack(const QString &path)
{
    // Only before start(): afterwards the responder thread reads the pack.
    Q_ASSERT(!m_listener);
    const bool ok = m_pack->load(path);
    rebuildMapping();
    return ok;
}

void ContentServer::rebuildMapping()
{
    // The mapping keeps the pack alive for as long as a request uses it.
    auto pack = m_pack;
    auto mapping = std::shared_ptr<const ContentMapping>(new ContentMapping(m_settings, pack.get()),
                                                         [pack](const ContentMapping *m) { delete m; });
    std::lock_guard<std::mutex> locker(m_lock);
    m_mapping = mapping;
}

std::shared_ptr<const ContentMapping> ContentServer::mapping() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_mapping;
}

void ContentServer::setEditionName(const QString &editionName)
{
    m_settings.editionName = editionName;
    rebuildMapping();
}

void ContentServer::setThemeRoot(const QString &themeRoot)
{
    m_settings.themeRoot = themeRoot;
    rebuildMapping();
}

bool ContentServer::relay(const HttpRequest &request, const QUrl &url, const std::shared_ptr<ForwardStream> &stream)
{
    std::lock_guard<std::mutex> locker(m_relayLock);
    if (!m_relayOpen)
        return false;
    m_relay->post(request, url, stream);
    return true;
}

bool ContentServer::start(quint16 port)
{
    if (m_listener)
        return m_port != 0;
    m_thread.start();
    {
        std::unique_lock<std::mutex> locker(m_relayLock);
        m_relayMade.wait(locker, [this] { return m_relay != nullptr; });
    }

    ContentConnection::Setup setup;
    setup.contentHost = m_settings.host;
    setup.mapping = [this] { return mapping(); };
    setup.relay = [this](const HttpRequest &request, const QUrl &url, const std::shared_ptr<ForwardStream> &stream) {
        return relay(request, url, stream);
    };
    setup.budget = &m_budget;
    setup.limits = m_limits;
    m_listener = std::make_unique<ContentListener>(setup, m_owners);
    m_port = m_listener->listen(port);
    m_error = m_port ? QString()
                     : QStringLiteral("content responder cannot listen on 127.0.0.1: ") + m_listener->errorText();
    return m_port != 0;
}

QString ContentServer::hostResolverFlag() const
{
    return hostResolverFlag(m_settings.host, m_port);
}

QString ContentServer::hostResolverFlag(const QString &host, quint16 port)
{
    return QStringLiteral("--host-resolver-rules=\"MAP %1 127.0.0.1:%2\"").arg(host, QString::number(port));
}
