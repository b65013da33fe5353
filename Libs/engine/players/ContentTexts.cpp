/*
 * Owns a malloc'd info text and a pending path, and turns them into property answers: a pointer
 * plus a byte count that includes the terminator. It also reads the path pointers out of move
 * messages. setInfo and clear free the old text before replacing it, so info always owns at most
 * one allocation.
 */
#include "ContentTexts.h"

#include "Q2ContentPool.h"
#include "zelFourCC.h"

#include <cstdlib>
#include <cstring>

namespace Zel::Q2 {

ContentTexts::~ContentTexts() { std::free(info); }

void ContentTexts::setInfo(const char* text, size_t size)
{
    std::free(info);
    info = nullptr;
    // Below 2 bytes there is no room for a character plus a terminator, so info stays null.
    if (!text || size < 2)
        return;
    // strnlen bounds the copy when the text has no terminator. For example, "abc" with size 10
    // gives length 3 and a 4-byte allocation.
    const size_t length = strnlen(text, size);
    info = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(info, text, length);
    info[length] = 0;
}

void ContentTexts::clear()
{
    pending.clear();
    std::free(info);
    info = nullptr;
}

void* ContentTexts::infoProperty(int32_t& n)
{
    n = info ? int32_t(std::strlen(info)) + 1 : 0;
    return info;
}

void* ContentTexts::pathProperty(char* samplePath, int32_t& n)
{
    // A non-empty pending path wins over the loaded samplePath.
    char* path = !pending.empty() ? pending.data() : samplePath;
    n = path ? int32_t(std::strlen(path)) + 1 : 0;
    return path;
}

void* ContentTexts::entryProperty(bool missing, const char* samplePath, int32_t& n) const
{
    // A null samplePath also yields null with n left unchanged.
    const char* path = missing ? (pending.empty() ? nullptr : pending.c_str()) : samplePath;
    if (!path)
        return nullptr;
    n = int32_t(sizeof(ContentEntry));
    return new ContentEntry(path, info);
}

std::string ContentTexts::pathOf(const void* data, uint32_t size)
{
    const char* path = static_cast<const char*>(data);
    return path ? std::string(path, strnlen(path, size)) : std::string();
}

bool ContentTexts::movedPaths(uint32_t id, const void* data, uint32_t size, const char** oldPath, const char** newPath)
{
    // 'Q2sr' carries two pointers (old, new), while other ids carry one. The raw pointer values
    // are copied out of data, and for one pointer paths[1] stays null.
    const bool rename = id == zel::fourCC("Q2sr");
    const char* paths[2] = {nullptr, nullptr};
    if (!data || size < (rename ? 2 : 1) * sizeof(char*))
        return false;
    std::memcpy(paths, data, (rename ? 2 : 1) * sizeof(char*));
    *oldPath = paths[0];
    *newPath = paths[1] && *paths[1] ? paths[1] : nullptr;
    return paths[0] != nullptr;
}

} // namespace Zel::Q2
