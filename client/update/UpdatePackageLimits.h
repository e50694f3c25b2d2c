#pragma once
#include <QtGlobal>

// What an update package may hold. UpdatePackage refuses a package beyond
// these before it writes anything, and the package writer program
// (tools/updatepack) refuses to pack a folder beyond them, so that it never
// writes a package Tavro will not unpack. Beyond them, files would cost far
// more than the package itself (a path of hundreds of megabytes, folders
// nested far past what a path can name, a count that keeps the unpacking
// thread busy for many seconds).
struct UpdatePackageLimits
{
    // A decoded block larger than this is refused before it is allocated.
    static constexpr qint64 kMaxBlockSize = qint64(1) << 30;
    static constexpr qint32 kMaxEntries = 65536;
    // An entry path's length in the file-name encoding.
    static constexpr int kMaxPathBytes = 4096;
    // The folders on an entry's way, its file name aside.
    static constexpr int kMaxPathDepth = 64;
    // The folders a package's entries name, existing ones included: entries,
    // depth and path length alone let a few kilobytes make millions of folders.
    static constexpr int kMaxFolders = 65536;
};
