/*
 * Copies NUL-terminated text into new[] arrays, passing null through, and copies text into caller
 * buffers, cutting it to fit.
 */
#include "zelOwnedText.h"

#include <cstring>

namespace zel {

char* copyText(const char* text, size_t length)
{
    if (!text)
        return nullptr;
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* copyText(const char* text) { return text ? copyText(text, std::strlen(text)) : nullptr; }

void copyTextTo(char* out, size_t size, const char* text)
{
    if (!out || size == 0)
        return;
    size_t n = text ? std::strlen(text) : 0;
    // Keeps size - 1 bytes so the terminator fits: size 4 with "hello" keeps "hel".
    if (n >= size)
        n = size - 1;
    if (n)
        std::memcpy(out, text, n);
    out[n] = '\0';
}

} // namespace zel
