#pragma once
#include <cstdint>

namespace Zel::Q2 {

// A growable byte buffer in which a text is built and handed out as one
// block. Owned by its user, no lock. Start one with reserve(initial) and
// then length = 0. Every allocation is zero-filled, and growth asks for
// (needed x 3) >> 1 bytes, exactly that many.
struct TextBuffer {
    int32_t length = 0;   // bytes in use, the terminating zero not counted
    int32_t capacity = 0; // bytes allocated
    char* data = nullptr; // owned

    TextBuffer() = default;
    ~TextBuffer();
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Sets length to n. Below the capacity nothing else changes (reserve(0)
    // empties and keeps the memory); otherwise a zeroed array of exactly n
    // bytes replaces the old one, keeping the first (old) length bytes.
    // Negative n counts as 0.
    void reserve(int32_t n);
    // Copies sourceLength bytes behind the text and answers where they went.
    // sourceLength 0 with a source: a terminated string, copied with its zero,
    // which length does not count. Null source (or negative length): nothing,
    // answers null.
    char* append(const void* source, int32_t sourceLength);
    // Makes the byte behind the text zero, growing when it is not there.
    void terminate();
    // (needed x 3) >> 1 in 32-bit arithmetic, for users that write into data.
    static int32_t grownSize(int32_t needed);
};

} // namespace Zel::Q2
