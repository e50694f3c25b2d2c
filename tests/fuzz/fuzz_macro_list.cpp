// Macro list texts through the upload, against a transfer device that
// records instead of writing. Either nothing is written (the text is no
// JSON array, holds more than 100 macros, or the list does not fit), or one
// whole transaction: the start, frames of exactly 64 single-byte parts, the
// end frame last, then the end command; its directory points at each
// macro's header and each header counts exactly the records up to the next.
#include "client/devconfig/HfdDevice.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devices/CommandString.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/Sleepers.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>
#include <vector>

namespace {

struct Call
{
    char kind; // 's' start, 'w' frame, 'r' read
    QString index;
    QString command;
    QString length;
};

class RecordingHfd : public HfdDevice
{
public:
    bool writeStartTr(const QString &, const QString &index, const QString &command, const QString &length) override
    {
        calls.push_back({'s', index, command, length});
        return true;
    }
    bool writeHFDData(const QString &, const QString &index, const QString &command, const QString &length) override
    {
        calls.push_back({'w', index, command, length});
        return true;
    }
    QString readHFDData(const QString &, int index, int length) override
    {
        calls.push_back({'r', QString::number(index), QString(), QString::number(length)});
        return {};
    }
    std::vector<Call> calls;
};

int byteAt(const QByteArray &area, int offset)
{
    return offset < area.size() ? std::uint8_t(area.at(offset)) : -1;
}

void checkArea(const QByteArray &area, int macros)
{
    FUZZ_CHECK(area.size() % 64 == 0 && area.size() >= 512);
    FUZZ_CHECK(area.endsWith(QByteArray(62, '\0') + "\xaa\x55"));
    int offset = 400;
    for (int k = 0; k < 100; ++k) {
        const int entry = byteAt(area, 4 * k) | byteAt(area, 4 * k + 1) << 8;
        FUZZ_CHECK(byteAt(area, 4 * k + 2) == 0 && byteAt(area, 4 * k + 3) == 0);
        if (k >= macros) {
            FUZZ_CHECK(entry == (k == 0 ? 400 : 0));
            continue;
        }
        FUZZ_CHECK(entry == offset);
        const int steps = byteAt(area, offset) | byteAt(area, offset + 1) << 8;
        for (int i = 2; i < 8; ++i)
            FUZZ_CHECK(byteAt(area, offset + i) == 0);
        // Every counted record is a step record the device knows.
        for (int s = 0; s < steps; ++s) {
            const int kind = byteAt(area, offset + 8 + 4 * s + 3);
            FUZZ_CHECK(kind == 0xb0 || kind == 0x30 || kind == 0x50);
        }
        offset += 8 + 4 * steps;
    }
    FUZZ_CHECK(offset <= 65536 && offset <= area.size() - 64);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_macro_list";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static auto device = std::make_shared<RecordingHfd>();
    static NoPause pause;
    static std::unique_ptr<device_data_handler> handler = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        device_data_handler::Settings settings;
        settings.hfdDevice = device;
        settings.sleeper = &pause;
        auto h = std::make_unique<device_data_handler>(nullptr, nullptr, std::move(settings));
        h->loadDriver(QStringLiteral(":/drive/D4.0"));
        return h;
    }();

    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    device->calls.clear();
    handler->writeMacroArray(QStringLiteral("0C458075"), QString::fromUtf8(text));

    const QJsonDocument json = QJsonDocument::fromJson(QString::fromUtf8(text).toUtf8());
    if (!json.isArray() || json.array().size() > 100) {
        FUZZ_CHECK(device->calls.empty());
        return 0;
    }
    if (device->calls.empty())
        return 0; // refused: the list does not fit
    const std::vector<Call> &calls = device->calls;
    FUZZ_CHECK(calls.size() >= 12);
    FUZZ_CHECK(calls[0].kind == 's' && calls[0].index == "21" && calls[0].length == "9");
    FUZZ_CHECK(calls[1].kind == 'r' && calls[1].index == "21");
    QByteArray area;
    std::size_t i = 2;
    for (; i < calls.size() && calls[i].kind == 'w'; ++i) {
        FUZZ_CHECK(calls[i].index == "19" && calls[i].length == "64");
        const QStringList parts = calls[i].command.split(QLatin1Char(','));
        FUZZ_CHECK(parts.size() == 64);
        for (const QString &part : parts) {
            // One byte per part: a hex byte text, or empty (0).
            FUZZ_CHECK(part.size() <= 4 && !part.contains(QLatin1Char(' ')));
            area.append(char(CommandString::partByte(part)));
        }
    }
    FUZZ_CHECK(i + 2 == calls.size());
    FUZZ_CHECK(calls[i].kind == 's' && calls[i].index == "2" && calls[i].length == "0");
    FUZZ_CHECK(calls[i + 1].kind == 'r' && calls[i + 1].index == "2");
    checkArea(area, json.array().size());
    return 0;
}
