#include <gtest/gtest.h>

#include "dorvBasic/ChannelList.h"

namespace channellist_test {

namespace {

constexpr uint64_t bit(int n) { return uint64_t(1) << n; }

TEST(ChannelList, TextToMask)
{
    struct Case {
        const char* text;
        uint64_t mask;
    } cases[] = {
        {"", 0},
        {"0,1,5", bit(0) | bit(1) | bit(5)},
        {"5,1,0,1", bit(0) | bit(1) | bit(5)},
        {"3,x,5", bit(3)},    // reading stops at the first item that is no number
        {"x,3", 0},
        {"1,,2", bit(1)},     // an empty item is no number either
        {"2,3x", bit(2)},
        {"64", bit(0)},       // modulo 64
        {"130", bit(2)},
        {"-1", bit(63)},      // a negative number counts from the top
        {"-64", bit(0)},
        {" 7 , 9", bit(7) | bit(9)},
        {"99999999999999999999", bit(63)}, // beyond 64 bits: the largest number
    };
    for (const Case& c : cases)
        EXPECT_EQ(channelTextToMask(c.text), c.mask) << c.text;
}

TEST(ChannelList, MaskToTextAndBack)
{
    EXPECT_EQ(channelMaskToText(0), "");
    EXPECT_EQ(channelMaskToText(bit(0) | bit(1) | bit(5)), "0,1,5");
    EXPECT_EQ(channelMaskToText(bit(63)), "63");
    for (uint64_t mask : {uint64_t(0), bit(0) | bit(1) | bit(5), bit(63) | bit(10), ~uint64_t(0)})
        EXPECT_EQ(channelTextToMask(channelMaskToText(mask)), mask);
}

TEST(ChannelList, CountsAndFirstChannels)
{
    EXPECT_EQ(channelCount(0), 0);
    EXPECT_EQ(channelCount(bit(0) | bit(1) | bit(5)), 3);
    EXPECT_EQ(channelCount(~uint64_t(0)), 64);
    struct Case {
        int count;
        uint64_t mask;
    } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 3}, {4, 15}, {63, ~uint64_t(0) >> 1}, {64, ~uint64_t(0)},
                 {65, ~uint64_t(0)}};
    for (const Case& c : cases)
        EXPECT_EQ(firstChannelsMask(c.count), c.mask) << c.count;
}

} // namespace

} // namespace channellist_test
