/*
 * Tests EQBandFilter, a single equaliser band, and SmoothedGain, a faded gain stage. Both take a
 * change through a setter and keep running the old settings until the current block ends, then
 * fade to the new ones over about 20 ms. Tests therefore call process after setup and use
 * fadeLength to run the fade out. Several tests clear initialised around setup so the settings
 * land in the current set at once. The helpers compare a band's measured sine gain with its
 * coefficients' transfer function.
 */
#include "AllocationCounter.h"
#include "EQBandFilter.h"
#include "EffectSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace eqband_test {

using namespace Zel::Q2;
using namespace effecttest;

namespace {

// Response of y = c0 x + c1 x1 + c2 x2 + c3 y1 + c4 y2 at angle phi.
double responseAt(const EQBandFilter::Coefficients& k, double phi)
{
    // z1 is e^(-i phi), one sample's delay; the recurrence adds c3 y1 and c4 y2, hence the minus
    // signs in the denominator.
    const std::complex<double> z1 = std::polar(1.0, -phi);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((double(k.c[0]) + double(k.c[1]) * z1 + double(k.c[2]) * z2) /
                    (1.0 - double(k.c[3]) * z1 - double(k.c[4]) * z2));
}

// Runs a sine through a settled band; the gain of its steady part.
double measuredGain(EQBandFilter& band, double frequency, double rate)
{
    const int32_t frames = 16384;
    std::vector<float> l = sine(frequency, rate, frames, 0.5);
    std::vector<float> r = l;
    // The sine runs in blocks of 512 before the gain is read over 8192 samples, and the band must
    // treat both channels alike.
    for (int32_t at = 0; at < frames; at += 512)
        band.process(l.data() + at, r.data() + at, 512);
    EXPECT_EQ(l, r) << "both channels alike";
    return amplitudeAt(l, frequency, rate, 8192) / 0.5;
}

bool statesAreZero(const EQBandFilter& band)
{
    for (double s : band.states)
        if (s != 0.0)
            return false;
    return true;
}

// Blocks until the fade the last block started has ended; the samples it took.
int32_t fadeLength(EQBandFilter& band)
{
    float l = 0.0f, r = 0.0f;
    int32_t samples = 0;
    // The cap of 100000 samples ends the loop if a fade never stops, so a wrong count shows it
    // instead of a hung test.
    while (band.fade.running && samples < 100000) {
        // Feeding one zero sample at a time makes the count exact to the sample.
        band.process(&l, &r, 1);
        ++samples;
    }
    return samples;
}

} // namespace

TEST(EQBandFilter, InitStoresAtLeast32000AndAFlatInactiveBand)
{
    struct Case {
        float rate, stored;
    };
    // Rates below 32000 are stored as 32000 (22050 becomes 32000), higher ones unchanged; the fade
    // coefficient scales inversely with the stored rate.
    for (const Case c : {Case{22050.0f, 32000.0f}, Case{44100.0f, 44100.0f}, Case{192000.0f, 192000.0f}}) {
        EQBandFilter band;
        band.init(c.rate);
        EXPECT_EQ(band.sampleRate, c.stored);
        EXPECT_FLOAT_EQ(band.fade.coefficient, 89.37601f / c.stored);
        EXPECT_TRUE(band.initialised);
        EXPECT_FALSE(band.currentActive);
        EXPECT_EQ(band.type, EQBandFilter::Flat);
        EXPECT_FLOAT_EQ(band.frequency, 0.5f);
        EXPECT_FALSE(band.isChanging());
    }
}

TEST(EQBandFilter, SettingsAreClampedWithADeadBandAroundZeroDecibels)
{
    struct Case {
        float a, b, dB;
        float storedA, storedB, storedDb;
    };
    // Frequency clamps to [1e-4, 0.999], damping to [4e-4, 5] and gain to ±48 dB; gains smaller
    // than 0.1 dB in size become 0 while 0.1 is kept, and NaN falls to the lower bounds and 0 dB.
    const Case cases[] = {
        {0.0f, 0.0f, 60.0f, 1e-4f, 4e-4f, 48.0f},
        {2.0f, 9.0f, -60.0f, 0.999f, 5.0f, -48.0f},
        {0.3f, 1.0f, 0.09f, 0.3f, 1.0f, 0.0f},
        {0.3f, 1.0f, -0.09f, 0.3f, 1.0f, 0.0f},
        {0.3f, 1.0f, 0.1f, 0.3f, 1.0f, 0.1f},
        {NAN, NAN, NAN, 1e-4f, 4e-4f, 0.0f},
    };
    for (const Case& c : cases) {
        EQBandFilter band;
        band.setup(c.a, c.b, c.dB, EQBandFilter::Peak, true);
        EXPECT_EQ(band.frequency, c.storedA);
        EXPECT_EQ(band.damping, c.storedB);
        EXPECT_EQ(band.gainDb, c.storedDb);
    }
}

// Peaks and shelves at 0 dB, bands switched off and unknown types leave the
// buffers and the filter states exactly as they were.
TEST(EQBandFilter, InactiveBandsLeaveBuffersAndStatesUntouched)
{
    struct Case {
        int32_t type;
        float dB;
        bool active;
    };
    const Case cases[] = {
        {EQBandFilter::Peak, 0.05f, true},
        {EQBandFilter::LowShelf, -0.05f, true},
        {EQBandFilter::HighShelf, 0.05f, true},
        {EQBandFilter::LowPass2, 6.0f, false},
        {EQBandFilter::HighPass1, 0.0f, false},
        {9, 6.0f, true},
    };
    for (const Case& c : cases) {
        EQBandFilter band;
        band.init(44100.0f);
        // With initialised cleared, setup writes the current set at once, so the checks below see
        // the new settings rather than a pending change.
        band.initialised = false;
        band.setup(0.1f, 1.0f, c.dB, c.type, c.active);
        band.initialised = true;
        EXPECT_FALSE(band.latestActive) << c.type;
        const std::vector<float> input = sine(1000.0, 44100.0, 1024, 0.7);
        std::vector<float> l = input, r = input;
        band.process(l.data(), r.data(), 1024);
        EXPECT_EQ(l, input) << c.type;
        EXPECT_EQ(r, input) << c.type;
        EXPECT_TRUE(statesAreZero(band)) << c.type;
        // The flat set keeps the poles the type would have.
        EXPECT_EQ(band.current.c[0], 1.0f);
        EXPECT_EQ(band.current.c[1], -band.current.c[3]);
        EXPECT_EQ(band.current.c[2], -band.current.c[4]);
    }
}

TEST(EQBandFilter, ChangeFadesInAfterTheCurrentBlockOver884Samples)
{
    EQBandFilter band;
    band.init(44100.0f);
    band.setup(0.1f, 1.0f, 12.0f, EQBandFilter::Peak, true);
    EXPECT_TRUE(band.isChanging());
    EXPECT_FALSE(band.currentActive);

    // The block after the change still runs the old (inactive) set.
    const std::vector<float> input = sine(2205.0, 44100.0, 256, 0.5);
    std::vector<float> l = input, r = input;
    // The first block after setup must pass the input unchanged; the fade starts at its end with m
    // at 1.
    band.process(l.data(), r.data(), 256);
    EXPECT_EQ(l, input);
    ASSERT_TRUE(band.fade.running);
    EXPECT_EQ(band.fade.m, 1.0f);

    // 884 samples at 44100 Hz and about 1925 at 96000 Hz are both close to 20 ms.
    EXPECT_EQ(fadeLength(band), 884);
    EXPECT_TRUE(band.currentActive);
    EXPECT_FALSE(band.isChanging());
    const EQBandFilter::Design d = EQBandFilter::design(0.1f, 1.0f, 12.0f, EQBandFilter::Peak, true);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(band.current.c[k], d.set.c[k]);

    // About 20 ms at other rates.
    EQBandFilter at96;
    at96.init(96000.0f);
    at96.setup(0.1f, 1.0f, 12.0f, EQBandFilter::Peak, true);
    float x = 0.0f, y = 0.0f;
    // One sample is processed so the fade has started before fadeLength counts it.
    at96.process(&x, &y, 1);
    EXPECT_NEAR(fadeLength(at96), 1925, 2);
}

TEST(EQBandFilter, ChangesDuringAFadeAreCollectedAndStartAfterIt)
{
    EQBandFilter band;
    band.init(44100.0f);
    band.setup(0.1f, 1.0f, 6.0f, EQBandFilter::Peak, true);
    float l = 0.0f, r = 0.0f;
    band.process(&l, &r, 1); // fade 1 starts
    // Both setups arrive during fade 1 and only the latest is kept, so the 0.2 Peak design is
    // never run.
    band.setup(0.2f, 1.0f, -6.0f, EQBandFilter::Peak, true);
    band.setup(0.3f, 2.0f, 3.0f, EQBandFilter::LowShelf, true);
    const int32_t first = fadeLength(band);
    EXPECT_EQ(first, 884);
    EXPECT_FALSE(band.fade.running);
    EXPECT_TRUE(band.isChanging()) << "the collected change waits for the next block";
    // The collected change starts with this block and takes its own 884 samples.
    band.process(&l, &r, 1);
    EXPECT_EQ(fadeLength(band), 884);
    const EQBandFilter::Design last = EQBandFilter::design(0.3f, 2.0f, 3.0f, EQBandFilter::LowShelf, true);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(band.current.c[k], last.set.c[k]) << "the latest design wins";
    EXPECT_FALSE(band.pending.waiting());
}

TEST(EQBandFilter, InactiveToActiveFadesFromTheFlatSetOfTheOldPoles)
{
    EQBandFilter band;
    band.init(44100.0f);
    band.initialised = false;
    band.setup(0.1f, 1.0f, 0.0f, EQBandFilter::Peak, true); // 0 dB: inactive
    band.initialised = true;
    // flat is the inactive set sharing the Peak's poles; after the change the fade's target plus
    // difference must give back exactly this set, so the fade begins from what the band was
    // running.
    const EQBandFilter::Coefficients flat = band.current;
    band.setup(0.1f, 1.0f, 9.0f, EQBandFilter::Peak, true);
    float l = 0.0f, r = 0.0f;
    band.process(&l, &r, 1);
    for (int k = 0; k < 5; ++k)
        EXPECT_FLOAT_EQ(band.target.c[k] + band.difference.c[k], flat.c[k]);
    fadeLength(band);
    EXPECT_TRUE(band.currentActive);

    // Switching active off keeps currentActive true until the fade out finishes, so the band goes
    // on filtering while it fades to flat.
    band.setup(0.1f, 1.0f, 9.0f, EQBandFilter::Peak, false);
    band.process(&l, &r, 1);
    EXPECT_TRUE(band.currentActive) << "active while fading out";
    fadeLength(band);
    EXPECT_FALSE(band.currentActive);
}

// Every response type, settled, against its own design's response and the
// curve of a band at a rate above 96000 Hz (evaluated as designed).
TEST(EQBandFilter, SineGainMatchesTheDesignAndTheCurve)
{
    struct Case {
        int32_t type;
        double probe; // Hz
        float gainDb;
        double expectedDb; // NAN: only the design is checked
    };
    const double rate = 192000.0;
    // a is the frequency as a fraction of Nyquist: 2 × 4000 / 192000 ≈ 0.0417.
    const float a = float(2.0 * 4000.0 / rate); // 4 kHz
    // The low shelf at 93.75 Hz, far below its 4 kHz corner, gets the full 6 dB, while at 60000 Hz
    // it gives 0 dB; the high shelf at 60000 Hz gets the full -6 dB.
    const Case cases[] = {
        {EQBandFilter::LowPass1, 4000.0, 0.0f, -3.0103},
        {EQBandFilter::HighPass1, 4000.0, 0.0f, -3.0103},
        {EQBandFilter::LowPass2, 4000.0, 0.0f, -3.0103}, // damping sqrt 2: Butterworth
        {EQBandFilter::HighPass2, 4000.0, 0.0f, -3.0103},
        {EQBandFilter::Peak, 4000.0, 9.0f, 9.0},
        {EQBandFilter::Peak, 4000.0, -9.0f, -9.0},
        {EQBandFilter::LowShelf, 93.75, 6.0f, 6.0},
        {EQBandFilter::HighShelf, 60000.0, -6.0f, -6.0},
        {EQBandFilter::LowShelf, 60000.0, 6.0f, 0.0},
        {EQBandFilter::LowPass2, 40000.0, 0.0f, NAN},
        {EQBandFilter::Peak, 9000.0, 12.0f, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.probe);
        // Damping √2 on the second-order passes gives the Butterworth shape, 3.0103 dB down at the
        // corner like the first-order ones.
        const float damping = c.type == EQBandFilter::LowPass2 || c.type == EQBandFilter::HighPass2 ? 1.4142135f
                                                                                                   : 1.0f;
        EQBandFilter band;
        band.init(float(rate));
        band.initialised = false;
        band.setup(a, damping, c.gainDb, c.type, true);
        band.initialised = true;
        const double measured = toDb(measuredGain(band, c.probe, rate));
        const double designed = toDb(responseAt(band.current, 2.0 * kPi * c.probe / rate));
        // getMagnitudes takes frequencies in the same fraction of Nyquist as a.
        const float f = float(2.0 * c.probe / rate);
        float curve = 0.0f;
        EXPECT_TRUE(band.getMagnitudes(&f, &curve, 0));
        // Measured gain must match the coefficient response within 0.01 dB, the drawn curve within
        // 0.02 dB and, where given, the expected value within 0.05 dB.
        EXPECT_NEAR(measured, designed, 0.01);
        EXPECT_NEAR(measured, toDb(curve), 0.02);
        if (!std::isnan(c.expectedDb)) {
            EXPECT_NEAR(measured, c.expectedDb, 0.05);
        }
    }
}

TEST(EQBandFilter, CurveAtOrdinaryRatesIsTheDesignAtTwiceTheRate)
{
    // At 48000 Hz a band at a = 0.5 draws the filter designed at 0.25 and
    // evaluated at pi f / 2: the same curve a 192000 Hz band at 0.25 draws
    // at f / 2.
    const int32_t types[] = {EQBandFilter::LowPass2, EQBandFilter::Peak, EQBandFilter::HighShelf};
    for (int32_t type : types) {
        EQBandFilter at48, reference;
        at48.init(48000.0f);
        reference.init(192000.0f);
        at48.setup(0.5f, 0.7f, 6.0f, type, true);
        reference.setup(0.25f, 0.7f, 6.0f, type, true);
        float f[8], half[8], curve[8], expected[8];
        for (int i = 0; i < 8; ++i) {
            // Eight points from 0.05 to 0.89 of Nyquist; the reference band is asked at half of
            // each.
            f[i] = 0.05f + 0.12f * float(i);
            half[i] = f[i] * 0.5f;
        }
        at48.getMagnitudes(f, curve, 7);
        reference.getMagnitudes(half, expected, 7);
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(curve[i], expected[i]) << type << " " << f[i];
    }
}

TEST(EQBandFilter, TinyStatesAreFlushedAfterEveryBlock)
{
    EQBandFilter band;
    band.init(44100.0f);
    band.initialised = false;
    band.setup(0.1f, 1.0f, 6.0f, EQBandFilter::Peak, true);
    band.initialised = true;
    // Only magnitudes below a threshold between 5e-16 and 1e-14 are zeroed: states[3], of the
    // right channel, goes to 0 while states[4] keeps 1e-14.
    band.states[0] = 1e-16;
    band.states[3] = -5e-16;
    band.states[4] = 1e-14; // channel 2: not run in stereo, still flushed only when tiny
    float l = 0.0f, r = 0.0f;
    band.process(&l, &r, 1);
    EXPECT_EQ(band.states[3], 0.0);
    EXPECT_EQ(band.states[4], 1e-14);
}

TEST(EQBandFilter, SurroundFiltersFiveChannelsAsStereoDoes)
{
    EQBandFilter stereo, surround;
    for (EQBandFilter* b : {&stereo, &surround}) {
        b->init(44100.0f);
        b->setup(0.05f, 0.5f, -8.0f, EQBandFilter::LowShelf, true);
    }
    const std::vector<float> input = sine(300.0, 44100.0, 4096, 0.8);
    std::vector<float> s[2] = {input, input};
    std::vector<float> five[5] = {input, input, input, input, input};
    // Both bands get the same 256-sample blocks, so their fades advance identically.
    for (int32_t at = 0; at < 4096; at += 256) {
        stereo.process(s[0].data() + at, s[1].data() + at, 256);
        float* channels[5];
        for (int c = 0; c < 5; ++c)
            channels[c] = five[c].data() + at;
        surround.processSurround(channels, 256);
    }
    // Each of the five channels must equal the stereo left exactly, and the last check shows the
    // shelf did change the signal.
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(five[c], s[0]) << c;
    EXPECT_NE(s[0], input);
}

TEST(EQBandFilter, ProcessingAllocatesNothing)
{
    EQBandFilter band;
    band.init(44100.0f);
    std::vector<float> l(512, 0.25f), r(512, 0.25f);
    band.setup(0.2f, 1.0f, 4.0f, EQBandFilter::Peak, true);
    // The fade that setup queued starts and runs inside the scope, so fading must not allocate
    // either.
    EXPECT_NO_ALLOCATION({
        for (int i = 0; i < 8; ++i)
            band.process(l.data(), r.data(), 512);
    });
}

TEST(SmoothedGain, GainFadesInAfterTheBlockAndZeroDecibelsCopies)
{
    SmoothedGain gain;
    gain.reset(44100.0f);
    EXPECT_FALSE(gain.currentActive);
    EXPECT_FLOAT_EQ(gain.fade.coefficient, 89.37601f / 44100.0f);
    const std::vector<float> input = sine(500.0, 44100.0, 256, 0.5);
    std::vector<float> outL(256), outR(256);
    // While inactive, process copies input to output unchanged.
    gain.process(input.data(), input.data(), outL.data(), outR.data(), 256);
    EXPECT_EQ(outL, input) << "inactive: a copy";

    gain.setGainDb(6.0f);
    gain.process(input.data(), input.data(), outL.data(), outR.data(), 256);
    EXPECT_EQ(outL, input) << "the change waits for the block's end";
    ASSERT_TRUE(gain.fade.running);
    int32_t samples = 0;
    float one = 1.0f, out = 0.0f, out2 = 0.0f;
    while (gain.fade.running) {
        gain.process(&one, &one, &out, &out2, 1);
        ++samples;
    }
    EXPECT_EQ(samples, 884);
    // 6 dB gives 10^(6 × 0.05) = 10^0.3 ≈ 1.995, which the last faded sample must equal exactly.
    const float linear = float(std::pow(10.0, double(6.0f * 0.05f)));
    EXPECT_EQ(out, linear);
    gain.process(input.data(), input.data(), outL.data(), outR.data(), 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(outL[size_t(i)], input[size_t(i)] * linear);

    // Clamps and the dead band.
    struct Case {
        float dB, stored;
        bool active;
    };
    // 0.05 dB falls in the dead band and leaves the gain inactive; -60 and 99 clamp to -48 and 48
    // and are active.
    for (const Case c : {Case{0.05f, 0.0f, false}, Case{-60.0f, -48.0f, true}, Case{99.0f, 48.0f, true}}) {
        SmoothedGain g;
        g.reset(48000.0f);
        g.initialised = false;
        g.setGainDb(c.dB);
        EXPECT_EQ(g.gainDb, c.stored);
        EXPECT_EQ(g.currentActive, c.active);
    }
}

TEST(SmoothedGain, FiveChannelsTakeTheSameGain)
{
    SmoothedGain gain;
    gain.reset(32000.0f);
    gain.initialised = false;
    gain.setGainDb(-12.0f);
    gain.initialised = true;
    float in[5][4], out[5][4];
    const float* ins[5];
    float* outs[5];
    for (int c = 0; c < 5; ++c) {
        for (int i = 0; i < 4; ++i)
            in[c][i] = float(c + i);
        ins[c] = in[c];
        outs[c] = out[c];
    }
    // Every channel is multiplied by the same current gain, already -12 dB because initialised was
    // cleared during the setter.
    gain.processSurround(ins, outs, 4);
    for (int c = 0; c < 5; ++c)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[c][i], in[c][i] * gain.current);
}

} // namespace eqband_test
