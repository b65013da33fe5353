/*
 * Holds the shared parameter rows of the synth parts and the synth core that turns their stored
 * values into playing settings. SharedTableBuilder builds the descriptors of the shared rows once;
 * bindSynthParameterTable puts the instrument's own leading rows, these shared rows and one own
 * text row into one table. setParameter may run on any thread: it stores the value, derives the
 * settings it drives, marks rows the audio thread must derive again and bumps settingsVersion,
 * which voices watch. process, on the audio thread, applies those marks, catches up the matrix
 * writer, steps the smoothed values and advances the LFO 3 and 4 phases, while midiEvent routes
 * notes, pedals and controllers into voice starts and releases. prepare must run with stream info
 * before processing so that the rates and timings exist.
 */
#include "Q2Synth.h"

#include "Q2EffectParameterTypes.h"
#include "Q2Patch.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelNumberText.h"
#include "zelSharedModTypes.h"
#include "zelStreamInfo.h"
#include "zelCurves.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

using namespace SynthParameters;

// Semitone counts times this give the log-frequency offsets used by recomputePitch and by the
// filter root key.
constexpr float kLn2Over12 = 0.057762265f;
// Kind stamped on the name and data rows; their contents travel through setProperty and
// getProperty, not as numeric values.
constexpr int32_t kSynthTextKind = int32_t(zel::fourCC("text"));
// Property id whose data setProperty takes as a pointer to a PatchState record.
constexpr uint32_t kSynthPatchStateId = zel::fourCC("Q2ps");

// Shared numbers of the records the code names (index - 3).
constexpr int32_t shared(int32_t index) { return index - kOwnLeadingCount; }

// Built on first use and shared by the mode rows of both LFOs.
const qxParameterTypeString& lfoModeType()
{
    static const qxParameterTypeString type("Ramp|Step");
    return type;
}

// Builds the shared rows once; the matrix ids and labels are printed into members here and the
// rows point into them, so the builder must live as long as the table, which sharedTable keeps in
// a static.
struct SharedTableBuilder {
    // Indexed by shared number (public index minus kOwnLeadingCount); rows never set stay zeroed.
    qxParameterDescriptor rows[kSharedCount] = {};
    char matrixIds[ModMatrix::kNumParameters][16] = {};
    char matrixLabels[ModMatrix::kNumParameters][16] = {};

    // The descriptor's index field holds the shared number here; bindSynthParameterTable rewrites
    // it to the public index.
    void set(int32_t index, const char* id, const char* label, const qxParameterType* type, float def,
             const char* help = nullptr, int32_t kind = 0)
    {
        const int32_t s = shared(index);
        rows[s] = qxParameterDescriptor{s, id, kind, def, label, type, help, 0};
    }

    // Writes 22 consecutive rows from first; the arrays follow the row order FiltInitLevel to
    // FiltSync, which applySharedParameter relies on when it passes index minus the first row to
    // the envelope.
    void envelope(int32_t first, bool amp)
    {
        using namespace EngineTypes;
        using namespace ModulationTypes;
        static const char* const filterIds[22] = {
            "FiltInitLevel", "FiltAttack", "FiltAttackVel", "FiltAttackCurve", "FiltAttackLevel", "FiltHold",
            "FiltHoldVel", "FiltHoldCurve", "FiltHoldLevel", "FiltDecay", "FiltDecayVel", "FiltDecayCurve",
            "FiltSustain", "FiltSustainVel", "FiltRelease", "FiltReleaseVel", "FiltReleaseCurve", "FiltReleaseKey",
            "FiltEnvKeytrack", "FiltVelSens", "FiltVelCurve", "FiltSync"};
        static const char* const ampIds[22] = {
            "AmpInitLevel", "AmpAttack", "AmpAttackVel", "AmpAttackCurve", "AmpAttackLevel", "AmpHold",
            "AmpHoldVel", "AmpHoldCurve", "AmpHoldLevel", "AmpDecay", "AmpDecayVel", "AmpDecayCurve",
            "AmpSustain", "AmpSustainVel", "AmpRelease", "AmpReleaseVel", "AmpReleaseCurve", "AmpReleaseKey",
            "AmpEnvKeytrack", "AmpVelSens", "AmpVelCurve", "AmpSync"};
        static const char* const filterLabels[22] = {
            "Filt Env Init Level", "Filt Env Attack", "Filt Env Attack Vel", "Filt Env Attack Curve",
            "Filt Env Attack Level", "Filt Env Hold", "Filt Env Hold Vel", "Filt Env Hold Curve",
            "Filt Env Hold Level", "Filt Env Decay", "Filt Env Decay Vel", "Filt Env Decay Curve",
            "Filt Env Sustain Level", "Filt Env Sustain Vel", "Filt Env Release", "Filt Env Release Vel",
            "Filt Env Release Curve", "Filt Env Release Key", "Filt Env Keytrack", "Filt Env Vel Sens",
            "Filt Env Vel Curve", "Filt Env Sync"};
        static const char* const ampLabels[22] = {
            "Init Level", "Attack", "Attack Vel", "Attack Curve", "Attack Level", "Hold", "Hold Vel", "Hold Curve",
            "Hold Level", "Decay", "Decay Vel", "Decay Curve", "Sustain Level", "Sustain Vel", "Release",
            "Release Vel", "Release Curve", "Release Key", "Amp Env Keytrack", "Vel Sens", "Vel Curve",
            "Amp Env Tempo Sync"};
        // The two default sets differ only at sustain (filter 0, amp 1), release time (0.25
        // against 0.158) and velocity sensitivity (1 against 0.5).
        static const float filterDefaults[22] = {0, 0, 0.5f, 0.25f, 1, 0, 0.5f, 0, 1, 0.5f, 0.5f,
                                                 0, 0, 0.5f, 0.25f, 0.5f, 0, 0.5f, 0.5f, 1, 0.4f, 0};
        static const float ampDefaults[22] = {0, 0, 0.5f, 0.25f, 1, 0, 0.5f, 0, 1, 0.5f, 0.5f,
                                              0, 1, 0.5f, 0.158f, 0.5f, 0, 0.5f, 0.5f, 0.5f, 0.4f, 0};
        const qxParameterType* level = &envelopeLevel();
        const qxParameterType* time = &envelopeTimeTo100s();
        const qxParameterType* amount = &bipolarPercent();
        // Levels sit at positions 0, 4, 8 and 12 and each curve three after a level, the layout
        // typeForCurve reads back.
        const qxParameterType* types[22] = {level,  time,   amount, amount, level,  time,
                                            amount, amount, level,  time,   amount, amount,
                                            level,  amount, time,   amount, amount, amount,
                                            amount, &velocitySensitivity(), &velocityCurve(), &onOff()};
        for (int32_t i = 0; i < 22; ++i) {
            const char* help = nullptr;
            // Only the final sync row carries help text.
            if (i == 21)
                help = amp ? "Sync amp envelope times to tempo" : "Sync filter envelope times to tempo";
            set(first + i, amp ? ampIds[i] : filterIds[i], amp ? ampLabels[i] : filterLabels[i], types[i],
                amp ? ampDefaults[i] : filterDefaults[i], help);
        }
    }

    // Ten rows from first; the bool four selects the LFO4 strings by indexing with 0 or 1.
    void lfo(int32_t first, bool four)
    {
        using namespace EngineTypes;
        static const char* const ids[2][10] = {
            {"Mod3On", "Mod3Mode", "Mod3Sync", "Mod3Rate", "Mod3Trig", "Mod3Delay", "Mod3Fade", "Mod3RandomRate",
             "Mod3RandomDepth", "Mod3RandomStart"},
            {"Mod4On", "Mod4Mode", "Mod4Sync", "Mod4Rate", "Mod4Trig", "Mod4Delay", "Mod4Fade", "Mod4RandomRate",
             "Mod4RandomDepth", "Mod4RandomStart"}};
        static const char* const labels[2][10] = {
            {"LFO3 On", "LFO3 Mode", "LFO3 Sync", "LFO3 Rate", "LFO3 Key Trig", "LFO3 Delay", "LFO3 Fade",
             "LFO3 Random Rate", "LFO3 Random Depth", "LFO3 Random Start"},
            {"LFO4 On", "LFO4 Mode", "LFO4 Sync", "LFO4 Rate", "LFO4 Key Trig", "LFO4 Delay", "LFO4 Fade",
             "LFO4 Random Rate", "LFO4 Random Depth", "LFO4 Random Start"}};
        const qxParameterType* types[10] = {&onOff(),
                                            &lfoModeType(),
                                            &onOff(),
                                            &RateTypes::modulatorRate(),
                                            &ModulationTypes::lfoKeyTrigger(),
                                            &RateTypes::modulatorTime(),
                                            &RateTypes::modulatorTime(),
                                            &percent(),
                                            &randomDepth(),
                                            &percent()};
        // The LFO is on by default and the rate sits mid-range; every other row starts at 0.
        const float defaults[10] = {1.0f, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0};
        for (int32_t i = 0; i < 10; ++i)
            set(first + i, ids[four][i], labels[four][i], types[i], defaults[i]);
    }

    // Each set writes by index, so the call order here does not change the table.
    SharedTableBuilder()
    {
        using namespace EngineTypes;
        namespace M = ModulationTypes;
        const qxParameterType* sw = &onOff();
        set(MidiMute, "MidiMute", "MIDI Mute", sw, 0, "Part receives MIDI events");
        set(KeyLow, "KeyLow", "Key Range Low", &key(), 0);
        set(KeyLowFade, "KeyLowFade", "Key Fade Low", &keyVelocityFade(), 0);
        set(KeyHigh, "KeyHigh", "Key Range High", &key(), 1.0f);
        set(KeyHighFade, "KeyHighFade", "Key Fade High", &keyVelocityFade(), 0);
        set(VelLow, "VelLow", "Vel Range Low", &velocity(), 0);
        set(VelLowFade, "VelLowFade", "Vel Fade Low", &keyVelocityFade(), 0);
        set(VelHigh, "VelHigh", "Vel Range High", &velocity(), 1.0f);
        set(VelHighFade, "VelHighFade", "Vel Fade High", &keyVelocityFade(), 0);
        set(Mono, "Mono", "Mono", &M::offOn(), 0);
        set(MonoMode, "MonoMode", "Mono Mode", &M::monoNotePriority(), 0);
        set(Legato, "Legato", "Legato", &M::offOn(), 0, "Don't retrigger voice when playing mono legato");
        set(KeyPoly, "KeyPoly", "Key Poly", &M::keyPolyphony(), 0, "Limit simultaneous voices per key");
        set(MaxPoly, "MaxPoly", "Max Poly", &M::voiceLimit(), 0, "Limit total voices used by part");
        set(Priority, "Priority", "Priority", &M::priority(), 0.5f, "Low priority voices are stolen first");
        set(UnisonVoices, "UnisonVoices", "Unison Voices", &M::unisonVoices(), 0);
        set(UnisonDetune, "UnisonDetune", "Unison Detune", &M::unisonDetune(), 0.5f);
        set(UnisonPan, "UnisonPan", "Unison Pan", &percent(), 0.5f);
        set(DelaySync, "DelaySync", "Delay Sync", sw, 0, "Sync note-on delay time to tempo");
        set(Delay, "Delay", "Delay", &M::envelopeTimeTo100s(), 0, "Delay before voice starts playing");
        set(Octave, "Octave", "Octave", &octave(), 0.5f);
        set(Semitones, "Semitones", "Semitones", &semitones(), 0.5f);
        set(Cents, "Cents", "Fine Tune", &M::fineTune(), 0.5f);
        set(PitchKeytrack, "PitchKeytrack", "Keytrack", &M::pitchKeytrack(), 0.5f);
        set(PitchBend, "PitchBend", "Pitch Bend", sw, 1.0f, "Receive pitch bend (range specified in patch)");
        set(GlideMode, "GlideMode", "Glide Mode", &M::glideMode(), 0);
        set(GlideTime, "GlideTime", "Glide Time", &M::envelopeTimeTo100s(), 0.25f);
        set(FilterMode, "FilterMode", "Filter Mode", &M::filterMode(), 0);
        set(Cutoff, "Cutoff", "Cutoff", &M::filterCutoff(), 1.0f);
        set(Resonance, "Resonance", "Resonance", &percent(), 0);
        set(FilterKeytrack, "FilterKeytrack", "Filter Keytrack", &randomDepth(), 0.5f);
        set(FilterRootKey, "FilterRootKey", "Filter Keytrack Root", &key(), 0.475f,
            "Pivot point for filter keytracking");
        set(FilterVelSens, "FilterVelSens", "Filter Vel Sens", &bipolarPercent(), 0.5f);
        set(FilterEnvDepth, "FilterEnvDepth", "Filt Env Depth", &percent(), 0);
        set(FilterEnvInvert, "FilterEnvInvert", "Filt Env Invert", sw, 0);
        set(FiltEnvOn, "FiltEnvOn", "Filt Env", sw, 1.0f);
        // Filter envelope block of 22 rows.
        envelope(FiltInitLevel, false);
        set(Level, "Level", "Level", &level(), 0.5f);
        set(Pan, "Pan", "Pan", &pan(), 0.5f);
        // Amp envelope block of 22 rows, with the amp labels and defaults.
        envelope(AmpInitLevel, true);
        set(Redamper, "Redamper", "Re-damper", sw, 0, "Sustain pedal makes release use decay time");
        set(Overlap, "Overlap", "Voice Mute Fadeout", &M::voiceFadeOut(), 0,
            "Fade-out time when a voice is stolen or muted");
        set(OneShot, "OneShot", "One-Shot", sw, 0, "Bypass Amp Env Sustain and Release phases");
        set(OneShotAbove, "OneShotAbove", "One-Shot Above", &key(), 0, "One-shot mode works above specified key");
        // LFO3 rows, then the LFO4 rows from Mod4On.
        lfo(Mod3On, false);
        lfo(Mod4On, true);

        // The matrix rows take their types from the instrument.
        static const char* const fieldIds[5] = {"ModSource", "ModModifier", "ModAmount", "ModDest", "ModDepth"};
        static const char* const fieldLabels[5] = {"Source", "Modifier", "Amount", "Dest", "Depth"};
        static const float fieldDefaults[5] = {0, 0, 0.5f, 0, 0.5f};
        // Row numbers in the names are 1-based; with five fields per row, n = 7 gives row 2, field
        // 2: id ModAmount2, label Amount 2. The type stays null here and is filled per instance
        // from the matrix.
        for (int32_t n = 0; n < ModMatrix::kNumParameters; ++n) {
            const int32_t row = n / ModMatrix::kFieldsPerRow + 1;
            const int32_t field = n % ModMatrix::kFieldsPerRow;
            zel::snprintfC(matrixIds[n], sizeof(matrixIds[n]), "%s%d", fieldIds[field], int(row));
            zel::snprintfC(matrixLabels[n], sizeof(matrixLabels[n]), "%s %d", fieldLabels[field], int(row));
            set(ModSource1 + n, matrixIds[n], matrixLabels[n], nullptr, fieldDefaults[field]);
        }

        set(Mod3Name, "Mod3Name", nullptr, nullptr, 0, nullptr, kSynthTextKind);
        set(Mod3Data, "Mod3Data", nullptr, nullptr, 0, nullptr, kSynthTextKind);
        set(Mod4Name, "Mod4Name", nullptr, nullptr, 0, nullptr, kSynthTextKind);
        set(Mod4Data, "Mod4Data", nullptr, nullptr, 0, nullptr, kSynthTextKind);
        set(FiltEnvName, "FiltEnvName", nullptr, nullptr, 0, nullptr, kSynthTextKind);
        set(AmpEnvName, "AmpEnvName", nullptr, nullptr, 0, nullptr, kSynthTextKind);
    }
};

// Built while the library loads, so that no audio-thread caller is the first.
[[maybe_unused]] const qxParameterDescriptor* const sharedTableAtLoad = SynthParameters::sharedTable();

// Fraction in [0, 1), also for negative input: -0.25 gives 0.75.
float fractionOf(double x) { return float(x - std::floor(x)); }

// The rows whose settings the audio thread derives again after a change,
// in an order where each reads settings derived before it.
constexpr int32_t kAudioDerivedRows[] = {
    MidiMute, KeyLow, KeyLowFade, KeyHigh, KeyHighFade, VelLow, VelLowFade, VelHigh, VelHighFade,
    Legato, KeyPoly, DelaySync, Delay,
    PitchKeytrack, Cents, PitchBend, Octave, // Octave: with Semitones, then the pitch offset
    Resonance, FilterKeytrack, FilterRootKey, Cutoff, FilterVelSens,
    FiltEnvOn, // with FilterEnvDepth and FilterEnvInvert
    Level,
    OneShot, // with OneShotAbove
};

// True for the rows of the list and for the four rows applied through another row of it;
// setParameter uses it to decide whether the audio thread must derive the list again.
constexpr bool derivedOnAudioThread(int32_t index)
{
    // Rows applied through another row of the list.
    if (index == Semitones || index == FilterEnvDepth || index == FilterEnvInvert || index == OneShotAbove)
        return true;
    for (int32_t row : kAudioDerivedRows)
        if (row == index)
            return true;
    return false;
}

} // namespace

namespace SynthParameters {

// The static is built on first call; the load-time call above makes that happen before any
// audio-thread call.
const qxParameterDescriptor* sharedTable()
{
    static const SharedTableBuilder builder;
    return builder.rows;
}

} // namespace SynthParameters

// --- construction -------------------------------------------------------------

Q2Synth::Q2Synth(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    // Without a patch the synth runs on its own record with a glide time factor of 1 and its own
    // LFO 1 and 2.
    standalone.state.reset();
    PatchState::write(standalone.state.glideTimeFactor, 1.0f);
    patchState.store(&standalone.state, std::memory_order_relaxed);
    patchLfo1 = &standalone.lfo1;
    patchLfo2 = &standalone.lfo2;
    // A Q2Patch parent supplies the record and LFOs instead, and init runs against it.
    if (parent) {
        if (Q2Patch* answer = Q2Patch::fromParent(parent)) {
            patch = answer;
            patchState.store(patch->getPatchStatePointer(), std::memory_order_relaxed);
            patchLfo1 = &patch->getLfo(0);
            patchLfo2 = &patch->getLfo(1);
            init(patch);
        }
    }
}

Q2Synth::~Q2Synth()
{
    // Voices are released before the members they read are destroyed.
    releaseAllVoices();
}

// Public layout: own rows 0 to kOwnLeadingCount - 1, then the shared rows, then OwnText taken from
// ownTable[kOwnLeadingCount], so ownTable needs kOwnLeadingCount + 1 entries. Each copied row gets
// its public index, and the matrix rows take their types from this instance's matrix.
void Q2Synth::bindSynthParameterTable(const qxParameterDescriptor* ownTable)
{
    ownParameterCount = kOwnLeadingCount;
    const qxParameterDescriptor* sharedRows = sharedTable();
    for (int32_t i = 0; i < kOwnLeadingCount; ++i) {
        descriptors[i] = ownTable[i];
        descriptors[i].index = i;
    }
    for (int32_t s = 0; s < kSharedCount; ++s) {
        descriptors[kOwnLeadingCount + s] = sharedRows[s];
        descriptors[kOwnLeadingCount + s].index = kOwnLeadingCount + s;
    }
    descriptors[OwnText] = ownTable[kOwnLeadingCount];
    descriptors[OwnText].index = OwnText;
    for (int32_t n = 0; n < ModMatrix::kNumParameters; ++n)
        descriptors[ModSource1 + n].type = getParameterTypeFor(n);
    // Only the first kPublicCount rows are public; kTotalCount covers all of them.
    bindParameterTable(descriptors, kPublicCount, kTotalCount);
}

const qxParameterType* Q2Synth::getParameterTypeFor(int32_t n) { return modMatrix.getParameterType(n); }

// No extra modulation destination here.
float* Q2Synth::getExtraModDestination(Q2SynthVoice*, int32_t) { return nullptr; }

// --- parameters ---------------------------------------------------------------

void Q2Synth::setParameter(int32_t index, float value)
{
    // s is the shared number; own rows, out-of-range indices and calls before a table is bound are
    // ignored.
    const int32_t s = index - ownParameterCount;
    if (!table || s < 0 || s >= kSharedCount)
        return;
    // Store the value, derive the settings it drives, publish: voices pick
    // the settings up when the version moves.
    qxDSP::setParameter(index, value);
    // Matrix row r: the writer derives the modMatrix row through deriveMatrixRows with bit 1 << r,
    // and bit 2 << r asks applyPendingRows to derive the voice matrix row too. With five fields
    // per row, index ModSource1 + 12 gives r = 2, write mask 4 and mark 8.
    if (index >= ModSource1 && index <= ModLast) {
        const int32_t r = (index - ModSource1) / ModMatrix::kFieldsPerRow;
        matrixWriter.write(1u << r, [this](uint32_t rows) { deriveMatrixRows(rows); });
        changedRows.mark(2u << r);
        settingsVersion.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Derive now on this thread; the audio thread derives the listed rows again from the stored
    // values.
    applySharedParameter(s, value);
    // These four rows also depend on the PatchState record, so process applies them again.
    if (index == Mono || index == GlideMode || index == GlideTime || index == Pan)
        patchStateRows.mark(1);
    if (derivedOnAudioThread(index))
        changedRows.mark(kDerivedRows);
    settingsVersion.fetch_add(1, std::memory_order_relaxed);
}

// Derives the four rows that read the PatchState record (mono, glide mode, glide time factor, pan
// offset) from their stored values.
void Q2Synth::applyPatchStateRows()
{
    for (int32_t index : {int32_t(Mono), int32_t(GlideMode), int32_t(GlideTime), int32_t(Pan)})
        applySharedParameter(index - kOwnLeadingCount, storedValue(index));
}

// Runs at the start of each block and before each note on, so a row set meanwhile reaches the next
// voice.
void Q2Synth::applyPendingRows()
{
    const uint32_t marks = changedRows.take();
    if (!marks)
        return;
    // The voices take what changed with the next version: the pitch offset
    // moves it itself, smoothed values with the smoothing step.
    bool moved = (marks & ~kDerivedRows) != 0;
    if (marks & kDerivedRows) {
        const float oldResonance = resonance;
        const float oldKeytrack = filterKeytrack;
        // Order of kAudioDerivedRows: each row reads settings derived before it.
        for (int32_t index : kAudioDerivedRows)
            applySharedParameter(shared(index), storedValue(index));
        moved = moved || resonance != oldResonance || filterKeytrack != oldKeytrack;
    }
    for (int32_t r = 0; r < ModMatrix::kRows; ++r) {
        if (marks & (2u << r))
            deriveMatrixRow(voiceMatrix, r);
    }
    if (moved)
        settingsVersion.fetch_add(1, std::memory_order_relaxed);
}

// Field f runs upward, so the destination is set before the depth; source, modifier and
// destination also pass the list index of their type.
void Q2Synth::deriveMatrixRow(ModMatrix& matrix, int32_t r)
{
    // Destination before depth: the depth's curve follows the destination.
    // The list fields' types follow no row.
    for (int32_t f = 0; f < ModMatrix::kFieldsPerRow; ++f) {
        const int32_t n = r * ModMatrix::kFieldsPerRow + f;
        const float x = storedValue(ModSource1 + n);
        const bool list = f == ModMatrix::FieldSource || f == ModMatrix::FieldModifier ||
                          f == ModMatrix::FieldDestination;
        const qxParameterType* type = list ? getParameterTypeFor(n) : nullptr;
        matrix.setParameter(n, x, type ? type->getIndex(x) : 0);
    }
}

// Derives the modMatrix rows whose bit is set; bit r is row r.
void Q2Synth::deriveMatrixRows(uint32_t rows)
{
    for (int32_t r = 0; r < ModMatrix::kRows; ++r) {
        if (rows & (1u << r))
            deriveMatrixRow(modMatrix, r);
    }
}

// A copy through follow of each field, so one note reads one consistent zone.
FadeRange Q2Synth::zoneOf(const FadeRange& zone)
{
    return FadeRange{zel::follow(zone.low), zel::follow(zone.high), zel::follow(zone.lowFadeFactor),
                     zel::follow(zone.highFadeFactor)};
}

// cutoff = 7.6 * stored Cutoff + cutoffBase + root offset * keytrack. With Cutoff 0.5, keytrack
// row 0.5 (filterKeytrack 1) and root key 60 (offset 0) this is 3.8 + cutoffBase.
void Q2Synth::applyCutoff()
{
    zel::publish(cutoff, 7.6f * storedValue(Cutoff) + cutoffBase + filterRootOffset * filterKeytrack);
    smoothingActive = true;
}

// Depth is e^4 + e signed by the invert row, so e = 0.5 gives 0.5625 times the scale; with the
// envelope off it is 0.
void Q2Synth::applyFilterEnvelopeDepth()
{
    const float e = filterEnvelopeOn ? storedValue(FilterEnvDepth) : 0.0f;
    const float sign = storedValue(FilterEnvInvert) < 0.5f ? zel::kFilterDepthScale : -zel::kFilterDepthScale;
    zel::publish(filterEnvelopeDepth, (e * e * e * e + e) * sign);
    smoothingActive = true;
}

// n is the row's list index from its type, or 0 for rows without a type; ps is the current record.
void Q2Synth::applySharedParameter(int32_t s, float x)
{
    const int32_t index = kOwnLeadingCount + s;
    const qxParameterType* type = sharedTable()[s].type;
    const int32_t n = type ? type->getIndex(x) : 0;
    const PatchState& ps = record();

    // Envelope and LFO rows pass their offset within the block straight to their parameter set.
    if (index >= FiltInitLevel && index <= FiltSync) {
        filterEnvelope.setParameter(index - FiltInitLevel, x);
        return;
    }
    if (index >= AmpInitLevel && index <= AmpSync) {
        ampEnvelope.setParameter(index - AmpInitLevel, x);
        return;
    }
    if (index >= Mod3On && index <= Mod3RandomStart) {
        lfo3.setParameter(index - Mod3On, x);
        return;
    }
    if (index >= Mod4On && index <= Mod4RandomStart) {
        lfo4.setParameter(index - Mod4On, x);
        return;
    }
    if (index >= ModSource1 && index <= ModLast)
        return; // setParameter derives the matrix rows

    switch (index) {
    case MidiMute: midiMute = n != 0; break;
    case KeyLow: zel::publish(keyZone.low, n); break;
    case KeyHigh: zel::publish(keyZone.high, n); break;
    case VelLow: zel::publish(velocityZone.low, n); break;
    case VelHigh: zel::publish(velocityZone.high, n); break;
    case KeyLowFade: zel::publish(keyZone.lowFadeFactor, zel::fadeFactor(n)); break;
    case KeyHighFade: zel::publish(keyZone.highFadeFactor, zel::fadeFactor(n)); break;
    case VelLowFade: zel::publish(velocityZone.lowFadeFactor, zel::fadeFactor(n)); break;
    case VelHighFade: zel::publish(velocityZone.highFadeFactor, zel::fadeFactor(n)); break;
    case Mono: mono = ps.monoFor(n != 0); break;
    case MonoMode: heldNotes._priority = n; break;
    case Legato: legato = n != 0; break;
    case KeyPoly: keyPoly = n; break;
    case MaxPoly: setMaxVoices(n); break;
    case Priority: setStampOffset(n); break;
    case DelaySync: delaySync = n != 0; break;
    case Delay: delay = x; break;
    // Both rows recompute from both stored values, so either order of setting works: octave index
    // 1 with semitone index 3 gives 15.
    case Octave:
    case Semitones:
        transpose = sharedTable()[shared(Octave)].type->getIndex(storedValue(Octave)) * 12 +
                    sharedTable()[shared(Semitones)].type->getIndex(storedValue(Semitones));
        recomputePitch();
        break;
    case Cents:
        // The type's plain value times 0.01, then the pitch offset is recomputed.
        zel::publish(fineTune, type->getPlainValue(x) * 0.01f);
        recomputePitch();
        break;
    case PitchKeytrack:
        // Quantized to steps of 0.0001 before use.
        zel::publish(pitchKeytrack, float(std::floor(40000.0 * double(x) + 1.0) * 0.0001 - 1.0));
        recomputePitch();
        break;
    case PitchBend:
        pitchBendEnabled = n != 0;
        recomputePitch();
        break;
    case GlideMode: glideMode = ps.glideModeFor(n); break;
    case GlideTime: {
        // Glide time in seconds, up to 100, scaled by the record's glide time factor.
        const float t = envelopeTimeSeconds(x, 100.0f) * PatchState::read(ps.glideTimeFactor);
        glideCoefficient = zel::glideCoefficient(t, sampleRate, controlBlockLength);
        break;
    }
    case Cutoff: applyCutoff(); break;
    case Resonance: resonance = x; break;
    case FilterKeytrack:
        filterKeytrack = 2.0f * x;
        applyCutoff();
        break;
    case FilterRootKey:
        // Key distance from 60 in log-frequency units: root key 48 gives 12 * 0.0578 = 0.693.
        filterRootOffset = float(60 - n) * kLn2Over12;
        applyCutoff();
        break;
    case FilterVelSens: {
        // d * |d| keeps the sign and bends the response: x = 0.75 gives d = 0.5 and 0.25 * 7.6009
        // = 1.90.
        const float d = 2.0f * x - 1.0f;
        zel::publish(filterVelocitySensitivity, d * std::fabs(d) * 7.6009f);
        break;
    }
    case FiltEnvOn:
        filterEnvelopeOn = n != 0;
        applyFilterEnvelopeDepth();
        break;
    case FilterEnvDepth:
    case FilterEnvInvert: applyFilterEnvelopeDepth(); break;
    // ampGain = expression squared times level squared; levelSquared is kept so that controller 11
    // and controller 121 can rebuild the gain.
    case Level: {
        const float e = expression;
        levelSquared = x * x;
        zel::publish(ampGain, e * e * x * x);
        smoothingActive = true;
        break;
    }
    case Pan:
        // Centred on 0 and shifted by the record's pan offset.
        panOffset = x - 0.5f + PatchState::read(ps.panOffset);
        smoothingActive = true;
        break;
    case Redamper: ampEnvelope.touch(); break;
    case Overlap: ampEnvelope.setParameter(24, x); break; // fade-out time 0.5 x
    case OneShot:
    case OneShotAbove:
        // 999 when one-shot is off; otherwise the key index of OneShotAbove.
        oneShotKey = storedValue(OneShot) < 0.5f
                         ? 999
                         : sharedTable()[shared(OneShotAbove)].type->getIndex(storedValue(OneShotAbove));
        break;
    default: break; // unison and filter mode: read by the instrument; texts: properties
    }
}

// For AttackCurve the levels compared are AttackLevel and InitLevel, for HoldCurve HoldLevel and
// AttackLevel, for DecayCurve Sustain and HoldLevel: Sustain 0.2 below HoldLevel 1 is a falling
// segment and shows as bipolar percent.
const qxParameterType* Q2Synth::typeForCurve(int32_t index) const
{
    // A curve shows inverted while its segment rises: the level it moves to
    // (the record after the curve) above the level it starts from (the level
    // record of the segment before, or the initial level).
    const bool rising = storedValue(index + 1) > storedValue(index - 3);
    return rising ? static_cast<const qxParameterType*>(&ModulationTypes::invertedPercent())
                  : static_cast<const qxParameterType*>(&EngineTypes::bipolarPercent());
}

// Rewrites the type of the returned row on every call, so a pointer kept from an earlier call
// shows the type of the latest call.
const qxParameterDescriptor* Q2Synth::getParameterDescriptor(int32_t index)
{
    if (!table || index < 0 || index >= totalCount)
        return nullptr;
    qxParameterDescriptor& row = descriptors[index];
    const qxParameterType* envelopeTime = &ModulationTypes::envelopeTimeTo100s();
    const qxParameterType* syncedTime = &ModulationTypes::syncedEnvelopeTime();
    switch (index) {
    // Time rows switch to the synced type while their sync row is on.
    case Delay: row.type = storedValue(DelaySync) >= 0.5f ? syncedTime : envelopeTime; break;
    case FiltAttack:
    case FiltHold:
    case FiltDecay:
    case FiltRelease: row.type = storedValue(FiltSync) >= 0.5f ? syncedTime : envelopeTime; break;
    case AmpAttack:
    case AmpHold:
    case AmpDecay:
    case AmpRelease: row.type = storedValue(AmpSync) >= 0.5f ? syncedTime : envelopeTime; break;
    case Mod3Rate:
        row.type = lfo3._syncOn ? static_cast<const qxParameterType*>(&ModulationTypes::syncedLfoRate())
                                : &RateTypes::modulatorRate();
        break;
    case Mod4Rate:
        row.type = lfo4._syncOn ? static_cast<const qxParameterType*>(&ModulationTypes::syncedLfoRate())
                                : &RateTypes::modulatorRate();
        break;
    case FiltAttackCurve:
    case FiltHoldCurve:
    case FiltDecayCurve:
    case AmpAttackCurve:
    case AmpHoldCurve:
    case AmpDecayCurve: row.type = typeForCurve(index); break;
    default:
        if (index >= ModSource1 && index <= ModLast)
            row.type = getParameterTypeFor(index - ModSource1);
        break;
    }
    return &row;
}

// offset = (transpose + fine tune + patch offset * keytrack + bend) * kLn2Over12: transpose 12
// with the rest 0 gives 0.693. The version moves only when the offset changes.
void Q2Synth::recomputePitch()
{
    const float bend = pitchBendEnabled ? bendSemitones.load() : 0.0f;
    const float offset =
        (float(transpose) + zel::follow(fineTune) + patchPitchOffset * zel::follow(pitchKeytrack) + bend) * kLn2Over12;
    if (offset == zel::follow(pitchOffset))
        return;
    zel::publish(pitchOffset, offset);
    settingsVersion.fetch_add(1, std::memory_order_relaxed);
}

// 0 outside [low, high]; inside, a fade in from low, then from high, capped at 1. Low 36, low
// factor 0.25: value 37 gives 2 * 0.25 = 0.5; value 40 gives 1.25, so with high 60 and high factor
// 0.1 it takes 21 * 0.1 = 2.1, capped to 1.
float Q2Synth::zoneGain(const FadeRange& zone, int32_t value)
{
    if (value < zone.low || value > zone.high)
        return 0.0f;
    float r = float(value - zone.low + 1) * zone.lowFadeFactor;
    if (r >= 1.0f) {
        r = float(zone.high - value + 1) * zone.highFadeFactor;
        if (r > 1.0f)
            r = 1.0f;
    }
    return r;
}

// --- properties ----------------------------------------------------------------

bool Q2Synth::setProperty(uint32_t id, const void* data, uint32_t size)
{
    // Stores the pointer, not a copy, so the caller's record must outlive its use; null returns to
    // the standalone record. The record-dependent rows are derived again at once.
    if (id == kSynthPatchStateId) {
        patchState.store(data ? static_cast<PatchState*>(const_cast<void*>(data)) : &standalone.state,
                         std::memory_order_release);
        applyPatchStateRows();
        settingsVersion.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    if (!table)
        return false;
    zel::OwnedText* text = nullptr;
    // Maps the id into the public index space of the text rows; ids that match none are refused.
    switch (int64_t(id) - ownParameterCount + kOwnLeadingCount) {
    case Mod3Name: text = &lfo3Name; break;
    case Mod4Name: text = &lfo4Name; break;
    case FiltEnvName: text = &filterEnvelopeName; break;
    case AmpEnvName: text = &ampEnvelopeName; break;
    // Data rows go whole to the LFO and report success without the name handling.
    case Mod3Data: lfo3.setData(data, int(size)); return true;
    case Mod4Data: lfo4.setData(data, int(size)); return true;
    default: return false;
    }
    // Fewer than 2 bytes: no name.
    if (!data || size < 2)
        text->reset();
    else
        text->assign(static_cast<const char*>(data), size);
    return true;
}

// Names return with their terminator counted; size becomes 0 when there is nothing to return.
void* Q2Synth::getProperty(uint32_t id, int32_t* size)
{
    int32_t length = 0;
    void* answer = nullptr;
    const char* text = nullptr;
    switch (table ? int64_t(id) - ownParameterCount + kOwnLeadingCount : -1) {
    case Mod3Name: text = lfo3Name.get(); break;
    case Mod4Name: text = lfo4Name.get(); break;
    case FiltEnvName: text = filterEnvelopeName.get(); break;
    case AmpEnvName: text = ampEnvelopeName.get(); break;
    case Mod3Data: answer = const_cast<uint8_t*>(lfo3.getData(&length)); break;
    case Mod4Data: answer = const_cast<uint8_t*>(lfo4.getData(&length)); break;
    default: break;
    }
    if (text) {
        answer = const_cast<char*>(text);
        length = int32_t(std::strlen(text)) + 1;
    }
    if (size)
        *size = answer ? length : 0;
    return answer;
}

// --- stream ------------------------------------------------------------------------

void Q2Synth::updateSmoothingTargets(float* targets) const
{
    // Published values are read through follow; pan and the two controllers are read directly.
    targets[SmoothCutoff] = zel::follow(cutoff);
    targets[SmoothFilterEnvDepth] = zel::follow(filterEnvelopeDepth);
    targets[SmoothAmpGain] = zel::follow(ampGain);
    targets[SmoothPan] = panOffset;
    targets[SmoothModWheel] = controllers[CtlModWheel];
    targets[SmoothPressure] = controllers[CtlPressure];
}

// Current smoothed values take their targets, with no glide left.
void Q2Synth::jumpSmoothedValues() { updateSmoothingTargets(smoothed); }

// Note and pedal state are reset even without stream info; the rate-dependent set-up needs info.
bool Q2Synth::prepare(qxStreamInfo* info)
{
    releaseAllVoices();
    heldNotes.clear();
    sustainOn = false;
    sostenutoOn = false;
    sostenutoKeys[0] = sostenutoKeys[1] = 0;
    controllers[CtlSustain] = 0.0f;
    record().copyKnobs(knobValues);
    if (!info)
        return true;

    qxDSP::prepare(info);
    const float rate = info->getSampleRate();
    // A rate of 0 or below falls back to the default rate.
    sampleRate = rate > 0.0f ? rate : zel::kDefaultSampleRate;
    inverseSampleRate = 1.0f / sampleRate;
    cutoffBase = std::log(125.66371f / sampleRate);
    // Envelopes and LFOs tick once per control block: 48000 Hz with a block length of 32 would
    // give 1500 ticks per second.
    const float controlRate = sampleRate / float(controlBlockLength);

    ampEnvelope._tickRate = controlRate;
    filterEnvelope._tickRate = controlRate;
    ampEnvelope.touch();
    filterEnvelope.touch();
    for (ModulatorParams* lfo : {&lfo3, &lfo4}) {
        lfo->_streamInfo = info;
        lfo->_freePhase = 0.0;
        lfo->_syncPhase = 0.0;
        std::memset(lfo->_ownerData, 0, sizeof(lfo->_ownerData));
        lfo->setTiming(sampleRate, controlRate);
        lfo->touch();
    }
    // The first process then adds no phase step.
    lfoPhaseIncrement[0] = lfoPhaseIncrement[1] = 0.0;

    modContext.prepare(controlRate);
    jumpSmoothedValues();
    return true;
}

// Only tempo changes matter. unit is the duration of two quarters in seconds: 24000 samples per
// quarter at 48000 Hz gives 1.0.
void Q2Synth::transportChanged(uint32_t flags, double)
{
    if (!(flags & zelPlugin::kTransportTempoChanged) || !streamInfo)
        return;
    const float unit = float(streamInfo->getSamplesPerQuarter() * 2.0 * double(inverseSampleRate));
    for (EnvelopeParams* envelope : {&ampEnvelope, &filterEnvelope}) {
        envelope->_syncFactor = unit;
        envelope->touch();
    }
    const double tempo = streamInfo->getTempo();
    for (ModulatorParams* lfo : {&lfo3, &lfo4}) {
        if (!lfo->_syncOn)
            continue;
        // Cycles per control block: 120 bpm, one cycle per quarter, a block of 32 at 48000 Hz
        // gives 2 * 32 / 48000 = 0.00133.
        const float perBlock = float(tempo / 60.0 * lfo->_syncCycles) * float(controlBlockLength) / sampleRate;
        lfo->_ratePerTick = perBlock;
        lfo->_ratePerSample = perBlock * controlBlockInverse;
        lfo->touch();
    }
    settingsVersion.fetch_add(1, std::memory_order_relaxed);
}

// Per block and in this order: record rows, pending rows, matrix catch-up and knobs, then
// smoothing and LFO phases. It renders no audio itself and returns 0.
int64_t Q2Synth::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    qxDSP::process(context, channels, frames, flags, offset);

    // 0. The rows the record overrides, again from the latest rows and
    // record (a row set on another thread may have crossed a 'Q2ps'); the
    // knobs for this block's voices.
    if (patchStateRows.take()) {
        applyPatchStateRows();
        settingsVersion.fetch_add(1, std::memory_order_relaxed);
    }
    applyPendingRows();
    matrixWriter.catchUp([this](uint32_t rows) { deriveMatrixRows(rows); });
    record().copyKnobs(knobValues);

    // 1. Smoothing. A target moved meanwhile sets the flag again.
    if (smoothingActive.exchange(false)) {
        float targets[kSmoothedCount];
        updateSmoothingTargets(targets);
        float distance = 0.0f;
        for (int i = 0; i < kSmoothedCount; ++i) {
            const float d = targets[i] - smoothed[i];
            distance += std::fabs(d);
            smoothed[i] += d * 0.1f;
        }
        if (!(distance > 0.01f)) {
            for (int i = 0; i < kSmoothedCount; ++i)
                smoothed[i] = targets[i];
        } else {
            smoothingActive = true;
        }
        settingsVersion.fetch_add(1, std::memory_order_relaxed);
    }

    // 2. Phases of LFO 3 and 4.
    const double songQuarters = streamInfo ? streamInfo->getPosition() - streamInfo->getBarStart() : 0.0;
    ModulatorParams* lfos[2] = {&lfo3, &lfo4};
    for (int i = 0; i < 2; ++i) {
        ModulatorParams& lfo = *lfos[i];
        lfo._syncPhase = fractionOf(songQuarters * lfo._syncCycles + 8.0);
        // The free phase gains the increment stored in the previous block, so it holds the phase
        // at this block's start.
        lfo._freePhase = fractionOf(lfo._freePhase + lfoPhaseIncrement[i]);
        lfoPhaseIncrement[i] = double(frames) * lfo._ratePerSample;
    }
    return 0;
}

// --- MIDI -------------------------------------------------------------------------------

bool Q2Synth::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    // Status 0x10 carries a whole NoteEvent and 0x30 a bend packet; from 0x80 up come MIDI channel
    // messages with the channel nibble ignored.
    if (!bytes)
        return false;
    const uint8_t status = bytes[0];
    if (status < 0x10 || status > 0xDF)
        return false;
    if (status == 0x10) {
        NoteEvent event;
        std::memcpy(&event, bytes, sizeof(event));
        return handleNoteOn(event);
    }
    if (status == 0x30) {
        float bend = 0.0f;
        float offset = 0.0f;
        std::memcpy(&bend, bytes + 4, sizeof(float));
        std::memcpy(&offset, bytes + 8, sizeof(float));
        controllers[CtlPitchBend] = bend;
        // Bytes 1 and 2 give the up and down ranges: bend 0.5 with an up range of 2 is 1 semitone.
        bendSemitones = bend * float(bend > 0.0f ? bytes[1] : bytes[2]);
        patchPitchOffset = offset;
        recomputePitch();
        return true;
    }
    if (status < 0x80)
        return false;

    const int32_t data1 = bytes[1] & 0x7F;
    switch (status & 0xF0) {
    case 0x90:
        // A note on with velocity 0 is a note off with no release velocity.
        if (bytes[2] > 0) {
            NoteEvent event = {};
            event.status = 0x10;
            event.key = uint8_t(data1);
            event.velocity = bytes[2];
            event.gain = 1.0f;
            // Re-enters as an internal note event with full gain.
            return midiEvent(reinterpret_cast<const uint8_t*>(&event), bus, flag);
        }
        handleNoteOff(data1, -1, false);
        return true;
    case 0x80:
        handleNoteOff(data1, bytes[2], bytes[2] == 0x80);
        return true;
    case 0xB0:
        handleController(data1, bytes[2]);
        return true;
    case 0xA0:
        // Polyphonic aftertouch reaches every voice on that key.
        for (Q2SynthVoice* v = firstVoice(); v; v = nextVoice(v)) {
            if (v->note == data1)
                v->polyPressure = float(bytes[2]) / 127.0f;
        }
        return true;
    case 0xD0:
        controllers[CtlPressure] = float(data1) / 127.0f;
        smoothingActive = true;
        settingsVersion.fetch_add(1, std::memory_order_relaxed);
        return true;
    default: return false;
    }
}

// Pending rows first so the note sees settings set earlier in this block; each setting is then
// read once.
bool Q2Synth::handleNoteOn(const NoteEvent& event)
{
    // A row set on this thread since the block began reaches this note.
    applyPendingRows();
    if (midiMute)
        return false;
    // The settings this note reads, each once.
    const bool isMono = mono;
    const int32_t glideSetting = glideMode;
    const int32_t perKey = keyPoly;
    // Every note goes on the held stack, which a note off consults later; in mono a note that does
    // not win stays silent.
    const bool wins = heldNotes.push(event);
    if (isMono && !wins)
        return false;
    const float gain = zoneGain(zoneOf(keyZone), event.key + event.keyOffset) *
                       zoneGain(zoneOf(velocityZone), event.velocity) * event.gain;
    // Outside the key or velocity zone the gain is 0 and no voice starts.
    if (gain < 0.001f)
        return false;
    NoteEvent started = event;
    started.gain = gain;

    const int32_t held = heldNotes.count();
    // Glide mode 2 always glides, mode 1 only while another note is held.
    const bool glide = glideSetting == 2 || (glideSetting == 1 && held > 1);
    if (isMono) {
        // Mono legato with another note held retargets the sounding voices and starts none.
        if (legato && held > 1) {
            for (Q2SynthVoice* v = firstVoice(); v; v = nextVoice(v)) {
                if (v->state != Q2SynthVoice::Stopping)
                    legatoVoice(*v, started, glide);
            }
            return true;
        }
        for (Q2SynthVoice* v = firstVoice(); v; v = nextVoice(v)) {
            if (v->state != Q2SynthVoice::Stopping)
                releaseVoice(*v, true, -1);
        }
    } else if (perKey != 0) {
        int32_t same = 0;
        for (Q2SynthVoice* v = firstVoice(); v; v = nextVoice(v)) {
            if (v->note == event.key && v->state != Q2SynthVoice::Stopping && ++same == perKey) {
                releaseVoice(*v, true, -1);
                break;
            }
        }
    }
    noteOn(started, glide);
    return true;
}

// In mono the held stack gives the note to fall back to, played only if it is inside the zones.
void Q2Synth::handleNoteOff(int32_t key, int32_t releaseVelocity, bool stopAtOnce)
{
    const NoteEvent* following = heldNotes.release(key);
    NoteEvent next = {};
    bool hasNext = false;
    if (following) {
        next = *following;
        // A remembered note plays with its zone gain, and not at all outside the zones.
        next.gain *= zoneGain(zoneOf(keyZone), next.key + next.keyOffset) *
                     zoneGain(zoneOf(velocityZone), next.velocity);
        hasNext = next.gain >= 0.001f;
    }
    // Two 64-bit words hold one bit per key: key 70 is word 1, bit 6.
    const bool sostenutoKey = (sostenutoKeys[key >> 6] >> (key & 63)) & 1u;
    const bool glide = glideMode != 0;
    const bool isMono = mono;
    const bool isLegato = legato;
    bool restart = false;

    for (Q2SynthVoice* v = firstVoice(); v;) {
        // The next voice is read before this one is changed.
        Q2SynthVoice* after = nextVoice(v);
        if (v->note == key && v->state >= Q2SynthVoice::SustainHeld) {
            if (sostenutoOn && sostenutoKey) {
                v->state = Q2SynthVoice::SostenutoHeld;
            } else if (sustainOn) {
                v->state = Q2SynthVoice::SustainHeld;
            } else if (isMono && hasNext) {
                if (isLegato) {
                    legatoVoice(*v, next, glide);
                } else {
                    releaseVoice(*v, true, -1);
                    restart = true;
                }
            } else {
                releaseVoice(*v, stopAtOnce, releaseVelocity);
            }
        }
        v = after;
    }
    // The held note starts once the old voices are stopped: at the voice
    // limit it may take the slot of one of them.
    if (restart)
        noteOn(next, glide);
}

// Controllers that fall through the switch bump the version at the end; those that return do not.
void Q2Synth::handleController(int32_t number, int32_t value)
{
    // Release velocity of voices let go by a pedal: the neutral 0.5.
    constexpr int32_t kPedalReleaseVelocity = 64;
    const float v = float(value) / 127.0f;
    switch (number) {
    case 1:
        controllers[CtlModWheel] = v;
        smoothingActive = true;
        break;
    case 2: controllers[CtlBreath] = v; break;
    case 3: controllers[CtlThree] = v; break;
    case 4: controllers[CtlFoot] = v; break;
    case 67: controllers[CtlSoftPedal] = v; break;
    // Expression rebuilds the amp gain from the stored levelSquared.
    case 11:
        controllers[CtlExpression] = v;
        expression = v;
        zel::publish(ampGain, v * levelSquared * v);
        smoothingActive = true;
        break;
    // Letting go of sustain releases every voice it held, with release velocity 64.
    case 64: {
        controllers[CtlSustain] = v;
        const bool down = v >= 0.5f;
        if (sustainOn && !down) {
            sustainOn = false;
            for (Q2SynthVoice* voice = firstVoice(); voice; voice = nextVoice(voice)) {
                if (voice->state == Q2SynthVoice::SustainHeld)
                    releaseVoice(*voice, false, kPedalReleaseVelocity);
            }
        }
        sustainOn = down;
        break;
    }
    case 66: {
        const bool down = v >= 0.5f;
        // Pressing sostenuto latches the keys of voices still held by their key; letting go hands
        // those voices to sustain if it is down, else releases them.
        if (down && !sostenutoOn) {
            for (Q2SynthVoice* voice = firstVoice(); voice; voice = nextVoice(voice)) {
                if (voice->state == Q2SynthVoice::KeyHeld)
                    sostenutoKeys[(voice->note >> 6) & 1] |= uint64_t(1) << (voice->note & 63);
            }
        } else if (!down && sostenutoOn) {
            sostenutoKeys[0] = sostenutoKeys[1] = 0;
            for (Q2SynthVoice* voice = firstVoice(); voice; voice = nextVoice(voice)) {
                if (voice->state != Q2SynthVoice::SostenutoHeld)
                    continue;
                if (sustainOn)
                    voice->state = Q2SynthVoice::SustainHeld;
                else
                    releaseVoice(*voice, false, kPedalReleaseVelocity);
            }
        }
        sostenutoOn = down;
        return; // the pedal state is no modulation source
    }
    // All sound off: every active voice stops at once.
    case 120:
        for (Q2SynthVoice* voice = firstVoice(); voice; voice = nextVoice(voice)) {
            if (voice->state != Q2SynthVoice::Stopping)
                releaseVoice(*voice, true, -1);
        }
        return;
    // All notes off: the held stack empties and voices release normally, with release velocity 64.
    case 123:
        heldNotes.clear();
        for (Q2SynthVoice* voice = firstVoice(); voice; voice = nextVoice(voice)) {
            if (voice->state >= Q2SynthVoice::SustainHeld)
                releaseVoice(*voice, false, kPedalReleaseVelocity);
        }
        return;
    // Reset all controllers: the pedal-ups run through midiEvent so pedal-held voices are released
    // too.
    case 121: {
        zel::publish(ampGain, levelSquared.load());
        controllers[CtlExpression] = 1.0f;
        expression = 1.0f;
        controllers[CtlModWheel] = 0.0f;
        controllers[CtlBreath] = 0.0f;
        controllers[CtlThree] = 0.0f;
        controllers[CtlPressure] = 0.0f;
        controllers[CtlPitchBend] = 0.0f;
        bendSemitones = 0.0f;
        smoothingActive = true;
        static const uint8_t sustainUp[3] = {0xB0, 64, 0};
        static const uint8_t sostenutoUp[3] = {0xB0, 66, 0};
        midiEvent(sustainUp, 0, 0);
        midiEvent(sostenutoUp, 0, 0);
        controllers[CtlSoftPedal] = 0.0f;
        recomputePitch();
        return;
    }
    default: return;
    }
    settingsVersion.fetch_add(1, std::memory_order_relaxed);
}

// Reports the voice's two values into out, when given, and then stops the voice at once.
void Q2Synth::killVoice(Q2Voice* voice, float* out)
{
    if (!voice)
        return;
    if (out) {
        out[0] = voice->getReportedValue1();
        out[1] = voice->getReportedValue2();
    }
    releaseVoice(*static_cast<Q2SynthVoice*>(voice), true, -1);
}

} // namespace Zel::Q2
