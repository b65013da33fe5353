#include "q2Chromagram.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace chromagram_test {

using Zel::Q2::Chromagram;

namespace {

Chromagram withEnergies(std::initializer_list<std::pair<int, float>> classes)
{
    Chromagram c;
    for (const auto& [k, v] : classes)
        c.energies[k] = v;
    return c;
}

} // namespace

TEST(Chromagram, NamesTheTriadThatExplainsTheEnergies)
{
    struct Case {
        const char* name;
        Chromagram chroma;
        int32_t root;
        bool minor;
    };
    const Case cases[] = {
        // Major outscores the minor reading of the same classes (3.1 to 3.0).
        {"C E G", withEnergies({{0, 1.0f}, {4, 1.0f}, {7, 1.0f}}), 0, false},
        {"A C E, A strongest", withEnergies({{9, 1.01f}, {0, 1.0f}, {4, 1.0f}}), 9, true},
        {"silence", Chromagram{}, 0, false},
        // E minor (about 3.0) beats C major without its root (about 2.0).
        {"E G B, E strongest", withEnergies({{4, 1.01f}, {7, 1.0f}, {11, 1.0f}}), 4, true},
        // The strongest class is the third or the fifth of the chord.
        {"G B D, B strongest", withEnergies({{7, 1.0f}, {11, 1.2f}, {2, 1.0f}}), 7, false},
        {"D F A, A strongest", withEnergies({{2, 1.0f}, {5, 1.0f}, {9, 1.2f}}), 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chromagram::Result result;
        result.minor = 7; // overwritten
        EXPECT_EQ(c.chroma.analyse(result), c.root);
        EXPECT_EQ(result.minor != 0, c.minor);
        EXPECT_LE(result.minor, 1);
    }
}

TEST(Chromagram, FirstOfEqualMaximaAndSmallCounts)
{
    Chromagram tie = withEnergies({{2, 1.0f}, {5, 1.0f}});
    Chromagram::Result result;
    // a = 2, the first maximum: D and F read as B flat major without its
    // root (template 1 scores 2.0 and comes before D minor's 2.0).
    EXPECT_EQ(tie.analyse(result), 10);
    EXPECT_EQ(result.minor, 0);

    Chromagram single = withEnergies({{0, 0.0f}, {1, 5.0f}});
    single.count = 1;
    EXPECT_EQ(single.analyse(result), 0);
    EXPECT_EQ(single.energies[1], 5.0f);
}

} // namespace chromagram_test
