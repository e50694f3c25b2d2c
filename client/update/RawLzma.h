#pragma once
#include <cstddef>
#include <cstdint>

// Decoding of a raw LZMA stream (no container) as update packages carry
// it: 5 property bytes as the LZMA SDK defines them (the lc/lp/pb byte and
// the 32-bit little-endian dictionary size), a known decoded size, and no
// end marker required. The decoding itself is liblzma's.
namespace RawLzma {

constexpr int kPropertiesSize = 5;

// Decodes `stream` into exactly `size` bytes at `out`. True when the
// decoder delivered all `size` bytes without an error; input beyond what
// those bytes need is not read. False for properties liblzma refuses (for
// example lc + lp above 4), a corrupt stream, a stream that ends (or meets
// its end marker) before `size` bytes, or when liblzma cannot get memory.
// The dictionary is never made larger than the decoded size needs, so a
// property field asking for 4 GiB costs no more than `size` bytes.
bool decode(const std::uint8_t (&properties)[kPropertiesSize], const std::uint8_t *stream,
            std::size_t streamLength, std::uint8_t *out, std::size_t size);

} // namespace RawLzma
