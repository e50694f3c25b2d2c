/*
 * Stands in for the main window in every host role that ScriptDispatcher takes, and adds two
 * recorders for what a dispatcher query produces. FakeDispatcherHost turns each call that has an
 * effect into one line of its public log, and it answers state queries from public fields that a
 * test sets beforehand. RecordingCallback collects the replies a query sends. UrlRecorder sends
 * QDesktopServices openings for a fixed set of schemes into a log; given the host's log, as the
 * dispatcher fixture does, opened addresses interleave with host calls in the order they happened.
 */
#pragma once
#include "client/dispatcher/DeviceHost.h"
#include "client/dispatcher/DispatcherHost.h"
#include "client/dispatcher/MonitorHost.h"
#include "client/dispatcher/MusicHost.h"
#include "client/dispatcher/PopupHost.h"
#include "client/dispatcher/ScriptDispatcher.h"
#include "client/dispatcher/UpdateHost.h"
#include "client/browser/QueryCallback.h"

#include <QDesktopServices>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <memory>

// A main window stand-in that records every call the dispatcher makes
// into it, in every role, as one log line.
class FakeDispatcherHost : public DispatcherHost,
                           public PopupHost,
                           public DeviceHost,
                           public MonitorHost,
                           public UpdateHost,
                           public MusicHost
{
public:
    // All six roles are served by this one object, so a test reads every call from the single log
    // in the order the dispatcher made it.
    ScriptDispatcher::Hosts hosts() { return {*this, *this, *this, *this, *this, *this}; }

    QStringList log;
    QWidget window;
    double scale = 1.0;
    QString folder;
    // Returned unchanged by refreshDevices, so filling it decides what a scan finds.
    QMap<QString, QJsonObject> devices;
    QString sourceProblem; // deviceSourceProblem()
    QString screenModel = QStringLiteral("SCR-1");
    bool screenFlag = false;
    bool monitor = false;
    bool remap = false;
    QString info = QStringLiteral("{\"title\":\"none\"}");

    QWidget *mainWindow() override { return &window; }
    double desktopHeightScale() const override { return scale; }
    void quit() override { log << QStringLiteral("quit"); }

    void openView(const QString &url, int width, int height) override
    {
        log << QStringLiteral("openView(%1|%2|%3)").arg(url).arg(width).arg(height);
    }
    void closeView() override { log << QStringLiteral("closeView"); }

    QString dialogFolder() const override { return folder; }
    void setDialogFolder(const QString &f) override { folder = f; }

    QMap<QString, QJsonObject> refreshDevices() override
    {
        // A refresh clears the screen-device flag, so a test that sets screenFlag sees it false
        // after the dispatcher refreshes.
        log << QStringLiteral("refreshDevices");
        screenFlag = false;
        return devices;
    }
    QString screenModelCode() const override { return screenModel; }
    bool screenDeviceFlag() const override { return screenFlag; }
    void setScreenDeviceFlag(bool present) override { screenFlag = present; }
    QString deviceSourceProblem() const override { return sourceProblem; }

    bool hasMonitor() const override { return monitor; }
    bool monitorRemap() const override { return remap; }
    // Flips remap and returns the new value; starting from false, two calls in a row return true
    // and then false.
    bool toggleMonitor() override { return remap = !remap; }
    void clearMonitorRemap() override { remap = false; }

    void noticeModify(const QString &xml) override { log << QStringLiteral("noticeModify(%1)").arg(xml); }
    void noticeMacroModify(const QString &ver, const QString &macros) override
    {
        // The two-argument form of arg fills both placeholders in one pass, so a "%2" inside ver
        // is not replaced by macros.
        log << QStringLiteral("noticeMacroModify(%1|%2)").arg(ver, macros);
    }
    void executeUpdateFirmware(const QString &key, const QString &path) override
    {
        log << QStringLiteral("executeUpdateFirmware(%1|%2)").arg(key, path);
    }
    void executeUpdateClient(const QString &path) override
    {
        log << QStringLiteral("executeUpdateClient(%1)").arg(path);
    }
    void openUpdateDirectory(const QString &path) override
    {
        log << QStringLiteral("openUpdateDirectory(%1)").arg(path);
    }
    void openUpdateExe() override { log << QStringLiteral("openUpdateExe"); }
    void musicEvent(const QString &event, const QStringList &args) override
    {
        // Event and arguments are joined with '|': event "play" with args {"a","b"} logs
        // "music(play|a|b)", and with no args it logs "music(play)".
        log << QStringLiteral("music(%1)").arg((QStringList{event} + args).join(QLatin1Char('|')));
    }
    QString musicInfo() override { return info; }
};

// Records the reply a query got: "-" for none, "S:text" or "F<code>:text";
// more than one reply shows as several entries.
class RecordingCallback : public QueryCallback
{
public:
    QStringList replies;
    void Success(const QString &text) override { replies << QStringLiteral("S:") + text; }
    void Failure(int code, const QString &text) override
    {
        replies << QStringLiteral("F%1:").arg(code) + text;
    }
    // With no reply this returns "-"; Success("a") followed by Failure(3,"b") gives "S:a#F3:b", so
    // a test can tell a double reply from a single one.
    QString reply() const { return replies.isEmpty() ? QStringLiteral("-") : replies.join(QLatin1Char('#')); }
};

// Takes the place of the desktop's URL handler: every address the
// dispatcher opens lands in `log` as "open <url>".
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    explicit UrlRecorder(QStringList *log) : m_log(log)
    {
        // Registers this object's open slot by name as the handler for each listed scheme, so
        // QDesktopServices::openUrl calls for these schemes land here and not on the desktop.
        for (const char *scheme : {"http", "https", "mailto", "file", "ftp", "javascript", "smb"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~UrlRecorder() override
    {
        // Handlers are process-wide; unsetting them when the recorder is destroyed keeps later
        // openings from calling into a destroyed object.
        for (const char *scheme : {"http", "https", "mailto", "file", "ftp", "javascript", "smb"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    // The log pointer is not owned, and it must outlive any address opened while it is set.
    void setLog(QStringList *log) { m_log = log; }

public slots:
    void open(const QUrl &url) { *m_log << QStringLiteral("open ") + url.toString(); }

private:
    QStringList *m_log;
};
