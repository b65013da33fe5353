// The amp simulator (drive curve, cabinet rows and their precedence, comb
// delays, cabinet responses, the fade-out notice) and the saturation
// filter (ladder slopes of both models, the type and model fade, the
// one-frame entry).
#include "AmpSimulator.h"
#include "DriveRig.h"
#include "SaturationFilter.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace amp_saturation_test {

using namespace Zel::Q2;
using drivetest::expValue;
using drivetest::gainAt;
using drivetest::made;
using effecttest::StereoRun;
namespace A = AmpSimulatorParameters;
namespace S = SaturationFilterParameters;


// With no settings, Drive sits at zero: the drive gain is 0.25 with a makeup gain of 256, and
// stage 3 has gain 0.5 and does not clip. Setting Drive to 1 turns stage 3 clipping on and raises
// its gain to 8.5.
TEST(AmpSimulator, DriveZeroGivesTheQuietestStages)
{
    qxStreamInfo info;
    auto amp = made<AmpSimulator>(info, {});
    const AmpSimulator::Design& d = amp->design();
    EXPECT_FLOAT_EQ(d.driveGain, 0.25f);
    EXPECT_FLOAT_EQ(amp->makeupGain(), 256.0f);
    EXPECT_FLOAT_EQ(d.stage3Gain, 0.5f);
    EXPECT_FALSE(d.stage3Clip);
    amp->setParameter(A::Drive, 1.0f);
    EXPECT_TRUE(amp->design().stage3Clip);
    EXPECT_FLOAT_EQ(amp->design().stage3Gain, 8.5f);
}

TEST(AmpSimulator, CabinetRowsAreWrittenReportedAndYieldToStoredValues)
{
    qxStreamInfo info;
    auto amp = made<AmpSimulator>(info, {});
    // The counts handle is copied before the observer is given to the amp, so the tallies can be
    // read later without going back through reports.
    auto* reports = new drivetest::ReportCounter;
    const auto counts = reports->counts;
    amp->setObserver(reports);
    amp->setParameter(A::CabModel, 0.9f); // the second bass cabinet
    for (int32_t i = A::LowF; i <= A::Trim; ++i) {
        // A CabModel of 0.9 is expected to select preset row 9. Every row from LowF to Trim must
        // equal that preset's entry and must have been reported at least once.
        EXPECT_FLOAT_EQ(amp->getParameter(i), AmpSimulator::kCabinetPresets[9][i - A::LowF]) << i;
        EXPECT_GE((*counts)[size_t(i)], 1) << "reported " << i;
    }
    // HighF = HighQ = 0: a 2 kHz corner with damping 1.
    const AmpSimulator::Design& d = amp->design();
    EXPECT_FLOAT_EQ(d.highDamping, 1.0f);
    // Worked value: u = cos(2π·2000/44100) ≈ 0.9597 and k ≈ 0.0202, so the expected coefficient is
    // √(k² + 2(1 − u)) − k ≈ 0.2646.
    const float u = std::cos(2.0f * 3.14159265f * 2000.0f / 44100.0f);
    const float k = (1.0f - u) * 0.5f;
    EXPECT_NEAR(d.highCoefficient, std::sqrt(k * k + 2.0f * (1.0f - u)) - k, 1e-5f);

    // Stored cabinet values win over the stored cabinet when prepared.
    amp->setParameter(A::LowF, 0.6f);
    // After prepare, the LowF written after the cabinet still reads 0.6, HighF keeps the preset's
    // 0 and CabModel stays at 0.9, so prepare does not write the cabinet row back over single
    // values.
    amp->prepare(&info);
    EXPECT_FLOAT_EQ(amp->getParameter(A::LowF), 0.6f);
    EXPECT_FLOAT_EQ(amp->getParameter(A::HighF), 0.0f);
    EXPECT_FLOAT_EQ(amp->getParameter(A::CabModel), 0.9f);
}

// At comb 1.0 the delay is 1 frame, and at 0.0 it is 441 frames. A Comb2 of 0.5 gives 221 frames,
// about half of 441. A Comb1 of 0.99 already gives the 1-frame minimum.
TEST(AmpSimulator, CombSettingsGiveTheirDelays)
{
    const struct {
        float comb1, comb2;
        int32_t delay1, delay2;
    } cases[] = {{1.0f, 1.0f, 1, 1}, {0.0f, 0.5f, 441, 221}, {0.0f, 1.0f, 441, 1}, {0.99f, 0.0f, 1, 1}};
    for (const auto& c : cases) {
        qxStreamInfo info;
        auto amp = made<AmpSimulator>(info, {{A::Comb1, c.comb1}, {A::Comb2, c.comb2}});
        EXPECT_EQ(amp->design().delay1, c.delay1) << c.comb1 << " " << c.comb2;
        EXPECT_EQ(amp->design().delay2, c.delay2) << c.comb1 << " " << c.comb2;
    }
}

TEST(AmpSimulator, CabinetsShapeTheResponseAtLowLevel)
{
    // Both cabinets are measured at an amplitude of 0.005. Cabinet 0 must stay within 4 dB across
    // seven frequencies, and cabinet 0.9 must put 500 Hz at least 30 dB above 8 kHz.
    const double level = 0.005;
    const auto direct = {std::pair{int32_t(A::CabModel), 0.0f}};
    double lowest = 1e9, highest = -1e9;
    for (double f : {100.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0}) {
        const double g = effecttest::toDb(gainAt<AmpSimulator>(direct, f, level));
        lowest = std::min(lowest, g);
        highest = std::max(highest, g);
    }
    EXPECT_LE(highest - lowest, 4.0) << "D.I. is flat from 100 Hz to 8 kHz";
    const auto bass = {std::pair{int32_t(A::CabModel), 0.9f}};
    const double mid = gainAt<AmpSimulator>(bass, 500.0, level);
    const double top = gainAt<AmpSimulator>(bass, 8000.0, level);
    EXPECT_GE(effecttest::toDb(mid / top), 30.0);
}

// A Feedback of 1 maps to 0.01 in the design. The "Q2zz" property is accepted and zeroes the
// feedback, which only a new Feedback write restores. An unhandled code such as "PTCC" returns
// false.
TEST(AmpSimulator, FadeOutNoticeCutsFeedbackUntilItIsWritten)
{
    qxStreamInfo info;
    auto amp = made<AmpSimulator>(info, {{A::Feedback, 1.0f}});
    EXPECT_FLOAT_EQ(amp->design().feedback, 0.01f);
    EXPECT_TRUE(amp->setProperty(zel::fourCC("Q2zz"), nullptr, 0));
    EXPECT_EQ(amp->design().feedback, 0.0f);
    amp->setParameter(A::Bass, 0.7f);
    EXPECT_EQ(amp->design().feedback, 0.0f) << "other parameters leave it cut";
    amp->setParameter(A::Feedback, 1.0f);
    EXPECT_FLOAT_EQ(amp->design().feedback, 0.01f);
    EXPECT_FALSE(amp->setProperty(zel::fourCC("PTCC"), nullptr, 0));
}

TEST(SaturationFilter, LadderSlopesOfBothModels)
{
    // The cutoff is the normalized value that expValue gives for 1000 Hz on the 55..20000 range.
    // From 2 kHz to 8 kHz is two octaves, so a 40 dB drop means at least 20 dB per octave.
    const float cutoff = expValue(1000.0, 55.0, 20000.0);
    for (float model : {0.0f, 1.0f}) {
        SCOPED_TRACE(model);
        const auto lp4 = {std::pair{int32_t(S::FilterType), model}, {S::CutoffFrequency, cutoff},
                          {S::ResonanceFactor, 0.0f}};
        EXPECT_NEAR(effecttest::toDb(gainAt<SaturationFilter>(lp4, 100.0, 0.1)), 0.0, 3.0);
        const double g2 = gainAt<SaturationFilter>(lp4, 2000.0, 0.1);
        const double g8 = gainAt<SaturationFilter>(lp4, 8000.0, 0.1);
        EXPECT_GE(effecttest::toDb(g2 / g8), 40.0) << "20 dB per octave or more";

        // With algorithm value 8/22, 8 kHz must pass within 2 dB and 250 Hz must be at least 45 dB
        // down, for both models.
        const float hp4 = float(8) / 22.0f;
        const auto high = {std::pair{int32_t(S::FilterType), model}, {S::FilterAlgorithm, hp4},
                           {S::CutoffFrequency, cutoff}, {S::ResonanceFactor, 0.0f}};
        EXPECT_NEAR(effecttest::toDb(gainAt<SaturationFilter>(high, 8000.0, 0.1)), 0.0, 2.0);
        EXPECT_LE(effecttest::toDb(gainAt<SaturationFilter>(high, 250.0, 0.1)), -45.0);
    }
}

// In each case the fade-out lasts 441 frames and ends with fadeState 2 and a fade value of 0. The
// fade-in then runs to fadeState 0 and a value of 1, taking 441 frames, or 4410 for Bit Crush. The
// 100000-frame caps keep a fade that never ends from looping forever.
TEST(SaturationFilter, TypeAndModelChangesFadeOutSwitchAndFadeIn)
{
    const struct {
        const char* what;
        int32_t index;
        float value;
        int32_t fadeInFrames;
    } cases[] = {
        {"Hard Clip", S::DistortionMode, 0.6f, 441},
        {"Bit Crush fades in ten times slower", S::DistortionMode, 0.2f, 4410},
        {"VCF with the same type", S::FilterType, 1.0f, 441},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qxStreamInfo info;
        auto fx = made<SaturationFilter>(info, {}, 1);
        float in[2] = {0.1f, 0.1f}, out[2] = {};
        auto frame = [&] {
            float* i[2] = {&in[0], &in[1]};
            float* o[2] = {&out[0], &out[1]};
            uint32_t flags = 0;
            fx->process(i, o, 1, &flags, 0);
        };
        // One frame is processed before the change, so the change arrives in a running stream
        // rather than at the very start.
        frame();
        fx->setParameter(c.index, c.value);
        int32_t frames = 0;
        while (fx->fadeState() != 2 && frames < 100000) {
            frame();
            ++frames;
        }
        // The fade is counted in frames, and the doubling turns 441 frames of two channels into
        // the 882 channel samples expected.
        EXPECT_NEAR(2 * frames, 882, 2) << "channel-samples of the fade-out";
        EXPECT_EQ(fx->fadeValue(), 0.0f);
        frames = 0;
        do {
            frame();
            ++frames;
        } while (fx->fadeState() != 0 && frames < 100000);
        EXPECT_NEAR(frames, c.fadeInFrames, 2);
        EXPECT_EQ(fx->fadeValue(), 1.0f);
    }
}

TEST(SaturationFilter, TheOneFrameEntryRunsTheVcfCores)
{
    qxStreamInfo info;
    // The outputs start at 9 so the checks can tell whether processOneFrame wrote them. With the
    // DCF type selected, eight frames must still move the VCF ladder and leave the DCF stages at
    // zero.
    auto fx = made<SaturationFilter>(info, {{S::FilterType, 0.0f}}); // DCF
    float in[2] = {0.5f, -0.5f}, out[2] = {9.0f, 9.0f};
    float* i[2] = {&in[0], &in[1]};
    float* o[2] = {&out[0], &out[1]};
    for (int32_t n = 0; n < 8; ++n)
        fx->processOneFrame(i, o);
    for (int32_t c = 0; c < 2; ++c) {
        EXPECT_NE(fx->vcf(c).ladder[0], 0.0f) << c;
        EXPECT_EQ(fx->dcf(c).stages[0], 0.0f) << c;
        EXPECT_TRUE(std::isfinite(out[c]));
        EXPECT_NE(out[c], 9.0f);
    }
}

} // namespace amp_saturation_test
