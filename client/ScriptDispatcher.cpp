/*
 * Turns JSON requests from the page into calls. onJsMessage parses a request, dofunc looks its
 * "FuncName" up in kFunctions and runs the matching member, and that member reads its arguments as
 * text and either answers through the query callback or leaves the query unanswered. Most work
 * goes through the DispatcherHost: the main window, pop-ups, devices, the monitor, music and
 * updates. File dialogs go through a replaceable FileDialogs object, screen images through
 * ScreenImages, and figures through PerformanceFigures. The file dialogs share a folder remembered
 * by the host, and opened pop-ups are tracked by URL in m_popups so that openView does not open a
 * URL twice while its pop-up still exists.
 */
#include "client/ScriptDispatcher.h"

#include "client/devices/DeviceListing.h"

#include "client/CommandFile.h"
#include "client/DispatcherHost.h"
#include "client/PerformanceFigures.h"
#include "client/ScreenImages.h"
#include "client/ScriptArguments.h"
#include "client/startup.h"
#include "platform/Autostart.h"
#include "platform/NativeFileDialogs.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

#include <cmath>

namespace {
// Pop-up sizes beyond this are taken as this; the page cannot ask for more.
constexpr double kMaxPopupSide = 16384;

// Shorthands so handlers can pass C string names; how absent or non-text values become text, or
// count as present, is decided by ScriptArguments.
QString arg(const QVariantMap &args, const char *name)
{
    return ScriptArguments::text(args, QLatin1String(name));
}

bool has(const QVariantMap &args, const char *name)
{
    return ScriptArguments::has(args, QLatin1String(name));
}

// Turns a scaled pop-up side into whole pixels. NaN, zero and negative values become 0, larger
// values are capped at kMaxPopupSide, and the fraction is dropped, so 850.7 gives 850. Converting
// NaN or a huge double straight to int would be undefined behaviour, which is why the checks come
// first.
int popupSide(double value)
{
    if (std::isnan(value) || value <= 0)
        return 0;
    return int(std::min(value, kMaxPopupSide));
}

// Serialises without whitespace, e.g. [{"name":"a.mp3","path":"/m/a.mp3"}], which is the form
// openMp3Ex replies with.
QString compact(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A page may open pop-up views only of the content server's own pages.
bool isContentServerUrl(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("http")
           && url.host() == QString::fromLatin1(TAVRO_CONTENT_HOST).toLower()
           && url.userInfo().isEmpty() && (url.port() == -1 || url.port() == 80);
}

// Only web and mail addresses go to the desktop's URL handler; a page must
// not make it open local files or other programs.
bool isOpenableUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    // Unparsable URLs and every other scheme, such as file:, are refused.
    return url.isValid()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https")
               || scheme == QLatin1String("mailto"));
}
} // namespace

// The table is searched in order by dofunc. Names must match exactly and case-sensitively, so
// "NoticeMacoModify" has to arrive spelled as it is here. If a name appeared twice, only its first
// row could ever run. Adding a function needs a member with the (args, callback) signature plus a
// row in this table.
const ScriptDispatcher::Function ScriptDispatcher::kFunctions[] = {
    {"OpenUpdateExe", &ScriptDispatcher::openUpdateExe},
    {"SetAutoRun", &ScriptDispatcher::setAutoRun},
    {"SaveImageTemp", &ScriptDispatcher::saveImageTemp},
    {"ImageConvBin", &ScriptDispatcher::imageConvBin},
    {"ExecuteUpdateFirmware", &ScriptDispatcher::executeUpdateFirmware},
    {"GetPerformance", &ScriptDispatcher::getPerformance},
    {"ScreenImageDownload", &ScriptDispatcher::screenImageDownload},
    {"OpenUpdateDirectory", &ScriptDispatcher::openUpdateDirectory},
    {"OpenMP3Ex", &ScriptDispatcher::openMp3Ex},
    {"RGBMusicPlay", &ScriptDispatcher::rgbMusicPlay},
    {"PlayAudio", &ScriptDispatcher::playAudio},
    {"GetMusicInfo", &ScriptDispatcher::getMusicInfo},
    {"ShowClient", &ScriptDispatcher::showClient},
    {"OpenUrl", &ScriptDispatcher::openUrl},
    {"OpenView", &ScriptDispatcher::openView},
    {"CloseView", &ScriptDispatcher::closeView},
    {"CloseX", &ScriptDispatcher::closeX},
    {"SaveCommand", &ScriptDispatcher::saveCommand},
    {"LoadCommand", &ScriptDispatcher::loadCommand},
    {"OpenFileDialog", &ScriptDispatcher::openFileDialog},
    {"LoadProfile", &ScriptDispatcher::loadProfile},
    {"SaveProfile", &ScriptDispatcher::saveProfile},
    {"NoticeMacoModify", &ScriptDispatcher::noticeMacoModify},
    {"NoticeModify", &ScriptDispatcher::noticeModify},
    {"GetDevicesList", &ScriptDispatcher::getDevicesList},
    {"IsFirstStart", &ScriptDispatcher::isFirstStart},
    {"FirstStart", &ScriptDispatcher::firstStart},
    {"GetLocalConf", &ScriptDispatcher::getLocalConf},
    {"GetMonitorStatus", &ScriptDispatcher::getMonitorStatus},
    {"SwitchMonitor", &ScriptDispatcher::switchMonitor},
    {"ExecuteUpdateClient", &ScriptDispatcher::executeUpdateClient},
};

// Builds the settings used by the one-argument constructor. The app folder is appFolderPrefix()
// when that is non-empty, otherwise the executable's folder with a slash appended. cleanPath then
// drops the trailing slash and folds "..", so "/opt/app/" becomes "/opt/app". autostartFolder is
// not set here and keeps whatever a default Settings holds.
ScriptDispatcher::Settings ScriptDispatcher::systemSettings()
{
    Settings s;
    QString prefix = appFolderPrefix();
    if (prefix.isEmpty())
        prefix = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    s.appFolder = QDir::cleanPath(prefix);
    s.executable = QCoreApplication::applicationFilePath();
    s.desktopFolder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return s;
}

ScriptDispatcher::ScriptDispatcher(DispatcherHost &host, QObject *parent)
    : ScriptDispatcher(host, systemSettings(), parent)
{
}

// The host is held by reference and must outlive the dispatcher. m_performance is owned through
// unique_ptr, and m_screen is a QObject child, so it is deleted along with the dispatcher.
ScriptDispatcher::ScriptDispatcher(DispatcherHost &host, const Settings &settings, QObject *parent)
    : QObject(parent), m_host(host), m_settings(settings),
      m_performance(std::make_unique<PerformanceFigures>()),
      m_screen(new ScreenImages(settings.appFolder, this))
{
}

ScriptDispatcher::~ScriptDispatcher() = default;

// While this is non-null, dialogs() uses it instead of the native dialogs; passing null falls back
// to the native ones again.
void ScriptDispatcher::setFileDialogs(FileDialogs *dialogs)
{
    m_dialogs = dialogs;
}

// The native dialogs are created lazily on first use and then reused.
FileDialogs &ScriptDispatcher::dialogs()
{
    if (m_dialogs)
        return *m_dialogs;
    if (!m_nativeDialogs)
        m_nativeDialogs = std::make_unique<NativeFileDialogs>();
    return *m_nativeDialogs;
}

// No callback means no reply, so handlers can run without one, for example through Window::dofunc.
void ScriptDispatcher::replySuccess(const QueryCallbackPtr &callback, const QString &text)
{
    if (callback)
        callback->Success(text);
}

// Every failure reply carries the error code 0.
void ScriptDispatcher::replyFailure(const QueryCallbackPtr &callback, const QString &text)
{
    if (callback)
        callback->Failure(0, text);
}

// Requests that are not a JSON object, or that lack "FuncName", never reach a handler. Every value
// of the object is converted into the QVariantMap that handlers read from.
void ScriptDispatcher::onJsMessage(const QString &request, const QueryCallbackPtr &callback)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return; // stays pending
    const QVariantMap args = doc.object().toVariantMap();
    if (!args.contains(QStringLiteral("FuncName")))
        return;
    dofunc(arg(args, "FuncName"), args, callback);
}

// A linear scan: the first exact match is called through its member pointer.
void ScriptDispatcher::dofunc(const QString &name, const QVariantMap &args,
                              const QueryCallbackPtr &callback)
{
    for (const Function &f : kFunctions) {
        if (name == QLatin1String(f.name)) {
            (this->*f.run)(args, callback);
            return;
        }
    }
    // An unknown name gets no reply.
}

// ---- dialogs ---------------------------------------------------------------

QString ScriptDispatcher::dialogStartFolder()
{
    // Uses the remembered folder, or the desktop the first time. Storing the result straight away
    // makes the desktop the remembered folder even when the dialog is then cancelled.
    QString folder = m_host.dialogFolder();
    if (folder.isEmpty())
        folder = m_settings.desktopFolder;
    m_host.setDialogFolder(folder);
    return folder;
}

// The folder the user last browsed replaces the remembered one; an empty answer leaves the
// remembered folder unchanged.
void ScriptDispatcher::rememberVisitedFolder()
{
    const QString visited = dialogs().lastVisitedFolder();
    if (!visited.isEmpty())
        m_host.setDialogFolder(visited);
}

// Always replies success with one name/path object per chosen file; a cancelled dialog gives "[]".
void ScriptDispatcher::openMp3Ex(const QVariantMap &, const QueryCallbackPtr &callback)
{
    const QString start = dialogStartFolder();
    const QStringList files = dialogs().openFileNames(
        m_host.mainWindow(), QStringLiteral("选择MP3音乐"), start,
        QStringLiteral("music(*.mp3;*.wav;*.ogg;*.flac;*.flacogg;*.ac3;*.aac;*.wavein)"));
    rememberVisitedFolder();
    QJsonArray list;
    for (const QString &file : files)
        list.append(QJsonObject{{QStringLiteral("name"), QFileInfo(file).fileName()},
                                {QStringLiteral("path"), file}});
    replySuccess(callback, compact(list));
}

// Without "CommandString", nothing happens and no reply is sent. The suggested file name is
// derived from the text and placed in the start folder. A cancelled dialog (empty path) also sends
// no reply and skips rememberVisitedFolder. The captions, the filter and the success reply all
// come from the CommandFile kind.
void ScriptDispatcher::saveSettingsFile(const CommandFile &kind, const QVariantMap &args,
                                        const QueryCallbackPtr &callback)
{
    if (!has(args, "CommandString"))
        return;
    const QString text = arg(args, "CommandString");
    const QString start = dialogStartFolder();
    const QString path = dialogs().saveFileName(
        m_host.mainWindow(), kind.saveCaption(),
        start + QLatin1Char('/') + CommandFile::suggestedName(text), kind.filter());
    if (path.isEmpty())
        return;
    rememberVisitedFolder();
    if (kind.save(path, text))
        replySuccess(callback, kind.savedReply());
    else
        replyFailure(callback, CommandFile::saveFailedReply());
}

// Replies with the file's text on success and with the kind-independent failure text otherwise; a
// cancelled dialog gets no reply.
void ScriptDispatcher::loadSettingsFile(const CommandFile &kind, const QueryCallbackPtr &callback)
{
    const QString start = dialogStartFolder();
    const QString path =
        dialogs().openFileName(m_host.mainWindow(), kind.loadCaption(), start, kind.filter());
    if (path.isEmpty())
        return;
    rememberVisitedFolder();
    QString text;
    if (CommandFile::load(path, text))
        replySuccess(callback, text);
    else
        replyFailure(callback, CommandFile::loadFailedReply());
}

// Commands and profiles differ only in the CommandFile kind passed to the shared save and load
// helpers.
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

// Lets the user pick a PNG and replies with the name that importImage returns. An empty name gets
// the same failure text as a failed settings load, and a cancel gets no reply.
void ScriptDispatcher::openFileDialog(const QVariantMap &, const QueryCallbackPtr &callback)
{
    const QString start = dialogStartFolder();
    const QString file = dialogs().openFileName(m_host.mainWindow(), QStringLiteral("OpenFileDialog"),
                                                start, QStringLiteral("320*172(*.png)"));
    rememberVisitedFolder(); // also after a cancel
    if (file.isEmpty())
        return;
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
    replySuccess(callback, QString());
}

// Like saveImageTemp, this replies with an empty success; the outcome of convertToBin is not
// consulted.
void ScriptDispatcher::imageConvBin(const QVariantMap &args, const QueryCallbackPtr &callback)
{
    m_screen->convertToBin(arg(args, "ImageName"));
    replySuccess(callback, QString());
}

// Builds the bitmap text only to log its length; the callback is never answered.
void ScriptDispatcher::screenImageDownload(const QVariantMap &args, const QueryCallbackPtr &)
{
    const QString text = m_screen->pageBitmapText(arg(args, "FilePath"));
    qDebug() << text.size();
}

// Each request refreshes the figures and replies with the text that refresh() returns.
void ScriptDispatcher::getPerformance(const QVariantMap &, const QueryCallbackPtr &callback)
{
    replySuccess(callback, m_performance->refresh());
}

// ---- windows and pop-up views -------------------------------------------------

void ScriptDispatcher::showClient(const QVariantMap &, const QueryCallbackPtr &)
{
    // In Qt, changing window flags hides the widget, so show() must follow. The main window
    // becomes a frameless tool window that stays on top. No reply is sent.
    QWidget *window = m_host.mainWindow();
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint
                           | Qt::WindowStaysOnTopHint);
    window->show();
}

void ScriptDispatcher::closeX(const QVariantMap &, const QueryCallbackPtr &)
{
    // Window::closeEvent ignores the close, so nothing is deleted and the program keeps running;
    // no reply is sent.
    m_host.mainWindow()->close(); // the main window hides itself
}

void ScriptDispatcher::openView(const QVariantMap &args, const QueryCallbackPtr &)
{
    // All three arguments must be present and the URL must be a content-server page. On this exit,
    // as on every other exit here, no reply is sent.
    if (!has(args, "Url") || !has(args, "Width") || !has(args, "Height"))
        return;
    const QString url = arg(args, "Url");
    if (!isContentServerUrl(QUrl(url)))
        return;
    double width = ScriptArguments::toDouble(arg(args, "Width"));
    double height = ScriptArguments::toDouble(arg(args, "Height"));
    // On desktops at least 1080 pixels high, the requested size is scaled by height/1080 and 50 is
    // added to the width; smaller desktops keep the page's numbers. For example, at 1440 pixels
    // high (scale 1.333), 600 x 400 becomes 850 x 533.3, which popupSide turns into 850 x 533.
    const double scale = m_host.desktopHeightScale();
    if (scale >= 1) {
        width = width * scale + 50;
        height = height * scale;
    }
    // An entry whose pop-up has already been deleted reads as null, so its URL can be opened again
    // and the insert below overwrites it.
    const auto open = m_popups.constFind(url);
    if (open != m_popups.constEnd() && !open.value().isNull())
        return;
    QWidget *popup = m_host.createPopup(url, popupSide(width), popupSide(height));
    if (!popup)
        return;
    // The new pop-up is tracked under its URL and also becomes the host's current pop-up.
    m_popups.insert(url, popup);
    m_host.setCurrentPopup(popup);
}

QWidget *ScriptDispatcher::currentPopup() const
{
    return m_host.currentPopup();
}

// Removes the given pop-up's entries together with any entries whose pop-up is already gone. erase
// returns the next iterator, which is why the iterator is advanced only in the else branch.
void ScriptDispatcher::forgetPopup(QWidget *popup)
{
    for (auto it = m_popups.begin(); it != m_popups.end();) {
        if (it.value().isNull() || it.value() == popup)
            it = m_popups.erase(it);
        else
            ++it;
    }
}

// The main view becomes the listener first, even when there is no pop-up to close. Then the active
// pop-up, and the current pop-up if it is a different widget, are scheduled with deleteLater, so
// they are deleted once control returns to the event loop. When both are the same widget, it is
// scheduled only once. No reply is sent.
void ScriptDispatcher::closeView(const QVariantMap &, const QueryCallbackPtr &)
{
    m_host.restoreMainListener();
    QWidget *active = m_host.activePopup();
    if (!active)
        return;
    // Every pop-up deleted here leaves the map, so its URL can be opened again.
    forgetPopup(active);
    active->deleteLater();
    m_host.clearActivePopup();
    if (QWidget *current = m_host.currentPopup()) {
        forgetPopup(current);
        if (current != active)
            current->deleteLater();
        m_host.setCurrentPopup(nullptr);
    }
}

// Without "Url" no reply is sent; otherwise the reply is "open successed" whether the address was
// opened or refused.
void ScriptDispatcher::openUrl(const QVariantMap &args, const QueryCallbackPtr &callback)
{
    if (!has(args, "Url"))
        return;
    const QUrl url(arg(args, "Url"));
    if (isOpenableUrl(url))
        QDesktopServices::openUrl(url);
    else
        qWarning().noquote() << "OpenUrl: not opening" << url.scheme() << "address";
    replySuccess(callback, QStringLiteral("open successed"));
}

void ScriptDispatcher::openUpdateExe(const QVariantMap &, const QueryCallbackPtr &)
{
    m_host.openUpdateExe();
}

// A nonzero "boolAutonRun" turns autostart on for this executable and zero turns it off; no reply
// is sent.
void ScriptDispatcher::setAutoRun(const QVariantMap &args, const QueryCallbackPtr &)
{
    const bool on = ScriptArguments::toInt(arg(args, "boolAutonRun")) != 0;
    Autostart(m_settings.autostartFolder).set(on, m_settings.executable);
}

// ---- start-up state and embedded documents -------------------------------------

void ScriptDispatcher::isFirstStart(const QVariantMap &, const QueryCallbackPtr &callback)
{
    // Replies "1" on a first run and "0" otherwise.
    replySuccess(callback, isFirstRun() ? QStringLiteral("1") : QStringLiteral("0"));
}

// On a first run the program quits instead of replying; otherwise the reply is an empty success.
void ScriptDispatcher::firstStart(const QVariantMap &, const QueryCallbackPtr &callback)
{
    if (isFirstRun()) {
        m_host.quit(); // no reply: the program ends
        return;
    }
    replySuccess(callback, QString());
}

void ScriptDispatcher::getLocalConf(const QVariantMap &args, const QueryCallbackPtr &callback)
{
    static const QString folder = QStringLiteral(":/drive/");
    const QString name = arg(args, "Name");
    // cleanPath folds "..", so "../x" becomes ":/x" and fails the prefix test. An empty name gives
    // ":/drive", which also fails, because cleanPath drops the trailing slash. Backslashes are
    // rejected separately because cleanPath does not treat them as separators.
    const QString path = QDir::cleanPath(folder + name);
    QString text;
    // Only documents inside the folder; any other name reads as no document.
    if (!name.contains(QLatin1Char('\\')) && path.startsWith(folder) && QFileInfo(path).isFile()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(file.readAll());
    }
    // A refused, missing or unreadable document still gets a success reply, with empty text.
    replySuccess(callback, text);
}

// ---- devices and monitor ---------------------------------------------------------

void ScriptDispatcher::getDevicesList(const QVariantMap &, const QueryCallbackPtr &callback)
{
    // The host clears the screen-device flag and rescans; the listing builds the JSON reply and
    // reports whether a screen device is present. The flag must be set again before
    // clearsMonitorRemap reads it, otherwise the remap would be judged against a cleared flag.
    const DeviceListing::Listing listing =
        DeviceListing::list(m_host.refreshDevices(), m_host.screenModelCode());
    if (listing.screenDevice)
        m_host.setScreenDeviceFlag(true);
    if (DeviceListing::clearsMonitorRemap(m_host.hasMonitor(), m_host.screenDeviceFlag()))
        m_host.clearMonitorRemap();
    replySuccess(callback, listing.json);
}

void ScriptDispatcher::getMonitorStatus(const QVariantMap &, const QueryCallbackPtr &callback)
{
    // Replies "on" only when a monitor task exists and its remap flag is set.
    const bool on = m_host.hasMonitor() && m_host.monitorRemap();
    replySuccess(callback, on ? QStringLiteral("on") : QStringLiteral("off"));
}

void ScriptDispatcher::switchMonitor(const QVariantMap &, const QueryCallbackPtr &callback)
{
    // Toggles only when there is a screen device and a monitor. Since toggleMonitor returns the
    // new flag, a toggle that turns remapping off also gets the "failed" reply.
    if (m_host.screenDeviceFlag() && m_host.hasMonitor() && m_host.toggleMonitor())
        replySuccess(callback, QStringLiteral("success"));
    else
        replyFailure(callback, QStringLiteral("failed"));
}

// The following handlers only forward their text arguments to the host and never reply.
void ScriptDispatcher::noticeMacoModify(const QVariantMap &args, const QueryCallbackPtr &)
{
    m_host.noticeMacroModify(arg(args, "Ver"), arg(args, "MacroArr"));
}

void ScriptDispatcher::noticeModify(const QVariantMap &args, const QueryCallbackPtr &)
{
    m_host.noticeModify(arg(args, "XmlConfigStr"));
}

// ---- updates ------------------------------------------------------------------------

void ScriptDispatcher::executeUpdateFirmware(const QVariantMap &args, const QueryCallbackPtr &)
{
    m_host.executeUpdateFirmware(arg(args, "Version"), arg(args, "FilePath"));
}

void ScriptDispatcher::executeUpdateClient(const QVariantMap &args, const QueryCallbackPtr &)
{
    m_host.executeUpdateClient(arg(args, "FilePath"));
}

void ScriptDispatcher::openUpdateDirectory(const QVariantMap &args, const QueryCallbackPtr &)
{
    m_host.openUpdateDirectory(arg(args, "FilePath"));
}

// ---- music ------------------------------------------------------------------------------

void ScriptDispatcher::music(const QVariantMap &args, const QueryCallbackPtr &callback, bool rgb)
{
    // Shared by PlayAudio and RGBMusicPlay, which differ in the reply text and in RGBMusicPlay
    // leaving a PlayMusic with an empty Url unanswered. Unknown events reach no player but still
    // get the success reply.
    const QString event = arg(args, "Event");
    if (event == QLatin1String("PlayMusic")) {
        const QString url = arg(args, "Url");
        if (rgb && url.isEmpty())
            return; // no reply
        m_host.musicEvent(event, {url, arg(args, "Ver")});
    } else if (event == QLatin1String("PauseMusic") || event == QLatin1String("ResumeMusic")
               || event == QLatin1String("PlayLoopMusic")) {
        m_host.musicEvent(event, {});
    } else if (event == QLatin1String("SeekPosition")) {
        // Passing the position through toInt and back hands the host a plain decimal integer text,
        // whatever form the page sent.
        const int position = ScriptArguments::toInt(arg(args, "RefreshPosition"));
        m_host.musicEvent(event, {QString::number(position)});
    } else if (event == QLatin1String("SetMute") || event == QLatin1String("SetPlayerVolume")) {
        m_host.musicEvent(event, {arg(args, "L"), arg(args, "R")});
    }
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

// Window returns empty text when there is no player.
void ScriptDispatcher::getMusicInfo(const QVariantMap &, const QueryCallbackPtr &callback)
{
    replySuccess(callback, m_host.musicInfo());
}
