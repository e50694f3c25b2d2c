#include "client/update/PackageDigest.h"

// The one-shot and EVP interfaces hide the bit counter that the package
// digest needs to cut; the low-level interface is deprecated, not gone.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstring>

PackageDigest::PackageDigest() : m_state(std::make_unique<SHA_CTX>())
{
    SHA1_Init(m_state.get());
}

PackageDigest::~PackageDigest() = default;

void PackageDigest::addData(const void *data, std::size_t length)
{
    SHA1_Update(m_state.get(), data, length);
}

QByteArray PackageDigest::result()
{
    // Nh holds the bits of the message length above 2^32 bits: cleared,
    // the padding carries the length modulo 2^32.
    m_state->Nh = 0;
    QByteArray digest(kSize, '\0');
    SHA1_Final(reinterpret_cast<unsigned char *>(digest.data()), m_state.get());
    return digest;
}

void PackageDigest::sha1Digest(const std::uint8_t *bytes, std::size_t length, std::uint8_t (&out)[kSize])
{
    PackageDigest digest;
    digest.addData(bytes, length);
    const QByteArray result = digest.result();
    std::memcpy(out, result.constData(), kSize);
}
