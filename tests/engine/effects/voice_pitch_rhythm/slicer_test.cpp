// Slicer: the pattern tables, steps on the song grid (also before the bar),
// replayed and reversed steps read from a ramp, the mix law, the silent
// first step and reads that leave the ring.
#include "../EffectSignals.h"
#include "RhythmRig.h"
#include "Slicer.h"
#include "SlicerPatterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace slicer_test {

using namespace Zel::Q2;
using namespace SlicerParameters;
using rhythmtest::TempoRig;

namespace {

constexpr double kStep = 2756.25; // an eighth of a quarter at 120 bpm, 44.1 kHz
constexpr float kSlope = 1e-5f;
constexpr float kSixteenth = 0.4f; // "1/16": 8 steps in a quarter

std::vector<float> ramp(int32_t frames)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i)
        x[size_t(i)] = float(i) * kSlope;
    return x;
}

struct Played {
    std::vector<float> in, out;
    // How far behind the input sample n the output reads (ramp in).
    double delay(int32_t n) const { return double(n) - double(out[size_t(n)]) / double(kSlope); }
};

Played runSlicer(float patternX, float stepX, float mix, double start, int32_t frames, int32_t block = 300)
{
    TempoRig<Slicer> rig;
    rig.fx->setParameter(Pattern, patternX);
    rig.fx->setParameter(StepLength, stepX);
    rig.fx->setParameter(Mix, mix);
    rig.fx->prepare(&rig.info);
    Played r{ramp(frames), {}};
    std::vector<float> left = r.in, right = r.in;
    rig.run(left, right, start, block);
    r.out = left;
    return r;
}

float patternX(int32_t index) { return float(index) / 19.0f; }

std::vector<float> numbers(const std::string& text)
{
    std::istringstream in(text);
    std::vector<float> out;
    for (float v; in >> v;)
        out.push_back(v);
    return out;
}

} // namespace

TEST(Slicer, PatternTablesHoldEverySourceReverseFlagAndGain)
{
    const struct {
        const char* source8;
        const char* reverse8;
        const char* gains16;
        const char* source6;
        const char* reverse6;
        const char* gains12;
    } rows[SlicerPatterns::kPatterns] = {
        {"0 1 0 1 4 5 4 5", "--------", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", "0 1 0 1 0 1", "------", "1 1 1 1 1 1 1 1 1 1 1 1"},
        {"0 1 2 3 4 5 4 5", "--------", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", "0 1 2 3 2 3", "------", "1 1 1 1 1 1 1 1 1 1 1 1"},
        {"0 1 0 1 4 5 6 7", "--------", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", "0 1 0 1 4 5", "------", "1 1 1 1 1 1 1 1 1 1 1 1"},
        {"0 1 2 3 4 5 6 7", "--------", "1 1 1 1 1 1 0 0 1 1 1 1 1 1 0 0", "0 1 2 3 4 5", "------", "1 1 1 1 0 0 1 1 1 1 0 0"},
        {"0 1 2 3 4 5 6 7", "--------", "1 1 0 0 1 1 0 0 1 1 0 0 1 1 0 0", "0 1 2 3 4 5", "------", "1 1 0 0 1 1 1 1 0 0 1 1"},
        {"0 1 2 3 4 5 4 5", "--------", "1 1 0 0 1 1 1 1 1 1 0 0 1 1 1 1", "0 1 2 3 2 3", "------", "1 0 1 1 1 1 1 0 1 1 1 1"},
        {"0 1 2 3 4 5 6 7", "--------", "1 0 0 0 1 0 0 0 1 0 0 0 1 0 0 0", "0 1 2 3 4 5", "------", "1 0 0 1 0 0 1 0 0 1 0 0"},
        {"0 1 2 3 4 4 4 4", "--------", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", "0 1 2 2 2 2", "------", "1 1 1 1 1 1 1 1 1 1 1 1"},
        {"0 1 0 1 4 4 6 6", "--------", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", "0 1 0 1 4 4", "------", "1 1 1 1 1 1 1 1 1 1 1 1"},
        {"0 1 2 3 4 5 6 6", "--------", "1 1 1 1 0 0 1 1 1 1 1 1 0 0 1 1", "0 1 2 3 4 4", "------", "1 1 0 0 1 1 1 1 0 0 1 1"},
        {"0 1 0 1 4 5 6 6", "--------", "1 1 1 1 0 0 1 1 1 1 1 1 0 0 1 1", "0 1 0 1 4 4", "------", "1 1 0 0 1 1 1 1 0 0 1 1"},
        {"0 1 2 3 4 5 6 7", "------RR", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", "0 1 2 3 4 5", "----RR", "1 1 1 1 1 1 1 1 1 1 1 1"},
        {"0 1 2 3 4 5 6 7", "------RR", "1 1 1 1 0 0 1 1 1 1 1 1 0 0 1 1", "0 1 2 3 4 5", "----RR", "1 1 1 0 1 1 1 1 1 0 1 1"},
        {"0 1 0 1 4 5 6 7", "------RR", "1 1 1 1 0 0 1 1 1 1 1 1 0 0 1 1", "0 1 0 1 2 3", "----RR", "1 1 1 0 1 1 1 1 1 0 1 1"},
        {"0 1 2 3 4 5 6 7", "------RR", "1 0 1 0 1 0 1 1 1 0 1 0 1 0 1 1", "0 1 2 3 4 5", "----RR", "1 0 1 0 1 1 1 0 1 0 1 1"},
        {"0 1 2 3 4 5 6 7", "----RRRR", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", "0 1 2 3 4 5", "--RRRR", "1 1 1 1 1 1 1 1 1 1 1 1"},
        {"0 1 2 3 4 5 6 7", "RRRRRRRR", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", "0 1 2 3 4 5", "RRRRRR", "1 1 1 1 1 1 1 1 1 1 1 1"},
        {"0 1 0 1 4 5 4 5", "--------", "1 0.875 0.75 0.625 0.5 0.375 0.25 0.125 1 0.875 0.75 0.625 0.5 0.375 0.25 0.125",
         "0 1 0 1 0 1", "------", "1 0.8 0.6 0.4 0.25 0.1 1 0.8 0.6 0.4 0.25 0.1"},
        {"0 1 0 1 4 5 4 5", "--------",
         "1 0.9375 0.875 0.8125 0.75 0.6875 0.625 0.5625 0.5 0.4375 0.375 0.3125 0.25 0.1875 0.125 0.0625",
         "0 1 0 1 0 1", "------", "1 0.92 0.84 0.76 0.68 0.6 0.52 0.44 0.36 0.28 0.2 0.1"},
        {"0 1 0 1 4 5 4 5", "--------", "1 0.875 0.75 0.625 0.5 0.375 0.25 0.125 0 0.25 0.375 0.5 0.625 0.5 0.75 0.875",
         "0 1 0 1 0 1", "------", "1 0.8 0.6 0.4 0.25 0.1 0.05 0.1 0.25 0.4 0.6 0.8"},
    };
    for (int32_t p = 0; p < SlicerPatterns::kPatterns; ++p) {
        SCOPED_TRACE(p);
        const auto& s = SlicerPatterns::kStraight[p];
        const auto& t = SlicerPatterns::kTriplet[p];
        const std::vector<float> src8 = numbers(rows[p].source8), src6 = numbers(rows[p].source6);
        const std::vector<float> g16 = numbers(rows[p].gains16), g12 = numbers(rows[p].gains12);
        ASSERT_EQ(src8.size(), 8u);
        ASSERT_EQ(g16.size(), 16u);
        ASSERT_EQ(src6.size(), 6u);
        ASSERT_EQ(g12.size(), 12u);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(s.source[i], int(src8[size_t(i)])) << i;
            EXPECT_EQ(s.reverse[i], rows[p].reverse8[i] == 'R') << i;
        }
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(s.gain[i], g16[size_t(i)]) << i;
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(t.source[i], int(src6[size_t(i)])) << i;
            EXPECT_EQ(t.reverse[i], rows[p].reverse6[i] == 'R') << i;
        }
        for (int i = 0; i < 12; ++i)
            EXPECT_FLOAT_EQ(t.gain[i], g12[size_t(i)]) << i;
    }
}

// "AABB" at "1/16": steps 2, 3 replay steps 0, 1 and steps 6, 7 replay 4, 5,
// at unity wet gain (Mix 1), with steps starting on the grid, also when the
// song starts a quarter before the bar (negative positions).
TEST(Slicer, AabbReplaysEarlierStepsOnTheGridFromAnyStart)
{
    for (double start : {0.0, -1.0}) {
        SCOPED_TRACE(start);
        const int32_t frames = int32_t(4 * 8 * kStep);
        const Played r = runSlicer(0.0f, kSixteenth, 1.0f, start, frames);
        // The first step after prepare has no wet signal.
        for (int32_t n = 0; n < int32_t(kStep); ++n)
            ASSERT_EQ(r.out[size_t(n)], 0.0f) << n;
        for (int32_t k = 1; k < 4 * 8; ++k) {
            const int32_t step = k % 8;
            const double lag = (step == 2 || step == 3 || step == 6 || step == 7) ? 2.0 * kStep : 0.0;
            // Mid-step (after the 4 ms crossfade) the output is the ramp lag behind.
            for (int32_t n = int32_t(k * kStep + 200); n < int32_t((k + 1) * kStep - 5); n += 97)
                ASSERT_NEAR(r.delay(n), lag + 0.25, 0.05) << "step " << k << " at " << n;
            // The step starts where the output first leaves the last step's lag.
            if (k % 2 == 0) {
                const double before = (step == 0 || step == 4) ? 2.0 * kStep : 0.0;
                const double grid = k * kStep;
                int32_t first = int32_t(grid) - 10;
                while (std::fabs(r.delay(first) - (before + 0.25)) < 5.0)
                    ++first;
                EXPECT_LE(std::fabs(double(first) - grid), 1.0) << "step " << k;
            }
        }
    }
}

// "<<<<" plays every step backwards; each cycle's first step restarts at the
// live input, the others carry on the running reverse read (2 samples
// further back).
TEST(Slicer, ReversePatternReadsBackwardsAndRestartsEachCycle)
{
    const int32_t frames = int32_t(3 * 8 * kStep);
    const Played r = runSlicer(patternX(16), kSixteenth, 1.0f, 0.0, frames);
    for (int32_t cycle = 1; cycle < 3; ++cycle) {
        const double t0 = cycle * 8 * kStep;
        for (int32_t step = 0; step < 8; ++step) {
            for (int32_t n = int32_t(t0 + step * kStep + 200); n < int32_t(t0 + (step + 1) * kStep - 5); n += 131) {
                const double expected = (2.0 * t0 - double(n) - (step > 0 ? 2.25 : 0.25)) * kSlope;
                ASSERT_NEAR(r.out[size_t(n)], expected, 1.0 * kSlope) << "cycle " << cycle << " step " << step;
                ASSERT_NEAR(r.out[size_t(n) + 1] - r.out[size_t(n)], -kSlope, 0.2 * kSlope);
            }
        }
    }
}

TEST(Slicer, MixZeroIsDryAndAReadLeavingTheRingGivesTheDryPath)
{
    const int32_t frames = int32_t(2 * 8 * kStep);
    const Played dry = runSlicer(patternX(16), kSixteenth, 0.0f, 0.0, frames);
    EXPECT_EQ(dry.out, dry.in);

    // "<<<<" at "1/2" (8 steps of a quarter) from 8 quarters before the bar:
    // in the second cycle the reverse read runs twice as fast as the song
    // and leaves the eight quarters of the ring half way; from then on the
    // output is the dry path, 1 - 0.5^2 = 0.75 x.
    TempoRig<Slicer> rig;
    rig.fx->setParameter(Pattern, patternX(16));
    rig.fx->setParameter(StepLength, 1.0f);
    rig.fx->setParameter(Mix, 0.5f);
    const int32_t length = rig.fx->bufferLength();
    EXPECT_EQ(length, 8 * 22050);
    std::vector<float> left = effecttest::noise(2 * length, 3), right = left;
    const std::vector<float> in = left;
    rig.run(left, right, -8.0, 512);
    bool wetHeard = false;
    for (size_t n = size_t(length) + 30000; n < size_t(length) + 60000; ++n)
        wetHeard = wetHeard || std::fabs(left[n] - 0.75f * in[n]) > 1e-3f;
    EXPECT_TRUE(wetHeard);
    for (size_t n = size_t(length + length / 2) + 2048; n < in.size(); ++n) {
        ASSERT_TRUE(std::isfinite(left[n]));
        ASSERT_NEAR(left[n], 0.75f * in[n], 1e-6f) << n;
    }
}

} // namespace slicer_test
