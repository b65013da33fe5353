// VocalCords: pitch and octave, scoop, velocity level, sustain pedal and
// the mono legato voice.
#include "BasslineVocalRigs.h"

#include "SynthsLibrary.h"
#include "VocalCords.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vocalcords_test {

using namespace Zel::Q2;
using namespace bassvocal;
using C = VocalCords;

namespace {

constexpr double kRate = 44100.0;

// The rig builds the part through registerSynths and the type name; cords is that same part seen
// as VocalCords, so tests can read voice fields directly.
struct CordsRig : instrumentrig::InstrumentRig {
    CordsRig() : InstrumentRig(&registerSynths, "VocalCords") { cords = static_cast<C*>(part); }
    // Walks from head along nextInUser n times and returns nullptr when fewer than n + 1 voices
    // exist; PolyVoicesAndTheirEnd expects head to be the newest voice.
    VocalCordsVoice* voice(int n = 0) const
    {
        Q2Voice* v = cords->head;
        while (v && n-- > 0)
            v = v->nextInUser;
        return static_cast<VocalCordsVoice*>(v);
    }
    int voices() const { return cords->count; }
    bool start(int key, int velocity = 100) { return noteRecord(part, key, velocity); }
    C* cords = nullptr;
};

// Octave 0.5 leaves key 60 at 261.63 Hz, 0.75 doubles it and 0.25 halves it. Jitter and vibrato
// are zeroed so the spectral peak holds still. target is the frequency per sample, e.g. 261.63 /
// 44100 ≈ 0.005933.
TEST(VocalCords, MiddleCSoundsAtItsPitchAndOctavesDouble)
{
    const struct {
        float octave;
        double hz;
    } cases[] = {{0.5f, 261.63}, {0.75f, 523.25}, {0.25f, 130.81}};
    for (const auto& c : cases) {
        CordsRig rig;
        rig.part->setParameter(C::Jitter, 0.0f);
        rig.part->setParameter(C::VibDepth, 0.0f);
        rig.part->setParameter(C::Octave, c.octave);
        rig.start(60);
        const auto s = rig.collect(2 * 44100);
        // The peak is searched within ±10% of the expected pitch and must match within 0.5%.
        EXPECT_NEAR(peakFrequency(s, kRate, c.hz * 0.9, c.hz * 1.1, 22050), c.hz, c.hz * 0.005) << c.octave;
        EXPECT_NEAR(rig.voice()->target, float(c.hz / kRate), float(c.hz / kRate) * 1e-4f);
    }
}

TEST(VocalCords, ScoopStartsLowAndAReleaseFalls)
{
    CordsRig rig;
    rig.part->setParameter(C::Scoop, 1.0f);
    rig.start(60);
    VocalCordsVoice* v = rig.voice();
    ASSERT_NE(v, nullptr);
    const float f0 = v->target;
    // Full scoop starts the voice at exp(-0.06) ≈ 0.942 of its target, about one semitone low.
    EXPECT_NEAR(v->frequency / f0, std::exp(-0.06f), 1e-5f);
    rig.collect(22050);
    EXPECT_NEAR(v->frequency / f0, 1.0f, 0.01f); // glided up
    rig.off(60);
    // The release lowers the target to exp(-0.03) ≈ 0.970 of the note's pitch.
    EXPECT_NEAR(v->target / f0, std::exp(-0.03f), 1e-5f);
    EXPECT_EQ(v->state, VocalCordsVoice::Released);
}

TEST(VocalCords, VelocityToLevel)
{
    const struct {
        float velLevel;
        int velocity;
        float target;
    } cases[] = {{0.25f, 127, 0.305f}, {1.0f, 127, 0.5f}, {1.0f, 64, 0.5f * float(64 * 64) * 0.000062000123f}};
    for (const auto& c : cases) {
        CordsRig rig;
        rig.part->setParameter(C::VelLevel, c.velLevel);
        rig.start(60, c.velocity);
        EXPECT_NEAR(rig.voice()->levelTarget, c.target, 1e-4f) << c.velLevel << " " << c.velocity;
    }
}

TEST(VocalCords, PedalHoldsAndItsReleaseFadesFast)
{
    CordsRig rig;
    rig.start(60);
    rig.collect(4410);
    // Controller 64 at 127 is the sustain pedal down, so the following note-off leaves the voice
    // Held instead of Released.
    rig.midi(0xB0, 64, 127);
    rig.off(60);
    VocalCordsVoice* v = rig.voice();
    EXPECT_EQ(v->state, VocalCordsVoice::Held);
    rig.collect(4410);
    EXPECT_GT(v->gain, 0.1f);
    // Lifting the pedal releases the held voice with the fast levelRate 0.01.
    rig.midi(0xB0, 64, 0);
    EXPECT_EQ(v->state, VocalCordsVoice::Released);
    EXPECT_FLOAT_EQ(v->levelRate, 0.01f);
    rig.collect(2048); // 0.99^2048: gone within 50 ms
    EXPECT_EQ(rig.voices(), 0);
}

TEST(VocalCords, MonoReturnsToTheHeldNoteWithoutANewAttack)
{
    CordsRig rig;
    rig.part->setParameter(C::Mono, 1.0f);
    rig.part->setParameter(C::Scoop, 0.0f);
    rig.part->setParameter(C::Jitter, 0.0f);
    rig.part->setParameter(C::VibDepth, 0.0f);
    rig.start(60);
    rig.collect(8820);
    VocalCordsVoice* v = rig.voice();
    const float c = v->target;
    // With Mono on, a second key retunes the one existing voice instead of adding another.
    rig.start(64);
    EXPECT_EQ(rig.voices(), 1);
    EXPECT_EQ(v->key, 64);
    rig.collect(44100);
    EXPECT_NEAR(v->frequency / c, std::exp2(4.0f / 12.0f), 0.01f);
    const float gain = v->gain;
    // Releasing the newer key returns to the still-held 60; the voice keeps its gain and glides
    // back over the next second.
    rig.off(64);
    EXPECT_EQ(rig.voices(), 1);
    EXPECT_EQ(v->key, 60);
    EXPECT_EQ(v->state, VocalCordsVoice::Playing);
    EXPECT_FLOAT_EQ(v->target, c);
    EXPECT_FLOAT_EQ(v->gain, gain); // no new attack
    rig.render(64);
    EXPECT_GT(v->frequency / c, 1.2f); // gliding, not jumping
    rig.collect(44100);
    EXPECT_NEAR(v->frequency / c, 1.0f, 0.01f);
    rig.off(60);
    EXPECT_EQ(v->state, VocalCordsVoice::Released);
}

TEST(VocalCords, PolyVoicesAndTheirEnd)
{
    CordsRig rig;
    for (int k : {60, 64, 67})
        rig.start(k);
    EXPECT_EQ(rig.voices(), 3);
    rig.collect(4410);
    rig.midi(0x90, 64, 0); // a raw note-on here is a release
    rig.midi(0x80, 67, 128); // fast
    EXPECT_EQ(rig.voice(0)->state, VocalCordsVoice::Released);
    EXPECT_FLOAT_EQ(rig.voice(0)->levelRate, 0.01f);
    EXPECT_EQ(rig.voice(1)->state, VocalCordsVoice::Released);
    EXPECT_EQ(rig.voice(2)->state, VocalCordsVoice::Playing);
    // Controller 123, all notes off, releases the last voice; 100 ms later the part has none and
    // reports its output silent.
    rig.midi(0xB0, 123, 0);
    rig.collect(4410);
    EXPECT_EQ(rig.voices(), 0);
    EXPECT_TRUE(rig.flags & zelPlugin::kProcessOutputSilent);
}

} // namespace

} // namespace vocalcords_test
