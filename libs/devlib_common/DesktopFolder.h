#pragma once
#include <string>

namespace devlib {

// The user's desktop folder, where the device libraries keep "RVLog.txt".
//
// The XDG desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs in
// $XDG_CONFIG_HOME, else ~/.config; $HOME/Desktop when it names none) when
// that folder exists, else the home folder ($HOME, else the password
// database's). Never empty: "/" when nothing else is known.
class DesktopFolder
{
public:
    static std::string locate();
    // The same with the environment given (empty texts for unset variables).
    static std::string locate(const std::string &home, const std::string &configHome);
};

} // namespace devlib
