#pragma once
#include "client/update/UpdatePackageLimits.h"

#include <QString>

#include <cstdint>

// An update package and its unpacking into the update folder.
//
// Package file (n bytes, integers little-endian):
//   0    128  not read
//   128   20  digest of bytes 148 .. n-1 (PackageDigest: SHA-1, bit length
//             modulo 2^32)
//   148    5  LZMA properties
//   153    4  D, unsigned: size of the decoded block
//   157       raw LZMA stream (no container, no end marker required)
// Decoded block, a Qt data stream of version 14 (big-endian): a header text
// (not used), a signed 32-bit entry count C, then C entries of path text
// ("/" separating its parts, relative to the update folder), signed 32-bit
// size and byte array. Bytes after the last entry are ignored.
//
// The digest proves that a package arrived whole; it does not say who made
// it. Nothing here checks a package's origin.
//
// `unpackUpdatePackage` reads the file named with `setFileName` (a relative
// name is taken inside the update folder), checks it and writes its entries
// into the update folder through UpdateFolder, which keeps every entry
// inside it. The entries are read once ahead (EntryTree) and then written
// folder by folder, each folder made and opened once; within a folder in
// package order, a later entry of the same path replacing an earlier one.
// A package that fails at an entry has the entries before it written, and
// they stay; when writing itself fails (a full disk, a file or a link in
// the folder where the package has a folder), which of the entries were
// written follows the folder order. A package beyond the limits below
// writes nothing. Temporary files that an earlier unpacking
// left when it ended while writing are removed before the first entry. Nothing is logged; the
// process's working folder is never changed. Runs on the calling thread
// and blocks it: the whole package and the whole decoded block are held in
// memory before the first file is written.
class UpdatePackage
{
public:
    // Why an unpacking ended; every value but Unpacked is a failure.
    enum class Result {
        Unpacked,
        NotOpenable,     // missing, not a regular file, unreadable, or over kMaxPackageSize
        TooShort,        // fewer than kMinPackageSize bytes
        DigestMismatch,
        BlockTooLarge,   // D above kMaxBlockSize, refused before any allocation
        NotAllocatable,  // D bytes could not be allocated
        DecodeFailed,    // the decoder failed or delivered fewer than D bytes
        StreamError,     // the header, the count or an entry could not be read
        NoEntries,       // a count of 0 or below
        SizeMismatch,    // an entry's size differs from its data's length
        PathRefused,     // an entry path that would leave the update folder
        NotWritable,     // a target that could not be written (or no update folder)
        LimitExceeded,   // more than kMaxEntries entries or kMaxFolders folders in all, or a path
                         // over kMaxPathBytes bytes or kMaxPathDepth folders: refused before
                         // anything is written
    };

    static constexpr int kMinPackageSize = 158;
    static constexpr int kDigestOffset = 128;
    static constexpr int kDigestedOffset = 148;
    static constexpr int kSizeOffset = 153;
    static constexpr int kStreamOffset = 157;
    static constexpr int kDataStreamVersion = 14;
    // A block larger than this is refused before it is allocated.
    static constexpr qint64 kMaxBlockSize = UpdatePackageLimits::kMaxBlockSize;
    // Room for the stream of the largest block, with incompressible data.
    static constexpr qint64 kMaxPackageSize = kMaxBlockSize + (qint64(64) << 20);
    // What a package may hold (UpdatePackageLimits says why).
    static constexpr qint32 kMaxEntries = UpdatePackageLimits::kMaxEntries;
    static constexpr int kMaxPathBytes = UpdatePackageLimits::kMaxPathBytes;
    static constexpr int kMaxPathDepth = UpdatePackageLimits::kMaxPathDepth;
    static constexpr int kMaxFolders = UpdatePackageLimits::kMaxFolders;

    explicit UpdatePackage(const QString &updateFolder);

    // The package file; keeps the last name given.
    void setFileName(const QString &fileName) { m_fileName = fileName; }
    QString fileName() const { return m_fileName; }
    QString updateFolder() const { return m_updateFolder; }

    // True when every entry was written.
    bool unpackUpdatePackage() { return unpack() == Result::Unpacked; }
    Result unpack();

    // SHA-1 of a byte range as packages carry it (see PackageDigest).
    static void sha1Digest(const std::uint8_t *bytes, std::size_t length, std::uint8_t (&out)[20]);

private:
    QString m_updateFolder;
    QString m_fileName;
};
