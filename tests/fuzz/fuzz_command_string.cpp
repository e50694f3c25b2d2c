// Command strings: every part reads as C's strtol reads it in base 16 (with
// a 32-bit long: values beyond it saturate), keeping the low 8 bits; a
// command fills a block only with exactly as many parts as its length; the
// read text of a block reads back to the same bytes.
#include "client/devices/CommandString.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

std::uint8_t strtolByte(const std::string &part)
{
    errno = 0;
    long long value = std::strtoll(part.c_str(), nullptr, 16);
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    return std::uint8_t(std::uint32_t(std::int32_t(value)) & 0xFF);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Bytes as Latin-1 characters, so that every byte is one character and
    // strtol sees the same text (up to an embedded NUL, where both stop).
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const QString command = QString::fromLatin1(bytes.data(), int(bytes.size()));

    const QStringList parts = command.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        const QByteArray latin = part.toLatin1();
        FUZZ_CHECK(CommandString::partByte(part) == strtolByte(std::string(latin.constData(), latin.size())));
    }

    IoBlock block;
    const int length = parts.size();
    const bool filled = CommandString::toBlock(command, length, block);
    FUZZ_CHECK(filled == (length <= CommandString::kMaxBytes));
    if (filled) {
        for (int i = 0; i < length; ++i)
            FUZZ_CHECK(block[std::size_t(i)] == CommandString::partByte(parts.at(i)));
        for (std::size_t i = std::size_t(length); i < block.size(); ++i)
            FUZZ_CHECK(block[i] == 0);

        const QString text = CommandString::toReadText(block, 0, length);
        IoBlock again;
        FUZZ_CHECK(CommandString::toBlock(text, length, again) || length == 0);
        FUZZ_CHECK(again == block || length == 0);
    }

    // A wrong length never fills anything.
    IoBlock wrong;
    FUZZ_CHECK(!CommandString::toBlock(command, length + 1, wrong));
    for (std::uint8_t b : wrong)
        FUZZ_CHECK(b == 0);

    IoBlock first;
    CommandString::firstPartToBlock(command, first);
    FUZZ_CHECK(first[0] == CommandString::partByte(parts.at(0)));
    return 0;
}
