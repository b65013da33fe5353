// ElectricPianoModel: its table, pitch and key range, velocity, attack
// modes, bell and pickup routing, decay time, voice limits, the tremolo
// and the noise columns.
#include "AnalogueEpRigs.h"

#include "AllocationCounter.h"
#include "VintageTremolo.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace electricpiano_test {

using namespace Zel::Q2;
using namespace analogueep;
using bassvocal::peakFrequency;
using E = ElectricPianoModel;

namespace {

// Sample rate the rigs run at, used to turn frame counts into seconds and to locate spectral
// peaks.
constexpr double kRate = 44100.0;

TEST(ElectricPiano, TableTextsAndProperties)
{
    PianoRig rig("ElectricPianoModel");
    ASSERT_NE(rig.part, nullptr);
    // The expected rows cover 0 to 32 except 30, which is compared by pointer with the tremolo's
    // descriptor 2.
    EXPECT_EQ(rig.part->getNumParameters(false), 33);
    EXPECT_EQ(rig.part->getNumParameters(true), 33);
    expectRows(rig.part, {{0, "PickupOn", "Pickup On", 1.0f, 0, 0},
                          {1, "PickupType", "Pickup Type", 0.0f, 0, 0},
                          {2, "PickupHeight", "Pickup Height", 1.0f, 0, 0},
                          {3, "PickupDistance", "Pickup Distance", 0.5f, 0, 0},
                          {4, "PickupKeytrack", "Pickup Keytrack", 0.5f, 0, 0},
                          {5, "VeloToLevel", "Velocity To Level", 0.3f, 0, 0},
                          {6, "VeloToCharacter", "Velocity To Character", 1.0f, 0, 0},
                          {7, "Decay", "Decay", 0.5f, 0, 0},
                          {8, "DecayKeytrack", "Decay Keytrack", 0.5f, 0, 0},
                          {9, "Attack", "Attack", 0.5f, 0, 0},
                          {10, "AttackMode", "Peak Length", 0.1f, 0, 0},
                          {11, "AttackVelo", "Velocity To Attack", 0.0f, 0, 0},
                          {12, "Release", "Release", 0.1f, 0, 0},
                          {13, "BellOn", "Bell On", 1.0f, 0, 0},
                          {14, "BellMix", "Bell Mix", 0.0f, 0, 0},
                          {15, "BellPUMix", "Bell Dry/Pickup", 0.0f, 0, 0},
                          {16, "BellKeytrack", "Bell Keytracking", 0.5f, 0, 0},
                          {17, "BellDecay", "Bell Decay", 0.2f, 0, 0},
                          {18, "BellTune", "Bell Tuning", 0.5f, 0, 0},
                          {19, "BellKey2Tune", "Bell Tune Keytracking", 1.0f, 0, 0},
                          {20, "NoiseOn", "Noise On", 1.0f, 0, 0},
                          {21, "NoiseMix", "Noise Mix", 0.0f, 0, 0},
                          {22, "NoiseDecay", "Noise Decay", 0.5f, 0, 0},
                          {23, "NoiseFreq", "Noise Frequency", 0.8f, 0, 0},
                          {24, "NoiseRand", "Noise Random", 0.0f, 0, 0},
                          {25, "NoiseFreqKeytrack", "Noise Frequency Keytrack", 0.5f, 0, 0},
                          {26, "NoiseAttack", "Noise Attack", 1.0f, 0, 0},
                          {27, "TremoloOn", "Tremolo On", 1.0f, 0, 0},
                          {28, "TremoloDepth", "Tremolo Depth", 0.0f, 0, 0},
                          {29, "TremoloSync", "Tremolo Sync", 1.0f, 0, 0},
                          {31, "TremoloMode", "Tremolo Mode", 1.0f, 0, 2},
                          {32, "Polyphony", "Polyphony", 0.25f, 3, 0}});
    // Row 30 is the tremolo's own Rate row; its value is the module's.
    EXPECT_EQ(rig.part->getParameterDescriptor(30), rig.module->tremolo().getParameterDescriptor(2));
    EXPECT_STREQ(rig.part->getParameterDescriptor(1)->help, "Electromagnetic / electrostatic mix");
    // valueText shows a value through its row's type. Pickup Type reads "El-Static" at 0 and "50%
    // El-Mag." at 0.75, and Attack runs from "100% Hard" at 0 to "100% Soft" at 1.
    EXPECT_EQ(bassvocal::valueText(rig.part, 1, 0.0f), "El-Static");
    EXPECT_EQ(bassvocal::valueText(rig.part, 1, 0.75f), "50% El-Mag.");
    EXPECT_EQ(bassvocal::valueText(rig.part, 9, 0.0f), "100% Hard");
    EXPECT_EQ(bassvocal::valueText(rig.part, 9, 1.0f), "100% Soft");
    EXPECT_EQ(bassvocal::valueText(rig.part, 32, 1.0f), "48");
    int32_t size = 0;
    const auto* info = static_cast<const int32_t*>(rig.part->getProperty(zel::fourCC("CADi"), &size));
    // CADi answers five int32 values, hence 20 bytes. rand hands back the module's randomizer with
    // size 56, CADs a 4-byte value, and an unknown code null with size 0.
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<int32_t>(info, info + 5), (std::vector<int32_t>{2, 2, 1, 1, 5}));
    EXPECT_EQ(rig.part->getProperty(zel::fourCC("rand"), &size),
              static_cast<AbstractRandomizerModel*>(&rig.module->randomizer()));
    EXPECT_EQ(size, 56);
    EXPECT_NE(rig.part->getProperty(zel::fourCC("CADs"), &size), nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(rig.part->getProperty(zel::fourCC("none"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(ElectricPiano, Note93Plays440HzAndLowNotesAreIgnored)
{
    PianoRig rig("ElectricPianoModel");
    // With no bell or noise and the longest decay, the spectral peak between 400 and 480 Hz must
    // be 440 Hz within 0.2 %, or 0.88 Hz.
    rig.part->setParameter(E::BellMix, 0.0f);
    rig.part->setParameter(E::NoiseOn, 0.0f);
    rig.part->setParameter(E::Decay, 1.0f);
    rig.start(93, 127);
    const auto s = rig.collect(44100);
    EXPECT_NEAR(peakFrequency(s, kRate, 400.0, 480.0, 4410), 440.0, 0.88);
    // Keys 0 to 23 are accepted, since start returns true, yet add no voice. Key 24 adds one with
    // model key 0, and key 84 gives model key 60 below, so the model key is the MIDI key minus 24
    // and key 93 plays model key 69.
    for (int key = 0; key <= 23; ++key)
        EXPECT_TRUE(rig.start(key, 100)) << key;
    EXPECT_EQ(rig.voices(), 1);
    rig.start(24, 100);
    EXPECT_EQ(rig.voices(), 2);
    EXPECT_EQ(rig.voice()->key, 0);
}

TEST(ElectricPiano, VelocityAttackAndLevel)
{
    const struct {
        float attack;
        int velocity;
        bool hard;
    } cases[] = {{0.0f, 127, true}, {1.0f, 127, false}, {0.5f, 64, true}};
    for (const auto& c : cases) {
        PianoRig rig("ElectricPianoModel");
        rig.part->setParameter(E::Attack, c.attack);
        rig.start(72, c.velocity);
        ElectricPianoVoice* v = rig.voice();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->hard, c.hard) << c.attack;
        // Velocity maps as u = 0.0048664 × velocity and levelFactor = 0.3u(u + 1) + 0.7. At 127, u
        // ≈ 0.618 and u(u + 1) ≈ 1, giving 1; at 64, u ≈ 0.311 gives about 0.823.
        const float u = 0.0048664f * float(c.velocity);
        EXPECT_NEAR(v->levelFactor, 0.3f * u * (u + 1.0f) + 0.7f, 1e-5f);
        if (c.velocity == 127) {
            EXPECT_NEAR(v->levelFactor, 1.0f, 1e-4f);
        }
        // A hard attack starts the peak at 5 and multiplies it each frame by k, where 0.1 is the
        // default Peak Length. With k ≈ 0.9921, after 100 frames the peak is about 5 × 0.454 ≈
        // 2.27.
        if (c.attack == 0.0f) {
            EXPECT_FLOAT_EQ(v->peak, 5.0f);
            const float k = std::exp(-std::exp(2.3f - 2.3f * 0.1f) * 44.0f / 44100.0f);
            rig.render(100);
            EXPECT_NEAR(v->peak, 5.0f * std::pow(k, 100.0f), 1e-3f);
        }
        // With Attack at 1 the ramp is still below 1 after 8000 frames and reaches 1 by 9000,
        // between about 0.18 and 0.2 s.
        if (c.attack == 1.0f) {
            rig.collect(8000);
            EXPECT_LT(v->ramp, 1.0f);
            rig.collect(1000);
            EXPECT_GE(v->ramp, 1.0f);
        }
    }
}

// Peak of a note's output with the settings given.
float notePeak(const std::vector<std::pair<int32_t, float>>& settings, int key = 72)
{
    // Each call builds a fresh rig, so settings never carry from one call to the next. It plays
    // the key at velocity 127 and returns the peak of 8192 frames.
    PianoRig rig("ElectricPianoModel");
    for (const auto& [i, v] : settings)
        rig.part->setParameter(i, v);
    rig.start(key, 127);
    return bassvocal::peakOf(rig.collect(8192));
}

TEST(ElectricPiano, BellAndPickupRouting)
{
    PianoRig rig("ElectricPianoModel");
    rig.part->setParameter(E::BellMix, 1.0f);
    rig.part->setParameter(E::BellPUMix, 0.0f);
    // BellPUMix splits the bell between the dry path and the pickups. At 0 it goes all dry with
    // gain above 2, at 1 all into the pickups with gain above 0.9, and BellOn 0 zeroes both.
    EXPECT_EQ(rig.module->bellPickupGain(), 0.0f);
    EXPECT_GT(rig.module->bellDryGain(), 2.0f);
    rig.part->setParameter(E::BellPUMix, 1.0f);
    EXPECT_EQ(rig.module->bellDryGain(), 0.0f);
    EXPECT_GT(rig.module->bellPickupGain(), 0.9f);
    rig.part->setParameter(E::BellOn, 0.0f);
    EXPECT_EQ(rig.module->bellPickupGain() + rig.module->bellDryGain(), 0.0f);

    // Pickups off: silent unless the dry bell or the noise plays.
    const float quiet = notePeak({{E::PickupOn, 0.0f}, {E::BellMix, 0.0f}, {E::NoiseMix, 0.0f}});
    // With the pickups off and no bell or noise mix, the output is exactly zero, not merely quiet.
    EXPECT_EQ(quiet, 0.0f);
    EXPECT_GT(notePeak({{E::PickupOn, 0.0f}, {E::BellMix, 1.0f}, {E::NoiseMix, 0.0f}}), 1e-3f);
    EXPECT_GT(notePeak({{E::PickupOn, 0.0f}, {E::BellMix, 0.0f}, {E::NoiseMix, 1.0f}}), 1e-4f);
    // Bell into the pickups only: still silent with the pickups off.
    EXPECT_EQ(notePeak({{E::PickupOn, 0.0f}, {E::BellMix, 1.0f}, {E::BellPUMix, 1.0f}, {E::NoiseMix, 0.0f}}), 0.0f);
    // With the pickups on and both bell and noise mix at 0, the pickup tone alone exceeds 1e-3.
    EXPECT_GT(notePeak({{E::BellMix, 0.0f}, {E::NoiseMix, 0.0f}}), 1e-3f);
}

TEST(ElectricPiano, DecayHalfAtModelKey60ReachesAThousandthIn147Seconds)
{
    // 64-frame blocks set the resolution of the measured decay time to about 1.45 ms.
    PianoRig rig("ElectricPianoModel", 44100.0f, 64);
    rig.start(84, 127);
    ElectricPianoVoice* v = rig.voice();
    ASSERT_NE(v, nullptr);
    // Key 84 plays model key 60, and at velocity 127 the starting amplitude is 1.
    EXPECT_EQ(v->key, 60);
    EXPECT_NEAR(v->amplitude0, 1.0f, 1e-4f);
    int frames = 0;
    // Renders until the amplitude falls to a thousandth, capped at five seconds. With Decay at its
    // default 0.5 this must take 1.47 s within 5 %.
    while (v->amplitude > 0.001f && frames < 5 * 44100) {
        rig.render();
        frames += 64;
    }
    EXPECT_NEAR(frames / kRate, 1.47, 1.47 * 0.05);
}

TEST(ElectricPiano, VoiceLimitsFadeTheQuietestAndAChangeFreesVoices)
{
    PianoRig rig("ElectricPianoModel", 44100.0f, 64);
    rig.patch->maxPolyphony = 0; // the patch's own limit is 32
    // Polyphony 1 takes effect at the next render, after which maxVoices reads 48.
    rig.part->setParameter(E::Polyphony, 1.0f);
    rig.render();
    ASSERT_EQ(rig.module->maxVoices, 48);
    ElectricPianoVoice* soft = nullptr;
    for (int n = 0; n < 48; ++n) {
        // Keys 40 to 87 each get a voice at velocity 120, except the sixth, key 45, at velocity 5.
        // That makes it the quietest when key 100 asks for a 49th voice.
        rig.start(40 + n, n == 5 ? 5 : 120);
        if (n == 5)
            soft = rig.voice();
        rig.render();
    }
    ASSERT_NE(soft, nullptr);
    EXPECT_EQ(rig.voices(), 48);
    rig.start(100, 120);
    EXPECT_EQ(soft->state, 0) << "the quietest is fading";
    const float last = soft->lastLeft;
    rig.render(1);
    // The fading voice's last left sample shrinks by exp(−400/44100) ≈ 0.9910 per frame.
    EXPECT_NEAR(soft->lastLeft, last * std::exp(-400.0f / 44100.0f), 1e-6f);
    for (int b = 0; b < 40; ++b)
        rig.render();
    // After 40 more blocks, about 58 ms, the count is again 48, so the faded voice has made room
    // for key 100.
    EXPECT_EQ(rig.voices(), 48);

    // Polyphony 0.5 sets a limit of 25. The change frees every voice at the next block, not only
    // those above the new limit.
    rig.part->setParameter(E::Polyphony, 0.5f);
    EXPECT_EQ(rig.voices(), 48) << "freed at the next block";
    rig.render();
    EXPECT_EQ(rig.voices(), 0);
    EXPECT_EQ(rig.module->maxVoices, 25);
}

TEST(ElectricPiano, TremoloDepthModulatesTheLevelAtItsRate)
{
    // 441-frame blocks last 10 ms, so the per-block level series is sampled at 100 Hz, the rate
    // passed to peakFrequency.
    PianoRig rig("ElectricPianoModel", 44100.0f, 441);
    rig.part->setParameter(E::Decay, 1.0f);
    rig.part->setParameter(E::NoiseOn, 0.0f);
    rig.part->setParameter(E::TremoloSync, 0.0f);
    rig.part->setParameter(E::TremoloMode, 0.0f);
    rig.part->setParameter(E::TremoloRate, 0.5f);
    rig.part->setParameter(E::TremoloDepth, 1.0f);
    // hz is the plain rate the descriptor gives for 0.5, the value set above with sync off.
    const double hz = rig.part->getParameterDescriptor(E::TremoloRate)->type->getPlainValue(0.5f);
    rig.start(72, 127);
    // Level per 10 ms block over four seconds.
    std::vector<float> level;
    for (int b = 0; b < 400; ++b) {
        rig.render();
        double sum = 0.0;
        for (float x : rig.out[0])
            sum += double(x) * x;
        // Each entry is the RMS of the block's 441 frames.
        level.push_back(float(std::sqrt(sum / 441.0)));
    }
    // The level's strongest cycle, searched between half and one and a half times hz, must lie
    // within 2 % of hz.
    EXPECT_NEAR(peakFrequency(level, 100.0, hz * 0.5, hz * 1.5, 50), hz, hz * 0.02);
    // The first 50 blocks, half a second, are left out of the depth check, where the lowest level
    // must be under half the highest.
    const float lo = *std::min_element(level.begin() + 50, level.end());
    const float hi = *std::max_element(level.begin() + 50, level.end());
    EXPECT_LT(lo, 0.5f * hi);
}

TEST(ElectricPiano, NoiseVoicesReadRefreshedColumnsAndLongBlocksRenderInPieces)
{
    // A noise voice behind a voice without noise reads the second column.
    PianoRig rig("ElectricPianoModel", 44100.0f, 30000);
    rig.part->setParameter(E::PickupOn, 0.0f);
    rig.part->setParameter(E::BellMix, 0.0f);
    rig.part->setParameter(E::NoiseMix, 1.0f);
    rig.part->setParameter(E::NoiseDecay, 1.0f);
    rig.start(60, 127);
    // NoiseMix drops to 0 before the second note. So voice(0), the second note, has no noise,
    // while voice(1), the first, does.
    rig.part->setParameter(E::NoiseMix, 0.0f);
    rig.start(64, 127);
    ASSERT_FALSE(rig.voice(0)->noiseOn);
    ASSERT_TRUE(rig.voice(1)->noiseOn);
    rig.render(30000);
    EXPECT_GT(peakBetween(rig.out[0], 0, 2000), 1e-4f);
    // Noise must still be audible 20000 frames in, and every sample must be finite.
    EXPECT_GT(peakBetween(rig.out[0], 20000, 30000), 1e-5f) << "past the columns' length";
    for (float x : rig.out[0])
        ASSERT_TRUE(std::isfinite(x));
}

TEST(ElectricPiano, BadInputAndRealTime)
{
    PianoRig rig("ElectricPianoModel");
    expectClearsOutputs(rig);
    const float bad[] = {std::nanf(""), -1.0f, 2.0f, std::numeric_limits<float>::infinity()};
    for (float value : bad)
        for (int32_t i = -1; i <= 33; ++i) {
            rig.part->setParameter(i, value);
            const float stored = rig.part->getParameter(i);
            ASSERT_TRUE(stored >= 0.0f && stored <= 1.0f) << i << " " << value;
        }
    for (int32_t i = 0; i < 33; ++i)
        rig.part->setParameter(i, rig.part->getParameterDescriptor(i)->defaultValue);
    rig.render();
    const float nan = std::nanf("");
    // A 48-byte message starting 0x60, key 72 and velocity 100, with NaN in each float from offset
    // 4 to 40, is still handled. A −1 at offset 44 makes midiEvent refuse it.
    uint8_t step[48] = {0x60, 72, 100};
    for (int at = 4; at < 44; at += 4)
        std::memcpy(step + at, &nan, 4);
    EXPECT_TRUE(rig.part->midiEvent(step, 0, 0));
    const float negative = -1.0f;
    std::memcpy(step + 44, &negative, 4);
    EXPECT_FALSE(rig.part->midiEvent(step, 0, 0)) << "a negative length is not handled";
    // A plain 0xE0 message through midi() is not handled, and bend() receives NaN values. The
    // outputs checked afterwards must still be finite.
    EXPECT_FALSE(rig.midi(0xE0, 0, 64));
    bassvocal::bend(rig.part, nan, 12, 12, nan);
    {
        // Inside this scope, note on, render, note off, bend and controller 123 must not allocate.
        // The keys run from 40 to 97 in steps of 3, each at velocity 30 + key.
        zel::test::NoAllocationScope scope("electric piano");
        for (int k = 40; k < 100; k += 3) {
            rig.start(k, 30 + k);
            rig.render(100);
            rig.off(k);
            bassvocal::bend(rig.part, 0.5f);
            rig.render();
        }
        rig.midi(0xB0, 123, 0);
        rig.render();
    }
    for (float x : rig.out[0])
        ASSERT_TRUE(std::isfinite(x));
}

TEST(ElectricPiano, BuildsFromPatchXmlSoundsAndRoundTrips)
{
    // Builds the part from patch XML with these row values, such as Polyphony 23/47, and checks
    // that it sounds and round-trips.
    expectBuildsRoundTripsAndSounds("ElectricPianoModel",
                                    {{1, 0.7f}, {7, 0.25f}, {14, 0.6f}, {31, 0.0f}, {32, 23.0f / 47.0f}});
}

} // namespace

} // namespace electricpiano_test
