// The translators' cost against pugixml parsing their document and its
// Driver document alone:
// - the default translator on a full keyboard document (104 keys, a
//   per-key colour table for every key, a macro key and a parameter change);
// - the HFD translator on a full document (a lighting mode set, all 160
//   keys assigned, the per-key colour mode carried along) and on a per-key
//   colour document (all 144 entries).
// Budget: each translation costs at most 3x its bare parse. Also timed: a
// 100-macro list upload against a bare JSON read of its text (no budget).
// Prints the figures; exits 1 over budget.
//
// Waits are skipped and writes go to devices that only count them, so
// the figures are the translators' own work.
#include "client/devconfig/HfdDevice.h"
#include "client/devconfig/TranslationDevice.h"
#include "client/devconfig/device_data_handler.h"
#include "tests/support/Sleepers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <functional>
#include <malloc.h>
#include <cstdio>
#include <memory>
#include <vector>

#include <pugixml.hpp>

namespace {

class CountingDevice : public TranslationDevice
{
public:
    bool writeProperty(const QString &, const QString &, const QString &bytes, const QString &) override
    {
        bytesSeen += bytes.size();
        return true;
    }
    QString readProperty(const QString &, int, int) override { return {}; }
    bool resetDevice(const QString &) override { return true; }
    int readInputReport(unsigned char *, int, int) override { return 0; }
    long long bytesSeen = 0;
};

class CountingHfdDevice : public HfdDevice
{
public:
    bool writeStartTr(const QString &, const QString &, const QString &, const QString &) override { return true; }
    bool writeHFDData(const QString &, const QString &, const QString &frame, const QString &) override
    {
        bytesSeen += frame.size();
        return true;
    }
    QString readHFDData(const QString &, int, int) override { return {}; }
    long long bytesSeen = 0;
};

class StringWriter : public pugi::xml_writer
{
public:
    void write(const void *data, size_t size) override { text.append(static_cast<const char *>(data), int(size)); }
    QByteArray text;
};

QByteArray resource(const QString &name)
{
    QFile file(QStringLiteral(":/drive/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The embedded default of a full-size keyboard with the changes a page sends.
QByteArray keyboardDocument()
{
    pugi::xml_document doc;
    const QByteArray source = resource(QStringLiteral("PXW-XKB-V1.2.0"));
    doc.load_buffer(source.constData(), size_t(source.size()));
    pugi::xml_node lightUp = doc.select_node("/configuration/light/mode[@name='LightUp']").node();
    lightUp.append_attribute("action") = "set";
    for (const pugi::xpath_node &key : doc.select_nodes("/configuration/key[fun]")) {
        pugi::xml_node lit = lightUp.append_child("key");
        lit.append_attribute("name") = key.node().child("fun").attribute("task").value();
        lit.append_attribute("rgb") = "ff8000";
    }
    pugi::xml_node button = doc.select_node("/configuration/key[@name='Button20']").node();
    button.append_attribute("action") = "set";
    pugi::xml_node fun = button.child("fun");
    fun.attribute("type") = "Macro";
    fun.attribute("task") = "键盘按下(Ctrl)键盘按下(C)延迟(20)键盘弹起(C)键盘弹起(Ctrl):1|10|1";
    doc.select_node("/configuration/parameters/key[@name='sleep']").node().append_attribute("action") = "set";
    StringWriter writer;
    doc.save(writer);
    return writer.text;
}

// A key element as the page sends it (the attributes of the embedded
// keyboard documents) with its assignment.
QString hfdKey(int rc, const char *type, const QString &task)
{
    return QStringLiteral("<key name=\"Button%1\" index=\"%2\" length=\"4\" value=\"%4\" playtype=\"0\" "
                          "playcount=\"1\" playdelay=\"0\" playlight=\"0\" playjitters=\"0\" playvoices=\"0\" "
                          "playway=\"0\" nc=\"%1\" rc=\"%1\" fn=\"0\" isset=\"0\" r=\"%5\" c=\"%6\" on=\"1\" "
                          "action=\"set\"><fun type=\"%3\" task=\"%4\" index=\"1\"/></key>")
        .arg(rc)
        .arg(rc + 11)
        .arg(QLatin1String(type), task)
        .arg(rc / 21)
        .arg(rc % 21);
}

// A page's HFD document: all 160 keys assigned (keys of their own, key
// combinations, mouse functions, rapid fire, macros), a lighting mode set,
// the per-key colour mode carried along unchanged.
QByteArray hfdDocument()
{
    const QStringList keyNames = QStringLiteral(
        "A|B|C|D|E|F|G|H|I|J|K|L|M|N|O|P|Q|R|S|T|U|V|W|X|Y|Z|0|1|2|3|4|5|6|7|8|9|Num Lock|Num /|Num *|Num -|"
        "Num +|Num Enter|Num .|Num 0|Num 1|Num 2|Num 3|Num 4|Num 5|Num 6|Num 7|Num 8|Num 9|ESC|F1|F2|F3|F4|F5|F6|"
        "F7|F8|F9|F10|F11|F12|`|-|Backspace|[|]|;|Enter|.|/|Tab|CapsLock|LCTRL|LSHIFT|LALT|LWIN|RCTRL|RSHIFT|"
        "RALT|RWIN|APPkey|Space|Print Screen|Scroll Lock|Pause|Insert|Home|Page Up|Delete|End|Page Down")
                                     .split(QLatin1Char('|'));
    QString keys;
    for (int rc = 0; rc < 160; ++rc) {
        const QString name = keyNames.at(rc % keyNames.size());
        switch (rc % 8) {
        case 1: keys += hfdKey(rc, "HOTKEY", QStringLiteral("Ctrl+") + name); break;
        case 3: keys += hfdKey(rc, "HOTKEY", QStringLiteral("Ctrl+Shift+Alt+") + name); break;
        case 5: keys += hfdKey(rc, "MOUSE", QStringLiteral("单击左键()")); break;
        case 6: keys += hfdKey(rc, "GKEY", QStringLiteral("连发:mouseRight|20")); break;
        case 7: keys += hfdKey(rc, "MACRO", QStringLiteral("宏:%1|0|2").arg(rc % 100)); break;
        default: keys += hfdKey(rc, "KEYBOARD", name); break;
        }
    }
    QString colours;
    for (int rc = 0; rc < 144; ++rc)
        colours += QStringLiteral("<key rc=\"%1\" rgb=\"ff80%2\"/>").arg(rc).arg(rc % 256, 2, 16, QLatin1Char('0'));
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration Ver=\"M1.0\" name=\"Tavro\">"
                          "<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"0C458075\"/>"
                          "<key name=\"CurProfile\" index=\"5\" length=\"1\" value=\"1\"/>"
                          "<light><mode index=\"0\" name=\"Wave\" action=\"set\"><key name=\"LightMode\" value=\"3\"/>"
                          "<key name=\"LightRGB\" value=\"ff8000\"/><key name=\"LightDirection\" value=\"1\"/>"
                          "<key name=\"LightBrightness\" value=\"4\"/><key name=\"LightSpeed\" value=\"2\"/></mode>"
                          "<mode index=\"1\" name=\"LightUp\">%1</mode></light>%2</configuration>")
        .arg(colours, keys)
        .toUtf8();
}

// The per-key colour mode set: all 144 entries.
QByteArray hfdColourDocument()
{
    QByteArray document = hfdDocument();
    document.replace("name=\"Wave\" action=\"set\"", "name=\"Wave\"");
    document.replace("name=\"LightUp\"", "name=\"LightUp\" action=\"set\"");
    return document;
}

// 100 macros of 20 steps each.
QString macroList()
{
    QStringList macros;
    for (int i = 0; i < 100; ++i) {
        QString steps;
        for (int s = 0; s < 5; ++s)
            steps += QStringLiteral("键盘按下(A)延迟(%1)键盘弹起(A)延迟(20)").arg(10 + s);
        macros << QStringLiteral("{\"content\":\"%1:1|10|1\"}").arg(steps);
    }
    return QLatin1Char('[') + macros.join(QLatin1Char(',')) + QLatin1Char(']');
}

template <typename F> double microseconds(F &&f)
{
    QElapsedTimer timer;
    timer.start();
    f();
    return double(timer.nsecsElapsed()) / 1000.0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Keep freed memory in the process: otherwise glibc may hand the heap's
    // top back to the system after every run and take it again in the next,
    // and the figures measure the kernel's page handling, not the work.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
    const QByteArray document = keyboardDocument();
    const QByteArray driver = resource(QStringLiteral("D2.0"));
    const QString text = QString::fromUtf8(document);

    auto device = std::make_shared<CountingDevice>();
    auto hfdDevice = std::make_shared<CountingHfdDevice>();
    NoPause pause;
    device_data_handler::Settings settings;
    settings.device = device;
    settings.hfdDevice = hfdDevice;
    settings.sleeper = &pause;
    settings.replySender = [](const QString &) {};
    device_data_handler handler(nullptr, nullptr, std::move(settings));
    handler.loadDriver(QStringLiteral(":/drive/D2.0"));

    const int kRuns = qEnvironmentVariableIntValue("BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("BENCH_RUNS") : 300;
    bool withinBudget = true;
    // The two sides are timed in turn, run by run, so that both see the
    // same load on a shared machine.
    auto compare = [&](const char *what, const QByteArray &document, const QByteArray &driver,
                       const std::function<void()> &translate) {
        std::vector<double> parses;
        std::vector<double> translations;
        for (int i = 0; i < kRuns; ++i) {
            parses.push_back(microseconds([&] {
                pugi::xml_document d1, d2;
                d1.load_buffer(document.constData(), size_t(document.size()));
                d2.load_buffer(driver.constData(), size_t(driver.size()));
            }));
            translations.push_back(microseconds(translate));
        }
        const double parse = median(parses);
        const double translate_ = median(translations);
        const double ratio = translate_ / parse;
        std::printf("%s: document %d bytes, Driver document %d bytes\n", what, document.size(), driver.size());
        std::printf("  pugixml parse of both: median %.1f us\n", parse);
        std::printf("  translation:           median %.1f us\n", translate_);
        std::printf("  ratio %.2fx (budget 3x)\n", ratio);
        if (ratio > 3.0)
            withinBudget = false;
    };

    compare("default translator", document, driver, [&] { handler.writeDefaultDevice(text); });
    std::printf("  (%lld command bytes per translation)\n", device->bytesSeen / kRuns);

    // The step names of the upload go to the debug stream: not measured here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    const QByteArray d40 = resource(QStringLiteral("D4.0"));
    handler.loadDriver(QStringLiteral(":/drive/D4.0"));
    const QByteArray hfd = hfdDocument();
    const QString hfdText = QString::fromUtf8(hfd);
    hfdDevice->bytesSeen = 0;
    compare("HFD translator, full document", hfd, d40, [&] { handler.writeHfdDevice(hfdText); });
    std::printf("  (%lld frame text bytes per translation)\n", hfdDevice->bytesSeen / kRuns);
    const QByteArray colours = hfdColourDocument();
    const QString coloursText = QString::fromUtf8(colours);
    compare("HFD translator, per-key colours", colours, d40, [&] { handler.writeHfdDevice(coloursText); });

    const QString macros = macroList();
    const QByteArray macrosUtf8 = macros.toUtf8();
    std::vector<double> reads;
    std::vector<double> uploads;
    hfdDevice->bytesSeen = 0;
    for (int i = 0; i < kRuns; ++i) {
        reads.push_back(microseconds([&] { QJsonDocument::fromJson(macrosUtf8); }));
        uploads.push_back(microseconds([&] { handler.writeMacroArray(QStringLiteral("0C458075"), macros); }));
    }
    std::printf("macro list upload: 100 macros of 20 steps, %d bytes of JSON, %lld frame text bytes per upload\n",
                macrosUtf8.size(), hfdDevice->bytesSeen / kRuns);
    std::printf("  JSON read alone: median %.1f us\n", median(reads));
    std::printf("  upload:          median %.1f us (%.2fx)\n", median(uploads), median(uploads) / median(reads));
    return withinBudget ? 0 : 1;
}
