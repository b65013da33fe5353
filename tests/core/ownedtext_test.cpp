/*
 * Tests the text-ownership helpers. copyText makes a heap copy of a whole text or of a given
 * length, and the caller frees it with delete[]. OwnedText keeps one such copy and can reassign
 * it, copy it or hand it over through release. copyTextTo writes a cut, terminated copy into a
 * caller's buffer. A null text stays null for the heap copies and becomes an empty string for the
 * buffer copy.
 */
#include "zelOwnedText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace ownedtext_test {

TEST(OwnedText, CopiesAndOwns)
{
    // A length of -1 selects the one-argument copyText, and any other length selects the counted
    // overload. So {"Piano", 3} expects "Pia", and {nullptr, 4} still expects null despite the
    // count.
    const struct {
        const char* text;
        int length; // -1: up to the NUL
        const char* expected;
    } rows[] = {
        {nullptr, -1, nullptr}, {"", -1, ""}, {"Piano", -1, "Piano"}, {"Piano", 3, "Pia"}, {"Piano", 0, ""},
        {nullptr, 4, nullptr},
    };
    for (const auto& r : rows) {
        std::unique_ptr<char[]> copy(r.length < 0 ? zel::copyText(r.text) : zel::copyText(r.text, size_t(r.length)));
        if (!r.expected) {
            EXPECT_EQ(copy, nullptr);
            continue;
        }
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy.get(), r.expected);
        EXPECT_NE(copy.get(), r.text) << "a copy, not the caller's text";
    }
}

TEST(OwnedText, AssignCopyAndHandOver)
{
    char source[] = "Upright";
    zel::OwnedText name(source);
    source[0] = 'X';
    EXPECT_STREQ(name.get(), "Upright") << "independent of the source";

    // The source points into the very text being replaced. The expected "right" requires the
    // assignment to take the characters before the old text is dropped.
    name.assign(name.get() + 2); // from inside its own text
    EXPECT_STREQ(name.get(), "right");

    const zel::OwnedText copy(name);
    EXPECT_STREQ(copy.get(), "right");
    EXPECT_NE(copy.get(), name.get());

    // Only the first 5 characters are taken, so the embedded NUL and the text after it play no
    // part in the result.
    name.assign("Grand\0ignored", 5);
    EXPECT_STREQ(name.get(), "Grand");
    EXPECT_FALSE(name.empty());

    // release gives the buffer to the caller, freed here by unique_ptr with delete[]. The object
    // is then null and also counts as empty.
    std::unique_ptr<char[]> taken(name.release());
    EXPECT_STREQ(taken.get(), "Grand");
    EXPECT_EQ(name.get(), nullptr);
    EXPECT_TRUE(name.empty());
    EXPECT_FALSE(bool(name));

    // Null and "" differ: bool(name) is false only for null, while empty() is true for both.
    name.assign(nullptr);
    EXPECT_EQ(name.get(), nullptr);
    name.assign("");
    EXPECT_TRUE(bool(name)) << "an empty text is not null";
    EXPECT_TRUE(name.empty());
}

TEST(OwnedText, CopyIntoABufferCutsAndTerminates)
{
    // size is the whole buffer including the terminator. Size 6 fits "Grand" plus NUL, size 5
    // keeps 4 characters, and size 1 holds only the NUL.
    const struct {
        const char* text;
        size_t size;
        const char* expected;
    } rows[] = {{"Grand", 8, "Grand"}, {"Grand", 6, "Grand"}, {"Grand", 5, "Gran"},
                {"Grand", 1, ""},      {nullptr, 8, ""},      {"", 4, ""}};
    for (const auto& r : rows) {
        char out[8];
        // Prefilling with 'x' lets the loop below detect any byte written at or past size.
        std::memset(out, 'x', sizeof out);
        zel::copyTextTo(out, r.size, r.text);
        EXPECT_STREQ(out, r.expected) << r.size;
        for (size_t i = r.size; i < sizeof out; ++i)
            EXPECT_EQ(out[i], 'x') << "nothing written past the size";
    }
    char untouched = 'x';
    // With size 0 nothing may be written, not even a terminator.
    zel::copyTextTo(&untouched, 0, "Grand");
    EXPECT_EQ(untouched, 'x');
}

} // namespace ownedtext_test
