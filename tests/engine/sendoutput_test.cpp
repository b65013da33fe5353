/*
 * Tests Q2SendAndOutput in two layers. The SendAndOutputGains tests check only the target gains
 * that parameters produce: the pan law, the trims chosen by owner flag and bus, pre- and
 * post-fader sends, and the mapping from parameter to bus. The SendOutput fixture tests then run
 * process() through a Q2StreamManager. Those tests first call process with a channel count of 0 to
 * settle the ramps, then bracket each real block with begin()/end(). They check per-sample ramps,
 * channel folding, bus fallback, writes into owner or scratch buffers, capture and send buses, and
 * that nothing is allocated.
 */
#include "AllocationCounter.h"
#include "Q2SendAndOutput.h"
#include "Q2StreamManager.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace sendoutput_test {

using namespace Zel::Q2;
using Stage = Q2SendAndOutput;

namespace {

// With the fixture's ramp rate of 1/512, one block of this length covers a ramp's whole distance,
// which BlockOfRampLengthReachesTheTargetInOneBlock relies on.
constexpr int32_t kBlock = 512;
// The left target gain at pan 0 and the right target gain at pan 1, both at level 1, as the PanLaw
// table shows.
constexpr float kSqrt2 = 1.4142137f;
// The weight of the centre channel in each host side when a surround source is folded onto the
// stereo host; the LFE adds 0.1 of its own.
constexpr float kC = 0.7071067f;

// Parameter value that selects output bus n ("Patch" = 0, "Out n").
float busValue(int32_t n) { return float(n) / 32.0f; }

// Owns per-channel sample vectors plus a raw pointer array in the float** shape that process() and
// beginBlock() take.
struct Channels {
    // The outer vector is sized once here and never resized, so the pointers taken below stay
    // valid for the object's lifetime.
    Channels(int32_t count, int32_t frames, float base = 1.0f) : data(size_t(count), std::vector<float>(size_t(frames)))
    {
        // Channel c holds base * 2^c, so every channel's share is visible.
        for (int32_t c = 0; c < count; ++c) {
            for (auto& v : data[size_t(c)])
                v = base * float(1 << c);
            pointers.push_back(data[size_t(c)].data());
        }
        // Pads the array with null entries to at least nine, so a caller given a count of 9
        // (ChannelCountsOutsideOneToEight) still indexes inside the vector.
        while (pointers.size() < 9)
            pointers.push_back(nullptr);
    }
    float** get() { return pointers.data(); }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// A stereo host with auxiliary buses 1 and 2 on host channels 2-5.
class SendOutput : public ::testing::Test {
protected:
    // Runs before each TEST_F, so every test starts with fresh zeroed host buffers, a fresh stream
    // manager and a fresh stage.
    void SetUp() override
    {
        // The 6 matches the six host channels below: main output on 0-1 and the auxiliary pairs
        // after it.
        sm.configure(kBlock, 2, 6);
        // Enables only this bus, which leaves auxiliary bus 1 disabled so
        // AuxiliaryOutputAndBusChangeWithoutRamp can check its fallback to the main output.
        sm.setBusEnabled(2, true);
        stage.setStreamManager(&sm);
        // At 1/512 a 128-frame block moves each gain a quarter of the way to its target, falling
        // linearly per sample from the block's starting gain: sample i of a 1-to-0 ramp gets 1 -
        // i/512.
        stage.setRampRate(1.0f / 512.0f);
    }
    void begin(int32_t frames = kBlock) { sm.beginBlock(nullptr, host.get(), frames, 0); }
    void end(int32_t frames = kBlock) { sm.endBlock(frames, 0); }
    // Reads the host buffer directly, so it sees whatever has been written by the time it is
    // called.
    float hostSample(int32_t channel, int32_t i) const { return host.data[size_t(channel)][size_t(i)]; }

    Q2StreamManager sm;
    Channels host{6, kBlock, 0.0f};
    // Declared after sm, so it is destroyed before the stream manager whose address it holds.
    Stage stage;
};

} // namespace

// Every row keeps left² + right² = 2·level², e.g. 0.6401615² + 0.2866081² ≈ 0.5 = 2·0.5², while
// the centre target follows the level alone.
TEST(SendAndOutputGains, PanLaw)
{
    struct Case {
        float pan, level, left, centre, right;
    };
    const Case cases[] = {
        {0.5f, 1.0f, 1.0f, 1.0f, 1.0f},
        {0.0f, 1.0f, kSqrt2, 1.0f, 0.0f},
        {1.0f, 1.0f, 0.0f, 1.0f, kSqrt2},
        {0.25f, 0.5f, 0.6401615f, 0.5f, 0.2866081f},
    };
    for (const Case& c : cases) {
        // A fresh stage per case keeps each case's pan and level from carrying over; only the two
        // parameters below are set.
        Stage stage;
        stage.setParameter(Stage::kPan, c.pan);
        stage.setParameter(Stage::kLevel, c.level);
        EXPECT_NEAR(stage.getTargetLeft(), c.left, 2e-5) << c.pan;
        EXPECT_NEAR(stage.getTargetCentre(), c.centre, 2e-5) << c.pan;
        EXPECT_NEAR(stage.getTargetRight(), c.right, 2e-5) << c.pan;
    }

    Stage stage;
    // Disabling the output zeroes all three targets; re-enabling restores the centre from the
    // level, which was never set here and so gives 1.
    stage.setParameter(Stage::kOutputEnabled, 0.0f);
    EXPECT_EQ(stage.getTargetLeft(), 0.0f);
    EXPECT_EQ(stage.getTargetCentre(), 0.0f);
    EXPECT_EQ(stage.getTargetRight(), 0.0f);
    stage.setParameter(Stage::kOutputEnabled, 1.0f);
    EXPECT_NEAR(stage.getTargetCentre(), 1.0f, 1e-6);
}

// Per the table, bus 0 always takes the bare level. With an owner flag, bus 1 adds levelTrim
// (0.5×0.8 = 0.4) and other buses add both trims (0.5×0.8×0.6 = 0.24). Without one, bus 1 stays
// bare unless trimOnFirstOut is set.
TEST(SendAndOutputGains, EffectiveLevelByOwnerAndBus)
{
    // level 0.5, levelTrim 0.8, busTrim 0.6
    struct Case {
        bool ownerFlag;
        bool trimOnFirstOut;
        int32_t bus;
        float expected;
    };
    const Case cases[] = {
        {false, false, 0, 0.5f}, {false, false, 1, 0.5f}, {false, true, 1, 0.24f}, {false, false, 2, 0.24f},
        {true, false, 0, 0.5f},  {true, false, 1, 0.4f},  {true, true, 1, 0.4f},   {true, false, 32, 0.24f},
    };
    for (const Case& c : cases) {
        // Declared before the stage, so it outlives the stage that holds a pointer to it.
        bool flag = false;
        Stage stage;
        stage.setOwnerMixFlag(c.ownerFlag ? &flag : nullptr);
        stage.setTrimOnFirstOut(c.trimOnFirstOut);
        stage.setParameter(Stage::kLevel, 0.5f);
        stage.setParameter(Stage::kLevelTrim, 0.8f);
        stage.setParameter(Stage::kBusTrim, 0.6f);
        stage.setParameter(Stage::kOutputBus, busValue(c.bus));
        EXPECT_NEAR(stage.getTargetCentre(), c.expected, 1e-6)
            << "flag " << c.ownerFlag << " trimFirst " << c.trimOnFirstOut << " bus " << c.bus;
    }
}

// A post-fader send gets level × send level (0.5×0.6 = 0.3), with levelTrim too when there is an
// owner flag (0.24). A pre-fader send gets its send level alone (0.6), and disabling sends zeroes
// it.
TEST(SendAndOutputGains, SendGains)
{
    struct Case {
        const char* name;
        bool on, pre, enabled, ownerFlag;
        float expected;
    };
    // level 0.5, levelTrim 0.8, send level 0.6
    const Case cases[] = {
        {"off", false, false, true, false, 0.0f},
        {"post", true, false, true, false, 0.3f},
        {"post, owner trims", true, false, true, true, 0.24f},
        {"pre", true, true, true, true, 0.6f},
        {"sends disabled", true, true, false, false, 0.0f},
    };
    for (const Case& c : cases) {
        bool flag = false;
        Stage stage;
        stage.setOwnerMixFlag(c.ownerFlag ? &flag : nullptr);
        stage.setParameter(Stage::kLevel, 0.5f);
        stage.setParameter(Stage::kLevelTrim, 0.8f);
        // Each send spans three consecutive parameters (on, pre, level) starting at kSend1On, so
        // this is the third send, read back as getTargetSend(2).
        const int32_t base = Stage::kSend1On + 3 * 2; // send 3
        stage.setParameter(base, c.on ? 1.0f : 0.0f);
        stage.setParameter(base + 1, c.pre ? 1.0f : 0.0f);
        stage.setParameter(base + 2, 0.6f);
        stage.setParameter(Stage::kSendsEnabled, c.enabled ? 1.0f : 0.0f);
        EXPECT_NEAR(stage.getTargetSend(2), c.expected, 1e-6) << c.name;
        EXPECT_EQ(stage.getTargetSend(0), 0.0f) << c.name;
    }
}

TEST(SendAndOutputGains, LevelMovesPostFaderSendsOnly)
{
    Stage stage;
    for (int k : {0, 1}) {
        stage.setParameter(Stage::kSend1On + 3 * k, 1.0f);
        stage.setParameter(Stage::kSend1Level + 3 * k, 0.5f);
    }
    // kSend1Pre + 3 is the second send's pre flag, so only that send ignores the fader: 0.5 stays
    // 0.5 while the post send gives 0.5×0.25 = 0.125.
    stage.setParameter(Stage::kSend1Pre + 3, 1.0f); // send 2 pre-fader
    stage.setParameter(Stage::kLevel, 0.25f);
    EXPECT_FLOAT_EQ(stage.getTargetSend(0), 0.125f);
    EXPECT_FLOAT_EQ(stage.getTargetSend(1), 0.5f);

    // With the output switched off the post-fader send still follows the level.
    stage.setParameter(Stage::kOutputEnabled, 0.0f);
    stage.setParameter(Stage::kLevel, 1.0f);
    // A disabled output still leaves the post-fader send following the level: 0.5×1.
    EXPECT_FLOAT_EQ(stage.getTargetSend(0), 0.5f);
    EXPECT_EQ(stage.getTargetCentre(), 0.0f);
}

// The table shows the value scaled by 32, rounded to the nearest bus and clamped to 0..32: 1.4/32
// gives 1, 1.6/32 gives 2, 2.0 gives 32 and -1.0 gives 0.
TEST(SendAndOutputGains, OutputBusParameter)
{
    struct Case {
        float value;
        int32_t bus;
    };
    const Case cases[] = {
        {0.0f, 0},          {busValue(1), 1},  {0.9f / 32.0f, 1}, {1.4f / 32.0f, 1}, {1.6f / 32.0f, 2},
        {busValue(31), 31}, {1.0f, 32},        {2.0f, 32},        {-1.0f, 0},
    };
    for (const Case& c : cases) {
        Stage stage;
        stage.setParameter(Stage::kOutputBus, c.value);
        EXPECT_EQ(stage.getOutputBus(), c.bus) << c.value;
    }

    Stage fixed;
    // A bus fixed through setOutputBus is not moved by later changes to the bus parameter.
    fixed.setOutputBus(-1);
    fixed.setParameter(Stage::kOutputBus, busValue(3));
    EXPECT_EQ(fixed.getOutputBus(), -1);
}

// A level change from 1 to 0 with ramp rate 1/512: each 128-frame block covers
// a quarter of the remaining distance, until it is within 1e-4 and snaps.
TEST_F(SendOutput, GainRampCoversAQuarterPerBlockOf128)
{
    stage.setParameter(Stage::kOutputBus, busValue(1));
    Channels src(2, kBlock);
    // A channel count of 0 only settles the ramps, so the current gains start this test at level
    // 1.
    stage.process(src.get(), 128, 0, 0, nullptr); // no ramp left
    stage.setParameter(Stage::kLevel, 0.0f);

    begin(128);
    stage.process(src.get(), 128, 0, 2, nullptr);
    end(128);
    // One block of 128 frames at rate 1/512: 1 - 128/512 = 0.75.
    EXPECT_FLOAT_EQ(stage.getCurrentCentre(), 0.75f);
    EXPECT_NEAR(stage.getCurrentLeft(), 0.75f, 1e-5);
    // Per-sample ramp inside the block: gain 1 at the first sample.
    EXPECT_NEAR(hostSample(0, 0), 1.0f, 3e-5);
    EXPECT_NEAR(hostSample(0, 127), 1.0f - 127.0f / 512.0f, 3e-5);
    EXPECT_NEAR(hostSample(1, 64), 2.0f * (1.0f - 64.0f / 512.0f), 3e-5);

    begin(128);
    stage.process(src.get(), 128, 0, 2, nullptr);
    end(128);
    // The second block starts at 0.75 and covers a quarter of that: 0.75 - 0.1875 = 0.5625.
    EXPECT_FLOAT_EQ(stage.getCurrentCentre(), 0.5625f);
    // The block's first sample uses the gain the previous block ended on.
    EXPECT_NEAR(hostSample(0, 0), 0.75f, 1e-5);

    int blocks = 2;
    float previous = stage.getCurrentCentre();
    // The 100-block cap stops the loop even if the gain never reaches zero.
    while (stage.getCurrentCentre() != 0.0f && blocks < 100) {
        stage.process(src.get(), 128, 0, 2, nullptr);
        ++blocks;
        const float now = stage.getCurrentCentre();
        if (now != 0.0f)
            EXPECT_NEAR(now, previous * 0.75f, previous * 1e-4f);
        else
            EXPECT_LT(previous * 0.75f, 1e-4f); // snapped only when within 1e-4
        previous = now;
    }
    EXPECT_EQ(blocks, 33); // 0.75^33 < 1e-4 <= 0.75^32
    EXPECT_EQ(stage.getCurrentLeft(), 0.0f);
    EXPECT_EQ(stage.getCurrentRight(), 0.0f);

    // Silent from now on: nothing is added.
    begin(128);
    stage.process(src.get(), 128, 0, 2, nullptr);
    EXPECT_EQ(hostSample(0, 0), 0.0f);
}

TEST_F(SendOutput, BlockOfRampLengthReachesTheTargetInOneBlock)
{
    stage.setParameter(Stage::kOutputBus, busValue(1));
    Channels src(2, kBlock);
    // 512 frames × 1/512 covers the full distance, so the target is reached exactly rather than by
    // the 1e-4 snap.
    stage.process(src.get(), kBlock, 0, 0, nullptr);
    stage.setParameter(Stage::kLevel, 0.0f);
    begin();
    stage.process(src.get(), kBlock, 0, 2, nullptr);
    EXPECT_EQ(stage.getCurrentCentre(), 0.0f);
    EXPECT_EQ(stage.getCurrentLeft(), 0.0f);
}

TEST_F(SendOutput, RampNeverRunsPastTheTarget)
{
    // 128 frames at rate 1 would move the gain 128 times the distance, so the samples must show
    // the ramp held at the target, never below zero.
    stage.setRampRate(1.0f); // far too fast for a 128-frame block
    stage.setParameter(Stage::kOutputBus, busValue(1));
    Channels src(2, kBlock);
    stage.process(src.get(), 128, 0, 0, nullptr);
    stage.setParameter(Stage::kLevel, 0.0f);
    begin(128);
    stage.process(src.get(), 128, 0, 2, nullptr);
    for (int i = 0; i < 128; ++i)
        ASSERT_GE(hostSample(0, i), 0.0f) << i;
    EXPECT_EQ(stage.getCurrentCentre(), 0.0f);
}

// Logical channels take the left, right or centre gain; the stream manager
// folds what a stereo host lacks.
TEST_F(SendOutput, SurroundSourceOnAStereoHost)
{
    stage.setParameter(Stage::kOutputBus, busValue(1));
    stage.setParameter(Stage::kPan, 0.0f); // left sqrt 2, right 0, centre 1
    Channels src(6, kBlock);               // L 1, R 2, Ls 4, Rs 8, C 16, LFE 32
    stage.process(src.get(), kBlock, 0, 0, nullptr);
    begin();
    // Under pan 0 the right gain is 0, so R (2) and Rs (8) reach neither side. L (1) and Ls (4)
    // take the left gain, and the fold of C and LFE goes into both host channels.
    stage.process(src.get(), kBlock, 0, 6, nullptr);
    end();
    const float fold = 16 * kC + 32 * 0.1f;
    EXPECT_NEAR(hostSample(0, 7), kSqrt2 * (1 + 4) + fold, 1e-4);
    EXPECT_NEAR(hostSample(1, 7), fold, 1e-4);
    // The main bus records the six logical channels that were written, not the host's two.
    EXPECT_EQ(sm.buses[0].channelsUsed, 6);
}

TEST_F(SendOutput, MonoBlockGoesToChannelZeroOnly)
{
    stage.setParameter(Stage::kOutputBus, busValue(1));
    stage.setParameter(Stage::kPan, 0.0f);
    Channels src(1, kBlock);
    stage.process(src.get(), kBlock, 0, 0, nullptr);
    begin();
    // One channel takes only the left gain, kSqrt2 × 1 at pan 0, and host channel 1 is left at
    // zero.
    stage.process(src.get(), kBlock, 0, 1, nullptr);
    EXPECT_NEAR(hostSample(0, 3), kSqrt2, 1e-6);
    EXPECT_EQ(hostSample(1, 3), 0.0f);
}

TEST_F(SendOutput, AuxiliaryOutputAndBusChangeWithoutRamp)
{
    Channels src(2, kBlock);
    stage.setParameter(Stage::kOutputBus, busValue(1));
    stage.process(src.get(), kBlock, 0, 0, nullptr);
    // A new bus takes the new gains at once: no ramp from the old level.
    stage.setParameter(Stage::kLevel, 0.5f);
    // Auxiliary bus 2 lands on host channels 4-5. The level change is not ramped, so the first and
    // last samples are both 0.5, and channel 1 gives 2 × 0.5 = 1.
    stage.setParameter(Stage::kOutputBus, busValue(3)); // "Out 3" = auxiliary bus 2
    begin();
    stage.process(src.get(), kBlock, 0, 2, nullptr);
    end();
    EXPECT_NEAR(hostSample(4, 0), 0.5f, 1e-5);
    EXPECT_NEAR(hostSample(4, kBlock - 1), 0.5f, 1e-5);
    EXPECT_NEAR(hostSample(5, 0), 1.0f, 1e-5);
    EXPECT_EQ(hostSample(0, 0), 0.0f);

    // "Out 2" (auxiliary bus 1) is disabled: the audio lands in the main output.
    stage.setParameter(Stage::kOutputBus, busValue(2));
    begin();
    stage.process(src.get(), kBlock, 0, 2, nullptr);
    end();
    EXPECT_NEAR(hostSample(0, 0), 0.5f, 1e-5);
    EXPECT_EQ(hostSample(2, 0), 0.0f);
}

TEST_F(SendOutput, PatchBusWritesIntoTheOwnersBuffersOnlyWithItsFlag)
{
    Channels src(2, kBlock);
    Channels owner(8, kBlock, 0.0f);
    bool mixed = false;

    // No flag: bus 0 writes nothing.
    stage.process(src.get(), kBlock, 0, 2, owner.get());
    EXPECT_EQ(owner.data[0][0], 0.0f);
    EXPECT_EQ(sm.scratchA.channels[0][0], 0.0f);

    stage.setOwnerMixFlag(&mixed);
    // With the flag the stage mixes into the given owner buffers and sets the flag to true.
    stage.process(src.get(), kBlock, 0, 2, owner.get());
    EXPECT_TRUE(mixed);
    EXPECT_NEAR(owner.data[0][0], 1.0f, 1e-5);
    EXPECT_NEAR(owner.data[1][0], 2.0f, 5e-5);

    // No destination given: scratch set A.
    stage.process(src.get(), kBlock, 0, 2, nullptr);
    EXPECT_NEAR(sm.scratchA.channels[1][5], 2.0f, 5e-5);

    // Silent gains write nothing and leave the flag alone.
    mixed = false;
    stage.setParameter(Stage::kLevel, 0.0f);
    // Settles the ramp to level 0 first, so the next block has nothing to write.
    stage.process(src.get(), kBlock, 0, 0, nullptr);
    stage.process(src.get(), kBlock, 0, 2, owner.get());
    EXPECT_FALSE(mixed);

    // Fixed bus -1 never writes into the owner's buffers.
    stage.setParameter(Stage::kLevel, 1.0f);
    // The fixed bus only takes effect once the level-1 ramp has been settled by the next call.
    stage.setOutputBus(-1);
    stage.process(src.get(), kBlock, 0, 0, nullptr);
    const float before = owner.data[0][0];
    stage.process(src.get(), kBlock, 0, 2, owner.get());
    EXPECT_FALSE(mixed);
    EXPECT_EQ(owner.data[0][0], before);
}

// With capture on, what is routed to the main bus collects in scratch set C;
// a stage fixed on bus -1 (the master effects patch, which processes that
// capture in place) carries it to the host's main output.
TEST_F(SendOutput, FixedBusCarriesTheCaptureToTheMainOutput)
{
    // With capture on, main-bus output goes to scratch set C instead of the host's main channels.
    sm.capture = true;
    Stage ordinary;
    ordinary.setStreamManager(&sm);
    ordinary.setParameter(Stage::kOutputBus, busValue(1));
    stage.setOutputBus(-1);
    stage.setParameter(Stage::kLevel, 0.5f);
    // At count 0 the source is not read, so a null source only settles the 0.5 gain.
    stage.process(nullptr, kBlock, 0, 0, nullptr); // no ramp left
    ASSERT_FLOAT_EQ(stage.getCurrentCentre(), 0.5f);

    Channels src(2, kBlock);
    begin(256);
    ordinary.process(src.get(), 256, 0, 2, nullptr);
    EXPECT_EQ(hostSample(0, 10), 0.0f) << "captured, not yet in the main output";
    float** captured = sm.getBusBuffers(0, 0);
    ASSERT_EQ(captured, sm.scratchC.channels);
    EXPECT_EQ(sm.captureChannels, 2);
    EXPECT_NEAR(captured[1][10], 2.0f, 5e-5);

    // The fixed stage takes the capture as its source: channel 0 gives 1 × 0.5 and channel 1 gives
    // 2 × 0.5 = 1 in the main output.
    EXPECT_NO_ALLOCATION(stage.process(captured, 256, 0, 2, nullptr));
    end(256);
    EXPECT_NEAR(hostSample(0, 10), 0.5f, 1e-5);
    EXPECT_NEAR(hostSample(1, 255), 1.0f, 5e-5);
    EXPECT_NEAR(captured[0][10], 1.0f, 1e-5) << "the capture itself is left to its owner";
}

TEST_F(SendOutput, ChannelCountsOutsideOneToEight)
{
    stage.setParameter(Stage::kOutputBus, busValue(1));
    stage.setParameter(Stage::kSend1On, 1.0f);
    stage.setParameter(Stage::kSend1Level, 1.0f);
    Channels src(8, kBlock);
    stage.process(src.get(), kBlock, 0, 0, nullptr);
    begin();
    // Nine channels is outside the accepted range, so neither the host nor the send bus receives
    // anything.
    stage.process(src.get(), kBlock, 0, 9, nullptr);
    end();
    EXPECT_EQ(hostSample(0, 0), 0.0f);
    EXPECT_EQ(sm.sendBuses[0].channelsUsed, 0);
    EXPECT_EQ(sm.buses[0].channelsUsed, 2);

    // Count 0 only ends the ramps.
    stage.setParameter(Stage::kLevel, 0.3f);
    // setParameter moves only the target; the current gain stays put until process runs.
    EXPECT_NE(stage.getCurrentCentre(), 0.3f);
    stage.process(src.get(), kBlock, 0, 0, nullptr);
    EXPECT_FLOAT_EQ(stage.getCurrentCentre(), 0.3f);
    // The post-fader send follows the new level: send level 1 × 0.3.
    EXPECT_FLOAT_EQ(stage.getCurrentSend(0), 0.3f);
}

TEST_F(SendOutput, SendsMixIntoTheirBuses)
{
    stage.setParameter(Stage::kOutputBus, busValue(1));
    stage.setParameter(Stage::kSend1On, 1.0f);
    stage.setParameter(Stage::kSend1Level, 0.5f);
    // The third send is on but its level is 0, so it writes nothing and its bus reports no
    // channels used.
    stage.setParameter(Stage::kSend1On + 6, 1.0f); // send 3 on, level 0: skipped
    Channels src(4, kBlock);
    stage.process(src.get(), 128, 0, 0, nullptr);

    begin(128);
    stage.process(src.get(), 128, 0, 4, nullptr);
    EXPECT_EQ(sm.sendBuses[0].channelsUsed, 4);
    EXPECT_EQ(sm.sendBuses[2].channelsUsed, 0);
    for (int c = 0; c < 4; ++c) {
        // Send gain 0.5 times each channel's 2^c value, the same at both ends because the ramps
        // were settled.
        EXPECT_FLOAT_EQ(sm.sendBuses[0].channels[c][0], 0.5f * float(1 << c)) << c;
        EXPECT_FLOAT_EQ(sm.sendBuses[0].channels[c][127], 0.5f * float(1 << c)) << c;
    }
    // The source has four channels, so channel 4 of the send bus stays empty.
    EXPECT_EQ(sm.sendBuses[0].channels[4][0], 0.0f);
    end(128);

    // A send level change ramps like the output.
    stage.setParameter(Stage::kSend1Level, 0.0f);
    begin(128);
    stage.process(src.get(), 128, 0, 2, nullptr);
    EXPECT_FLOAT_EQ(sm.sendBuses[0].channels[0][0], 0.5f);
    EXPECT_NEAR(sm.sendBuses[0].channels[0][127], 0.5f * (1.0f - 127.0f / 512.0f), 1e-6);
    // The send ramps like the output: 0.5 - 0.5 × 128/512 = 0.375.
    EXPECT_FLOAT_EQ(stage.getCurrentSend(0), 0.375f);
    end(128);

    // Next block: the send bus starts empty again.
    begin(128);
    // beginBlock clears the send buses left over from the previous block.
    EXPECT_EQ(sm.sendBuses[0].channels[0][0], 0.0f);
    EXPECT_EQ(sm.sendBuses[0].channels[3][0], 0.0f);
}

TEST_F(SendOutput, ProcessAllocatesNothing)
{
    bool mixed = false;
    Channels src(8, kBlock);
    Channels owner(8, kBlock, 0.0f);
    stage.setParameter(Stage::kSend1On, 1.0f);
    stage.setParameter(Stage::kSend1Level, 0.7f);
    stage.setOwnerMixFlag(&mixed);
    // Each pass changes the bus and level and then mixes eight channels into the owner buffers and
    // two more with no destination. Every block in the loop must do this without any heap
    // allocation.
    EXPECT_NO_ALLOCATION({
        for (int32_t bus : {0, 1, 3, 7}) {
            stage.setParameter(Stage::kOutputBus, busValue(bus));
            stage.setParameter(Stage::kLevel, bus == 3 ? 0.2f : 0.9f);
            begin(256);
            stage.process(src.get(), 256, 0, 8, owner.get());
            stage.process(src.get(), 256, 0, 2, nullptr);
            end(256);
        }
    });
}

} // namespace sendoutput_test
