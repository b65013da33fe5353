#include "EqDynamicsSignals.h"
#include "SurroundRig.h"
#include "SurroundPan.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace surroundpan_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = Zel::Q2::SurroundPanParameters;

namespace {

using Rig = EffectRig<SurroundPan>;

// Frame of the largest value of x in [from, to).
size_t peakFrame(const std::vector<float>& x, size_t from, size_t to)
{
    size_t best = from;
    for (size_t i = from; i < to; ++i)
        if (x[i] > x[best])
            best = i;
    return best;
}

} // namespace

TEST(SurroundPan, Table)
{
    const float nan = NAN;
    const Row rows[] = {
        {P::LRCmix, "LRCmix", "LRC Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
        {P::FrontDivergence, "FrontDivergence", "Front Divergence", 1.0f, 0.0f, 100.0f, 0, "%", 0},
        {P::RearDivergence, "RearDivergence", "Rear Divergence", 1.0f, 0.0f, 100.0f, 0, "%", 0},
        {P::FrontRearDivergence, "FrontRearDivergence", "Front-Rear Divergence", 1.0f, 0.0f, 100.0f, 0, "%", 0},
        {P::Center, "Center", "Center Level", 1.0f, 0.0f, 100.0f, 0, "%", 0},
        {P::MasterDivergence, "MasterDivergence", "Master Divergence", 1.0f, 0.0f, 100.0f, 0, "%", 0},
        {P::RearOrder, "RearOrder", "Rear Channel Order", 0.0f, nan, nan, 2, nullptr, 0},
        {P::LFELevel, "LFELevel", "LFE Level", 0.0f, nan, nan, 0, "dB", 0},
        {P::Rotate, "Rotate", "Rotate", 0.5f, -100.0f, 100.0f, 0, "%", 0},
        {P::Auto, "Auto", "Auto", 0.0f, nan, nan, 3, nullptr, 0},
        {P::Sync, "Sync", "Sync", 0.0f, nan, nan, 0, nullptr, 0},
        {P::Rate, "Rate", "Rate", 0.5f, 0.01f, 10.0f, 0, "Hz", 0},
    };
    Rig r;
    expectTable(*r.fx, rows, P::Count, P::Count, "SurroundPan");

    // Sync switches this instance's Rate record to the note list only.
    Rig other;
    r.fx->setParameter(P::Sync, 1.0f);
    int32_t options = 0;
    const char* const* names = r.fx->getParameterDescriptor(P::Rate)->type->getStrings(&options);
    ASSERT_EQ(options, 16);
    EXPECT_STREQ(names[8], "2T");
    other.fx->getParameterDescriptor(P::Rate)->type->getStrings(&options);
    EXPECT_EQ(options, 0);
    r.fx->setParameter(P::Sync, 0.0f);
    r.fx->getParameterDescriptor(P::Rate)->type->getStrings(&options);
    EXPECT_EQ(options, 0);
}

TEST(SurroundPan, IntervalFollowsTheSampleRate)
{
    const std::pair<float, int32_t> cases[] = {{44100.0f, 64}, {48000.0f, 69}, {88200.0f, 128}, {96000.0f, 139}};
    for (const auto& [rate, frames] : cases) {
        Rig r(rate);
        EXPECT_EQ(r.fx->interval(), frames) << rate;
    }
}

TEST(SurroundPan, WindowAndRing)
{
    EXPECT_FLOAT_EQ(panWindow(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(panWindow(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(panWindow(-1.5f), 0.0f);
    EXPECT_NEAR(panWindow(0.5f), 0.7078f, 1e-4);
    EXPECT_NEAR(panWindow(-0.5f), 0.7078f, 1e-4);
    // Sector edges, wrap-around and negative angles.
    struct Case {
        float angle;
        int32_t a, b;   // positions with gains ga, gb
        float ga, gb;
    };
    const Case cases[] = {
        {0.0f, 0, 1, 1.0f, 0.0f},     {0.2f, 1, 2, 1.0f, 0.0f},   {0.1f, 0, 1, 0.7078f, 0.7078f},
        {0.9f, 4, 0, 0.7078f, 0.7078f}, {-0.1f, 4, 0, 0.7078f, 0.7078f}, {1.4f, 2, 3, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        float g[SurroundPan::kMain];
        SurroundPan::ringGains(c.angle, g);
        for (int32_t i = 0; i < SurroundPan::kMain; ++i) {
            const float want = i == c.a ? c.ga : (i == c.b ? c.gb : 0.0f);
            EXPECT_NEAR(g[i], want, 1e-4) << c.angle << " " << i;
            EXPECT_GE(g[i], 1e-15f) << c.angle << " " << i;
        }
    }
}

// Settled gains from each input to each output for a table of settings.
TEST(SurroundPan, MatrixSettings)
{
    const float w = 0.7078f; // panWindow(0.5)
    struct Case {
        const char* name;
        Settings settings;
        std::vector<std::tuple<int32_t, int32_t, float>> expected; // input, output, gain; others 0
        bool othersAreFree = false;
    };
    const Case cases[] = {
        {"defaults", {}, {{kL, kL, 1}, {kR, kR, 1}, {kLs, kLs, 1}, {kRs, kRs, 1}, {kC, kC, 1}, {kLfe, kLfe, 1}}},
        {"rotate +20 %",
         {{P::Rotate, 0.6f}},
         {{kL, kC, 1}, {kC, kR, 1}, {kR, kRs, 1}, {kRs, kLs, 1}, {kLs, kL, 1}, {kLfe, kLfe, 1}}},
        {"rotate +10 %",
         {{P::Rotate, 0.55f}},
         {{kL, kL, w}, {kL, kC, w}, {kC, kC, w}, {kC, kR, w}, {kR, kR, w}, {kR, kRs, w}, {kRs, kRs, w}, {kRs, kLs, w},
          {kLs, kLs, w}, {kLs, kL, w}, {kLfe, kLfe, 1}}},
        {"rotate -20 %",
         {{P::Rotate, 0.4f}},
         {{kC, kL, 1}, {kR, kC, 1}, {kRs, kR, 1}, {kLs, kRs, 1}, {kL, kLs, 1}, {kLfe, kLfe, 1}}},
        {"center 0",
         {{P::Center, 0.0f}},
         {{kL, kL, 1}, {kR, kR, 1}, {kLs, kLs, 1}, {kRs, kRs, 1}, {kC, kL, 0.7087f}, {kC, kR, 0.7087f},
          {kLfe, kLfe, 1}}},
        {"rear order RL",
         {{P::RearOrder, 1.0f}},
         {{kL, kL, 1}, {kR, kR, 1}, {kLs, kRs, 1}, {kRs, kLs, 1}, {kC, kC, 1}, {kLfe, kLfe, 1}}},
        {"LFE maximum",
         {{P::LFELevel, 1.0f}},
         {{kL, kL, 1}, {kL, kLfe, 2}, {kR, kR, 1}, {kR, kLfe, 2}, {kLs, kLs, 1}, {kRs, kRs, 1}, {kC, kC, 1},
          {kLfe, kLfe, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Measured m = measure<SurroundPan>(c.settings);
        for (int32_t in = 0; in < kChannels; ++in)
            for (int32_t out = 0; out < kChannels; ++out) {
                float want = 0.0f;
                for (const auto& [i, o, g] : c.expected)
                    if (i == in && o == out)
                        want = g;
                EXPECT_NEAR(m.gains[in][out], want, 2e-4) << in << " -> " << out;
            }
    }

    // Master divergence 0: every main input reaches every main output at 0.2.
    const Measured even = measure<SurroundPan>({{P::MasterDivergence, 0.0f}});
    for (int32_t in = 0; in < kLfe; ++in)
        for (int32_t out = 0; out < kLfe; ++out)
            EXPECT_NEAR(even.gains[in][out], 0.2f, 1e-5) << in << " -> " << out;
}

// Divergence below 100 % spreads a source over its neighbours.
TEST(SurroundPan, DivergenceSpreads)
{
    const Measured m = measure<SurroundPan>({{P::FrontDivergence, 0.0f}, {P::RearDivergence, 0.0f}});
    // Front divergence 0 with full mix: L, R and C share one front image.
    EXPECT_NEAR(m.gains[kL][kL], m.gains[kL][kR], 1e-5);
    EXPECT_NEAR(m.gains[kL][kL], m.gains[kL][kC], 1e-5);
    EXPECT_NEAR(m.gains[kL][kL], 1.0f / 3.0f, 1e-4);
    // Rear divergence 0: Ls feeds both rears equally.
    EXPECT_NEAR(m.gains[kLs][kLs], 0.5f, 1e-5);
    EXPECT_NEAR(m.gains[kLs][kRs], 0.5f, 1e-5);
    // Front-rear divergence 0: the front and rear of a side are one.
    const Measured fr = measure<SurroundPan>({{P::FrontRearDivergence, 0.0f}});
    EXPECT_NEAR(fr.gains[kL][kL], 0.5f, 1e-5);
    EXPECT_NEAR(fr.gains[kL][kLs], 0.5f, 1e-5);
    EXPECT_NEAR(fr.gains[kRs][kR], 0.5f, 1e-5);
}

// A change waits for the next interval boundary, then ramps linearly over
// one interval; the matrix never jumps.
TEST(SurroundPan, ChangeLandsAtTheNextIntervalAndRampsLinearly)
{
    Rig r;
    const int32_t I = r.fx->interval();
    Six s(1024);
    std::fill(s.ch[kL].begin(), s.ch[kL].end(), 1.0f);
    s.through(*r.fx, 20, 0, 100);
    r.fx->setParameter(P::Rotate, 0.6f); // L to C
    s.through(*r.fx, 20, 100, 1024);
    // Boundaries fall on frames 0, I, 2I, ... of the stream.
    const int32_t boundary = (100 / I + 1) * I;
    for (int32_t n = 100; n < boundary; ++n)
        ASSERT_NEAR(s.ch[kC][size_t(n)], 0.0f, 1e-6) << n;
    for (int32_t i = 0; i < I; ++i) {
        const size_t n = size_t(boundary + i);
        ASSERT_NEAR(s.ch[kC][n], float(i + 1) / float(I), 1e-5) << n;
        ASSERT_NEAR(s.ch[kL][n] + s.ch[kC][n], 1.0f, 1e-5) << n; // linear cross
    }
    for (size_t n = size_t(boundary + I); n < 1024; ++n)
        ASSERT_NEAR(s.ch[kC][n], 1.0f, 1e-6) << n;
}

// Auto with 1 Hz turns the image once a second: "Right" L, C, R, ...,
// "Left" L, Ls, Rs, ...
TEST(SurroundPan, AutoTurnsOnceASecond)
{
    struct Case {
        float autoValue;
        int32_t first, second;
    };
    const Case cases[] = {{1.0f, kC, kR}, {0.5f, kLs, kRs}};
    for (const Case& c : cases) {
        Rig r;
        r.fx->setParameter(P::Auto, c.autoValue);
        Six s(44100 + 4410);
        std::fill(s.ch[kL].begin(), s.ch[kL].end(), 1.0f);
        s.through(*r.fx, 512);
        const size_t slack = 2 * size_t(r.fx->interval());
        EXPECT_NEAR(double(peakFrame(s.ch[c.first], 0, 22050)), 8820.0, slack) << c.autoValue;
        EXPECT_NEAR(double(peakFrame(s.ch[c.second], 0, 22050)), 17640.0, slack) << c.autoValue;
        EXPECT_GT(s.ch[c.first][8820], 0.99f);
        EXPECT_LT(s.ch[kL][8820], 0.01f);
        EXPECT_GT(s.ch[kL][44100], 0.99f) << "back at L after one second";
    }
}

// Synced: Rate "4" turns once per quarter note, the phase taken from the
// song position against the bar start.
TEST(SurroundPan, SyncLocksToTheBar)
{
    Rig r;
    r.info.setBarStart(8.0);
    r.info.setPosition(8.4); // 0.4 quarter into the bar
    r.fx->setParameter(P::Auto, 1.0f);
    r.fx->setParameter(P::Sync, 1.0f);
    r.fx->setParameter(P::Rate, 9.0f / 15.0f); // "4"
    Six s(256);
    std::fill(s.ch[kL].begin(), s.ch[kL].end(), 1.0f);
    s.through(*r.fx, 256);
    // phase = fmod(0.4 * 2 + 1, 2) - 1 = 0.8, angle = 0.9 turn: L input
    // halfway between the Ls and L outputs.
    EXPECT_NEAR(s.ch[kL][63], 0.7078f, 0.03f);
    EXPECT_NEAR(s.ch[kLs][63], 0.7078f, 0.03f);
    EXPECT_LT(s.ch[kC][63], 0.01f);

    // A quarter note later the same place: one turn per quarter.
    r.info.setPosition(9.4);
    Six t(256);
    std::fill(t.ch[kL].begin(), t.ch[kL].end(), 1.0f);
    t.through(*r.fx, 256);
    EXPECT_NEAR(t.ch[kL][63], 0.7078f, 0.03f);
    EXPECT_NEAR(t.ch[kLs][63], 0.7078f, 0.03f);
}

// Silent input past the tail: the output-silent flag is set and the audio
// untouched; the next audible block starts on a fresh matrix, not a ramp.
TEST(SurroundPan, SilenceSkipsAndResumesWithoutRamp)
{
    Rig r;
    Six quiet(512);
    uint32_t silent = 0;
    for (int32_t b = 0; b < 40; ++b) {
        float* p[kChannels];
        for (int32_t c = 0; c < kChannels; ++c)
            p[c] = quiet.ch[c].data();
        silent = zelPlugin::kProcessInputSilent;
        r.fx->process(p, p, 512, &silent, 0);
    }
    EXPECT_NE(silent & zelPlugin::kProcessOutputSilent, 0u);
    r.fx->setParameter(P::Rotate, 0.6f);
    Six s(128);
    std::fill(s.ch[kL].begin(), s.ch[kL].end(), 1.0f);
    const uint32_t flags = s.through(*r.fx, 128);
    EXPECT_EQ(flags & zelPlugin::kProcessOutputSilent, 0u);
    EXPECT_NEAR(s.ch[kC][0], 1.0f, 1e-6);
    EXPECT_NEAR(s.ch[kL][0], 0.0f, 1e-6);
}

// Input and output are one channel array, and channels above 5 are left
// alone.
TEST(SurroundPan, InPlaceAndUpperChannelsUntouched)
{
    Rig r;
    r.fx->setParameter(P::Rotate, 0.6f);
    r.fx->prepare(&r.info);
    std::vector<float> data[8];
    float* ch[8];
    for (int c = 0; c < 8; ++c) {
        data[c] = noise(512, uint32_t(c + 3));
        ch[c] = data[c].data();
    }
    const std::vector<float> before[8] = {data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7]};
    uint32_t flags = kProcessChannels8;
    r.fx->process(ch, ch, 512, &flags, 0);
    for (size_t n = 0; n < 512; ++n) {
        ASSERT_NEAR(data[kC][n], before[kL][n], 1e-6) << n;
        ASSERT_NEAR(data[kR][n], before[kC][n], 1e-6) << n;
        ASSERT_NEAR(data[kRs][n], before[kR][n], 1e-6) << n;
        ASSERT_NEAR(data[kLs][n], before[kRs][n], 1e-6) << n;
        ASSERT_NEAR(data[kL][n], before[kLs][n], 1e-6) << n;
    }
    EXPECT_EQ(data[6], before[6]);
    EXPECT_EQ(data[7], before[7]);
}

} // namespace surroundpan_test
