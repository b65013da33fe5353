// The synthesizer base: parameter table and its application, properties,
// zones, mono and legato, pedals, controllers and the per-block work, with a
// small saw-tooth instrument built on it inside a patch.

#include "SynthProbe.h"

#include "AllocationCounter.h"
#include "Q2EffectParameterTypes.h"
#include "zelFourCC.h"
#include "zelSharedModTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace synth_test {

using namespace synthprobe;

namespace {

// Natural-log frequency units per semitone, ln 2 / 12. A pitch offset of n semitones is expected
// as n times this, so +26 semitones is about 1.5018.
constexpr float kLn2Over12 = 0.057762265f;
// Property id under which setProperty takes a whole PatchState. The tests pass sizeof(PatchState)
// with it, and restore the instrument's own state through the same id.
const uint32_t kPatchStateId = zel::fourCC("Q2ps");

// Maps MIDI key 0–127 onto the 0–1 range of a key parameter, so key 48 gives about 0.378 and key
// 127 gives 1.
float keyValue(int key) { return float(key) / 127.0f; }
// Maps velocity 1–127 onto 0–1, so velocity 1 gives 0, 127 gives 1 and 100 gives 99/126, about
// 0.786.
float velocityValue(int velocity) { return float(velocity - 1) / 126.0f; }

// Notes of the voices in the key-held state, oldest first.
std::vector<int> keyHeldNotes(const ProbeSynth& s)
{
    // Each voice is inserted at the front, so the result is the reverse of the order in which
    // first() and next() visit the voices.
    std::vector<int> notes;
    for (ProbeVoice* v = s.first(); v; v = ProbeSynth::next(v))
        if (v->state == Q2SynthVoice::KeyHeld)
            notes.insert(notes.begin(), v->note);
    // Voices in any state other than KeyHeld are left out, so a released, sustained or stopping
    // voice never appears here.
    return notes;
}

// --- parameter table ----------------------------------------------------------------

TEST(SynthParameters, LayoutMatchesTheIndexPlan)
{
    // A fresh rig builds one ProbeSynth inside a patch; each test makes its own rig so that no
    // setting carries over.
    SynthRig rig;
    ASSERT_NE(rig.synth, nullptr);
    ProbeSynth& s = *rig.synth;
    // Without the extra flag the count stops at 188, leaving out the records from 189 up to 195.
    // With it all 196 are counted.
    EXPECT_EQ(s.getNumParameters(false), 189);
    EXPECT_EQ(s.getNumParameters(true), 196);
    // The first three indices belong to the instrument, and the shared records start at index 3.
    EXPECT_EQ(s.ownParameterCount, 3);

    struct Row {
        int32_t index;
        const char* id;
        float def;
        const char* label;
    };
    // Spot checks across the table: own records, shared value records, the matrix rows at both
    // ends, and the text records that have no label.
    const Row rows[] = {
        {0, "Detune", 0.5f, "Detune"},
        {2, "Sub", 0.0f, "Sub"},
        {3, "MidiMute", 0, "MIDI Mute"},
        {11, "VelHighFade", 0, "Vel Fade High"},
        {12, "Mono", 0, "Mono"},
        {17, "Priority", 0.5f, "Priority"},
        {22, "Delay", 0, "Delay"},
        {25, "Cents", 0.5f, "Fine Tune"},
        {26, "PitchKeytrack", 0.5f, "Keytrack"},
        {29, "GlideTime", 0.25f, "Glide Time"},
        {34, "FilterRootKey", 0.475f, "Filter Keytrack Root"},
        {38, "FiltEnvOn", 1.0f, "Filt Env"},
        {39, "FiltInitLevel", 0, "Filt Env Init Level"},
        {42, "FiltAttackCurve", 0.25f, "Filt Env Attack Curve"},
        {51, "FiltSustain", 0, "Filt Env Sustain Level"},
        {58, "FiltVelSens", 1.0f, "Filt Env Vel Sens"},
        {60, "FiltSync", 0, "Filt Env Sync"},
        {61, "Level", 0.5f, "Level"},
        {62, "Pan", 0.5f, "Pan"},
        {63, "AmpInitLevel", 0, "Init Level"},
        {75, "AmpSustain", 1.0f, "Sustain Level"},
        {77, "AmpRelease", 0.158f, "Release"},
        {81, "AmpEnvKeytrack", 0.5f, "Amp Env Keytrack"},
        {82, "AmpVelSens", 0.5f, "Vel Sens"},
        {84, "AmpSync", 0, "Amp Env Tempo Sync"},
        {85, "Redamper", 0, "Re-damper"},
        {86, "Overlap", 0, "Voice Mute Fadeout"},
        {88, "OneShotAbove", 0, "One-Shot Above"},
        {89, "Mod3On", 1.0f, "LFO3 On"},
        {92, "Mod3Rate", 0.5f, "LFO3 Rate"},
        {99, "Mod4On", 1.0f, "LFO4 On"},
        {108, "Mod4RandomStart", 0, "LFO4 Random Start"},
        {109, "ModSource1", 0, "Source 1"},
        {111, "ModAmount1", 0.5f, "Amount 1"},
        {113, "ModDepth1", 0.5f, "Depth 1"},
        {114, "ModSource2", 0, "Source 2"},
        {187, "ModDest16", 0, "Dest 16"},
        {188, "ModDepth16", 0.5f, "Depth 16"},
        {189, "Mod3Name", 0, nullptr},
        {192, "Mod4Data", 0, nullptr},
        {194, "AmpEnvName", 0, nullptr},
        {195, "PrivateParameterPlaceholder", 0, nullptr},
    };
    // For each row, the descriptor must report its own index, id and default. The live value must
    // start at that default, and looking up the id with findParameterIndex must give the same
    // index back.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        const qxParameterDescriptor* d = s.getParameterDescriptor(r.index);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->index, r.index);
        EXPECT_STREQ(d->id, r.id);
        EXPECT_FLOAT_EQ(d->defaultValue, r.def);
        EXPECT_FLOAT_EQ(s.getParameter(r.index), r.def) << "value array starts at the default";
        if (r.label)
            EXPECT_STREQ(d->label, r.label);
        else
            EXPECT_EQ(d->label, nullptr);
        EXPECT_EQ(d->flags, 0);
        EXPECT_EQ(s.findParameterIndex(r.id, 0), r.index);
    }
    // One past the last index and a negative index both give no descriptor, rather than wrapping
    // or clamping.
    EXPECT_EQ(s.getParameterDescriptor(196), nullptr);
    EXPECT_EQ(s.getParameterDescriptor(-1), nullptr);

    // Every shared record: its place, a value type unless it is one of the six texts.
    std::set<std::string> ids;
    // A full sweep of all 196 indices. Ids must be unique, and a record is a text exactly when its
    // index is SP::Mod3Name or above; such a record has the text kind and no value type.
    for (int32_t i = 0; i < 196; ++i) {
        const qxParameterDescriptor* d = s.getParameterDescriptor(i);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->index, i);
        EXPECT_TRUE(ids.insert(d->id).second) << d->id;
        const bool text = i >= SP::Mod3Name;
        EXPECT_EQ(d->kind == int32_t(zel::fourCC("text")), text) << d->id;
        EXPECT_EQ(d->type == nullptr, text) << d->id;
    }
}

// Help strings are attached only to some shared records; Cutoff shows that the others carry a null
// help pointer.
TEST(SynthParameters, HelpTextsAndSharedRowTypes)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    struct Help {
        int32_t index;
        const char* text;
    };
    const Help helps[] = {
        {SP::MidiMute, "Part receives MIDI events"},
        {SP::Legato, "Don't retrigger voice when playing mono legato"},
        {SP::KeyPoly, "Limit simultaneous voices per key"},
        {SP::MaxPoly, "Limit total voices used by part"},
        {SP::Priority, "Low priority voices are stolen first"},
        {SP::DelaySync, "Sync note-on delay time to tempo"},
        {SP::Delay, "Delay before voice starts playing"},
        {SP::PitchBend, "Receive pitch bend (range specified in patch)"},
        {SP::FilterRootKey, "Pivot point for filter keytracking"},
        {SP::FiltSync, "Sync filter envelope times to tempo"},
        {SP::AmpSync, "Sync amp envelope times to tempo"},
        {SP::Redamper, "Sustain pedal makes release use decay time"},
        {SP::Overlap, "Fade-out time when a voice is stolen or muted"},
        {SP::OneShot, "Bypass Amp Env Sustain and Release phases"},
        {SP::OneShotAbove, "One-shot mode works above specified key"},
    };
    for (const Help& h : helps)
        EXPECT_STREQ(s.getParameterDescriptor(h.index)->help, h.text) << h.index;
    EXPECT_EQ(s.getParameterDescriptor(SP::Cutoff)->help, nullptr);

    using namespace Zel::Q2;
    // Types are compared by address, so each row must point at the single shared type object, not
    // a copy.
    EXPECT_EQ(s.getParameterDescriptor(SP::KeyLow)->type, &EngineTypes::key());
    EXPECT_EQ(s.getParameterDescriptor(SP::VelHigh)->type, &EngineTypes::velocity());
    EXPECT_EQ(s.getParameterDescriptor(SP::Cutoff)->type, &ModulationTypes::filterCutoff());
    EXPECT_EQ(s.getParameterDescriptor(SP::AmpSustain)->type, &ModulationTypes::envelopeLevel());
    EXPECT_EQ(s.getParameterDescriptor(SP::AmpVelCurve)->type, &ModulationTypes::velocityCurve());
    EXPECT_EQ(s.getParameterDescriptor(SP::Mod3Delay)->type, &RateTypes::modulatorTime());
    EXPECT_EQ(s.getParameterDescriptor(SP::Mod4RandomDepth)->type, &EngineTypes::randomDepth());
    // Matrix rows take their type from the mod matrix itself, so the first source row uses its
    // type 0.
    EXPECT_EQ(s.getParameterDescriptor(SP::ModSource1)->type, s.getModMatrix().getParameterType(0));
}

// Each parameter sets what the base computes from it.
TEST(SynthParameters, ApplyingSharedParameters)
{
    // The patch state's glide time factor starts at 1, so the glide coefficient in the cases below
    // is unscaled.
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    ASSERT_FLOAT_EQ(s.getPatchState()->glideTimeFactor, 1.0f);

    // Each case applies its parameter pairs in order, then reads one derived field through the
    // function pointer and compares it with the expected value.
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, float>> set;
        float (*read)(const ProbeSynth&);
        float expected;
    };
    const float pitchUnit = kLn2Over12;
    // Worked values: keytrack values fit 4·v − 0.9999. Octave 0.75 is +2 octaves (24) and
    // semitones 14/24 is +2, so transpose is 26. Level 0.5 squares to 0.25, and pan 0.25 gives
    // 0.25 − 0.5. A glide time of 0 gives coefficient 1, a jump with no glide. MaxPoly 4/256
    // allows 4 voices. A key fade of 3 gives 1/(3+1). Without OneShot, oneShotKey is 999, above
    // every key. Matrix rows are five records apart, so +5+3 and +5+4 address row 2.
    const Case cases[] = {
        {"keytrack default", {{SP::PitchKeytrack, 0.5f}}, [](const ProbeSynth& p) { return p.pitchKeytrack; },
         1.0001f},
        {"keytrack 0", {{SP::PitchKeytrack, 0.0f}}, [](const ProbeSynth& p) { return p.pitchKeytrack; }, -0.9999f},
        {"keytrack 1", {{SP::PitchKeytrack, 1.0f}}, [](const ProbeSynth& p) { return p.pitchKeytrack; }, 3.0001f},
        {"octave +2, semitones +2", {{SP::Octave, 0.75f}, {SP::Semitones, 14.0f / 24.0f}},
         [](const ProbeSynth& p) { return float(p.transpose); }, 26.0f},
        {"transpose reaches the pitch offset", {{SP::Octave, 0.75f}, {SP::Semitones, 14.0f / 24.0f}},
         [](const ProbeSynth& p) { return p.pitchOffset; }, 26.0f * pitchUnit},
        {"cents +100", {{SP::Cents, 1.0f}}, [](const ProbeSynth& p) { return p.fineTune; }, 1.0f},
        {"filter velocity sensitivity", {{SP::FilterVelSens, 0.25f}},
         [](const ProbeSynth& p) { return p.filterVelocitySensitivity; }, -0.25f * 7.6009f},
        {"envelope depth", {{SP::FilterEnvDepth, 1.0f}}, [](const ProbeSynth& p) { return p.filterEnvelopeDepth; },
         7.6009f},
        {"envelope depth inverted", {{SP::FilterEnvDepth, 1.0f}, {SP::FilterEnvInvert, 1.0f}},
         [](const ProbeSynth& p) { return p.filterEnvelopeDepth; }, -7.6009f},
        {"envelope off", {{SP::FilterEnvDepth, 1.0f}, {SP::FiltEnvOn, 0.0f}},
         [](const ProbeSynth& p) { return p.filterEnvelopeDepth; }, 0.0f},
        {"cutoff", {{SP::Cutoff, 0.5f}}, [](const ProbeSynth& p) { return p.cutoff; },
         3.8f + std::log(125.66371f / 48000.0f)},
        {"cutoff follows the keytrack root", {{SP::Cutoff, 0.5f}, {SP::FilterRootKey, keyValue(48)}},
         [](const ProbeSynth& p) { return p.cutoff; }, 3.8f + std::log(125.66371f / 48000.0f) + 12 * pitchUnit},
        {"level", {{SP::Level, 0.5f}}, [](const ProbeSynth& p) { return p.ampGain; }, 0.25f},
        {"pan", {{SP::Pan, 0.25f}}, [](const ProbeSynth& p) { return float(p.panOffset); }, -0.25f},
        {"glide time 1 s", {{SP::GlideTime, 0.5f}}, [](const ProbeSynth& p) { return float(p.glideCoefficient); },
         1.0f - std::exp(-3.5f * 32.0f / 48000.0f)},
        {"glide time 0", {{SP::GlideTime, 0.0f}}, [](const ProbeSynth& p) { return float(p.glideCoefficient); }, 1.0f},
        {"max poly", {{SP::MaxPoly, 4.0f / 256.0f}}, [](const ProbeSynth& p) { return float(p.maxVoices); }, 4.0f},
        {"priority", {{SP::Priority, 1.0f}}, [](const ProbeSynth& p) { return float(p.stampOffset); }, 2.0f},
        {"mono mode highest", {{SP::MonoMode, 1.0f}},
         [](const ProbeSynth& p) { return float(p.getHeldNotes()._priority); }, 3.0f},
        {"one-shot above 72", {{SP::OneShotAbove, keyValue(72)}, {SP::OneShot, 1.0f}},
         [](const ProbeSynth& p) { return float(p.oneShotKey); }, 72.0f},
        {"one-shot off", {{SP::OneShotAbove, keyValue(72)}}, [](const ProbeSynth& p) { return float(p.oneShotKey); },
         999.0f},
        {"key zone fade", {{SP::KeyLowFade, 3.0f / 127.0f}},
         [](const ProbeSynth& p) { return p.keyZone.lowFadeFactor; }, 0.25f},
        {"velocity zone", {{SP::VelHigh, velocityValue(100)}},
         [](const ProbeSynth& p) { return float(p.velocityZone.high); }, 100.0f},
        {"voice fade-out", {{SP::Overlap, 1.0f}},
         [](const ProbeSynth& p) { return float(p.ampEnvelope._stages[EnvelopeParams::Fadeout].time); }, 0.5f},
        {"amp release", {{SP::AmpRelease, 0.3f}},
         [](const ProbeSynth& p) { return float(p.ampEnvelope._stages[EnvelopeParams::Release].time); }, 0.3f},
        {"filter sustain", {{SP::FiltSustain, 0.7f}},
         [](const ProbeSynth& p) { return float(p.filterEnvelope._sustainLevel); }, 0.7f},
        {"LFO 4 random start", {{SP::Mod4RandomStart, 0.6f}}, [](const ProbeSynth& p) { return float(p.lfo4._randomStart); },
         0.6f},
        {"matrix depth row 2", {{SP::ModSource1 + 5 + 3, 3.0f / 18.0f}, {SP::ModSource1 + 5 + 4, 1.0f}},
         [](const ProbeSynth& p) { return p.modMatrix._rows[1]._depth; }, 7.6009f},
    };
    // A fresh rig per case, so a switch set in one case, such as FiltEnvOn, cannot change a later
    // case's result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SynthRig fresh;
        for (const auto& [index, value] : c.set)
            fresh.set(index, value);
        EXPECT_NEAR(c.read(*fresh.synth), c.expected, 1e-5f);
    }
}

// Every applied change must raise the settings version, which is how the rest of the engine learns
// that derived values changed.
TEST(SynthParameters, ChangesCountAndOnlySharedIndicesApply)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    const int32_t before = s.getSettingsVersion();
    s.setParameter(SP::Resonance, 0.3f);
    EXPECT_GT(s.getSettingsVersion(), before);
    EXPECT_FLOAT_EQ(s.resonance, 0.3f);
    EXPECT_FLOAT_EQ(s.getParameter(SP::Resonance), 0.3f);

    // The base leaves the instrument's own records alone.
    const int32_t version = s.getSettingsVersion();
    // Calling the base class directly on index 0 and on SP::OwnText must store nothing and leave
    // the version alone, because those records belong to the instrument.
    s.Q2Synth::setParameter(0, 0.9f);
    s.Q2Synth::setParameter(SP::OwnText, 0.9f);
    EXPECT_FLOAT_EQ(s.getParameter(0), 0.5f);
    EXPECT_EQ(s.getSettingsVersion(), version);
    // The instrument stores them itself.
    s.setParameter(0, 0.9f);
    EXPECT_FLOAT_EQ(s.getParameter(0), 0.9f);
}

// Rows whose type follows a switch: per instrument, never in the shared table.
TEST(SynthParameters, DescriptorTypesFollowSwitchesPerInstrument)
{
    using namespace Zel::Q2;
    // A second ProbeSynth is inserted into the same patch to show that descriptor types are held
    // per instance.
    SynthRig rig;
    ProbeSynth& a = *rig.synth;
    ASSERT_TRUE(rig.patch.insert(1, "ProbeSynth"));
    auto* b = dynamic_cast<ProbeSynth*>(rig.patch.patch->getPart(1));
    ASSERT_NE(b, nullptr);

    const qxParameterType* plain = &ModulationTypes::envelopeTimeTo100s();
    const qxParameterType* synced = &ModulationTypes::syncedEnvelopeTime();
    EXPECT_EQ(a.getParameterDescriptor(SP::Delay)->type, plain);
    a.setParameter(SP::DelaySync, 1.0f);
    a.setParameter(SP::AmpSync, 1.0f);
    // DelaySync and AmpSync switch Delay and the amp times to the synced time type. Filter times
    // stay plain because only FiltSync governs them.
    EXPECT_EQ(a.getParameterDescriptor(SP::Delay)->type, synced);
    EXPECT_EQ(a.getParameterDescriptor(SP::AmpRelease)->type, synced);
    EXPECT_EQ(a.getParameterDescriptor(SP::FiltRelease)->type, plain) << "filter times follow FiltSync";
    EXPECT_EQ(b->getParameterDescriptor(SP::Delay)->type, plain) << "the other instrument keeps its own rows";
    EXPECT_EQ(b->getParameterDescriptor(SP::AmpRelease)->type, plain);
    // Subtracting 3 turns a full index into a position in the shared table, since the shared table
    // starts after the instrument's three own records.
    EXPECT_EQ(SP::sharedTable()[SP::Delay - 3].type, plain) << "the shared table is never rewritten";

    // LFO 3 sync switches only LFO 3's rate row; LFO 4 keeps the modulator rate type.
    a.setParameter(SP::Mod3Sync, 1.0f);
    EXPECT_EQ(a.getParameterDescriptor(SP::Mod3Rate)->type, &ModulationTypes::syncedLfoRate());
    EXPECT_EQ(a.getParameterDescriptor(SP::Mod4Rate)->type, &RateTypes::modulatorRate());

    // The amount of a row shows in its modifier's terms.
    const qxParameterType* percentAmount = a.getParameterDescriptor(SP::ModSource1 + 2)->type;
    // The modifier record of row 1 is set to ModLag, scaled by 1/50 to form a parameter value.
    // After that, the row's amount record must take the type the matrix gives for it.
    a.setParameter(SP::ModSource1 + 1, float(ModLag) / 50.0f);
    EXPECT_EQ(a.getModMatrix()._rows[0]._modifier, int32_t(ModLag));
    const qxParameterType* lagAmount = a.getParameterDescriptor(SP::ModSource1 + 2)->type;
    EXPECT_NE(lagAmount, percentAmount);
    EXPECT_EQ(lagAmount, a.getModMatrix().getParameterType(2));

    // A curve shows inverted while its segment rises.
    EXPECT_EQ(a.getParameterDescriptor(SP::AmpAttackCurve)->type, &ModulationTypes::invertedPercent());
    // An initial level of 1 above an attack level of 0.2 makes the attack segment fall, so its
    // curve shows as bipolarPercent. The other instance's curve, still rising, stays inverted.
    a.setParameter(SP::AmpInitLevel, 1.0f);
    a.setParameter(SP::AmpAttackLevel, 0.2f);
    EXPECT_EQ(a.getParameterDescriptor(SP::AmpAttackCurve)->type, &EngineTypes::bipolarPercent());
    EXPECT_EQ(b->getParameterDescriptor(SP::AmpAttackCurve)->type, &ModulationTypes::invertedPercent());
}

// --- properties -------------------------------------------------------------------------

TEST(SynthProperties, PatchStateOverridesMonoGlideAndPan)
{
    // own points at the live patch state. Each case sends a modified copy, then sends own back so
    // that the next case starts from the original.
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    PatchState* own = const_cast<PatchState*>(s.getPatchState());
    struct Case {
        int32_t monoMode;
        float monoParameter;
        bool mono;
    };
    // monoMode 0 defers to the instrument's Mono parameter, 1 forces poly even with Mono set, and
    // 2 and 3 force mono even with Mono off.
    const Case cases[] = {{0, 0.0f, false}, {0, 1.0f, true}, {1, 1.0f, false}, {2, 0.0f, true}, {3, 0.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.monoMode);
        s.setParameter(SP::Mono, c.monoParameter);
        PatchState state = *own;
        state.monoMode = c.monoMode;
        const int32_t version = s.getSettingsVersion();
        // The setProperty call must re-apply settings: mono follows the override at once, and the
        // settings version rises.
        EXPECT_TRUE(s.setProperty(kPatchStateId, &state, sizeof(state)));
        EXPECT_EQ(s.mono, c.mono);
        EXPECT_GT(s.getSettingsVersion(), version);
        s.setProperty(kPatchStateId, own, sizeof(PatchState));
    }

    PatchState state = *own;
    // Patch glide mode 3 overrides the instrument's GlideMode of 0 and is expected as internal
    // mode 2. A glideTimeFactor of 2 doubles the glide time, so the coefficient is 1 −
    // exp(−3.5·32/96000).
    state.glideMode = 3; // "On"
    state.panOffset = 0.25f;
    state.glideTimeFactor = 2.0f;
    s.setParameter(SP::GlideMode, 0.0f);
    s.setParameter(SP::GlideTime, 0.5f);
    s.setProperty(kPatchStateId, &state, sizeof(state));
    EXPECT_EQ(s.glideMode, 2);
    EXPECT_NEAR(s.panOffset, 0.25f, 1e-6f);
    EXPECT_NEAR(s.glideCoefficient, 1.0f - std::exp(-3.5f * 32.0f / (48000.0f * 2.0f)), 1e-7f);
    // A patch glide mode of 0 hands control back to the instrument's own GlideMode parameter.
    state.glideMode = 0; // "-": the instrument's own setting
    s.setProperty(kPatchStateId, &state, sizeof(state));
    EXPECT_EQ(s.glideMode, 0);
    s.setProperty(kPatchStateId, own, sizeof(PatchState));
}

TEST(SynthProperties, TextsAndLfoStepData)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    int32_t size = -1;
    // An unset text reads back as null with size 0, so callers must check the pointer before
    // reading it.
    EXPECT_EQ(s.getProperty(SP::Mod3Name, &size), nullptr);
    EXPECT_EQ(size, 0);

    const uint32_t textIds[] = {SP::Mod3Name, SP::Mod4Name, SP::FiltEnvName, SP::AmpEnvName};
    for (uint32_t id : textIds) {
        SCOPED_TRACE(id);
        const std::string name = "Wobble " + std::to_string(id);
        // The size passed includes the terminating zero, and the size read back is expected to
        // equal it.
        EXPECT_TRUE(s.setProperty(id, name.c_str(), uint32_t(name.size() + 1)));
        const char* text = static_cast<const char*>(s.getProperty(id, &size));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), name);
        EXPECT_EQ(size, int32_t(name.size() + 1));
        // A text without its terminator still reads back as a text.
        EXPECT_TRUE(s.setProperty(id, "Slow", 4));
        EXPECT_STREQ(static_cast<const char*>(s.getProperty(id, &size)), "Slow");
        EXPECT_EQ(size, 5);
        // A single byte is too short to count as a text, so the property is cleared and reads back
        // as null.
        EXPECT_TRUE(s.setProperty(id, "X", 1)); // fewer than 2 bytes: no text
        EXPECT_EQ(s.getProperty(id, &size), nullptr);
        EXPECT_EQ(size, 0);
    }

    // Step data goes to LFO 3 and 4 and comes back as they hold it.
    ModulatorParams shape;
    // A three-point step shape with a loop end. Its blob is an 8-byte header plus 8 bytes per
    // point, which is 32 bytes.
    shape._stepData.count = 3;
    shape._stepData.loopEnd = 2;
    shape._stepData.points[1] = {0.5f, -0.75f};
    shape._stepData.points[2] = {1.0f, 0.25f};
    int32_t length = 0;
    const uint8_t* blob = shape.getData(&length);
    ASSERT_EQ(length, 8 + 8 * 3);
    // The blob must reach LFO 4 and come back byte for byte equal. LFO 3, never set, keeps its
    // four default points, so its blob is 8 + 32 bytes.
    EXPECT_TRUE(s.setProperty(SP::Mod4Data, blob, uint32_t(length)));
    const auto* back = static_cast<const uint8_t*>(s.getProperty(SP::Mod4Data, &size));
    ASSERT_EQ(size, length);
    EXPECT_EQ(std::memcmp(back, blob, size_t(length)), 0);
    EXPECT_FLOAT_EQ(s.lfo4._stepData.points[1].value, -0.75f);
    EXPECT_EQ(s.lfo3._stepData.count, 4) << "LFO 3 keeps its default shape";
    ASSERT_NE(s.getProperty(SP::Mod3Data, &size), nullptr);
    EXPECT_EQ(size, 8 + 8 * 4);

    // setProperty returns false for an id the base does not know, and for the instrument's own
    // text id.
    EXPECT_FALSE(s.setProperty(zel::fourCC("abcd"), "x", 2));
    EXPECT_FALSE(s.setProperty(SP::OwnText, "x", 2)) << "the instrument's own text is not the base's";
    EXPECT_EQ(s.getProperty(SP::OwnText, &size), nullptr);
    EXPECT_EQ(size, 0);
}

// --- notes -----------------------------------------------------------------------------

TEST(SynthNotes, KeyAndVelocityZones)
{
    // gain is the zone weight expected on the started voice; 0 means the note must not start a
    // voice.
    struct Case {
        const char* what;
        int keyLow, keyLowFade, keyHigh, keyHighFade;
        int velLow, velHighFade;
        int key, velocity;
        float gain; // 0: not handled
    };
    // Fade weights count the edge key: a 12-key low fade from key 36 gives (36−36+1)/13 at key 36
    // and (41−36+1)/13 at key 41. A 4-key high fade ending at 72 gives 1/5 at 72 and 3/5 at 70. A
    // velocity fade of 9 gives 1/10 at velocity 127.
    const Case cases[] = {
        {"below the range", 36, 0, 127, 0, 1, 0, 30, 100, 0.0f},
        {"below a faded range", 36, 12, 127, 0, 1, 0, 30, 100, 0.0f},
        {"lowest key of a 12-key fade", 36, 12, 127, 0, 1, 0, 36, 100, 1.0f / 13.0f},
        {"inside the low fade", 36, 12, 127, 0, 1, 0, 41, 100, 6.0f / 13.0f},
        {"past the low fade", 36, 12, 127, 0, 1, 0, 48, 100, 1.0f},
        {"highest key of a 4-key fade", 0, 0, 72, 4, 1, 0, 72, 100, 1.0f / 5.0f},
        {"inside the high fade", 0, 0, 72, 4, 1, 0, 70, 100, 3.0f / 5.0f},
        {"above the range", 0, 0, 72, 4, 1, 0, 73, 100, 0.0f},
        {"below the velocity range", 0, 0, 127, 0, 64, 0, 60, 63, 0.0f},
        {"lowest velocity", 0, 0, 127, 0, 64, 0, 60, 64, 1.0f},
        {"velocity high fade", 0, 0, 127, 0, 1, 9, 60, 127, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SynthRig rig;
        rig.set(SP::KeyLow, keyValue(c.keyLow));
        rig.set(SP::KeyLowFade, float(c.keyLowFade) / 127.0f);
        rig.set(SP::KeyHigh, keyValue(c.keyHigh));
        rig.set(SP::KeyHighFade, float(c.keyHighFade) / 127.0f);
        rig.set(SP::VelLow, velocityValue(c.velLow));
        rig.set(SP::VelHighFade, float(c.velHighFade) / 127.0f);
        const bool handled = rig.note(c.key, c.velocity);
        EXPECT_EQ(handled, c.gain > 0.0f);
        // Even a note outside the zones is entered in the held-note list, so mono priority and
        // sostenuto still see it.
        EXPECT_EQ(rig.synth->getHeldNotes().count(), 1) << "the key is held either way";
        if (!handled) {
            EXPECT_EQ(rig.synth->voiceCount(), 0);
            continue;
        }
        ASSERT_NE(rig.synth->lastStarted, nullptr);
        EXPECT_NEAR(rig.synth->lastStarted->gain, c.gain, 1e-6f);
    }

    // The zone follows the played key (note + the patch's transpose), and the event's own gain weighs in.
    SynthRig rig;
    // The zone uses the note plus the event's transpose: 60 + 12 = 72 lies above KeyHigh 64, so it
    // is refused. The untransposed note plays, and its voice gain is the event's 0.5.
    rig.set(SP::KeyHigh, keyValue(64));
    EXPECT_FALSE(rig.event(60, 100, 12));
    EXPECT_TRUE(rig.event(60, 100, 0, 0.5f));
    EXPECT_FLOAT_EQ(rig.synth->lastStarted->gain, 0.5f);
}

TEST(SynthNotes, MonoLegatoAndPriorities)
{
    // A positive key is a note-on and a negative key a note-off. started is the running total of
    // voices the instrument has started.
    struct Step {
        int key;     // > 0 note-on, < 0 note-off
        bool handled;
        std::vector<int> sounding; // key-held voices, oldest first
        int started;               // notes started so far
    };
    struct Case {
        const char* what;
        bool legato;
        float priority; // MonoMode value
        std::vector<Step> steps;
    };
    // MonoMode values in steps of 1/3 choose the last, first, lowest or highest held key to sound.
    const float last = 0.0f, first = 1.0f / 3.0f, lowest = 2.0f / 3.0f, highest = 1.0f;
    // Trace for the lowest-priority case: 64 starts (1 started). 60, being lower, takes over and
    // retriggers without legato (2). 67, being higher, is refused. Releasing 60 returns to 64 with
    // another start (3).
    const Case cases[] = {
        {"legato: the voice follows the newest key and returns",
         true,
         last,
         {{60, true, {60}, 1}, {64, true, {64}, 1}, {-64, true, {60}, 1}, {-60, true, {}, 1}}},
        {"no legato: every change retriggers",
         false,
         last,
         {{60, true, {60}, 1}, {64, true, {64}, 2}, {-64, true, {60}, 3}, {-60, true, {}, 3}}},
        {"first priority keeps the first key",
         true,
         first,
         {{60, true, {60}, 1}, {64, false, {60}, 1}, {-60, true, {64}, 1}, {-64, true, {}, 1}}},
        {"lowest priority",
         false,
         lowest,
         {{64, true, {64}, 1}, {60, true, {60}, 2}, {67, false, {60}, 2}, {-60, true, {64}, 3}}},
        {"highest priority",
         true,
         highest,
         {{60, true, {60}, 1}, {64, true, {64}, 1}, {62, false, {64}, 1}, {-64, true, {62}, 1}}},
        {"releasing a key that does not sound changes nothing",
         true,
         last,
         {{60, true, {60}, 1}, {64, true, {64}, 1}, {-60, true, {64}, 1}, {-64, true, {}, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SynthRig rig;
        rig.set(SP::Mono, 1.0f);
        rig.set(SP::Legato, c.legato ? 1.0f : 0.0f);
        rig.set(SP::MonoMode, c.priority);
        int n = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(n++);
            // The handled result must match even when the note is only recorded as held and no
            // voice changes.
            const bool handled = step.key > 0 ? rig.note(step.key) : rig.off(-step.key);
            EXPECT_EQ(handled, step.handled);
            EXPECT_EQ(keyHeldNotes(*rig.synth), step.sounding);
            EXPECT_EQ(rig.synth->notesStarted, step.started);
        }
    }
}

// With a pool of one voice, the return to 60 after 64 is released must take over 64's slot. This
// makes notesStarted reach 3, and the later render must produce sound.
TEST(SynthNotes, MonoReturnAtTheInstanceLimitTakesTheOldSlotAndSounds)
{
    // At the instance's voice limit the returning note takes the slot of the
    // voice it replaces; stopping that voice must not stop the new note.
    SynthRig rig;
    // The limit applies to the whole voice pool of the patch, not to this instrument's own
    // MaxPoly.
    rig.patch.voices->setUserLimit(1);
    rig.set(SP::Mono, 1.0f);
    rig.note(60);
    // Rendering between events lets each voice actually run before the next change.
    rig.render(64);
    rig.note(64);
    rig.render(64);
    EXPECT_EQ(keyHeldNotes(*rig.synth), std::vector<int>{64});
    EXPECT_TRUE(rig.off(64));
    EXPECT_EQ(rig.synth->notesStarted, 3);
    EXPECT_EQ(keyHeldNotes(*rig.synth), std::vector<int>{60});
    rig.render(512);
    EXPECT_GT(rig.synth->peak, 0.0f) << "the held note sounds again";
}

// keyPoly values select from "Any|1|2|3|4" in steps of 0.25, so 0.25 allows one voice per key and
// 0.5 allows two.
TEST(SynthNotes, PolyphonicKeyLimit)
{
    struct Case {
        float keyPoly; // "Any|1|2|3|4"
        int presses;
        int keyHeld;
        int stopped;
    };
    // Three presses with a limit of 1 leave 1 held and 2 stopping; with a limit of 2, 2 held and 1
    // stopping.
    const Case cases[] = {{0.0f, 3, 3, 0}, {0.25f, 3, 1, 2}, {0.5f, 3, 2, 1}, {0.5f, 1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyPoly);
        SynthRig rig;
        rig.set(SP::KeyPoly, c.keyPoly);
        // Key 62 is pressed first and must stay KeyHeld, since the per-key limit counts only
        // voices of the same note.
        rig.note(62); // another key is never limited
        for (int i = 0; i < c.presses; ++i)
            EXPECT_TRUE(rig.note(60));
        int keyHeld = 0;
        int stopped = 0;
        for (ProbeVoice* v = rig.synth->first(); v; v = ProbeSynth::next(v)) {
            if (v->note != 60)
                continue;
            keyHeld += v->state == Q2SynthVoice::KeyHeld;
            stopped += v->state == Q2SynthVoice::Stopping;
        }
        EXPECT_EQ(keyHeld, c.keyHeld);
        EXPECT_EQ(stopped, c.stopped);
        EXPECT_EQ(rig.synth->voiceFor(62)->state, Q2SynthVoice::KeyHeld);
        ASSERT_NE(rig.synth->voiceFor(60), nullptr);
        EXPECT_EQ(rig.synth->voiceFor(60)->state, Q2SynthVoice::KeyHeld) << "the newest press sounds";
    }
}

// Steps are raw MIDI bytes: 0x90 note-on, 0x80 note-off, 0xB0 controller. The controllers used are
// sustain 64, sostenuto 66, reset 121, all notes off 123 and all sound off 120. After each step
// the states of notes 60 and 64 are checked.
TEST(SynthNotes, SustainAndSostenutoPedals)
{
    using S = Q2SynthVoice;
    struct Step {
        uint8_t b0, b1, b2;
        int note60, note64; // expected states, -1: no voice
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // In the hand-over case the sostenuto releases 60 while sustain is still down, so the voice
    // moves to SustainHeld instead of Released.
    const Case cases[] = {
        {"sustain holds until pedal up",
         {{0xB0, 64, 127, -1, -1}, {0x90, 60, 100, S::KeyHeld, -1}, {0x80, 60, 64, S::SustainHeld, -1},
          {0xB0, 64, 0, S::Released, -1}}},
        {"sostenuto holds only the keys down when it went down",
         {{0x90, 60, 100, S::KeyHeld, -1}, {0xB0, 66, 127, S::KeyHeld, -1}, {0x80, 60, 64, S::SostenutoHeld, -1},
          {0x90, 64, 100, S::SostenutoHeld, S::KeyHeld}, {0x80, 64, 64, S::SostenutoHeld, S::Released},
          {0xB0, 66, 0, S::Released, S::Released}}},
        {"sostenuto hands over to a pressed sustain pedal",
         {{0x90, 60, 100, S::KeyHeld, -1}, {0xB0, 66, 127, S::KeyHeld, -1}, {0xB0, 64, 127, S::KeyHeld, -1},
          {0x80, 60, 64, S::SostenutoHeld, -1}, {0xB0, 66, 0, S::SustainHeld, -1}, {0xB0, 64, 0, S::Released, -1}}},
        {"a note-on with velocity 0 is a note-off",
         {{0x90, 60, 100, S::KeyHeld, -1}, {0x90, 60, 0, S::Released, -1}}},
        {"reset controllers releases sustained voices",
         {{0xB0, 64, 127, -1, -1}, {0x90, 60, 100, S::KeyHeld, -1}, {0x80, 60, 64, S::SustainHeld, -1},
          {0xB0, 121, 0, S::Released, -1}}},
        {"all notes off releases held and sustained voices",
         {{0xB0, 64, 127, -1, -1}, {0x90, 60, 100, S::KeyHeld, -1}, {0x80, 60, 64, S::SustainHeld, -1},
          {0x90, 64, 100, S::SustainHeld, S::KeyHeld}, {0xB0, 123, 0, S::Released, S::Released}}},
        {"all sound off stops every voice",
         {{0x90, 60, 100, S::KeyHeld, -1}, {0x90, 64, 100, S::KeyHeld, S::KeyHeld},
          {0xB0, 120, 0, S::Stopping, S::Stopping}}},
        {"a note-off with velocity 128 stops at once",
         {{0x90, 60, 100, S::KeyHeld, -1}, {0x80, 60, 0x80, S::Stopping, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SynthRig rig;
        int n = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(n++);
            // Every step, including a pedal change with no voice present, must report that it was
            // handled.
            EXPECT_TRUE(rig.midi(step.b0, step.b1, step.b2));
            ProbeVoice* v60 = rig.synth->voiceFor(60);
            ProbeVoice* v64 = rig.synth->voiceFor(64);
            EXPECT_EQ(v60 ? v60->state : -1, step.note60);
            EXPECT_EQ(v64 ? v64->state : -1, step.note64);
        }
    }
}

TEST(SynthNotes, MidiMuteAndUnhandledKinds)
{
    SynthRig rig;
    // Program change, pitch bend, the 12-byte 0x20 event and a status byte below 0x80 are all
    // expected to be refused.
    const uint8_t program[2] = {0xC0, 5};
    const uint8_t bend[3] = {0xE0, 0, 64};
    const uint8_t perNote[12] = {0x20, 60};
    const uint8_t low[3] = {0x05, 60, 100};
    EXPECT_FALSE(rig.synth->midiEvent(program, 0, 0));
    EXPECT_FALSE(rig.synth->midiEvent(bend, 0, 0));
    EXPECT_FALSE(rig.synth->midiEvent(perNote, 0, 0));
    EXPECT_FALSE(rig.synth->midiEvent(low, 0, 0));
    // By contrast, any controller number is reported as handled, even one the synth has no use
    // for, such as 7.
    EXPECT_TRUE(rig.cc(7, 10)) << "every controller is handled";

    // With MidiMute on, a note is refused outright: no voice starts and, unlike with a zone
    // refusal, no held note is recorded.
    rig.set(SP::MidiMute, 1.0f);
    EXPECT_FALSE(rig.note(60));
    EXPECT_EQ(rig.synth->voiceCount(), 0);
    EXPECT_EQ(rig.synth->getHeldNotes().count(), 0);
}

// --- controllers and pitch --------------------------------------------------------------

TEST(SynthControllers, PressureExpressionAndReset)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    // Two voices are started so that poly pressure can be shown to reach only the key it names.
    rig.note(64);
    rig.note(60);
    // Controller 64 carries key number 64 in the same byte position as a poly-pressure event, but
    // it must not be taken as pressure.
    rig.cc(64, 127);
    EXPECT_EQ(s.voiceFor(64)->polyPressure, 0.0f) << "controller 64 is not pressure on key 64";
    rig.midi(0xA0, 64, 127);
    EXPECT_FLOAT_EQ(s.voiceFor(64)->polyPressure, 1.0f);
    EXPECT_EQ(s.voiceFor(60)->polyPressure, 0.0f);

    // Channel pressure 64 is stored as 64/127 and starts gain smoothing.
    rig.midi(0xD0, 64, 0);
    EXPECT_FLOAT_EQ(s.controllers[Q2Synth::CtlPressure], 64.0f / 127.0f);
    EXPECT_TRUE(s.smoothingActive);

    // Expression 0 scales the amp gain to zero at once.
    rig.cc(11, 0);
    EXPECT_EQ(s.ampGain, 0.0f);
    rig.cc(1, 127);
    rig.cc(2, 127);
    rig.midi(0xB0, 67, 127);
    // Reset-all-controllers brings expression back to 1, so amp gain returns to level squared. It
    // also clears mod wheel, breath, soft pedal (67), pressure and sustain.
    rig.cc(121, 0);
    EXPECT_FLOAT_EQ(s.controllers[Q2Synth::CtlExpression], 1.0f);
    EXPECT_FLOAT_EQ(s.ampGain, s.levelSquared) << "expression back at full level";
    EXPECT_EQ(s.controllers[Q2Synth::CtlModWheel], 0.0f);
    EXPECT_EQ(s.controllers[Q2Synth::CtlBreath], 0.0f);
    EXPECT_EQ(s.controllers[Q2Synth::CtlSoftPedal], 0.0f);
    EXPECT_EQ(s.controllers[Q2Synth::CtlPressure], 0.0f);
    EXPECT_FALSE(s.sustainOn);

    // An expression change is heard: the smoothed gain moves towards it.
    for (int i = 0; i < 200; ++i)
        rig.render(32);
    ASSERT_FALSE(s.smoothingActive);
    rig.cc(11, 64);
    EXPECT_TRUE(s.smoothingActive);
    rig.render(32);
    EXPECT_LT(s.smoothed[Q2Synth::SmoothAmpGain], s.levelSquared);
}

TEST(SynthControllers, PitchEventsBendAndOffset)
{
    // semitones is the expected bend: bytes 1 and 2 of the event give ranges 2 up and 12 down. So
    // +0.5 bends 1 semitone and −0.5 bends −6, while PitchBend off gives 0.
    struct Case {
        float bend;
        float pitchBendSwitch;
        float semitones; // expected bend in semitones
    };
    const Case cases[] = {{0.5f, 1.0f, 1.0f}, {-0.5f, 1.0f, -6.0f}, {1.0f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bend);
        SynthRig rig;
        ProbeSynth& s = *rig.synth;
        s.setParameter(SP::PitchBend, c.pitchBendSwitch);
        // Layout of the 0x30 event: four header bytes, then the bend as a float in bytes 4–7 and
        // the pitch offset as a float in bytes 8–11.
        uint8_t event[12] = {0x30, 2, 12, 0};
        const float offset = 0.3f;
        std::memcpy(event + 4, &c.bend, 4);
        std::memcpy(event + 8, &offset, 4);
        const int32_t version = s.getSettingsVersion();
        EXPECT_TRUE(s.midiEvent(event, 0, 0));
        EXPECT_FLOAT_EQ(s.controllers[Q2Synth::CtlPitchBend], c.bend);
        EXPECT_GT(s.getSettingsVersion(), version);
        // The offset is scaled by the default keytrack of 1.0001 before the bend is added, and the
        // sum is converted to log units.
        EXPECT_NEAR(s.pitchOffset, (offset * 1.0001f + c.semitones) * kLn2Over12, 1e-6f);
    }
}

// --- per-block work ------------------------------------------------------------------------

TEST(SynthBlock, SmoothingMovesTenPercentPerBlockThenSettles)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    rig.render(32);
    ASSERT_FALSE(s.smoothingActive);
    // After one block at the default level 0.5, the smoothed gain sits settled at 0.5² = 0.25.
    ASSERT_FLOAT_EQ(s.smoothed[Q2Synth::SmoothAmpGain], 0.25f);

    s.setParameter(SP::Level, 1.0f);
    const int32_t version = s.getSettingsVersion();
    rig.render(32);
    // One block moves 10% of the way to the new target of 1: 0.25 + 0.1·(1 − 0.25) = 0.325. The
    // settings version rises by exactly one for that block.
    EXPECT_NEAR(s.smoothed[Q2Synth::SmoothAmpGain], 0.25f + 0.075f, 1e-6f);
    EXPECT_EQ(s.getSettingsVersion(), version + 1);
    int blocks = 1;
    // The 1000-block cap stops the loop if smoothing never settles. The gain is expected to snap
    // to exactly 1 somewhere between 30 and 60 blocks.
    while (s.smoothingActive && blocks < 1000) {
        rig.render(32);
        ++blocks;
    }
    EXPECT_FALSE(s.smoothingActive);
    EXPECT_EQ(s.smoothed[Q2Synth::SmoothAmpGain], 1.0f) << "snaps to the target";
    EXPECT_GT(blocks, 30);
    EXPECT_LT(blocks, 60);
}

TEST(SynthBlock, LfoPhasesFollowTheSongAndTheFrames)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    // The song position is 0.75 quarters past the bar start. At the "2T" rate of 0.75 cycles per
    // quarter, the synced phase is 0.75 × 0.75 = 0.5625.
    rig.patch.info.setPosition(4.75);
    rig.patch.info.setBarStart(4.0);
    rig.render(480);
    ASSERT_EQ(s.lfo3._syncCycles, 0.75) << "rate 0.5 selects \"2T\"";
    EXPECT_NEAR(s.lfo3._syncPhase, 0.5625, 1e-6) << "0.75 quarters at 0.75 cycles per quarter";
    EXPECT_NEAR(s.lfo3._freePhase, 0.0, 1e-9);
    rig.render(480);
    // The free phase lags by one block. The first render leaves it at 0; each later render adds
    // the previous block's 480/48000 = 0.01 cycles at 1 Hz.
    EXPECT_NEAR(s.lfo3._freePhase, 0.01, 1e-6) << "1 Hz for the previous 480 frames";
    rig.render(480);
    EXPECT_NEAR(s.lfo3._freePhase, 0.02, 1e-6);
}

TEST(SynthBlock, PrepareStartsFromSilence)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    // Sustain and sostenuto are both left engaged, with one released-but-sustained voice and one
    // held voice, so prepare has real state to clear.
    rig.cc(64, 127);
    rig.note(60);
    rig.off(60);
    rig.note(62);
    rig.cc(66, 127);
    ASSERT_EQ(s.voiceCount(), 2);
    s.prepare(&rig.patch.info);
    EXPECT_EQ(s.voiceCount(), 0);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.getHeldNotes().count(), 0);
    EXPECT_FALSE(s.sustainOn);
    EXPECT_FALSE(s.sostenutoOn);
    EXPECT_EQ(s.controllers[Q2Synth::CtlSustain], 0.0f);
    // Both sostenuto key masks must be empty, so a key held before prepare cannot be caught by a
    // later sostenuto release.
    EXPECT_EQ(s.sostenutoKeys[0] | s.sostenutoKeys[1], 0u);
}

TEST(SynthBlock, TempoChangesReachSyncedTimes)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    s.setParameter(SP::Mod3Sync, 1.0f);
    // Rate 9/15 selects "4", one cycle per quarter. At 60 bpm that is 1 Hz, so the per-tick rate
    // is 32/48000 and the per-sample rate is that divided by 32.
    s.setParameter(SP::Mod3Rate, 9.0f / 15.0f); // "4": one cycle per quarter
    rig.patch.info.setTempo(60.0);
    // A transport start alone does not recompute synced times, so the envelope sync factor is
    // still 1.
    s.transportChanged(zelPlugin::kTransportStarted, 0.0);
    EXPECT_EQ(s.ampEnvelope._syncFactor, 1.0f) << "only a tempo change counts";

    const int32_t version = s.getSettingsVersion();
    // A tempo change recomputes synced envelope factors, two quarters at 60 bpm giving 2, as well
    // as synced LFO rates, and raises the settings version.
    s.transportChanged(zelPlugin::kTransportTempoChanged, 0.0);
    EXPECT_FLOAT_EQ(s.ampEnvelope._syncFactor, 2.0f) << "two quarters at 60 bpm";
    EXPECT_FLOAT_EQ(s.filterEnvelope._syncFactor, 2.0f);
    const double perBlock = double(1.0f * 32.0f / 48000.0f);
    EXPECT_NEAR(s.lfo3._ratePerTick, perBlock, 1e-9);
    EXPECT_NEAR(s.lfo3._ratePerSample, perBlock / 32.0, 1e-10);
    EXPECT_GT(s.getSettingsVersion(), version);
    const double freeRate = s.lfo4._ratePerTick;
    rig.patch.info.setTempo(240.0);
    s.transportChanged(zelPlugin::kTransportTempoChanged, 0.0);
    // LFO 4 is not synced, so a new tempo of 240 leaves its per-tick rate unchanged.
    EXPECT_EQ(s.lfo4._ratePerTick, freeRate) << "a free LFO keeps its rate";
}

// --- through a patch, and real time ----------------------------------------------------------

TEST(SynthPatch, PlaysANoteInsideAPatch)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    // The rig's synth must be wired to its patch, to the patch's own state object and to the
    // shared voice pool.
    EXPECT_EQ(s.getPatch(), rig.patch.patch);
    EXPECT_EQ(s.getPatchState(), rig.patch.patch->getPatchStatePointer());
    EXPECT_EQ(s.voiceManager, rig.patch.voices.get());

    EXPECT_TRUE(rig.note(60, 127));
    rig.patch.block(512);
    ProbeVoice* v = s.voiceFor(60);
    ASSERT_NE(v, nullptr);
    // A 512-frame patch block runs the voice in 32-frame ticks, so it ticks 16 times.
    EXPECT_EQ(v->ticks, 512 / 32);
    EXPECT_GT(s.peak, 0.01f) << "the part's block carries the note";
    EXPECT_EQ(rig.patch.patch->voicesInUse, 1);

    rig.off(60);
    // Up to 100 blocks are allowed for the release to finish. The voice must then leave both the
    // instrument and the pool's active count.
    for (int i = 0; i < 100 && s.voiceCount() > 0; ++i)
        rig.patch.block(512);
    EXPECT_EQ(s.voiceCount(), 0) << "the released voice ends and goes back to the pool";
    EXPECT_EQ(rig.patch.patch->voicesInUse, 0);
    EXPECT_EQ(rig.patch.voices->activeCount(), 0);
}

TEST(SynthRealTime, StartReleaseAndStealingAllocateNothing)
{
    SynthRig rig;
    ProbeSynth& s = *rig.synth;
    // One render before measuring, so that first-block setup is not counted as an allocation.
    rig.render(64);
    EXPECT_NO_ALLOCATION(rig.note(60));
    EXPECT_NO_ALLOCATION(rig.render(64));
    EXPECT_NO_ALLOCATION(rig.off(60));
    EXPECT_NO_ALLOCATION(rig.cc(64, 127));
    EXPECT_NO_ALLOCATION(rig.cc(121, 0));

    // Own limit: the third voice ends the quietest.
    s.setParameter(SP::MaxPoly, 2.0f / 256.0f);
    EXPECT_NO_ALLOCATION(rig.note(62));
    EXPECT_NO_ALLOCATION(rig.note(64));
    EXPECT_NO_ALLOCATION(rig.note(65));
    int stopping = 0;
    for (ProbeVoice* v = s.first(); v; v = ProbeSynth::next(v))
        stopping += v->state == Q2SynthVoice::Stopping;
    EXPECT_GE(stopping, 1);

    // Pool stealing: at the instance limit a new note takes a sounding voice's slot.
    SynthRig pool;
    // A pool limit of 2 forces the third note to steal a sounding voice's slot. The voice counts
    // stay at 2 and the new note owns a voice.
    pool.patch.voices->setUserLimit(2);
    pool.note(60);
    pool.note(62);
    pool.render(64);
    EXPECT_NO_ALLOCATION(pool.note(64));
    EXPECT_EQ(pool.synth->voiceCount(), 2);
    EXPECT_EQ(pool.patch.voices->activeCount(), 2);
    EXPECT_NE(pool.synth->voiceFor(64), nullptr);
    EXPECT_NO_ALLOCATION(pool.render(64));

    // Mono retrigger and legato moves.
    SynthRig mono;
    // Mono mode covers the retrigger on 64 and the return to 60 when 64 is released, both checked
    // for allocations.
    mono.set(SP::Mono, 1.0f);
    EXPECT_NO_ALLOCATION(mono.note(60));
    EXPECT_NO_ALLOCATION(mono.note(64));
    EXPECT_NO_ALLOCATION(mono.off(64));
}

} // namespace

} // namespace synth_test
