/*
 * Checks qxStreamInfo: its defaults, how it is found through an interface compound, how tempo and
 * sample rate feed the two tempo factors, how advance moves the position, and what the setters
 * return. Quarters per sample is tempo / 60 / rate, and samples per quarter is its inverse.
 */
#include "AllocationCounter.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <gtest/gtest.h>

namespace streaminfo_test {

namespace {

TEST(StreamInfo, FreshObjectHoldsTheHostDefaults)
{
    qxStreamInfo info;
    EXPECT_EQ(info.getSampleRate(), 44100.0f);
    EXPECT_EQ(info.getBlockSize(), 8192);
    EXPECT_EQ(info.getNumInputs(), 2);
    EXPECT_EQ(info.getNumOutputs(), 2);
    EXPECT_EQ(info.getPosition(), 0.0);
    EXPECT_EQ(info.getBarStart(), 0.0);
    EXPECT_EQ(info.getBarLength(), 4.0);
    EXPECT_EQ(info.getTempo(), 120.0);
    // 120 / 60 = 2 quarters per second, so 2 / 44100 quarters per sample and 22050 samples per
    // quarter.
    EXPECT_DOUBLE_EQ(info.getQuartersPerSample(), 2.0 / 44100.0);
    EXPECT_DOUBLE_EQ(info.getSamplesPerQuarter(), 22050.0);
    EXPECT_FALSE(info.isPlaying());
    EXPECT_FALSE(info.isOffline());
    EXPECT_EQ(info.getBuffer1(), nullptr);
    EXPECT_EQ(info.getBuffer2(), nullptr);
}

TEST(StreamInfo, AnswersAsInterfaceOneThroughACompound)
{
    qxStreamInfo info;
    EXPECT_EQ(info.getInterfaceId(), 1);
    zel::CMappedInterfaceCompound plugin(7);
    plugin.addInterface(&info);
    auto* stream = dynamic_cast<zelPlugin::IStreamInfoInterface*>(plugin.queryInterface(zel::kStreamInfoInterfaceId));
    ASSERT_NE(stream, nullptr);
    // The block size set through the returned interface shows up in info, so the compound hands
    // back the registered object and not a copy.
    stream->setBlockSize(512);
    EXPECT_EQ(info.getBlockSize(), 512);
}

TEST(StreamInfo, TempoFactorsFollowTempoAndRate)
{
    qxStreamInfo info;
    info.setSampleRate(48000.0f);
    EXPECT_TRUE(info.setTempo(90.0));
    // 90 bpm at 48000 Hz: 1.5 / 48000 = 0.00003125 quarters per sample and 48000 / 1.5 = 32000
    // samples per quarter.
    EXPECT_DOUBLE_EQ(info.getQuartersPerSample(), 0.00003125);
    EXPECT_DOUBLE_EQ(info.getSamplesPerQuarter(), 32000.0);
    // setTempo returns true only on a change it can see. With NaN on either side the comparison is
    // unordered, so it reports false even though the value is stored.
    EXPECT_FALSE(info.setTempo(90.0)) << "unchanged tempo";
    EXPECT_FALSE(info.setTempo(NAN)) << "an unordered comparison counts as unchanged";
    EXPECT_TRUE(std::isnan(info.getTempo()));
    EXPECT_FALSE(info.setTempo(120.0)) << "leaving NaN is unordered too";
    // 48000 / (120 / 60) = 24000.
    EXPECT_DOUBLE_EQ(info.getSamplesPerQuarter(), 24000.0) << "but the factors are recomputed";

    // A new rate keeps the tempo and recomputes both factors.
    EXPECT_EQ(info.setSampleRate(96000.0f), 96000.0f);
    EXPECT_EQ(info.getTempo(), 120.0);
    EXPECT_DOUBLE_EQ(info.getQuartersPerSample(), 1.0 / 48000.0);
    EXPECT_DOUBLE_EQ(info.getSamplesPerQuarter(), 48000.0);

    // The plain tempo setter recomputes nothing.
    EXPECT_EQ(info.setTempoValue(60.0), 60.0);
    EXPECT_EQ(info.getTempo(), 60.0);
    EXPECT_DOUBLE_EQ(info.getQuartersPerSample(), 1.0 / 48000.0);
    EXPECT_DOUBLE_EQ(info.getSamplesPerQuarter(), 48000.0);
}

TEST(StreamInfo, AdvanceMovesThePositionWithoutAllocating)
{
    qxStreamInfo info;
    info.setPosition(8.0);
    double position = 0.0;
    EXPECT_NO_ALLOCATION(position = info.advance(512));
    // 8 + 512 x 2 / 44100 is about 8.0232 quarters; advance(0) then returns that value unchanged.
    EXPECT_DOUBLE_EQ(position, 8.0 + 512.0 * 2.0 / 44100.0);
    EXPECT_DOUBLE_EQ(info.getPosition(), position);
    EXPECT_DOUBLE_EQ(info.advance(0), position);
}

TEST(StreamInfo, SettersReturnTheStoredValue)
{
    qxStreamInfo info;
    EXPECT_EQ(info.setNumInputs(4), 4);
    EXPECT_EQ(info.setNumOutputs(8), 8);
    EXPECT_EQ(info.setBarStart(12.0), 12.0);
    EXPECT_EQ(info.setBarLength(3.0), 3.0);
    EXPECT_EQ(info.setQuartersPerSample(0.5), 0.5);
    EXPECT_EQ(info.setSamplesPerQuarter(2.0), 2.0);
    EXPECT_TRUE(info.setPlaying(true));
    EXPECT_TRUE(info.isPlaying());
    EXPECT_TRUE(info.setOffline(true));
    EXPECT_TRUE(info.isOffline());
    EXPECT_FALSE(info.setPlaying(false));
    EXPECT_EQ(info.getNumInputs(), 4);
    EXPECT_EQ(info.getNumOutputs(), 8);
    EXPECT_EQ(info.getBarStart(), 12.0);
    EXPECT_EQ(info.getBarLength(), 3.0);
}

} // namespace

} // namespace streaminfo_test
