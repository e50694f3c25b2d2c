#include "client/music/DescriptorStream.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

TagLib::ByteVector DescriptorStream::readBlock(unsigned long length)
{
    TagLib::ByteVector data(static_cast<unsigned int>(length), 0);
    unsigned long got = 0;
    while (got < length) {
        const ssize_t n = ::pread(m_fd, data.data() + got, length - got, off_t(m_offset) + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<unsigned long>(n);
    }
    m_offset += long(got);
    data.resize(static_cast<unsigned int>(got));
    return data;
}

void DescriptorStream::seek(long offset, Position p)
{
    const long base = p == Beginning ? 0 : p == Current ? m_offset : length();
    m_offset = base + offset < 0 ? 0 : base + offset;
}

long DescriptorStream::length()
{
    struct stat info = {};
    return ::fstat(m_fd, &info) == 0 ? long(info.st_size) : 0;
}
