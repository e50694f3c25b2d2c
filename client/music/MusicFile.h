#pragma once
#include <QString>

// A music file opened once, read-only, and checked through its descriptor
// (fstat): a regular file or nothing. Whatever reads the file (the tag
// reader, the player) reads this descriptor, so a name swapped for a named
// pipe or a device between a check and an open cannot be read in its
// place. The open never waits: O_NONBLOCK returns at once on a named pipe
// without a writer (which is then refused), and changes nothing for a
// regular file.
class MusicFile
{
public:
    explicit MusicFile(const QString &path);
    ~MusicFile();
    MusicFile(const MusicFile &) = delete;
    MusicFile &operator=(const MusicFile &) = delete;

    // The open descriptor of a regular file, else -1.
    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // The open's errno when it failed (ENOENT for a missing file); 0 when
    // it opened, also when what it opened was no regular file.
    int openError() const { return m_openError; }
    // What was opened is no regular file (it is closed again).
    bool notRegular() const { return m_notRegular; }

private:
    int m_fd = -1;
    int m_openError = 0;
    bool m_notRegular = false;
};
