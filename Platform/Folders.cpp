/*
 * Derives per-user folders from environment variables with home-relative fallbacks, and creates a
 * folder chain one component at a time.
 */
#include "Folders.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::platform {
namespace {
std::string envOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    // An unset variable and an empty one both take the fallback.
    if (v && *v)
        return v;
    return fallback;
}

std::string trimSlash(std::string s)
{
    // A lone "/" is kept so that the root never trims to empty; "/a//" becomes "/a".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}
} // namespace

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return trimSlash(home);
    // Without HOME, the password entry of the real user is used, and "/tmp" as the last resort.
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return trimSlash(pw->pw_dir);
    return "/tmp";
}

std::string programFilesFolder() { return trimSlash(envOr("ProgramFiles", "/opt")); }
std::string userDataFolder() { return trimSlash(envOr("XDG_DATA_HOME", homeFolder() + "/.local/share")); }
std::string userConfigFolder() { return trimSlash(envOr("XDG_CONFIG_HOME", homeFolder() + "/.config")); }
std::string userCacheFolder() { return trimSlash(envOr("XDG_CACHE_HOME", homeFolder() + "/.cache")); }

bool makeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading "/": "/a/b" tries "/a", then the whole "/a/b",
        // because substr with npos takes the full path.
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        // mkdir failures, such as a folder that already exists, are ignored; success is judged
        // only by the final stat.
        if (!partial.empty())
            ::mkdir(partial.c_str(), 0755);
    }
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace zel::platform
