// Page queries through the script function dispatcher, over a main window
// stand-in that records every call into it (its devices, monitor, music
// player, updates and pop-up views). Whatever the text:
//  - the query gets at most one reply, and it is the documented reply of
//    the function the text names: Success or Failure with the function's
//    own text, or none (a text that is no JSON object, names no function,
//    or calls one that gives none);
//  - the stand-in sees exactly the calls the function is documented to
//    make, with the argument texts read from the query as the page sent
//    them (strings as they are, true and false as "true" and "false",
//    numbers as Qt writes them, null, objects and arrays as "");
//  - the monitor and screen-device state change only as documented.
// The expectations are the target's own, written from the function table.
// The input's first byte sets the state the call meets (see below), the
// rest is the query text.
#include "client/browser/content/ContentServer.h"
#include "client/dispatcher/ScreenImages.h"
#include "client/dispatcher/ScriptDispatcher.h"
#include "platform/ScriptedFileDialogs.h"
#include "tests/dispatcher/FakeDispatcherHost.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

const QString kScreenModel = QStringLiteral("SCR-1");
constexpr double kScale = 1.5;

// What the dispatcher acts on: a fake main window, a temporary folder tree
// and scripted file dialogs. The screen folder's name is taken by a file,
// so screen images are never written.
struct Fixture
{
    // Before any member that is a widget.
    static std::unique_ptr<QApplication> makeApp()
    {
        qInstallMessageHandler(quiet);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_page_query";
        static char *argv[] = {name, nullptr};
        return std::make_unique<QApplication>(argc, argv);
    }

    Fixture()
    {
        FUZZ_CHECK(dir.isValid() && QDir(dir.path()).mkpath(QStringLiteral("app")));
        QFile screen(dir.filePath(QStringLiteral("app/screen")));
        FUZZ_CHECK(screen.open(QIODevice::WriteOnly));
        host.scale = kScale;
        host.screenModel = kScreenModel;
        host.info = QStringLiteral("{\"title\":\"fuzz\"}");
        ScriptDispatcher::Settings settings;
        settings.appFolder = dir.filePath(QStringLiteral("app"));
        settings.executable = settings.appFolder + QStringLiteral("/tavro");
        settings.autostartFolder = dir.filePath(QStringLiteral("autostart"));
        settings.desktopFolder = dir.path();
        settings.contentBase = QUrl(ContentServer::programBaseAddress());
        dispatcher = std::make_unique<ScriptDispatcher>(host.hosts(), settings);
        // No converter program: a conversion fails at once, nothing is started.
        dispatcher->screenImages().setConverter(QString(), QString());
    }

    QString chosenFile() const { return dir.filePath(QStringLiteral("chosen")); }

    std::unique_ptr<QApplication> app = makeApp();
    QTemporaryDir dir;
    FakeDispatcherHost host;
    UrlRecorder urls{&host.log};
    std::unique_ptr<ScriptedFileDialogs> dialogs;
    std::unique_ptr<ScriptDispatcher> dispatcher;
};

Fixture &fixture()
{
    static Fixture *f = new Fixture; // lives as long as the process
    return *f;
}

// An argument as a function reads it.
QString textOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return value.toVariant().toString();
    default:
        return QString();
    }
}

// The host state a call may read and change.
struct State
{
    bool screenFlag = false;
    bool monitor = false;
    bool remap = false;
};

State stateOf(const FakeDispatcherHost &host)
{
    return {host.screenFlag, host.monitor, host.remap};
}

// What a call is documented to do. A reply is "-" (none), "S:text" or
// "F0:text"; "S:*" stands for Success with any text.
struct Expected
{
    QStringList replies{QStringLiteral("-")};
    QStringList effects;
    State after;
    bool performance = false; // Success: five number texts
    enum { Unchanged, Shown, Closed } window = Unchanged;
};

bool isOpenable(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"));
}

bool isContentServerPage(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("http")
           && url.host() == QString::fromLatin1(TAVRO_CONTENT_HOST).toLower() && url.userInfo().isEmpty()
           && (url.port() == -1 || url.port() == 80);
}

// A pop-up side in whole pixels, within 0..16,384.
int popupSide(double value)
{
    if (std::isnan(value) || value <= 0)
        return 0;
    return int(std::min(value, 16384.0));
}

QString localDocument(const QString &name)
{
    const QString folder = QStringLiteral(":/drive/");
    const QString path = QDir::cleanPath(folder + name);
    if (name.contains(QLatin1Char('\\')) || !path.startsWith(folder) || !QFileInfo(path).isFile())
        return QString();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString compact(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void expectMusic(const QJsonObject &call, bool rgb, Expected &e)
{
    const QString event = textOf(call.value(QLatin1String("Event")));
    const QString url = textOf(call.value(QLatin1String("Url")));
    if (event == QLatin1String("PlayMusic")) {
        if (rgb && url.isEmpty()) {
            e.replies = QStringList{QStringLiteral("F0:PlayMusic needs a Url")};
            return;
        }
        e.effects << QStringLiteral("music(PlayMusic|%1|%2)").arg(url, textOf(call.value(QLatin1String("Ver"))));
    } else if (event == QLatin1String("PauseMusic") || event == QLatin1String("ResumeMusic")
               || event == QLatin1String("PlayLoopMusic")) {
        e.effects << QStringLiteral("music(%1)").arg(event);
    } else if (event == QLatin1String("SeekPosition")) {
        const int position = textOf(call.value(QLatin1String("RefreshPosition"))).toInt(nullptr, 10);
        e.effects << QStringLiteral("music(SeekPosition|%1)").arg(position);
    } else if (event == QLatin1String("SetMute") || event == QLatin1String("SetPlayerVolume")) {
        e.effects << QStringLiteral("music(%1|%2|%3)")
                         .arg(event, textOf(call.value(QLatin1String("L"))), textOf(call.value(QLatin1String("R"))));
    }
    e.replies = QStringList{rgb ? QStringLiteral("S:RGBMusicPlay success") : QStringLiteral("S:Play success")};
}

// The function table: each function's reply and calls into the host.
Expected expect(const QJsonObject &call, const State &before, bool chosen, const QString &chosenFile,
                const FakeDispatcherHost &host)
{
    Expected e;
    e.after = before;
    const QString name = textOf(call.value(QLatin1String("FuncName")));
    auto arg = [&call](const char *member) { return textOf(call.value(QLatin1String(member))); };
    auto has = [&call](const char *member) { return call.contains(QLatin1String(member)); };
    const QString loadFailed = QStringLiteral("F0:LoadCommand file failed!");

    if (name == QLatin1String("OpenUpdateExe")) {
        e.effects << QStringLiteral("openUpdateExe");
    } else if (name == QLatin1String("SaveImageTemp") || name == QLatin1String("ImageConvBin")
               || name == QLatin1String("FirstStart")) {
        e.replies = QStringList{QStringLiteral("S:")};
    } else if (name == QLatin1String("ExecuteUpdateFirmware")) {
        e.effects << QStringLiteral("executeUpdateFirmware(%1|%2)").arg(arg("Version"), arg("FilePath"));
    } else if (name == QLatin1String("GetPerformance")) {
        e.performance = true;
    } else if (name == QLatin1String("OpenUpdateDirectory")) {
        e.effects << QStringLiteral("openUpdateDirectory(%1)").arg(arg("FilePath"));
    } else if (name == QLatin1String("OpenMP3Ex")) {
        QJsonArray files;
        if (chosen)
            files.append(QJsonObject{{QStringLiteral("name"), QFileInfo(chosenFile).fileName()},
                                     {QStringLiteral("path"), chosenFile}});
        e.replies = QStringList{QStringLiteral("S:") + compact(files)};
    } else if (name == QLatin1String("RGBMusicPlay")) {
        expectMusic(call, true, e);
    } else if (name == QLatin1String("PlayAudio")) {
        expectMusic(call, false, e);
    } else if (name == QLatin1String("GetMusicInfo")) {
        e.replies = QStringList{QStringLiteral("S:") + host.info};
    } else if (name == QLatin1String("OpenUrl")) {
        if (has("Url")) {
            e.replies = QStringList{QStringLiteral("S:open successed")};
            const QUrl url(arg("Url"));
            if (isOpenable(url))
                e.effects << QStringLiteral("open ") + url.toString();
        }
    } else if (name == QLatin1String("OpenView")) {
        const QString url = arg("Url");
        if (has("Url") && has("Width") && has("Height") && isContentServerPage(QUrl(url))) {
            const double width = arg("Width").toDouble() * kScale + 50;
            const double height = arg("Height").toDouble() * kScale;
            e.effects << QStringLiteral("openView(%1|%2|%3)").arg(url).arg(popupSide(width)).arg(popupSide(height));
        }
    } else if (name == QLatin1String("CloseView")) {
        e.effects << QStringLiteral("closeView");
    } else if (name == QLatin1String("SaveCommand") || name == QLatin1String("SaveProfile")) {
        if (has("CommandString") && chosen)
            e.replies = QStringList{name == QLatin1String("SaveCommand") ? QStringLiteral("S:SaveCommand Success!")
                                                             : QStringLiteral("S:Saveprofile Success!"),
                         QStringLiteral("F0:SaveCommand is failed!")};
    } else if (name == QLatin1String("LoadCommand") || name == QLatin1String("LoadProfile")
               || name == QLatin1String("OpenFileDialog")) {
        if (chosen)
            e.replies = QStringList{QStringLiteral("S:*"), loadFailed};
    } else if (name == QLatin1String("NoticeMacoModify")) {
        e.effects << QStringLiteral("noticeMacroModify(%1|%2)").arg(arg("Ver"), arg("MacroArr"));
    } else if (name == QLatin1String("NoticeModify")) {
        e.effects << QStringLiteral("noticeModify(%1)").arg(arg("XmlConfigStr"));
    } else if (name == QLatin1String("GetDevicesList")) {
        e.effects << QStringLiteral("refreshDevices");
        QJsonArray records;
        bool screen = false;
        for (const QJsonObject &record : host.devices) {
            records.append(record);
            screen = screen || record.value(QLatin1String("Version")).toString() == kScreenModel;
        }
        e.replies = QStringList{QStringLiteral("S:") + compact(records)};
        e.after.screenFlag = screen;
        if (before.monitor && !screen)
            e.after.remap = false;
    } else if (name == QLatin1String("IsFirstStart")) {
        e.replies = QStringList{QStringLiteral("S:0")};
    } else if (name == QLatin1String("GetDeviceSourceProblem")) {
        e.replies = QStringList{QStringLiteral("S:") + host.sourceProblem};
    } else if (name == QLatin1String("GetLocalConf")) {
        e.replies = QStringList{QStringLiteral("S:") + localDocument(arg("Name"))};
    } else if (name == QLatin1String("GetMonitorStatus")) {
        e.replies = QStringList{before.monitor && before.remap ? QStringLiteral("S:on") : QStringLiteral("S:off")};
    } else if (name == QLatin1String("SwitchMonitor")) {
        if (before.screenFlag && before.monitor)
            e.after.remap = !before.remap;
        e.replies = QStringList{e.after.remap && before.screenFlag && before.monitor ? QStringLiteral("S:success")
                                                                          : QStringLiteral("F0:failed")};
    } else if (name == QLatin1String("ShowClient")) {
        e.window = Expected::Shown;
    } else if (name == QLatin1String("CloseX")) {
        e.window = Expected::Closed;
    } else if (name == QLatin1String("ExecuteUpdateClient")) {
        e.effects << QStringLiteral("executeUpdateClient(%1)").arg(arg("FilePath"));
    }
    // SetAutoRun and ScreenImageDownload: no reply, no host call; any other
    // name: nothing at all.
    return e;
}

bool opensDialog(const QString &name)
{
    for (const char *dialog : {"OpenMP3Ex", "SaveCommand", "LoadCommand", "OpenFileDialog", "LoadProfile", "SaveProfile"}) {
        if (name == QLatin1String(dialog))
            return true;
    }
    return false;
}

bool isFiveNumbers(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isArray() || doc.array().size() != 5)
        return false;
    for (const QJsonValue &figure : doc.array()) {
        bool ok = false;
        figure.toString().toDouble(&ok);
        if (!figure.isString() || !ok)
            return false;
    }
    return true;
}

bool replyAllowed(const QString &reply, const Expected &e)
{
    if (e.performance)
        return reply.startsWith(QLatin1String("S:")) && isFiveNumbers(reply.mid(2));
    for (const QString &allowed : e.replies) {
        if (allowed == reply || (allowed == QLatin1String("S:*") && reply.startsWith(QLatin1String("S:"))))
            return true;
    }
    return false;
}

void report(const QString &what, const QString &got, const QStringList &expected)
{
    std::fprintf(stderr, "%s: got\n  %s\nexpected one of\n  %s\n", qPrintable(what), qPrintable(got),
                 qPrintable(expected.join(QLatin1String("\n  "))));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Fixture &f = fixture();
    FakeDispatcherHost &host = f.host;
    if (size == 0)
        return 0;
    // The state the call meets, one bit each: the screen device listed
    // before, a monitor task, its remap flag, a file chosen in the dialog,
    // the call run from a channel call (tryRunNow), the screen device among
    // the devices a scan finds.
    const std::uint8_t bits = data[0];
    host.log.clear();
    host.screenFlag = bits & 1;
    host.monitor = bits & 2;
    host.remap = bits & 4;
    const bool chosen = bits & 8;
    const bool runNow = bits & 16;
    host.devices.clear();
    host.devices.insert(QStringLiteral("0c458075"), QJsonObject{{"Version", "HFD-1"}, {"Key", "0c458075"}});
    if (bits & 32)
        host.devices.insert(QStringLiteral("05ac024f"), QJsonObject{{"Version", kScreenModel}, {"Key", "05ac024f"}});
    f.dialogs = std::make_unique<ScriptedFileDialogs>();
    if (chosen)
        f.dialogs->queueAnswer(f.chosenFile());
    f.dispatcher->setFileDialogs(f.dialogs.get());
    const State before = stateOf(host);

    const QString request = QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, int(size) - 1);
    auto callback = std::make_shared<RecordingCallback>();
    bool ranNow = true;
    if (runNow)
        ranNow = f.dispatcher->tryRunNow(request, callback);
    else
        f.dispatcher->onJsMessage(request, callback);

    // The call as the documentation reads it: a JSON object with "FuncName".
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.toUtf8(), &error);
    const bool isCall = error.error == QJsonParseError::NoError && doc.isObject()
                        && doc.object().contains(QLatin1String("FuncName"));
    const QString name = isCall ? textOf(doc.object().value(QLatin1String("FuncName"))) : QString();
    // A dialog function is left for the event loop when run from a channel
    // call: nothing runs.
    const bool leftForLater = runNow && isCall && opensDialog(name);
    FUZZ_CHECK(ranNow == !leftForLater);
    Expected e;
    e.after = before;
    if (isCall && !leftForLater)
        e = expect(doc.object(), before, chosen, f.chosenFile(), host);

    FUZZ_CHECK(callback->replies.size() <= 1);
    if (!replyAllowed(callback->reply(), e)) {
        report(QStringLiteral("reply"), callback->reply(), e.performance ? QStringList{"five numbers"} : e.replies);
        FUZZ_CHECK(!"the documented reply");
    }
    if (host.log != e.effects) {
        report(QStringLiteral("host calls"), host.log.join(QLatin1String("; ")), {e.effects.join(QLatin1String("; "))});
        FUZZ_CHECK(!"the documented host calls");
    }
    // "ShowClient" shows the main window as a frameless tool window that
    // stays on top; "CloseX" closes it.
    const Qt::WindowFlags shown = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint
                                  | Qt::WindowStaysOnTopHint;
    if (e.window == Expected::Shown)
        FUZZ_CHECK(host.window.isVisible() && (host.window.windowFlags() & shown) == shown);
    if (e.window == Expected::Closed)
        FUZZ_CHECK(!host.window.isVisible());
    FUZZ_CHECK(host.screenFlag == e.after.screenFlag);
    FUZZ_CHECK(host.remap == e.after.remap);
    return 0;
}
