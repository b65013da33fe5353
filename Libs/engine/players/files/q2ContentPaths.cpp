/*
 * Checks and builds the "/" separated content paths that maps and descriptions name, placing
 * relative or Windows-only names under a base folder.
 */
#include "q2ContentPaths.h"

namespace Zel::Q2 {
namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }
} // namespace

bool isAbsoluteContentPath(std::string_view path)
{
    if (path.empty())
        return false;
    if (isSeparator(path[0]))
        return true;
    unsigned char c = static_cast<unsigned char>(path[0]);
    // Any byte from 'A' through 0x7f before ':' counts, as in C:\x; the unsigned cast keeps bytes
    // above 0x7f out.
    return path.size() >= 2 && c >= 'A' && c <= 0x7f && path[1] == ':';
}

bool isWindowsAbsolutePath(std::string_view path)
{
    return isAbsoluteContentPath(path) && path[0] != '/';
}

bool hasParentStep(std::string_view path)
{
    size_t start = 0;
    // The `<=` bound also tests the empty component after a trailing separator; "a/../b" is split
    // into "a", ".." and "b".
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        if (path.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

std::string baseFolderOf(std::string_view path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string_view fileNameOf(std::string_view path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool contentPathUnder(const std::string& baseFolder, std::string_view name, bool keepAbsolute, std::string& out)
{
    out.clear();
    if (name.empty() || hasParentStep(name) || fileNameOf(name).empty())
        return false;
    if (isAbsoluteContentPath(name)) {
        if (keepAbsolute && name[0] == '/')
            out.assign(name);
        else
            out = baseFolder + std::string(fileNameOf(name));
    } else {
        // Example: base "/lib/maps/" with "sub\kick.wav" gives "/lib/maps/sub/kick.wav", and with
        // "C:\s\kick.wav" gives "/lib/maps/kick.wav".
        out = baseFolder + std::string(name);
    }
    for (char& c : out)
        if (c == '\\')
            c = '/';
    // The capacity counts the terminator, so 1023 characters is the longest path accepted.
    if (out.size() >= size_t(kContentPathCapacity)) {
        out.clear();
        return false;
    }
    return true;
}

} // namespace Zel::Q2
