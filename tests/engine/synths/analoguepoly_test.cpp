// AnaloguePoly: its table and own types, the macros, pitch and aliasing,
// the filter and envelopes, voice handling and bad input.
#include "AnalogueEpRigs.h"

#include "AllocationCounter.h"
#include "AnalogueTypes.h"
#include "Q2VoiceManager.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

namespace analoguepoly_test {

using namespace Zel::Q2;
using namespace analogueep;
using bassvocal::peakFrequency;
using A = AnaloguePoly;

namespace {

constexpr double kRate = 44100.0;

// Every one of the 68 rows is checked field by field. The bool argument of getNumParameters makes
// no difference here. In each row the last number counts the type's list strings, so 0 means a
// continuous control and 6 means a six-entry list such as the oscillator ranges.
TEST(AnaloguePoly, TableTypesAndProperties)
{
    PolyRig rig("AnaloguePoly");
    ASSERT_NE(rig.part, nullptr);
    EXPECT_EQ(rig.part->getNumParameters(false), 68);
    EXPECT_EQ(rig.part->getNumParameters(true), 68);
    expectRows(rig.part,
               {{0, "EASY_COMPLEXITY", "Complexity", 0.5f, 0, 0}, {1, "EASY_TONE", "Tone", 0.5f, 0, 0},
                {2, "EASY_PUNCH", "Punch", 0.5f, 0, 0},           {3, "EASY_LENGTH", "Length", 0.5f, 0, 0},
                {4, "EASY_FAT", "Fatness", 0.5f, 0, 0},           {5, "EASY_CONTOUR", "Contour", 0.5f, 0, 0},
                {6, "EASY_MOD", "Modulation", 0.5f, 0, 0},        {7, "EASY_EMPH", "Emphasis", 0.5f, 0, 0},
                {8, "Polyphony", "Polyphony", 1.0f, 3, 0},        {9, "Doubling", "Doubling", 1.0f, 3, 0},
                {10, "DoublingDetune", "Doubling Detune", 0.4f, 0, 0},
                {11, "GlideTime", "Glide Time", 0.1f, 0, 0},      {12, "Osc1Range", "Osc 1 Range", 0.6f, 2, 6},
                {13, "Osc1Fine", "Osc 1 Fine", 0.5f, 0, 0},       {14, "Osc1Shape", "Osc 1 Shape", 0.334f, 0, 0},
                {15, "Osc1EnvShape", "Osc 1 Env Shape", 0.5f, 0, 0},
                {16, "Osc1Quad", "Osc 1 Quad", 0.0f, 3, 2},
                {17, "Osc1QuadDetune", "Osc 1 Quad Detune", 0.25f, 0, 0},
                {18, "Osc2Range", "Osc 2 Range", 0.6f, 2, 6},     {19, "Osc2Fine", "Osc 2 Fine", 0.5f, 0, 0},
                {20, "Osc2Shape", "Osc 2 Shape", 0.334f, 0, 0},
                {21, "Osc2EnvShape", "Osc 2 Env Shape", 0.5f, 0, 0},
                {22, "Osc2Quad", "Osc 2 Quad", 0.0f, 3, 2},
                {23, "Osc2QuadDetune", "Osc 2 Quad Detune", 0.125f, 0, 0},
                {24, "Osc2Sync", "Osc 2 Sync", 0.0f, 3, 0},       {25, "Osc2Phase", "Osc 2 Phase", 0.0f, 0, 0},
                {26, "MixOsc1", "Osc 1 Mix", 1.0f, 0, 0},         {27, "MixOsc2", "Osc 2 Mix", 1.0f, 0, 0},
                {28, "MixRing", "Ring Mod Mix", 0.0f, 0, 0},      {29, "MixDrive", "Mixer Drive", 0.0f, 0, 0},
                {30, "LpfCutoff", "LPF Cutoff", 1.0f, 0, 0},      {31, "LpfReso", "LPF Reso", 0.0f, 0, 0},
                {32, "LpfSlope", "LPF Slope", 1.0f, 0, 0},        {33, "LpfDrive", "LPF Saturation", 0.0f, 0, 0},
                {34, "LpfEnv", "LPF Env", 0.5f, 0, 0},            {35, "LpfKey", "LPF Keytrack", 1.0f, 0, 0},
                {36, "Env1Att", "Env 1 Attack", 0.0f, 0, 0},      {37, "Env1Dec", "Env 1 Decay", 0.5f, 0, 0},
                {38, "Env1Sus", "Env 1 Sustain", 0.0f, 0, 0},     {39, "Env1Rel", "Env 1 Release", 0.25f, 0, 0},
                {40, "Env2Att", "Env 2 Attack", 0.0f, 0, 0},      {41, "Env2Dec", "Env 2 Decay", 0.5f, 0, 0},
                {42, "Env2Sus", "Env 2 Sustain", 1.0f, 0, 0},     {43, "Env2Rel", "Env 2 Release", 0.0f, 0, 0},
                {44, "Env3StartLevel", "Env 3 Start Level", 0.5f, 0, 0},
                {45, "Env3AttackTime", "Env 3 Start Time", 0.0f, 0, 0},
                {46, "Env3Slope1", "Env 3 Slope 1", 0.5f, 0, 0},  {47, "Env3Slope2", "Env 3 Slope 2", 0.5f, 0, 0},
                {48, "Env3Dest", "Env 3 Destination", 0.0f, 2, 11},
                {49, "LFO1Dest", "LFO 1 Dest", 0.333f, 2, 5},     {50, "LFO1Depth", "LFO 1 Depth", 0.0f, 0, 0},
                {51, "Mod1Source", "Mod 1 Source", 0.0f, 2, 4},   {52, "Mod1Depth", "Mod 1 Depth", 0.5f, 0, 0},
                {53, "Mod1Dest", "Mod 1 Dest", 0.0f, 2, 7},       {54, "Mod2Depth", "LFO 2 Depth", 0.0f, 0, 0},
                {55, "Mod2Dest", "LFO 2 Dest", 1.0f, 2, 7},
                {56, "LFO1DepthFade", "LFO 1 Depth Fade", 0.5f, 0, 0},
                {57, "LFO2DepthFade", "LFO 2 Depth Fade", 0.5f, 0, 0},
                {58, "ModLfoMode", "LFO 1 Mode", 0.0f, 0, 3},     {59, "ModLfo2Mode", "LFO 2 Mode", 0.0f, 0, 3},
                {60, "ModLfoRate", "LFO 1 Rate", 0.524f, 0, 0},   {61, "ModLfo2Rate", "LFO  2 Rate", 0.524f, 0, 0},
                {62, "AmpShape", "Amp Shape", 0.0f, 0, 0},        {63, "AmpLevel", "Amp Level", 0.5f, 0, 0},
                {64, "Width", "Stereo Width", 0.7f, 0, 0},        {65, "Velo2Amp", "Velo 2 Amp", 0.0f, 0, 0},
                {66, "Velo2Hpf", "Velo 2 HPF", 0.0f, 0, 0},       {67, "Velo2Lpf", "Velo 2 LPF", 0.0f, 3, 0}});
    // Positions are on a 0..300 scale and the normalized value is position / 300; for example 150
    // / 300 = 0.5 must read "50% Sqr" and 300 / 300 = 1 must read "1% Pulse".
    const std::pair<int, const char*> shapes[] = {{0, "Tri"},      {50, "50% Saw"},   {100, "Saw"},
                                                  {150, "50% Sqr"}, {200, "Square"},   {250, "25% Pulse"},
                                                  {300, "1% Pulse"}};
    for (const auto& [position, text] : shapes)
        EXPECT_EQ(bassvocal::valueText(rig.part, 14, float(position) / 300.0f), text) << position;
    // Osc 2 Shape at 0 reads "Noise" where Osc 1 Shape at 0 reads "Tri", so the two shape
    // parameters carry different types.
    EXPECT_EQ(bassvocal::valueText(rig.part, 20, 0.0f), "Noise");
    // Env 1 Decay maps normalized values onto times. The three checked points fit 0.001 × 10^(5x):
    // 0 gives 0.001, 0.5 gives 0.001 × 10^2.5 ≈ 0.316, and 1 gives 100.
    const qxParameterType* warped = rig.part->getParameterDescriptor(A::Env1Dec)->type;
    EXPECT_NEAR(warped->getPlainValue(0.5f), 0.316f, 0.001f);
    EXPECT_NEAR(warped->getPlainValue(0.0f), 0.001f, 1e-6f);
    EXPECT_NEAR(warped->getPlainValue(1.0f), 100.0f, 0.01f);
    // Endpoint texts of several types: Amp Level at 0 is silence, Osc 1 Range at 0 is the Wide
    // setting, LFO 1 Rate tops out at 20.00, and Polyphony at 1 is eight voices.
    EXPECT_EQ(bassvocal::valueText(rig.part, 63, 0.0f), "-Inf");
    EXPECT_EQ(bassvocal::valueText(rig.part, 12, 0.0f), "Wide");
    EXPECT_EQ(bassvocal::valueText(rig.part, 60, 1.0f), "20.00");
    EXPECT_EQ(bassvocal::valueText(rig.part, 8, 1.0f), "8");

    int32_t size = 0;
    // getProperty reports the byte size through its second argument. "CADi" gives five int32
    // values (20 bytes), and the next two ids give pointers to objects owned by the module.
    const auto* info = static_cast<const int32_t*>(rig.part->getProperty(zel::fourCC("CADi"), &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<int32_t>(info, info + 5), (std::vector<int32_t>{2, 2, 1, 1, 6}));
    EXPECT_EQ(rig.part->getProperty(zel::fourCC("rand"), &size),
              static_cast<AbstractRandomizerModel*>(&rig.module->randomizer()));
    EXPECT_EQ(size, 56);
    EXPECT_EQ(rig.part->getProperty(zel::fourCC("esbf"), &size), &rig.module->editState());
    EXPECT_EQ(size, 24);
    // An unknown four-character id yields a null pointer and must also reset the size to 0.
    EXPECT_EQ(rig.part->getProperty(zel::fourCC("nope"), &size), nullptr);
    EXPECT_EQ(size, 0);
    // Edit-state blobs: length then bytes, replaced under the same id.
    const uint8_t bytes[3] = {7, 8, 9};
    // A blob is a four-byte length followed by the bytes, so 2 bytes give {2, 0, 0, 0, 7, 8}. The
    // second set under id 5 replaces the first, three-byte blob.
    rig.module->editState().set(5, bytes, 3);
    const auto& blob = rig.module->editState().set(5, bytes, 2);
    EXPECT_EQ(blob, (std::vector<uint8_t>{2, 0, 0, 0, 7, 8}));
}

// Stored values are set off their defaults while the eight macros (indices 0..7) stay at 0.5. For
// example, index 8 gets fmod(0.137 × 8 + 0.05, 1) = 0.146.
TEST(AnaloguePoly, MacrosAtTheCentreLeaveEffectiveValuesStored)
{
    PolyRig rig("AnaloguePoly");
    // Non-default values all over the table.
    for (int32_t i = 8; i < 68; ++i)
        rig.part->setParameter(i, std::fmod(0.137f * float(i) + 0.05f, 1.0f));
    int32_t size = 0;
    // Property 77 is the effective value array: 68 floats, or 272 bytes. The pointer is kept and
    // read after later setParameter calls, so it must point at live storage that the module
    // updates in place.
    const auto* effective = static_cast<const float*>(rig.part->getProperty(77, &size));
    ASSERT_EQ(size, 272);
    for (int32_t i = 0; i < 68; ++i) {
        if (i == A::LpfCutoff)
            continue; // lowered by the contour with Env 1 sustain
        EXPECT_NEAR(effective[i], rig.part->getParameter(i), 1e-6f) << i;
    }
    // With LPF Env back at 0.5, the cutoff's effective value equals its stored value again.
    rig.part->setParameter(A::LpfEnv, 0.5f);
    EXPECT_NEAR(effective[A::LpfCutoff], rig.part->getParameter(A::LpfCutoff), 1e-6f);

    // Osc 2 Mix follows Complexity only while Osc 1 Mix is above 0.1;
    // changing Osc 1 Mix re-applies the macro.
    rig.part->setParameter(A::MixOsc1, 0.05f);
    rig.part->setParameter(A::MixOsc2, 0.5f);
    // Osc 1 Mix is 0.05, below the 0.1 gate, so raising Complexity to 0.8 must leave Osc 2 Mix's
    // effective value at its stored 0.5.
    rig.part->setParameter(A::EasyComplexity, 0.8f);
    EXPECT_NEAR(effective[A::MixOsc2], 0.5f, 1e-6f);
    rig.part->setParameter(A::MixOsc1, 0.5f);
    EXPECT_NEAR(effective[A::MixOsc2], 0.8f, 1e-5f);
    EXPECT_NEAR(rig.part->getParameter(A::MixOsc2), 0.5f, 1e-6f) << "the stored value stays";
}

TEST(AnaloguePoly, MacroBendKinds)
{
    // Each case gives value v, macro m, bend kind and scale s with the expected result. For
    // example, kind 0 gives 1 for m = 1 and 0 for m = 0 whatever v is, and kind 5 with m = 0 gives
    // 0.5 for both 0.5 and 0.8.
    const struct {
        float v, m;
        int kind;
        float s, want;
    } cases[] = {
        {0.2f, 1.0f, 0, 1.0f, 1.0f},   {0.2f, 0.0f, 0, 1.0f, 0.0f},   {0.0005f, 1.0f, 1, 1.0f, 0.0005f},
        {0.7f, 1.0f, 4, 0.5f, 0.85f},  {0.3f, 1.0f, 4, 1.0f, 0.0f},   {0.5f, 0.0f, 5, 1.0f, 0.5f},
        {0.8f, 0.0f, 5, 1.0f, 0.5f},   {0.45f, 1.0f, 6, 1.0f, 0.4f},  {0.3f, 1.0f, 6, 1.0f, 0.3f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(A::macroBend(c.v, c.m, c.kind, c.s), c.want, 1e-6f) << c.v << " " << c.kind;
}

// The part set for a plain saw on oscillator 1.
void plainSaw(qxDSP* part)
{
    part->setParameter(A::Doubling, 0.0f);
    part->setParameter(A::MixOsc2, 0.0f);
    // (0 + 0.9986) / 2.99 ≈ 0.334, next to the 100 / 300 shape position that reads "Saw". With
    // Doubling off and Osc 2 silent, only one saw reaches the output.
    part->setParameter(A::Osc1Shape, (0.0f + 0.9986f) / 2.99f);
}

// Key 84 sounds middle C (261.63 Hz) at range 0.6, since the voice's note is the key minus 24 (the
// stealing test checks 80 − 24). Range 0.4 is one octave lower.
TEST(AnaloguePoly, Osc1PitchAndRange)
{
    const struct {
        float range;
        double hz;
    } cases[] = {{0.6f, 261.63}, {0.4f, 130.81}};
    for (const auto& c : cases) {
        PolyRig rig("AnaloguePoly");
        plainSaw(rig.part);
        rig.part->setParameter(A::Osc1Range, c.range);
        rig.start(84, 127);
        const auto s = rig.collect(44100);
        // The search skips the first 4410 samples (0.1 s) of the attack, looks within ±10 % of the
        // target and allows a 0.2 % error, for example ±0.52 Hz at 261.63 Hz.
        EXPECT_NEAR(peakFrequency(s, kRate, c.hz * 0.9, c.hz * 1.1, 4410), c.hz, c.hz * 0.002) << c.range;
    }
    // Wide: +-70 semitones around middle C, whatever the key.
    PolyRig wide("AnaloguePoly");
    plainSaw(wide.part);
    wide.part->setParameter(A::Osc1Range, 0.0f);
    // In Wide range, fine spans 140 semitones around centre, so 12 / 140 above 0.5 is +12
    // semitones: 261.63 × 2 = 523.25 Hz at any key.
    wide.part->setParameter(A::Osc1Fine, 0.5f + 12.0f / 140.0f);
    wide.start(84, 127);
    wide.collect(512);
    // osc1Freq is in cycles per sample, so multiplying by kRate gives Hz without a spectral
    // search.
    EXPECT_NEAR(wide.voice()->osc1Freq[0] * kRate, 523.25, 0.6);
}

TEST(AnaloguePoly, FrequenciesStayBelowTheLimitAndAliasesStayLow)
{
    PolyRig rig("AnaloguePoly");
    // Top ranges, a raised fine, quad detune, Env 3, both LFOs and Mod 1 all push pitch up on key
    // 127. This drives every frequency toward the cap.
    rig.part->setParameter(A::Osc1Range, 1.0f);
    rig.part->setParameter(A::Osc2Range, 1.0f);
    rig.part->setParameter(A::Osc1Quad, 1.0f);
    rig.part->setParameter(A::Osc1Fine, 1.0f);
    rig.part->setParameter(A::Env3Dest, 0.1f);
    rig.part->setParameter(A::Env3StartLevel, 1.0f);
    rig.part->setParameter(A::Env3AttackTime, 0.5f);
    rig.part->setParameter(A::LFO1Dest, 0.25f);
    rig.part->setParameter(A::LFO1Depth, 1.0f);
    rig.part->setParameter(A::Mod2Depth, 1.0f);
    rig.part->setParameter(A::Mod2Dest, 0.0f);
    rig.part->setParameter(A::Mod1Source, 2.0f / 3.0f);
    rig.part->setParameter(A::Mod1Dest, 0.0f);
    rig.part->setParameter(A::Mod1Depth, 1.0f);
    rig.start(127, 127);
    for (int b = 0; b < 100; ++b) {
        rig.render();
        for (int k = 0; k < 4; ++k) {
            // Each of the four quad oscillators per bank stays at or below 0.15 cycles per sample,
            // which is 6615 Hz at 44.1 kHz.
            ASSERT_LE(rig.voice()->osc1Freq[k], 0.15f) << b;
            ASSERT_LE(rig.voice()->osc2Freq[k], 0.15f) << b;
        }
        for (float x : rig.out[0])
            ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 100.0f);
    }

    // A 1.76 kHz saw: folded harmonics below 10 kHz stay 50 dB under the fundamental.
    PolyRig saw("AnaloguePoly");
    plainSaw(saw.part);
    // The fine offset acts squared. (0.5 × √0.75 / 0.5)² = 0.75 of a 12-semitone span, which is 9
    // semitones, so key 108 gives 1046.5 × 2^(9/12) ≈ 1760 Hz.
    saw.part->setParameter(A::Osc1Fine, 0.5f + 0.5f * std::sqrt(9.0f / 12.0f));
    saw.start(84 + 24, 127); // two octaves up, then 9 semitones of fine tuning
    const auto s = saw.collect(44100);
    const double f0 = saw.voice()->osc1Freq[0] * kRate;
    ASSERT_NEAR(f0, 1760.0, 20.0);
    const double fundamental = instrumentrig::componentAt(s, f0, kRate, 4410);
    int checked = 0;
    // Harmonic n is folded about Nyquist. For example, n = 25 gives 44000 Hz, which folds to 100
    // Hz. Its nearest harmonic of f0 is 0 Hz, 100 Hz away, so it is checked. n = 13 folds to 21220
    // Hz and is skipped for lying above 10 kHz.
    for (int n = 13; n < 60; ++n) {
        double folded = std::fmod(n * f0, kRate);
        if (folded > kRate / 2)
            folded = kRate - folded;
        const double nearest = std::round(folded / f0) * f0;
        // Folded harmonics within 30 Hz of a true harmonic are skipped, because the measurement
        // could not tell them apart.
        if (folded > 10000.0 || std::fabs(folded - nearest) < 30.0)
            continue;
        ++checked;
        // −50 dB is a factor of 10^(−2.5) ≈ 0.00316 of the fundamental's magnitude.
        EXPECT_LT(instrumentrig::componentAt(s, folded, kRate, 4410), fundamental * std::pow(10.0, -50.0 / 20.0))
            << "harmonic " << n << " at " << folded << " Hz";
    }
    // At least three folded harmonics must have been measured, so the loop cannot pass by skipping
    // everything.
    EXPECT_GE(checked, 3);
}

TEST(AnaloguePoly, CascadeStagesAndSlope)
{
    // Each stage of the cascade is compared against a one-pole low-pass c / (1 − (1 − c)·e^(−jw)).
    // A slope of 4 expects four stages in series, a slope of 1 expects one, and the result must
    // match within 0.5 dB.
    for (const float c : {0.05f, 0.3f, 0.8f}) {
        for (const float slope : {4.0f, 1.0f}) {
            for (const double w : {0.01, 0.05, 0.2, 0.6, 1.5}) {
                AnalogueCascade cascade;
                double re = 0.0, im = 0.0;
                const int n = 20000;
                for (int i = 0; i < n; ++i) {
                    const float y = cascade.process(float(std::sin(w * i)), c, slope >= 4.0f ? 3.999999f : slope);
                    // Only the second half is measured, after the filter has settled.
                    if (i >= n / 2) {
                        re += y * std::cos(w * i);
                        im += y * std::sin(w * i);
                    }
                }
                // Correlating with cos and sin gives the output amplitude at w. The factor 2 / (n
                // / 2) turns the summed product into a sine amplitude.
                const double got = 2.0 * std::hypot(re, im) / (n / 2);
                const std::complex<double> z = std::polar(1.0, -w);
                const double stage = std::abs(double(c) / (1.0 - (1.0 - double(c)) * z));
                const double want = std::pow(stage, slope >= 4.0f ? 4.0 : 1.0);
                EXPECT_NEAR(20.0 * std::log10(got / want), 0.0, 0.5) << c << " " << slope << " " << w;
            }
        }
    }
}

TEST(AnaloguePoly, FullResonanceStaysBounded)
{
    PolyRig rig("AnaloguePoly");
    // Full resonance with both drive stages maxed must stay finite and under 20 for 200 blocks of
    // 512 frames, about 2.3 s.
    rig.part->setParameter(A::LpfReso, 1.0f);
    rig.part->setParameter(A::LpfCutoff, 0.5f);
    rig.part->setParameter(A::LpfDrive, 1.0f);
    rig.part->setParameter(A::MixDrive, 1.0f);
    rig.start(60, 127);
    float peak = 0.0f;
    for (int b = 0; b < 200; ++b) {
        rig.render();
        peak = std::max(peak, bassvocal::peakOf(rig.out[0]));
    }
    EXPECT_TRUE(std::isfinite(peak));
    EXPECT_LT(peak, 20.0f);
}

TEST(AnaloguePoly, Env2ReleaseHalfFalls60dBIn096Seconds)
{
    for (const float rate : {44100.0f, 96000.0f}) {
        // Block size 64 sets the timing granularity: 64 frames is 1.45 ms at 44.1 kHz and 0.67 ms
        // at 96 kHz. The release time must not depend on the rate.
        PolyRig rig("AnaloguePoly", rate, 64);
        rig.part->setParameter(A::Env2Rel, 0.5f);
        rig.start(60, 127);
        rig.collect(int32_t(rate * 0.1f));
        AnaloguePolyVoice* v = rig.voice();
        const float start = v->env2;
        ASSERT_NEAR(start, 1.0f, 0.01f);
        rig.off(60);
        int frames = 0;
        // A 60 dB fall is a factor of 0.001 from the sustained level. The loop stops at 3 s so
        // that a stuck envelope fails the test instead of hanging it.
        while (v->env2 > start * 0.001f && frames < rate * 3) {
            rig.render();
            frames += 64;
        }
        // 5 % of 0.96 s allows ±48 ms.
        EXPECT_NEAR(frames / rate, 0.96f, 0.96f * 0.05f) << rate;
        // A released voice lasts until |dc| + Env 2 falls below 1e-6.
        while (rig.voices() > 0 && frames < rate * 30) {
            EXPECT_GE(std::fabs(v->dc) + v->env2, 0.0f);
            rig.render();
            frames += 64;
        }
        EXPECT_EQ(rig.voices(), 0);
    }
}

TEST(AnaloguePoly, MonoLegatoRetunesWithGlideAndReturns)
{
    PolyRig rig("AnaloguePoly", 44100.0f, 64);
    // At Polyphony 0, a second key must reuse the sounding voice rather than take a new one.
    rig.part->setParameter(A::Polyphony, 0.0f);
    rig.part->setParameter(A::GlideTime, 0.5f);
    rig.part->setParameter(A::Doubling, 0.0f);
    // A block is rendered before the first note, so the note arrives at a module that has already
    // processed audio.
    rig.render();
    rig.start(60, 100);
    rig.collect(4410);
    AnaloguePolyVoice* v = rig.voice();
    ASSERT_NE(v, nullptr);
    const float first = v->pitchTarget;
    const int starts = v->starts;
    rig.start(67, 100);
    EXPECT_EQ(rig.voices(), 1);
    EXPECT_EQ(rig.voice(), v);
    // pitchTarget is in natural-log units: 7 semitones is 7 × ln 2 / 12 ≈ 0.404.
    EXPECT_NEAR(v->pitchTarget - first, 7.0f * std::log(2.0f) / 12.0f, 1e-5f);
    rig.collect(640);
    EXPECT_GT(v->pitchNow, first + 1e-4f) << "gliding";
    EXPECT_LT(v->pitchNow, v->pitchTarget - 1e-4f) << "not there yet";
    // starts counts envelope starts, so an unchanged value proves the legato note did not
    // retrigger.
    EXPECT_EQ(v->starts, starts) << "no envelope restart";
    EXPECT_GT(v->env2, 0.9f);
    rig.off(67);
    EXPECT_NEAR(v->pitchTarget, first, 1e-6f) << "back to the held key";
    EXPECT_EQ(v->state, AnaloguePolyVoice::Sounding);
    rig.off(60);
    EXPECT_EQ(v->state, AnaloguePolyVoice::Released);
}

TEST(AnaloguePoly, StealingHardOffsGlideFromControllerAndDoubler)
{
    // Polyphony 8: a ninth note kill-fades the quietest voice.
    PolyRig rig("AnaloguePoly", 44100.0f, 64);
    // Polyphony 1 is eight voices, and Env 2 Release 0.9 keeps the released key 63 sounding when
    // the ninth note arrives.
    rig.part->setParameter(A::Polyphony, 1.0f);
    rig.part->setParameter(A::Env2Rel, 0.9f);
    rig.render();
    AnaloguePolyVoice* soft = nullptr;
    for (int n = 0; n < 8; ++n) {
        rig.start(60 + n, 100);
        if (n == 3) {
            soft = rig.voice();
            rig.render();
            rig.off(63);
        }
        rig.collect(4410);
    }
    ASSERT_NE(soft, nullptr);
    rig.start(80, 100);
    EXPECT_EQ(soft->state, AnaloguePolyVoice::Killed) << "the released voice is the quietest";
    std::vector<float> l(1, 0.0f), r(1, 0.0f);
    soft->render(l.data(), r.data(), 1);
    const float before = l[0];
    soft->render(l.data(), r.data(), 1);
    // The second call's own sample, l[0] minus before, must equal the first sample scaled by
    // exp(−400 / 44100) ≈ 0.991. That means a smooth exponential fade rather than a jump to zero.
    EXPECT_NEAR(l[0] - before, before * std::exp(-400.0f / 44100.0f), 1e-7f) << "fades, no click";

    // 0x80 with velocity byte 0x80 kills.
    AnaloguePolyVoice* v = rig.voice();
    // The voice's note is the key minus 24, so key 80 is note 56.
    ASSERT_EQ(v->note, 80 - 24);
    // A velocity byte outside 7-bit range on a note-off kills the voice rather than releasing it.
    rig.midi(0x80, 80, 0x80);
    EXPECT_EQ(v->state, AnaloguePolyVoice::Killed);

    // Controller 84 value 60: the next note glides from key 60.
    rig.midi(0xB0, 84, 60);
    // Pitch is measured from key 84: key 60 lies −24 semitones and key 72 lies −12. Each value
    // also carries 0.04 semitones from the doubling detune, converted by ln 2 / 12.
    rig.start(72, 100);
    AnaloguePolyVoice* glide = rig.voice();
    EXPECT_NEAR(glide->pitchNow, (-24.0f + 0.04f) * std::log(2.0f) / 12.0f, 1e-5f) << "doubling detune included";
    EXPECT_NEAR(glide->pitchTarget, -12.0f * std::log(2.0f) / 12.0f + 0.04f * std::log(2.0f) / 12.0f, 1e-5f);
    rig.start(74, 100);
    EXPECT_NEAR(rig.voice()->pitchNow, rig.voice()->pitchTarget, 1e-6f) << "only the next note";

    // Doubling with detune 0 reads at 0.995 between crossfades.
    PolyRig dbl("AnaloguePoly", 44100.0f, 1);
    // Block size 1 lets the loop observe the read position after every frame.
    dbl.part->setParameter(A::DoublingDetune, 0.0f);
    dbl.start(60, 100);
    AnaloguePolyVoice* d = dbl.voice();
    ASSERT_NE(d->delayLine, nullptr);
    int steady = 0;
    for (int i = 0; i < 3000; ++i) {
        const bool fading = d->dblFading;
        const float before = d->dblReadPos;
        dbl.render(1);
        if (!fading && !d->dblFading) {
            // The 10000 offset and the modulo handle the read position wrapping around the delay
            // line between frames.
            EXPECT_NEAR(std::fmod(d->dblReadPos - before + 10000.0f, 10000.0f), 0.995f, 1e-3f);
            ++steady;
        }
    }
    // More than a third of the 3000 frames must fall outside crossfades, so the 0.995 check runs
    // often.
    EXPECT_GT(steady, 1000);
}

TEST(AnaloguePoly, SustainPedalHoldsAndNotesWithoutVoicesAreCounted)
{
    PolyRig rig("AnaloguePoly", 44100.0f, 64);
    rig.start(60, 100);
    rig.render();
    AnaloguePolyVoice* v = rig.voice();
    // Controller 64 at 127 turns the sustain pedal on, so note-offs leave voices Held until the
    // pedal goes to 0.
    rig.midi(0xB0, 64, 127);
    rig.off(60);
    EXPECT_EQ(v->state, AnaloguePolyVoice::Held);
    rig.render();
    EXPECT_EQ(v->state, AnaloguePolyVoice::Held);
    rig.midi(0xB0, 64, 0);
    EXPECT_EQ(v->state, AnaloguePolyVoice::Released);

    // No voice to be had: the note is dropped and counted on the audio
    // thread; idle reports it.
    rig.collect(44100);
    // One second of rendering lets the released voice finish, so the manager starts this part of
    // the test with no voices.
    ASSERT_EQ(rig.voices(), 0);
    // A user limit of 0 leaves no voice for the next note.
    rig.instance->getVoiceManager()->setUserLimit(0);
    {
        zel::test::NoAllocationScope scope("dropped note");
        // The note must be accepted and counted without heap allocation inside the scope.
        EXPECT_TRUE(rig.start(64, 100));
    }
    EXPECT_EQ(rig.module->droppedNotes(), 1);
    rig.part->idle();
    rig.render();
}

TEST(AnaloguePoly, TransportSetsTheTempoAndSyncedLfoPhases)
{
    PolyRig rig("AnaloguePoly", 44100.0f, 64);
    // With 20 note lengths, positions step by 1 / 19, so 10 / 19 selects the eleventh length, a
    // quarter note.
    rig.part->setParameter(A::ModLfoMode, 0.5f); // Sync
    rig.part->setParameter(A::ModLfoRate, 10.0f / 19.0f); // a quarter note
    rig.info.setTempo(120.0);
    rig.info.setBarStart(0.0);
    rig.info.setPosition(0.5);
    // transportChanged sets the module-wide tempo controls before any voice exists. It is called
    // again after the note so that the new voice's synced LFO phase follows the song position.
    rig.part->transportChanged(4, 0.0);
    EXPECT_NEAR(rig.module->controls().tempoFactor, 0.125f, 1e-6f);
    EXPECT_NEAR(rig.module->controls().lfoIncrement[0], 0.125f / 1.0f * 0.001f, 1e-9f);
    rig.start(60, 100);
    rig.part->transportChanged(4, 0.0);
    // Half a quarter into a quarter-note cycle: phase 2 * 0.5 / 1 - 1 = 0.
    AnaloguePolyVoice* v = rig.voice();
    ASSERT_NE(v, nullptr);
    EXPECT_NEAR(v->lfoPhase(0), 0.0f, 1e-5f);
}

TEST(AnaloguePoly, LfoSyncShowsNoteLengthsForThisInstanceOnly)
{
    PolyRig a("AnaloguePoly");
    PolyRig b("AnaloguePoly");
    a.part->setParameter(A::ModLfoMode, 0.5f);
    a.part->setParameter(A::Osc1Range, 0.0f);
    int32_t count = 0;
    // Sync mode turns LFO 1 Rate into a list of 20 lengths, but only for instance a. Instance b,
    // still in its default mode, reports no strings.
    a.part->getParameterDescriptor(60)->type->getStrings(&count);
    EXPECT_EQ(count, 20);
    EXPECT_EQ(bassvocal::valueText(a.part, 60, 0.0f), "8/4");
    b.part->getParameterDescriptor(60)->type->getStrings(&count);
    EXPECT_EQ(count, 0);
    a.part->getParameterDescriptor(60)->type->getStrings(&count);
    EXPECT_EQ(count, 20) << "asking another instance changes nothing here";
    // Wide range on a's Osc 1 stretches the fine text to 70.00, while b keeps 12.000. The
    // descriptor types are per instance, and the shared table keeps its own types.
    EXPECT_EQ(bassvocal::valueText(a.part, 13, 1.0f), "70.00");
    EXPECT_EQ(bassvocal::valueText(b.part, 13, 1.0f), "12.000");
    EXPECT_EQ(A::table()[60].type, b.part->getParameterDescriptor(60)->type) << "the shared table is unchanged";
    EXPECT_EQ(A::table()[13].type, b.part->getParameterDescriptor(13)->type);
    a.part->setParameter(A::Osc2Range, 0.0f);
    EXPECT_EQ(bassvocal::valueText(a.part, 19, 1.0f), "20.00");
}

TEST(AnaloguePoly, BadInputIsClampedAndRealTimePathsAllocateNothing)
{
    PolyRig rig("AnaloguePoly");
    expectClearsOutputs(rig);
    const float bad[] = {std::nanf(""), -1.0f, 2.0f, std::numeric_limits<float>::infinity()};
    for (float value : bad)
        for (int32_t i = 0; i < 68; ++i) {
            // NaN, −1, 2 and infinity all become stored values within [0, 1], and every effective
            // value must stay finite.
            rig.part->setParameter(i, value);
            const float stored = rig.part->getParameter(i);
            ASSERT_TRUE(stored >= 0.0f && stored <= 1.0f) << i << " " << value;
            ASSERT_TRUE(std::isfinite(rig.module->effective(i))) << i;
        }
    // Indices outside the table change nothing but still invalidate the randomizer's base.
    rig.module->randomizer().randomize();
    // After randomize() a base exists; the out-of-range indices below must clear it while leaving
    // parameter 0 untouched.
    ASSERT_TRUE(rig.module->randomizer().hasBase());
    const float before = rig.part->getParameter(0);
    rig.part->setParameter(68, 0.3f);
    rig.part->setParameter(-1, 0.3f);
    EXPECT_EQ(rig.part->getParameter(0), before);
    EXPECT_FALSE(rig.module->randomizer().hasBase());
    for (const float x : {-25.0f, -20.0f, 0.0f, 19.999f, 25.0f, std::nanf("")}) {
        // fastExp must stay finite for NaN and for ±25, and within 0.1 % of std::exp inside ±20.
        // Above that it matches exp(19.999).
        const float y = fastExp(x);
        EXPECT_TRUE(std::isfinite(y)) << x;
        if (std::fabs(x) <= 20.0f) {
            EXPECT_NEAR(y, std::exp(x), std::exp(x) * 1e-3f) << x;
        }
    }
    EXPECT_NEAR(fastExp(25.0f), std::exp(19.999f), std::exp(19.999f) * 1e-3f);

    // Defaults are restored so the real-time section below does not start from the clamped
    // extremes.
    for (int32_t i = 0; i < 68; ++i)
        rig.part->setParameter(i, rig.part->getParameterDescriptor(i)->defaultValue);
    rig.part->setParameter(A::Polyphony, 1.0f);
    rig.render();
    const float nan = std::nanf("");
    // A 48-byte record with type byte 0x60, key 62 and velocity 100 carries NaN in all ten floats
    // at offsets 4..40. It must be accepted inside the no-allocation scope.
    uint8_t step[48] = {0x60, 62, 100};
    for (int at = 4; at < 44; at += 4)
        std::memcpy(step + at, &nan, 4);
    rig.render();
    {
        zel::test::NoAllocationScope scope("analogue polysynth");
        EXPECT_TRUE(rig.part->midiEvent(step, 0, 0));
        // Twenty notes, keys 40..97 at velocities 70..127, run through note-on, note-off, pedal
        // toggling, channel pressure and a 0x30 pitch record. Controllers 121 and 123 then follow,
        // all without heap allocation.
        for (int k = 40; k < 100; k += 3) {
            rig.start(k, 30 + k);
            rig.render(100);
            rig.off(k);
            rig.midi(0xB0, 64, k % 2 ? 127 : 0);
            rig.midi(0xD0, 100, 0);
            bassvocal::bend(rig.part, 0.5f);
            rig.render();
        }
        rig.midi(0xB0, 121, 0);
        rig.midi(0xB0, 123, 0);
        rig.render();
    }
    for (float x : rig.out[0])
        ASSERT_TRUE(std::isfinite(x));
    // A raw 0xE0 pitch-bend message returns false. Bends reach the part only through the pitch
    // record used above.
    EXPECT_FALSE(rig.midi(0xE0, 0, 64));
}

TEST(AnaloguePoly, BuildsFromPatchXmlSoundsAndRoundTrips)
{
    // Every value differs from its default, for example Polyphony 3 / 7 against 1 and Env 3
    // Destination 0.3 against 0. A rebuilt part that fell back to defaults would therefore fail.
    expectBuildsRoundTripsAndSounds(
        "AnaloguePoly",
        {{0, 0.7f}, {8, 3.0f / 7.0f}, {12, 0.4f}, {14, 0.8f}, {30, 0.6f}, {37, 0.25f}, {48, 0.3f}, {63, 0.9f}});
}

} // namespace

} // namespace analoguepoly_test
