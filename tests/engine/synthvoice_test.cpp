// The synthesizer voice: start values, delay, glide, pan law, release,
// modulation sources and destinations, slot set-up, control steps in any
// slicing, sample playheads and held content.

#include "SynthProbe.h"

#include "AllocationCounter.h"
#include "q2Sample.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace synthvoice_test {

using namespace synthprobe;

namespace {

// Exercises the voice code through SynthRig: each test sets normalised parameters, sends notes or
// MIDI bytes, renders frames and then reads fields of the started ProbeVoice or of the ProbeSynth.
// Most tests build a fresh rig per case, so no state carries over between cases. Parameter changes
// only reach voices at a control step, so tests render at least one frame before checking derived
// values. Matrix rows are written with setRow, which turns source, modifier and destination
// numbers into the normalised values the parameters expect. kLn2Over12 is ln 2 / 12, one semitone
// as a natural-log pitch offset.
constexpr float kLn2Over12 = 0.057762265f;

// Source and destination numbers of the matrix lists as normalised values.
float sourceValue(int n) { return float(n) / 32.0f; }
// Modifier number n becomes n/50, so 25 is written as 0.5.
float modifierValue(int n) { return float(n) / 50.0f; }
// Destination numbers 0 to 18 spread over 0 to 1; 9 becomes 0.5, and 18 becomes 1.0.
float destinationValue(int n) { return float(n) / 18.0f; }
// Each matrix row takes five consecutive parameters starting at ModSource1, so row 2, field 3 is
// ModSource1 + 13.
int32_t row(int r, int field) { return SP::ModSource1 + 5 * r + field; }

// Writes the five fields of a row in the order source, modifier, amount, destination, depth; by
// default there is no modifier (0) and the amount is half-way.
void setRow(SynthRig& rig, int r, int source, int destination, float depth, int modifier = 0, float amount = 0.5f)
{
    rig.set(row(r, 0), sourceValue(source));
    rig.set(row(r, 1), modifierValue(modifier));
    rig.set(row(r, 2), amount);
    rig.set(row(r, 3), destinationValue(destination));
    rig.set(row(r, 4), depth);
}

// --- start ---------------------------------------------------------------------------------

TEST(SynthVoiceStart, NoteValues)
{
    // One expected note start: the key and velocity sent, the event's key and pitch offsets, and
    // the velocity, key and target pitch the voice should store.
    struct Case {
        int key, velocity;
        int32_t keyOffset;
        float pitchOffset;
        float velocityValue, keyValue, targetPitch;
    };
    const float kt = 1.0001f; // the default keytrack
    // Velocity maps as (v − 1)/126, so 1 gives 0, 64 gives 63/126 and 127 gives 1. The key value
    // is (key + keyOffset − 60) semitones, e.g. 48 with −2 gives −14. The pitch offset moves only
    // the target pitch, by 0.5 semitone, and not the key value. The keytrack multiplies the target
    // pitch.
    const Case cases[] = {
        {60, 1, 0, 0.0f, 0.0f, 0.0f, 0.0f},
        {72, 127, 0, 0.0f, 1.0f, 12 * kLn2Over12, 12 * kLn2Over12 * kt},
        {60, 64, 12, 0.0f, 63.0f / 126.0f, 12 * kLn2Over12, 12 * kLn2Over12 * kt},
        {60, 100, 0, 0.5f, 99.0f / 126.0f, 0.0f, 0.5f * kLn2Over12 * kt},
        {48, 100, -2, 0.0f, 99.0f / 126.0f, -14 * kLn2Over12, -14 * kLn2Over12 * kt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        SynthRig rig;
        // A raw note event with unit gain; it is handed to midiEvent as bytes, and the call must
        // accept it.
        Q2Synth::NoteEvent e = {};
        e.status = 0x10;
        e.key = uint8_t(c.key);
        e.velocity = uint8_t(c.velocity);
        e.keyOffset = c.keyOffset;
        e.pitchOffset = c.pitchOffset;
        e.gain = 1.0f;
        ASSERT_TRUE(rig.synth->midiEvent(reinterpret_cast<const uint8_t*>(&e), 0, 0));
        const ProbeVoice& v = *rig.synth->lastStarted;
        EXPECT_EQ(v.note, c.key);
        EXPECT_EQ(v.state, Q2SynthVoice::KeyHeld);
        EXPECT_EQ(v.synth, rig.synth);
        EXPECT_EQ(v.active, 1);
        EXPECT_EQ(v.controlBlockLength, 32);
        EXPECT_NEAR(v.velocity, c.velocityValue, 1e-6f);
        EXPECT_NEAR(v.key, c.keyValue, 1e-6f);
        EXPECT_NEAR(v.targetPitch, c.targetPitch, 1e-6f);
        // With glide off the voice starts at its target pitch, not at a previous note's pitch.
        EXPECT_EQ(v.currentPitch, v.targetPitch) << "no glide";
        EXPECT_FLOAT_EQ(v.releaseVelocity, 0.5f);
        EXPECT_EQ(v.panCentre, 0.5f);
        EXPECT_EQ(v.one, 1.0f);
        EXPECT_EQ(v.slotCount, 2) << "the patch's two routings, no matrix rows";
        // Full velocity (value 1) leaves the cutoff offset at zero, and any lower velocity makes
        // it negative in proportion to the sensitivity.
        EXPECT_NEAR(v.velocityCutoff, (c.velocityValue - 1.0f) * rig.synth->filterVelocitySensitivity, 1e-6f);
    }
}

// The legato source shows whether another key was held at note-on. The alternate source flips from
// note to note: 1, 0, 1 for the first three notes.
TEST(SynthVoiceStart, LegatoAlternateAndRandomSources)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    rig.note(60);
    EXPECT_EQ(s.lastStarted->legatoSource, 0.0f) << "played alone";
    EXPECT_EQ(s.lastStarted->alternate, 1.0f);
    rig.note(64);
    EXPECT_EQ(s.lastStarted->legatoSource, 1.0f) << "played while another key is held";
    EXPECT_EQ(s.lastStarted->alternate, 0.0f);
    rig.note(67);
    EXPECT_EQ(s.lastStarted->alternate, 1.0f);

    // The alternate selector overrides the counter and leaves it alone.
    const int32_t counter = s.noteCounter;
    // Selectors 1, 2 and 3 force alternate values 0, 1 and 0 whatever the counter holds; the sixth
    // argument of event carries the selector.
    const int32_t selectors[] = {1, 2, 3};
    const float expected[] = {0.0f, 1.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        rig.event(70 + i, 100, 0, 1.0f, 0, selectors[i]);
        EXPECT_EQ(s.lastStarted->alternate, expected[i]);
    }
    EXPECT_EQ(s.noteCounter, counter);

    // Random values: in range, different from note to note, drawn from the instrument's own generator.
    std::vector<float> draws;
    // Inserting at the front reverses the walk, so draws[0] belongs to the voice visited last. The
    // comparison with a fresh generator's first draw identifies that voice as the first note
    // played.
    for (ProbeVoice* v = s.first(); v; v = ProbeSynth::next(v)) {
        EXPECT_GE(v->randomValue, -1.0f);
        EXPECT_LE(v->randomValue, 1.0f);
        draws.insert(draws.begin(), v->randomValue);
    }
    EXPECT_NE(draws[0], draws[1]);
    zel::Random15 reference;
    // A 15-bit draw from 0 to 32767 maps through x·2/32767 − 1 onto −1 to 1.
    EXPECT_FLOAT_EQ(draws[0], float(reference.next()) * 2.0f / 32767.0f - 1.0f);
    SynthRig other;
    other.note(50);
    EXPECT_EQ(other.synth->lastStarted->randomValue, draws[0]) << "each instrument draws from its own sequence";
}

// The pan law expected here: hard left or hard right gives 0.707107 on one side and 0 on the
// other, and the centre gives 0.5 on each. 0.707107² and 0.5² + 0.5² both come to 0.5, so total
// power stays level across the pan range.
TEST(SynthVoiceStart, PanLawAndOutputGains)
{
    struct Case {
        float pan;
        float left, right; // per unit of envelope x amplitude
    };
    const Case cases[] = {{0.0f, 0.707107f, 0.0f}, {0.5f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.707107f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pan);
        SynthRig rig;
        rig.set(SP::Pan, c.pan);
        rig.set(SP::AmpInitLevel, 1.0f);
        // Pan is smoothed, so render until the smoothing reports it is done; a note started
        // earlier would pick up a pan still on its way.
        while (rig.synth->smoothingActive)
            rig.render(32); // the smoothed pan reaches its target
        rig.note(60, 127);
        const ProbeVoice& v = *rig.synth->lastStarted;
        const float unit = v.ampEnvelopeValue * v.amplitude;
        ASSERT_GT(unit, 0.0f);
        EXPECT_NEAR(v.amplitude, 0.25f, 1e-6f) << "Level 0.5 squared";
        EXPECT_NEAR(v.leftGain / unit, c.left, 1e-5f);
        EXPECT_NEAR(v.rightGain / unit, c.right, 1e-5f);

        // After a control step the gains ramp to their new targets within the block.
        rig.render(1);
        const ProbeVoice& w = *rig.synth->lastStarted;
        const float target = w.ampEnvelopeValue * w.amplitude;
        // One frame of the 32-frame block is already rendered, so 31 more steps of leftGainStep
        // should land exactly on the new target at the block's end.
        const float left = w.leftGain + 31.0f * w.leftGainStep;
        EXPECT_NEAR(left, c.left * target, 1e-5f);
    }
}

TEST(SynthVoiceStart, NoteOnDelay)
{
    struct Case {
        float delay;
        bool sync;
        double tempo;
        int32_t samples;
    };
    // At 48000 frames a second, Delay 0.25 gives 0.25 s and 0.5 gives 1 s, but 1.0 gives 100 s, so
    // the curve is far from linear. Synced, 0.5 is a half note: 1 s at 120 bpm and 2 s at 60 bpm.
    const Case cases[] = {
        {0.0f, false, 120.0, 0},
        {0.25f, false, 120.0, 12000},   // 0.25 s
        {0.5f, false, 120.0, 48000},    // 1 s
        {0.5f, true, 120.0, 48000},     // one half note at 120 bpm
        {0.5f, true, 60.0, 96000},      // one half note at 60 bpm
        {1.0f, false, 120.0, 4800000},  // 100 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        SynthRig rig;
        rig.patch.info.setTempo(c.tempo);
        rig.set(SP::Delay, c.delay);
        rig.set(SP::DelaySync, c.sync ? 1.0f : 0.0f);
        rig.note(60);
        // Allows one frame of rounding plus one part in a million, which matters for the
        // 4.8-million-frame case.
        EXPECT_NEAR(double(rig.synth->lastStarted->delaySamples), double(c.samples), 1.0 + c.samples * 1e-6);
    }

    // The delayed voice is silent for 48000 frames, then sounds.
    SynthRig rig;
    rig.set(SP::Delay, 0.5f);
    rig.set(SP::AmpInitLevel, 1.0f);
    rig.note(60, 127);
    const int32_t delay = rig.synth->lastStarted->delaySamples;
    int32_t done = 0;
    float heard = 0.0f;
    // Renders only whole 512-frame blocks that lie inside the delay. For 48000 frames that is 93
    // blocks (47616 frames), which leaves 384 frames of delay in the next block.
    while (done + 512 <= delay) {
        for (float x : rig.render(512))
            heard = std::max(heard, std::fabs(x));
        done += 512;
    }
    EXPECT_EQ(heard, 0.0f);
    // No control step runs while the voice waits out its delay.
    EXPECT_EQ(rig.synth->lastStarted->ticks, 0);
    const std::vector<float>& last = rig.render(512);
    const int32_t rest = delay - done;
    // Inside the block that straddles the delay's end, every frame before the end must still be
    // exactly zero, and some frame after it must sound.
    for (int32_t i = 0; i < rest; ++i)
        ASSERT_EQ(last[size_t(i)], 0.0f) << i;
    float after = 0.0f;
    for (int32_t i = rest; i < 512; ++i)
        after = std::max(after, std::fabs(last[size_t(i)]));
    EXPECT_GT(after, 0.0f);
}

TEST(SynthVoiceStart, GlideFromTheLastNote)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    // The normalised value 0.49998 maps to a keytrack of exactly 1.0, so target pitches equal key
    // values.
    rig.set(SP::PitchKeytrack, 0.49998f); // keytrack 1.0
    ASSERT_FLOAT_EQ(s.pitchKeytrack, 1.0f);
    rig.set(SP::GlideMode, 1.0f); // "On"
    rig.set(SP::GlideTime, 0.5f);
    // The glide coefficient is the fraction of the remaining distance covered at each control
    // step; it must lie strictly between 0 and 0.01.
    const float c = s.glideCoefficient;
    ASSERT_GT(c, 0.0f);
    ASSERT_LT(c, 0.01f);

    rig.note(60);
    // With glide "On" the new note glides from the last note even though that key has already been
    // released.
    rig.off(60);
    rig.note(72);
    ProbeVoice& v = *s.lastStarted;
    EXPECT_TRUE(s.lastGlide);
    const float target = 12.0f * kLn2Over12;
    EXPECT_NEAR(v.targetPitch, target, 1e-6f);
    // The glide starts from the previous note's position. Key 60 is the reference, so that
    // position is 0.
    EXPECT_EQ(v.currentPitch, 0.0f);
    rig.render(32);
    // After one step: 12 semitones × c. After the second step, c times the remaining distance is
    // added again, as the next check traces.
    EXPECT_NEAR(v.currentPitch, target * c, 1e-7f);
    rig.render(32);
    EXPECT_NEAR(v.currentPitch, target * c + (target - target * c) * c, 1e-7f);
    EXPECT_NEAR(v.pitch, std::exp(v.currentPitch + s.pitchOffset), 1e-6f) << "a frequency ratio after the step";

    // "Legato" glides only while another key is held.
    SynthRig legato;
    legato.set(SP::GlideMode, 0.5f);
    legato.note(60);
    EXPECT_FALSE(legato.synth->lastGlide);
    legato.note(64);
    EXPECT_TRUE(legato.synth->lastGlide);
}

TEST(SynthVoiceStart, ControlStepCutoffFollowsPitchAndEnvelope)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    rig.set(SP::Cutoff, 0.6f);
    rig.set(SP::FilterEnvDepth, 0.5f);
    rig.set(SP::FilterVelSens, 0.8f);
    rig.set(SP::FiltAttack, 0.2f);
    // Semitones 19/24 is the +7 setting. The transposition sits in the synth's pitchOffset, not in
    // the voice's currentPitch, so the log pitch below adds the two.
    rig.set(SP::Semitones, 19.0f / 24.0f); // +7
    // A render before the loop lets the new settings start smoothing; the loop then waits until
    // they settle.
    rig.render(32);
    while (s.smoothingActive)
        rig.render(32);
    rig.note(72, 90);
    ProbeVoice& v = *s.lastStarted;
    rig.render(1);
    const float logPitch = v.currentPitch + s.pitchOffset;
    EXPECT_NEAR(v.pitch, std::exp(logPitch), 1e-6f);
    // The cutoff is exp of the keytracked log pitch plus the linear terms: base cutoff, velocity
    // offset and filter envelope times depth.
    const float linear = s.cutoff + v.velocityCutoff + v.filterEnvelopeValue * s.filterEnvelopeDepth;
    EXPECT_NEAR(v.cutoff, std::exp(logPitch * s.filterKeytrack + linear), 1e-6f);
    EXPECT_GT(v.filterEnvelopeValue, 0.0f) << "the filter envelope stepped before the cutoff was formed";
    // Velocity 90 is below 127, so the velocity term lowers the cutoff.
    EXPECT_LT(v.velocityCutoff, 0.0f);
}

// --- moving and ending ----------------------------------------------------------------------

TEST(SynthVoiceEnd, ReleaseVelocityAndStages)
{
    struct Case {
        const char* what;
        uint8_t b0, velocity;
        int state;
        float releaseVelocity;
        int ampStage;
    };
    // Release velocity follows (v − 1)/126 for 64, but a note-off with velocity 0 records 0, and a
    // note-on with velocity 0 records −2/126. Velocity 0x80 (128) on a note-off stops the voice:
    // the amp envelope fades out and the release velocity keeps its start value of 0.5.
    const Case cases[] = {
        {"note-off", 0x80, 64, Q2SynthVoice::Released, 63.0f / 126.0f, EnvelopeParams::Release},
        {"note-off velocity 0", 0x80, 0, Q2SynthVoice::Released, 0.0f, EnvelopeParams::Release},
        {"note-on velocity 0", 0x90, 0, Q2SynthVoice::Released, -2.0f / 126.0f, EnvelopeParams::Release},
        {"stop at once", 0x80, 0x80, Q2SynthVoice::Stopping, 0.5f, EnvelopeParams::Fadeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SynthRig rig;
        rig.set(SP::AmpInitLevel, 1.0f);
        rig.note(60);
        rig.render(64);
        rig.midi(c.b0, 60, c.velocity);
        ProbeVoice& v = *rig.synth->voiceFor(60);
        EXPECT_EQ(v.state, c.state);
        EXPECT_NEAR(v.releaseVelocity, c.releaseVelocity, 1e-6f);
        EXPECT_EQ(v.ampEnvelope._stage, c.ampStage);
        // The filter envelope enters Release in every case, including the stop that fades the amp
        // envelope out.
        EXPECT_EQ(v.filterEnvelope._stage, EnvelopeParams::Release);
    }

    // A negative release velocity stays.
    SynthRig rig;
    rig.note(60);
    ProbeVoice& v = *rig.synth->lastStarted;
    // −1 becomes −2/126 through (v − 1)/126, the same value a note-on with velocity 0 gives. The
    // second release with velocity 100 must not overwrite it.
    rig.synth->releaseVoice(v, false, -1);
    rig.synth->releaseVoice(v, false, 100);
    EXPECT_NEAR(v.releaseVelocity, -2.0f / 126.0f, 1e-6f);
}

TEST(SynthVoiceEnd, OneShotIgnoresNoteOffButNotAStop)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    rig.set(SP::OneShot, 1.0f);
    // Keys above 72 become one-shots: 74 is one and 70 is not.
    rig.set(SP::OneShotAbove, 72.0f / 127.0f);
    rig.note(70);
    rig.note(74);
    EXPECT_FALSE(s.voiceFor(70)->oneShot);
    EXPECT_TRUE(s.voiceFor(74)->oneShot);
    EXPECT_TRUE(s.voiceFor(74)->ampEnvelope._oneShot) << "the envelope passes over its sustain";
    rig.render(64);
    // Records the one-shot envelope's stage so the test can show that a note-off leaves it
    // unchanged.
    const int stage = s.voiceFor(74)->ampEnvelope._stage;
    rig.off(70);
    rig.off(74);
    EXPECT_EQ(s.voiceFor(70)->ampEnvelope._stage, EnvelopeParams::Release);
    EXPECT_EQ(s.voiceFor(74)->state, Q2SynthVoice::Released);
    EXPECT_EQ(s.voiceFor(74)->ampEnvelope._stage, stage) << "the one-shot envelope runs on";
    // Controller 120 (All Sound Off) reaches one-shot voices too and sends them into Fadeout.
    rig.cc(120, 0);
    EXPECT_EQ(s.voiceFor(74)->ampEnvelope._stage, EnvelopeParams::Fadeout);

    // The event's one-shot flag works below the key as well.
    SynthRig flagged;
    // The fifth argument of event is the event's own one-shot flag; key 40 is below the threshold
    // and still becomes a one-shot.
    flagged.event(40, 100, 0, 1.0f, 1);
    EXPECT_TRUE(flagged.synth->lastStarted->oneShot);
}

TEST(SynthVoiceEnd, LegatoMovesKeyAndPitch)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    rig.note(60);
    ProbeVoice& v = *s.lastStarted;
    Q2Synth::NoteEvent e = {};
    e.key = 65;
    // A legato move revives a released voice: it goes back to KeyHeld and takes the new key.
    s.releaseVoice(v, false, 64);
    s.legatoVoice(v, e, true);
    EXPECT_EQ(v.state, Q2SynthVoice::KeyHeld);
    EXPECT_EQ(v.note, 65);
    // 65 − 60 is 5 semitones for the key value; the target also carries the keytrack.
    EXPECT_NEAR(v.key, 5 * kLn2Over12, 1e-6f);
    EXPECT_NEAR(v.targetPitch, 5 * kLn2Over12 * s.pitchKeytrack, 1e-6f);
    EXPECT_EQ(v.currentPitch, 0.0f) << "gliding: the position stays";
    e.key = 55;
    // Without gliding, the position jumps straight to the new target, here −5 semitones for key
    // 55.
    s.legatoVoice(v, e, false);
    EXPECT_NEAR(v.currentPitch, -5 * kLn2Over12 * s.pitchKeytrack, 1e-6f);
}

// All Sound Off during the note-on delay: the voice is never heard, however
// long the delay would have been, and its slot goes back with the next block.
TEST(SynthVoiceEnd, AllSoundOffInTheDelayIsNeverHeard)
{
    // One way to reach a note-on delay, either the Delay row or a constant matrix row routed to
    // Delay, plus how far into that delay All Sound Off arrives.
    struct Case {
        const char* what;
        float delayRow;
        bool sync;
        float matrixDepth; // of a constant routed to Delay; 0: no row
        int32_t samples;   // the delay this makes
        int32_t before;    // frames rendered before the controller
    };
    // The matrix row gives the same delays as the Delay row: depth 0.75 gives 1 s and depth 1.0
    // gives 100 s. The 47900-frame case sends the controller when only 100 frames of the delay are
    // left.
    const Case cases[] = {
        {"Delay row, 1 s", 0.5f, false, 0.0f, 48000, 512},
        {"Delay row, 1 s, 100 frames left", 0.5f, false, 0.0f, 48000, 47900},
        {"Delay row, a half note at 60 bpm", 0.5f, true, 0.0f, 96000, 512},
        {"Delay row, 100 s", 1.0f, false, 0.0f, 4800000, 512},
        {"matrix row to Delay, 1 s", 0.0f, false, 0.75f, 48000, 512},
        {"matrix row to Delay, 100 s", 0.0f, false, 1.0f, 4800000, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SynthRig rig;
        // At 60 bpm the synced half note lasts 2 s, which is 96000 frames.
        rig.patch.info.setTempo(60.0);
        rig.set(SP::Delay, c.delayRow);
        rig.set(SP::DelaySync, c.sync ? 1.0f : 0.0f);
        if (c.matrixDepth > 0.0f)
            setRow(rig, 0, ModSrcConstant, ModDstDelay, c.matrixDepth);
        // The pool's active count before the note; it must return to this value once the voice
        // ends.
        const int32_t active = rig.patch.voices->activeCount();
        rig.note(60, 127);
        ASSERT_EQ(rig.synth->voiceCount(), 1);
        const int32_t delay = rig.synth->lastStarted->delaySamples;
        ASSERT_NEAR(double(delay), double(c.samples), 2.0 + c.samples * 1e-6);
        rig.run(c.before);

        // Stopping the voice must not allocate.
        EXPECT_NO_ALLOCATION(rig.cc(120, 0));
        SynthRig::Heard heard;
        EXPECT_NO_ALLOCATION(heard = rig.listen(512));
        // A first-heard frame of −1 means every listened frame was silent.
        EXPECT_EQ(heard.first, -1);
        EXPECT_EQ(rig.synth->voiceCount(), 0) << "the voice ends with the next block";
        EXPECT_EQ(rig.patch.voices->activeCount(), active);
        EXPECT_EQ(rig.patch.patch->voicesInUse, 0);
        // Listens past the point where the delay would have ended, plus four blocks, so a voice
        // that had only been muted would show up here.
        heard = rig.listen(int64_t(delay) + 4 * 512);
        EXPECT_EQ(heard.first, -1) << "nothing when the delay would have run out";
    }
}

// The other stops at once reach a voice in its delay the same way: a voice
// replaced (mono, the same-key limit, the part's voice limit) or stopped by a
// note-off with velocity 128 is never heard; the newest note sounds when
// its own delay has passed.
TEST(SynthVoiceEnd, StopsAtOnceInTheDelayAreNeverHeard)
{
    struct Case {
        const char* what;
        int32_t parameter;
        float value;
        int next; // the replacing note; 0: the note-off instead
    };
    // Each stop comes from one setting. Mono and the same-key limit are replaced by notes 64 and
    // 60, and the part's voice limit by note 64. The last case turns mono off and sends a note-off
    // with velocity 128 instead of a new note.
    const Case cases[] = {
        {"mono", SP::Mono, 1.0f, 64},
        {"same-key limit", SP::KeyPoly, 0.25f, 60},
        {"part's voice limit", SP::MaxPoly, 1.0f / 256.0f, 64},
        {"note-off with velocity 128", SP::Mono, 0.0f, 0},
    };
    constexpr int32_t kDelay = 48000; // Delay row 0.5
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SynthRig rig;
        rig.set(SP::Delay, 0.5f);
        rig.set(c.parameter, c.value);
        rig.note(60, 127);
        // Renders one block so the first note is 512 frames into its delay when it is replaced or
        // stopped.
        rig.render(512);

        if (c.next != 0)
            EXPECT_NO_ALLOCATION(rig.note(c.next, 127));
        else
            EXPECT_NO_ALLOCATION(rig.off(60, 0x80));
        // A replacing note leaves one voice, its own, and the note-off leaves none.
        const int32_t left = c.next != 0 ? 1 : 0;
        SynthRig::Heard heard;
        EXPECT_NO_ALLOCATION(heard = rig.listen(512));
        EXPECT_EQ(heard.first, -1);
        EXPECT_EQ(rig.synth->voiceCount(), left);
        EXPECT_EQ(rig.patch.voices->activeCount(), left);
        heard = rig.listen(kDelay + 4 * 512);
        // The newest note starts 512 frames after the first, and the first listen covers another
        // 512 frames of its delay. Its sound should therefore begin kDelay − 512 frames into the
        // second listen.
        EXPECT_EQ(heard.first, c.next != 0 ? kDelay - 512 : -1) << "only the newest note, after its delay";
    }
}

// At the instance's limit a new note takes the slot of a voice stopped in
// its delay, not that of a voice still sounding.
TEST(SynthVoiceEnd, AFullPoolTakesAVoiceStoppedInItsDelayFirst)
{
    SynthRig rig;
    // The instance's limit is two voices. Note 60 is quiet and undelayed, and note 64 is loud with
    // a 1 s delay.
    rig.patch.voices->setUserLimit(2);
    rig.note(60, 30);
    rig.set(SP::Delay, 0.5f);
    rig.note(64, 127);
    rig.render(512);
    // By level alone, the quieter sounding note would be the one to replace; the test needs a
    // choice that level does not explain.
    ASSERT_LT(rig.synth->voiceFor(60)->level, rig.synth->voiceFor(64)->level) << "the sounding note is the quieter";

    // Velocity 0x80 stops 64 at once while it is still in its delay; the next note must take that
    // voice's slot without allocating.
    rig.off(64, 0x80);
    EXPECT_NO_ALLOCATION(rig.note(67, 127));
    EXPECT_EQ(rig.synth->voiceFor(64), nullptr);
    ASSERT_NE(rig.synth->voiceFor(60), nullptr) << "the sounding note plays on";
    EXPECT_EQ(rig.synth->voiceFor(60)->state, Q2SynthVoice::KeyHeld);
    ASSERT_NE(rig.synth->voiceFor(67), nullptr);
    // Delay is still set, so the new note waits its own full 48000 frames.
    EXPECT_EQ(rig.synth->voiceFor(67)->delaySamples, 48000);
    EXPECT_EQ(rig.patch.voices->activeCount(), 2);
}

// For contrast: All Sound Off fades a voice that already sounds, and a
// note-off or All Notes Off in the delay lets the voice start when its delay
// ends and play its release; each ends and frees its slot.
TEST(SynthVoiceEnd, OtherEndingsAroundTheDelay)
{
    struct Case {
        const char* what;
        float delayRow;
        uint8_t b0, b1, b2;
        int64_t first;   // frame after the message
        int64_t longest; // frames heard at most
    };
    // first is counted from the message. A voice that is already sounding goes silent within 512
    // frames of All Sound Off. A note-off or All Notes Off during the delay still lets the voice
    // sound 48000 − 512 frames later, and its release lasts under 9600 frames.
    const Case cases[] = {
        {"all sound off on a sounding voice", 0.0f, 0xB0, 120, 0, 0, 512},
        {"note-off in the delay", 0.5f, 0x80, 60, 64, 48000 - 512, 9600},
        {"all notes off in the delay", 0.5f, 0xB0, 123, 0, 48000 - 512, 9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SynthRig rig;
        rig.set(SP::Delay, c.delayRow);
        rig.note(60, 127);
        rig.render(512);
        EXPECT_NO_ALLOCATION(rig.midi(c.b0, c.b1, c.b2));
        // Covers the delay plus 32 blocks so the release can finish and the voice can give back
        // its slot.
        const SynthRig::Heard heard = rig.listen(48000 + 32 * 512);
        EXPECT_EQ(heard.first, c.first);
        EXPECT_LT(heard.last - heard.first, c.longest);
        EXPECT_EQ(rig.synth->voiceCount(), 0);
        EXPECT_EQ(rig.patch.voices->activeCount(), 0);
    }
}

// --- modulation -------------------------------------------------------------------------------

TEST(SynthModulation, SourcesAndDestinations)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    rig.note(60);
    ProbeVoice& v = *s.lastStarted;
    // Index n is source number n; the table expects 33 sources, 0 to 32, each a pointer into the
    // voice or synth that the matrix reads.
    const float* sources[33] = {
        &v.zero,
        &v.lfo1Value,
        &v.lfo2Value,
        &v.lfo3Value,
        &v.lfo4Value,
        &v.filterEnvelopeValue,
        &v.ampEnvelopeValue,
        &s.controllers[Q2Synth::CtlPitchBend],
        &s.smoothed[Q2Synth::SmoothPressure],
        &v.polyPressure,
        &s.smoothed[Q2Synth::SmoothModWheel],
        &s.controllers[Q2Synth::CtlBreath],
        &s.controllers[Q2Synth::CtlThree],
        &s.controllers[Q2Synth::CtlFoot],
        &s.controllers[Q2Synth::CtlSustain],
        &s.controllers[Q2Synth::CtlSoftPedal],
        &s.knobValues[0],
        &s.knobValues[1],
        &s.knobValues[2],
        &s.knobValues[3],
        &s.knobValues[4],
        &s.knobValues[5],
        &v.busA,
        &v.busB,
        &v.ampEnvelope._gate,
        &v.legatoSource,
        &v.velocity,
        &v.releaseVelocity,
        &v.key,
        &v.pitch,
        &v.one,
        &v.alternate,
        &v.randomValue,
    };
    for (int n = 0; n < 33; ++n) {
        EXPECT_EQ(s.modSourceValue(v, n, false), sources[n]) << n;
        // As a modifier (true), source 0 gives nullptr, so "no modifier" is a missing pointer
        // rather than a pointer to zero.
        EXPECT_EQ(s.modSourceValue(v, n, true), n == 0 ? nullptr : sources[n]) << n;
    }
    // An out-of-range number such as 40 reads as the zero source, and as a modifier it gives
    // nullptr.
    EXPECT_EQ(s.modSourceValue(v, 40, false), &v.zero);
    EXPECT_EQ(s.modSourceValue(v, 40, true), nullptr) << "modifier functions have no value";

    // Index n is destination number n: 0 is a sink that swallows writes, and entries 7 to 14 are
    // per-stage time offsets of the two envelopes.
    const float* destinations[19] = {
        &v.sink,
        &v.delayInput,
        &v.pitch,
        &v.cutoff,
        &v.resonance,
        &v.amplitude,
        &v.pan,
        &v.filterEnvelope._timeOffset[EnvelopeParams::Attack],
        &v.filterEnvelope._timeOffset[EnvelopeParams::Hold],
        &v.filterEnvelope._timeOffset[EnvelopeParams::Decay],
        &v.filterEnvelope._timeOffset[EnvelopeParams::Release],
        &v.ampEnvelope._timeOffset[EnvelopeParams::Attack],
        &v.ampEnvelope._timeOffset[EnvelopeParams::Hold],
        &v.ampEnvelope._timeOffset[EnvelopeParams::Decay],
        &v.ampEnvelope._timeOffset[EnvelopeParams::Release],
        &v.lfo3RateInput,
        &v.lfo4RateInput,
        &v.busA,
        &v.busB,
    };
    for (int n = 0; n < 19; ++n)
        EXPECT_EQ(s.modDestination(v, n), destinations[n]) << n;
    // Number 19 reaches the instrument's own destination, while 20 and negative numbers fall back
    // to the sink.
    EXPECT_EQ(s.modDestination(v, 19), &v.extra) << "the instrument's own destination";
    EXPECT_EQ(s.modDestination(v, 20), &v.sink);
    EXPECT_EQ(s.modDestination(v, -3), &v.sink);
}

TEST(SynthModulation, PatchLfoRoutingsFillTheFirstSlots)
{
    SynthRig rig;
    Q2Patch* patch = rig.patch.patch;
    patch->setParameter(PatchParameters::Mod1Source, 0.5f); // Mod Wheel through LFO 1
    patch->setParameter(PatchParameters::Mod1Dest, 0.2f); // "Pitch"
    patch->setParameter(PatchParameters::Mod2Dest, 0.4f); // "Cutoff"
    patch->setParameter(PatchParameters::Mod1Depth, 1.0f); // full depth
    // The routings are derived only in the patch's step, so a block must run before the patch
    // state is read.
    rig.patch.block(); // the patch's pending step derives the routings
    const PatchState& ps = patch->getPatchState();
    // Destination 2 is the pitch entry of the destination table above.
    ASSERT_EQ(ps.lfo1Destination, 2);
    ASSERT_EQ(ps.lfo1Sources[0], ModSrcModWheel);
    ASSERT_EQ(ps.lfo1Sources[1], ModSrcLfo1);
    rig.note(60);
    ProbeVoice& v = *rig.synth->lastStarted;
    // The first patch routing fills slot 0: the mod wheel is its source, LFO 1 works as its
    // modifier, and pitch is its destination.
    const ModSlot& slot = v.slots[0];
    EXPECT_EQ(slot._src, rig.synth->modSourceValue(v, ps.lfo1Sources[0], false));
    EXPECT_EQ(slot._via, rig.synth->modSourceValue(v, ps.lfo1Sources[1], true));
    EXPECT_EQ(slot._dst, &v.pitch);
    // The source mix maps from 0–1 onto −1 to +1 through 2·mix − 1 and scales the depth.
    EXPECT_NEAR(slot._param, ps.lfo1Depth * (2.0f * ps.lfo1SourceMix - 1.0f), 1e-6f);
    EXPECT_EQ(v.slots[1]._dst, &v.cutoff);
    // The second routing, LFO 2, fills slot 1 and targets cutoff at zero depth.
    EXPECT_EQ(v.slots[1]._param, 0.0f) << "LFO 2 at depth 0";
}

TEST(SynthModulation, VelocityToAmpMultiplies)
{
    struct Case {
        const char* what;
        int source;
        float depth;
        int kind;
        ModRouteFunction function;
        float (*factor)(const ProbeVoice&);
    };
    // Kind 2 is a unipolar gain, 1 a bipolar gain and 0 an additive row. Normalised depth 0.0
    // selects the negative gain, which multiplies by 1 − velocity.
    const Case cases[] = {
        {"Vel to Amp", ModSrcVel, 1.0f, 2, modGain, [](const ProbeVoice& v) { return v.velocity; }},
        {"Vel to Amp, negative depth", ModSrcVel, 0.0f, 2, modGainNegative,
         [](const ProbeVoice& v) { return 1.0f - v.velocity; }},
        {"LFO 1 to Amp", ModSrcLfo1, 1.0f, 1, modGain, [](const ProbeVoice& v) { return v.lfo1Value; }},
        {"Key to Amp adds", ModSrcKey, 1.0f, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SynthRig rig;
        setRow(rig, 0, c.source, ModDstAmp, c.depth);
        EXPECT_EQ(rig.synth->getModMatrix()._rows[0]._kind, c.kind);
        rig.note(72, 90);
        ProbeVoice& v = *rig.synth->lastStarted;
        // Two patch routings come first, so matrix row 0 lands in slot 2.
        EXPECT_EQ(v.slotCount, 3);
        EXPECT_EQ(v.slots[2]._apply, c.function);
        // The LFO 1 case compares against the LFO value from before the step, since the step
        // updates the LFO as well as the amplitude.
        const float lfoBefore = v.lfo1Value;
        rig.render(1);
        const float base = v.ampGainCopy * v.gain;
        if (c.factor) {
            const float expected = base * (c.source == ModSrcLfo1 ? lfoBefore : c.factor(v));
            // The product is floored at zero, which matters for a bipolar LFO below zero.
            EXPECT_NEAR(v.amplitude, std::max(expected, 0.0f), 1e-6f);
        } else {
            EXPECT_NEAR(v.amplitude, base + v.key, 1e-6f);
        }
    }
}

TEST(SynthModulation, AttackModulationAppliesFromTheFirstStage)
{
    SynthRig plain;
    plain.set(SP::AmpAttackLevel, 1.0f);
    plain.note(60, 127);
    // With no attack time the envelope reaches its peak at note-on.
    EXPECT_NEAR(plain.synth->lastStarted->ampEnvelopeValue, 1.0f, 1e-3f) << "no attack time: at the peak at once";

    SynthRig rig;
    // A constant routed to the amp attack adds 1 to the normalised attack time.
    setRow(rig, 0, ModSrcConstant, ModDstAmpAttack, 1.0f); // +1 on the normalised attack time
    rig.note(60, 127);
    ProbeVoice& v = *rig.synth->lastStarted;
    EXPECT_EQ(v.ampEnvelope._stage, EnvelopeParams::Attack);
    // The envelope restarts with the modulated attack at note-on rather than at the first control
    // step, so it begins near zero.
    EXPECT_LT(v.ampEnvelopeValue, 0.01f) << "restarted with the modulated attack";
    rig.render(32);
    // The offset is rebuilt from the matrix at every step, so it stays 1 instead of growing to 2.
    EXPECT_EQ(v.ampEnvelope._timeOffset[EnvelopeParams::Attack], 1.0f) << "summed again every step";
    EXPECT_EQ(v.ampEnvelope._stage, EnvelopeParams::Attack);
}

TEST(SynthModulation, RateInputSpeedsUpLfo3)
{
    SynthRig rig;
    // At depth 1 the row puts ln 10 on LFO 3's rate input.
    setRow(rig, 0, ModSrcConstant, ModDstLfo3Rate, 1.0f); // ln 10
    rig.set(SP::Mod3Trig, 1.0f);
    rig.note(60);
    ProbeVoice& v = *rig.synth->lastStarted;
    const float step = v.lfo3._phaseStep;
    const float remaining = v.lfo3._remaining;
    ASSERT_GT(step, 0.0f);
    rig.render(1);
    EXPECT_NEAR(v.lfo3RateInput, 2.302585f, 1e-5f);
    // exp(ln 10) is 10, so in one step LFO 3's remaining count drops by ten phase steps, while LFO
    // 4 drops by one.
    EXPECT_NEAR(remaining - v.lfo3._remaining, 10.0f * step, 1e-6f);
    EXPECT_NEAR(v.lfo4._remaining, remaining - step, 1e-6f) << "LFO 4 runs at its own rate";
}

TEST(SynthModulation, SettingsReachSoundingVoicesAtTheNextStep)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    rig.note(60);
    ProbeVoice& v = *s.lastStarted;
    rig.render(32);
    EXPECT_EQ(v.slotCount, 2);

    rig.set(SP::Resonance, 0.7f);
    setRow(rig, 2, ModSrcConstant, ModDstBusA, 0.75f);
    // Setting changes wait for the next control step; until then the voice keeps its copies.
    EXPECT_NE(v.resonanceCopy, 0.7f) << "not before the next control step";
    rig.render(32);
    EXPECT_FLOAT_EQ(v.resonanceCopy, 0.7f);
    EXPECT_FLOAT_EQ(v.resonance, 0.7f);
    // Two patch slots plus matrix rows 0, 1 and 2 make five slots, with the unused rows 0 and 1
    // counted too.
    EXPECT_EQ(v.slotCount, 5) << "rows up to the last one in use";
    // The constant at depth 0.75 lands 0.5 on bus A.
    EXPECT_FLOAT_EQ(v.busA, 0.5f);
    // The voice records the settings version it has applied, so later steps can skip the reload
    // until the version changes.
    EXPECT_EQ(v.seenSettingsVersion, s.getSettingsVersion());
}

// Control steps run once per 32 frames of a voice whatever the slicing.
TEST(SynthModulation, ControlStepsDoNotDependOnSlicing)
{
    // Both rigs get identical settings: LFO 3 drives pitch directly and pan through a Smooth
    // modifier, under a short note-on delay, with two notes.
    auto configure = [](SynthRig& rig) {
        rig.set(SP::AmpAttack, 0.3f);
        rig.set(SP::Mod3Rate, 0.9f);
        rig.set(SP::Mod3Trig, 1.0f);
        setRow(rig, 0, ModSrcLfo3, ModDstPitch, 0.9f);
        setRow(rig, 1, ModSrcLfo3, ModDstPan, 1.0f, ModSmooth, 0.3f);
        rig.set(SP::Delay, 0.05f);
        rig.note(60, 110);
        rig.note(67, 80);
    };
    constexpr int32_t kFrames = 4096;
    SynthRig whole;
    SynthRig sliced;
    configure(whole);
    configure(sliced);
    const int32_t delay = whole.synth->lastStarted->delaySamples;
    ASSERT_GT(delay, 0);

    std::vector<float> a, b;
    for (int32_t done = 0; done < kFrames; done += 512) {
        const std::vector<float>& block = whole.render(512);
        a.insert(a.end(), block.begin(), block.end());
    }
    // Slice lengths run from 1 to 97 frames, from a generator seeded with 7 so every run is the
    // same. Each is capped so the total comes to exactly 4096.
    zel::Random15 sizes(7);
    for (int32_t done = 0; done < kFrames;) {
        int32_t n = 1 + sizes.next() % 97;
        n = std::min(n, kFrames - done);
        const std::vector<float>& block = sliced.render(n);
        // Only the first n values of the rendered buffer are taken.
        b.insert(b.end(), block.begin(), block.begin() + n);
        done += n;
    }
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i], b[i]) << "frame " << i;
    float peak = 0.0f;
    for (float x : a)
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.01f);

    // A step runs at the start of each 32-frame run after the delay, so the count rounds up. For
    // example, a delay of 1000 gives (3096 + 31)/32 = 97. Both notes have the same delay, so every
    // voice expects this count.
    const int32_t expectedTicks = (kFrames - delay + 31) / 32;
    for (SynthRig* rig : {&whole, &sliced}) {
        for (ProbeVoice* v = rig->synth->first(); v; v = ProbeSynth::next(v))
            EXPECT_EQ(v->ticks, expectedTicks);
    }
}

// --- slot set-up outside the instrument -----------------------------------------------------------

TEST(ModSlotSetup, RulesByKind)
{
    ModSlotContext context;
    // The context value 1500 is the one the Smooth coefficient in the next test is built from.
    context.prepare(1500.0f);
    struct Case {
        const char* what;
        bool modifier;
        float amount, depth;
        int kind;
        float source, modifierValue, destination;
        float expected;
    };
    // Plain rows add depth × source to the destination, e.g. 1 + 0.5 × 0.8. With a modifier,
    // amount 1 scales by the modifier (0.25), amount 0 by its inverse (0.75), and 0.75 by a blend.
    // Unipolar gains multiply by the source, or by 1 − source for negative depth. The bipolar
    // source −1 at half depth gives 0. With 256 added to the kind, the offset result plus 0.5
    // becomes a factor: 2 × (0.35 + 0.5).
    const Case cases[] = {
        {"plain, no modifier", false, 0.3f, 0.5f, 0, 0.8f, 0.0f, 1.0f, 1.0f + 0.5f * 0.8f},
        {"plain, full modifier", true, 1.0f, 0.5f, 0, 0.8f, 0.25f, 1.0f, 1.0f + 0.25f * 0.5f * 0.8f},
        {"plain, inverted modifier", true, 0.0f, 0.5f, 0, 0.8f, 0.25f, 1.0f, 1.0f + 0.75f * 0.5f * 0.8f},
        {"plain, half-way modifier", true, 0.75f, 0.5f, 0, 0.8f, 0.25f, 1.0f,
         1.0f + (0.25f * 0.25f + 0.25f) * 0.8f},
        {"gain, unipolar", false, 0.5f, 1.0f, 2, 0.6f, 0.0f, 2.0f, 2.0f * 0.6f},
        {"gain, unipolar, negative depth", false, 0.5f, -1.0f, 2, 0.6f, 0.0f, 2.0f, 2.0f * 0.4f},
        {"gain, bipolar, half depth", false, 0.5f, 0.5f, 1, -1.0f, 0.0f, 2.0f, 0.0f},
        {"fixed gain route 3", true, 0.25f, 1.0f, 3, 0.5f, 0.2f, 1.0f,
         (0.2f * -0.25f + 0.75f) * 0.5f + 0.25f + 0.2f * -0.25f},
        {"fixed gain route 4", true, 1.0f, 0.5f, 4, 0.5f, 0.0f, 1.0f, (0.5f * 0.25f - 0.5f) * 0.5f + 1.0f},
        {"offset modifier", false, 0.75f, 0.5f, ModOffset, 0.2f, 0.0f, 0.0f, (0.2f + 0.5f) * 0.5f},
        {"offset modifier on an amplitude", false, 0.75f, 0.5f, 256 + ModOffset, 0.2f, 0.0f, 2.0f,
         2.0f * ((0.2f + 0.5f) * 0.5f + 0.5f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float source = c.source;
        float modifier = c.modifierValue;
        float destination = c.destination;
        ModSlot slot;
        setupModSlot(slot, context, &source, c.modifier ? &modifier : nullptr, c.amount, &destination, c.depth,
                     c.kind);
        // One application writes straight into the destination float the slot points at.
        slot.apply();
        EXPECT_NEAR(destination, c.expected, 1e-6f);
    }
}

TEST(ModSlotSetup, StatefulModifiersKeepTheirStateForTheSameModifier)
{
    ModSlotContext context;
    context.prepare(1500.0f);
    float source = 0.4f;
    float destination = 0.0f;
    ModSlot slot;
    // ModLag seeds its state with the current source, 0.4.
    Q2Synth::setupModSlot(slot, context, &source, nullptr, 0.5f, &destination, 1.0f, ModLag);
    EXPECT_FLOAT_EQ(slot._state, 0.4f) << "a new Lag starts at the source";
    source = 0.9f;
    for (int i = 0; i < 10; ++i)
        evaluateModSlots(&slot, 1);
    const float running = slot._state;
    EXPECT_GT(running, 0.4f);
    // Setting the slot up again with the same modifier keeps the running state, so a change of
    // amount does not make the lag jump.
    Q2Synth::setupModSlot(slot, context, &source, nullptr, 0.6f, &destination, 1.0f, ModLag);
    EXPECT_EQ(slot._state, running) << "set up again with Lag: the state stays";
    Q2Synth::setupModSlot(slot, context, &source, nullptr, 0.6f, &destination, 1.0f, ModSmooth);
    EXPECT_EQ(slot._state, 0.9f) << "another modifier starts fresh";
    // ln 10000 is 9.21034. The coefficient falls from 100/1500 at amount 0 by a factor of 10000
    // per unit of amount; at amount 0.6 it is exp(ln(100/1500) − 5.526).
    EXPECT_NEAR(slot._param, std::exp(std::log(100.0f / 1500.0f) - 9.21034f * 0.6f), 1e-9f);
}

// --- sample playheads and held content -----------------------------------------------------------

TEST(SynthSamples, PlayheadStart)
{
    struct Case {
        const char* what;
        int8_t format;
        int32_t channels;
        int32_t loopEnd, loopLength;
        bool accepted;
        float left, right;
    };
    // 16-bit values are scaled by 1/32768, and a mono sample leaves the right channel at 0. Only
    // 16-bit and float data are accepted.
    const Case cases[] = {
        {"16-bit stereo", 16, 2, 0, 0, true, 1000.0f / 32768.0f, -2000.0f / 32768.0f},
        {"16-bit mono, looping", 16, 1, 80, 40, true, 1000.0f / 32768.0f, 0.0f},
        {"float stereo", 32, 2, 0, 0, true, 0.25f, -0.5f},
        {"24-bit", 24, 2, 0, 0, false, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sample sample("probe.wav");
        sample.sampleRate = 44100.0f;
        sample.channels = c.channels;
        sample.frames = 100;
        sample.dataFormat = c.format;
        sample.loopEnd = c.loopEnd;
        sample.loopLength = c.loopLength;
        // Four bytes per value is enough for both the 16-bit and the float layouts.
        sample.data = std::calloc(size_t(100 * c.channels), 4);
        if (c.format == 16) {
            auto* d = static_cast<int16_t*>(sample.data);
            d[0] = 1000;
            d[1] = -2000;
        } else if (c.format == 32) {
            auto* d = static_cast<float*>(sample.data);
            d[0] = 0.25f;
            d[1] = -0.5f;
        }
        SamplePlayhead playhead;
        // 12 semitones doubles the rate, so the increment is 2 × 44100 / 48000 ≈ 1.8375 frames of
        // sample per output frame.
        EXPECT_EQ(Q2Synth::startSampleOscillator(playhead, &sample, 12.0f, 1.0f / 48000.0f), c.accepted);
        EXPECT_EQ(playhead.sample, &sample);
        EXPECT_EQ(playhead.position, -1);
        EXPECT_EQ(playhead.fraction, 1.0f);
        // With a loop the playhead ends at the loop end; otherwise it ends at the last frame.
        EXPECT_EQ(playhead.end, c.loopLength ? c.loopEnd : 100);
        EXPECT_EQ(playhead.loopLength, c.loopLength);
        EXPECT_NEAR(playhead.increment, 2.0f * 44100.0f / 48000.0f, 1e-5f);
        // A rejected format still fills position, end and increment, but the frame values are not
        // checked.
        if (!c.accepted)
            continue;
        EXPECT_FLOAT_EQ(playhead.currentLeft, c.left);
        // The current and previous values both start at the first frame, so interpolation begins
        // flat.
        EXPECT_FLOAT_EQ(playhead.previousLeft, c.left);
        EXPECT_FLOAT_EQ(playhead.currentRight, c.right);
        EXPECT_FLOAT_EQ(playhead.previousRight, c.right);
    }

    Sample empty("empty.wav");
    empty.dataFormat = 16;
    SamplePlayhead playhead;
    // A sample with no frames is accepted without reading any data, and the frame values stay 0.
    EXPECT_TRUE(Q2Synth::startSampleOscillator(playhead, &empty, 0.0f, 1.0f)) << "no frames: nothing read";
    EXPECT_EQ(playhead.currentLeft, 0.0f);
}

// A content item that counts its own destructions through the shared counter.
class CountedItem : public Q2ContentItem {
public:
    // The counter is owned by the test and must outlive every item pointing at it.
    CountedItem(int* deleted) : Q2ContentItem("item", nullptr, 0), deleted(deleted) {}
    ~CountedItem() override { ++*deleted; }
    int* deleted;
};

TEST(SynthSamples, HeldContentList)
{
    int deleted = 0;
    Q2Synth::ContentList list;
    auto* shared = new CountedItem(&deleted);
    // The second reference belongs to the test, so freeing the list must not delete this item.
    shared->refCount = 2; // someone else holds it too
    Q2Synth::holdContent(list, new CountedItem(&deleted));
    // A null item is skipped: the shared item directly follows the first one.
    Q2Synth::holdContent(list, nullptr);
    Q2Synth::holdContent(list, shared);
    ASSERT_NE(list.head, nullptr);
    // The list ends in an empty node after the last item.
    EXPECT_EQ(list.tail->item, nullptr) << "the tail is always empty";
    EXPECT_EQ(list.head->next->item, shared);
    EXPECT_EQ(list.head->next->next, list.tail);

    // Freeing drops one reference per held item: the new item is deleted, and the shared one goes
    // from 2 to 1.
    Q2Synth::freeContentList(list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(shared->refCount, 1);
    // Holding does not add a reference, so after the second hold and free the count reaches zero
    // and the item is deleted.
    Q2Synth::holdContent(list, shared);
    Q2Synth::freeContentList(list);
    EXPECT_EQ(deleted, 2);
}

} // namespace

} // namespace synthvoice_test
