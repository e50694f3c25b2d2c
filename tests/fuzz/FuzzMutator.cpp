// The mutation every fuzz target is linked with: libFuzzer's own
// (dictionary, its table of recent comparisons, random changes, crossing
// with other inputs) for new inputs, and for an input of the corpus a
// value the target compared a text of the input with, put in that text's
// place (InputToState); the later mutations of the same pick, made on that
// changed input, are libFuzzer's again. The run that records an input's
// comparisons is not one of libFuzzer's: it adds no coverage, and a fault
// in it is one of an input libFuzzer has already run.
#include "tests/fuzz/InputToState.h"

#include <cstddef>
#include <cstdint>
#include <random>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t *data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t *data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    static InputToState comparedValues([](const std::uint8_t *input, std::size_t length) {
        LLVMFuzzerTestOneInput(input, length);
    });
    std::minstd_rand random(seed);
    if (const std::size_t replaced = comparedValues.mutate(data, size, maxSize, random))
        return replaced;
    return LLVMFuzzerMutate(data, size, maxSize);
}
