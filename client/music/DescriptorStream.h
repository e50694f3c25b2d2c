#pragma once
#include <taglib/tiostream.h>

#include <QByteArray>

// A read-only TagLib stream over a descriptor the caller opened and keeps
// open: tags are read from the file that was checked, never from whatever
// the name points to later, and never with write access. Reads use their
// own offset (pread), so the descriptor's offset is left for others (a
// player reading the same descriptor). Writes do nothing.
class DescriptorStream : public TagLib::IOStream
{
public:
    // `name` only tells the format by its extension; it is never opened.
    DescriptorStream(int fd, const QByteArray &name) : m_fd(fd), m_name(name) {}

    TagLib::FileName name() const override { return m_name.constData(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector &) override {}
    void insert(const TagLib::ByteVector &, unsigned long = 0, unsigned long = 0) override {}
    void removeBlock(unsigned long = 0, unsigned long = 0) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return m_fd >= 0; }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return m_offset; }
    long length() override;
    void truncate(long) override {}

private:
    int m_fd;
    QByteArray m_name;
    long m_offset = 0;
};
