/*
 * Runs the script functions a page calls with a JSON object whose "FuncName" member names one
 * entry of kFunctions. Each handler reads its texts from the member map, acts through the host
 * interfaces, the screen images or the performance figures, and answers through the callback, if
 * at all. Malformed requests and unknown names get no reply. The six dialog functions share one
 * remembered folder: each takes it from dialogStartFolder before its dialog and stores the
 * dialog's last folder after it. tryRunNow runs only functions that open no dialog; onJsMessage
 * and dofunc run any.
 */
#include "client/dispatcher/ScriptDispatcher.h"

#include "client/devices/DeviceListing.h"

#include "client/dispatcher/CommandFile.h"
#include "client/dispatcher/DeviceHost.h"
#include "client/dispatcher/DispatcherHost.h"
#include "client/dispatcher/MonitorHost.h"
#include "client/dispatcher/MusicHost.h"
#include "client/dispatcher/PerformanceFigures.h"
#include "client/dispatcher/PopupHost.h"
#include "client/dispatcher/ScreenImages.h"
#include "client/dispatcher/ScriptArguments.h"
#include "client/dispatcher/UpdateHost.h"
#include "platform/Autostart.h"
#include "platform/NativeFileDialogs.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWidget>

#include <cmath>

namespace {
// Pop-up sizes beyond this are taken as this; the page cannot ask for more.
constexpr double kMaxPopupSide = 16384;

QString arg(const QVariantMap &args, const char *name)
{
    return ScriptArguments::text(args, QLatin1String(name));
}

// Tests presence only: a member holding null counts as present although it reads as "".
bool has(const QVariantMap &args, const char *name)
{
    return ScriptArguments::has(args, QLatin1String(name));
}

// NaN, zero and negative sizes give 0; larger ones are capped before the conversion, since
// converting a double beyond int's range is undefined. 1234.7 gives 1234, 1e9 gives 16384.
int popupSide(double value)
{
    if (std::isnan(value) || value <= 0)
        return 0;
    return int(std::min(value, kMaxPopupSide));
}

QString compact(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A page may open pop-up views only of the content server's own pages.
bool isContentServerUrl(const QUrl &url, const QUrl &contentBase)
{
    return url.isValid() && contentBase.isValid() && url.scheme() == contentBase.scheme()
           && url.host() == contentBase.host() && url.userInfo().isEmpty()
           && url.port(80) == contentBase.port(80);
}

// Only web and mail addresses go to the desktop's URL handler; a page must
// not make it open local files or other programs.
bool isOpenableUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https")
               || scheme == QLatin1String("mailto"));
}
} // namespace

// Lookup is a linear search for the first equal name. The third field marks functions that show a
// modal file dialog; tryRunNow leaves those unrun.
const ScriptDispatcher::Function ScriptDispatcher::kFunctions[] = {
    {"OpenUpdateExe", &ScriptDispatcher::openUpdateExe, false},
    {"SetAutoRun", &ScriptDispatcher::setAutoRun, false},
    {"SaveImageTemp", &ScriptDispatcher::saveImageTemp, false},
    {"ImageConvBin", &ScriptDispatcher::imageConvBin, false},
    {"ExecuteUpdateFirmware", &ScriptDispatcher::executeUpdateFirmware, false},
    {"GetPerformance", &ScriptDispatcher::getPerformance, false},
    {"ScreenImageDownload", &ScriptDispatcher::screenImageDownload, false},
    {"OpenUpdateDirectory", &ScriptDispatcher::openUpdateDirectory, false},
    {"OpenMP3Ex", &ScriptDispatcher::openMp3Ex, true},
    {"RGBMusicPlay", &ScriptDispatcher::rgbMusicPlay, false},
    {"PlayAudio", &ScriptDispatcher::playAudio, false},
    {"GetMusicInfo", &ScriptDispatcher::getMusicInfo, false},
    {"ShowClient", &ScriptDispatcher::showClient, false},
    {"OpenUrl", &ScriptDispatcher::openUrl, false},
    {"OpenView", &ScriptDispatcher::openView, false},
    {"CloseView", &ScriptDispatcher::closeView, false},
    {"CloseX", &ScriptDispatcher::closeX, false},
    {"SaveCommand", &ScriptDispatcher::saveCommand, true},
    {"LoadCommand", &ScriptDispatcher::loadCommand, true},
    {"OpenFileDialog", &ScriptDispatcher::openFileDialog, true},
    {"LoadProfile", &ScriptDispatcher::loadProfile, true},
    {"SaveProfile", &ScriptDispatcher::saveProfile, true},
    {"NoticeMacoModify", &ScriptDispatcher::noticeMacoModify, false},
    {"NoticeModify", &ScriptDispatcher::noticeModify, false},
    {"GetDevicesList", &ScriptDispatcher::getDevicesList, false},
    {"IsFirstStart", &ScriptDispatcher::isFirstStart, false},
    {"FirstStart", &ScriptDispatcher::firstStart, false},
    {"GetLocalConf", &ScriptDispatcher::getLocalConf, false},
    {"GetMonitorStatus", &ScriptDispatcher::getMonitorStatus, false},
    {"SwitchMonitor", &ScriptDispatcher::switchMonitor, false},
    {"ExecuteUpdateClient", &ScriptDispatcher::executeUpdateClient, false},
    {"GetDeviceSourceProblem", &ScriptDispatcher::getDeviceSourceProblem, false},
};

// The screen images are a child of this object and go with it; the performance figures use the
// system probe.
ScriptDispatcher::ScriptDispatcher(const Hosts &hosts, const Settings &settings, QObject *parent)
    : QObject(parent), m_hosts(hosts), m_settings(settings),
      m_performance(std::make_unique<PerformanceFigures>()),
      m_screen(new ScreenImages(settings.appFolder, this))
{
}

ScriptDispatcher::~ScriptDispatcher() = default;

// Not owned; null returns to the native dialogs on the next use.
void ScriptDispatcher::setFileDialogs(FileDialogs *dialogs)
{
    m_dialogs = dialogs;
}

// The native dialogs are made on first use and then reused.
FileDialogs &ScriptDispatcher::dialogs()
{
    if (m_dialogs)
        return *m_dialogs;
    if (!m_nativeDialogs)
        m_nativeDialogs = std::make_unique<NativeFileDialogs>();
    return *m_nativeDialogs;
}

// A null callback is skipped, so handlers may call this without checking.
void ScriptDispatcher::replySuccess(const QueryCallbackPtr &callback, const QString &text)
{
    if (callback)
        callback->Success(text);
}

void ScriptDispatcher::replyFailure(const QueryCallbackPtr &callback, const QString &text)
{
    // Every failure reply uses code 0; only the text differs.
    if (callback)
        callback->Failure(0, text);
}

// Invalid JSON, a non-object document or a missing "FuncName" give false; a "FuncName" holding
// null or an object passes here but reads as "" and so matches no function.
bool ScriptDispatcher::parseCall(const QString &request, QVariantMap &args)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    args = doc.object().toVariantMap();
    return args.contains(QStringLiteral("FuncName"));
}

const ScriptDispatcher::Function *ScriptDispatcher::find(const QString &name)
{
    for (const Function &f : kFunctions) {
        if (name == QLatin1String(f.name))
            return &f;
    }
    return nullptr;
}

void ScriptDispatcher::onJsMessage(const QString &request, const QueryCallbackPtr &callback)
{
    QVariantMap args;
    if (parseCall(request, args))
        dofunc(arg(args, "FuncName"), args, callback);
    // Anything else stays pending.
}

bool ScriptDispatcher::tryRunNow(const QString &request, const QueryCallbackPtr &callback)
{
    QVariantMap args;
    // True means the request needs no further handling here, including requests that are ignored.
    if (!parseCall(request, args))
        return true; // nothing to run: stays pending
    const Function *f = find(arg(args, "FuncName"));
    if (!f)
        return true; // an unknown name gets no reply
    // False only for a known function that opens a dialog; nothing has run and no reply was sent.
    if (f->opensDialog)
        return false;
    (this->*f->run)(args, callback);
    return true;
}

void ScriptDispatcher::dofunc(const QString &name, const QVariantMap &args,
                              const QueryCallbackPtr &callback)
{
    if (const Function *f = find(name))
        (this->*f->run)(args, callback);
    // An unknown name gets no reply.
}

// ---- dialogs ---------------------------------------------------------------

QString ScriptDispatcher::dialogStartFolder()
{
    // An empty remembered folder becomes the desktop folder and is stored, so it stays remembered
    // even when the dialog is cancelled.
    QString folder = m_hosts.window.dialogFolder();
    if (folder.isEmpty())
        folder = m_settings.desktopFolder;
    m_hosts.window.setDialogFolder(folder);
    return folder;
}

void ScriptDispatcher::rememberVisitedFolder()
{
    // An empty answer leaves the remembered folder as it was.
    const QString visited = dialogs().lastVisitedFolder();
    if (!visited.isEmpty())
        m_hosts.window.setDialogFolder(visited);
}

void ScriptDispatcher::openMp3Ex(const QVariantMap &, const QueryCallbackPtr &callback)
{
    const QString start = dialogStartFolder();
    const QStringList files = dialogs().openFileNames(
        m_hosts.window.mainWindow(), QStringLiteral("选择MP3音乐"), start,
        QStringLiteral("music(*.mp3;*.wav;*.ogg;*.flac;*.flacogg;*.ac3;*.aac;*.wavein)"));
    rememberVisitedFolder();
    QJsonArray list;
    for (const QString &file : files)
        list.append(QJsonObject{{QStringLiteral("name"), QFileInfo(file).fileName()},
                                {QStringLiteral("path"), file}});
    // Each chosen file becomes {"name": file name, "path": full path}; a cancelled dialog still
    // answers success with "[]".
    replySuccess(callback, compact(list));
}

void ScriptDispatcher::saveSettingsFile(const CommandFile &kind, const QVariantMap &args,
                                        const QueryCallbackPtr &callback)
{
    // Without "CommandString" no dialog opens and no reply is sent.
    if (!has(args, "CommandString"))
        return;
    const QString text = arg(args, "CommandString");
    const QString start = dialogStartFolder();
    // The suggestion is the start folder plus the file name taken from the text; when it names no
    // file the dialog starts at "folder/".
    const QString path = dialogs().saveFileName(
        m_hosts.window.mainWindow(), kind.saveCaption(),
        start + QLatin1Char('/') + CommandFile::suggestedName(text), kind.filter());
    // A cancelled dialog sends no reply, so the page's query stays pending.
    if (path.isEmpty())
        return;
    rememberVisitedFolder();
    // save picks the final name (see saveTarget); a failed write leaves any earlier file in place
    // and answers with a failure.
    if (kind.save(path, text))
        replySuccess(callback, kind.savedReply());
    else
        replyFailure(callback, CommandFile::saveFailedReply());
}

void ScriptDispatcher::loadSettingsFile(const CommandFile &kind, const QueryCallbackPtr &callback)
{
    const QString start = dialogStartFolder();
    const QString path =
        dialogs().openFileName(m_hosts.window.mainWindow(), kind.loadCaption(), start, kind.filter());
    // Cancelling sends no reply, as for saving.
    if (path.isEmpty())
        return;
    rememberVisitedFolder();
    QString text;
    // The reply is the decoded settings text itself; an unreadable file or a wrong container
    // answers with the load-failed text.
    if (CommandFile::load(path, text))
        replySuccess(callback, text);
    else
        replyFailure(callback, CommandFile::loadFailedReply());
}

void ScriptDispatcher::saveCommand(const QVariantMap &args, const QueryCallbackPtr &callback)
{
    saveSettingsFile(CommandFile(CommandFile::Command), args, callback);
}

void ScriptDispatcher::saveProfile(const QVariantMap &args, const QueryCallbackPtr &callback)
{
    saveSettingsFile(CommandFile(CommandFile::Profile), args, callback);
}

void ScriptDispatcher::loadCommand(const QVariantMap &, const QueryCallbackPtr &callback)
{
    loadSettingsFile(CommandFile(CommandFile::Command), callback);
}

void ScriptDispatcher::loadProfile(const QVariantMap &, const QueryCallbackPtr &callback)
{
    loadSettingsFile(CommandFile(CommandFile::Profile), callback);
}

void ScriptDispatcher::openFileDialog(const QVariantMap &, const QueryCallbackPtr &callback)
{
    const QString start = dialogStartFolder();
    const QString file = dialogs().openFileName(m_hosts.window.mainWindow(), QStringLiteral("OpenFileDialog"),
                                                start, QStringLiteral("320*172(*.png)"));
    rememberVisitedFolder(); // also after a cancel
    // A cancel sends no reply.
    if (file.isEmpty())
        return;
    // The reply is the new "screen_<n>.png" name; a file that is no 320×172 image fails with the
    // load-failed text.
    const QString name = m_screen->importImage(file);
    if (name.isEmpty())
        replyFailure(callback, CommandFile::loadFailedReply());
    else
        replySuccess(callback, name);
}

// ---- screen images and figures ----------------------------------------------

void ScriptDispatcher::saveImageTemp(const QVariantMap &args, const QueryCallbackPtr &callback)
{
    // Success whether or not the image could be saved: the page expects no failure here.
    m_screen->saveImageTemp(arg(args, "ImageName"), arg(args, "ImageBase64Data").toLatin1());
    // The reply is empty, and a null callback is skipped.
    replySuccess(callback, QString());
}

void ScriptDispatcher::imageConvBin(const QVariantMap &args, const QueryCallbackPtr &callback)
{
    // The conversion is only queued; the success reply comes before it runs, even for a refused
    // name.
    m_screen->convertToBin(arg(args, "ImageName"));
    replySuccess(callback, QString());
}

void ScriptDispatcher::screenImageDownload(const QVariantMap &args, const QueryCallbackPtr &)
{
    const QString text = m_screen->pageBitmapText(arg(args, "FilePath"));
    qDebug() << text.size();
}

void ScriptDispatcher::getPerformance(const QVariantMap &, const QueryCallbackPtr &callback)
{
    // Blocks this thread for about 50 ms while the clock is measured.
    replySuccess(callback, m_performance->refresh());
}

// ---- windows and pop-up views -------------------------------------------------

void ScriptDispatcher::showClient(const QVariantMap &, const QueryCallbackPtr &)
{
    QWidget *window = m_hosts.window.mainWindow();
    // Changing the flags hides a visible widget, so show() must follow.
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint
                           | Qt::WindowStaysOnTopHint);
    window->show();
}

void ScriptDispatcher::closeX(const QVariantMap &, const QueryCallbackPtr &)
{
    m_hosts.window.mainWindow()->close(); // the main window hides itself
}

void ScriptDispatcher::openView(const QVariantMap &args, const QueryCallbackPtr &)
{
    // All three members must be present; otherwise nothing opens and, like every path here, no
    // reply is sent.
    if (!has(args, "Url") || !has(args, "Width") || !has(args, "Height"))
        return;
    const QString url = arg(args, "Url");
    if (!isContentServerUrl(QUrl(url), m_settings.contentBase))
        return;
    double width = ScriptArguments::toDouble(arg(args, "Width"));
    double height = ScriptArguments::toDouble(arg(args, "Height"));
    const double scale = m_hosts.window.desktopHeightScale();
    // Sizes are scaled only on desktops at least 1080 high: scale 1.25 turns 800 × 600 into 1050 ×
    // 750; a smaller scale keeps the page's numbers.
    if (scale >= 1) {
        width = width * scale + 50;
        height = height * scale;
    }
    m_hosts.popups.openView(url, popupSide(width), popupSide(height));
}

void ScriptDispatcher::closeView(const QVariantMap &, const QueryCallbackPtr &)
{
    m_hosts.popups.closeView();
}

void ScriptDispatcher::openUrl(const QVariantMap &args, const QueryCallbackPtr &callback)
{
    // Without "Url" there is no reply.
    if (!has(args, "Url"))
        return;
    const QUrl url(arg(args, "Url"));
    if (isOpenableUrl(url))
        QDesktopServices::openUrl(url);
    else
        qWarning().noquote() << "OpenUrl: not opening" << url.scheme() << "address";
    // The page gets the same success reply whether the address was opened or refused.
    replySuccess(callback, QStringLiteral("open successed"));
}

void ScriptDispatcher::openUpdateExe(const QVariantMap &, const QueryCallbackPtr &)
{
    m_hosts.updates.openUpdateExe();
}

void ScriptDispatcher::setAutoRun(const QVariantMap &args, const QueryCallbackPtr &)
{
    // The text is read as an integer: "1" switches autostart on, while "true" (also a JSON true)
    // reads as 0 and switches it off.
    const bool on = ScriptArguments::toInt(arg(args, "boolAutonRun")) != 0;
    Autostart(m_settings.autostartFolder).set(on, m_settings.executable);
}

// ---- start-up state and embedded documents -------------------------------------

void ScriptDispatcher::isFirstStart(const QVariantMap &, const QueryCallbackPtr &callback)
{
    replySuccess(callback, m_settings.firstRun ? QStringLiteral("1") : QStringLiteral("0"));
}

void ScriptDispatcher::firstStart(const QVariantMap &, const QueryCallbackPtr &callback)
{
    // On a first run the program quits instead of answering.
    if (m_settings.firstRun) {
        m_hosts.window.quit(); // no reply: the program ends
        return;
    }
    replySuccess(callback, QString());
}

void ScriptDispatcher::getDeviceSourceProblem(const QVariantMap &, const QueryCallbackPtr &callback)
{
    replySuccess(callback, m_hosts.devices.deviceSourceProblem());
}

void ScriptDispatcher::getLocalConf(const QVariantMap &args, const QueryCallbackPtr &callback)
{
    static const QString folder = QStringLiteral(":/drive/");
    const QString name = arg(args, "Name");
    // cleanPath folds "..", so "a/../b.xml" becomes ":/drive/b.xml" and is accepted, while "../x"
    // becomes ":/x" and fails the prefix test.
    const QString path = QDir::cleanPath(folder + name);
    QString text;
    // Only documents inside the folder; any other name reads as no document.
    if (!name.contains(QLatin1Char('\\')) && path.startsWith(folder) && QFileInfo(path).isFile()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(file.readAll());
    }
    // A refused or missing document still answers success, with "".
    replySuccess(callback, text);
}

// ---- devices and monitor ---------------------------------------------------------

void ScriptDispatcher::getDevicesList(const QVariantMap &, const QueryCallbackPtr &callback)
{
    const DeviceListing::Listing listing =
        DeviceListing::list(m_hosts.devices.refreshDevices(), m_hosts.devices.screenModelCode());
    if (listing.screenDevice)
        m_hosts.devices.setScreenDeviceFlag(true);
    if (DeviceListing::clearsMonitorRemap(m_hosts.monitor.hasMonitor(), m_hosts.devices.screenDeviceFlag()))
        m_hosts.monitor.clearMonitorRemap();
    replySuccess(callback, listing.json);
}

void ScriptDispatcher::getMonitorStatus(const QVariantMap &, const QueryCallbackPtr &callback)
{
    // Without a monitor task the remap flag is never asked for and the answer is "off".
    const bool on = m_hosts.monitor.hasMonitor() && m_hosts.monitor.monitorRemap();
    replySuccess(callback, on ? QStringLiteral("on") : QStringLiteral("off"));
}

void ScriptDispatcher::switchMonitor(const QVariantMap &, const QueryCallbackPtr &callback)
{
    // The screen-device flag comes from the last device listing. A toggle that turns remapping off
    // returns false, so it answers "failed" although the flag did change.
    if (m_hosts.devices.screenDeviceFlag() && m_hosts.monitor.hasMonitor() && m_hosts.monitor.toggleMonitor())
        replySuccess(callback, QStringLiteral("success"));
    else
        replyFailure(callback, QStringLiteral("failed"));
}

void ScriptDispatcher::noticeMacoModify(const QVariantMap &args, const QueryCallbackPtr &)
{
    // Hands the macro list on; no reply is sent.
    m_hosts.devices.noticeMacroModify(arg(args, "Ver"), arg(args, "MacroArr"));
}

void ScriptDispatcher::noticeModify(const QVariantMap &args, const QueryCallbackPtr &)
{
    // No reply is sent.
    m_hosts.devices.noticeModify(arg(args, "XmlConfigStr"));
}

// ---- updates ------------------------------------------------------------------------

void ScriptDispatcher::executeUpdateFirmware(const QVariantMap &args, const QueryCallbackPtr &)
{
    // The update functions send no reply themselves.
    m_hosts.updates.executeUpdateFirmware(arg(args, "Version"), arg(args, "FilePath"));
}

void ScriptDispatcher::executeUpdateClient(const QVariantMap &args, const QueryCallbackPtr &)
{
    m_hosts.updates.executeUpdateClient(arg(args, "FilePath"));
}

void ScriptDispatcher::openUpdateDirectory(const QVariantMap &args, const QueryCallbackPtr &)
{
    m_hosts.updates.openUpdateDirectory(arg(args, "FilePath"));
}

// ---- music ------------------------------------------------------------------------------

void ScriptDispatcher::music(const QVariantMap &args, const QueryCallbackPtr &callback, bool rgb)
{
    const QString event = arg(args, "Event");
    if (event == QLatin1String("PlayMusic")) {
        const QString url = arg(args, "Url");
        // Nothing to play; the page still hears so, or its query would
        // stay pending.
        if (rgb && url.isEmpty()) {
            // Only RGBMusicPlay refuses an empty Url; PlayAudio hands it to the player.
            replyFailure(callback, QStringLiteral("PlayMusic needs a Url"));
            return;
        }
        m_hosts.music.musicEvent(event, {url, arg(args, "Ver")});
    } else if (event == QLatin1String("PauseMusic") || event == QLatin1String("ResumeMusic")
               || event == QLatin1String("PlayLoopMusic")) {
        m_hosts.music.musicEvent(event, {});
    } else if (event == QLatin1String("SeekPosition")) {
        // The position goes through an integer: "90" stays "90", while "abc" or "12.5" become "0".
        const int position = ScriptArguments::toInt(arg(args, "RefreshPosition"));
        m_hosts.music.musicEvent(event, {QString::number(position)});
    } else if (event == QLatin1String("SetMute") || event == QLatin1String("SetPlayerVolume")) {
        m_hosts.music.musicEvent(event, {arg(args, "L"), arg(args, "R")});
    }
    // Unknown or empty events reach no player but still answer success.
    replySuccess(callback, rgb ? QStringLiteral("RGBMusicPlay success") : QStringLiteral("Play success"));
}

void ScriptDispatcher::rgbMusicPlay(const QVariantMap &args, const QueryCallbackPtr &callback)
{
    music(args, callback, true);
}

void ScriptDispatcher::playAudio(const QVariantMap &args, const QueryCallbackPtr &callback)
{
    music(args, callback, false);
}

void ScriptDispatcher::getMusicInfo(const QVariantMap &, const QueryCallbackPtr &callback)
{
    // A window without a player answers success with "".
    replySuccess(callback, m_hosts.music.musicInfo());
}
