#pragma once
// What our own code compared, and found different, while a recording is
// open: the two texts of each memcmp, strcmp, strncmp and of QtCore's text
// and byte-array comparisons that our code calls (==, compare, <); a text
// looked for in another and not found there, against the part it would
// have had to match (startsWith, endsWith, indexOf and contains;
// SearchStandIns.cpp); a text parsed as a number, against what the number
// was then compared with, and texts whose hashes were compared
// (IntegerStandIns.cpp).
//
// The fuzz targets are linked with -Wl,--wrap for exactly those functions
// (tests/fuzz/CMakeLists.txt, kWrappedComparisons there), so that every
// call our objects make goes through a stand-in, which calls the real
// function and notes the pair. Calls made inside QtCore, libmicrohttpd or
// any other shared library are not seen.
//
// Contract:
//  - outside a recording, a stand-in costs one relaxed atomic load (those
//    of qHash also keep the text in a fixed table, see IntegerStandIns.cpp);
//  - a recording sees comparisons made on any thread until it ends;
//  - only unequal pairs are kept, each once, at most kMaxPairs of them, each
//    text at most kMaxText bytes (longer ones are left out: a cut text could
//    not be put in an input's place);
//  - QString texts are kept as UTF-8 and also as UTF-16 in both byte orders
//    (Qt's data streams hold texts as UTF-16), three pairs that name the
//    UTF-8 pair as the texts they stand for.
// One recording at a time (the fuzzer's mutation runs on one thread).
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ComparedPair
{
    ComparedPair(std::string leftBytes, std::string rightBytes, std::string leftStandsFor = {},
                 std::string rightStandsFor = {})
        : left(std::move(leftBytes)), right(std::move(rightBytes)), leftText(std::move(leftStandsFor)),
          rightText(std::move(rightStandsFor))
    {
    }

    std::string left;
    std::string right;
    // The texts these bytes stand for when they are one form of them (a
    // QString's UTF-16); empty when the bytes are the texts themselves.
    std::string leftText;
    std::string rightText;

    const std::string &textOfLeft() const { return leftText.empty() ? left : leftText; }
    const std::string &textOfRight() const { return rightText.empty() ? right : rightText; }
    bool operator<(const ComparedPair &other) const
    {
        return left != other.left ? left < other.left : right < other.right;
    }
};

class ComparisonLog
{
public:
    static constexpr std::size_t kMaxPairs = 4096;
    static constexpr std::size_t kMaxText = 256;

    // Runs `run` and returns the unequal pairs compared meanwhile.
    static std::vector<ComparedPair> record(const std::function<void()> &run);

    // Called by the stand-ins.
    static bool recording();
    // Counts the recordings begun, so that a stand-in can tell what it kept
    // from an earlier one.
    static unsigned recordingNumber();
    static void note(const void *left, std::size_t leftSize, const void *right, std::size_t rightSize);
    static void noteUtf16(const char16_t *left, std::size_t leftSize, const char16_t *right, std::size_t rightSize);
};
