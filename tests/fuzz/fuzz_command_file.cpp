// Command and profile files: whatever decodes, encodes to a container that
// decodes to the same text; bytes after the array change nothing; a cut-off
// container never decodes; the page's "name" member never breaks the
// suggestion.
#include "client/dispatcher/CommandFile.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    QString text;
    if (CommandFile::decode(bytes, text)) {
        const QByteArray again = CommandFile::encode(text);
        QString back;
        FUZZ_CHECK(CommandFile::decode(again, back));
        FUZZ_CHECK(back == text);
        QString withTail;
        FUZZ_CHECK(CommandFile::decode(again + bytes, withTail));
        FUZZ_CHECK(withTail == text);
        QString cut;
        FUZZ_CHECK(!CommandFile::decode(again.left(again.size() - 1), cut) || again.size() == 0);
    }

    // The input as a text: written and read back unchanged (as far as UTF-8
    // carries it: invalid sequences were replaced on the way in).
    const QString asText = QString::fromUtf8(bytes);
    const QByteArray container = CommandFile::encode(asText);
    QString read;
    FUZZ_CHECK(CommandFile::decode(container, read));
    FUZZ_CHECK(read == asText);

    const QString suggestion = CommandFile::suggestedName(asText);
    FUZZ_CHECK(!suggestion.contains(QLatin1Char('/')));
    return 0;
}
