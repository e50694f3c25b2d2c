// The running instance's side of the single-instance exchange: a client's
// bytes arrive in pieces of any size, and however they are split the
// instance answers exactly the whole commands it was given, in order, one
// "RES:<pid>;" per command ("CMD:<name>;"), nothing for other finished
// pieces, and keeps exactly the unfinished rest (the bytes after the last
// ";") for the next piece.
// The first four input bytes give the piece sizes (each 1 to 16, in turn);
// the rest is the byte stream.
#include "client/shell/Application.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QByteArray>

#include <memory>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

Application &application()
{
    static int argc = 1;
    static char name[] = "fuzz_single_instance";
    static char *argv[] = {name, nullptr};
    static std::unique_ptr<Application> app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(quiet); // every unknown piece is logged
        return std::make_unique<Application>(argc, argv);
    }();
    return *app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    Application &app = application();
    const QByteArray stream(reinterpret_cast<const char *>(data + 4), int(size - 4));
    const QByteArray answer = "RES:" + QByteArray::number(QCoreApplication::applicationPid()) + ";";

    // All at once.
    QByteArray whole = stream;
    const QByteArray wholeAnswer = app.handleClientBytes(whole);

    // In pieces.
    QByteArray buffer;
    QByteArray answers;
    int at = 0;
    for (int piece = 0; at < stream.size(); ++piece) {
        const int length = std::min(int(data[piece % 4] % 16) + 1, stream.size() - at);
        buffer.append(stream.constData() + at, length);
        at += length;
        const QByteArray before = buffer;
        answers += app.handleClientBytes(buffer);
        // What stays is the unfinished end of what was there.
        FUZZ_CHECK(!buffer.contains(';'));
        FUZZ_CHECK(before.endsWith(buffer));
    }
    FUZZ_CHECK(answers == wholeAnswer);
    FUZZ_CHECK(buffer == whole);
    FUZZ_CHECK(whole == stream.mid(stream.lastIndexOf(';') + 1));

    // One answer per finished command: at least one for every finished
    // piece that starts with the bytes "CMD:", at most one per ";" (the
    // decoder may drop a byte order mark before "CMD:").
    const int finished = stream.count(';');
    int commands = 0;
    int start = 0;
    for (int end = stream.indexOf(';'); end >= 0; end = stream.indexOf(';', start)) {
        if (stream.mid(start, end - start).startsWith("CMD:"))
            ++commands;
        start = end + 1;
    }
    FUZZ_CHECK(wholeAnswer.size() % answer.size() == 0);
    const int answered = wholeAnswer.size() / answer.size();
    FUZZ_CHECK(wholeAnswer == answer.repeated(answered));
    FUZZ_CHECK(answered >= commands && answered <= finished);
    return 0;
}
