/*
 * Picks the folder for log files. It tries the desktop named in the XDG user-dirs file, else
 * $HOME/Desktop, and keeps that only if it is an existing directory; otherwise it uses the home
 * folder, else "/". The no-argument locate reads HOME (falling back to the password database) and
 * XDG_CONFIG_HOME. It passes both to the two-argument locate, which does all the choosing and
 * reads no environment itself.
 */
#include "libs/devlib_common/DesktopFolder.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devlib {

namespace {

bool isFolder(const std::string &path)
{
    struct stat st{};
    // An empty path fails before stat is called, and only existing directories count.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string variable(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string passwordHome()
{
    struct passwd pw{};
    struct passwd *found = nullptr;
    char buffer[4096];
    // A failed lookup, including one whose entry does not fit the 4096-byte buffer, gives an empty
    // text.
    if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

// XDG_DESKTOP_DIR="$HOME/Desktop" as user-dirs.dirs writes it: a quoted
// value that is absolute or starts with $HOME.
std::string configuredDesktop(const std::string &home, const std::string &configHome)
{
    std::ifstream file(configHome + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DESKTOP_DIR=";
    std::string found;
    while (std::getline(file, line)) {
        // Only lines with the key at the very start count, so indented or commented lines are
        // skipped.
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // "$HOME/Desktop" becomes home + "/Desktop". A value that is still relative after this is
        // ignored.
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        if (!value.empty() && value.front() == '/')
            found = value; // the last line counts
    }
    return found;
}

} // namespace

std::string DesktopFolder::locate()
{
    std::string home = variable("HOME");
    if (home.empty())
        home = passwordHome();
    return locate(home, variable("XDG_CONFIG_HOME"));
}

std::string DesktopFolder::locate(const std::string &home, const std::string &configHome)
{
    // An unset or relative XDG_CONFIG_HOME falls back to home + "/.config".
    const std::string config = configHome.empty() || configHome.front() != '/' ? home + "/.config" : configHome;
    std::string desktop = configuredDesktop(home, config);
    if (desktop.empty() && !home.empty())
        desktop = home + "/Desktop";
    if (isFolder(desktop))
        return desktop;
    if (!home.empty())
        return home;
    return "/";
}

} // namespace devlib
