#pragma once
#include <string>
#include <string_view>

namespace Zel::Q2 {

// Longest content path, terminator included.
constexpr int kContentPathCapacity = 1024;

// "/" or "\" first, or a letter from "A" up followed by ":".
bool isAbsoluteContentPath(std::string_view path);
// A drive letter or a leading "\": a path that only means something on Windows.
bool isWindowsAbsolutePath(std::string_view path);
// True when a "/" or "\" separated component is "..".
bool hasParentStep(std::string_view path);
// The path up to and including its last "/" or "\"; empty when it has none.
std::string baseFolderOf(std::string_view path);
// The last "/" or "\" separated component.
std::string_view fileNameOf(std::string_view path);

// Builds the path of a file that a map or description names, with "\" turned into
// "/". Relative names go under baseFolder; a Windows absolute name is looked
// up by its file name under baseFolder; a "/" absolute name is kept when
// keepAbsolute is set, else looked up by its file name. Refuses (false)
// names with a ".." step, without a file name, or too long for a content path.
bool contentPathUnder(const std::string& baseFolder, std::string_view name, bool keepAbsolute, std::string& out);

} // namespace Zel::Q2
