#include "SequencerHarness.h"

#include <gtest/gtest.h>
#include <vector>

namespace harness_test {

using namespace seqharness;

namespace {

using Stamps = std::vector<std::pair<int64_t, int32_t>>;

// One note per beat at 8 kHz: 120 bpm (4000 frames per quarter), 150 bpm
// from frame 6000 (3200), a jump at 12000 to 8.25, a loop back to 4 at
// 20000, a key from the host at 5000, and a stop at 30000.
Stamps runBeats(int32_t blockSize)
{
    Harness h;
    h.sequencer().beats = true;
    h.at({HostEvent::Tempo, 6000, 150.0});
    h.at({HostEvent::Jump, 12000, 8.25});
    h.at({HostEvent::Jump, 20000, 4.0});
    h.at({HostEvent::Midi, 5000, 0.0, {0x90, 100, 1}});
    h.at({HostEvent::Stop, 30000});
    h.run(34000, blockSize);
    return h.stamps(Step::Receive);
}

} // namespace

TEST(SequencerHarness, AnyBlockSizeGivesTheSameStamps)
{
    const Stamps expected = {
        {0, 0},      {4000, 1},   {5000, 100}, {7600, 2},  {10800, 3}, {14400, 9},
        {17600, 10}, {20000, 4},  {23200, 5},  {26400, 6}, {29600, 7},
    };
    for (int32_t blockSize : {1, 64, 1000})
        EXPECT_EQ(runBeats(blockSize), expected) << "blocks of " << blockSize;
}

} // namespace harness_test
