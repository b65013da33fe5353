// The surround reverb and its five-channel network: reflection arrival per
// line, the input and output matrices, decay, the fade-out cap, refused
// properties, channel flags, the room-size fade on all five channels, and
// the blocks on their own (reflection patterns, the tail's rotation).
#include "ReflectionPatterns.h"
#include "ReverbCurves.h"
#include "ReverbMeasures.h"
#include "SurroundReverb.h"
#include "reverb_fixtures.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace surround_reverb_test {

using namespace Zel::Q2;
using reverb_test::impulse;
using reverb_test::noise;
using reverb_test::peak;

namespace {

// Engine channel order of inputs and outputs.
enum : int32_t { kL = 0, kR, kLs, kRs, kC };
constexpr int32_t kFive = SurroundReverb::kChannels;
using Five = std::array<std::vector<float>, kFive>;

Five silence(int32_t length)
{
    Five s;
    for (auto& c : s)
        c.assign(size_t(length), 0.0f);
    return s;
}

Five allImpulse(int32_t length)
{
    Five s;
    for (auto& c : s)
        c = impulse(length);
    return s;
}

Five fiveNoise(int32_t length, uint32_t seed)
{
    Five s;
    for (int32_t c = 0; c < kFive; ++c)
        s[size_t(c)] = noise(length, seed + uint32_t(c) * 17);
    return s;
}

// A surround reverb at a rate and block size, prepared; set() applies values
// at once, as a patch load does.
struct Rig {
    qxStreamInfo info;
    SurroundReverb reverb;

    explicit Rig(float rate = 48000.0f, int32_t block = 512)
        : reverb(nullptr, reverb_test::ReverbRig::prepared(info, rate, block))
    {
        reverb.prepare(&info);
    }

    void set(std::initializer_list<std::pair<int32_t, float>> values)
    {
        for (const auto& [index, value] : values)
            reverb.setParameter(index, value);
        reverb.prepare(&info);
    }

    // In place, block by block; the flags of the last block.
    uint32_t run(Five& signal, int32_t block, uint32_t inputFlags = 0, int32_t from = 0, int32_t to = -1)
    {
        const int32_t length = to < 0 ? int32_t(signal[0].size()) : to;
        uint32_t flags = 0;
        for (int32_t start = from; start < length; start += block) {
            float* channels[kFive];
            for (int32_t c = 0; c < kFive; ++c)
                channels[c] = signal[size_t(c)].data();
            flags = inputFlags;
            reverb.process(channels, channels, std::min(block, length - start), &flags, start);
        }
        return flags;
    }
};

// First sample above 10 % of the channel's peak.
size_t arrival(const std::vector<float>& x)
{
    const float threshold = 0.1f * peak(x);
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return i;
    return x.size();
}

// "Booth" reflections only (ER/Tail Mix 0), fully wet, an impulse on every
// input at 48 kHz.
Five boothImpulseResponse(float outWidth)
{
    Rig rig;
    rig.set({{SurroundReverb::ERType, 1.0f / 15.0f},
             {SurroundReverb::ERGain, 0.0f},
             {SurroundReverb::Mix, 1.0f},
             {SurroundReverb::OutWidth, outWidth}});
    Five s = allImpulse(4800);
    rig.run(s, 512);
    return s;
}

} // namespace

TEST(SurroundReverb, ErTypeListsTheSurroundRoomsAndOnlyEightParametersArePublic)
{
    Rig rig;
    EXPECT_EQ(rig.reverb.getNumParameters(false), 8);
    EXPECT_EQ(rig.reverb.getNumParameters(true), 17);
    const qxParameterDescriptor* d = rig.reverb.getParameterDescriptor(SurroundReverb::ERType);
    ASSERT_NE(d, nullptr);
    int32_t count = 0;
    const char* const* names = d->type->getStrings(&count);
    ASSERT_EQ(count, 16);
    const char* expected[] = {"Off",         "Booth",       "Club",         "Room",           "Small Chamber", "Medium Chamber",
                              "Large Chamber", "Small Studio", "Large Studio", "Scoring Stage", "Philharmonic", "Concert Hall",
                              "Large Church", "Opera",       "Stage",        "Small Church"};
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_STREQ(names[i], expected[i]) << i;
    // A hidden parameter still maps onto the network: "ER Type" 3 by index.
    rig.set({{SurroundReverb::ERType, 3.0f / 15.0f}});
    EXPECT_EQ(rig.reverb.earlyReflections().roomType(), 3);
}

TEST(SurroundReverb, EachOutputsFirstReflectionArrivesAtItsLinesFirstTap)
{
    const Five out = boothImpulseResponse(0.5f);
    struct Arrival {
        int32_t channel;
        const char* name;
        size_t sample; // trunc(48000 x the line's first tap time)
    };
    const Arrival arrivals[] = {{kL, "L", 397}, {kR, "R", 375}, {kLs, "Ls", 405}, {kRs, "Rs", 399}, {kC, "C", 453}};
    for (const Arrival& a : arrivals) {
        SCOPED_TRACE(a.name);
        EXPECT_GT(peak(out[size_t(a.channel)]), 0.1f);
        EXPECT_EQ(arrival(out[size_t(a.channel)]), a.sample);
    }
}

// At +0 % the outer four pass their reflections with the two width stages
// (direct weight d each) and the output gain G; the centre takes neither.
TEST(SurroundReverb, OutputWidthGainActsOnTheOuterFourAndNotOnTheCentre)
{
    const Five out = boothImpulseResponse(0.5f);
    // The first sample of a reflection: 3 (network feed of an impulse on all
    // inputs at +0 %) x first tap gain x the high cut's input gain.
    const float pole = reverbOnePolePole(2.0 * 9457.0 / 48000.0);
    const double k = (1.0 - pole) / 2.0;
    const double d = reverbWidth(0.5f).direct;
    const double centre = out[kC][453];
    EXPECT_NEAR(centre, 3.0 * 0.4682 * k, 2e-3);
    const double g = out[kL][397] / (d * d * 3.0 * 0.9393 * k);
    EXPECT_NEAR(g, 1.06, 0.005);
    const double gRs = out[kRs][399] / (d * d * 3.0 * 0.3118 * k);
    EXPECT_NEAR(gRs, 1.06, 0.005);

    // Other widths change the outer channels but never the centre.
    for (float width : {0.0f, 1.0f}) {
        const Five other = boothImpulseResponse(width);
        EXPECT_EQ(other[kC], out[kC]) << width;
        EXPECT_NE(other[kL], out[kL]) << width;
    }
}

// The feed each network line receives: one frame, inputs 1..5, read back
// from the reflection lines (network order L, R, C, Ls, Rs).
TEST(SurroundReverb, InputWidthMatrixFeedsTheNetwork)
{
    struct Case {
        float width;
        float feed[kFive];
    };
    // Inputs L 1, R 2, Ls 3, Rs 4, C 5; their sum is 15.
    const Case cases[] = {
        {0.0f, {9.0f, 9.0f, 9.0f, 9.0f, 9.0f}},           // 0.6 x the sum
        {0.5f, {8.0f, 8.5f, 10.0f, 9.0f, 9.5f}},          // half its own + half the sum
        {1.0f, {9.5f, 9.75f, 8.25f, 8.75f, 8.75f}},       // 0.25 x neighbours + half the sum
        {0.25f, {8.5f, 8.75f, 9.5f, 9.0f, 9.25f}},        // V 0.5, O 0.1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Rig rig;
        rig.set({{SurroundReverb::InWidth, c.width}});
        Five s = silence(1);
        const float inputs[kFive] = {1, 2, 3, 4, 5};
        for (int32_t ch = 0; ch < kFive; ++ch)
            s[size_t(ch)][0] = inputs[ch];
        rig.run(s, 1);
        for (int32_t line = 0; line < kFive; ++line)
            EXPECT_NEAR(rig.reverb.earlyReflections().line(line).read(1), c.feed[line], 1e-5f) << line;
    }
}

TEST(SurroundReverb, LongerRevTimeRingsLonger)
{
    double previous = 0.0;
    for (float time : {0.3f, 0.6f, 0.85f}) {
        SCOPED_TRACE(time);
        Rig rig;
        rig.set({{SurroundReverb::ERGain, 1.0f}, {SurroundReverb::Mix, 1.0f}, {SurroundReverb::RTimeMain, time}});
        Five s = allImpulse(48000 * 6);
        rig.run(s, 512);
        std::vector<float> sum(s[0].size());
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] = std::sqrt(s[0][i] * s[0][i] + s[1][i] * s[1][i] + s[2][i] * s[2][i] + s[3][i] * s[3][i] +
                               s[4][i] * s[4][i]);
        const double t30 = reverb_test::t30(sum, 48000.0);
        EXPECT_GT(t30, previous * 1.3);
        previous = t30;
    }
    EXPECT_GT(previous, 0.5);
}

TEST(SurroundReverb, FadeOutRemovalCapsTheDecaysButNotTheStoredValues)
{
    struct Case {
        float main, low, high;       // stored
        float capMain, capLow, capHigh; // what the tail runs with after 'Q2zz'
    };
    const Case cases[] = {
        {0.9f, 0.8f, 0.6f, 0.7f, 0.5f, 0.5f},
        {0.6f, 0.3f, 0.9f, 0.6f, 0.3f, 0.5f}, // below the caps: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.main);
        Rig capped, reference;
        capped.set({{SurroundReverb::RTimeMain, c.main}, {SurroundReverb::RTimeLow, c.low},
                    {SurroundReverb::RTimeHigh, c.high}});
        reference.set({{SurroundReverb::RTimeMain, c.capMain}, {SurroundReverb::RTimeLow, c.capLow},
                       {SurroundReverb::RTimeHigh, c.capHigh}});
        EXPECT_TRUE(capped.reverb.setProperty(zel::fourCC("Q2zz"), nullptr, 0));
        Five a = allImpulse(24000), b = allImpulse(24000);
        capped.run(a, 512);
        reference.run(b, 512);
        for (int32_t ch = 0; ch < kFive; ++ch)
            EXPECT_EQ(a[size_t(ch)], b[size_t(ch)]) << ch;
        EXPECT_EQ(capped.reverb.getParameter(SurroundReverb::RTimeMain), c.main);
        EXPECT_EQ(capped.reverb.getParameter(SurroundReverb::RTimeLow), c.low);
        EXPECT_EQ(capped.reverb.getParameter(SurroundReverb::RTimeHigh), c.high);
    }
}

TEST(SurroundReverb, ClearAndFullyWetPropertiesAreRefused)
{
    Rig rig;
    Five before = fiveNoise(4800, 3);
    rig.run(before, 512);
    EXPECT_FALSE(rig.reverb.setProperty(18, nullptr, 0));
    EXPECT_FALSE(rig.reverb.setProperty(zel::fourCC("PTCC"), nullptr, 0));
    EXPECT_FALSE(rig.reverb.setProperty(zel::fourCC("lfo "), nullptr, 0));
    EXPECT_EQ(rig.reverb.getParameter(SurroundReverb::Mix), 0.5f);
    Rig later;
    EXPECT_EQ(later.reverb.getParameter(SurroundReverb::Mix), 0.5f);
    // Nothing was cleared: the tail still rings into silence.
    Five after = silence(4800);
    rig.run(after, 512);
    EXPECT_GT(peak(after[kL]), 1e-3f);
}

TEST(SurroundReverb, ProcessedBlocksMarkChannelsTwoToFourAndSilentOnesSkip)
{
    constexpr uint32_t kMarks = kProcessChannels4 | kProcessChannels5;
    Rig rig;
    Five s = fiveNoise(512, 5);
    uint32_t flags = rig.run(s, 512);
    EXPECT_EQ(flags & kMarks, kMarks);
    EXPECT_EQ(flags & zelPlugin::kProcessOutputSilent, 0u);

    // Silent input rings on until the output has stayed quiet for the tail
    // length, then the block is skipped: output flagged silent, no marks.
    Five quiet = silence(512);
    uint32_t last = 0;
    int32_t blocks = 0;
    for (; blocks < 2000; ++blocks) {
        last = rig.run(quiet, 512, zelPlugin::kProcessInputSilent);
        if (last & zelPlugin::kProcessOutputSilent)
            break;
        EXPECT_EQ(last & kMarks, kMarks);
    }
    EXPECT_LT(blocks, 2000);
    EXPECT_EQ(last & kMarks, 0u);
}

TEST(SurroundReverb, BlocksLongerThanTheBuffersComeOutSilent)
{
    Rig rig(48000.0f, 512);
    const int32_t frames = rig.reverb.allocatedFrames() + 1;
    Five s = fiveNoise(frames, 9);
    const uint32_t flags = rig.run(s, frames);
    for (int32_t ch = 0; ch < kFive; ++ch)
        EXPECT_EQ(peak(s[size_t(ch)]), 0.0f) << ch;
    EXPECT_EQ(flags & (kProcessChannels4 | kProcessChannels5), kProcessChannels4 | kProcessChannels5);
}

// A stereo bus hands the rear pair the front pair's buffers: the shared
// buffers are read once and receive the sum of both channels' reverberation.
TEST(SurroundReverb, SharedRearBuffersFoldIntoTheFrontPair)
{
    constexpr int32_t kLength = 9600;
    auto rig = [] {
        auto r = std::make_unique<Rig>();
        r->set({{SurroundReverb::ERType, 3.0f / 15.0f}, {SurroundReverb::Mix, 0.3f}});
        return r;
    };
    Five separate = silence(kLength);
    separate[kL] = noise(kLength, 1);
    separate[kR] = noise(kLength, 2);
    Five shared = separate;
    rig()->run(separate, 512);

    auto folded = rig();
    for (int32_t start = 0; start < kLength; start += 512) {
        float* channels[kFive] = {shared[kL].data(), shared[kR].data(), shared[kL].data(), shared[kR].data(),
                                  shared[kC].data()};
        uint32_t flags = 0;
        folded->reverb.process(channels, channels, std::min(512, kLength - start), &flags, start);
    }
    for (size_t i = 0; i < size_t(kLength); ++i) {
        ASSERT_NEAR(shared[kL][i], separate[kL][i] + separate[kLs][i], 1e-5f) << i;
        ASSERT_NEAR(shared[kR][i], separate[kR][i] + separate[kRs][i], 1e-5f) << i;
        ASSERT_EQ(shared[kC][i], separate[kC][i]) << i;
    }
    EXPECT_GT(peak(separate[kLs]), 1e-3f);
}

// The tail only (no reflections), fully wet, noise on all inputs; "Room
// Size" changes half-way. The change drains the network behind the fade:
// every output falls far below its level, then comes back.
TEST(SurroundReverb, RoomSizeChangeMutesAllFiveBehindTheFade)
{
    constexpr int32_t kRate = 48000, kChange = kRate / 2, kWindow = kRate / 1000;
    Rig rig;
    rig.set({{SurroundReverb::ERGain, 1.0f}, {SurroundReverb::Mix, 1.0f}});
    Five s = fiveNoise(kRate, 11);
    rig.run(s, 512, 0, 0, kChange);
    rig.reverb.setParameter(SurroundReverb::RoomSize, 0.5f);
    rig.run(s, 512, 0, kChange);
    for (int32_t ch = 0; ch < kFive; ++ch) {
        SCOPED_TRACE(ch);
        const std::vector<float>& x = s[size_t(ch)];
        const double steady = reverb_test::rms(x, kChange - kRate / 10, kChange);
        double quietest = steady;
        int32_t quietAt = 0;
        for (int32_t at = kChange; at < kChange + kRate / 10; at += kWindow) {
            const double level = reverb_test::rms(x, size_t(at), size_t(at + kWindow));
            if (level < quietest) {
                quietest = level;
                quietAt = at - kChange;
            }
        }
        EXPECT_LT(quietest, 0.01 * steady);
        // The fade starts after the block that saw the change (512 frames)
        // and reaches silence about 20 ms later; the fade-in takes about
        // 20 ms more.
        EXPECT_GT(reverb_test::rms(x, kChange, kChange + 8 * kWindow), 0.5 * steady);
        EXPECT_GE(quietAt, 25 * kWindow);
        EXPECT_LE(quietAt, 35 * kWindow);
        EXPECT_GT(reverb_test::rms(x, kChange + 45 * kWindow, kChange + 55 * kWindow), 0.1 * steady);
        EXPECT_GT(reverb_test::rms(x, kChange + kRate / 10, kChange + kRate / 5), 0.3 * steady);
    }
}

TEST(SurroundEarlyReflections, OffLeavesTheReflectionBuffersUnwrittenAfterTheSwap)
{
    SurroundEarlyReflections er;
    er.init(48000.0f);
    er.setType(3);
    std::vector<float> net[kFive], sums[kFive];
    float* io[kFive];
    float* out[kFive];
    auto block = [&](float sentinel) {
        for (int32_t k = 0; k < kFive; ++k) {
            net[k] = noise(512, uint32_t(k));
            sums[k].assign(512, sentinel);
            io[k] = net[k].data();
            out[k] = sums[k].data();
        }
        er.process(io, out, 512);
    };
    for (int32_t b = 0; b < 8; ++b)
        block(0.0f);
    ASSERT_TRUE(er.tapsOn());
    ASSERT_EQ(er.roomType(), 3);
    ASSERT_GT(peak(sums[0]), 0.0f); // the room's reflections
    er.setType(0);
    for (int32_t b = 0; b < 8; ++b)
        block(0.0f);
    ASSERT_FALSE(er.hasPendingWork());
    EXPECT_FALSE(er.tapsOn());
    block(7.0f);
    for (int32_t k = 0; k < kFive; ++k)
        for (float v : sums[k])
            ASSERT_EQ(v, 7.0f) << k;
}

// Patterns 2 to 15 are our own: they must keep what the Booth pattern and
// the room list promise.
TEST(SurroundEarlyReflections, PatternsKeepTheirStatedLimits)
{
    float lowest = 1.0f, highest = 0.0f, least = 1.0f, most = 0.0f;
    for (const ReflectionPattern& line : kSurroundRoomPatterns[0])
        for (float g : line.gains) {
            least = std::fmin(least, std::fabs(g));
            most = std::fmax(most, std::fabs(g));
        }
    for (int32_t type = 1; type <= 15; ++type) {
        SCOPED_TRACE(type);
        float roomLast = 0.0f;
        for (const ReflectionPattern& line : kSurroundRoomPatterns[type - 1]) {
            for (int32_t k = 0; k < kReflectionTaps; ++k) {
                EXPECT_GE(line.times[k], 0.0078f);
                EXPECT_LE(line.times[k], 0.1098f);
                if (k > 0) {
                    EXPECT_GT(line.times[k], line.times[k - 1]) << k;
                }
                EXPECT_GE(std::fabs(line.gains[k]), least * 0.999f) << k;
                EXPECT_LE(std::fabs(line.gains[k]), most * 1.001f) << k;
                lowest = std::fmin(lowest, line.times[k]);
                highest = std::fmax(highest, line.times[k]);
                roomLast = std::fmax(roomLast, line.times[k]);
            }
        }
        if (type > 1) {
            EXPECT_GT(roomLast, 0.0345f); // beyond the Booth
        }
    }
    EXPECT_NEAR(lowest, 0.0078f, 0.0001f);
    EXPECT_FLOAT_EQ(highest, 0.1098f);
    float operaLast = 0.0f;
    for (const ReflectionPattern& line : kSurroundRoomPatterns[12])
        operaLast = std::fmax(operaLast, line.times[kReflectionTaps - 1]);
    EXPECT_FLOAT_EQ(operaLast, 0.1098f);
}

TEST(SurroundEarlyReflections, AppliedGainsFollowLineAndTypeFactors)
{
    SurroundEarlyReflections er;
    er.init(48000.0f);
    er.setDeferred(false);
    er.setType(1);
    // The Booth pattern's applied gains, network order L, R, C, Ls, Rs.
    const float booth[kFive][kReflectionTaps] = {
        {0.9393f, 0.5138f, 0.4283f, 0.2721f, 0.2734f, 0.2578f, -0.3175f, -0.2098f},
        {0.3458f, 0.4259f, 0.4569f, 0.3667f, 0.2876f, 0.1808f, 0.3387f, -0.2629f},
        {0.4682f, 0.4709f, 0.2669f, 0.3011f, 0.2597f, 0.1910f, -0.2352f, 0.1520f},
        {0.9277f, 0.6243f, -0.3651f, 0.4965f, 0.4115f, 0.2317f, -0.1909f, -0.1988f},
        {0.3118f, 0.9964f, -0.3836f, 0.4725f, 0.2645f, 0.2688f, 0.2185f, 0.2133f},
    };
    for (int32_t line = 0; line < kFive; ++line)
        for (int32_t k = 0; k < kReflectionTaps; ++k)
            EXPECT_NEAR(er.line(line).gains[k], booth[line][k], 5e-5f) << line << " " << k;

    // The exceptions: "Scoring Stage" on the surround lines, "Philharmonic"
    // on every line.
    struct Factor {
        int32_t type, line;
        float product;
    };
    const Factor factors[] = {
        {9, 0, 5.76f * 2.37f},   {9, 3, 6.84f * 1.1885f}, {9, 4, 6.84f * 1.1885f},
        {10, 2, 1.41253f * 1.88f}, {10, 3, 1.41253f * 1.88f}, {4, 2, 4.0f * 1.778f},
        {15, 1, 5.76f * 0.75f},
    };
    for (const Factor& f : factors) {
        SCOPED_TRACE(f.type * 10 + f.line);
        er.setType(f.type);
        const ReflectionPattern& stored = kSurroundRoomPatterns[f.type - 1][f.line];
        EXPECT_NEAR(er.line(f.line).gains[0] / stored.gains[0], f.product, 1e-4f);
        EXPECT_EQ(er.line(f.line).tapOffsets[0], int32_t(48000.0f * stored.times[0]));
    }
}

TEST(SurroundReverbTail, ChainsAreSizedForTheRateFromTheFiveChainTable)
{
    SurroundReverbTail tail;
    tail.init(48000.0f);
    const int32_t ends[kFive] = {3407, 3607, 4603, 5179, 5227};
    for (int32_t c = 0; c < kFive; ++c) {
        EXPECT_NEAR(tail.chain(c).size, 2 + ends[c], 1) << c; // trunc of rate x N / 48000
        for (int32_t k = 0; k < ReverbDelayBank::kSections; ++k)
            EXPECT_NEAR(tail.chain(c).delays[k], SurroundReverbTail::kChainSamples[c][k], 1) << c << " " << k;
    }
    EXPECT_EQ(tail.chain(0).delays[0], 1 + int32_t(48000.0f * (479.0f / 48000.0f)));
}

// Chain 4 (right surround) is driven by the others' outputs and feeds
// nothing back: a signal on it alone never reaches the other four chains and
// rings the same whatever the decay, while a signal on the left reaches all
// five and rings longer with a longer decay.
TEST(SurroundReverbTail, RightSurroundChainHasNoFeedbackOfItsOwn)
{
    auto respond = [](int32_t source, float decay) {
        SurroundReverbTail tail;
        tail.init(48000.0f);
        tail.setMainDecay(decay);
        Five net = silence(48000);
        net[size_t(source)][0] = 1.0f;
        float* io[kFive];
        for (int32_t k = 0; k < kFive; ++k)
            io[k] = net[size_t(k)].data();
        tail.process(io, 48000);
        return net;
    };
    const Five shortRight = respond(4, 0.1f), longRight = respond(4, 0.9f);
    for (int32_t k = 0; k < 4; ++k)
        EXPECT_LT(peak(longRight[size_t(k)]), 1e-12f) << k;
    EXPECT_GT(peak(longRight[4]), 0.1f);
    for (size_t i = 0; i < longRight[4].size(); ++i)
        ASSERT_NEAR(longRight[4][i], shortRight[4][i], 1e-12f) << i;

    const Five shortLeft = respond(0, 0.1f), longLeft = respond(0, 0.9f);
    for (int32_t k = 0; k < kFive; ++k)
        EXPECT_GT(peak(longLeft[size_t(k)]), 1e-3f) << k;
    EXPECT_GT(reverb_test::energy(longLeft[0], 12000, 48000), 4.0 * reverb_test::energy(shortLeft[0], 12000, 48000));
}

} // namespace surround_reverb_test
