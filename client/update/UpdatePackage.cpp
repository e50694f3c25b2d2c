#include "client/update/UpdatePackage.h"

#include "client/update/PackageDigest.h"
#include "client/update/RawLzma.h"
#include "client/update/UpdateFolder.h"

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Result = UpdatePackage::Result;

struct FreeBlock
{
    void operator()(std::uint8_t *block) const { std::free(block); }
};
using Block = std::unique_ptr<std::uint8_t, FreeBlock>;

const std::uint8_t *bytesOf(const QByteArray &data, int offset)
{
    return reinterpret_cast<const std::uint8_t *>(data.constData()) + offset;
}

std::uint32_t littleEndian32(const QByteArray &data, int offset)
{
    const std::uint8_t *b = bytesOf(data, offset);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

// The whole package file, or a failure. Only regular files are read, and
// no more than a package can hold.
Result readPackage(const QString &path, QByteArray &package)
{
    if (!QFileInfo(path).isFile())
        return Result::NotOpenable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > UpdatePackage::kMaxPackageSize)
        return Result::NotOpenable;
    package.resize(int(file.size()));
    if (file.read(package.data(), package.size()) != package.size())
        return Result::NotOpenable;
    return package.size() < UpdatePackage::kMinPackageSize ? Result::TooShort : Result::Unpacked;
}

bool digestMatches(const QByteArray &package)
{
    std::uint8_t digest[PackageDigest::kSize];
    UpdatePackage::sha1Digest(bytesOf(package, UpdatePackage::kDigestedOffset),
                              std::size_t(package.size() - UpdatePackage::kDigestedOffset), digest);
    return std::memcmp(digest, bytesOf(package, UpdatePackage::kDigestOffset), PackageDigest::kSize) == 0;
}

Result decodeBlock(const QByteArray &package, Block &block, std::size_t &size)
{
    size = littleEndian32(package, UpdatePackage::kSizeOffset);
    if (qint64(size) > UpdatePackage::kMaxBlockSize)
        return Result::BlockTooLarge;
    block.reset(static_cast<std::uint8_t *>(std::malloc(size > 0 ? size : 1)));
    if (!block)
        return Result::NotAllocatable;
    std::uint8_t properties[RawLzma::kPropertiesSize];
    std::memcpy(properties, bytesOf(package, UpdatePackage::kDigestedOffset), sizeof properties);
    const bool decoded = RawLzma::decode(properties, bytesOf(package, UpdatePackage::kStreamOffset),
                                         std::size_t(package.size() - UpdatePackage::kStreamOffset),
                                         block.get(), size);
    return decoded ? Result::Unpacked : Result::DecodeFailed;
}

Result writeEntries(const char *block, std::size_t size, UpdateFolder &folder)
{
    const QByteArray bytes = QByteArray::fromRawData(block, int(size));
    QDataStream in(bytes);
    in.setVersion(UpdatePackage::kDataStreamVersion);
    in.setByteOrder(QDataStream::BigEndian);

    QString header;
    in >> header;
    if (in.status() != QDataStream::Ok)
        return Result::StreamError;
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return Result::StreamError;
    if (count <= 0)
        return Result::NoEntries;

    for (qint32 i = 0; i < count; ++i) {
        QString path;
        qint32 entrySize = 0;
        QByteArray data;
        in >> path >> entrySize >> data;
        if (in.status() != QDataStream::Ok)
            return Result::StreamError;
        if (entrySize != data.size())
            return Result::SizeMismatch;
        QStringList folders;
        QString fileName;
        if (!UpdateFolder::split(path, folders, fileName))
            return Result::PathRefused;
        if (!folder.write(path, data))
            return Result::NotWritable;
    }
    return Result::Unpacked;
}

} // namespace

UpdatePackage::UpdatePackage(const QString &updateFolder) : m_updateFolder(QDir::cleanPath(updateFolder)) {}

void UpdatePackage::sha1Digest(const std::uint8_t *bytes, std::size_t length, std::uint8_t (&out)[20])
{
    PackageDigest::sha1Digest(bytes, length, out);
}

UpdatePackage::Result UpdatePackage::unpack()
{
    QByteArray package;
    Result result = readPackage(QDir(m_updateFolder).absoluteFilePath(m_fileName), package);
    if (result != Result::Unpacked)
        return result;
    if (!digestMatches(package))
        return Result::DigestMismatch;

    Block block;
    std::size_t size = 0;
    result = decodeBlock(package, block, size);
    if (result != Result::Unpacked)
        return result;
    package.clear(); // only the block is needed from here on

    UpdateFolder folder(m_updateFolder);
    return writeEntries(reinterpret_cast<const char *>(block.get()), size, folder);
}
