#pragma once
#include "client/browser/content/ContentMapping.h"
#include "client/browser/content/ResourcePack.h"

#include <QMutex>
#include <QObject>
#include <QThread>

#include <memory>

class ContentListener;

// Serves the content server's address space to the browser engine from
// inside Tavro: a small HTTP/1.1 responder on 127.0.0.1 (a free port), to
// which the engine's host resolver sends the content host
// (hostResolverFlag()). Addresses the ContentMapping answers come from the
// resource pack or the application folder; all others are fetched from the
// real content server and passed back (502 when that fails).
//
// The responder runs on a thread of its own, so pages keep loading while
// the GUI thread is busy. Use the object itself from the GUI thread.
class ContentServer : public QObject
{
    Q_OBJECT
public:
    explicit ContentServer(const ContentMapping::Settings &settings, QObject *parent = nullptr);
    ~ContentServer() override;

    // The settings of the running program: host TAVRO_CONTENT_HOST, edition
    // "Tavro", the application folder and its "/theme" folder.
    static ContentMapping::Settings defaultSettings();

    // Loads the pack; call before start(). Returns ResourcePack::load's
    // result; a pack that cannot be read leaves the pack empty, so every
    // local address goes to the network.
    bool loadPack(const QString &path);
    const ResourcePack &pack() const { return *m_pack; }

    // Starts the responder thread and listens. Returns false (with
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

private:
    void rebuildMapping();

    ContentMapping::Settings m_settings;
    std::shared_ptr<ResourcePack> m_pack;
    mutable QMutex m_lock; // guards m_mapping
    std::shared_ptr<const ContentMapping> m_mapping;
    QThread m_thread;
    ContentListener *m_listener = nullptr;
    quint16 m_port = 0;
    QString m_error;
};
