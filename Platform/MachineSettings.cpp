/*
 * Maps registry-style value paths onto lines of .conf files under the first XDG config folder.
 * machineSettingsFile builds the file path from the key parts, and readMachineSetting scans that
 * file for "name=text".
 */
#include "MachineSettings.h"

#include <cstdlib>
#include <fstream>
#include <vector>

namespace zel::platform {
namespace {
std::vector<std::string> splitBackslashes(const std::string& s)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = s.find('\\', start);
        // Empty parts are kept: two adjacent backslashes, or a trailing one, yield an empty
        // string, which the caller then rejects.
        parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}
} // namespace

std::string systemConfigFolder()
{
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    // Only the text before the first ':' counts; trailing slashes are trimmed, and an empty result
    // falls back to /etc/xdg.
    std::string first = dirs ? std::string(dirs).substr(0, std::string(dirs).find(':')) : std::string();
    while (first.size() > 1 && first.back() == '/')
        first.pop_back();
    return first.empty() ? "/etc/xdg" : first;
}

std::string machineSettingsFile(const std::string& valuePath)
{
    // ROOT, SOFTWARE, at least one key, the value name.
    auto parts = splitBackslashes(valuePath);
    if (parts.size() < 4)
        return {};
    std::string file = systemConfigFolder();
    // Skips the first two parts, which are not checked, and the last, the value name;
    // "R\S\V\K\Level" gives "<folder>/V/K.conf".
    for (size_t i = 2; i + 1 < parts.size(); ++i) {
        // Refusing empty, ".", ".." and slash-bearing parts keeps the file inside the config
        // folder.
        if (parts[i].empty() || parts[i] == "." || parts[i] == ".." || parts[i].find('/') != std::string::npos)
            return {};
        file += "/" + parts[i];
    }
    return file + ".conf";
}

std::string readMachineSetting(const std::string& valuePath)
{
    std::string file = machineSettingsFile(valuePath);
    if (file.empty())
        return {};
    // rfind always finds a backslash here, because a valid file path needed at least four parts.
    std::string name = valuePath.substr(valuePath.rfind('\\') + 1);
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Drops a trailing CR so that files with CRLF line ends still match.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first line that begins with the name directly followed by '=' wins: "Level=0.5"
        // gives "0.5", and "LevelX=1" does not match.
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == '=')
            return line.substr(name.size() + 1);
    }
    return {};
}

} // namespace zel::platform
