#pragma once
// Puts into an input a value that the target compared a text of that input
// with: if the input holds "client" and the target compared "client" with
// "clzqnt", a place that holds "client" gets "clzqnt" (either text of a
// pair may stand in the input). This finds in one step a value that random
// changes need tens of thousands of inputs for.
//
// libFuzzer does the same from its table of recent comparisons, but that
// table keeps 32 pairs, placed by the comparing code's address and the
// texts, so a pair is soon overwritten by later comparisons of the same or
// the next inputs. Here the pairs are all those of the input being changed:
// an input handed over a second time is one of the corpus (libFuzzer hands
// over each corpus input it picks as it is, and a changed one is rarely
// made twice), so it is run once with its comparisons recorded
// (ComparisonLog), and its pairs are kept for every later time.
#include "tests/fuzz/ComparisonLog.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <unordered_map>
#include <vector>

class InputToState
{
public:
    // Runs the target on an input (its comparisons are recorded meanwhile).
    using Run = std::function<void(const std::uint8_t *data, std::size_t size)>;

    // At most this many places a text is looked for in an input.
    static constexpr std::size_t kPlacesPerText = 16;
    // Inputs remembered as handed over (by a hash, in a table of this size;
    // one that shares its slot is forgotten), and corpus inputs whose pairs
    // are kept (all are forgotten when the limit is reached).
    static constexpr std::size_t kSeenSlots = std::size_t(1) << 20;
    static constexpr std::size_t kKeptInputs = 4096;

    explicit InputToState(Run run);

    // For an input handed over before: replaces a text it holds that the
    // target compared by what it was compared with (replaceCompared) and
    // returns the new size. 0, `data` unchanged, for an input seen for the
    // first time, or when replaceCompared gives 0.
    std::size_t mutate(std::uint8_t *data, std::size_t size, std::size_t maxSize, std::minstd_rand &random);

    // Chooses a text of the input that the target compared, with equal
    // chances for each text (a text compared with every name of a table
    // counts once, and so does a text found in several forms, such as UTF-8
    // and UTF-16), then one of its forms and a value it was compared with,
    // then one of the form's places, and puts the value (in the same form)
    // there. Returns the new size; 0, `data`
    // unchanged, when no text of a pair occurs in the input or the result
    // would be empty or longer than `maxSize`.
    static std::size_t replaceCompared(std::uint8_t *data, std::size_t size, std::size_t maxSize,
                                       const std::vector<ComparedPair> &pairs, std::minstd_rand &random);

private:
    const std::vector<ComparedPair> *pairsOfCorpusInput(const std::uint8_t *data, std::size_t size);

    Run m_run;
    std::vector<std::uint64_t> m_seen;
    std::unordered_map<std::uint64_t, std::vector<ComparedPair>> m_pairs;
};
