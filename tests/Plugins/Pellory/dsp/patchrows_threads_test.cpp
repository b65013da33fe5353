#include "ProgramFixtures.h"

#include "../../../engine/SynthProbe.h"
#include "Q2Assignment.h"
#include "RowSweep.h"

#include <gtest/gtest.h>

#include <cmath>

namespace patchrows_threads_test {

namespace {

using namespace Zel::Q2;
namespace PP = Zel::Q2::PatchParameters;
namespace SP = Zel::Q2::SynthParameters;
namespace P = Pellory::SamplerParameters;

// The normalised value that shows option (or integer) n of a type.
float choice(const qxParameterType* type, int32_t n) { return float(n - type->offset) / float(type->steps); }

// What the editor sets: the patch's LFO routings, knobs, mono and glide
// rows, the synthesizer's and the sampler's own mono, glide and pan rows,
// and the source, amount and destination of the sampler's second matrix
// row, whose depth a patch assignment sets from a controller on the audio
// thread meanwhile.
struct Rows {
    float lfoSource[2], lfoDest[2], lfoDepth[2];
    float knobs[6];
    float monoMode, glideMode, glideTime;
    float synthMono, synthGlideMode, synthGlideTime, synthPan;
    float samplerMono, samplerGlideMode, samplerGlideTime;
    int32_t matrixSource, matrixDestination;
    float matrixAmount;
};
constexpr int32_t kAssignedRow = 1;
constexpr uint8_t kAssignedController = 21;

// Round r of the sweep: every row moves, destinations through all six
// options, knobs over their range.
Rows sweepRows(int r)
{
    Rows rows = {};
    for (int n = 0; n < 2; ++n) {
        rows.lfoSource[n] = float((r + 3 * n) % 11) / 10.0f;
        rows.lfoDest[n] = float((r + n) % 6) / 5.0f;
        rows.lfoDepth[n] = float((r * 7 + n) % 9) / 8.0f;
    }
    for (int k = 0; k < 6; ++k)
        rows.knobs[k] = float((r + k) % 5) / 4.0f;
    rows.monoMode = float(r % 3) / 2.0f;
    rows.glideMode = float(r % 4) / 3.0f;
    rows.glideTime = float(r % 10) / 9.0f;
    rows.synthMono = float(r % 2);
    rows.synthGlideMode = float(r % 3) / 2.0f;
    rows.synthGlideTime = float(r % 7) / 6.0f;
    rows.synthPan = float(r % 5) / 4.0f;
    rows.samplerMono = float((r + 1) % 2);
    rows.samplerGlideMode = float((r + 1) % 3) / 2.0f;
    rows.samplerGlideTime = float(r % 8) / 7.0f;
    rows.matrixSource = r % ModSourceCount;
    rows.matrixDestination = (r + 2) % ModDestinationCount;
    rows.matrixAmount = float(r % 6) / 5.0f;
    return rows;
}

// The rows left at the end: LFO 1 on Cutoff, LFO 2 on Pan, knob 1 at 0.75,
// the patch's mono and glide modes "-" so each part's own rows decide.
constexpr Rows kLast = {
    .lfoSource = {0.25f, 0.9f},
    .lfoDest = {0.4f, 1.0f},
    .lfoDepth = {0.75f, 0.25f},
    .knobs = {0.75f, 0.1f, 0.2f, 0.3f, 0.4f, 0.6f},
    .monoMode = 0.0f,
    .glideMode = 0.0f,
    .glideTime = 0.5f,
    .synthMono = 1.0f,
    .synthGlideMode = 1.0f,
    .synthGlideTime = 0.3f,
    .synthPan = 0.25f,
    .samplerMono = 0.0f,
    .samplerGlideMode = 0.5f,
    .samplerGlideTime = 0.6f,
    .matrixSource = ModSrcKnob2,
    .matrixDestination = ModDstCutoff,
    .matrixAmount = 0.4f,
};

// Settings the parts and the record derive from the rows.
struct Derived {
    int32_t lfoDestination[2];
    float lfoDepth[2], lfoSourceMix[2], panOffset;
    bool synthMono;
    int32_t synthGlideMode;
    float synthGlideCoefficient, synthPan;
    bool samplerMono;
    int32_t samplerGlideMode;
    float samplerGlideCoefficient;
};

// While the audio thread plays notes through a patch with a synthesizer part
// and the sampler part, whose voices take both patch LFOs and a knob routed
// to pitch, the UI thread sweeps the patch's routing, knob, mono and glide
// rows, both parts' own mono, glide and pan rows and most of a sampler
// matrix row, once per block, while a patch assignment sets that row's
// depth on the audio thread. The output stays finite; afterwards the parts
// hold what the last rows give (as a quiet run derived it), the matrix row
// is the one its last fields give, and a new note's knob route moves its
// pitch by the knob's last value.
TEST(PatchRowThreads, RoutingKnobModeAndPanRowsChangeWhileNotesPlay)
{
    synthprobe::raiseVoiceSize(); // before the instance makes its voice manager
    synthprobe::registerProbeSynth();
    Pellory::test::NoteRig rig;
    rig.addCell();
    rig.publish();
    Pellory::ProSamplerPart& sampler = rig.part();
    Q2Patch& patch = *rig.rig.sampler.patch;
    Q2Instance& instance = *rig.rig.sampler.instance;
    const std::string xml = patchtest::partXml("ProbeSynth");
    ASSERT_TRUE(patch.insertPartFromXml(1, xml.c_str(), int32_t(xml.size()), false));
    auto* synth = dynamic_cast<synthprobe::ProbeSynth*>(patch.getPart(1));
    ASSERT_NE(synth, nullptr);

    // Knob 1 to pitch at full depth (one octave over the knob's range), in
    // the first matrix row of both parts.
    const auto matrix = [](auto& part, int32_t first, auto typeOf) {
        part.setParameter(first + ModMatrix::FieldSource, choice(typeOf(ModMatrix::FieldSource), ModSrcKnob1));
        part.setParameter(first + ModMatrix::FieldDestination,
                          choice(typeOf(ModMatrix::FieldDestination), ModDstPitch));
        part.setParameter(first + ModMatrix::FieldDepth, 1.0f);
    };
    matrix(*synth, SP::ModSource1, [&](int32_t f) { return synth->getParameterTypeFor(f); });
    matrix(sampler, P::ModMatrixSource1, [&](int32_t f) { return sampler.getModMatrixParameterType(f); });
    const auto matrixIndex = [](int32_t field) {
        return P::ModMatrixSource1 + kAssignedRow * ModMatrix::kFieldsPerRow + field;
    };
    const auto matrixType = [&](int32_t field) { return P::table()[matrixIndex(field)].type; };
    auto* assignment = new Q2Assignment;
    assignment->destination = patch.getPartSlot(0);
    assignment->destinationIndex = uint32_t(matrixIndex(ModMatrix::FieldDepth));
    patch.addAssignmentToSource(kAssignedController, assignment);

    const auto set = [&](const Rows& rows) {
        for (int n = 0; n < 2; ++n) {
            patch.setParameter(n == 0 ? PP::Mod1Source : PP::Mod2Source, rows.lfoSource[n]);
            patch.setParameter(n == 0 ? PP::Mod1Dest : PP::Mod2Dest, rows.lfoDest[n]);
            patch.setParameter(n == 0 ? PP::Mod1Depth : PP::Mod2Depth, rows.lfoDepth[n]);
        }
        for (int k = 0; k < 6; ++k)
            patch.setParameter(PP::Edit1 + k, rows.knobs[k]);
        patch.setParameter(PP::MonoMode, rows.monoMode);
        patch.setParameter(PP::GlideMode, rows.glideMode);
        patch.setParameter(PP::GlideTime, rows.glideTime);
        synth->setParameter(SP::Mono, rows.synthMono);
        synth->setParameter(SP::GlideMode, rows.synthGlideMode);
        synth->setParameter(SP::GlideTime, rows.synthGlideTime);
        synth->setParameter(SP::Pan, rows.synthPan);
        sampler.setParameter(P::Mono, rows.samplerMono);
        sampler.setParameter(P::GlideMode, rows.samplerGlideMode);
        sampler.setParameter(P::GlideTime, rows.samplerGlideTime);
        sampler.setParameter(matrixIndex(ModMatrix::FieldSource),
                             choice(matrixType(ModMatrix::FieldSource), rows.matrixSource));
        sampler.setParameter(matrixIndex(ModMatrix::FieldAmount), rows.matrixAmount);
        sampler.setParameter(matrixIndex(ModMatrix::FieldDestination),
                             choice(matrixType(ModMatrix::FieldDestination), rows.matrixDestination));
    };
    const PatchState& state = patch.getPatchState();
    const auto derived = [&] {
        return Derived{{state.lfo1Destination, state.lfo2Destination},
                       {state.lfo1Depth, state.lfo2Depth},
                       {state.lfo1SourceMix, state.lfo2SourceMix},
                       state.panOffset,
                       synth->mono,
                       synth->glideMode,
                       synth->glideCoefficient,
                       synth->panOffset,
                       sampler._mono,
                       sampler._glideMode,
                       sampler._glideCoefficient};
    };

    bool finite = true;
    const auto block = [&](int32_t frames) {
        uint32_t flags = zelPlugin::kProcessClearOutputs;
        instance.process(nullptr, rig.rig.host, frames, &flags, 0);
        for (int c = 0; c < 2; ++c)
            for (int32_t i = 0; i < frames; ++i)
                finite = finite && std::isfinite(rig.rig.host[c][i]);
    };
    const auto midi = [&](uint8_t status, int key, int velocity) {
        const uint8_t bytes[3] = {status, uint8_t(key), uint8_t(velocity)};
        patch.midiEvent(bytes, 0, 0);
    };

    set(kLast);
    block(64);
    block(64);
    const Derived wanted = derived();
    ASSERT_EQ(wanted.lfoDestination[0], ModDstCutoff);
    ASSERT_EQ(wanted.lfoDestination[1], ModDstPan);
    ASSERT_TRUE(wanted.synthMono);
    ASSERT_EQ(wanted.synthGlideMode, 2);
    ASSERT_NEAR(wanted.panOffset, (0.5f - 0.25f) * (2.0f * 0.9f - 1.0f), 1e-6f) << "LFO 2's pan offset";
    ASSERT_NEAR(wanted.synthPan, 0.25f - 0.5f + wanted.panOffset, 1e-6f);
    set(sweepRows(1));
    block(64);

    const int n = zeltest::sweepRowsWhilePlaying(
        200, [&](int round) { set(sweepRows(round)); }, [&] { set(kLast); },
        [&](int b) {
            midi(0x90, 36 + b % 48, 1 + b % 127);
            if (b >= 4)
                midi(0x80, 36 + (b - 4) % 48, 64);
            midi(0xB0, kAssignedController, b * 37 % 128);
            block(64 + b % 3 * 64);
        });
    ASSERT_GE(n, 200) << "a round waits for a block: the deadline passed";
    block(64); // takes the writer's last rows
    block(64);
    EXPECT_TRUE(finite);

    const Derived after = derived();
    for (int l = 0; l < 2; ++l) {
        EXPECT_EQ(after.lfoDestination[l], wanted.lfoDestination[l]) << "LFO " << l + 1;
        EXPECT_EQ(after.lfoDepth[l], wanted.lfoDepth[l]) << "LFO " << l + 1;
        EXPECT_EQ(after.lfoSourceMix[l], wanted.lfoSourceMix[l]) << "LFO " << l + 1;
    }
    EXPECT_EQ(after.panOffset, wanted.panOffset);
    EXPECT_EQ(after.synthMono, wanted.synthMono);
    EXPECT_EQ(after.synthGlideMode, wanted.synthGlideMode);
    EXPECT_EQ(after.synthGlideCoefficient, wanted.synthGlideCoefficient);
    EXPECT_EQ(after.synthPan, wanted.synthPan);
    EXPECT_EQ(after.samplerMono, wanted.samplerMono);
    EXPECT_EQ(after.samplerGlideMode, wanted.samplerGlideMode);
    EXPECT_EQ(after.samplerGlideCoefficient, wanted.samplerGlideCoefficient);

    // The matrix row as its last fields give it, in the settings and in the
    // matrix the voices read.
    const float depth = sampler.partValue(matrixIndex(ModMatrix::FieldDepth));
    EXPECT_NEAR(depth, float((n - 1) * 37 % 128) / 127.0f, 1e-6f) << "the controller's last value";
    ModMatrix want;
    const float fields[ModMatrix::kFieldsPerRow] = {choice(matrixType(ModMatrix::FieldSource), kLast.matrixSource),
                                                    sampler.partValue(matrixIndex(ModMatrix::FieldModifier)),
                                                    kLast.matrixAmount,
                                                    choice(matrixType(ModMatrix::FieldDestination),
                                                           kLast.matrixDestination),
                                                    depth};
    for (int32_t f = 0; f < ModMatrix::kFieldsPerRow; ++f) {
        const int32_t n = kAssignedRow * ModMatrix::kFieldsPerRow + f;
        want.setParameter(n, fields[f], matrixType(f)->getIndex(fields[f]));
    }
    const ModMatrixRow& w = want._rows[kAssignedRow];
    ASSERT_EQ(w._source, ModSrcKnob2);
    ASSERT_EQ(int32_t(w._destination), ModDstCutoff);
    for (const ModMatrix* m : {&sampler._modMatrix, &sampler._voiceMatrix}) {
        const ModMatrixRow& row = m->_rows[kAssignedRow];
        EXPECT_EQ(row._source, w._source);
        EXPECT_EQ(int32_t(row._modifier), int32_t(w._modifier));
        EXPECT_EQ(row._amount, w._amount);
        EXPECT_EQ(int32_t(row._destination), int32_t(w._destination));
        EXPECT_EQ(row._depth, w._depth);
        EXPECT_EQ(row._kind, w._kind);
    }

    // A new note: its knob route adds ln 2 x knob 1 to the pitch, besides
    // the glide and the settings' offsets (no LFO reaches the pitch now).
    midi(0xB0, 123, 0);
    for (int i = 0; i < 4; ++i)
        block(64);
    midi(0x90, 60, 100);
    block(64);
    const float knobPitch = std::log(2.0f) * kLast.knobs[0];
    synthprobe::ProbeVoice* voice = synth->voiceFor(60);
    ASSERT_NE(voice, nullptr);
    ASSERT_GT(voice->ticks, 0);
    EXPECT_NEAR(std::log(voice->pitch) - voice->currentPitch - voice->pitchOffsetCopy - voice->pitchExtra, knobPitch,
                1e-5f);
    const std::vector<Pellory::ProSamplerVoice*> voices = rig.voices();
    ASSERT_FALSE(voices.empty());
    const Pellory::ProSamplerVoice& sampled = *voices.front();
    EXPECT_NEAR(sampled._pitch - sampled._cachedFinePitch - sampled._glidePitch, knobPitch, 1e-5f);
}

} // namespace

} // namespace patchrows_threads_test
