#pragma once
#include "FakeDispatcherHost.h"

#include "client/browser/content/ContentServer.h"
#include "client/dispatcher/ScriptDispatcher.h"
#include "platform/ScriptedFileDialogs.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

// One dispatcher over a fake main window, scripted file dialogs and a
// fresh folder tree: app/ (the application folder), Desktop/ and autostart/.
struct DispatcherFixture
{
    QTemporaryDir dir;
    FakeDispatcherHost host;
    ScriptedFileDialogs dialogs;
    UrlRecorder urls{&host.log};
    std::unique_ptr<ScriptDispatcher> dispatcher;

    explicit DispatcherFixture(bool firstRun = false)
    {
        QDir(dir.path()).mkpath(QStringLiteral("app"));
        QDir(dir.path()).mkpath(QStringLiteral("Desktop"));
        ScriptDispatcher::Settings s;
        s.appFolder = appFolder();
        s.executable = appFolder() + QStringLiteral("/tavro");
        s.autostartFolder = dir.path() + QStringLiteral("/autostart");
        s.desktopFolder = desktop();
        s.firstRun = firstRun;
        s.contentBase = QUrl(ContentServer::programBaseAddress());
        dispatcher = std::make_unique<ScriptDispatcher>(host.hosts(), s);
        dispatcher->setFileDialogs(&dialogs);
    }

    QString appFolder() const { return dir.path() + QStringLiteral("/app"); }
    QString desktop() const { return dir.path() + QStringLiteral("/Desktop"); }
    QString path(const QString &relative) const { return dir.path() + QLatin1Char('/') + relative; }

    // Runs one query and returns its reply as RecordingCallback writes it.
    QString call(const QString &request)
    {
        auto callback = std::make_shared<RecordingCallback>();
        dispatcher->onJsMessage(request, callback);
        return callback->reply();
    }
};
