// The splicing pitch shifter: shifted pitch per mode measured by the test's
// own estimator, pass-through settings, the mode hand-over through idle and
// the dry transition on a change of direction.
#include "AllocationCounter.h"
#include "PitchShifter.h"
#include "VoiceEffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pitchshifter_test {

using namespace Zel::Q2;
using namespace PitchShifterParameters;
using voicetest::frequencyOf;
using voicetest::tone;

namespace {

// Exercises the splicing pitch shifter through a Direct rig, turning semitones and mode indices
// into normalised parameter values. shiftValue maps -48..+48 semitones onto 0..1 (+12 gives 0.625,
// 0 gives 0.5), and modeValue divides a mode index by 6. Tests measure the shifted sine pitch per
// mode and check that zero shift follows the input and zero mix passes it. They also step a mode
// change through the Running, Silent, Reinitialised and FadingIn states with idle calls, and time
// the transition taken when the shift changes sign.
float shiftValue(float semitones) { return (semitones + 48.0f) / 96.0f; }
float modeValue(int32_t mode) { return float(mode) / 6.0f; }

} // namespace

TEST(PitchShifter, ShiftsASineByTheSemitonesInEveryTonalMode)
{
    struct Case {
        int32_t mode;
        double input;
        float semitones;
        double expected;
    };
    // Seven semitones up from 440 Hz is 440 * 2^(7/12) = 659.26; the bass case doubles 82.41 Hz to
    // 164.81 Hz.
    const Case cases[] = {
        {Vocal, 440, 12, 880},       {Vocal, 440, -12, 220},      {Vocal, 440, 7, 659.26},
        {Instrument, 440, 12, 880},  {Instrument, 440, -12, 220}, {Instrument, 440, 7, 659.26},
        {Chords, 440, 12, 880},      {Chords, 440, -12, 220},     {Chords, 440, 7, 659.26},
        {Bass, 82.41, 12, 164.81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.semitones << " semitones");
        voicefx::Direct<PitchShifter> rig(44100.0f, 256);
        rig.fx().setParameter(Mode, modeValue(c.mode));
        rig.fx().setParameter(Shift, shiftValue(c.semitones));
        rig.fx().prepare(&rig.rig.info);
        const std::vector<float> out = rig.runMono(tone(c.input, 44100.0, 44100));
        // Below 100 Hz the longer 8192-sample window holds enough cycles. Measuring at 0.25 s, 0.5
        // s and about 0.68 s checks the shift holds over time.
        const size_t window = c.input < 100 ? 8192 : 4096;
        for (size_t from : {size_t(11025), size_t(22050), size_t(30000)})
            EXPECT_NEAR(frequencyOf(out, 44100.0, from, window, c.expected * 0.7, c.expected * 1.4), c.expected,
                        0.01 * c.expected)
                << from;
    }
}

TEST(PitchShifter, ShiftZeroFollowsTheInputAndMixZeroPassesIt)
{
    const std::vector<float> in = tone(440.0, 44100.0, 22050);
    {
        voicefx::Direct<PitchShifter> rig;
        const std::vector<float> out = rig.runMono(in); // defaults: shift 0, mix 100 %
        float worst = 0.0f;
        // The first 4410 samples (0.1 s) are skipped; after that the default settings may differ
        // from the input by less than 0.03.
        for (size_t i = 4410; i < in.size(); ++i)
            worst = std::max(worst, std::fabs(out[i] - in[i]));
        EXPECT_LT(worst, 0.03f);
    }
    {
        voicefx::Direct<PitchShifter> rig;
        rig.fx().setParameter(Shift, shiftValue(5.0f));
        rig.fx().setParameter(Mix, 0.0f);
        rig.fx().prepare(&rig.rig.info);
        const std::vector<float> out = rig.runMono(in);
        for (size_t i = 441; i < in.size(); ++i) // after the 10 ms fade-in
            ASSERT_EQ(out[i], in[i]) << i;
    }
}

TEST(PitchShifter, ModeChangeIsSilentUntilThreeIdleCallsThenFadesIn)
{
    voicefx::Direct<PitchShifter> rig(44100.0f, 256);
    PitchShifter& fx = rig.fx();
    const std::vector<float> in = tone(440.0, 44100.0, 256, 0.5);
    std::vector<float> l, r;
    // Processes one 256-frame block in place on both channels, fails on any heap allocation, and
    // returns the left channel's peak.
    auto block = [&] {
        l = in;
        r = in;
        float* channels[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        EXPECT_NO_ALLOCATION(fx.process(channels, channels, 256, &flags, 0));
        float peak = 0.0f;
        for (float v : l)
            peak = std::max(peak, std::fabs(v));
        return peak;
    };
    for (int i = 0; i < 20; ++i)
        block();
    ASSERT_EQ(fx.state(), PitchShifter::Running);
    EXPECT_GT(block(), 0.3f);
    fx.setParameter(Mode, modeValue(Chords));
    for (int i = 0; i < 4; ++i) // 10 ms of fade-out
        block();
    ASSERT_EQ(fx.state(), PitchShifter::Silent);
    // Each round runs five blocks that must be fully silent and checks the history is still 0.04 s
    // (1764 samples) before the next idle call; only the third idle call reinitialises.
    for (int idle = 0; idle < 3; ++idle) {
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(block(), 0.0f) << "idle calls so far: " << idle;
        EXPECT_EQ(fx.historyLength(), int32_t(0.04f * 44100.0f));
        fx.idle();
    }
    EXPECT_EQ(fx.state(), PitchShifter::Reinitialised);
    // After reinitialising, the history doubles to 0.08 s, 3528 samples.
    EXPECT_EQ(fx.historyLength(), int32_t(0.08f * 44100.0f));
    // Fades in over 10 ms: the first block starts near zero and rises.
    block();
    // l[3] is four samples into a 441-sample fade, so it stays near zero.
    EXPECT_LT(std::fabs(l[3]), 0.01f);
    EXPECT_EQ(fx.state(), PitchShifter::FadingIn);
    // Three more blocks bring the total to 1024 samples, past the 441-sample fade.
    for (int i = 0; i < 3; ++i)
        block();
    EXPECT_EQ(fx.state(), PitchShifter::Running);
    EXPECT_GT(block(), 0.3f);
}

TEST(PitchShifter, ChangingDirectionRunsTheDryTransitionAndGlidesOtherwise)
{
    voicefx::Direct<PitchShifter> rig(44100.0f, 256);
    PitchShifter& fx = rig.fx();
    fx.setParameter(Shift, shiftValue(1.0f));
    fx.prepare(&rig.rig.info);
    std::vector<float> out = rig.runMono(tone(440.0, 44100.0, 22050));
    EXPECT_FALSE(fx.inTransition());
    fx.setParameter(Shift, shiftValue(2.0f)); // same direction: no transition
    rig.runMono(tone(440.0, 44100.0, 256));
    EXPECT_FALSE(fx.inTransition());
    fx.setParameter(Shift, shiftValue(-1.0f));
    // The offset glides through zero, then 25 ms towards the dry signal and
    // 25 ms back, then one semitone down.
    int32_t started = -1, ended = -1;
    // Stops at the first block after the transition has ended, or after 40 blocks (about 0.23 s).
    for (int32_t b = 0; b < 40 && ended < 0; ++b) {
        rig.runMono(tone(440.0, 44100.0, 256));
        if (fx.inTransition() && started < 0)
            started = b;
        if (!fx.inTransition() && started >= 0)
            ended = b;
    }
    ASSERT_GE(started, 0);
    ASSERT_GT(ended, started);
    // 50 ms is 2205 samples, about 8.6 blocks; the two-block tolerance covers where the transition
    // starts and ends within a block.
    EXPECT_NEAR((ended - started) * 256, 0.05 * 44100.0, 512.0);
    out = rig.runMono(tone(440.0, 44100.0, 44100));
    // One semitone down is 415.3 Hz, and 4.15 Hz is 1 % of it.
    EXPECT_NEAR(frequencyOf(out, 44100.0, 22050, 4096, 300, 600), 440.0 * std::exp2(-1.0 / 12.0), 4.15);
}

} // namespace pitchshifter_test
