// AutoTune: the correction table of key, scale and hysteresis, the retune
// limits, a measured pulse train settling on the note, the meter, the
// output shelf and the Range switch.
#include "AutoTune.h"
#include "PitchCorrection.h"
#include "PitchCorrectionSignals.h"
#include "VoiceEffectRig.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace autotune_test {

using namespace Zel::Q2;
using namespace AutoTuneParameters;

namespace {

constexpr float kRate = 44100.0f;

float option(int32_t index, int32_t count) { return float(index) / float(count - 1); }
float note(float semitonesFromA440) { return 440.0f * std::pow(2.0f, semitonesFromA440 / 12.0f); }

// Reads the 'tune' meter through getProperty and expects a 4-byte value; a null pointer yields
// NaN, so a missing property fails the comparison instead of crashing.
float tune(AutoTune& fx)
{
    int32_t size = 0;
    const float* v = static_cast<const float*>(fx.getProperty(zel::fourCC("tune"), &size));
    EXPECT_EQ(size, 4);
    return v ? *v : NAN;
}

// Zero-based positions in the 14-entry Scale list and the 12-entry Key list, passed through
// option(); only the entries these tests use are named.
enum ScaleIndex { Major = 0, Chromatic = 9, Root = 13 };
enum KeyIndex { A = 0, C = 3 };

} // namespace

TEST(AutoTune, CorrectsToTheKeyAndScale)
{
    // One correction request: the scale and key indices, an optional earlier voiced request that
    // sets the direction of the last correction, the sung frequency and the frequency expected
    // back.
    struct Case {
        const char* what;
        int32_t scale, key;
        float before; // a first voiced request (0: none)
        float sung, answer;
    };
    const Case cases[] = {
        {"chromatic: to the nearest semitone", Chromatic, A, 0.0f, 450.0f, 440.0f},
        {"chromatic: half way counts as the lower", Chromatic, A, 0.0f, note(0.5f), 440.0f},
        {"chromatic: above half way goes up", Chromatic, A, 0.0f, note(0.55f), note(1.0f)},
        {"hysteresis after a downward correction", Chromatic, A, note(0.3f), note(0.55f), 440.0f},
        {"hysteresis after an upward correction", Chromatic, A, note(-0.3f), note(-0.55f), 440.0f},
        {"root: 470 down to the key", Root, A, 0.0f, 470.0f, 440.0f},
        {"major in C: C#4 to D4", Major, C, 0.0f, note(-8.0f), note(-7.0f)},
        {"root: class 7 up, two semitones a period", Root, A, 0.0f, note(7.0f), note(9.0f)},
        {"root: class 9 up", Root, A, 0.0f, note(9.0f), note(11.0f)},
        {"root: class 10 up", Root, A, 0.0f, note(10.0f), note(12.0f)},
        {"root: class 11 up", Root, A, 0.0f, note(11.0f), note(12.0f)},
        {"root: class 5 down, two semitones a period", Root, A, 0.0f, note(5.0f), note(3.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh rig for each case, so hysteresis left by one case cannot reach the next.
        voicefx::Direct<AutoTune> rig;
        AutoTune& fx = rig.fx();
        fx.setParameter(RetuneTime, 0.0f); // 1 ms: each period may apply all of its step
        fx.setParameter(Scale, option(c.scale, 14));
        fx.setParameter(Key, option(c.key, 12));
        if (c.before > 0.0f)
            fx.correctFrequency(0, true, c.before, 10.0f);
        // The tolerance scales with the answer: at 440 Hz it is 0.044 Hz.
        EXPECT_NEAR(fx.correctFrequency(0, true, c.sung, 10.0f), c.answer, c.answer * 1e-4f);
    }
}

TEST(AutoTune, RetuneSpeedAndUnvoicedPeriods)
{
    voicefx::Direct<AutoTune> rig;
    AutoTune& fx = rig.fx();
    fx.setParameter(Scale, option(Chromatic, 14));
    fx.setParameter(RetuneTime, 1.0f); // 1000 ms
    // 2 / 1000 ms x 5 ms of a 0.4-semitone deviation.
    fx.correctFrequency(0, true, note(0.4f), 5.0f);
    // 2 semitones per 1000 ms over a 5 ms period gives a step of 0.01 of the deviation, so the
    // applied correction is -0.4 x 0.01 = -0.004 semitones.
    EXPECT_NEAR(fx.appliedCorrection(), -0.4f * 0.01f, 1e-5f);
    // An unvoiced 5 ms period, with -1 passed as the frequency, is expected to halve the
    // correction to -0.002.
    fx.correctFrequency(0, false, -1.0f, 5.0f);
    EXPECT_NEAR(fx.appliedCorrection(), -0.4f * 0.005f, 1e-5f);
    // The meter reads its centre of 0.5 after the unvoiced period, even though some correction is
    // still applied.
    EXPECT_FLOAT_EQ(tune(fx), 0.5f);

    struct Sustained {
        float onset, sustained;
    };
    for (const Sustained& s : {Sustained{3, 3}, {10, 30}, {50, 80}, {200, 200}})
        EXPECT_FLOAT_EQ(PitchCorrection::sustainedTime(s.onset), s.sustained) << s.onset;
    // After 200 ms voiced the sustained time rules: 2 / 30 ms x 5 ms x r.
    EXPECT_NEAR(PitchCorrection::retuneStep(1.0f, 200.0f, 10.0f, 30.0f, 5.0f, 2.0f), 2.0f / 30.0f * 5.0f, 1e-6f);
    // With no voiced time the onset time rules: 2 / 10 ms x 5 ms = 1 semitone, the whole of a
    // 1-semitone deviation.
    EXPECT_NEAR(PitchCorrection::retuneStep(1.0f, 0.0f, 10.0f, 30.0f, 5.0f, 2.0f), 1.0f, 1e-6f);
    // A -5 deviation with 1 ms times would give -50, which is held to the last argument: -2.
    EXPECT_NEAR(PitchCorrection::retuneStep(-5.0f, 0.0f, 1.0f, 1.0f, 5.0f, 2.0f), -2.0f, 1e-6f);
}

TEST(AutoTune, APulseTrainSettlesOnTheNoteWithin200ms)
{
    // Single frames, 441 and 1536 frames per block must all settle the same way.
    for (int32_t block : {1, 441, 1536}) {
        SCOPED_TRACE(block);
        voicefx::Direct<AutoTune> rig(kRate, block);
        AutoTune& fx = rig.fx();
        fx.setParameter(Scale, option(Chromatic, 14));
        const std::vector<float> x = voicetest::voice(450.0, kRate, int32_t(0.5f * kRate));
        std::vector<float> y = rig.runMono(x);
        // From 200 ms on.
        const std::vector<float> settled(y.begin() + int32_t(0.2f * kRate), y.end());
        EXPECT_NEAR(voicetest::frequencyOf(settled, kRate, 0, settled.size() / 2, 100.0, 1000.0), 440.0, 2.0);
        // The meter sits at 0.5 plus the correction in semitones: 12 log2(440/450) is about
        // -0.389, giving about 0.111.
        EXPECT_NEAR(tune(fx), 0.5f + pitchtest::semitones(440.0 / 450.0), 0.02);
        rig.runMono(std::vector<float>(size_t(0.1f * kRate), 0.0f));
        EXPECT_FLOAT_EQ(tune(fx), 0.5f);
    }
}

TEST(AutoTune, OutputShelfIsFlatLowAndRaisedHigh)
{
    voicefx::Direct<AutoTune> rig;
    const AutoTune::Shelf& s = rig.fx().shelf();
    // The shelf's own coefficients are evaluated through biquadGainDb's transfer function, not
    // measured on audio.
    auto gainDb = [&](double hz) { return pitchtest::biquadGainDb(s.b0, s.b1, s.b2, s.a1, s.a2, hz, kRate); };
    EXPECT_NEAR(gainDb(100.0), 0.0, 0.05);
    EXPECT_NEAR(gainDb(16000.0), 3.5, 0.2);
}

TEST(AutoTune, RangeChangeAppliesAtTheNextBlockAndRestartsTheSearch)
{
    voicefx::Direct<AutoTune> rig(kRate, 64);
    AutoTune& fx = rig.fx();
    rig.runMono(voicetest::voice(200.0, kRate, int32_t(0.3f * kRate)));
    const PeriodSearch& search = fx.tuneVoice().periodSearch();
    // The lag bound for the default range: 44100 / 108 / 4, about 102.1.
    EXPECT_FLOAT_EQ(search.largestBound, kRate / 108.0f / 4.0f);
    EXPECT_LT(search.largest, search.largestBound); // adapted to the voice
    // Setting Range alone does not move the bounds; the next line checks that they keep their old
    // value until a block is processed.
    fx.setParameter(Range, 1.0f);                   // "Very High": 205 to 1100 Hz
    EXPECT_FLOAT_EQ(search.largestBound, kRate / 108.0f / 4.0f);
    std::vector<float> one(1, 0.0f), two(1, 0.0f);
    float* channels[2] = {one.data(), two.data()};
    uint32_t flags = 0;
    // Processing one frame is enough to apply the new range: 44100 / 205 / 4 is about 53.8 and
    // 44100 / 1100 / 4 is about 10.0.
    fx.process(channels, channels, 1, &flags, 0);
    EXPECT_FLOAT_EQ(search.largestBound, kRate / 205.0f / 4.0f);
    EXPECT_FLOAT_EQ(search.smallestBound, kRate / 1100.0f / 4.0f);
    // The search restarts at the full new bounds rather than keeping the narrowed values it had
    // adapted to the voice.
    EXPECT_FLOAT_EQ(search.largest, search.largestBound);
    EXPECT_FLOAT_EQ(search.smallest, search.smallestBound);
}

} // namespace autotune_test
