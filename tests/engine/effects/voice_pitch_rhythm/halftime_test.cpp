// HalfTime: slowed loops (pitch by the test's own zero-crossing count,
// timing by clicks), loop restarts on the grid and at doubled tempo, the
// restart crossfade, the band and its complements, switching off, and
// blocks longer than the work buffers.
#include "../EffectSignals.h"
#include "HalfTime.h"
#include "RhythmRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace halftime_test {

using namespace Zel::Q2;
using namespace HalfTimeParameters;
using rhythmtest::TempoRig;
using rhythmtest::tones;
using rhythmtest::zeroCrossingFrequency;

namespace {

constexpr int32_t kBar = 88200; // 120 bpm, 44.1 kHz
constexpr float kOneBar = 11.0f / 14.0f;
constexpr float kModeHalf = 0.5f;

void switchOn(HalfTime& fx, float loop = kOneBar, float mode = kModeHalf)
{
    fx.setParameter(LoopLength, loop);
    fx.setParameter(Mode, mode);
    fx.setParameter(On, 1.0f);
}

} // namespace

TEST(HalfTime, ModesSlowASineByTheirFactor)
{
    const struct {
        float mode;
        double hz;
    } cases[] = {{0.0f, 330.0}, {0.5f, 220.0}, {1.0f, 110.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        TempoRig<HalfTime> rig;
        switchOn(*rig.fx, kOneBar, c.mode);
        std::vector<float> left = effecttest::sine(440.0, 44100.0, 3 * kBar), right = left;
        rig.run(left, right, 0.0, 512);
        for (int32_t bar = 0; bar < 3; ++bar)
            EXPECT_NEAR(zeroCrossingFrequency(left, bar * kBar + 2000, (bar + 1) * kBar - 100, 44100.0), c.hz,
                        0.01 * c.hz)
                << "bar " << bar;
    }
}

// A click at bar line + t comes out at bar line + 2t (Mode "2"): each bar
// replays its first half at half speed, at unity gain (wet 0.5, read x 2).
TEST(HalfTime, EachBarReplaysItsFirstHalfAtHalfSpeed)
{
    TempoRig<HalfTime> rig;
    switchOn(*rig.fx);
    std::vector<float> left(static_cast<size_t>(3 * kBar), 0.0f);
    for (int32_t bar = 0; bar < 3; ++bar)
        for (int32_t t = 1000; t < kBar / 2; t += 3000)
            left[size_t(bar * kBar + t)] = 1.0f;
    std::vector<float> right = left;
    rig.run(left, right, 0.0, 512);
    for (int32_t bar = 1; bar < 3; ++bar)
        for (int32_t t = 1000; t < kBar / 2; t += 3000) {
            const int32_t at = bar * kBar + 2 * t;
            int32_t peak = at - 20;
            for (int32_t n = at - 20; n <= at + 20; ++n)
                if (std::fabs(left[size_t(n)]) > std::fabs(left[size_t(peak)]))
                    peak = n;
            EXPECT_LE(std::abs(peak - at), 2) << "bar " << bar << " t " << t;
            // The click is spread over the interpolation; its sum is the click.
            double area = 0.0;
            for (int32_t n = at - 4; n <= at + 4; ++n)
                area += left[size_t(n)];
            EXPECT_NEAR(area, 2.0, 0.1) << "bar " << bar << " t " << t; // two output samples per input sample
        }
}

// Restarts fall on the loop grid; below 50 bpm the grid runs at twice the
// tempo, so "1 Bar" at 40 bpm restarts every half host bar.
TEST(HalfTime, LoopsRestartOnTheGridAndTwiceAsOftenBelowFiftyBpm)
{
    const struct {
        double bpm;
        int32_t period;
    } cases[] = {{120.0, kBar}, {40.0, 132300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bpm);
        TempoRig<HalfTime> rig(44100.0f, 441, c.bpm);
        switchOn(*rig.fx);
        std::vector<float> block(441, 0.1f), other = block;
        double pos = 0.0;
        std::vector<int32_t> restarts;
        float lastRead = 0.0f;
        for (int32_t at = 0; at < 3 * c.period; at += 441) {
            pos = rig.run(block, other, pos, 441);
            const float read = rig.fx->loopPosition();
            if (read < lastRead)
                restarts.push_back(at + 441 - int32_t(std::lround(read / 0.5f)));
            lastRead = read;
        }
        ASSERT_EQ(restarts.size(), 3u);
        for (size_t k = 0; k < restarts.size(); ++k)
            EXPECT_LE(std::abs(restarts[k] - int32_t(k + 1) * c.period), 2) << k;
    }
}

// The restart fades from the running loop to the live input over
// min(half a loop, Xfade): a click just after a loop line is heard at the
// crossfade's share.
TEST(HalfTime, RestartCrossfadeLastsHalfALoopOrXfade)
{
    const float xfade200 = 1.0f;
    const struct {
        float loop;
        float xfade;
        double fadeSamples;
    } cases[] = {{kOneBar, xfade200, 8820.0}, {3.0f / 14.0f, xfade200, 5512.5}, {kOneBar, 0.3f, 216.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fadeSamples);
        TempoRig<HalfTime> rig;
        switchOn(*rig.fx, c.loop);
        rig.fx->setParameter(Smooth, c.xfade);
        std::vector<float> left(static_cast<size_t>(2 * kBar), 0.0f);
        left[size_t(kBar + 1000)] = 1.0f;
        std::vector<float> right = left;
        rig.run(left, right, 0.0, 512);
        double area = 0.0;
        for (int32_t n = kBar + 2000 - 4; n <= kBar + 2000 + 4; ++n)
            area += left[size_t(n)];
        EXPECT_NEAR(area / 2.0, std::min(2000.0 / c.fadeSamples, 1.0), 0.02);
    }
}

// HPF 500 Hz, LPF 2 kHz: 100 Hz and 8 kHz of the input pass unslowed (as
// the complements, at the wet gain 0.5), 1 kHz is slowed to 500 Hz; Band
// on removes the complements. Both filters "Off": the loop in full range and
// no complement.
TEST(HalfTime, BandLimitsTheLoopAndAddsTheInputOutsideIt)
{
    const float hpf500 = float(std::log(500.0 / 20.0) / std::log(1000.0));
    const float lpf2k = float(std::log(2000.0 / 20.0) / std::log(1000.0));
    const struct {
        float hpf, lpf, band;
        double passed; // 100 Hz and 8 kHz unslowed
        double slowedLow, slowedHigh, slowedMid; // 50 Hz, 4 kHz and 500 Hz
    } cases[] = {
        // 4 kHz lies an octave above the 2 kHz low-pass (-14 dB); 500 Hz at
        // the high-pass corner (-3 dB).
        {hpf500, lpf2k, 0.0f, 0.5, 0.0, 0.2, 0.7},
        {hpf500, lpf2k, 1.0f, 0.0, 0.0, 0.2, 0.7},
        // The half-speed read of 8 kHz loses 1 dB to its interpolation.
        {0.0f, 1.0f, 0.0f, 0.0, 1.0, 0.9, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hpf << " " << c.lpf << " " << c.band);
        TempoRig<HalfTime> rig;
        switchOn(*rig.fx);
        rig.fx->setParameter(HPF, c.hpf);
        rig.fx->setParameter(LPF, c.lpf);
        rig.fx->setParameter(Band, c.band);
        rig.fx->prepare(&rig.info);
        std::vector<float> left = tones({100.0, 1000.0, 8000.0}, 2 * kBar, 0.2), right = left;
        rig.run(left, right, 0.0, 512);
        std::vector<float> mid(left.begin() + kBar + 4000, left.begin() + kBar + 44000);
        auto level = [&](double hz) { return effecttest::amplitudeAt(mid, hz, 44100.0, 0) / 0.2; };
        EXPECT_NEAR(level(100.0), c.passed, 0.05);
        EXPECT_NEAR(level(8000.0), c.passed, 0.05);
        EXPECT_NEAR(level(50.0), c.slowedLow, 0.06);
        EXPECT_NEAR(level(4000.0), c.slowedHigh, 0.06);
        EXPECT_NEAR(level(500.0), c.slowedMid, 0.08);
    }
}

TEST(HalfTime, SwitchingOffWithAHardFadeGivesTheInputAtOnce)
{
    TempoRig<HalfTime> rig;
    switchOn(*rig.fx);
    std::vector<float> left = effecttest::noise(kBar, 2), right = left;
    double pos = rig.run(left, right, 0.0, 512);
    EXPECT_EQ(rig.fx->fadePhase(), 1.0f);
    rig.fx->setParameter(On, 0.0f);
    std::vector<float> in = effecttest::noise(4096, 3), l = in, r = in;
    rig.run(l, r, pos, 512);
    EXPECT_EQ(l, in);
    EXPECT_EQ(r, in);
}

// Blocks above the 4096-frame work buffers go in pieces: the same output as
// small blocks.
TEST(HalfTime, LongBlocksGiveTheOutputOfShortOnes)
{
    std::vector<float> out[2];
    int32_t k = 0;
    for (int32_t block : {8192, 100}) {
        TempoRig<HalfTime> rig(44100.0f, 512);
        switchOn(*rig.fx, 7.0f / 14.0f);
        rig.fx->setParameter(HPF, 0.3f);
        rig.fx->setParameter(LPF, 0.8f);
        rig.fx->prepare(&rig.info);
        std::vector<float> left = tones({220.0, 3100.0}, 4 * 8192, 0.3), right = left;
        rig.run(left, right, 0.0, block);
        out[k++] = left;
    }
    ASSERT_EQ(out[0].size(), out[1].size());
    for (size_t n = 0; n < out[0].size(); ++n)
        ASSERT_NEAR(out[0][n], out[1][n], 1e-5f) << n;
}

} // namespace halftime_test
