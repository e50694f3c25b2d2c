#pragma once
#include "client/browser/QueryCallback.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class DeviceHost;
class DispatcherHost;
class FileDialogs;
class MonitorHost;
class MusicHost;
class PopupHost;
class UpdateHost;
class PerformanceFigures;
class ScreenImages;
class CommandFile;

// Runs the page's 31 native script functions, and one of Tavro's own
// pages: "GetDeviceSourceProblem" answers why the device-access library
// lists no devices from its device file (empty when it does).
//
// `onJsMessage` takes one script function call (a JSON object text whose
// "FuncName" names the function, its other members the arguments) and
// `dofunc` runs the named function. A function answers through the
// callback at most once, with Success(text) or Failure(0, text); a call
// that is not a JSON object, names no known function, or is one of the
// functions that give no reply leaves the callback untouched. Everything
// runs on the GUI thread; the file dialogs are modal and block it.
//
// The main window owns one and forwards its onJsMessage and dofunc here.
// What the functions act on comes by role (Hosts): the main window, its
// pop-up views, the devices, and the monitor, updates and music player,
// which a program without them fills with null objects (NoMonitor,
// NoUpdates, NoMusic).
class ScriptDispatcher : public QObject
{
    Q_OBJECT
public:
    struct Hosts
    {
        DispatcherHost &window;
        PopupHost &popups;
        DeviceHost &devices;
        MonitorHost &monitor;
        UpdateHost &updates;
        MusicHost &music;
    };

    struct Settings
    {
        QString appFolder;       // the application folder, no trailing "/"
        QString executable;      // what the autostart entry starts
        QString autostartFolder; // empty: the user's autostart folder
        QString desktopFolder;   // start folder of the first file dialog
        bool firstRun = false;   // the engine's cache folder did not exist at start
        QUrl contentBase;        // the content server; pop-up views show only its pages
    };
    ScriptDispatcher(const Hosts &hosts, const Settings &settings, QObject *parent = nullptr);
    ~ScriptDispatcher() override;

    // Not owned; nullptr goes back to the desktop's own dialogs.
    void setFileDialogs(FileDialogs *dialogs);

    void onJsMessage(const QString &request, const QueryCallbackPtr &callback);
    void dofunc(const QString &name, const QVariantMap &args, const QueryCallbackPtr &callback);

    // onJsMessage for a call made inside a page's channel call: runs it and
    // returns true, unless its function opens a modal dialog. Such a
    // function must run from the event loop (a nested event loop inside
    // the channel call stops every page until it returns): then nothing is
    // run and the result is false.
    bool tryRunNow(const QString &request, const QueryCallbackPtr &callback);

    ScreenImages &screenImages() { return *m_screen; }

private:
    using Handler = void (ScriptDispatcher::*)(const QVariantMap &, const QueryCallbackPtr &);
    struct Function
    {
        const char *name;
        Handler run;
        bool opensDialog; // runs a modal dialog, and with it a nested event loop
    };
    static const Function kFunctions[];
    // The function named `name`, in table order; null when none is.
    static const Function *find(const QString &name);
    // The call's member map, when `request` is a JSON object with "FuncName".
    static bool parseCall(const QString &request, QVariantMap &args);

    void openUpdateExe(const QVariantMap &, const QueryCallbackPtr &);
    void setAutoRun(const QVariantMap &, const QueryCallbackPtr &);
    void saveImageTemp(const QVariantMap &, const QueryCallbackPtr &);
    void imageConvBin(const QVariantMap &, const QueryCallbackPtr &);
    void executeUpdateFirmware(const QVariantMap &, const QueryCallbackPtr &);
    void getPerformance(const QVariantMap &, const QueryCallbackPtr &);
    void screenImageDownload(const QVariantMap &, const QueryCallbackPtr &);
    void openUpdateDirectory(const QVariantMap &, const QueryCallbackPtr &);
    void openMp3Ex(const QVariantMap &, const QueryCallbackPtr &);
    void rgbMusicPlay(const QVariantMap &, const QueryCallbackPtr &);
    void playAudio(const QVariantMap &, const QueryCallbackPtr &);
    void getMusicInfo(const QVariantMap &, const QueryCallbackPtr &);
    void showClient(const QVariantMap &, const QueryCallbackPtr &);
    void openUrl(const QVariantMap &, const QueryCallbackPtr &);
    void openView(const QVariantMap &, const QueryCallbackPtr &);
    void closeView(const QVariantMap &, const QueryCallbackPtr &);
    void closeX(const QVariantMap &, const QueryCallbackPtr &);
    void saveCommand(const QVariantMap &, const QueryCallbackPtr &);
    void loadCommand(const QVariantMap &, const QueryCallbackPtr &);
    void openFileDialog(const QVariantMap &, const QueryCallbackPtr &);
    void loadProfile(const QVariantMap &, const QueryCallbackPtr &);
    void saveProfile(const QVariantMap &, const QueryCallbackPtr &);
    void noticeMacoModify(const QVariantMap &, const QueryCallbackPtr &);
    void noticeModify(const QVariantMap &, const QueryCallbackPtr &);
    void getDevicesList(const QVariantMap &, const QueryCallbackPtr &);
    void isFirstStart(const QVariantMap &, const QueryCallbackPtr &);
    void firstStart(const QVariantMap &, const QueryCallbackPtr &);
    void getLocalConf(const QVariantMap &, const QueryCallbackPtr &);
    void getMonitorStatus(const QVariantMap &, const QueryCallbackPtr &);
    void switchMonitor(const QVariantMap &, const QueryCallbackPtr &);
    void executeUpdateClient(const QVariantMap &, const QueryCallbackPtr &);
    void getDeviceSourceProblem(const QVariantMap &, const QueryCallbackPtr &);

    void music(const QVariantMap &args, const QueryCallbackPtr &callback, bool rgb);
    void saveSettingsFile(const CommandFile &kind, const QVariantMap &args,
                          const QueryCallbackPtr &callback);
    void loadSettingsFile(const CommandFile &kind, const QueryCallbackPtr &callback);

    // The remembered-dialog-folder rule: the start folder of a dialog, and
    // the folder remembered after it.
    QString dialogStartFolder();
    void rememberVisitedFolder();
    FileDialogs &dialogs();

    static void replySuccess(const QueryCallbackPtr &callback, const QString &text);
    static void replyFailure(const QueryCallbackPtr &callback, const QString &text);

    Hosts m_hosts;
    Settings m_settings;
    FileDialogs *m_dialogs = nullptr;
    std::unique_ptr<FileDialogs> m_nativeDialogs;
    std::unique_ptr<PerformanceFigures> m_performance;
    ScreenImages *m_screen;
};
