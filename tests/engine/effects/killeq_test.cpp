/*
 * Tests KillEQ, a three-band equalizer built from two crossovers at 400 Hz and 4 kHz, with a kill
 * switch per band, per-band gains, a frequency offset and an output gain. Parameter changes update
 * design() targets at once; processing glides currentGains toward them, while the crossover
 * cutoffs are applied at the next block without smoothing. The inline model rebuilds the signal
 * path from WarpedHalfbandFilter pairs, and it must match the effect bit-for-bit.
 */
#include "EqDynamicsSignals.h"
#include "KillEQ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace killeq_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = Zel::Q2::KillParameters;

namespace {
using Rig = EffectRig<KillEQ>;
constexpr double kDefaultGainDb = 0.004342; // 20 log10(1.0005)
} // namespace

TEST(KillEQ, Table)
{
    const float nan = NAN;
    // Low, Mid and High are switches with a count of 2, and Output's default of 0.5001 sits just
    // off centre.
    const Row rows[] = {
        {P::Low, "Low", "Low", 0.0f, nan, nan, 2, nullptr, 0},
        {P::Mid, "Mid", "Mid", 0.0f, nan, nan, 2, nullptr, 0},
        {P::High, "High", "High", 0.0f, nan, nan, 2, nullptr, 0},
        {P::LowGain, "LowGain", "Low Gain", 0.5f, nan, nan, 0, "dB", 0},
        {P::LowFreq, "LowFreq", "Low Freq", 0.5f, 50.0f, 800.0f, 0, "Hz", 0},
        {P::MidGain, "MidGain", "Mid Gain", 0.5f, nan, nan, 0, "dB", 0},
        {P::HighFreq, "HighFreq", "High Freq", 0.5f, 500.0f, 8000.0f, 0, "Hz", 0},
        {P::HighGain, "HighGain", "High Gain", 0.5f, nan, nan, 0, "dB", 0},
        {P::FreqOffset, "FreqOffset", "Freq Offset", 0.5f, -100.0f, 100.0f, 0, "%", 0},
        {P::Output, "Output", "Output", 0.5001f, -20.0f, 20.0f, 0, "dB", 0},
    };
    Rig r;
    expectTable(*r.fx, rows, P::Count, P::Count, "KillEQ");
    char text[16];
    // The kill switch's value 1 reads as "Kill".
    r.fx->getParameterDescriptor(P::Low)->type->getValueText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "Kill");
}

TEST(KillEQ, DefaultsGiveEveryBandTheSameGain)
{
    Rig r;
    for (int32_t b = 0; b < 3; ++b)
        EXPECT_NEAR(r.fx->design().gains[b], 1.0005f, 2e-4) << b;
    // Crossovers are stored as frequency over sample rate, here 400 Hz and 4000 Hz at 44.1 kHz.
    EXPECT_FLOAT_EQ(r.fx->design().lowCrossover, 400.0f / 44100.0f);
    EXPECT_FLOAT_EQ(r.fx->design().highCrossover, 4000.0f / 44100.0f);
}

// At defaults the output is the sum of the three bands of the two
// crossovers, each scaled by 1.0005.
TEST(KillEQ, DefaultsSumTheBandsOfBothCrossovers)
{
    Rig r;
    const float g = r.fx->design().gains[0];
    EXPECT_EQ(r.fx->design().gains[1], g);
    EXPECT_EQ(r.fx->design().gains[2], g);
    const std::vector<float> x = noise(4096, 6);
    StereoRun run(x, x);
    run.through(*r.fx, 512);
    WarpedHalfbandFilter low, high;
    low.setCutoff(r.fx->design().lowCrossover);
    high.setCutoff(r.fx->design().highCrossover);
    for (size_t i = 0; i < x.size(); ++i) {
        // The high crossover splits the input (plus the 1e-8 offset) into top.sum, the low and mid
        // part, and top.difference, the high band. The low crossover then splits top.sum into low
        // and mid, and the three bands are added, each scaled by g.
        const WarpedHalfbandFilter::Pair top = high.tickPair(x[i] + 1e-8f);
        const WarpedHalfbandFilter::Pair bottom = low.tickPair(top.sum);
        ASSERT_EQ(run.left[i], bottom.sum * g + bottom.difference * g + top.difference * g) << i;
    }
}

// The recombined bands keep within 1.5 dB of flat, with the hump of the two
// crossovers' phase near the high one.
TEST(KillEQ, DefaultResponseStaysNearFlat)
{
    Rig r;
    for (const double f : {20.0, 50.0, 100.0, 200.0, 400.0, 1000.0, 2000.0, 4000.0, 8000.0, 15000.0}) {
        const double db = gainDbAt(*r.fx, f, 44100.0, 0.25, f < 100.0 ? 2.0 : 0.5);
        EXPECT_NEAR(db, kDefaultGainDb, 1.5) << f;
        // The two crossovers' phase makes a hump of about 1.1 dB at 2 kHz.
        if (f == 2000.0) {
            EXPECT_NEAR(db, 1.1, 0.3);
        }
    }
}

// A killed band removes its own frequencies and leaves the others as they
// are at defaults.
TEST(KillEQ, KillRemovesItsBandOnly)
{
    // One test frequency lies inside each band: below 400 Hz, between the crossovers and above 4
    // kHz.
    const double frequencies[3] = {50.0, 632.0, 8000.0};
    double defaults[3];
    {
        Rig r;
        for (int32_t b = 0; b < 3; ++b)
            defaults[b] = gainDbAt(*r.fx, frequencies[b], 44100.0, 0.25, 2.0);
    }
    for (int32_t killed = 0; killed < 3; ++killed) {
        SCOPED_TRACE(killed);
        Rig r;
        // Parameters 0, 1 and 2 are the Low, Mid and High switches in table order.
        r.fx->setParameter(killed, 1.0f);
        r.fx->prepare(&r.info);
        for (int32_t b = 0; b < 3; ++b) {
            const double db = gainDbAt(*r.fx, frequencies[b], 44100.0, 0.25, 2.0);
            // A killed band must drop at least 50 dB below its default level, and the other two
            // bands must stay within 0.1 dB of theirs.
            if (b == killed)
                EXPECT_LT(db, defaults[b] - 50.0) << frequencies[b];
            else
                EXPECT_NEAR(db, defaults[b], 0.1) << frequencies[b];
        }
    }
}

TEST(KillEQ, KilledBandGlidesToZeroAndStaysWhileItsGainMoves)
{
    Rig r;
    r.fx->setParameter(P::Low, 1.0f);
    // The kill sets the target to 0 at once, while the current gain glides toward it over the
    // blocks that follow.
    EXPECT_EQ(r.fx->design().gains[0], 0.0f);
    std::vector<float> l(512, 0.1f), rr(512, 0.1f);
    float* ch[2] = {l.data(), rr.data()};
    uint32_t flags = 0;
    r.fx->process(ch, ch, 64, &flags, 0);
    EXPECT_GT(r.fx->currentGains()[0], 0.0f) << "gliding";
    EXPECT_LT(r.fx->currentGains()[0], 1.0f);
    for (int b = 0; b < 200; ++b)
        r.fx->process(ch, ch, 512, &flags, 0);
    EXPECT_EQ(r.fx->currentGains()[0], 0.0f);
    // While the band is killed, a gain change leaves the target at 0. Un-killing then takes the
    // target from the LowGain set in the meantime.
    r.fx->setParameter(P::LowGain, 0.9f);
    EXPECT_EQ(r.fx->design().gains[0], 0.0f);
    r.fx->setParameter(P::Low, 0.0f);
    EXPECT_NEAR(r.fx->design().gains[0], 0.81f * 4.0018f, 1e-3);
}

TEST(KillEQ, OffsetShiftsBothCrossoversAtTheNextBlockUnsmoothed)
{
    Rig r;
    r.fx->setParameter(P::FreqOffset, 1.0f);
    // A +100 % offset puts both crossovers at the same 0.9, so the shift is capped there.
    EXPECT_FLOAT_EQ(r.fx->design().lowCrossover, 0.9f);
    EXPECT_FLOAT_EQ(r.fx->design().highCrossover, 0.9f);
    r.fx->setParameter(P::FreqOffset, 0.25f); // -50 %: one step of 16 down
    EXPECT_NEAR(r.fx->design().lowCrossover, 2.0f * 12.5f / 44100.0f, 1e-7);
    // The filter's lambda changes only when the block runs. Both channels then equal a fresh
    // filter set to the new cutoff, which shows that the change is not smoothed.
    const double before = r.fx->lowCrossover(0).lambda;
    std::vector<float> l(64, 0.1f), rr(64, 0.1f);
    float* ch[2] = {l.data(), rr.data()};
    uint32_t flags = 0;
    r.fx->process(ch, ch, 64, &flags, 0);
    WarpedHalfbandFilter expected;
    expected.setCutoff(r.fx->design().lowCrossover);
    EXPECT_NE(r.fx->lowCrossover(0).lambda, before);
    EXPECT_EQ(r.fx->lowCrossover(0).lambda, expected.lambda);
    EXPECT_EQ(r.fx->lowCrossover(1).lambda, expected.lambda);
}

} // namespace killeq_test
