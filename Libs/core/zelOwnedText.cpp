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

} // namespace zel
