/*
 * Tests ChannelBuffer and ShortChannelBuffer. These are per-channel sample arrays whose channel
 * count can shrink and grow back without losing arrays, and whose frame length only grows. Their
 * scale, clear, channel-0 copy, copy and add calls are checked on many range sizes and must not
 * allocate. A helper holds the library-wide fillMissingChannels switch for one test, and another
 * fills each channel with a pattern that encodes channel and frame. Each check can then compute
 * the value it expects. A parameterised suite compares copyFrom and add against a small model of
 * which source channel feeds each destination channel.
 */
#include <gtest/gtest.h>

#include <vector>

#include "AllocationCounter.h"
#include "Doc/LibraryContext.h"
#include "File/ChannelBuffer.h"

namespace channelbuffer_test {

namespace {

// Sets fillMissingChannels for one test and restores it.
struct FillSwitch {
    // Reads the switch before overriding it, so the destructor puts back whatever the test started
    // with, even when a failed ASSERT leaves the test body early.
    explicit FillSwitch(bool on) : saved(LibrarySwitches::fillMissingChannels.load())
    {
        LibrarySwitches::fillMissingChannels = on;
    }
    ~FillSwitch() { LibrarySwitches::fillMissingChannels = saved; }
    bool saved;
};

// Channel c, frame i holds base + 100 c + i.
void fill(ChannelBuffer& b, float base)
{
    // With base 1, channel 2 frame 5 holds 1 + 200 + 5 = 206, so any value read back names its own
    // channel and frame.
    for (int c = 0; c < b.channels(); ++c)
        for (int i = 0; i < b.frames(); ++i)
            b.channel(c)[i] = base + 100.0f * c + float(i);
}

TEST(ChannelBuffer, SetChannelsKeepsArraysForLaterUse)
{
    // A fresh buffer of 4096 frames: setChannels returns 0 on success and the new channels start
    // zeroed.
    ChannelBuffer b(4096);
    EXPECT_EQ(b.setChannels(2), 0);
    ASSERT_EQ(b.channels(), 2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ(b.channel(c)[i], 0.0f);
    // data() is an array of channel pointers, and its entry 1 must be the very pointer that
    // channel(1) returns.
    EXPECT_EQ(b.data()[1], b.channel(1));

    b.channel(1)[7] = 3.5f;
    // Shrinking to one channel must keep the second array: growing back hands out the same pointer
    // with its old sample, and the clear in between stays out of channel 1.
    float* second = b.channel(1);
    b.setChannels(1);
    EXPECT_EQ(b.channels(), 1);
    b.clear(0, 4096); // touches only the channels in use
    b.setChannels(2);
    EXPECT_EQ(b.channel(1), second);
    EXPECT_EQ(b.channel(1)[7], 3.5f); // reused, not cleared
}

TEST(ChannelBuffer, SetFramesGrowsOnlyAndDropsContents)
{
    ChannelBuffer b(8);
    b.setChannels(2);
    fill(b, 1.0f);
    // Asking for the current length or a smaller one succeeds without change, so the pattern
    // survives: channel 1 frame 5 is 1 + 100 + 5 = 106.
    EXPECT_EQ(b.setFrames(8), 0);
    EXPECT_EQ(b.setFrames(3), 0);
    EXPECT_EQ(b.frames(), 8);
    EXPECT_EQ(b.channel(1)[5], 106.0f);

    // Growing past the current length leaves every frame of every channel zero, so the earlier
    // pattern is dropped.
    EXPECT_EQ(b.setFrames(1000), 0);
    EXPECT_EQ(b.frames(), 1000);
    EXPECT_EQ(b.data()[0], b.channel(0));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(b.channel(c)[i], 0.0f);
}

TEST(ChannelBuffer, ScaleClearAndCopyChannel0OverSizes)
{
    // Sizes below, at and above the vector threshold, odd ones included.
    for (int count : {0, 1, 3, 15, 16, 17, 1001, 65536}) {
        SCOPED_TRACE(count);
        // Five spare frames hold ranges that start at frame 1 or 2 and run count frames, plus at
        // least one frame past the end that must stay untouched.
        ChannelBuffer b(count + 5);
        b.setChannels(3);
        fill(b, 1.0f);
        std::vector<float> before(b.channel(2), b.channel(2) + b.frames());
        // In channel 2, only frames 2 to 2 + count - 1 may change, each multiplied by -0.5. The
        // frames outside keep their pattern values.
        EXPECT_NO_ALLOCATION(b.scale(2, count, -0.5f));
        for (int i = 0; i < b.frames(); ++i) {
            const bool inside = i >= 2 && i < 2 + count;
            ASSERT_EQ(b.channel(2)[i], inside ? before[size_t(i)] * -0.5f : before[size_t(i)]) << i;
        }

        fill(b, 1.0f);
        EXPECT_NO_ALLOCATION(b.copyChannel0(3, 0, count)); // fromChannel == channels: no change
        // Frame 0 lies outside every range here, so channel 1 still holds 100 + 1.
        EXPECT_EQ(b.channel(1)[0], 101.0f);
        // Channel 0 is copied into channels 1 and 2 over frames 1 to count. Frame count + 1 of
        // channel 2 keeps its pattern value 201 + count + 1.
        EXPECT_NO_ALLOCATION(b.copyChannel0(1, 1, count));
        for (int i = 1; i < 1 + count; ++i) {
            ASSERT_EQ(b.channel(1)[i], b.channel(0)[i]);
            ASSERT_EQ(b.channel(2)[i], b.channel(0)[i]);
        }
        EXPECT_EQ(b.channel(2)[count + 1], 201.0f + float(count + 1));

        // clear(1, count) zeroes frames 1 to count in all three channels. Frames 0 and count + 1
        // must stay nonzero, which base 1 in fill guarantees.
        EXPECT_NO_ALLOCATION(b.clear(1, count));
        for (int c = 0; c < 3; ++c) {
            EXPECT_NE(b.channel(c)[0], 0.0f);
            for (int i = 1; i < 1 + count; ++i)
                ASSERT_EQ(b.channel(c)[i], 0.0f);
            EXPECT_NE(b.channel(c)[count + 1], 0.0f);
        }
    }
}

// One copy/add scenario: the channel counts of both buffers, the switch setting and how many
// frames move. The name becomes the test name.
struct MixCase {
    const char* name;
    int dstChannels;
    int srcChannels;
    bool fillMissing;
    int count;
};

class ChannelBufferMix : public ::testing::TestWithParam<MixCase> {};

// copyFrom and add against a frame-by-frame model of what each destination
// channel should receive.
TEST_P(ChannelBufferMix, CopyAndAddMatchTheModel)
{
    const MixCase& mc = GetParam();
    FillSwitch fillSwitch(mc.fillMissing);
    // Different start frames in the two buffers catch any swap of the destination and source
    // offsets.
    const int dstStart = 3, srcStart = 1;
    ChannelBuffer dst(mc.count + 8), src(mc.count + 8);
    dst.setChannels(mc.dstChannels);
    src.setChannels(mc.srcChannels);
    fill(src, 0.25f);

    // Which source channel feeds destination channel c, -1 for none.
    auto feed = [&](int c) {
        if (c < mc.srcChannels)
            return c;
        return (mc.fillMissing && mc.srcChannels > 0) ? 0 : -1;
    };

    fill(dst, 1000.0f);
    // Each later fill with base 1000 restores exactly these values, so this snapshot stays valid
    // for the add and addFrom checks.
    std::vector<std::vector<float>> old;
    for (int c = 0; c < mc.dstChannels; ++c)
        old.emplace_back(dst.channel(c), dst.channel(c) + dst.frames());

    EXPECT_NO_ALLOCATION(dst.copyFrom(dstStart, src, srcStart, mc.count));
    for (int c = 0; c < mc.dstChannels; ++c)
        for (int i = 0; i < dst.frames(); ++i) {
            float expected = old[size_t(c)][size_t(i)];
            if (i >= dstStart && i < dstStart + mc.count) {
                const int s = feed(c);
                // Destination frame i reads source frame i - 3 + 1.
                expected = s < 0 ? 0.0f : src.channel(s)[i - dstStart + srcStart];
            }
            ASSERT_EQ(dst.channel(c)[i], expected) << "copy channel " << c << " frame " << i;
        }

    fill(dst, 1000.0f);
    EXPECT_NO_ALLOCATION(dst.add(dstStart, src, srcStart, mc.count));
    for (int c = 0; c < mc.dstChannels; ++c)
        for (int i = 0; i < dst.frames(); ++i) {
            float expected = old[size_t(c)][size_t(i)];
            const int s = feed(c);
            if (i >= dstStart && i < dstStart + mc.count && s >= 0)
                expected += src.channel(s)[i - dstStart + srcStart];
            ASSERT_EQ(dst.channel(c)[i], expected) << "add channel " << c << " frame " << i;
        }

    fill(dst, 1000.0f);
    // addFrom takes no source start. Only frame dstStart of channel 0 is checked, and only when
    // there is anything to add.
    dst.addFrom(dstStart, src, mc.count); // source from frame 0
    if (mc.count > 0 && mc.dstChannels > 0 && mc.srcChannels > 0) {
        EXPECT_EQ(dst.channel(0)[dstStart], old[0][size_t(dstStart)] + src.channel(0)[0]);
    }
}

// Counts of 16, 17, 33 and 48001 mix even and odd lengths. from_no_channels expects copy to zero
// the range, and no_frames expects nothing to change.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelBufferMix,
    ::testing::Values(MixCase{"stereo_from_stereo", 2, 2, true, 17}, MixCase{"mono_into_stereo_fill", 2, 1, true, 33},
                      MixCase{"mono_into_stereo_zeros", 2, 1, false, 33},
                      MixCase{"stereo_into_mono", 1, 2, true, 16}, MixCase{"from_no_channels", 2, 0, true, 5},
                      MixCase{"no_frames", 2, 1, true, 0}, MixCase{"one_frame", 3, 1, true, 1},
                      MixCase{"large_odd", 4, 2, true, 48001}, MixCase{"large_odd_zeros", 4, 2, false, 48001}),
    [](const ::testing::TestParamInfo<MixCase>& info) { return std::string(info.param.name); });

TEST(ChannelBuffer, OverlappingMovesWithinOneBuffer)
{
    ChannelBuffer b(40);
    b.setChannels(1);
    // With base 0 and one channel, frame i holds i, so every copied value names its source frame.
    fill(b, 0.0f);
    b.copyFrom(2, b, 0, 30); // forward overlap: a move, not a smear
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(b.channel(0)[2 + i], float(i));
    fill(b, 0.0f);
    // Backward overlap: frames 5 to 34 move down to 0 to 29.
    b.copyFrom(0, b, 5, 30);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(b.channel(0)[i], float(i + 5));

    // add over an overlapping range runs frame by frame from the front.
    fill(b, 1.0f);
    // The model adds in place, so each frame takes the already updated one before it. With base 1,
    // frame 1 becomes 2 + 1 = 3, then frame 2 becomes 3 + 3 = 6.
    std::vector<float> model(b.channel(0), b.channel(0) + 40);
    for (int i = 0; i < 20; ++i)
        model[size_t(1 + i)] += model[size_t(i)];
    b.add(1, b, 0, 20);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(b.channel(0)[i], model[size_t(i)]) << i;
}

TEST(ShortChannelBuffer, ChannelsAndClear)
{
    ShortChannelBuffer b(9);
    b.setChannels(2);
    ASSERT_EQ(b.channels(), 2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 9; ++i)
            b.channel(c)[i] = int16_t(i + 1);
    // clear(3, 4) zeroes frames 3 to 6 of both channels, and the others keep i + 1.
    b.clear(3, 4);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 9; ++i)
            ASSERT_EQ(b.channel(c)[i], (i >= 3 && i < 7) ? 0 : i + 1);
    // Dropping to one channel and back reuses the second array with its samples, as ChannelBuffer
    // does.
    b.setChannels(1);
    b.setChannels(2);
    EXPECT_EQ(b.channel(1)[0], 1); // reused
    EXPECT_EQ(b.data()[1], b.channel(1));
}

} // namespace

} // namespace channelbuffer_test
