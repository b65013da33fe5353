// VintageBassline: pitch, the oscillator's waves and sub-octave, aliasing,
// slide, accent, release and the keys that never sound.
#include "BasslineVocalRigs.h"

#include "SynthsLibrary.h"
#include "VintageBassline.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vintagebassline_test {

using namespace Zel::Q2;
using namespace bassvocal;
using instrumentrig::componentAt;
using V = VintageBassline;

namespace {

constexpr double kRate = 44100.0;

struct BasslineRig : instrumentrig::InstrumentRig {
    // static_cast assumes that the registered name builds a VintageBassline.
    BasslineRig() : InstrumentRig(&registerSynths, "VintageBassline") { bass = static_cast<V*>(part); }
    // An open, plain filter: no envelope, no resonance, cutoff at the top.
    void open()
    {
        // Zero envelope modulation and resonance, with the cutoff at 1, keep the filter from
        // shaping the harmonics the tests measure.
        part->setParameter(V::EnvMod, 0.0f);
        part->setParameter(V::Reso, 0.0f);
        part->setParameter(V::Cutoff, 1.0f);
    }
    V* bass = nullptr;
};

// Turns an amplitude ratio into decibels: 0.5 gives about -6 dB.
double db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(VintageBassline, Key69SoundsAtHalfOf110HzThroughTheBendFactor)
{
    BasslineRig rig;
    rig.open();
    // The default bend factor halves every pitch. Key 69, 110 Hz before the factor, sounds at 55
    // Hz, found within 0.1%.
    EXPECT_FLOAT_EQ(rig.bass->getBendFactor(), 0.5f);
    rig.note(69, 80);
    const auto s = rig.collect(44100);
    EXPECT_NEAR(peakFrequency(s, kRate, 45.0, 65.0, 4410), 55.0, 0.055);
    // A full bend up by 2 semitones multiplies the 0.5.
    bend(rig.part, 1.0f, 2, 12);
    EXPECT_NEAR(rig.bass->getBendFactor(), 0.5f * std::exp2(2.0f / 12.0f), 1e-6f);
    bend(rig.part, -0.5f, 2, 12);
    EXPECT_NEAR(rig.bass->getBendFactor(), 0.5f * std::exp2(-6.0f / 12.0f), 1e-6f);
}

TEST(VintageBassline, WaveMorphsFromDoubledSawThroughSawToSquare)
{
    // 220 Hz: second harmonic against the fundamental.
    const struct {
        float wave;
        double minDb, maxDb;
    } cases[] = {
        {0.5f, -9.0, -3.0},   // saw: 1/2
        {1.0f, -200.0, -40.0}, // square: no even harmonics
        {0.0f, -3.0, 6.0},    // doubled saw: a strong octave
    };
    for (const auto& c : cases) {
        BasslineRig rig;
        rig.open();
        rig.part->setParameter(V::Wave, c.wave);
        // Key 93 is two octaves above 69: 440 Hz before the factor, 220 Hz after it.
        rig.note(93, 80);
        const auto s = rig.collect(32768);
        const double f1 = componentAt(s, 220.0, kRate, 4096);
        const double f2 = componentAt(s, 440.0, kRate, 4096);
        // The second harmonic over the fundamental must be about -6 dB for the saw, under -40 dB
        // for the square, and -3 to 6 dB for the doubled saw.
        EXPECT_GT(db(f2 / f1), c.minDb) << c.wave;
        EXPECT_LT(db(f2 / f1), c.maxDb) << c.wave;
    }
}

TEST(VintageBassline, SubOctaveAddsASquareAnOctaveBelow)
{
    for (float sub : {0.0f, 1.0f}) {
        BasslineRig rig;
        rig.open();
        rig.part->setParameter(V::Sub, sub);
        rig.note(93, 80);
        const auto s = rig.collect(32768);
        // `ratio` compares the 110 Hz sub with the 220 Hz fundamental; `third` compares 330 Hz,
        // the sub's third harmonic, with the same fundamental.
        const double ratio = componentAt(s, 110.0, kRate, 4096) / componentAt(s, 220.0, kRate, 4096);
        const double third = componentAt(s, 330.0, kRate, 4096) / componentAt(s, 220.0, kRate, 4096);
        if (sub == 0.0f) {
            // Without the sub, nothing at 110 Hz may exceed 0.3% of the fundamental.
            EXPECT_LT(ratio, 0.003);
        } else {
            // Steps of 1.71 and 0.29: a square of 0.71 beside a saw of 1 (4/π · 0.355 against 1/π).
            EXPECT_GT(ratio, 1.1);
            EXPECT_LT(ratio, 1.8);
            EXPECT_GT(third, 0.3); // the square's third harmonic at 3/2 f
        }
    }
}

TEST(VintageBassline, SawAt880HzKeepsAliasesFarBelowTheFundamental)
{
    BasslineRig rig;
    rig.open();
    rig.part->setParameter(V::Drive, 0.0f);
    rig.note(117, 80); // 110 Hz · 2^4 · 0.5 = 880 Hz
    const auto s = rig.collect(44100);
    const double fundamental = componentAt(s, 880.0, kRate, 4410);
    // Harmonics 39 to 50 of 880 Hz fold back below 10 kHz: n = 39 lands at 44100 - 34320 = 9780 Hz
    // and n = 50 at 100 Hz. Each alias must sit 50 dB under the fundamental.
    for (int n = 39; n <= 50; ++n) {
        const double alias = kRate - 880.0 * n; // harmonic n folded back
        ASSERT_LT(alias, 10000.0);
        EXPECT_LT(db(componentAt(s, alias, kRate, 4410) / fundamental), -50.0) << alias;
    }
}

TEST(VintageBassline, OverlappingNotesGlideAndTheFirstAfterSilenceJumps)
{
    BasslineRig rig;
    const float T = 1.0f / 44100.0f;
    rig.note(57, 80);
    // The first note after silence jumps straight to its pitch: key 57 is an octave below 69, so
    // 55 Hz per sample period before the bend factor.
    EXPECT_FLOAT_EQ(rig.bass->getIncrement(), 55.0f * T); // jumped (before the bend factor)
    rig.collect(4410);
    const float envelopeBefore = rig.bass->getEnvelope();
    // The overlapping second note starts a glide without a retrigger. One sample later the
    // increment is still under 56 Hz and the envelope has not risen.
    rig.note(69, 80); // legato: no retrigger
    rig.render(1);
    EXPECT_LT(rig.bass->getIncrement(), 56.0f * T); // still near 55 Hz
    EXPECT_LE(rig.bass->getEnvelope(), envelopeBefore);
    rig.collect(22050);
    // Half a second later the glide has reached 110 Hz within 0.1%.
    EXPECT_NEAR(rig.bass->getIncrement(), 110.0f * T, 1e-3f * 110.0f * T);
    // Back to the held note, then silence and a new note: a jump.
    rig.off(69);
    // Releasing 69 while 57 is still held sends the target back to 55 Hz.
    EXPECT_FLOAT_EQ(rig.bass->getTargetIncrement(), 55.0f * T);
    rig.off(57);
    rig.collect(44100);
    // After a second of silence, key 81 (220 Hz before the factor) jumps at once and restarts the
    // envelope at 1.
    rig.note(81, 80);
    EXPECT_FLOAT_EQ(rig.bass->getIncrement(), 220.0f * T);
    EXPECT_FLOAT_EQ(rig.bass->getEnvelope(), 1.0f);
}

TEST(VintageBassline, AFlaggedNoteMakesTheNextOverlappingNoteRetrigger)
{
    const float T = 1.0f / 44100.0f;
    // The same two notes play with and without the oneShot flag on the first. When it is flagged,
    // the overlapping second note retriggers the envelope and jumps to 110 Hz. Unflagged, it
    // glides from 55 Hz with no retrigger.
    for (uint8_t flag : {0, 1}) {
        BasslineRig rig;
        NoteRecord r;
        r.key = 57;
        r.velocity = 80;
        r.level = 1.0f;
        r.oneShot = flag;
        rig.part->midiEvent(r.bytes(), 0, 0);
        rig.collect(4410);
        noteRecord(rig.part, 69, 80);
        if (flag) {
            EXPECT_FLOAT_EQ(rig.bass->getEnvelope(), 1.0f);
            EXPECT_FLOAT_EQ(rig.bass->getIncrement(), 110.0f * T);
        } else {
            EXPECT_LT(rig.bass->getEnvelope(), 1.0f);
            EXPECT_FLOAT_EQ(rig.bass->getIncrement(), 55.0f * T);
        }
    }
}

TEST(VintageBassline, AccentStartsHigherAndFallsBackQuickly)
{
    const struct {
        int velocity;
        float level;
        float start;
    } cases[] = {{100, 0.5f, 1.0f}, {101, 0.5f, 2.5f}, {127, 1.0f, 4.0f}, {127, 0.0f, 1.0f}};
    for (const auto& c : cases) {
        BasslineRig rig;
        rig.part->setParameter(V::AccentLevel, c.level);
        rig.note(57, c.velocity);
        EXPECT_FLOAT_EQ(rig.bass->getEnvelope(), c.start) << c.velocity;
        rig.render(441);
        // Over 441 samples (10 ms) an accented start decays as exp(-10 t), so 4 falls to about
        // 3.62. An unaccented start decays as exp(-0.583 t), so 1 falls to about 0.994.
        const float expected = c.start > 1.0f ? c.start * std::exp(-10.0f * 441.0f / 44100.0f)
                                              : std::exp(-0.583f * 441.0f / 44100.0f);
        EXPECT_NEAR(rig.bass->getEnvelope(), expected, 2e-3f * expected) << c.velocity;
    }
}

TEST(VintageBassline, ReleaseOfTheLastKeyTakesHalfAMillisecondToTwoAndAHalf)
{
    // Time constant in samples: exp(-(400 + 1200 (1 - wave)²) T).
    const struct {
        float wave;
        double ms;
    } cases[] = {{0.0f, 0.625}, {0.5f, 1.428}, {1.0f, 2.5}};
    for (const auto& c : cases) {
        BasslineRig rig;
        rig.part->setParameter(V::Wave, c.wave);
        rig.note(57, 80);
        rig.collect(2000);
        rig.off(57);
        const float start = rig.bass->getEnvelope();
        int n = 0;
        // Renders one sample at a time until the envelope falls below start / e, capped at 1000
        // samples.
        while (rig.bass->getEnvelope() > start / float(M_E) && n < 1000) {
            rig.render(1);
            ++n;
        }
        EXPECT_NEAR(n, c.ms * 44.1, 1.5) << c.wave;
    }
}

TEST(VintageBassline, KeysZeroAndOneNeverSoundAndActAsReleases)
{
    BasslineRig rig;
    for (int key : {0, 1}) {
        // Keys 0 and 1 at full velocity must produce only exact zeros.
        rig.note(key, 127);
        EXPECT_EQ(peakOf(rig.collect(2048)), 0.0f) << key;
    }
    rig.note(57, 80);
    rig.note(1, 80); // a release of key 1: 57 keeps sounding
    EXPECT_GT(peakOf(rig.collect(2048)), 1e-3f);
}

TEST(VintageBassline, StepRecordsSetPanAndLengthBelowZeroDropsTheNote)
{
    // Builds a 48-byte step record: a type byte, key 57, velocity 90 and floats at fixed offsets,
    // with the length at offset 44.
    uint8_t record[48] = {};
    auto put = [&](int at, float v) { std::memcpy(record + at, &v, 4); };
    record[0] = 0x60;
    record[1] = 57;
    record[2] = 90;
    put(12, 1.0f);
    put(32, 1.0f); // all left
    put(36, 1.0f);
    put(40, 1.0f);
    // A length of -1 drops the note, so the first pass must be silent.
    put(44, -1.0f);
    BasslineRig rig;
    rig.part->midiEvent(record, 0, 0);
    EXPECT_EQ(peakOf(rig.collect(1024)), 0.0f);
    // With length 0.25 the note plays, and pan 1 leaves the right channel under 0.1% of the left.
    put(44, 0.25f);
    rig.part->midiEvent(record, 0, 0);
    rig.collect(22050);
    EXPECT_NEAR(rig.bass->getPan(), 1.0f, 1e-3f);
    EXPECT_LT(peakOf(rig.out[1]), 1e-3f * peakOf(rig.out[0]));
}

TEST(VintageBassline, DisplayFrameFallsToZeroAfterHalfASecondOfSilence)
{
    BasslineRig rig;
    int32_t size = 0;
    // The CADs property returns a pointer to the current display frame, read as an int32.
    auto frame = [&] { return *static_cast<int32_t*>(rig.part->getProperty(zel::fourCC("CADs"), &size)); };
    rig.note(57, 80);
    rig.collect(2048);
    EXPECT_GE(frame(), 17); // Wave 0.5 adds 16
    EXPECT_LE(frame(), 32);
    rig.off(57);
    // 0.6 s of silence after the release is past the half second after which the frame must read
    // 0.
    rig.collect(int32_t(0.6 * 44100));
    EXPECT_EQ(frame(), 0);
}

} // namespace

} // namespace vintagebassline_test
