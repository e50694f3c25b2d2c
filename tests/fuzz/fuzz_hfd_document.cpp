// Configuration documents through the HFD translator, against a transfer
// device that records instead of writing. Every transfer call belongs to a
// whole transaction of a known area (start, its read, exactly the area's
// frames of 64 single-byte parts, the end command and its read, the
// closing command where the area has one) or to the power request; the
// same document always gives the same calls and replies; a reply is the
// received text without its action attributes.
#include "client/devconfig/HfdDevice.h"
#include "client/devconfig/device_data_handler.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/Sleepers.h"

#include <QMap>
#include <QStringList>

#include <memory>

namespace {

class RecordingHfd : public HfdDevice
{
public:
    bool writeStartTr(const QString &, const QString &index, const QString &command, const QString &length) override
    {
        calls << QStringLiteral("s %1 %2 %3").arg(index, length, command.section(QLatin1Char(','), 0, 0));
        return true;
    }
    bool writeHFDData(const QString &, const QString &index, const QString &command, const QString &length) override
    {
        const QStringList parts = command.split(QLatin1Char(','));
        bool single = true;
        for (const QString &part : parts)
            single = single && part.size() == 2;
        calls << QStringLiteral("w %1 %2 %3 %4").arg(index, length).arg(parts.size()).arg(single ? 1 : 0)
                     + QLatin1Char(' ') + command;
        return true;
    }
    QString readHFDData(const QString &, int index, int length) override
    {
        calls << QStringLiteral("r %1 %2").arg(index).arg(length);
        return {};
    }
    QStringList calls;
};

struct Run
{
    QStringList calls;
    QStringList replies;
};

Run translate(const QString &xml)
{
    static NoPause pause;
    auto device = std::make_shared<RecordingHfd>();
    Run run;
    device_data_handler::Settings settings;
    settings.hfdDevice = device;
    settings.sleeper = &pause;
    settings.replySender = [&run](const QString &text) { run.replies << text; };
    device_data_handler handler(nullptr, nullptr, std::move(settings));
    handler.loadDriver(QStringLiteral(":/drive/D4.0"));
    handler.writeHfdDevice(xml);
    run.calls = device->calls;
    return run;
}

void checkTransactions(const QStringList &calls)
{
    // start index and count -> frame index and the number of frames
    const QMap<QString, QPair<QString, int>> areas{
        {QStringLiteral("19 9"), {QStringLiteral("19"), 9}},
        {QStringLiteral("19 6"), {QStringLiteral("19"), 6}},
        {QStringLiteral("17 10"), {QStringLiteral("11"), 10}}};
    int i = 0;
    while (i < calls.size()) {
        const QStringList start = calls.at(i).split(QLatin1Char(' '));
        FUZZ_CHECK(start.value(0) == QLatin1String("s"));
        if (start.value(1) == QLatin1String("97")) {
            FUZZ_CHECK(calls.value(i + 1) == QLatin1String("r 97 64"));
            i += 2;
            continue;
        }
        const auto area = areas.find(start.value(1) + QLatin1Char(' ') + start.value(2));
        FUZZ_CHECK(area != areas.end());
        FUZZ_CHECK(calls.value(i + 1).startsWith(QStringLiteral("r %1 ").arg(start.value(1))));
        i += 2;
        for (int frame = 0; frame < area->second; ++frame, ++i)
            FUZZ_CHECK(calls.value(i).startsWith(QStringLiteral("w %1 64 64 1 ").arg(area->first)));
        FUZZ_CHECK(calls.value(i).startsWith(QLatin1String("s 2 0 ")));
        FUZZ_CHECK(calls.value(i + 1) == QLatin1String("r 2 0"));
        i += 2;
        if (calls.value(i).startsWith(QLatin1String("s 240 0 ")) || calls.value(i).startsWith(QLatin1String("s 24 0 ")))
            ++i;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return true;
    }();
    (void)quiet;
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const Run first = translate(xml);
    checkTransactions(first.calls);
    FUZZ_CHECK(first.replies.size() <= 1);
    if (!first.replies.isEmpty()) {
        FUZZ_CHECK(first.replies.at(0) == QString(xml)
                                               .remove(QStringLiteral("action=\"set\""))
                                               .remove(QStringLiteral("action=\"reset\""))
                                               .remove(QStringLiteral("action=\"delete\"")));
    }
    const Run second = translate(xml);
    FUZZ_CHECK(second.calls == first.calls);
    FUZZ_CHECK(second.replies == first.replies);
    return 0;
}
