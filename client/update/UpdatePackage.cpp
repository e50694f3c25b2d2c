#include "client/update/UpdatePackage.h"

#include "client/update/EntryTree.h"
#include "client/update/PackageBlock.h"
#include "client/update/PackageDigest.h"
#include "client/update/RawLzma.h"
#include "client/update/UpdateFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Result = UpdatePackage::Result;

// The decoded block: anonymous memory of its own, in large pages where the
// system gives them (a block of tens of megabytes otherwise costs one page
// fault per 4 KiB as the decoder first writes it).
class Block
{
public:
    Block() = default;
    ~Block()
    {
        if (m_data)
            ::munmap(m_data, m_mapped);
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    bool allocate(std::size_t size)
    {
        m_mapped = std::max<std::size_t>(size, 1);
        void *data = ::mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED)
            return false;
        ::madvise(data, m_mapped, MADV_HUGEPAGE); // a hint; without it the block works all the same
        m_data = static_cast<std::uint8_t *>(data);
        return true;
    }
    std::uint8_t *get() const { return m_data; }

private:
    std::uint8_t *m_data = nullptr;
    std::size_t m_mapped = 0;
};

const std::uint8_t *bytesOf(const QByteArray &data, int offset)
{
    return reinterpret_cast<const std::uint8_t *>(data.constData()) + offset;
}

std::uint32_t littleEndian32(const QByteArray &data, int offset)
{
    const std::uint8_t *b = bytesOf(data, offset);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

// The whole package file, or a failure. Only regular files are read (a
// pipe or a device would block or never end), and no more than a package
// can hold. The file is checked after it was opened, without waiting on
// it, so nothing swapped in meanwhile is read instead.
Result readPackage(const QString &path, QByteArray &package)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Result::NotOpenable;
    QFile file;
    struct stat info = {};
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Result::NotOpenable;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > UpdatePackage::kMaxPackageSize)
        return Result::NotOpenable;
    package.resize(int(info.st_size));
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
    if (!block.allocate(size))
        return Result::NotAllocatable;
    std::uint8_t properties[RawLzma::kPropertiesSize];
    std::memcpy(properties, bytesOf(package, UpdatePackage::kDigestedOffset), sizeof properties);
    const bool decoded = RawLzma::decode(properties, bytesOf(package, UpdatePackage::kStreamOffset),
                                         std::size_t(package.size() - UpdatePackage::kStreamOffset),
                                         block.get(), size);
    return decoded ? Result::Unpacked : Result::DecodeFailed;
}

// One entry's failure, or Unpacked for an entry that can be written, with
// the folders on its way and its file name.
Result checkEntry(PackageBlock::Status status, const PackageBlock::Entry &entry, QStringList &folders,
                  QString &fileName)
{
    if (status == PackageBlock::Status::StreamError)
        return Result::StreamError;
    if (status == PackageBlock::Status::PathTooLong)
        return Result::LimitExceeded;
    if (entry.size != entry.data.size())
        return Result::SizeMismatch;
    if (!UpdateFolder::split(entry.path, folders, fileName))
        return Result::PathRefused;
    if (folders.size() > UpdatePackage::kMaxPathDepth)
        return Result::LimitExceeded;
    return Result::Unpacked;
}

Result readCount(PackageBlock &reader, qint32 &count)
{
    if (reader.readCount(count) != PackageBlock::Status::Ok)
        return Result::StreamError;
    if (count <= 0)
        return Result::NoEntries;
    return count > UpdatePackage::kMaxEntries ? Result::LimitExceeded : Result::Unpacked;
}

Result resultOf(EntryTree::Added added)
{
    switch (added) {
    case EntryTree::Added::Ok:
        break;
    case EntryTree::Added::TooManyFolders:
        return Result::LimitExceeded;
    case EntryTree::Added::Unwritable:
        return Result::NotWritable;
    }
    return Result::Unpacked;
}

// The look ahead: reads the block's entries in order into `tree` (each by
// where it lies in the block) up to the first failure, which it returns
// (Unpacked when there is none). The writing then writes the entries in the
// tree and ends with that failure, as if it had met it after them.
Result readEntries(const QByteArray &block, EntryTree &tree)
{
    PackageBlock reader(block, UpdatePackage::kMaxPathBytes);
    qint32 count = 0;
    Result result = readCount(reader, count);
    QStringList folders;
    QString fileName;
    for (qint32 i = 0; i < count && result == Result::Unpacked; ++i) {
        const qint64 at = reader.position();
        PackageBlock::Entry entry;
        result = checkEntry(reader.readEntry(entry), entry, folders, fileName);
        if (result == Result::Unpacked)
            result = resultOf(tree.add(folders, fileName, at));
    }
    return result;
}

// Writes the entries of the tree's folder `index`, already open as `folder`,
// in package order, then the folders in it, each made and opened once.
bool writeFolder(const QByteArray &block, const EntryTree &tree, int index, const UpdateFolder::OpenFolder &folder)
{
    PackageBlock reader(block, UpdatePackage::kMaxPathBytes);
    QStringList folders;
    QString fileName;
    for (const qint64 at : tree.folder(index).entries) {
        reader.setPosition(at);
        PackageBlock::Entry entry;
        reader.readEntry(entry); // read once already, without failure
        UpdateFolder::split(entry.path, folders, fileName);
        if (!folder.write(fileName, entry.data))
            return false;
    }
    for (const int below : tree.folder(index).folders) {
        const UpdateFolder::OpenFolder opened = folder.folder(tree.folder(below).name);
        if (!opened.isOpen() || !writeFolder(block, tree, below, opened))
            return false;
    }
    return true;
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

    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(block.get()), int(size));
    const UpdateFolder folder(m_updateFolder);
    EntryTree tree(kMaxFolders, folder.maxNameBytes());
    result = readEntries(bytes, tree);
    if (result == Result::LimitExceeded)
        return result;
    // Temporary files of a run that ended while writing are no update files.
    folder.removeLeftovers(kMaxPathDepth);
    if (!tree.isEmpty() && !writeFolder(bytes, tree, EntryTree::kRoot, folder.open()))
        return Result::NotWritable;
    return result;
}
