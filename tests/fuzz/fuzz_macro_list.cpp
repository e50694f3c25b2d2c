// Macro list texts through the upload, against a transfer device that
// records instead of writing. The target reads each text by the documented
// rules itself (Model below) and holds the upload to them: a list is
// refused, with nothing written, exactly when one of the documented reasons
// holds (no JSON array, more than 100 macros, a delay outside 0..65,535, an
// area past 64 KiB so that an offset or a step count no longer fits its two
// bytes); any other list goes out as one whole transaction: the start,
// frames of exactly 64 single-byte parts, the end frame last, then the end
// command. Its directory points at each macro's header, each header counts
// the macro's steps, and the records are the steps in the text's order.
#include "client/devconfig/HfdDevice.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devices/CommandString.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/Sleepers.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdio>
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

// One step of a macro: its record kind, and the delay for a delay step.
struct Step
{
    int kind;
    int delay;
};

// What the documented rules make of a macro list text.
struct Model
{
    bool refused = false;
    QList<QList<Step>> macros;
};

const QString kPressed = QStringLiteral("键盘按下");
const QString kReleased = QStringLiteral("键盘弹起");
const QString kDelay = QStringLiteral("延迟");

// A delay as a decimal number; a text that is no number counts as 0 (as
// every number in the page's documents), a number of any size is read as
// one (a huge one is past two bytes, never 0).
qint64 decimalValue(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    if (ok)
        return value;
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (!digits.match(text.trimmed()).hasMatch())
        return 0;
    return text.trimmed().startsWith(u'-') ? -1 : 0x10000;
}

// The steps of one macro text: the part before the first ":", cut at every
// ")"; a piece "name(value" with a name is a step when the name is one of
// the three step names. False for a delay that does not fit two bytes.
bool readSteps(const QString &content, QList<Step> &steps)
{
    const int colon = content.indexOf(QLatin1Char(':'));
    const QString text = colon < 0 ? content : content.left(colon);
    for (const QString &piece : text.split(QLatin1Char(')'), Qt::SkipEmptyParts)) {
        const int open = piece.indexOf(QLatin1Char('('));
        if (open < 1)
            continue;
        const QString name = piece.left(open).trimmed();
        if (name == kPressed) {
            steps.append({0xb0, 0});
        } else if (name == kReleased) {
            steps.append({0x30, 0});
        } else if (name == kDelay) {
            const qint64 delay = decimalValue(piece.mid(open + 1));
            if (delay < 0 || delay > 0xffff)
                return false;
            steps.append({0x50, int(delay)});
        }
    }
    return true;
}

Model readList(const QByteArray &text)
{
    Model model;
    const QJsonDocument json = QJsonDocument::fromJson(QString::fromUtf8(text).toUtf8());
    if (!json.isArray() || json.array().size() > 100) {
        model.refused = true;
        return model;
    }
    // The area up to the end of the last macro: directory, then per macro
    // an 8-byte header and 4 bytes per step; offsets and the last macro's
    // end must stay within 16 bits of offset (65,536 bytes).
    int end = 400;
    for (const QJsonValue &element : json.array()) {
        // Only a text "content" can hold steps: any other value reads as a
        // text without "(".
        const QJsonValue content = element.toObject().value(QLatin1String("content"));
        QList<Step> steps;
        if (!readSteps(content.isString() ? content.toString() : QString(), steps)) {
            model.refused = true;
            return model;
        }
        end += 8 + 4 * steps.size();
        if (end > 0x10000) {
            model.refused = true;
            return model;
        }
        model.macros.append(steps);
    }
    return model;
}

int byteAt(const QByteArray &area, int offset)
{
    return offset < area.size() ? std::uint8_t(area.at(offset)) : -1;
}

void checkArea(const QByteArray &area, const QList<QList<Step>> &expected)
{
    const int macros = expected.size();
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
        FUZZ_CHECK(steps == expected[k].size());
        for (int i = 2; i < 8; ++i)
            FUZZ_CHECK(byteAt(area, offset + i) == 0);
        for (int s = 0; s < steps; ++s) {
            const int record = offset + 8 + 4 * s;
            const Step &step = expected[k][s];
            FUZZ_CHECK(byteAt(area, record + 3) == step.kind);
            if (step.kind == 0x50) {
                FUZZ_CHECK((byteAt(area, record) | byteAt(area, record + 1) << 8) == step.delay);
                FUZZ_CHECK(byteAt(area, record + 2) == 0);
            } else {
                FUZZ_CHECK(byteAt(area, record) == 0 && byteAt(area, record + 1) == 0);
            }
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

    const Model model = readList(text);
    if (model.refused != device->calls.empty())
        std::fprintf(stderr, "the list is %s, the upload wrote %zu calls\n",
                     model.refused ? "refused by the rules" : "within the rules", device->calls.size());
    FUZZ_CHECK(model.refused == device->calls.empty());
    if (model.refused)
        return 0;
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
    checkArea(area, model.macros);
    return 0;
}
