#pragma once
#include "sim/hid/SimFirmware.h"

#include <string>
#include <vector>

namespace hidsim {

// One line per report exchange with a simulated device:
//   <exchange>\t<interface path>\t<outcome>\t<bytes>
// exchange "set-feature", "get-feature" or "read-input"; outcome "ok" or the
// errno name ("ENODEV", "EIO", ...); bytes in lower-case hex separated by
// blanks: a write's bytes as passed, a read's bytes as returned (empty
// when the read failed). Appended to a file with one write per line, and
// kept in memory when asked. Not locked: the backend calls it under its
// own lock.
class SimJournal
{
public:
    void setFile(const std::string &path) { m_file = path; }
    void keepLines(bool keep) { m_keep = keep; }

    void record(const char *exchange, const std::string &path, int error, const std::uint8_t *bytes,
                std::size_t length);
    const std::vector<std::string> &lines() const { return m_lines; }
    std::vector<std::string> take();

    static std::string hex(const std::uint8_t *bytes, std::size_t length);
    static std::string errorName(int error);

private:
    std::string m_file;
    bool m_keep = false;
    bool m_fileFailed = false;
    std::vector<std::string> m_lines;
};

} // namespace hidsim
