#pragma once
#include <QByteArray>

#include <cstdint>
#include <memory>

struct SHAstate_st;

// The digest an update package carries: SHA-1 (FIPS 180-4) with one
// difference that existing packages rely on: the message's bit length in
// the final padding is taken modulo 2^32. Below 512 MiB of input this is
// plain SHA-1; from 512 MiB on the two differ.
//
// Feed the input with `addData` in any number of pieces, then take
// `result` once (20 bytes). An object is used for one digest only.
class PackageDigest
{
public:
    static constexpr int kSize = 20;

    PackageDigest();
    ~PackageDigest();
    PackageDigest(const PackageDigest &) = delete;
    PackageDigest &operator=(const PackageDigest &) = delete;

    void addData(const void *data, std::size_t length);
    QByteArray result();

    // One call over a byte range, into a 20-byte output.
    static void sha1Digest(const std::uint8_t *bytes, std::size_t length, std::uint8_t (&out)[kSize]);

private:
    std::unique_ptr<SHAstate_st> m_state;
};
