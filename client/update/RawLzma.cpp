#include "client/update/RawLzma.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The decoder, freed however decoding ends.
class Decoder
{
public:
    ~Decoder() { lzma_end(&stream); }
    lzma_stream stream = LZMA_STREAM_INIT;
};

} // namespace

bool RawLzma::decode(const std::uint8_t (&properties)[kPropertiesSize], const std::uint8_t *stream,
                     std::size_t streamLength, std::uint8_t *out, std::size_t size)
{
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, properties, kPropertiesSize) != LZMA_OK)
        return false;
    // Nothing can refer further back than what was decoded, so a dictionary
    // of the decoded size gives the same output as a larger one.
    auto *options = static_cast<lzma_options_lzma *>(filters[0].options);
    const std::size_t needed = std::max<std::size_t>(size, LZMA_DICT_SIZE_MIN);
    if (options->dict_size > needed)
        options->dict_size = std::uint32_t(needed);

    Decoder decoder;
    const lzma_ret init = lzma_raw_decoder(&decoder.stream, filters);
    std::free(filters[0].options);
    if (init != LZMA_OK)
        return false;

    lzma_stream &s = decoder.stream;
    s.next_in = stream;
    s.avail_in = streamLength;
    s.next_out = out;
    s.avail_out = size;
    // The decoded size is known: decoding stops as soon as it is reached,
    // whatever follows in the stream.
    while (s.avail_out > 0) {
        const lzma_ret result = lzma_code(&s, s.avail_in > 0 ? LZMA_RUN : LZMA_FINISH);
        if (result != LZMA_OK)
            break; // an error, or the end marker before `size` bytes
    }
    return s.avail_out == 0;
}
