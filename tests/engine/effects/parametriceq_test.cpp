/*
 * Checks ParametricEQ and SurroundParametricEQ from the outside: their parameter tables, bit-exact
 * pass-through at the defaults, the filter settings that setParameter computes, the response-curve
 * and meter properties, and the silence skipping. Most tests build an EffectRig, set normalised
 * parameters, then either read the settings computed for a band index or push audio through with
 * StereoRun and measure it. Settings are computed when a parameter is set, but the bands take them
 * only when the next block is processed, so several tests process one block before they compare.
 * The last test puts the stereo equaliser into a patch to check the curve built from the patch's
 * unmodulated values.
 */
#include "../PatchTestParts.h"
#include "AllocationCounter.h"
#include "EffectSignals.h"
#include "EffectsLibrary.h"
#include "FilterDynamicsTypes.h"
#include "ParametricEQ.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace parametriceq_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = Zel::Q2::EqParameters;
using zelPlugin::kProcessInputSilent;
using zelPlugin::kProcessOutputSilent;

namespace {


// Reads a four-byte property named by the first four characters of id as a float. It flags any
// size other than 4, and returns 0 when getProperty gives null.
float property(qxDSP& dsp, const char* id)
{
    int32_t size = 0;
    void* data = dsp.getProperty(zel::fourCC(id[0], id[1], id[2], id[3]), &size);
    EXPECT_EQ(size, 4) << id;
    float v = 0.0f;
    if (data)
        std::memcpy(&v, data, 4);
    return v;
}

using Eq = EffectRig<ParametricEQ>;

} // namespace

// Compares every parameter's descriptor with a row of the expected table, for both the stereo and
// the surround equaliser.
TEST(ParametricEQ, TableOfBothEqualisers)
{
    const float nan = NAN;
    const Row rows[] = {
        {P::LowCutFreq, "LowCutFreq", "Low Cut Freq", 0.0f, 20.0f, 8000.0f, 0, "Hz", 0},
        {P::LowCutType, "LowCutType", "Low Cut Type", 0.4f, nan, nan, 4, nullptr, 2},
        {P::LowCutIn, "LowCutIn", "Low Cut", 0.0f, nan, nan, 2, nullptr, 0},
        {P::LowFreq, "LowFreq", "Low Freq", 0.4114f, 20.0f, 1000.0f, 0, "Hz", 0},
        {P::LowGain, "LowGain", "Low Gain", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
        {P::LowQ, "LowQ", "Low Q", 0.57f, 0.4f, 2.0f, 0, nullptr, 0},
        {P::LowType, "LowType", "Low Type", 0.0f, nan, nan, 2, nullptr, 2},
        {P::LowIn, "LowIn", "Low", 1.0f, nan, nan, 2, nullptr, 0},
        {P::LowMidFreq, "LowMidFreq", "Low Mid Freq", 0.3038f, 40.0f, 8000.0f, 0, "Hz", 0},
        {P::LowMidGain, "LowMidGain", "Low Mid Gain", 0.5f, -18.0f, 18.0f, 0, "dB", 0},
        {P::LowMidQ, "LowMidQ", "Low Mid Q", 0.2839f, 0.4f, 10.0f, 0, nullptr, 0},
        {P::LowMidIn, "LowMidIn", "Low Mid", 1.0f, nan, nan, 2, nullptr, 0},
        {P::HighMidFreq, "HighMidFreq", "High Mid Freq", 0.575f, 120.0f, 16000.0f, 0, "Hz", 0},
        {P::HighMidGain, "HighMidGain", "High Mid Gain", 0.5f, -18.0f, 18.0f, 0, "dB", 0},
        {P::HighMidQ, "HighMidQ", "High Mid Q", 0.2839f, 0.4f, 10.0f, 0, nullptr, 0},
        {P::HighMidIn, "HighMidIn", "High Mid", 1.0f, nan, nan, 2, nullptr, 0},
        {P::HighFreq, "HighFreq", "High Freq", 0.5721f, 1200.0f, 20000.0f, 0, "Hz", 0},
        {P::HighGain, "HighGain", "High Gain", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
        {P::HighQ, "HighQ", "High Q", 0.57f, 0.4f, 2.0f, 0, nullptr, 0},
        {P::HighType, "HighType", "High Type", 0.0f, nan, nan, 2, nullptr, 2},
        {P::HighIn, "HighIn", "High", 1.0f, nan, nan, 2, nullptr, 0},
        {P::HighCutFreq, "HighCutFreq", "High Cut Freq", 1.0f, 120.0f, 20000.0f, 0, "Hz", 0},
        {P::HighCutType, "HighCutType", "High Cut Type", 0.4f, nan, nan, 4, nullptr, 2},
        {P::HighCutIn, "HighCutIn", "High Cut", 0.0f, nan, nan, 2, nullptr, 0},
        {P::Gain, "Gain", "Output", 0.5f, -20.0f, 20.0f, 0, "dB", 0},
    };
    // Fails to compile unless there is exactly one row per parameter, so adding a parameter forces
    // a row here.
    static_assert(sizeof rows / sizeof rows[0] == P::Count);
    qxStreamInfo info;
    ParametricEQ stereo(nullptr, &info);
    expectTable(stereo, rows, P::Count, P::Count, "ParametricEQ");

    // The surround table is the stereo one with every flags field set to 0, so the stereo
    // equaliser alone flags the type switches with 2.
    Row surroundRows[P::Count];
    std::copy(rows, rows + P::Count, surroundRows);
    for (Row& r : surroundRows)
        r.flags = 0;
    SurroundParametricEQ surround(nullptr, &info);
    expectTable(surround, surroundRows, P::Count, P::Count, "SurroundParametricEQ");

    // Default texts of the plain values the defaults stand for.
    char text[32];
    // Each of these texts fits a logarithmic mapping of the normalised value: 20·(1000/20)^0.4114
    // ≈ 100 Hz, 120·(16000/120)^0.575 ≈ 2000 Hz (shown as 2.00), and 0.4·(2/0.4)^0.57 ≈ 1.00 for
    // Q.
    stereo.getParameterDescriptor(P::LowFreq)->type->getValueText(text, sizeof text, 0.4114f);
    EXPECT_STREQ(text, "100");
    stereo.getParameterDescriptor(P::HighMidFreq)->type->getValueText(text, sizeof text, 0.575f);
    EXPECT_STREQ(text, "2.00");
    stereo.getParameterDescriptor(P::LowQ)->type->getValueText(text, sizeof text, 0.57f);
    EXPECT_STREQ(text, "1.00");
}

// With both cuts off and every gain at 0.5 (0 dB), the output must equal the input sample for
// sample, not merely come close.
TEST(ParametricEQ, DefaultsCopyTheInputExactly)
{
    qxStreamInfo info;
    setStream(info, 44100.0f, 512);
    ParametricEQ stereo(nullptr, &info);
    const std::vector<float> l = noise(4096, 1), r = noise(4096, 2);
    StereoRun run(l, r);
    run.through(stereo, 512);
    EXPECT_EQ(run.left, l);
    EXPECT_EQ(run.right, r);

    SurroundParametricEQ surround(nullptr, &info);
    std::vector<float> five[5];
    std::vector<float> copy[5];
    // Only five of the eight channel pointers are set; the rest stay null.
    float* channels[8] = {};
    for (int c = 0; c < 5; ++c) {
        five[c] = copy[c] = noise(512, uint32_t(10 + c));
        channels[c] = five[c].data();
    }
    uint32_t flags = 0;
    // Processed in place: input and output are the same buffers.
    surround.process(channels, channels, 512, &flags, 0);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(five[c], copy[c]) << c;
}

// One slope value per case, with the first and second biquad of the cut pair each case expects.
// The second band is active only for the 18 and 24 dB slopes.
TEST(ParametricEQ, CutSlopesChooseTheBandPairs)
{
    struct Case {
        float slope;
        int32_t type1;
        float damping1;
        int32_t type2;
        float damping2;
        bool second;
    };
    const int32_t HP1 = EQBandFilter::HighPass1, HP2 = EQBandFilter::HighPass2;
    const Case cases[] = {
        {0.0f, HP1, 1.414f, HP2, 1.414f, false},  // 6 dB
        {0.4f, HP2, 1.414f, HP2, 1.414f, false},  // 12 dB
        {0.7f, HP1, 1.414f, HP2, 1.111f, true},   // 18 dB
        {1.0f, HP2, 1.847759f, HP2, 0.765367f, true}, // 24 dB
    };
    for (const Case& c : cases) {
        Eq e;
        e.fx->setParameter(P::LowCutIn, 1.0f);
        e.fx->setParameter(P::LowCutType, c.slope);
        e.fx->setParameter(P::HighCutIn, 1.0f);
        e.fx->setParameter(P::HighCutType, c.slope);
        // Band 0 starts the low-cut pair (bands 0 and 1) and band 6 starts the high-cut pair
        // (bands 6 and 7).
        for (int32_t first : {0, 6}) {
            const bool low = first == 0;
            const EQBandFilter::Settings one = e.fx->settings(first);
            const EQBandFilter::Settings two = e.fx->settings(first + 1);
            // The high cut uses the matching low-passes.
            EXPECT_EQ(one.type, low ? c.type1 : c.type1 - 1) << c.slope;
            EXPECT_EQ(two.type, low ? c.type2 : c.type2 - 1) << c.slope;
            EXPECT_FLOAT_EQ(one.damping, c.damping1) << c.slope;
            EXPECT_FLOAT_EQ(two.damping, c.damping2) << c.slope;
            EXPECT_TRUE(one.active);
            EXPECT_EQ(two.active, c.second) << c.slope;
            EXPECT_EQ(one.gainDb, 0.0f);
        }
        // Frequencies are stored as 2·f/rate. The low cut at its default 0.0 sits at its 20 Hz end
        // and the high cut at 1.0 at its 20 kHz end; the rig's 44100 Hz rate gives 40/44100 ≈
        // 0.000907 and 40000/44100 ≈ 0.907.
        EXPECT_FLOAT_EQ(e.fx->settings(0).frequency, 2.0f * 20.0f / 44100.0f);
        EXPECT_FLOAT_EQ(e.fx->settings(6).frequency, 2.0f * 20000.0f / 44100.0f);

        // The bands take them at the audio thread's next block.
        EXPECT_FALSE(e.fx->band(0).latestActive) << "not before";
        StereoRun run(std::vector<float>(64, 0.1f), std::vector<float>(64, 0.1f));
        run.through(*e.fx, 64);
        // After one 64-sample block, every band holds exactly the values its settings carried.
        for (int32_t b = 0; b < ParametricEQ::kBands; ++b) {
            const EQBandFilter::Settings s = e.fx->settings(b);
            const EQBandFilter& band = e.fx->band(b);
            EXPECT_EQ(band.type, s.type) << b;
            EXPECT_EQ(band.frequency, s.frequency) << b;
            EXPECT_EQ(band.damping, s.damping) << b;
            EXPECT_EQ(band.latestActive, s.active) << b;
        }
    }
    // Choosing a slope does not switch the cut on: LowCutIn stays at its default 0, so band 0
    // stays inactive.
    Eq off;
    off.fx->setParameter(P::LowCutType, 1.0f);
    EXPECT_FALSE(off.fx->settings(0).active) << "Low Cut Out";
}

// The Low and High type switches change the plain ranges of their own gain and Q, on this instance
// and not on any other instance of the class.
TEST(ParametricEQ, BandTypeSwitchRetypesGainAndQOfThisInstanceOnly)
{
    Eq e, other;
    // As a shelf the gain spans ±12 dB, so 0.75 gives +6 dB, and the damping is the reciprocal of
    // the shelf Q.
    e.fx->setParameter(P::LowGain, 0.75f);
    EXPECT_EQ(e.fx->settings(2).type, EQBandFilter::LowShelf);
    EXPECT_FLOAT_EQ(e.fx->settings(2).gainDb, 6.0f);
    EXPECT_FLOAT_EQ(e.fx->settings(2).damping, 1.0f / FilterDynamicsTypes::shelfQ().getPlainValue(0.57f));

    // As a bell the same 0.75 spans ±18 dB, giving +9 dB, and Q now reads on the 0.4–10 bell
    // range.
    e.fx->setParameter(P::LowType, 1.0f);
    EXPECT_EQ(e.fx->settings(2).type, EQBandFilter::Peak);
    EXPECT_FLOAT_EQ(e.fx->settings(2).gainDb, 9.0f) << "the same 0.75 read through the bell type";
    EXPECT_FLOAT_EQ(e.fx->settings(2).damping, 1.0f / FilterDynamicsTypes::bellQ().getPlainValue(0.57f));
    const qxParameterType* gainType = e.fx->getParameterDescriptor(P::LowGain)->type;
    EXPECT_FLOAT_EQ(gainType->getPlainValue(0.0f), -18.0f);
    EXPECT_FLOAT_EQ(gainType->getPlainValue(1.0f), 18.0f);
    EXPECT_FLOAT_EQ(e.fx->getParameterDescriptor(P::LowQ)->type->getPlainValue(1.0f), 10.0f);
    // A second instance, and the High band of this one, keep the ±12 dB shelf range.
    EXPECT_FLOAT_EQ(other.fx->getParameterDescriptor(P::LowGain)->type->getPlainValue(1.0f), 12.0f);
    EXPECT_FLOAT_EQ(e.fx->getParameterDescriptor(P::HighGain)->type->getPlainValue(1.0f), 12.0f);

    e.fx->setParameter(P::HighType, 1.0f);
    // The normalised 0.25 is kept across the switch back and read again: −9 dB as a bell, −6 dB as
    // a shelf.
    e.fx->setParameter(P::HighGain, 0.25f);
    EXPECT_EQ(e.fx->settings(5).type, EQBandFilter::Peak);
    EXPECT_FLOAT_EQ(e.fx->settings(5).gainDb, -9.0f);
    e.fx->setParameter(P::HighType, 0.0f);
    EXPECT_EQ(e.fx->settings(5).type, EQBandFilter::HighShelf);
    EXPECT_FLOAT_EQ(e.fx->settings(5).gainDb, -6.0f);
    EXPECT_FLOAT_EQ(e.fx->getParameterDescriptor(P::HighGain)->type->getPlainValue(1.0f), 12.0f);
}

// Net level at the band centre: +18 dB from the low-mid bell plus −10 dB output gain (0.25 across
// −20..+20 dB) gives 8 dB. It is measured from sample 12000 on, after the fade to the new
// settings.
TEST(ParametricEQ, BoostShowsInTheSignalAfterTheFade)
{
    Eq e(48000.0f, 256);
    e.fx->setParameter(P::LowMidFreq, 0.5f); // 40 * 200^0.5 = 565.7 Hz
    e.fx->setParameter(P::LowMidGain, 1.0f); // +18 dB
    e.fx->setParameter(P::Gain, 0.25f);      // -10 dB
    const double f = 40.0 * std::sqrt(200.0);
    StereoRun run(sine(f, 48000.0, 24000, 0.01), sine(f, 48000.0, 24000, 0.01));
    run.through(*e.fx, 256);
    EXPECT_NEAR(toDb(amplitudeAt(run.left, f, 48000.0, 12000) / 0.01), 8.0, 0.05);
    // Both channels get the same signal and the same settings, so they must be identical.
    EXPECT_EQ(run.left, run.right);
}

// Property 26 holds the curve's point count; it accepts 1 to 512, and a rejected value leaves the
// previous count in place.
TEST(ParametricEQ, PointCountPropertyAndCurveLength)
{
    Eq e;
    struct Case {
        int32_t n;
        bool accepted;
    };
    for (const Case c : {Case{0, false}, Case{513, false}, Case{-4, false}, Case{1, true}, Case{512, true}}) {
        // The count is read before each attempt so that a rejected set can be checked against it.
        const int32_t before = *static_cast<int32_t*>(e.fx->getProperty(26, nullptr));
        EXPECT_EQ(e.fx->setProperty(26, &c.n, 4), c.accepted) << c.n;
        int32_t size = 0;
        const int32_t now = *static_cast<int32_t*>(e.fx->getProperty(26, &size));
        EXPECT_EQ(size, 4);
        EXPECT_EQ(now, c.accepted ? c.n : before) << c.n;
    }
    const int32_t five = 5;
    // A set with a size other than four bytes is refused, and property 27 cannot be set at all.
    EXPECT_FALSE(e.fx->setProperty(26, &five, 2)) << "needs four bytes";
    EXPECT_FALSE(e.fx->setProperty(27, &five, 4)) << "only 26 can be set";

    Eq fresh;
    // Both cuts are switched on at mid frequencies so the curve is non-zero in dB across its span,
    // which lets a written point be told apart from an untouched zero.
    fresh.fx->setParameter(P::LowCutIn, 1.0f);
    fresh.fx->setParameter(P::LowCutFreq, 0.5f);
    fresh.fx->setParameter(P::HighCutIn, 1.0f);
    fresh.fx->setParameter(P::HighCutFreq, 0.5f);
    ASSERT_TRUE(fresh.fx->setProperty(26, &five, 4));
    int32_t size = 0;
    const float* curve = static_cast<const float*>(fresh.fx->getProperty(27, &size));
    ASSERT_NE(curve, nullptr);
    // The reported size is four bytes times one less than the count: a count of 5 gives 16 (and
    // 100 gives 4·99 below).
    EXPECT_EQ(size, 16);
    for (int i = 0; i <= 10; ++i)
        EXPECT_NE(curve[i], 0.0f) << "point " << i << " written";
    EXPECT_EQ(curve[11], 0.0f) << "n is limited to 10: 11 points";

    // An unknown id returns null and also sets size to 0.
    EXPECT_EQ(fresh.fx->getProperty(zel::fourCC("what"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

// The curve's end points: 20 Hz to min(0.4995 rate, 20 kHz), as the active
// bands draw them; the output gain is not part of it.
TEST(ParametricEQ, CurveSpansTwentyHertzToTheTopOfTheBand)
{
    // Each case pairs a rate with its expected top frequency: at 32 kHz, 0.4995·32000 = 15984 Hz,
    // below 20 kHz.
    struct Case {
        float rate;
        double top;
    };
    for (const Case c : {Case{48000.0f, 20000.0}, Case{32000.0f, 15984.0}}) {
        Eq e(c.rate);
        e.fx->setParameter(P::LowCutIn, 1.0f);
        e.fx->setParameter(P::LowCutFreq, 0.1f);
        e.fx->setParameter(P::HighMidFreq, 1.0f);
        e.fx->setParameter(P::HighMidGain, 1.0f);
        e.fx->setParameter(P::HighMidQ, 0.8f);
        // Output gain is set to its maximum to show that it does not appear in the curve.
        e.fx->setParameter(P::Gain, 1.0f);
        int32_t size = 0;
        const float* curve = static_cast<const float*>(e.fx->getProperty(27, &size));
        ASSERT_EQ(size, 4 * 511);
        auto expected = [&](double hz) {
            const float f = float(2.0 * hz / double(c.rate));
            double product = 1.0;
            // Only the low cut (band 0) and the high-mid bell (band 4) are non-flat here, since
            // the other bands sit at 0 dB gain or are off, so the expected curve is the dB of
            // their product.
            for (int32_t b : {0, 4}) {
                float m = 0.0f;
                EQBandFilter::magnitudes(e.fx->settings(b), c.rate, &f, &m, 0);
                product *= m;
            }
            return toDb(product);
        };
        EXPECT_NEAR(curve[0], expected(20.0), 1e-3) << c.rate;
        EXPECT_NEAR(curve[511], expected(c.top), 1e-3) << c.rate;
        // Guards the test itself: the response still changes near the top, so a curve that ended
        // at the wrong frequency would fail.
        EXPECT_GT(std::fabs(expected(c.top) - expected(c.top * 1.01)), 0.01) << "the end point matters";
        // Points are spaced logarithmically: point 255 of 0..511 lies at 20·(top/20)^(255/511).
        const double middle = 20.0 * std::pow(c.top / 20.0, 255.0 / 511.0);
        EXPECT_NEAR(curve[255], expected(middle), 1e-3) << c.rate;
    }
}

// A read gives 1 + 0.01·max(20·log10(0.2·peak), −100). For peak 1 that is 1 − 0.1398 = 0.8602, for
// peak 5 it is exactly 1, and for silence the −100 floor gives 0. Each read halves the held peak.
TEST(ParametricEQ, MeterReadsPeaksAndHalvesThemPerRead)
{
    Eq e;
    EXPECT_EQ(property(*e.fx, "omtl"), 0.0f) << "silence reads 0 and enables the meter";
    struct Case {
        float peak;
        float reading;
    };
    for (const Case c : {Case{1.0f, 0.8602f}, Case{5.0f, 1.0f}, Case{0.0f, 0.0f}}) {
        Eq m;
        // A first read turns each channel's meter on before audio passes; otherwise the block
        // would go unmetered.
        property(*m.fx, "omtl");
        property(*m.fx, "omtr");
        std::vector<float> l(64, 0.0f), r(64, 0.0f);
        // The left peak is negative, so the meter uses the magnitude.
        l[10] = -c.peak;
        r[20] = 0.5f * c.peak;
        StereoRun run(l, r);
        run.through(*m.fx, 64);
        EXPECT_NEAR(property(*m.fx, "omtl"), c.reading, 1e-4) << c.peak;
        if (c.peak > 0.0f) {
            // The second left read sees half the peak; the right channel's first read after the
            // block sees its own 0.5·peak, giving the same value.
            const float half = 1.0f + 0.01f * std::fmax(20.0f * std::log10(0.2f * 0.5f * c.peak), -100.0f);
            EXPECT_NEAR(property(*m.fx, "omtl"), half, 1e-4) << "the second read gets half the peak";
            // After two reads the held left peak has been halved twice.
            EXPECT_NEAR(m.fx->heldPeak(0), 0.25f * c.peak, 1e-6);
            EXPECT_NEAR(property(*m.fx, "omtr"), half, 1e-4);
        }
    }
    // The surround equaliser has no meters.
    qxStreamInfo info;
    SurroundParametricEQ surround(nullptr, &info);
    int32_t size = -1;
    // The surround equaliser returns null for the meter id and sets size to 0.
    EXPECT_EQ(surround.getProperty(zel::fourCC("omtl"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

// Two silent-input blocks of 4410 samples (0.1 s each) are still processed as tail. The third is
// skipped: the output is marked silent and the buffer is left untouched.
TEST(ParametricEQ, SilenceAfterTheTailSkipsUnlessAChangeIsWaiting)
{
    Eq e(44100.0f, 4410);
    std::vector<float> l(4410, 0.0f), r(4410, 0.0f);
    float* channels[2] = {l.data(), r.data()};
    uint32_t flags = 0;
    e.fx->process(channels, channels, 4410, &flags, 0);
    for (int block = 0; block < 2; ++block) {
        flags = kProcessInputSilent;
        e.fx->process(channels, channels, 4410, &flags, 0);
        EXPECT_FALSE(flags & kProcessOutputSilent) << "tail " << block;
    }
    flags = kProcessInputSilent;
    l[0] = 9.0f; // left alone when skipped
    e.fx->process(channels, channels, 4410, &flags, 0);
    EXPECT_TRUE(flags & kProcessOutputSilent);
    EXPECT_EQ(l[0], 9.0f);

    // A changed parameter forces processing even when the output-silent flag is already set on
    // entry.
    e.fx->setParameter(P::LowMidGain, 1.0f);
    flags = kProcessInputSilent | kProcessOutputSilent;
    e.fx->process(channels, channels, 4410, &flags, 0);
    EXPECT_FALSE(flags & kProcessOutputSilent) << "a waiting change runs its block";
    flags = kProcessInputSilent;
    // The fade still runs over the next 512-sample block, and the effect rests again by the fourth
    // block after it.
    e.fx->process(channels, channels, 512, &flags, 0);
    EXPECT_FALSE(flags & kProcessOutputSilent) << "the fade runs on";
    for (int i = 0; i < 4; ++i) {
        flags = kProcessInputSilent;
        e.fx->process(channels, channels, 512, &flags, 0);
    }
    EXPECT_TRUE(flags & kProcessOutputSilent) << "after the fade the effect rests";
}

// The surround equaliser sets the channel 4 and 5 flags only while its input is flagged silent.
TEST(ParametricEQ, SurroundMarksTheRearAndCentreWhileItsInputIsSilent)
{
    qxStreamInfo info;
    setStream(info, 44100.0f, 256);
    SurroundParametricEQ eq(nullptr, &info);
    std::vector<float> buffers[5];
    float* channels[8] = {};
    for (int c = 0; c < 5; ++c) {
        buffers[c].assign(256, 0.0f);
        channels[c] = buffers[c].data();
    }
    uint32_t flags = 0;
    eq.process(channels, channels, 256, &flags, 0);
    EXPECT_EQ(flags & (kProcessChannels4 | kProcessChannels5), 0u);
    flags = kProcessInputSilent;
    eq.process(channels, channels, 256, &flags, 0);
    EXPECT_EQ(flags & (kProcessChannels4 | kProcessChannels5), kProcessChannels4 | kProcessChannels5);
}

// Setting parameters, cycling through the indices, and processing blocks must not allocate.
TEST(ParametricEQ, ProcessAndParameterChangesAllocateNothing)
{
    Eq e(44100.0f, 512);
    std::vector<float> l(512, 0.1f), r(512, 0.1f);
    float* channels[2] = {l.data(), r.data()};
    // The meter is switched on first so that metering also runs inside the checked region.
    property(*e.fx, "omtl");
    EXPECT_NO_ALLOCATION({
        for (int i = 0; i < 20; ++i) {
            e.fx->setParameter(i % P::Count, 0.3f);
            uint32_t flags = 0;
            e.fx->process(channels, channels, 512, &flags, 0);
        }
    });
}

// Inside a patch the base-value curve comes from a copy that takes the
// patch's unmodulated values of frequencies, gains and Qs.
TEST(ParametricEQ, BaseValueCurveUsesThePatchValues)
{
    // Registering the modules lets the patch insert the equaliser by name.
    registerEffectModules();
    patchtest::PatchRig rig(256, 48000.0f);
    ASSERT_TRUE(rig.insert(0, "ParametricEQ"));
    auto* eq = dynamic_cast<ParametricEQ*>(rig.patch->getPart(0));
    ASSERT_NE(eq, nullptr);
    rig.patch->setPartParameterAt(0, P::LowMidGain, 0.8f);
    // The copy is made only when the base-value curve (property 28) is first read.
    EXPECT_EQ(eq->baseValueCopy(), nullptr);

    int32_t size = 0;
    const float* base = static_cast<const float*>(eq->getProperty(28, &size));
    ParametricEQ* copy = eq->baseValueCopy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(size, 4 * 511);
    EXPECT_FLOAT_EQ(copy->getParameter(P::LowMidGain), 0.8f);

    // A modulated value (set on the module, not through the patch) reaches
    // the module but not the copy; switches pass as they are.
    eq->setParameter(P::LowMidGain, 0.2f);
    eq->setParameter(P::HighMidIn, 0.0f);
    base = static_cast<const float*>(eq->getProperty(28, &size));
    EXPECT_EQ(eq->baseValueCopy(), copy) << "one copy";
    EXPECT_FLOAT_EQ(copy->getParameter(P::LowMidGain), 0.8f);
    EXPECT_FLOAT_EQ(copy->getParameter(P::HighMidIn), 0.0f);
    const float* own = static_cast<const float*>(eq->getProperty(27, &size));
    // Index 300 of the curve lies near the low-mid band, so the base curve shows the boost and the
    // module's own curve shows the cut.
    const int32_t at = 300; // near the low-mid band
    EXPECT_GT(base[at], 1.0f);
    EXPECT_LT(own[at], -1.0f);

    // The copy follows the module's point count.
    const int32_t count = 100;
    // Raising the module's count to 100 also makes the copy's curve 99 floats long.
    ASSERT_TRUE(eq->setProperty(26, &count, 4));
    eq->getProperty(28, &size);
    EXPECT_EQ(size, 4 * 99);

    // Outside a patch there is no copy: the module's own curve.
    Eq alone;
    alone.fx->setParameter(P::LowMidGain, 0.9f);
    // Without a patch, property 28 returns the same buffer as property 27.
    const float* lone = static_cast<const float*>(alone.fx->getProperty(28, &size));
    EXPECT_EQ(lone, alone.fx->getProperty(27, &size));
    EXPECT_EQ(alone.fx->baseValueCopy(), nullptr);
}

} // namespace parametriceq_test
