// The pitch-correction voice on its own, driven by a test owner that asks
// for a minor third up: the output pitch and formants measured by the test's
// own estimators, silence, the lock cross-fade and the detection options.
#include "AllocationCounter.h"
#include "AutoTuneVoice.h"
#include "PitchCorrectionSignals.h"
#include "PitchInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace autotune_voice_test {

using namespace Zel::Q2;

namespace {

constexpr float kRate = 44100.0f;

// A test owner that asks for a pitch a minor third up, a factor of 2^(3/12), about 1.189, and
// counts its voiced and unvoiced requests.
struct ThirdUp : AutoTuneVoiceUser {
    float correctFrequency(int32_t, bool voiced, float f, float) override
    {
        voiced ? ++voicedCalls : ++unvoicedCalls;
        return f * std::pow(2.0f, 3.0f / 12.0f);
    }
    int32_t voicedCalls = 0, unvoicedCalls = 0;
};

struct VoiceRig {
    explicit VoiceRig(bool formant = false, float rate = kRate) : rate(rate)
    {
        input.allocate(int32_t(0.1f * rate), rate);
        voice.reset(rate, true, 0.0f);
        // Lag bounds for 108 to 600 Hz with the same divide-by-four scaling: at 44.1 kHz about
        // 102.1 and 18.4.
        voice.setLagBounds(rate / 108.0f / 4.0f, rate / 600.0f / 4.0f); // "Mid"
        // Two periods of 108 Hz plus 10 samples: about 826.7 samples at 44.1 kHz.
        voice.baseDelay = 2.0f * rate / 108.0f + 10.0f;
        voice.formantPreserving = formant;
        // Plain mode turns on refinement and detection option 1; formant mode uses neither and
        // takes option 0, whose thresholds are 0.4 and 0.6.
        voice.refinement = !formant;
        voice.setDetection(formant ? 0 : 1);
        voice.connect(0, &owner, &input);
    }
    std::vector<float> run(const std::vector<float>& x)
    {
        std::vector<float> out(x.size());
        runInto(x, out);
        return out;
    }
    void runInto(const std::vector<float>& x, std::vector<float>& out)
    {
        // One push and one tick per sample, so out[i] lines up with x[i].
        for (size_t i = 0; i < x.size(); ++i) {
            input.push(x[i]);
            out[i] = voice.tick();
        }
    }
    float rate;
    ThirdUp owner;
    PitchInput input;
    AutoTuneVoice voice;
};

const float kThird = 200.0f * std::pow(2.0f, 3.0f / 12.0f); // 237.8 Hz

} // namespace

TEST(AutoTuneVoice, MovesAPulseTrainToTheOwnersFrequencyInBothModes)
{
    for (bool formant : {false, true}) {
        for (float rate : {44100.0f, 96000.0f}) {
            SCOPED_TRACE(testing::Message() << (formant ? "formant" : "plain") << " at " << rate);
            VoiceRig rig(formant, rate);
            const std::vector<float> x = voicetest::voice(200.0, rate, int32_t(rate));
            std::vector<float> y(x.size());
            {
                // Every tick must run without allocating; only the ticks are inside the scope, not
                // the setup.
                zel::test::NoAllocationScope noAllocation("voice ticks");
                rig.runInto(x, y);
            }
            EXPECT_TRUE(rig.voice.locked());
            // Measures the last 0.3 s, which must be within 1% of the third above 200 Hz.
            EXPECT_NEAR(pitchtest::tailFrequency(y, rate, 0.3), kThird, 0.01 * kThird);
        }
    }
}

TEST(AutoTuneVoice, PlainModeMovesTheFormantAndTheFormantModeKeepsIt)
{
    const std::vector<float> x = voicetest::voice(200.0, kRate, int32_t(kRate), {1000.0});
    const size_t from = size_t(0.5f * kRate);
    // The spectral centre of the input's harmonics between 400 and 2400 Hz, taken from 0.5 s
    // onwards.
    const double in = pitchtest::envelopeCentre(x, 200.0, kRate, from, 400.0, 2400.0);
    EXPECT_NEAR(in, 1000.0, 50.0); // the fixture's own formant
    VoiceRig plain(false), kept(true);
    // Each output is measured at the new harmonic spacing, kThird, since its harmonics have moved.
    const double moved = pitchtest::envelopeCentre(plain.run(x), kThird, kRate, from, 400.0, 2400.0);
    const double stays = pitchtest::envelopeCentre(kept.run(x), kThird, kRate, from, 400.0, 2400.0);
    // Plain mode should move the centre by the pitch ratio, about 1.189; formant mode should keep
    // it where it was.
    EXPECT_NEAR(moved / in, kThird / 200.0, 0.05);
    EXPECT_NEAR(stays / in, 1.0, 0.05);
}

TEST(AutoTuneVoice, SilenceStaysUnlockedAndSilent)
{
    VoiceRig rig;
    const std::vector<float> y = rig.run(std::vector<float>(size_t(kRate / 2), 0.0f));
    EXPECT_FALSE(rig.voice.locked());
    EXPECT_EQ(rig.owner.voicedCalls, 0);
    EXPECT_GT(rig.owner.unvoicedCalls, 50); // about every 0.9 x 300 Hz period
    // 44100 x 0.0033333 is about 146.9985, which truncates to a 146-sample grain.
    EXPECT_EQ(rig.voice.currentGrain().length, int32_t(kRate * 0.0033333f));
    for (float v : y)
        ASSERT_EQ(v, 0.0f);
}

TEST(AutoTuneVoice, ALockAfterUnvoicedInputCrossFadesInASixThousandthOfASecond)
{
    for (float rate : {44100.0f, 48000.0f}) {
        VoiceRig rig(false, rate);
        // A quarter second of silence first, so the lock comes after unvoiced input.
        rig.run(std::vector<float>(size_t(rate / 4), 0.0f));
        const std::vector<float> x = voicetest::voice(200.0, rate, int32_t(rate / 2));
        bool seen = false;
        for (float v : x) {
            // The lock state is read before each tick to catch the exact tick on which locking
            // happens.
            const bool before = rig.voice.locked();
            rig.input.push(v);
            rig.voice.tick();
            if (!before && rig.voice.locked()) {
                // rate / 6000 truncated: 7.35 becomes 7 at 44.1 kHz and 8 at 48 kHz, so the
                // increments are 1/7 and 1/8.
                EXPECT_FLOAT_EQ(rig.voice.fadeIncrement, 1.0f / float(int32_t(rate / 6000.0f))) << rate;
                seen = true;
                break;
            }
        }
        EXPECT_TRUE(seen) << rate;
    }
}

TEST(AutoTuneVoice, DetectionOptionsSetTheThresholds)
{
    struct Case {
        int32_t option;
        float low, high;
    };
    const Case cases[] = {{0, 0.4f, 0.6f}, {1, 0.7f, 1.1f}, {2, 0.85f, 1.3f}, {3, 1.0f, 1.5f}, {4, 1.1f, 1.6f}};
    AutoTuneVoice voice;
    for (const Case& c : cases) {
        // lockTarget is set to 3 before each call, so the check below shows that a valid option
        // resets it to 10.
        voice.lockTarget = 3;
        voice.setDetection(c.option);
        EXPECT_FLOAT_EQ(voice.detectionLow, c.low) << c.option;
        EXPECT_FLOAT_EQ(voice.detectionHigh, c.high) << c.option;
        EXPECT_EQ(voice.lockTarget, 10);
    }
    for (int32_t other : {5, -1, 1000}) {
        voice.lockTarget = 3;
        voice.setDetection(other);
        // Out-of-range options leave the thresholds as option 4 set them and lockTarget at 3.
        EXPECT_FLOAT_EQ(voice.detectionLow, 1.1f);
        EXPECT_FLOAT_EQ(voice.detectionHigh, 1.6f);
        EXPECT_EQ(voice.lockTarget, 3);
    }
}

} // namespace autotune_voice_test
