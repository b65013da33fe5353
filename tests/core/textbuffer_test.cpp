/*
 * Checks TextBuffer. append copies bytes after the current length and returns where they landed;
 * when they do not fit, the buffer grows to grownSize(needed) = (needed x 3) >> 1 with the new
 * part zero-filled. A count of 0 means the text is measured and its zero is copied too. The edge
 * rows also check whether the data pointer survives reserve and terminate.
 */
#include "zelTextBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace textbuffer_test {

using Zel::Q2::TextBuffer;

namespace {

// A buffer started as its users start one: reserve the initial size, then length 0.
void start(TextBuffer& b, int32_t initial)
{
    b.reserve(initial);
    b.length = 0;
}

bool zeroFrom(const TextBuffer& b, int32_t from)
{
    // True when every byte from `from` to the end of the allocation is zero.
    for (int32_t i = from; i < b.capacity; ++i)
        if (b.data[i] != '\0')
            return false;
    return true;
}

} // namespace

TEST(TextBuffer, EdgeCases)
{
    struct Row {
        const char* name;
        std::function<void(TextBuffer&)> act;
        int32_t length, capacity;
        const char* text;   // the first `length` bytes
        bool sameAllocation; // data pointer kept across act
    };
    const Row rows[] = {
        {"empty string copies its zero only",
         [](TextBuffer& b) {
             b.append("ab", 2);
             // The x proves that the measured empty append writes its zero at offset 2.
             b.data[2] = 'x';
             b.append("", 0);
             EXPECT_EQ(b.data[2], '\0');
         },
         2, 8, "ab", true},
        {"terminate at full capacity grows to ((length + 1) x 3) >> 1",
         [](TextBuffer& b) { b.append("12345678", 8);
             // Eight bytes fill capacity 8 with no room left for the zero, so terminate grows to
             // (9 x 3) >> 1 = 13.
             b.terminate(); }, 8, 13, "12345678", false},
        {"terminate with a zero already there changes nothing",
         [](TextBuffer& b) {
             b.append("abc", 3);
             b.terminate();
         },
         3, 8, "abc", true},
        {"reserve 0 then append reuses the allocation",
         [](TextBuffer& b) {
             b.append("abcdef", 6);
             // The allocation is kept, and the next append starts at offset 0.
             b.reserve(0);
             b.append("xy", 2);
         },
         2, 8, "xy", true},
        {"reserve exactly the capacity reallocates that size", [](TextBuffer& b) { b.append("abc", 3);
             b.reserve(8); },
         8, 8, "abc\0\0\0\0\0", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TextBuffer b;
        start(b, 8);
        const char* before = b.data;
        r.act(b);
        EXPECT_EQ(b.length, r.length);
        EXPECT_EQ(b.capacity, r.capacity);
        EXPECT_EQ(std::memcmp(b.data, r.text, size_t(r.length)), 0);
        EXPECT_EQ(b.data == before, r.sameAllocation);
    }
}

TEST(TextBuffer, GrowsToThreeHalvesOfTheNeededLengthZeroFilled)
{
    TextBuffer b;
    start(b, 4);
    const char* at = b.append("abc", 3);
    EXPECT_EQ(at, b.data);
    at = b.append("defgh", 5); // needs 8 > 4: ((3 + 5) x 3) >> 1 = 12
    EXPECT_EQ(b.capacity, 12);
    EXPECT_EQ(at, b.data + 3);
    EXPECT_EQ(b.length, 8);
    EXPECT_TRUE(zeroFrom(b, 8)) << "a grown buffer is terminated";
    // Measured: 10 bytes plus the zero need 8 + 11 = 19 > 12, giving capacity 28, while the length
    // counts only the 10 text bytes.
    b.append("0123456789", 0); // 8 + 11 > 12: (19 x 3) >> 1 = 28
    EXPECT_EQ(b.capacity, 28);
    EXPECT_EQ(b.length, 18);
    EXPECT_STREQ(b.data, "abcdefgh0123456789");
    EXPECT_EQ(TextBuffer::grownSize(19), 28);

    // A null source leaves the buffer as it was, whatever the count.
    EXPECT_EQ(b.append(nullptr, 0), nullptr);
    EXPECT_EQ(b.append(nullptr, 5), nullptr);
    EXPECT_EQ(b.length, 18);
}

TEST(TextBuffer, TerminateOnAnUnallocatedBufferDoesNothing)
{
    TextBuffer b;
    b.terminate();
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.capacity, 0);
    b.append("q", 0);
    EXPECT_STREQ(b.data, "q");
    EXPECT_EQ(b.capacity, 3); // (0 + 2) x 3 >> 1
}

} // namespace textbuffer_test
