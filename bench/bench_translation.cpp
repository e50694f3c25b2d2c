// The default translator's cost on a full keyboard document (104 keys, a
// per-key colour table for every key, a macro key and a parameter change),
// against pugixml parsing that document and its Driver document alone.
// Budget: the translation costs at most 3x the bare parse. Prints the
// figures; exits 1 over budget.
//
// Waits are skipped and writes go to a device that only counts them, so
// the figure is the translation's own work.
#include "client/devconfig/TranslationDevice.h"
#include "client/devconfig/device_data_handler.h"
#include "tests/support/Sleepers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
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
    NoPause pause;
    device_data_handler::Settings settings;
    settings.device = device;
    settings.sleeper = &pause;
    settings.replySender = [](const QString &) {};
    device_data_handler handler(nullptr, nullptr, std::move(settings));
    handler.loadDriver(QStringLiteral(":/drive/D2.0"));

    const int kRuns = qEnvironmentVariableIntValue("BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("BENCH_RUNS") : 300;
    // The two are timed in turn, run by run, so that both see the same load
    // on a shared machine.
    std::vector<double> parses;
    std::vector<double> translations;
    for (int i = 0; i < kRuns; ++i) {
        parses.push_back(microseconds([&] {
            pugi::xml_document d1, d2;
            d1.load_buffer(document.constData(), size_t(document.size()));
            d2.load_buffer(driver.constData(), size_t(driver.size()));
        }));
        translations.push_back(microseconds([&] { handler.writeDefaultDevice(text); }));
    }
    const double parse = median(parses);
    const double translate = median(translations);
    const double ratio = translate / parse;
    std::printf("document %d bytes, Driver document %d bytes, %lld command bytes per translation\n",
                document.size(), driver.size(), device->bytesSeen / kRuns);
    std::printf("pugixml parse of both: median %.1f us\n", parse);
    std::printf("translation:           median %.1f us\n", translate);
    std::printf("ratio %.2fx (budget 3x)\n", ratio);
    return ratio <= 3.0 ? 0 : 1;
}
