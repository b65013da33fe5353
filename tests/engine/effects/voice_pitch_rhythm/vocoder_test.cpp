// The vocoder (both names): control interval per rate, the modulator's
// formant imposed on a noise carrier in both engines, input roles, the
// formant-shifted analysis length, held envelopes and cleared band records.
#include "AllocationCounter.h"
#include "VoiceEffectRig.h"
#include "Vocoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vocoder_test {

using namespace Zel::Q2;
using namespace VocoderParameters;
using voicetest::Resonator;

namespace {

// Mode values for the two engines.
constexpr float kDigital = 0.0f, kAnalog = 1.0f;

// Mean power of x[from..] in a narrow band around hz (the test's own filter).
double bandPower(const std::vector<float>& x, double hz, double rate, size_t from)
{
    // Two resonators in series narrow the band around hz, with 150 passed as their width.
    Resonator a(hz, 150.0, rate), b(hz, 150.0, rate);
    double sum = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double y = b.tick(a.tick(x[i]));
        // Samples before from are left out so that filter settling does not count. from must be
        // below x.size().
        if (i >= from)
            sum += y * y;
    }
    return sum / double(x.size() - from);
}

// A power ratio in dB, so 100 is 20 dB.
double db(double ratio) { return 10.0 * std::log10(ratio); }

// The vocoder's output for a modulator with one formant and a noise carrier.
std::vector<float> vocode(float mode, double formant, float rate = 44100.0f, bool midiName = false)
{
    effecttest::EffectRig<Vocoder> rig(rate, 512);
    // Replaces the rig's effect with one built with the MIDI-name flag, so both names of the
    // vocoder can be tested.
    rig.fx = std::make_unique<Vocoder>(nullptr, &rig.info, midiName);
    rig.fx->setParameter(Mode, mode);
    rig.fx->prepare(&rig.info);
    const int32_t n = int32_t(rate);
    // One second of 150 Hz voice with both formants at the given frequency forms the modulator.
    const std::vector<float> modulator = voicetest::voice(150.0, rate, n, {formant, formant});
    const std::vector<float> carrier = effecttest::noise(n, 19);
    // The modulator goes in on the left and the noise carrier on the right, and only the left
    // output is returned.
    effecttest::StereoRun run(modulator, carrier);
    run.through(*rig.fx, 512);
    return run.left;
}

} // namespace

TEST(Vocoder, ControlIntervalFollowsTheRateAndIsNeverZero)
{
    // Doubling the rate doubles the interval, and rates of 16 and 8 kHz give 1, not 0.
    const std::pair<float, int32_t> cases[] = {
        {44100.0f, 2}, {48000.0f, 2}, {88200.0f, 4}, {96000.0f, 4}, {16000.0f, 1}, {8000.0f, 1}};
    for (const auto& [rate, interval] : cases) {
        voicefx::Direct<Vocoder> rig(rate);
        EXPECT_EQ(rig.fx().controlInterval(), interval) << rate;
    }
    // Below 22 kHz the engines still run.
    for (float mode : {kDigital, kAnalog}) {
        const std::vector<float> out = vocode(mode, 1000.0, 16000.0f);
        // At 16 kHz both engines must still put power into the 1 kHz band after 0.5 s.
        EXPECT_GT(bandPower(out, 1000.0, 16000.0, 8000), 1e-8) << mode;
    }
}

TEST(Vocoder, TheModulatorsFormantShapesTheCarrierInBothEngines)
{
    for (float mode : {kDigital, kAnalog}) {
        for (bool midiName : {false, true}) {
            SCOPED_TRACE(testing::Message() << (mode == kDigital ? "Digital" : "Analog") << midiName);
            const std::vector<float> low = vocode(mode, 1000.0, 44100.0f, midiName);
            // Skipping 0.25 s, a 1 kHz formant must leave the 1 kHz band at least 20 dB over the 4
            // kHz band.
            const double at1k = bandPower(low, 1000.0, 44100.0, 11025);
            const double at4k = bandPower(low, 4000.0, 44100.0, 11025);
            EXPECT_GT(db(at1k / at4k), 20.0);
            const std::vector<float> high = vocode(mode, 3000.0, 44100.0f, midiName);
            const double moved1k = bandPower(high, 1000.0, 44100.0, 11025);
            const double moved3k = bandPower(high, 3000.0, 44100.0, 11025);
            // Moving the formant to 3 kHz must raise 3 kHz at least 10 dB over 1 kHz.
            EXPECT_GT(db(moved3k / moved1k), 10.0);
        }
    }
}

TEST(Vocoder, RightModulatorSwapsTheInputsAndBothOutputsAreEqual)
{
    const std::vector<float> voice = voicetest::voice(150.0, 44100.0, 22050, {700, 1200});
    const std::vector<float> noise = effecttest::noise(22050, 5);
    for (float mode : {kDigital, kAnalog}) {
        voicefx::Direct<Vocoder> left, right;
        left.fx().setParameter(Mode, mode);
        right.fx().setParameter(Mode, mode);
        // Modulator 1.0 takes the right input as the modulator, so swapping the inputs must give
        // the same output bit for bit.
        right.fx().setParameter(Modulator, 1.0f);
        left.fx().prepare(&left.rig.info);
        right.fx().prepare(&right.rig.info);
        const auto [a, a2] = left.run(voice, noise);
        const auto [b, b2] = right.run(noise, voice);
        double power = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i], b[i]) << i;
            // The output must also be the same on both channels.
            ASSERT_EQ(a[i], a2[i]) << i;
            ASSERT_EQ(b[i], b2[i]) << i;
            power += double(a[i]) * a[i];
        }
        // The power check stops silence from passing as equal output.
        EXPECT_GT(power, 1e-3) << mode;
    }
}

TEST(Vocoder, FormantShiftSetsTheAnalysedLength)
{
    // Formant 0 analyses 720 samples, +12 semitones halves it to 360, and -12 gives 1438. The
    // value maps -12..+12 semitones onto 0..1.
    const std::pair<float, int32_t> cases[] = {{0.0f, 720}, {12.0f, 360}, {-12.0f, 1438}};
    const std::vector<float> voice = voicetest::voice(150.0, 44100.0, 4000);
    for (const auto& [semitones, length] : cases) {
        voicefx::Direct<Vocoder> rig;
        rig.fx().setParameter(Mode, kDigital);
        rig.fx().setParameter(Formant, (semitones + 12.0f) / 24.0f);
        rig.fx().prepare(&rig.rig.info);
        float* channels[2];
        std::vector<float> l = voice, r = effecttest::noise(4000, 2);
        channels[0] = l.data();
        channels[1] = r.data();
        uint32_t flags = 0;
        // One 4000-sample block sets the analysis length without allocating.
        EXPECT_NO_ALLOCATION(rig.fx().process(channels, channels, 4000, &flags, 0));
        EXPECT_EQ(rig.fx().analysisLength(), length) << semitones;
    }
}

TEST(Vocoder, FullReleaseHoldsEveryEnvelope)
{
    voicefx::Direct<Vocoder> rig(44100.0f, 441);
    Vocoder& fx = rig.fx();
    // Release 0.99 is expected to hold every envelope, so none may fall in the loop below.
    fx.setParameter(Release, 0.99f);
    fx.prepare(&rig.rig.info);
    const std::vector<float> voice = voicetest::voice(150.0, 44100.0, 441, {500, 1500, 2500});
    const std::vector<float> silence(441, 0.0f), noise = effecttest::noise(441, 9);
    // Twenty blocks of voice build the envelopes up before the check.
    for (int b = 0; b < 20; ++b)
        rig.run(voice, noise);
    std::vector<float> before(size_t(fx.bandCount()));
    for (int32_t i = 0; i < fx.bandCount(); ++i)
        before[size_t(i)] = fx.bandEnvelope(i);
    EXPECT_GT(*std::max_element(before.begin(), before.end()), 0.0f);
    for (int b = 0; b < 40; ++b) {
        // Odd blocks are silent. Even at a full release no band envelope may drop below its value
        // from the block before.
        rig.run(b % 2 ? silence : voice, noise);
        for (int32_t i = 0; i < fx.bandCount(); ++i) {
            ASSERT_GE(fx.bandEnvelope(i), before[size_t(i)]) << b << " " << i;
            before[size_t(i)] = fx.bandEnvelope(i);
        }
    }
}

TEST(Vocoder, BandsThatReturnStartCleared)
{
    voicefx::Direct<Vocoder> rig(44100.0f, 441);
    Vocoder& fx = rig.fx();
    fx.setParameter(Bands, 1.0f); // 24
    fx.prepare(&rig.rig.info);
    const std::vector<float> voice = voicetest::voice(150.0, 44100.0, 441, {500, 1500, 2500});
    const std::vector<float> noise = effecttest::noise(441, 4);
    for (int b = 0; b < 10; ++b)
        rig.run(voice, noise);
    ASSERT_EQ(fx.bandCount(), 24);
    // Shrinking to 4 bands leaves the records from 4 to 23 untouched and still nonzero.
    fx.setParameter(Bands, 0.0f); // 4
    rig.run(voice, noise);
    EXPECT_EQ(fx.bandCount(), 4);
    int32_t held = 0;
    for (int32_t i = 4; i < 24; ++i)
        held += fx.bandEnvelope(i) != 0.0f;
    EXPECT_EQ(held, 20) << "records beyond the count keep their states";
    fx.setParameter(Bands, 1.0f);
    const std::vector<float> one(1, 0.0f);
    // A single sample is enough to apply the new count. The 20 bands that return must start at
    // zero, while band 0 keeps its envelope.
    rig.run(one, one);
    EXPECT_EQ(fx.bandCount(), 24);
    for (int32_t i = 4; i < 24; ++i)
        EXPECT_EQ(fx.bandEnvelope(i), 0.0f) << i;
    EXPECT_NE(fx.bandEnvelope(0), 0.0f);
}

} // namespace vocoder_test
