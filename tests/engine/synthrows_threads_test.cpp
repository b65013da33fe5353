#include "SynthProbe.h"

#include "AllocationCounter.h"
#include "Q2Assignment.h"
#include "RowSweep.h"
#include "zelCurves.h"

#include <gtest/gtest.h>

#include <cmath>

namespace synthrows_threads_test {

namespace {

using namespace synthprobe;

// The normalised value that shows option (or integer) n of a type.
float choice(const qxParameterType* type, int32_t n) { return float(n - type->offset) / float(type->steps); }

// What the editor sets: the synthesizer base's filter, level, zone and tuning
// rows, the source, amount, destination and depth of two matrix rows and all
// but the depth of a third, and the note and voice priority rows. The third
// row's depth is set by a patch assignment on the audio thread.
constexpr int kEditorRows = 3;
constexpr int kAssignedRow = 2;
constexpr uint8_t kAssignedController = 21;
struct Rows {
    float cutoff, resonance, level, filterEnvDepth;
    float keyLow, keyHigh, velLow, velHigh;
    float octave, semitones, cents;
    int32_t source[kEditorRows], destination[kEditorRows];
    float amount[kEditorRows], depth[kEditorRows];
    float notePriority, voicePriority;
};

// The parameter of a field of matrix row m.
int32_t matrixIndex(int m, int32_t field) { return SP::ModSource1 + m * ModMatrix::kFieldsPerRow + field; }

// Round r of the sweep: every row moves, the matrix rows through every
// source and destination.
Rows sweepRows(int r)
{
    Rows rows = {};
    rows.cutoff = float(r % 11) / 10.0f;
    rows.resonance = float(r % 7) / 6.0f;
    rows.level = float(r % 5) / 4.0f;
    rows.filterEnvDepth = float(r % 9) / 8.0f;
    rows.keyLow = float(r % 4) / 127.0f * 20.0f;
    rows.keyHigh = 1.0f - float(r % 3) / 127.0f * 20.0f;
    rows.velLow = float(r % 6) / 127.0f * 15.0f;
    rows.velHigh = 1.0f - float(r % 5) / 127.0f * 15.0f;
    rows.octave = float(r % 5) / 4.0f;
    rows.semitones = float(r % 25) / 24.0f;
    rows.cents = float(r % 13) / 12.0f;
    for (int m = 0; m < kEditorRows; ++m) {
        rows.source[m] = (r + 5 * m) % ModSourceCount;
        rows.destination[m] = (r + 3 * m) % ModDestinationCount;
        rows.amount[m] = float((r * 3 + m) % 8) / 7.0f;
        rows.depth[m] = float((r * 7 + m) % 10) / 9.0f;
    }
    rows.notePriority = float(r % 4) / 3.0f;
    rows.voicePriority = float(r % 3) / 2.0f;
    return rows;
}

// The rows left at the end: the whole key and velocity range, a transpose
// of +1 octave +2 semitones and some cents, the first matrix row routing
// the constant source to pitch, the second one to resonance, the third to
// cutoff.
constexpr Rows kLast = {
    .cutoff = 0.6f,
    .resonance = 0.3f,
    .level = 0.8f,
    .filterEnvDepth = 0.4f,
    .keyLow = 0.0f,
    .keyHigh = 1.0f,
    .velLow = 0.0f,
    .velHigh = 1.0f,
    .octave = 0.625f,
    .semitones = 14.0f / 24.0f,
    .cents = 0.75f,
    .source = {ModSrcConstant, ModSrcConstant, ModSrcConstant},
    .destination = {ModDstPitch, ModDstReso, ModDstCutoff},
    .amount = {0.3f, 0.9f, 0.7f},
    .depth = {0.8f, 0.6f, 0.0f},
    .notePriority = 1.0f,
    .voicePriority = 0.5f,
};

void setRows(ProbeSynth& synth, const Rows& rows)
{
    synth.setParameter(SP::Cutoff, rows.cutoff);
    synth.setParameter(SP::Resonance, rows.resonance);
    synth.setParameter(SP::Level, rows.level);
    synth.setParameter(SP::FilterEnvDepth, rows.filterEnvDepth);
    synth.setParameter(SP::KeyLow, rows.keyLow);
    synth.setParameter(SP::KeyHigh, rows.keyHigh);
    synth.setParameter(SP::VelLow, rows.velLow);
    synth.setParameter(SP::VelHigh, rows.velHigh);
    synth.setParameter(SP::Octave, rows.octave);
    synth.setParameter(SP::Semitones, rows.semitones);
    synth.setParameter(SP::Cents, rows.cents);
    for (int m = 0; m < kEditorRows; ++m) {
        const auto typeOf = [&](int32_t field) {
            return synth.getParameterTypeFor(m * ModMatrix::kFieldsPerRow + field);
        };
        synth.setParameter(matrixIndex(m, ModMatrix::FieldSource), choice(typeOf(ModMatrix::FieldSource), rows.source[m]));
        synth.setParameter(matrixIndex(m, ModMatrix::FieldAmount), rows.amount[m]);
        synth.setParameter(matrixIndex(m, ModMatrix::FieldDestination),
                           choice(typeOf(ModMatrix::FieldDestination), rows.destination[m]));
        if (m != kAssignedRow)
            synth.setParameter(matrixIndex(m, ModMatrix::FieldDepth), rows.depth[m]);
    }
    synth.setParameter(SP::MonoMode, rows.notePriority);
    synth.setParameter(SP::Priority, rows.voicePriority);
}

// What a note hears of the settings: the control values of its first step.
struct Heard {
    float pitch, cutoff, resonance, amplitude, pitchOffset, matrixPitch;
};

Heard playNote(SynthRig& rig)
{
    rig.note(60, 100);
    rig.render(64);
    const ProbeVoice* v = rig.synth->voiceFor(60);
    if (!v)
        return {};
    const float matrixPitch = std::log(v->pitch) - v->currentPitch - v->pitchOffsetCopy - v->pitchExtra;
    return {v->pitch, v->cutoff, v->resonance, v->amplitude, v->pitchOffsetCopy, matrixPitch};
}

// While the audio thread plays notes, another thread sweeps the base's
// filter, level, zone, tuning and matrix rows, once per block, and a patch
// assignment sets the depth of a matrix row from a controller on the audio
// thread, the row whose other fields the editor sets meanwhile. The output
// stays finite; afterwards the settings and a new note are those of a quiet
// synthesizer given the last rows and the controller's last depth, and the
// constant-to-pitch row moves the note's pitch by its depth.
TEST(SynthRowThreads, FilterLevelZoneTuneAndMatrixRowsChangeWhileNotesPlay)
{
    SynthRig rig;
    ProbeSynth& synth = *rig.synth;
    Q2Patch& patch = *rig.patch.patch;
    auto* assignment = new Q2Assignment;
    assignment->destination = patch.getPartSlot(0);
    assignment->destinationIndex = uint32_t(matrixIndex(kAssignedRow, ModMatrix::FieldDepth));
    patch.addAssignmentToSource(kAssignedController, assignment);
    setRows(synth, sweepRows(1));
    rig.render(64);

    bool finite = true;
    const auto block = [&](int32_t frames) {
        rig.render(frames);
        for (const auto& channel : rig.out)
            for (int32_t i = 0; i < frames; ++i)
                finite = finite && std::isfinite(channel[size_t(i)]);
    };

    const int n = zeltest::sweepRowsWhilePlaying(
        300, [&](int round) { setRows(synth, sweepRows(round)); }, [&] { setRows(synth, kLast); },
        [&](int b) {
            rig.note(36 + b % 48, 1 + b % 127);
            if (b >= 4)
                rig.off(36 + (b - 4) % 48);
            const uint8_t controller[3] = {0xB0, kAssignedController, uint8_t(b * 37 % 128)};
            patch.midiEvent(controller, 0, 0);
            block(64 + b % 3 * 64);
        });
    ASSERT_GE(n, 300) << "a round waits for a block: the deadline passed";
    EXPECT_TRUE(finite);
    const float assignedDepth = synth.getParameter(matrixIndex(kAssignedRow, ModMatrix::FieldDepth));
    EXPECT_NEAR(assignedDepth, float((n - 1) * 37 % 128) / 127.0f, 1e-6f) << "the controller's last value";

    // A quiet synthesizer given the last rows, both run until the smoothing
    // has settled and the voices have ended (All Sound Off also ends those
    // still in a note-on delay a swept row routed there).
    SynthRig quiet;
    setRows(*quiet.synth, kLast);
    quiet.set(matrixIndex(kAssignedRow, ModMatrix::FieldDepth), assignedDepth);
    for (SynthRig* r : {&rig, &quiet}) {
        r->cc(123, 0);
        r->cc(120, 0);
        for (int i = 0; i < 400; ++i)
            r->render(64);
        EXPECT_EQ(r->synth->voiceCount(), 0);
    }

    // The settings setParameter derives.
    const ProbeSynth& q = *quiet.synth;
    EXPECT_EQ(synth.cutoff, q.cutoff);
    EXPECT_EQ(float(synth.resonance), float(q.resonance));
    EXPECT_EQ(synth.ampGain, q.ampGain);
    EXPECT_EQ(synth.filterEnvelopeDepth, q.filterEnvelopeDepth);
    for (const auto& [zone, want] : {std::pair{&synth.keyZone, &q.keyZone}, {&synth.velocityZone, &q.velocityZone}}) {
        EXPECT_EQ(zone->low, want->low);
        EXPECT_EQ(zone->high, want->high);
        EXPECT_EQ(zone->lowFadeFactor, want->lowFadeFactor);
        EXPECT_EQ(zone->highFadeFactor, want->highFadeFactor);
    }
    EXPECT_EQ(int32_t(synth.transpose), 14);
    EXPECT_EQ(synth.fineTune, q.fineTune);
    EXPECT_EQ(synth.pitchOffset, q.pitchOffset);
    EXPECT_EQ(int32_t(synth.getHeldNotes()._priority), int32_t(q.getHeldNotes()._priority));
    EXPECT_EQ(int32_t(synth.stampOffset), int32_t(q.stampOffset));
    for (int m = 0; m < kEditorRows; ++m) {
        for (const auto& [row, want] : {std::pair{&synth.modMatrix._rows[m], &q.modMatrix._rows[m]},
                                        {&synth.voiceMatrix._rows[m], &q.voiceMatrix._rows[m]}}) {
            EXPECT_EQ(row->_source, kLast.source[m]) << "row " << m + 1;
            EXPECT_EQ(int32_t(row->_destination), kLast.destination[m]) << "row " << m + 1;
            EXPECT_EQ(row->_amount, want->_amount) << "row " << m + 1;
            EXPECT_EQ(row->_depth, want->_depth) << "row " << m + 1;
            EXPECT_EQ(row->_kind, want->_kind) << "row " << m + 1;
        }
    }
    EXPECT_EQ(synth.modMatrix._activeRows, q.modMatrix._activeRows);

    // What a new note hears.
    const Heard heard = playNote(rig);
    const Heard wanted = playNote(quiet);
    ASSERT_NE(wanted.pitch, 0.0f) << "the quiet synthesizer plays the note";
    EXPECT_NEAR(heard.pitch, wanted.pitch, 1e-6f);
    EXPECT_NEAR(heard.cutoff, wanted.cutoff, 1e-6f);
    EXPECT_NEAR(heard.resonance, wanted.resonance, 1e-6f);
    EXPECT_NEAR(heard.amplitude, wanted.amplitude, 1e-6f);
    EXPECT_NEAR(heard.pitchOffset, wanted.pitchOffset, 1e-6f);
    EXPECT_NEAR(heard.matrixPitch, zel::pitchDepth(kLast.depth[0]), 1e-5f) << "constant source to pitch";
}

// Rows set on the audio thread itself reach the next note before any block,
// and both the note and the block derive them without allocating.
TEST(SynthRowThreads, RowsSetOnTheAudioThreadReachTheNextNoteWithoutAllocating)
{
    SynthRig rig;
    rig.render(64);
    setRows(*rig.synth, kLast);
    EXPECT_NO_ALLOCATION(rig.note(60));
    const ProbeVoice* v = rig.synth->voiceFor(60);
    ASSERT_NE(v, nullptr);
    // Before its first control step the pitch is still in log units.
    EXPECT_NEAR(v->pitch - v->currentPitch - v->pitchOffsetCopy, zel::pitchDepth(kLast.depth[0]), 1e-6f);
    EXPECT_NEAR(v->pitchOffsetCopy, rig.synth->pitchOffset, 1e-7f);

    // The second row's depth on resonance, taken by the next block.
    rig.synth->setParameter(SP::ModSource1 + ModMatrix::kFieldsPerRow + ModMatrix::FieldDepth, 1.0f);
    EXPECT_NO_ALLOCATION(rig.render(64));
    EXPECT_EQ(rig.synth->voiceMatrix._rows[1]._depth, rig.synth->modMatrix._rows[1]._depth);
    EXPECT_EQ(rig.synth->voiceMatrix._rows[1]._depth, 1.0f);
}

} // namespace

} // namespace synthrows_threads_test
