#include "AllocationCounter.h"
#include "Q2StreamManager.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace streammanager_test {

using namespace Zel::Q2;

namespace {

constexpr int32_t kBlock = 64;
constexpr float kC = 0.7071067f;

// Host output channels, each kBlock samples, pre-filled with junk so that
// the clearing of beginBlock shows.
struct Host {
    explicit Host(int32_t channels) : data(size_t(channels), std::vector<float>(kBlock, 99.0f))
    {
        for (auto& c : data)
            pointers.push_back(c.data());
    }
    float** channels() { return pointers.data(); }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// Adds a constant to logical channel c of a bus table over the block.
void addConstant(float** bus, int32_t c, float value, int32_t frames = kBlock, int32_t offset = 0)
{
    for (int32_t i = offset; i < offset + frames; ++i)
        bus[c][i] += value;
}

// Distinct values per logical channel: L R Ls Rs C LFE Lc Rc.
constexpr float kValue[8] = {1, 2, 4, 8, 16, 32, 64, 128};

void addAllChannels(float** bus, int32_t count)
{
    for (int32_t c = 0; c < count; ++c)
        addConstant(bus, c, kValue[c]);
}

bool allZero(const float* p, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        if (p[i] != 0.0f)
            return false;
    return true;
}

} // namespace

TEST(AudioBuffer, ResizeReallocatesOnlyOnSizeChangeAndAlwaysZeroes)
{
    AudioBuffer b;
    b.resize(8, 2);
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.frames, 8);
    EXPECT_EQ(b.extraFrames, 2);
    const float* first = b.data;
    b.data[9] = 5.0f;
    b.used = 3;

    b.resize(6, 4); // same total: same array, new counts
    EXPECT_EQ(b.data, first);
    EXPECT_EQ(b.frames, 6);
    EXPECT_EQ(b.data[9], 0.0f);
    EXPECT_EQ(b.used, 0);

    b.data[0] = 1.0f;
    b.resize(0, 0); // no size: keeps the array, still zeroes it
    EXPECT_EQ(b.data, first);
    EXPECT_EQ(b.data[0], 0.0f);

    b.resize(32, 0);
    EXPECT_EQ(b.size(), 32);
    EXPECT_TRUE(allZero(b.data, 32));
}

TEST(AudioBuffer, MixHelpersHandleTailsAndEmptyCounts)
{
    // Seven samples: one group of four and a tail of three.
    float src[7] = {1, 2, 3, 4, 5, 6, 7};
    float dst[7] = {10, 10, 10, 10, 10, 10, 10};
    mixAdd(dst, src, 7, 0.5f);
    for (int i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ(dst[i], 10.0f + 0.5f * src[i]) << i;

    mixAdd(dst, src, 0, 1.0f);
    mixAdd(dst, src, -3, 1.0f);
    EXPECT_FLOAT_EQ(dst[0], 10.5f);

    float ramp[5] = {};
    const float ones[5] = {1, 1, 1, 1, 1};
    addRampedBuffer(ramp, ones, 5, 1.0f, -0.25f); // gain before each sample: 1, .75, .5, .25, 0
    const float expected[5] = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(ramp[i], expected[i]) << i;
}

TEST(StreamManager, ConfigureSizesEveryBufferAndSetsMainChannels)
{
    struct Case {
        int32_t inputs;
        int32_t mainChannels;
        bool surround;
    };
    for (const Case& c : {Case{0, 2, false}, Case{1, 2, false}, Case{2, 2, false}, Case{6, 6, true}}) {
        Q2StreamManager sm;
        sm.configure(kBlock, c.inputs, 2);
        EXPECT_EQ(sm.mainChannels, c.mainChannels) << c.inputs;
        EXPECT_EQ(sm.surround, c.surround) << c.inputs;
    }

    Q2StreamManager sm;
    sm.configure(kBlock, 2, 2);
    for (auto* set : {&sm.scratchA, &sm.scratchB, &sm.scratchC})
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(set->buffers[c].size(), kBlock);
            EXPECT_EQ(set->channels[c], set->buffers[c].data);
        }
    for (auto& bus : sm.sendBuses)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(bus.channels[c], bus.buffers[c].data);
    for (auto& bus : sm.buses) {
        EXPECT_EQ(bus.channels[4], bus.own[0].data);
        EXPECT_EQ(bus.channels[5], bus.own[1].data);
        EXPECT_EQ(bus.own[1].size(), kBlock);
    }
    EXPECT_EQ(sm.extraBuffer.size(), kBlock);
    EXPECT_TRUE(sm.buses[0].enabled);
    EXPECT_FALSE(sm.buses[1].enabled);
}

// Every logical channel of an 8-channel source lands on the host channel of
// the layout, and what the host lacks is folded into left and right.
TEST(StreamManager, MainBusLayoutsAndFoldDown)
{
    const float fold = kValue[4] * kC + kValue[5] * 0.1f; // centre and LFE folded
    struct Case {
        int32_t hostChannels;
        std::vector<float> expected;
    };
    const Case cases[] = {
        // stereo: surrounds and side centres share the sides, C and LFE folded
        {2, {1 + 4 + 64 + fold, 2 + 8 + 128 + fold}},
        // L C R: LFE folded, the centre has its own channel
        {3, {1 + 4 + 64 + 3.2f, 16, 2 + 8 + 128 + 3.2f}},
        // quad: no centre and no LFE, both folded
        {4, {1 + 64 + fold, 2 + 128 + fold, 4, 8}},
        // 5.0: LFE folded
        {5, {1 + 64 + 3.2f, 16, 2 + 128 + 3.2f, 4, 8}},
        // 5.1: nothing folded
        {6, {1 + 64, 16, 2 + 128, 4, 8, 32}},
        // 7.0: LFE folded into L and R
        {7, {1 + 3.2f, 64, 16, 128, 2 + 3.2f, 4, 8}},
        // 7.1: every channel its own
        {8, {1, 64, 16, 128, 2, 4, 8, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostChannels);
        Q2StreamManager sm;
        sm.configure(kBlock, c.hostChannels, c.hostChannels);
        Host host(c.hostChannels);
        sm.beginBlock(nullptr, host.channels(), kBlock, 0);
        addAllChannels(sm.getBusBuffers(0, 8), 8);
        sm.endBlock(kBlock, 0);
        for (int32_t h = 0; h < c.hostChannels; ++h) {
            EXPECT_NEAR(host.data[h][0], c.expected[size_t(h)], 1e-4) << "host channel " << h;
            EXPECT_NEAR(host.data[h][kBlock - 1], c.expected[size_t(h)], 1e-4) << "host channel " << h;
        }
        // Folded channels are empty for the next block.
        if (sm.buses[0].channels[4] == sm.buses[0].own[0].data) {
            EXPECT_TRUE(allZero(sm.buses[0].own[0].data, kBlock));
        }
        EXPECT_TRUE(allZero(sm.buses[0].own[1].data, kBlock));
    }
}

TEST(StreamManager, StereoFoldDependsOnChannelsUsed)
{
    Q2StreamManager sm;
    sm.configure(kBlock, 2, 2);
    Host host(2);

    // A 4-channel source: only the centre is folded.
    sm.beginBlock(nullptr, host.channels(), kBlock, 0);
    float** bus = sm.getBusBuffers(0, 4);
    addConstant(bus, 4, 1.0f);
    sm.endBlock(kBlock, 0);
    EXPECT_NEAR(host.data[0][5], kC, 1e-7);
    EXPECT_NEAR(host.data[1][5], kC, 1e-7);
    EXPECT_TRUE(allZero(sm.buses[0].own[0].data, kBlock));

    // Stereo only: the fold buffers are not touched.
    sm.beginBlock(nullptr, host.channels(), kBlock, 0);
    EXPECT_EQ(sm.buses[0].channelsUsed, 2);
    sm.endBlock(kBlock, 0);
    EXPECT_EQ(host.data[0][5], 0.0f);
}

TEST(StreamManager, BeginBlockClearsOnlyTheBlockSpan)
{
    Q2StreamManager sm;
    sm.configure(kBlock, 2, 2);
    Host host(2);
    sm.beginBlock(nullptr, host.channels(), 16, 8);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(host.data[c][7], 99.0f);
        EXPECT_EQ(host.data[c][8], 0.0f);
        EXPECT_EQ(host.data[c][23], 0.0f);
        EXPECT_EQ(host.data[c][24], 99.0f);
    }
}

// A host with more inputs than outputs: the main bus has a channel per
// input, but only the host's outputs may be touched. The host pointers
// past its outputs stand for memory that is not the host's output.
TEST(StreamManager, MainBusNeverTouchesChannelsPastTheHostOutputs)
{
    const struct {
        int32_t inputs, outputs;
    } cases[] = {{6, 2}, {4, 2}, {8, 6}, {3, 1}, {2, 1}};
    for (const auto& c : cases) {
        Q2StreamManager sm;
        sm.configure(kBlock, c.inputs, c.outputs);
        Host host(8);
        sm.beginBlock(nullptr, host.channels(), kBlock, 0);
        float** main = sm.getBusBuffers(0, 8);
        addAllChannels(main, 8);
        sm.endBlock(kBlock, 0);
        for (int32_t ch = 0; ch < 8; ++ch) {
            if (ch < c.outputs)
                EXPECT_NE(host.data[ch][0], 99.0f) << c.inputs << " in, " << c.outputs << " out: channel " << ch;
            else
                EXPECT_EQ(host.data[ch][0], 99.0f) << c.inputs << " in, " << c.outputs << " out: channel " << ch;
        }
    }
}

// Auxiliary buses: bus k sits on host channels mainChannels + 2(k - 1) and
// the next; a disabled bus, or any bus in aux mode, plays through the main bus.
TEST(StreamManager, AuxiliaryBusRouting)
{
    struct Case {
        const char* name;
        bool enabled;
        bool auxMode;
        bool onAuxChannels;
    };
    for (const Case& c : {Case{"enabled", true, false, true}, Case{"disabled", false, false, false},
                          Case{"aux mode", true, true, false}}) {
        SCOPED_TRACE(c.name);
        Q2StreamManager sm;
        sm.configure(kBlock, 2, 8); // main pair plus aux buses 1-3
        sm.setBusEnabled(2, c.enabled);
        sm.setAuxMode(c.auxMode);
        Host host(8);
        sm.beginBlock(nullptr, host.channels(), kBlock, 0);
        // Host channels of an enabled bus are cleared, others untouched.
        EXPECT_EQ(host.data[4][0], c.enabled ? 0.0f : 99.0f);
        EXPECT_EQ(host.data[2][0], 99.0f); // bus 1, disabled

        float** bus = sm.getBusBuffers(2, 2);
        addConstant(bus, 0, 1.0f);
        addConstant(bus, 1, 2.0f);
        sm.endBlock(kBlock, 0);
        if (c.onAuxChannels) {
            EXPECT_EQ(host.data[4][3], 1.0f);
            EXPECT_EQ(host.data[5][3], 2.0f);
            EXPECT_EQ(host.data[0][3], 0.0f);
        } else {
            EXPECT_EQ(host.data[0][3], 1.0f);
            EXPECT_EQ(host.data[1][3], 2.0f);
        }
        EXPECT_EQ(sm.buses[2].channelsUsed, 2);
    }
}

TEST(StreamManager, EnabledAuxBusFoldsItsOwnCentreAndLfe)
{
    Q2StreamManager sm;
    sm.configure(kBlock, 2, 4);
    sm.setBusEnabled(1, true);
    Host host(4);
    sm.beginBlock(nullptr, host.channels(), kBlock, 0);
    // A 5.1 source: the low-frequency channel must not be lost (nor pile up).
    addAllChannels(sm.getBusBuffers(1, 6), 6);
    sm.endBlock(kBlock, 0);
    const float fold = 16 * kC + 32 * 0.1f;
    EXPECT_NEAR(host.data[2][0], 1 + 4 + fold, 1e-4);
    EXPECT_NEAR(host.data[3][0], 2 + 8 + fold, 1e-4);
    EXPECT_TRUE(allZero(sm.buses[1].own[0].data, kBlock));
    EXPECT_TRUE(allZero(sm.buses[1].own[1].data, kBlock));
    EXPECT_EQ(host.data[0][0], 0.0f);
}

// A surround source sent to a disabled auxiliary bus reaches the main bus's
// centre buffer: it is folded there, and nothing is left for later blocks.
TEST(StreamManager, RedirectedAuxBusIsFoldedOnTheMainBus)
{
    Q2StreamManager sm;
    sm.configure(kBlock, 2, 2);
    Host host(2);
    for (int block = 0; block < 2; ++block) {
        sm.beginBlock(nullptr, host.channels(), kBlock, 0);
        if (block == 0)
            addConstant(sm.getBusBuffers(3, 6), 4, 1.0f);
        sm.endBlock(kBlock, 0);
    }
    // Second block: nothing was sent, so nothing may sound.
    EXPECT_EQ(host.data[0][0], 0.0f);
    EXPECT_TRUE(allZero(sm.buses[0].own[0].data, kBlock));

    sm.beginBlock(nullptr, host.channels(), kBlock, 0);
    addConstant(sm.getBusBuffers(3, 6), 4, 1.0f);
    EXPECT_EQ(sm.buses[0].channelsUsed, 6);
    sm.endBlock(kBlock, 0);
    EXPECT_NEAR(host.data[0][0], kC, 1e-7);
}

// A bus that played through the main bus and is then enabled must use its
// own centre buffer again, not the main bus's.
TEST(StreamManager, AuxBusEnabledLaterUsesItsOwnFoldBuffers)
{
    Q2StreamManager sm;
    sm.configure(kBlock, 2, 4);
    Host host(4);
    sm.beginBlock(nullptr, host.channels(), kBlock, 0);
    sm.getBusBuffers(1, 6);
    sm.endBlock(kBlock, 0);

    sm.setBusEnabled(1, true);
    sm.beginBlock(nullptr, host.channels(), kBlock, 0);
    float** bus = sm.getBusBuffers(1, 6);
    EXPECT_EQ(bus[4], sm.buses[1].own[0].data);
    addConstant(bus, 4, 1.0f);
    sm.endBlock(kBlock, 0);
    EXPECT_NEAR(host.data[2][0], kC, 1e-7);
    EXPECT_EQ(host.data[0][0], 0.0f);
}

TEST(StreamManager, AuxBusBeyondTheHostOutputsPlaysThroughMain)
{
    Q2StreamManager sm;
    sm.configure(kBlock, 2, 2); // no auxiliary host channels
    sm.setBusEnabled(5, true);
    Host host(2);
    sm.beginBlock(nullptr, host.channels(), kBlock, 0);
    addConstant(sm.getBusBuffers(5, 2), 0, 1.0f);
    sm.endBlock(kBlock, 0);
    EXPECT_EQ(host.data[0][0], 1.0f);
}

TEST(StreamManager, CaptureHandsOutScratchC)
{
    Q2StreamManager sm;
    sm.configure(kBlock, 2, 2);
    Host host(2);
    sm.beginBlock(nullptr, host.channels(), kBlock, 0);
    sm.capture = true;
    EXPECT_EQ(sm.getBusBuffers(0, 4), sm.scratchC.channels);
    EXPECT_EQ(sm.getBusBuffers(0, 2), sm.scratchC.channels);
    EXPECT_EQ(sm.captureChannels, 4);
    EXPECT_EQ(sm.buses[0].channelsUsed, 2);
    // Negative bus numbers are the main bus, never the capture.
    EXPECT_EQ(sm.getBusBuffers(-1, 2), sm.buses[0].channels);
    sm.capture = false;
    EXPECT_EQ(sm.getBusBuffers(0, 2)[0], host.data[0].data());
    sm.endBlock(kBlock, 0);

    sm.beginBlock(nullptr, host.channels(), kBlock, 0);
    EXPECT_EQ(sm.captureChannels, 0);
}

// Nothing else clears the send buses: what was sent in one block must not
// sound again in the next.
TEST(StreamManager, SendBusesAreClearedEveryBlock)
{
    Q2StreamManager sm;
    sm.configure(kBlock, 2, 2);
    Host host(2);

    sm.beginBlock(nullptr, host.channels(), 32, 16);
    float** send = sm.getSendBusBuffers(2, 2);
    EXPECT_EQ(sm.sendBuses[2].channelsUsed, 2);
    addConstant(send, 0, 1.0f, 32, 16);
    addConstant(send, 1, 1.0f, 32, 16);
    // A send-return patch processes in channels the count does not cover.
    addConstant(sm.sendBuses[0].channels, 7, 1.0f, 32, 16);
    sm.endBlock(32, 16);
    EXPECT_EQ(send[0][20], 1.0f); // still readable after the block

    sm.beginBlock(nullptr, host.channels(), kBlock, 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(sm.sendBuses[k].channelsUsed, 0);
        for (int c = 0; c < 8; ++c)
            EXPECT_TRUE(allZero(sm.sendBuses[k].channels[c], kBlock)) << k << " " << c;
    }
    EXPECT_EQ(sm.getSendBusBuffers(4, 2), nullptr);
}

TEST(StreamManager, BlockPathAllocatesNothing)
{
    Q2StreamManager sm;
    sm.configure(kBlock, 2, 6);
    sm.setBusEnabled(1, true);
    Host host(6);
    EXPECT_NO_ALLOCATION({
        for (int block = 0; block < 3; ++block) {
            sm.beginBlock(nullptr, host.channels(), kBlock, 0);
            addAllChannels(sm.getBusBuffers(0, 8), 8);
            addAllChannels(sm.getBusBuffers(1, 6), 6);
            addAllChannels(sm.getBusBuffers(7, 6), 6);
            addAllChannels(sm.getSendBusBuffers(0, 2), 2);
            sm.endBlock(kBlock, 0);
        }
    });
}

} // namespace streammanager_test
