/*
 * Checks the small helpers: the 15-bit random generator, four-character codes, big- and
 * little-endian byte writing and bounded reading, and locale-independent number formatting and
 * parsing.
 */
#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelNumberText.h"
#include "zelRandom.h"

#include <clocale>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace core_helpers_test {

using namespace zel;

TEST(Random15, MatchesTheClassicSequence)
{
    Random15 r; // seed 1
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (int e : expected)
        EXPECT_EQ(r.next(), e);
    // Generators with equal seeds give equal sequences, and every value lies from 0 to kMax.
    Random15 a(7), b(7);
    for (int i = 0; i < 100; ++i) {
        int v = a.next();
        EXPECT_EQ(v, b.next());
        EXPECT_GE(v, 0);
        EXPECT_LE(v, Random15::kMax);
    }
}

TEST(FourCC, FirstCharacterIsMostSignificant)
{
    // The first character lands in the top byte; the character overload packs the same way.
    static_assert(fourCC("Q2in") == 0x5132696e);
    static_assert(fourCC('c', 'h', 'n', 'k') == fourCC("chnk"));
    EXPECT_EQ(fourCCText(fourCC("prst")), "prst");
}

TEST(ByteOrder, LoadsStoresAndBoundedReads)
{
    ByteWriter w;
    w.be32(fourCC("RIFF"));
    w.le32(0x11223344);
    w.be16(0xABCD);
    w.leF32(1.5f);
    w.beF64(-2.25);
    // 4 + 4 + 2 + 4 + 8 = 22 bytes.
    ASSERT_EQ(w.size(), 22u);
    // le32 stores the low byte first and be16 the high byte first.
    EXPECT_EQ(std::memcmp(w.bytes().data(), "RIFF\x44\x33\x22\x11\xAB\xCD", 10), 0);

    ByteReader r(w.bytes().data(), w.size());
    EXPECT_EQ(r.be32(), fourCC("RIFF"));
    EXPECT_EQ(r.le32(), 0x11223344u);
    EXPECT_EQ(r.be16(), 0xABCD);
    EXPECT_EQ(r.leF32(), 1.5f);
    EXPECT_EQ(r.beF64(), -2.25);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.atEnd());
    // Reading past the end returns 0 and leaves the reader failed.
    EXPECT_EQ(r.u8(), 0);
    EXPECT_FALSE(r.ok());

    ByteReader s(w.bytes().data(), 3);
    // A four-byte read from three bytes returns 0 and fails rather than reading beyond the buffer.
    EXPECT_EQ(s.be32(), 0u);
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(ByteReader(w.bytes().data(), 4).skip(5));
    // Overwrites the le32 value at byte 4 in place without changing the size.
    w.patchLE32(4, 7);
    EXPECT_EQ(loadLE32(w.bytes().data() + 4), 7u);
}

namespace {
// A locale whose decimal separator is a comma, when the machine has one.
bool switchToCommaLocale()
{
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
        if (std::setlocale(LC_ALL, name))
            return true;
    return false;
}
} // namespace

// The C-locale helpers must use a decimal point even while the process locale uses a comma.
TEST(NumberText, CLocaleWhateverTheProcessLocale)
{
    const bool comma = switchToCommaLocale();
    if (comma) {
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        EXPECT_STREQ(probe, "1,5") << "the test locale should use a decimal comma";
    }
    EXPECT_EQ(formatC("%.8f", 0.5), "0.50000000");
    EXPECT_EQ(formatC("%g|%d", 1e-7, 42), "1e-07|42");
    // Output is not cut short at 300 characters.
    EXPECT_EQ(formatC("%s", std::string(300, 'x').c_str()).size(), 300u);
    EXPECT_DOUBLE_EQ(strtodC("2.5e3xyz"), 2500.0);
    char* end = nullptr;
    // Parsing stops at the comma and leaves end pointing at it.
    EXPECT_FLOAT_EQ(strtofC(" 0.25,", &end), 0.25f);
    EXPECT_EQ(*end, ',');
    double d = 0;
    EXPECT_TRUE(parseDouble("-0.125", d));
    EXPECT_EQ(d, -0.125);
    // A comma is not a decimal separator here, and empty text fails.
    EXPECT_FALSE(parseDouble("0,5", d));
    EXPECT_FALSE(parseDouble("", d));
    long long i = 0;
    EXPECT_TRUE(parseInt("+17", i));
    EXPECT_EQ(i, 17);
    float f = 0;
    int n = 0;
    EXPECT_EQ(sscanfC("3.75 9", "%f %d", &f, &n), 2);
    EXPECT_EQ(f, 3.75f);
    char small[6];
    // Returns the full length the text would need, 7, while the six-byte buffer receives five
    // characters and the terminator.
    EXPECT_EQ(snprintfC(small, sizeof small, "%.3f", 123.456), 7);
    EXPECT_STREQ(small, "123.4");
    // The C locale is restored before skipping, so later tests do not run under the comma locale;
    // the checks above still ran either way.
    std::setlocale(LC_ALL, "C");
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
}

} // namespace core_helpers_test
