#include "client/browser/content/ContentServer.h"

#include "client/browser/content/ContentListener.h"

#include <QCoreApplication>
#include <QMutexLocker>

ContentServer::ContentServer(const ContentMapping::Settings &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_pack(std::make_shared<ResourcePack>())
{
    m_thread.setObjectName(QStringLiteral("ContentServer"));
    rebuildMapping();
}

ContentServer::~ContentServer()
{
    if (m_listener) {
        ContentListener *listener = m_listener;
        QMetaObject::invokeMethod(listener, [listener] { delete listener; }, Qt::BlockingQueuedConnection);
        m_listener = nullptr;
    }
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
    QMutexLocker locker(&m_lock);
    m_mapping = mapping;
}

std::shared_ptr<const ContentMapping> ContentServer::mapping() const
{
    QMutexLocker locker(&m_lock);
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

bool ContentServer::start(quint16 port)
{
    if (m_listener)
        return m_port != 0;
    m_thread.start();
    m_listener = new ContentListener([this] { return mapping(); });
    m_listener->moveToThread(&m_thread);
    ContentListener *listener = m_listener;
    quint16 bound = 0;
    QString error;
    QMetaObject::invokeMethod(
        listener,
        [listener, port, &bound, &error] {
            bound = listener->listen(port);
            if (!bound)
                error = listener->errorText();
        },
        Qt::BlockingQueuedConnection);
    m_port = bound;
    m_error = bound ? QString() : QStringLiteral("content responder cannot listen on 127.0.0.1: ") + error;
    return bound != 0;
}

QString ContentServer::hostResolverFlag() const
{
    return hostResolverFlag(m_settings.host, m_port);
}

QString ContentServer::hostResolverFlag(const QString &host, quint16 port)
{
    return QStringLiteral("--host-resolver-rules=\"MAP %1 127.0.0.1:%2\"").arg(host).arg(port);
}
