/*
 * Tests Gate and DeEsser at the rig's default 44.1 kHz, through parameter tables, sample-exact
 * gate timing, ducking, the state and meter properties, key listen outputs and silence handling.
 * Most checks run a StereoRun through the effect in blocks and compare each sample against an
 * inline model. The models either follow the gate gain recurrence or rebuild the key path from
 * WarpedHalfbandFilter, so any change in the order of the effect's arithmetic shows up as an exact
 * mismatch. The properties are read as raw 4-byte values through the two helpers.
 */
#include "EqDynamicsSignals.h"
#include "GateDeEsser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace gatedeesser_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace G = Zel::Q2::GateParameters;
namespace D = Zel::Q2::DeEsserParameters;

namespace {

// Reads the 4-byte state property. memcpy copies the bytes without casting the returned pointer,
// and the size check flags any change in the property's width.
int32_t gateState(Gate& g)
{
    int32_t size = 0;
    const void* p = g.getProperty(Gate::kStateProperty, &size);
    EXPECT_EQ(size, 4);
    int32_t v = -1;
    std::memcpy(&v, p, 4);
    return v;
}

// Same pattern as gateState, but the 4 bytes are read as a float gain.
float meter(DeEsser& d)
{
    int32_t size = 0;
    const void* p = d.getProperty(DeEsser::kMeterProperty, &size);
    EXPECT_EQ(size, 4);
    float v = -1.0f;
    std::memcpy(&v, p, 4);
    return v;
}

// Loud frames (0.1, -20 dBFS) then quiet ones (0.001) on both channels.
std::vector<float> burst(int32_t loud, int32_t quiet)
{
    // Fill everything quiet first, then overwrite the first `loud` frames.
    std::vector<float> x(size_t(loud + quiet), 0.001f);
    std::fill(x.begin(), x.begin() + loud, 0.1f);
    return x;
}

} // namespace

TEST(GateDeEsser, Tables)
{
    const float nan = NAN;
    const Row gate[] = {
        {G::Thresh, "Thresh", "Threshold", 0.5f, -60.0f, 0.0f, 0, "dB", 0},
        {G::Attack, "Attack", "Attack", 0.0f, 0.00001f, 1.0f, 0, "s", 0},
        {G::Hold, "Hold", "Hold", 0.5f, 0.001f, 10.0f, 0, "s", 0},
        {G::Release, "Release", "Release", 0.25f, 0.001f, 10.0f, 0, "s", 0},
        {G::Range, "Range", "Range", 1.0f, -100.0f, 100.0f, 0, "%", 0},
        {G::Highpass, "Highpass", "Highpass", 0.0f, 20.0f, 20000.0f, 0, "Hz", 0},
        {G::Lowpass, "Lowpass", "Lowpass", 1.0f, 20.0f, 20000.0f, 0, "Hz", 0},
        {G::KeyFilter, "KeyFilter", "Key Filter", 0.0f, nan, nan, 3, nullptr, 0},
    };
    EffectRig<Gate> g;
    expectTable(*g.fx, gate, G::Count, G::Count, "Gate");
    const Row deEsser[] = {
        {D::Mode, "Mode", "Key Listen", 0.0f, nan, nan, 0, nullptr, 0},
        {D::Freq, "Freq", "Tune", 0.5f, 1000.0f, 16000.0f, 0, "Hz", 0},
        {D::Thresh, "Thresh", "Threshold", 0.5f, -60.0f, 0.0f, 0, "dB", 0},
        {D::Pressure, "Pressure", "Pressure", 0.0f, 0.0f, 20.0f, 0, "dB", 0},
    };
    EffectRig<DeEsser> d;
    expectTable(*d.fx, deEsser, D::Count, D::Count, "DeEsser");
}

// Defaults: opens at once, holds 100 ms after the last loud frame, then
// closes toward 1e-8 with the 10 ms pole.
TEST(GateDeEsser, GateOpensHoldsAndCloses)
{
    EffectRig<Gate> r;
    // The default hold of 4410 frames is 100 ms at 44.1 kHz, and the release coefficient 1 -
    // exp(-1/441) is a one-pole with a 441-frame (10 ms) time constant.
    EXPECT_EQ(r.fx->design().holdLength, 4410);
    const float c = r.fx->design().release;
    EXPECT_NEAR(c, 1.0f - std::exp(-1.0f / 441.0f), 1e-7);
    const std::vector<float> x = burst(1000, 8000);
    StereoRun run(x, x);
    run.through(*r.fx, 256);
    EXPECT_EQ(run.left[0], x[0]) << "open within one sample";
    // The loud frames and the whole hold pass bit-for-bit unchanged, so the gain is exactly 1
    // until frame 5410.
    for (size_t i = 0; i < 1000 + 4410; ++i)
        ASSERT_EQ(run.left[i], x[i]) << i;
    double gain = 1.0;
    // The model decays toward the 1e-8 floor by (1 - c) each frame; after one frame the gain is
    // about 1 - c, roughly 0.9977.
    for (size_t i = 1000 + 4410; i < 1000 + 4410 + 1000; ++i) {
        gain = 1e-8 + (gain - 1e-8) * (1.0 - c);
        ASSERT_NEAR(run.left[i] / x[i], gain, 1e-5) << i;
    }
    EXPECT_EQ(run.right, run.left) << "one gain for both channels";
}

TEST(GateDeEsser, NegativeRangeDucksAboveTheThreshold)
{
    EffectRig<Gate> r;
    // Range 0 is the bottom of -100..100 %, which ducks, and Hold 0 is the minimum of 1 ms.
    r.fx->setParameter(G::Range, 0.0f);
    r.fx->setParameter(G::Hold, 0.0f); // 1 ms
    r.fx->prepare(&r.info);            // the ramped gains start at their targets
    const std::vector<float> x = burst(1000, 6000);
    StereoRun run(x, x);
    run.through(*r.fx, 256);
    // The first 10 frames are skipped while the duck engages; after that the loud part must be cut
    // below 1e-6.
    for (size_t i = 10; i < 1000; ++i)
        ASSERT_LT(run.left[i] / x[i], 1e-6) << i;
    EXPECT_GT(run.left.back() / x.back(), 0.999f) << "back to unity below the threshold";
}

TEST(GateDeEsser, StateReadsTwoAfterATriggerElseOne)
{
    EffectRig<Gate> r;
    std::vector<float> loud(64, 0.5f), quiet(64, 0.0001f);
    struct Step {
        std::vector<float>* signal;
        int32_t state;
    };
    // Blocks of 64 frames alternate quiet and loud; the state reads 2 after a loud (triggering)
    // block and 1 after a quiet one.
    for (const Step s : {Step{&quiet, 1}, Step{&loud, 2}, Step{&quiet, 1}, Step{&loud, 2}}) {
        std::vector<float> l = *s.signal, rr = *s.signal;
        float* ch[2] = {l.data(), rr.data()};
        uint32_t flags = 0;
        r.fx->process(ch, ch, 64, &flags, 0);
        EXPECT_EQ(gateState(*r.fx), s.state);
    }
}

// "Listen" with the key low-pass open and the high-pass at 20 Hz outputs
// the half-band high part of the input, not the input.
TEST(GateDeEsser, ListenOutputsTheKeyHighBand)
{
    EffectRig<Gate> r;
    r.fx->setParameter(G::KeyFilter, 1.0f);
    const std::vector<float> x = noise(2048, 8);
    StereoRun run(x, x);
    run.through(*r.fx, 256);
    WarpedHalfbandFilter f;
    f.setCutoff(2.0f * 20.0f / 44100.0f);
    bool differs = false;
    // The reference key low-pass with coefficient 1, fed the input plus the same 1e-8 offset the
    // effect adds, must match bit-for-bit.
    float band = 0.0f, low = 0.0f; // the key low-pass with coefficient 1
    for (size_t i = 0; i < x.size(); ++i) {
        const float u = x[i] + 1e-8f;
        band = band + (u - band - low);
        low = low + band;
        // The expected output is the difference half of a half-band split at 20 Hz (cutoff 2 * 20
        // / 44100).
        const float expected = f.tickPair(low).difference;
        ASSERT_EQ(run.left[i], expected) << i;
        // This guards against the reference collapsing to the plain input, which would let the
        // test pass without testing the key path.
        differs = differs || expected != x[i];
    }
    EXPECT_TRUE(differs);
}

TEST(GateDeEsser, SilenceAfterTheTailClosesAsTheHoldRunsOut)
{
    EffectRig<Gate> r;
    std::vector<float> l(512, 0.5f), rr(512, 0.5f);
    float* ch[2] = {l.data(), rr.data()};
    uint32_t flags = 0;
    // A loud block opens the gate fully.
    r.fx->process(ch, ch, 512, &flags, 0);
    EXPECT_EQ(r.fx->gain(), 1.0f);
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(rr.begin(), rr.end(), 0.0f);
    // Forty silent blocks of 512 (20480 frames) outlast the 4410-frame hold and the release down
    // to the floor. The flags are reset each time because process writes its result into them.
    for (int b = 0; b < 40; ++b) {
        flags = zelPlugin::kProcessInputSilent;
        r.fx->process(ch, ch, 512, &flags, 0);
    }
    EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent);
    EXPECT_EQ(r.fx->holdCounter(), 0);
    EXPECT_EQ(r.fx->gain(), 1e-8f) << "closed";
}

TEST(GateDeEsser, DeEsserWithoutPressureIsFlatBelowTheThreshold)
{
    // An amplitude of 0.01 is -40 dBFS, below the default -30 dB threshold (0.5 on -60..0), so
    // every tested frequency must stay within 0.05 dB.
    for (const double f : {100.0, 1000.0, 3000.0, 4000.0, 6000.0, 12000.0}) {
        EffectRig<DeEsser> r;
        EXPECT_NEAR(gainDbAt(*r.fx, f, 44100.0, 0.01, 0.5), 0.0, 0.05) << f;
    }
}

TEST(GateDeEsser, DeEsserLimitsTheHighBandAtTheThreshold)
{
    EffectRig<DeEsser> r;
    // 0.316228 is -10 dBFS, so an 8 kHz tone is 20 dB over the threshold and must come out at -30
    // dB; a 300 Hz tone at the same level is left alone.
    const std::vector<float> high = sine(8000.0, 44100.0, 44100, 0.316228);
    StereoRun run(high, high);
    run.through(*r.fx, 512);
    EXPECT_NEAR(toDb(peakOf(run.left, 22050)), -30.0, 0.5);
    EffectRig<DeEsser> low;
    EXPECT_NEAR(gainDbAt(*low.fx, 300.0, 44100.0, 0.316228, 1.0), 0.0, 0.1);
}

TEST(GateDeEsser, DeEsserKeyListenOutputsTheHighBandUnscaled)
{
    EffectRig<DeEsser> r;
    r.fx->setParameter(D::Mode, 1.0f);
    // Full pressure (20 dB) is set to show that listening ignores the gain stage.
    r.fx->setParameter(D::Pressure, 1.0f);
    const std::vector<float> x = noise(2048, 2);
    StereoRun run(x, x);
    run.through(*r.fx, 256);
    WarpedHalfbandFilter f;
    // The default Tune of 0.5 on 1000..16000 Hz gives the 4000 Hz here.
    f.setCutoff(4000.0f * 1.5f / 44100.0f);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(run.left[i], f.tickPair(x[i] + 1e-8f).difference) << i;
}

// The meter answers the smallest gain since the last read, repeats itself
// when nothing ran, and reads 1 after silence.
TEST(GateDeEsser, DeEsserMeterHoldsTheMinimum)
{
    EffectRig<DeEsser> r;
    EXPECT_EQ(meter(*r.fx), 1.0f);
    const std::vector<float> high = sine(8000.0, 44100.0, 4096, 0.316228);
    StereoRun run(high, high);
    run.through(*r.fx, 512);
    const float reading = meter(*r.fx);
    // Limiting -10 dBFS to -30 dB needs about 0.1 of gain.
    EXPECT_NEAR(reading, 0.1f, 0.02f) << "about -20 dB of reduction";
    // Being the minimum since the last read, the meter can sit only at or below the current gain.
    EXPECT_LE(reading, r.fx->gain());
    EXPECT_EQ(meter(*r.fx), reading) << "no block in between";
    // After 30 silent blocks the held minimum is reset to 1.
    silentBlocks(*r.fx, 30);
    EXPECT_EQ(meter(*r.fx), 1.0f);
}

} // namespace gatedeesser_test
