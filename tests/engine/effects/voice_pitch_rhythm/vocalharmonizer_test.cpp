// The vocal harmonizer: harmony pitches by mode measured by the test's own
// estimator, the chord from MIDI played into a real patch, the EQ, the
// delays by tempo, pan, the lead alone, and a prepare at a lower rate.
#include "PitchCorrectionSignals.h"
#include "VocalHarmonizer.h"
#include "VoiceEffectRig.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vocalharmonizer_test {

using namespace Zel::Q2;
using namespace VocalHarmonizerParameters;
using voicefx::VoiceInstance;

namespace {

constexpr float kRate = 44100.0f;

// Maps an option index to a normalized value over count options, so option(3, 12) is 3/11 and
// option(11, 12) is 1.0.
float option(int32_t index, int32_t count) { return float(index) / float(count - 1); }
// Equal-tempered pitch from A440: note(kC4) = 440 * 2^(-9/12), about 261.6 Hz.
double note(double semitonesFromA440) { return 440.0 * std::pow(2.0, semitonesFromA440 / 12.0); }
// Semitone offsets below A4 for C4, D4, E4, F4 and G4.
constexpr double kC4 = -9.0, kD4 = -7.0, kE4 = -5.0, kF4 = -4.0, kG4 = -2.0;

// One harmony voice, left only (Pan 1 is hard left), no lead, no humanize.
void oneVoice(qxDSP& fx, int32_t mode, int32_t modes, int32_t noteIndex, int32_t notes)
{
    fx.setParameter(LeadVol, 0.0f);
    fx.setParameter(TimeHumanize, 0.0f);
    fx.setParameter(TuneHumanize, 0.0f);
    fx.setParameter(Key, option(3, 12));   // C
    fx.setParameter(Scale, option(0, 14)); // Major
    // Switches off the rows after the first, since On1 + v for v = 1..3 are the other three
    // voices.
    for (int32_t v = 1; v < 4; ++v)
        fx.setParameter(On1 + v, 0.0f);
    // Mode1 and Note1 are set last, because the Note1 options are read against the mode.
    fx.setParameter(Mode1, option(mode, modes));
    fx.setParameter(Note1, option(noteIndex, notes));
}

std::string chordText(qxDSP& fx)
{
    int32_t size = 0;
    // The chord text is read as a property keyed by a four-character code and must be 16 bytes
    // long.
    const char* t = static_cast<const char*>(fx.getProperty(zel::fourCC("gTxt"), &size));
    EXPECT_EQ(size, 16);
    // strnlen keeps the read within 16 bytes even without a terminator, and a null pointer gives
    // an empty string.
    return t ? std::string(t, strnlen(t, 16)) : std::string();
}

struct HarmonizerPatch : voicefx::ModulePatch {
    // Builds a patch around the named effect with one second of voice at the sung pitch. The base
    // is built first, so part already exists when fx is set from it.
    explicit HarmonizerPatch(double sung)
        : ModulePatch("VocalHarmonizer", voicetest::voice(sung, kRate, int32_t(kRate)), kRate), fx(part)
    {
    }
    qxDSP* fx;
};

} // namespace

TEST(VocalHarmonizer, HarmonyVoicesSoundTheirModesInterval)
{
    struct Case {
        const char* what;
        int32_t mode, noteIndex, notes;
        double sung, heard;
        bool chord;
    };
    // Scale mode follows the C major scale, so a third above D4 is F4, three semitones, not a
    // major third. Chroma index 24 is "0" and index 17 is +7. Fixed index 23 of 62 is A4, as the
    // label table in a later test confirms.
    const Case cases[] = {
        {"Scale 3rd+ on C4", ScaleMode, 5, 15, note(kC4), note(kE4), false},
        {"Scale 3rd+ on D4", ScaleMode, 5, 15, note(kD4), note(kF4), false},
        {"Scale 3rd+ on E4", ScaleMode, 5, 15, note(kE4), note(kG4), false},
        {"Fixed A4 whatever is sung", FixedMode, 23, 62, 300.0, 440.0, false},
        {"Chroma +7: a fifth up", ChromaMode, 17, 49, 220.0, 220.0 * std::pow(2.0, 7.0 / 12.0), false},
        {"Chroma 0: the sung note", ChromaMode, 24, 49, 220.0, 220.0, false},
        {"Triad High over C-E-G: E4 to G4", TriadMode, 2, 7, note(kE4), note(kG4), true},
        {"Triad Highest over C-E-G: E4 up three tones to E5", TriadMode, 0, 7, note(kE4), note(kE4 + 12), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HarmonizerPatch h(c.sung);
        oneVoice(*h.fx, c.mode, ModeCount, c.noteIndex, c.notes);
        // The triad cases need a held C-E-G chord: note-ons for keys 60, 64 and 67 at velocity
        // 100.
        if (c.chord)
            for (uint8_t key : {60, 64, 67})
                h.send(0x90, key, 100);
        const std::vector<float> y = h.run(0.8);
        // The pitch heard in the tail of the output must be within 1% of the expected note.
        EXPECT_NEAR(pitchtest::tailFrequency(y, kRate, 0.3, 100.0, 1200.0), c.heard, 0.01 * c.heard);
    }
}

TEST(VocalHarmonizer, ChordFromMidiPlayedIntoThePatch)
{
    HarmonizerPatch h(220.0);
    // Slot 1 of the patch holds the harmonizer and must be an effect that takes MIDI.
    const PartSlot* slot = h.patch->getPartSlot(1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->category, Q2Factory::Effect);
    EXPECT_TRUE(slot->receivesMidi);
    auto* fx = dynamic_cast<VocalHarmonizer*>(h.fx);
    ASSERT_NE(fx, nullptr);
    // The text is empty before any MIDI arrives.
    EXPECT_EQ(chordText(*fx), "");
    h.send(0x90, 62, 100);
    // A single key is no chord, so the text shows the stored chord, index 0, "A-Maj".
    EXPECT_EQ(chordText(*fx), "A-Maj"); // no chord yet: the last one, index 0
    h.send(0x80, 62, 0);
    // Note-ons on the fourth MIDI channel (status 0x93) still count, so the chord does not depend
    // on the channel.
    for (uint8_t key : {60, 64, 67})
        h.send(0x93, key, 90);
    EXPECT_EQ(chordText(*fx), "C-Maj");
    EXPECT_EQ(fx->heldNoteCount(), 3);
    // Controller 121 (reset all controllers) leaves held notes alone. Controller 123 (all notes
    // off) clears them.
    h.send(0xB0, 121, 0);
    EXPECT_EQ(fx->heldNoteCount(), 3);
    h.send(0xB0, 123, 0);
    EXPECT_EQ(fx->heldNoteCount(), 0);
    h.send(0x90, 60, 100);
    // A note-on at velocity 0 counts as a release, by MIDI convention, so nothing stays held.
    h.send(0x90, 60, 0); // velocity 0 releases
    EXPECT_EQ(fx->heldNoteCount(), 0);

    // Only the effect slots given the flag take MIDI.
    for (const char* name : {"AutoTune", "PitchDetector"}) {
        // Other effects built through the factory are still effects but take no MIDI.
        PartSlot other;
        qxStreamInfo info;
        Q2Factory::create(&other, name, nullptr, &info);
        EXPECT_EQ(other.category, Q2Factory::Effect) << name;
        EXPECT_FALSE(other.receivesMidi) << name;
    }
}

TEST(VocalHarmonizer, MidBandOfTheHarmonyEq)
{
    // One voice at the sung pitch, without and with the EQ; the gain at the
    // harmonic nearest 1 kHz.
    const std::vector<float> x = voicetest::voice(250.0, kRate, int32_t(kRate));
    std::vector<float> y[2];
    for (int32_t eq = 0; eq < 2; ++eq) {
        voicefx::Direct<VocalHarmonizer> rig(kRate, 441);
        VocalHarmonizer& fx = rig.fx();
        // Chroma index 24 is "0", so the single voice sounds at the sung pitch.
        oneVoice(fx, ChromaMode, ModeCount, 24, 49); // "0"
        fx.setParameter(EQOn, float(eq));
        fx.setParameter(EQMid, 1.0f);                          // +12 dB
        // Sets the mid band to 1 kHz, read as a linear range from 200 Hz to 4 kHz: 0.2105 * 3800 +
        // 200 = 1000.
        fx.setParameter(EQMidF, (1000.0f - 200.0f) / 3800.0f); // 1 kHz
        y[eq] = rig.runMono(x);
        double total = 0.0, low = 0.0;
        // The dB gains of cascaded biquads add, so the three bands for voice 0 together must give
        // +12 dB at 1 kHz and about 0 dB at 60 Hz. The coefficients are checked with the EQ off as
        // well as on.
        for (int32_t b = 0; b < 3; ++b) {
            const PeakingBiquad& q = fx.band(b, 0);
            total += pitchtest::biquadGainDb(q.b0, q.b1, q.b2, q.a1, q.a2, 1000.0, kRate);
            low += pitchtest::biquadGainDb(q.b0, q.b1, q.b2, q.a1, q.a2, 60.0, kRate);
        }
        EXPECT_NEAR(total, 12.0, 0.5);
        EXPECT_NEAR(low, 0.0, 0.5);
    }
    const size_t from = size_t(0.5f * kRate);
    // The unequalized output is checked for a 250 Hz pitch so that the fourth harmonic falls on 1
    // kHz.
    const double f0 = voicetest::frequencyOf(y[0], kRate, from, size_t(0.2f * kRate), 100.0, 600.0);
    ASSERT_NEAR(f0, 250.0, 2.5);
    const double h = 4.0 * f0;
    // The ratio at 1 kHz after 0.5 s must be the +12 dB of the mid band.
    EXPECT_NEAR(effecttest::toDb(effecttest::amplitudeAt(y[1], h, kRate, from) /
                                 effecttest::amplitudeAt(y[0], h, kRate, from)),
                12.0, 0.5);
}

TEST(VocalHarmonizer, SyncedDelaysFollowTheTempoWithinThreeSeconds)
{
    for (double bpm : {120.0, 60.0, 30.0}) {
        voicefx::Direct<VocalHarmonizer> rig;
        rig.rig.info.setTempo(bpm);
        VocalHarmonizer& fx = rig.fx();
        // The tempo change is only picked up once transportChanged is called with the tempo flag.
        fx.transportChanged(zelPlugin::kTransportTempoChanged, 0.0);
        fx.setParameter(Delay1, 1.0f); // "4/4"
        fx.setParameter(Delay1 + 1, 0.0f);
        // At 120 bpm a 4/4 bar is 2 s, 88200 samples. At 60 and 30 bpm the bar would be 4 s and 8
        // s, yet the delay stays at 88200 samples.
        EXPECT_FLOAT_EQ(fx.requestedDelay(0), 88200.0f) << bpm;
        EXPECT_FLOAT_EQ(fx.requestedDelay(1), 0.0f) << bpm;
    }
    voicefx::Direct<VocalHarmonizer> rig;
    VocalHarmonizer& fx = rig.fx();
    fx.setParameter(Sync, 0.0f);
    fx.setParameter(Delay1, 0.5f); // 250 ms
    // Unsynced, 0.5 is expected to give 250 ms, which is 11025 samples.
    EXPECT_NEAR(fx.requestedDelay(0), 0.25f * kRate, 0.5f);
    // The free delay is continuous (0 steps), while the synced one offers 20 divisions.
    EXPECT_EQ(fx.getParameterDescriptor(Delay1)->type->getNumSteps(), 0);
    fx.setParameter(Sync, 1.0f);
    EXPECT_EQ(fx.getParameterDescriptor(Delay1)->type->getNumSteps(), 20);
}

TEST(VocalHarmonizer, NoteRowsCarryTheirModesOptionsAndLabelsHold)
{
    voicefx::Direct<VocalHarmonizer> rig;
    VocalHarmonizer& fx = rig.fx();
    struct Case {
        int32_t mode, options;
        const char* label;
        int32_t index, n;
    };
    const Case cases[] = {
        {ScaleMode, 15, "3rd+", 5, 3},     {ChromaMode, 49, "0", 24, 0},     {ChromaMode, 49, "-12", 36, -12},
        {FixedMode, 62, "A4", 23, 36},     {TriadMode, 7, "Highest", 0, 3}, {TriadMode, 7, "Lowest", 6, -3},
        {RootMode, 49, "-7", 31, 5},       {RootScaleMode, 49, "0", 24, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Sets the mode of row 3 (index 2), which swaps that row's Note option list for the mode's
        // own.
        fx.setParameter(Mode1 + 2, option(c.mode, ModeCount));
        const qxParameterDescriptor* d = fx.getParameterDescriptor(Note1 + 2);
        int32_t count = 0;
        const char* const* texts = d->type->getStrings(&count);
        ASSERT_EQ(count, c.options);
        EXPECT_STREQ(texts[c.index], c.label);
        fx.setParameter(Note1 + 2, option(c.index, c.options));
        // The index decodes to the row's signed value, such as Triad "Highest" to 3 and Chroma
        // "-12" to -12.
        EXPECT_EQ(fx.noteValue(2), c.n);
        // Another instance's row keeps the default type.
        voicefx::Direct<VocalHarmonizer> other;
        other.fx().getParameterDescriptor(Note1 + 2)->type->getStrings(&count);
        EXPECT_EQ(count, 15);
    }
}

TEST(VocalHarmonizer, PanAndVoicesOffLeaveTheLead)
{
    voicefx::Direct<VocalHarmonizer> rig;
    VocalHarmonizer& fx = rig.fx();
    fx.setParameter(Pan1, 0.5f);
    fx.setParameter(Vol1, 0.8f);
    // Pan 0.5 at Vol 0.8 gives 0.64 to each side. Moving the pan to 0.25 keeps the left at 0.64
    // and halves the right to 0.32.
    EXPECT_FLOAT_EQ(fx.leftGain(0), 0.64f);
    EXPECT_FLOAT_EQ(fx.rightGain(0), 0.64f);
    fx.setParameter(Pan1, 0.25f);
    EXPECT_FLOAT_EQ(fx.leftGain(0), 0.64f);
    EXPECT_FLOAT_EQ(fx.rightGain(0), 0.32f);

    // With all four voices off, the output must match the input sample for sample, lead only.
    for (int32_t v = 0; v < 4; ++v)
        fx.setParameter(On1 + v, 0.0f);
    const std::vector<float> x = voicetest::voice(220.0, kRate, int32_t(kRate / 2));
    const std::vector<float> y = rig.runMono(x);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_FLOAT_EQ(y[i], x[i]) << i;
}

TEST(VocalHarmonizer, APrepareAtALowerRateKeepsTheDelayLinesInside)
{
    voicefx::Direct<VocalHarmonizer> rig(48000.0f, 512);
    VocalHarmonizer& fx = rig.fx();
    fx.setParameter(Sync, 0.0f);
    for (int32_t v = 0; v < 4; ++v)
        fx.setParameter(Delay1 + v, 1.0f); // 1 s
    // 2.5 s at 48 kHz with 1 s delays drives the write index past 66150, the length of a 3 s line
    // at 22050 Hz.
    rig.runMono(voicetest::voice(200.0, 48000.0f, int32_t(2.5f * 48000.0f)));
    EXPECT_GT(fx.delayLine(0).write, int32_t(3.0f * 22050.0f));
    qxStreamInfo lower;
    lower.setSampleRate(22050.0f);
    lower.setBlockSize(512);
    // Preparing again at 22050 Hz must resize each line to 3 s and pull every index, read position
    // and requested delay back inside it.
    fx.prepare(&lower);
    for (int32_t v = 0; v < 4; ++v) {
        const VocalHarmonizer::DelayLine& line = fx.delayLine(v);
        EXPECT_EQ(line.length, int32_t(3.0f * 22050.0f));
        EXPECT_LT(line.write, line.length);
        EXPECT_LT(line.previous, float(line.length));
        EXPECT_LT(line.current, float(line.length));
        EXPECT_LT(fx.requestedDelay(v), float(line.length));
    }
    std::vector<float> l = voicetest::voice(200.0, 22050.0f, 22050), r = l;
    float* channels[2] = {l.data(), r.data()};
    uint32_t flags = 0;
    // One block at the new rate must give finite samples, so no read falls outside the shorter
    // line.
    fx.process(channels, channels, 512, &flags, 0);
    for (float v : l)
        ASSERT_TRUE(std::isfinite(v));
}

} // namespace vocalharmonizer_test
