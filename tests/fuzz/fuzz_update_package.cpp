// Update packages. The first input byte picks how the rest is used:
//  - even: the rest is a decoded block; it goes into a package with a good
//    digest and LZMA stream (the envelope passes, the block's parsing is
//    what is fuzzed);
//  - odd: the rest is the package file itself; with bit 1 set its digest is
//    made good first (so that the LZMA decoding is reached) and a decoded
//    size within the allowed range is cut to 64 KiB (the block is allocated
//    and cleared at its declared size; a larger one only costs time).
// Whatever the package holds, nothing is written outside the update folder,
// every file written is an entry of the package, the envelope's checks come
// in their documented order, and an unpacked package has every entry in the
// folder with exactly its data (a later entry of the same path replacing an
// earlier one).
#include "client/update/PackageDigest.h"
#include "client/update/UpdateFolder.h"
#include "client/update/UpdatePackage.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tools/updatepack/UpdatePackageWriter.h"

#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <cstring>

namespace {

using Result = UpdatePackage::Result;

constexpr std::uint32_t kFuzzBlockLimit = 1u << 16;

std::uint32_t sizeField(const QByteArray &package)
{
    std::uint32_t d = 0;
    for (int i = 3; i >= 0; --i)
        d = d << 8 | std::uint8_t(package[UpdatePackage::kSizeOffset + i]);
    return d;
}

void putSizeField(QByteArray &package, std::uint32_t d)
{
    for (int i = 0; i < 4; ++i)
        package[UpdatePackage::kSizeOffset + i] = char(d >> (8 * i));
}

bool digestGood(const QByteArray &package)
{
    std::uint8_t digest[PackageDigest::kSize];
    PackageDigest::sha1Digest(reinterpret_cast<const std::uint8_t *>(package.constData()) + UpdatePackage::kDigestedOffset,
                              std::size_t(package.size() - UpdatePackage::kDigestedOffset), digest);
    return std::memcmp(digest, package.constData() + UpdatePackage::kDigestOffset, sizeof digest) == 0;
}

// The entries of a decoded block as Qt's own data stream reads them: path
// -> data of the last entry with that path. False when the block does not
// hold `count` whole entries of matching sizes and acceptable paths.
bool referenceEntries(const QByteArray &block, QMap<QString, QByteArray> &entries)
{
    QDataStream in(block);
    in.setVersion(UpdatePackage::kDataStreamVersion);
    in.setByteOrder(QDataStream::BigEndian);
    QString header;
    qint32 count = 0;
    in >> header >> count;
    if (in.status() != QDataStream::Ok || count <= 0)
        return false;
    for (qint32 i = 0; i < count; ++i) {
        QString path;
        qint32 size = 0;
        QByteArray data;
        in >> path >> size >> data;
        QStringList folders;
        QString fileName;
        if (in.status() != QDataStream::Ok || size != data.size() || !UpdateFolder::split(path, folders, fileName))
            return false;
        folders.append(fileName);
        entries.insert(folders.join(QLatin1Char('/')), data);
    }
    return true;
}

// Every file below `root`, by its path relative to it.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    return files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const bool whole = (data[0] & 1) == 0;

    QByteArray package;
    QByteArray block; // the decoded block, when the envelope is known good
    if (whole) {
        UpdatePackageEncoding encoding;
        encoding.preset = 0;
        encoding.dictSize = 4096;
        encoding.endMarker = (data[0] & 2) != 0;
        QByteArray properties;
        QByteArray stream;
        FUZZ_CHECK(UpdatePackageWriter::encode(rest, encoding, properties, stream));
        package = UpdatePackageWriter::assemble(properties, std::uint32_t(rest.size()), stream);
        block = rest;
    } else {
        package = rest;
        if ((data[0] & 2) && package.size() >= UpdatePackage::kMinPackageSize) {
            if (qint64(sizeField(package)) <= UpdatePackage::kMaxBlockSize)
                putSizeField(package, sizeField(package) % kFuzzBlockLimit);
            UpdatePackageWriter::refreshDigest(package);
        }
    }

    QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    const QString folder = dir.filePath("update");
    FUZZ_CHECK(QDir().mkpath(folder));
    {
        QFile file(dir.filePath("package.bin"));
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(package) == package.size());
    }
    UpdatePackage unpacker(folder);
    unpacker.setFileName(dir.filePath("package.bin"));
    const Result result = unpacker.unpack();

    // The envelope's checks, in order.
    if (package.size() < UpdatePackage::kMinPackageSize) {
        FUZZ_CHECK(result == Result::TooShort);
    } else if (!digestGood(package)) {
        FUZZ_CHECK(result == Result::DigestMismatch);
    } else if (qint64(sizeField(package)) > UpdatePackage::kMaxBlockSize) {
        FUZZ_CHECK(result == Result::BlockTooLarge);
    } else {
        FUZZ_CHECK(result != Result::TooShort && result != Result::DigestMismatch
                   && result != Result::BlockTooLarge && result != Result::NotOpenable);
    }
    if (whole)
        FUZZ_CHECK(result != Result::DecodeFailed && result != Result::NotAllocatable);

    // Nothing beside the folder and the package, nothing in the folder that
    // was not an entry; an unpacked package's entries all there.
    FUZZ_CHECK(filesBelow(dir.path()).size() == filesBelow(folder).size() + 1);
    // A block the data stream cannot read is never unpacked. It is read
    // only for an unpacked package: a refused one has nothing to compare,
    // and the data stream's reading of a bogus length costs most of a run.
    if (result == Result::Unpacked && whole) {
        QMap<QString, QByteArray> entries;
        FUZZ_CHECK(referenceEntries(block, entries));
        FUZZ_CHECK(filesBelow(folder).size() == entries.size());
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            QFile file(folder + QLatin1Char('/') + it.key());
            FUZZ_CHECK(file.open(QIODevice::ReadOnly));
            FUZZ_CHECK(file.readAll() == it.value());
        }
    }
    if (whole) {
        // Only entries of the package were written (those before a
        // failure): each file's name is in the block, as the data stream
        // holds texts (UTF-16, big-endian). A file left from an unfinished
        // write would not be.
        for (const QString &file : filesBelow(folder)) {
            QByteArray name;
            for (const QChar c : file.section(QLatin1Char('/'), -1)) {
                name.append(char(c.unicode() >> 8));
                name.append(char(c.unicode() & 0xFF));
            }
            FUZZ_CHECK(block.contains(name));
        }
    }
    return 0;
}
