// The mixer delay buffer: routing, pan laws, delays relative to the most
// negative, solo and mute, playback gain, block bounds, meters, and no
// allocation once prepared.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "AllocationCounter.h"
#include "dorvDoc/MixerDelayBuffer.h"

namespace mixerdelaybuffer_test {

namespace {

// Holds a ChannelBuffer of the given size with every sample set to value. Tests fill it with 9 to
// see which frames process leaves alone.
struct Block {
    Block(int32_t channels, int32_t frames, float value = 0.0f) : buffer(frames)
    {
        buffer.setChannels(channels);
        for (int c = 0; c < channels; ++c)
            std::fill(buffer.channel(c), buffer.channel(c) + frames, value);
    }
    float at(int c, int32_t k) const { return buffer.channel(c)[k]; }
    ChannelBuffer buffer;
};

// Channel c holds the ramp c * 1000 + from + frame + 1.
void fillRamps(Block& b, int32_t from = 0)
{
    // Every channel and frame gets its own value, so a wrong route or delay shows as a wrong
    // number. For example, channel 1, frame 0 with from 512 holds 1513.
    for (int c = 0; c < b.buffer.channels(); ++c)
        for (int32_t k = 0; k < b.buffer.frames(); ++k)
            b.buffer.channel(c)[k] = float(c * 1000 + from + k + 1);
}

// With the default configuration input 0 goes to output 0 and input 1 to output 1, and outputs
// past the inputs are written as zeros. Both 2 and 4 outputs are tried.
TEST(MixerDelayBuffer, DefaultRoutingAndSilentExtraOutputs)
{
    MixerConfig config;
    for (int outputs : {2, 4}) {
        MixerDelayBuffer mixer(65536);
        mixer.prepare(2, outputs, false);
        Block in(2, 64);
        fillRamps(in);
        // The prefill of 9 proves that outputs 2 and 3 are written with zeros, not skipped.
        Block out(outputs, 64, 9.0f);
        ASSERT_EQ(mixer.process(config, in.buffer, out.buffer, 0, 64), 0);
        for (int32_t k = 0; k < 64; ++k) {
            ASSERT_EQ(out.at(0, k), in.at(0, k));
            ASSERT_EQ(out.at(1, k), in.at(1, k));
            for (int o = 2; o < outputs; ++o)
                ASSERT_EQ(out.at(o, k), 0.0f);
        }
    }
}

// The cases trace outputGains over three outputs. A pair mask at centre pan gives a gain set by
// the law. A pan of 1 with law 1 sends all to output 1. A triple mask gives 1 to the middle output
// under every law. A single bit gives 1 to its own output whatever the pan. No bits or eight bits
// give silence.
TEST(MixerDelayBuffer, StripGainsByMaskPanAndLaw)
{
    struct Case {
        const char* what;
        uint64_t mask;
        float pan;
        int32_t law;
        std::vector<float> gains; // outputs 0, 1, 2
    };
    const Case cases[] = {
        {"pair, law 1", 0x3, 0.0f, 1, {0.70710677f, 0.70710677f, 0.0f}},
        {"pair, law 0", 0x3, 0.0f, 0, {1.0f, 1.0f, 0.0f}},
        {"pair, law 2", 0x3, 0.0f, 2, {0.59566212f, 0.59566212f, 0.0f}},
        {"pair, law 3", 0x3, 0.0f, 3, {0.5f, 0.5f, 0.0f}},
        {"pair panned right", 0x3, 1.0f, 1, {0.0f, 1.0f, 0.0f}},
        {"triple, law 0", 0x7, 0.0f, 0, {0.0f, 1.0f, 0.0f}},
        {"triple, law 1", 0x7, 0.0f, 1, {0.0f, 1.0f, 0.0f}},
        {"triple, law 2", 0x7, 0.0f, 2, {0.0f, 1.0f, 0.0f}},
        {"triple, law 3", 0x7, 0.0f, 3, {0.0f, 1.0f, 0.0f}},
        {"one bit elsewhere", 0x4, 0.5f, 1, {0.0f, 0.0f, 1.0f}},
        {"no bits", 0x0, 0.0f, 1, {0.0f, 0.0f, 0.0f}},
        {"eight bits", 0xff, 0.0f, 1, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        MixerChannel strip;
        strip.chmask = c.mask;
        strip.panLR = c.pan;
        strip.panLaw = c.law;
        // Prefilling with -1 shows that every output is written, zeros included.
        float gains[3] = {-1.0f, -1.0f, -1.0f};
        strip.outputGains(gains, 3);
        for (int o = 0; o < 3; ++o)
            EXPECT_EQ(gains[o], c.gains[size_t(o)]) << c.what << " output " << o;
    }
    // panLawGain(0.5, 2) matches the centre-pan gain of law 2 above.
    EXPECT_EQ(float(panLawGain(0.5, 2)), 0.59566212f);
    // With one output, a pair mask gives that output the strip gain 0.5 with no pan-law factor.
    MixerChannel mono;
    mono.gain = 0.5f;
    mono.chmask = 0x3;
    float one = 0.0f;
    mono.outputGains(&one, 1);
    EXPECT_EQ(one, 0.5f);
}

// Each case gives the frames by which each channel comes out late. A delay of 0.001 makes 48
// frames. The cases with d0 = 0 or -0.001 both give channel 1 a lag of 48 and channel 0 none, so
// the lags are measured from the smallest delay. A 10-second delay comes out at 65024, which is
// 65536 - 512.
TEST(MixerDelayBuffer, DelaysAreRelativeToTheMostNegative)
{
    struct Case {
        float d0, d1;
        int32_t late0, late1;
    };
    for (const Case& c : {Case{0.0f, 0.001f, 0, 48}, Case{-0.001f, 0.0f, 0, 48}, Case{0.0f, 10.0f, 0, 65024}}) {
        MixerConfig config;
        config.enableDelays = true;
        config.channels[0].delay = c.d0;
        config.channels[1].delay = c.d1;
        MixerDelayBuffer mixer(65536);
        mixer.prepare(2, 2, false);
        const int32_t block = 512;
        // The long case runs 130 blocks, which is 66560 frames, past the probe at 65034. The short
        // ones need only 2.
        const int32_t blocks = c.late1 > 1000 ? 130 : 2;
        std::vector<float> out0;
        std::vector<float> out1;
        for (int32_t b = 0; b < blocks; ++b) {
            Block in(2, block);
            fillRamps(in, b * block);
            Block out(2, block);
            mixer.process(config, in.buffer, out.buffer, 0, block);
            out0.insert(out0.end(), out.buffer.channel(0), out.buffer.channel(0) + block);
            out1.insert(out1.end(), out.buffer.channel(1), out.buffer.channel(1) + block);
        }
        // Ten frames past the later lag, each output must hold its input ramp shifted by its lag.
        // One frame before the lag, channel 1 is still 0, so the delay line starts silent.
        const int32_t probe = c.late1 + 10;
        EXPECT_EQ(out0[size_t(probe)], float(probe - c.late0 + 1)) << c.d0 << " " << c.d1;
        EXPECT_EQ(out1[size_t(probe)], float(1000 + probe - c.late1 + 1)) << c.d0 << " " << c.d1;
        EXPECT_EQ(out1[size_t(c.late1 - 1)], 0.0f) << c.d0 << " " << c.d1;
    }
    // Delays off: ignored.
    MixerConfig off;
    off.channels[1].delay = 0.5f;
    // Here process runs without prepare, and the delay set with delays off leaves channel 1
    // unshifted.
    MixerDelayBuffer mixer(4096);
    Block in(2, 16);
    fillRamps(in);
    Block out(2, 16);
    mixer.process(off, in.buffer, out.buffer, 0, 16);
    EXPECT_EQ(out.at(1, 0), in.at(1, 0));
}

// A solo silences the strips that are not soloed. A mute on the soloed strip wins over its solo,
// so both outputs go silent. Playback gain scales both outputs.
TEST(MixerDelayBuffer, SoloMutePlaybackGainAndBlockBounds)
{
    struct Case {
        const char* what;
        std::function<void(MixerConfig&)> set;
        float gain0, gain1;
    };
    const Case cases[] = {
        {"solo on strip 1", [](MixerConfig& c) { c.channels[1].solo = true; }, 0.0f, 1.0f},
        {"solo and mute on strip 1",
         [](MixerConfig& c) {
             c.channels[1].solo = true;
             c.channels[1].mute = true;
         },
         0.0f, 0.0f},
        {"playback gain 0.5", [](MixerConfig& c) { c.playbackGain = 0.5f; }, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        MixerConfig config;
        c.set(config);
        MixerDelayBuffer mixer(4096);
        Block in(2, 32);
        fillRamps(in);
        Block out(2, 32);
        mixer.process(config, in.buffer, out.buffer, 0, 32);
        EXPECT_EQ(out.at(0, 5), c.gain0 * in.at(0, 5)) << c.what;
        EXPECT_EQ(out.at(1, 5), c.gain1 * in.at(1, 5)) << c.what;
    }
    MixerConfig config;
    MixerDelayBuffer mixer(4096);
    Block in(2, 512);
    fillRamps(in);
    Block out(2, 512, 9.0f);
    // A start of 100 and a count of 256 write frames 100 to 355 only. The 9s at frames 99 and 356
    // show the edges.
    mixer.process(config, in.buffer, out.buffer, 100, 256);
    EXPECT_EQ(out.at(0, 99), 9.0f);
    EXPECT_EQ(out.at(0, 100), in.at(0, 100));
    EXPECT_EQ(out.at(1, 355), in.at(1, 355));
    EXPECT_EQ(out.at(1, 356), 9.0f);
}

TEST(MixerDelayBuffer, EndFrameFormStopsAtTheEndFrameAndTheUsedChannels)
{
    MixerConfig config;
    config.channels[0].gain = 0.5f;
    MixerDelayBuffer byBuffer(4096);
    MixerDelayBuffer byEnd(4096);
    Block in(2, 512);
    fillRamps(in);
    // The reference comes from the buffer form with one output, so only channel 0 is compared.
    Block whole(1, 512, 9.0f);
    Block part(2, 512, 9.0f);
    byBuffer.process(config, in.buffer, whole.buffer, 100, 256);
    // End frame 300 and one used channel: frames 100 .. 299 of channel 0.
    ASSERT_EQ(byEnd.process(config, in.buffer, 300, 1, part.buffer.data(), 100, 256), 0);
    EXPECT_EQ(part.at(0, 99), 9.0f);
    for (int32_t k = 100; k < 300; ++k)
        ASSERT_EQ(part.at(0, k), whole.at(0, k)) << k;
    // The end frame 300 cuts the range short of 356, and the second channel is never written.
    EXPECT_EQ(part.at(0, 300), 9.0f);
    for (int32_t k = 0; k < 512; ++k)
        ASSERT_EQ(part.at(1, k), 9.0f) << k;
}

TEST(MixerDelayBuffer, PreparedProcessingAllocatesNothingAndMeters)
{
    MixerConfig config;
    config.enableDelays = true;
    config.channels[3].delay = 0.002f;
    config.channels[0].chmask = 0x3;
    MixerDelayBuffer mixer(65536);
    // The ring is sized for 8 channels here, so that process does not allocate inside the scope
    // below.
    mixer.prepare(8, 2, true);
    EXPECT_EQ(mixer.ringChannels(), 8);
    Block in(8, 1024);
    fillRamps(in);
    Block out(2, 1024);
    Block wide(12, 1024);
    // A 12-channel input must not grow the ring. ringChannels stays 8 afterwards, and the call
    // still allocates nothing.
    fillRamps(wide); // more channels than prepared
    PeakMeter::librarySettings();
    {
        zel::test::NoAllocationScope noAllocation;
        EXPECT_EQ(mixer.process(config, in.buffer, out.buffer, 0, 1024), 0);
        // Strip 0's mask was changed to 0x3, so even one strip no longer passes through.
        EXPECT_TRUE(config.passesThrough(1) == false);
        EXPECT_EQ(mixer.process(config, wide.buffer, out.buffer, 0, 1024), 0);
    }
    EXPECT_EQ(mixer.ringChannels(), 8);
    ASSERT_EQ(mixer.inputMeters.size(), 8u);
    // The peak of input 7 is its last ramp value: 7 * 1000 + 1023 + 1.
    EXPECT_EQ(mixer.inputMeters[7].peak, 7000.0 + 1024.0);
    ASSERT_EQ(mixer.outputMeters.size(), 2u);
    // Strip 0's 0x3 mask sends its signal to output 1 as well.
    EXPECT_GT(mixer.outputMeters[1].peak, 0.0);
}

} // namespace

} // namespace mixerdelaybuffer_test
