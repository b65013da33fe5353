#pragma once
// The texts a sample player keeps beside its content: the ContentInfo text
// and the path of shared content that could not be loaded yet, with the
// property answers built from them. Control thread only.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zel::Q2 {

struct ContentTexts {
    ContentTexts() = default;
    ~ContentTexts();
    ContentTexts(const ContentTexts&) = delete;
    ContentTexts& operator=(const ContentTexts&) = delete;

    // A copy of text up to its first zero within size; below 2 bytes clears it.
    void setInfo(const char* text, size_t size);
    // Drops the pending path and the info text.
    void clear();

    // The info text (n = length + 1), or null and 0.
    void* infoProperty(int32_t& n);
    // The pending path, else samplePath (n = length + 1), or null and 0.
    void* pathProperty(char* samplePath, int32_t& n);
    // 'Q2ls' (the loaded path) or 'Q2ms' (the pending one): a new
    // ContentEntry with the info text that the caller frees, or null.
    void* entryProperty(bool missing, const char* samplePath, int32_t& n) const;

    // A path property's text up to its first zero within size ("" for none).
    static std::string pathOf(const void* data, uint32_t size);
    // The paths of 'Q2sd' (old) or 'Q2sr' (old, new: an empty new path is a
    // deletion, newPath null); false when data holds fewer pointers.
    static bool movedPaths(uint32_t id, const void* data, uint32_t size, const char** oldPath, const char** newPath);

    std::string pending;
    char* info = nullptr; // std::malloc'd
};

} // namespace Zel::Q2
