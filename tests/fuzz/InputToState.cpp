/*
 * Remembers which inputs the fuzzer has handed over. For one handed over again, it replaces a text
 * the input holds with a value the target compared that text with. mutate gets the input's pairs
 * from pairsOfCorpusInput, which records them through ComparisonLog on the second hand-over and
 * keeps them by hash. It then passes them to replaceCompared, which edits data in place.
 */
#include "tests/fuzz/InputToState.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

// FNV-1a; 0 marks an empty slot of the seen table.
std::uint64_t hashOf(const std::uint8_t *data, std::size_t size)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    return hash ? hash : 1;
}

// Where `text` occurs in the input, at most kPlacesPerText places.
std::vector<std::size_t> placesOf(const std::uint8_t *data, std::size_t size, const std::string &text)
{
    std::vector<std::size_t> places;
    if (text.empty())
        return places;
    const std::uint8_t *end = data + size;
    const auto *first = reinterpret_cast<const std::uint8_t *>(text.data());
    // Each search resumes one byte past the last hit, so overlapping occurrences count: "aa" in
    // "aaa" is found at 0 and 1.
    for (const std::uint8_t *at = data; places.size() < InputToState::kPlacesPerText; ++at) {
        at = std::search(at, end, first, first + text.size());
        if (at == end)
            break;
        places.push_back(std::size_t(at - data));
    }
    return places;
}

} // namespace

InputToState::InputToState(Run run) : m_run(std::move(run)), m_seen(kSeenSlots, 0) {}

std::size_t InputToState::mutate(std::uint8_t *data, std::size_t size, std::size_t maxSize, std::minstd_rand &random)
{
    const std::vector<ComparedPair> *pairs = pairsOfCorpusInput(data, size);
    return pairs ? replaceCompared(data, size, maxSize, *pairs, random) : 0;
}

const std::vector<ComparedPair> *InputToState::pairsOfCorpusInput(const std::uint8_t *data, std::size_t size)
{
    // A first hand-over only marks its slot and returns null; a second one with the same hash
    // records. Two inputs sharing a slot overwrite each other's mark.
    const std::uint64_t hash = hashOf(data, size);
    const auto kept = m_pairs.find(hash);
    if (kept != m_pairs.end())
        return &kept->second;
    std::uint64_t &slot = m_seen[hash % kSeenSlots];
    if (slot != hash) {
        slot = hash;
        return nullptr;
    }
    // The pairs of every kept input are dropped at once when the limit is reached.
    if (m_pairs.size() >= kKeptInputs)
        m_pairs.clear();
    std::vector<ComparedPair> pairs = ComparisonLog::record([&] { m_run(data, size); });
    return &m_pairs.emplace(hash, std::move(pairs)).first->second;
}

std::size_t InputToState::replaceCompared(std::uint8_t *data, std::size_t size, std::size_t maxSize,
                                          const std::vector<ComparedPair> &pairs, std::minstd_rand &random)
{
    // Each compared text that the input holds in some form -> (form, value
    // in that form) for every value it was compared with.
    using Change = std::pair<const std::string *, const std::string *>;
    std::map<std::string, std::vector<Change>> changes;
    const auto held = [&](const std::string &form) {
        return !form.empty() && std::search(data, data + size, form.begin(), form.end()) != data + size;
    };
    for (const ComparedPair &pair : pairs) {
        // Keying by the stand-for text puts a text's UTF-8 and UTF-16 forms under one entry, so
        // each text gets one chance.
        if (held(pair.left))
            changes[pair.textOfLeft()].push_back({&pair.left, &pair.right});
        if (held(pair.right))
            changes[pair.textOfRight()].push_back({&pair.right, &pair.left});
    }
    if (changes.empty())
        return 0;
    const auto chosen = std::next(changes.begin(), std::ptrdiff_t(random() % changes.size()));
    const auto [form, with] = chosen->second[random() % chosen->second.size()];
    const std::string &text = *form;
    const std::string &value = *with;
    // places is never empty, because held found this same form in the input.
    const std::vector<std::size_t> places = placesOf(data, size, text);
    const std::size_t at = places[random() % places.size()];

    // Size 10, text "ab" at 3, value "abcd": newSize is 12, checked against maxSize before
    // anything moves; then the 5 tail bytes move from 5 to 7 and the value goes in at 3.
    const std::size_t newSize = size - text.size() + value.size();
    if (newSize == 0 || newSize > maxSize)
        return 0;
    std::memmove(data + at + value.size(), data + at + text.size(), size - at - text.size());
    std::memcpy(data + at, value.data(), value.size());
    return newSize;
}
