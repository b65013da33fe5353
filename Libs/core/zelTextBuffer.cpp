/*
 * Builds text in a growable, zero-filled byte array. append copies bytes behind length and grows
 * through reserve. terminate makes sure a zero follows the text.
 */
#include "zelTextBuffer.h"

#include <climits>
#include <cstring>

namespace Zel::Q2 {

TextBuffer::~TextBuffer() { delete[] data; }

int32_t TextBuffer::grownSize(int32_t needed)
{
    return int32_t((uint32_t(needed) * 3u) >> 1);
}

void TextBuffer::reserve(int32_t n)
{
    if (n < 0)
        n = 0;
    // n equal to capacity still reallocates, to the same size.
    if (n < capacity) {
        length = n;
        return;
    }
    char* grown = new char[size_t(n)]();
    const int32_t kept = length < 0 ? 0 : length > capacity ? capacity : length;
    if (data && kept > 0)
        std::memcpy(grown, data, size_t(kept));
    delete[] data;
    data = grown;
    capacity = n;
    length = n;
}

char* TextBuffer::append(const void* source, int32_t sourceLength)
{
    if (!source || sourceLength < 0)
        return nullptr;
    int32_t counted = sourceLength;
    if (sourceLength == 0) {
        const size_t n = std::strlen(static_cast<const char*>(source));
        if (n >= size_t(INT32_MAX))
            return nullptr;
        // Zero length means strlen plus the terminator: "ab" copies 3 bytes but length grows by 2,
        // so the zero sits right behind the text.
        sourceLength = int32_t(n) + 1;
        counted = sourceLength - 1;
    }
    const int32_t old = length;
    if (int64_t(old) + sourceLength > capacity) {
        const int64_t needed = int64_t(old) + sourceLength;
        // Example: length 10 plus 6 bytes needs 16 and reserves 24. reserve sets length to 24,
        // which is why old is saved and length is set again after the copy.
        const int64_t grown = (needed * 3) >> 1;
        if (grown > INT32_MAX)
            return nullptr;
        reserve(int32_t(grown));
    }
    char* at = data + old;
    std::memcpy(at, source, size_t(sourceLength));
    length = old + counted;
    return at;
}

void TextBuffer::terminate()
{
    if (!data || (capacity > length && data[length] == '\0'))
        return;
    const int32_t old = length;
    if (old + 1 > capacity)
        reserve(grownSize(old + 1));
    data[old] = '\0';
    length = old;
}

} // namespace Zel::Q2
