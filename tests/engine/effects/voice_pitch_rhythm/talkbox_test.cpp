// The TalkBox: lattice rows per rate, the vowel table and names, the impulse
// answer of the first vowel, pass-through, the synced LFO, the formant
// stretch, the silent tail and the per-instance LFO-rate type.
#include "AllocationCounter.h"
#include "TalkBox.h"
#include "VoiceEffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace talkbox_test {

using namespace Zel::Q2;
using namespace TalkBoxParameters;

namespace {

// One block straight through the module.
void runBlock(TalkBox& fx, std::vector<float>& l, std::vector<float>& r, uint32_t flags = 0)
{
    // The same two pointers serve as inputs and outputs, so the module works on l and r in place
    // and the whole vector is one block; flags goes in by address so the call can write back into
    // it.
    float* channels[2] = {l.data(), r.data()};
    fx.process(channels, channels, int32_t(l.size()), &flags, 0);
}

// Reads property 12 as one 4-byte float; a null answer leaves -1, outside the 0..1 positions the
// LFO test expects, so a missing property also fails that comparison.
float vowelPosition(TalkBox& fx)
{
    int32_t size = 0;
    const void* p = fx.getProperty(12, &size);
    EXPECT_EQ(size, 4);
    float v = -1.0f;
    if (p)
        std::memcpy(&v, p, 4);
    return v;
}

} // namespace

TEST(TalkBox, LatticeRowsAndHighRateFollowTheSampleRate)
{
    struct Case {
        float rate;
        int32_t rows;
        bool high;
        int32_t interval;
    };
    const Case cases[] = {
        {44100.0f, 3, false, 32}, {48000.0f, 3, true, 35},   {88200.0f, 6, false, 64},
        {96000.0f, 6, true, 70},  {192000.0f, 12, true, 140}, {8000.0f, 3, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        voicefx::Direct<TalkBox> rig(c.rate);
        EXPECT_EQ(rig.fx().latticeRows(), c.rows);
        EXPECT_EQ(rig.fx().highRate(), c.high);
        EXPECT_EQ(rig.fx().controlInterval(), c.interval);
    }
}

TEST(TalkBox, VowelTableAndNames)
{
    // Exact comparisons: all 21 entries of row 0 and the first four of row 41 must equal these
    // float literals bit for bit.
    const float row0[21] = {0.10159f, -0.66004f, -0.90697f, 0.12079f,  0.41039f,  0.10769f,   0.33594f,
                            0.004782f, -0.053526f, -0.21519f, -0.039293f, -0.057441f, 0.16955f,  0.063175f,
                            0.18846f,  0.20501f,  0.013061f, 0.055f,     0.0252f,   -0.096822f, -0.058245f};
    const float row41[4] = {0.11489f, -0.52087f, -0.85017f, -0.22658f};
    for (int32_t i = 0; i < kVowelRowLength; ++i)
        EXPECT_EQ(kVowelTable[0][i], row0[i]) << i;
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(kVowelTable[41][i], row41[i]) << i;
    // Each row starts with its gain (h[0] below), which must lie between row 0's 0.10159 and
    // 0.80836; the other entries are reflection coefficients, and magnitudes under 1 keep the
    // all-pole lattice stable.
    for (int32_t r = 0; r < kVowelRows; ++r) {
        EXPECT_GE(kVowelTable[r][0], 0.10159f) << r;
        EXPECT_LE(kVowelTable[r][0], 0.80836f) << r;
        for (int32_t i = 1; i < kVowelRowLength; ++i)
            ASSERT_LT(std::fabs(kVowelTable[r][i]), 1.0f) << r << " " << i;
    }
    voicefx::Direct<TalkBox> rig;
    const qxParameterType* type = rig.fx().getParameterDescriptor(Vowel)->type;
    // Both ends of the range name the same vowel: 0.0 and 1.0 both show OO.
    const std::pair<float, const char*> names[] = {{0.0f, "OO"}, {0.3f, "AH"}, {1.0f, "OO"}, {0.5f, "EA"}};
    for (const auto& [x, name] : names) {
        char text[16] = {};
        type->getValueText(text, sizeof text, x);
        EXPECT_STREQ(text, name) << x;
    }
}

// Vowel 0, Mix 100 %, depths 0: the first row's all-pole filter with every
// delay three samples long, computed here in direct form.
TEST(TalkBox, ImpulseAnswersAsTheFirstVowelWithTripledDelays)
{
    voicefx::Direct<TalkBox> rig(44100.0f, 600);
    TalkBox& fx = rig.fx();
    fx.setParameter(Vowel, 0.0f);
    fx.prepare(&rig.rig.info);
    const float* row = kVowelTable[0];
    std::vector<double> a(1, 1.0);
    // Turns the reflection coefficients row[1..kVowelOrder] into the direct-form denominator A(z);
    // each pass adds k times the reversed polynomial, so from a = {1} the first pass gives {1,
    // k1}.
    for (int32_t i = 0; i < kVowelOrder; ++i) { // step-up recursion
        std::vector<double> next(a.size() + 1, 0.0);
        for (size_t j = 0; j < a.size(); ++j)
            next[j] += a[j];
        for (size_t j = 1; j <= a.size(); ++j)
            next[j] += double(row[1 + i]) * a[a.size() - j];
        a = next;
    }
    // h is the impulse answer of row[0] / A(z) over 200 samples, from the recursion h[n] =
    // row[0]·δ[n] − Σ a[j]·h[n−j].
    std::vector<double> h(200, 0.0);
    for (size_t n = 0; n < h.size(); ++n) {
        double y = n == 0 ? double(row[0]) : 0.0;
        for (size_t j = 1; j < a.size() && j <= n; ++j)
            y -= a[j] * h[n - j];
        h[n] = y;
    }
    std::vector<float> l(600, 0.0f), r(600, 0.0f);
    l[0] = r[0] = 1.0f;
    // The processing call must not allocate.
    EXPECT_NO_ALLOCATION(runBlock(fx, l, r));
    for (size_t n = 0; n < l.size(); ++n) {
        // With every delay three samples long the answer is h stretched by 3: sample 3m carries
        // h[m] and the two between are zero, so 600 samples check h[0..199]; left and right must
        // agree exactly.
        const double expected = n % 3 == 0 ? h[n / 3] : 0.0;
        ASSERT_NEAR(l[n], expected, 1e-4 + 1e-3 * std::fabs(expected)) << n;
        ASSERT_EQ(l[n], r[n]) << n;
    }
}

TEST(TalkBox, MixZeroPassesTheInput)
{
    voicefx::Direct<TalkBox> rig;
    rig.fx().setParameter(Mix, 0.0f);
    rig.fx().prepare(&rig.rig.info);
    const std::vector<float> in = voicetest::voice(140.0, 44100.0, 4096);
    const auto [l, r] = rig.run(in, in);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(l[i], in[i], 1e-6f) << i;
}

TEST(TalkBox, SyncedLfoFollowsTheSongPositionExceptTheRandomWave)
{
    voicefx::Direct<TalkBox> rig(44100.0f, 32);
    TalkBox& fx = rig.fx();
    rig.rig.info.setTempo(120.0);
    fx.setParameter(Vowel, 0.0f);
    fx.setParameter(LfoSync, 1.0f);
    fx.setParameter(LfoRate, 9.0f / 15.0f); // "4": one cycle per quarter
    fx.setParameter(LfoWave, float(Saw) / 5.0f);
    fx.setParameter(LfoDepth, 1.0f);
    fx.prepare(&rig.rig.info);
    fx.transportChanged(0, 0.0);
    const float step = 32.0f * 2.0f / 44100.0f; // one control step of phase
    std::vector<float> l(32, 0.1f), r(32, 0.1f);
    // For each position the phase restarts at its fraction and the block then moves it one control
    // step: position 1.25 expects 0.25 + 64 / 44100 ≈ 0.25145.
    for (double position : {1.25, 2.6, 7.05}) {
        rig.rig.info.setPosition(position);
        runBlock(fx, l, r);
        EXPECT_NEAR(vowelPosition(fx), float(position - std::floor(position)) + step, 1e-4f) << position;
    }
    fx.setParameter(LfoWave, 1.0f); // Random: the phase runs free
    // With the Random wave the phase must not jump to 3.5's fraction (0.5); it runs on from where
    // it stood, by two control steps here.
    const float before = fx.lfoPhase();
    rig.rig.info.setPosition(3.5);
    runBlock(fx, l, r);
    EXPECT_NEAR(fx.lfoPhase(), before + 2.0f * step, 1e-5f);
}

TEST(TalkBox, FormantStretchReadsThePastTheEndPositionsAsTheLastCoefficient)
{
    // Formant 1 stretches coefficient positions by 1.33; 200 blocks of 512 samples (about 2.3 s)
    // of low DC run before the coefficients are read.
    voicefx::Direct<TalkBox> rig(44100.0f, 512);
    TalkBox& fx = rig.fx();
    fx.setParameter(Vowel, 0.0f);
    fx.setParameter(Formant, 1.0f); // stretch 1.33
    fx.prepare(&rig.rig.info);
    std::vector<float> l(512), r(512);
    for (int b = 0; b < 200; ++b) {
        l.assign(512, 0.01f);
        r = l;
        runBlock(fx, l, r);
    }
    const float* k = fx.coefficients();
    // From i = 15 on, p = i × 1.33 ≥ 19.95, so n = 19 would need row[20] and row[21], past the
    // 21-entry row; each such k[i] must equal the last entry, row[20].
    for (int32_t i = 15; i < kVowelOrder; ++i) // 15 * 1.33 lies past index 18
        EXPECT_NEAR(k[i], kVowelTable[0][20], 1e-4f) << i;
    // i = 3 gives p = 3.99, between row[4] and row[5]; i = 14 gives p = 18.62, between row[19] and
    // row[20] at fraction 0.62.
    for (int32_t i : {3, 14}) { // interpolated, up to between k[18] and k[19]
        const float p = float(i) * 1.33f;
        const int32_t n = int32_t(p);
        const float* row = kVowelTable[0];
        EXPECT_NEAR(k[i], row[1 + n] + (row[2 + n] - row[1 + n]) * (p - float(n)), 1e-4f) << i;
    }
}

TEST(TalkBox, SilentTailLeavesTheOutputsAndStepsTheLfoInWholeControlSteps)
{
    voicefx::Direct<TalkBox> rig(44100.0f, 100);
    TalkBox& fx = rig.fx();
    fx.setParameter(LfoRate, 1.0f); // 10 Hz
    fx.prepare(&rig.rig.info);
    // The outputs start at 7.0, so any sample the module writes would break the sum of 14 checked
    // below.
    std::vector<float> in(100, 0.0f), outL(100, 7.0f), outR(100, 7.0f);
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    // The tail (0.2 s) runs out first.
    for (int b = 0; b < 100; ++b) {
        // 100 blocks of 100 samples make 10000 samples, about 0.227 s, longer than the tail.
        uint32_t flags = zelPlugin::kProcessInputSilent;
        fx.process(inputs, outputs, 100, &flags, 0);
    }
    outL.assign(100, 7.0f);
    outR.assign(100, 7.0f);
    const float before = fx.lfoPhase();
    uint32_t flags = zelPlugin::kProcessInputSilent;
    EXPECT_NO_ALLOCATION(fx.process(inputs, outputs, 100, &flags, 0));
    EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent);
    for (int32_t i = 0; i < 100; ++i)
        ASSERT_EQ(outL[size_t(i)] + outR[size_t(i)], 14.0f) << i;
    // At 10 Hz one 32-sample control step moves the phase 320 / 44100 ≈ 0.00726; 100 samples hold
    // 3 whole steps (96 samples) and the 4 left over add nothing in this block; the expectation is
    // wrapped into 0..1.
    const float step = 32.0f * 10.0f / 44100.0f;
    const float expected = before + 3.0f * step; // 100 div 32 control steps
    EXPECT_NEAR(fx.lfoPhase(), expected - std::floor(expected), 1e-5f);
}

TEST(TalkBox, EachInstanceShowsItsOwnLfoRateType)
{
    // a, switched to sync, shows 16 rate names while b, never synced, shows none; switching sync
    // off on a brings it back to 0, so each instance has its own type.
    voicefx::Direct<TalkBox> a, b;
    a.fx().setParameter(LfoSync, 1.0f);
    int32_t options = 0;
    a.fx().getParameterDescriptor(LfoRate)->type->getStrings(&options);
    EXPECT_EQ(options, 16);
    b.fx().getParameterDescriptor(LfoRate)->type->getStrings(&options);
    EXPECT_EQ(options, 0);
    a.fx().setParameter(LfoSync, 0.0f);
    a.fx().getParameterDescriptor(LfoRate)->type->getStrings(&options);
    EXPECT_EQ(options, 0);
}

} // namespace talkbox_test
