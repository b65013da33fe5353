#pragma once
#include "Q2ModSlot.h"
#include "Q2PatchState.h"
#include "Q2SynthVoice.h"
#include "Q2VoiceManager.h"
#include "Q2VoiceUser.h"
#include "qxDSP.h"
#include "zelEnvelope.h"
#include "zelLfo.h"
#include "zelModMatrix.h"
#include "zelMonoNoteStack.h"
#include "zelOwnedText.h"
#include "zelCurves.h"
#include "realtime/AtomicAccess.h"
#include "realtime/CombiningWriter.h"
#include "realtime/PendingChanges.h"
#include "realtime/RelaxedAtomic.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

class Q2ContentItem;
class Q2Patch;
class Sample;

// Mix-in of the modules whose tables point at the shared parameter types.
class Q2ParameterTypes {};

// The parameters of the synthesizer base: the instrument's own records 0 to
// 2, the 192 shared records at 3 to 194 and the instrument's own record 3 at
// 195. The first 189 are public.
namespace SynthParameters {

constexpr int32_t kOwnLeadingCount = 3;
constexpr int32_t kSharedCount = 192;
constexpr int32_t kPublicCount = 189;
constexpr int32_t kTotalCount = 196;

enum Index : int32_t {
    MidiMute = 3,
    KeyLow,
    KeyLowFade,
    KeyHigh,
    KeyHighFade,
    VelLow,
    VelLowFade,
    VelHigh,
    VelHighFade,
    Mono,
    MonoMode,
    Legato,
    KeyPoly,
    MaxPoly,
    Priority,
    UnisonVoices,
    UnisonDetune,
    UnisonPan,
    DelaySync,
    Delay,
    Octave,
    Semitones,
    Cents,
    PitchKeytrack,
    PitchBend,
    GlideMode,
    GlideTime,
    FilterMode,
    Cutoff,
    Resonance,
    FilterKeytrack,
    FilterRootKey,
    FilterVelSens,
    FilterEnvDepth,
    FilterEnvInvert,
    FiltEnvOn,
    FiltInitLevel, // 39: the filter envelope, 22 records
    FiltAttack,
    FiltAttackVel,
    FiltAttackCurve,
    FiltAttackLevel,
    FiltHold,
    FiltHoldVel,
    FiltHoldCurve,
    FiltHoldLevel,
    FiltDecay,
    FiltDecayVel,
    FiltDecayCurve,
    FiltSustain,
    FiltSustainVel,
    FiltRelease,
    FiltReleaseVel,
    FiltReleaseCurve,
    FiltReleaseKey,
    FiltEnvKeytrack,
    FiltVelSens,
    FiltVelCurve,
    FiltSync,
    Level, // 61
    Pan,
    AmpInitLevel, // 63: the amplifier envelope, 22 records
    AmpAttack,
    AmpAttackVel,
    AmpAttackCurve,
    AmpAttackLevel,
    AmpHold,
    AmpHoldVel,
    AmpHoldCurve,
    AmpHoldLevel,
    AmpDecay,
    AmpDecayVel,
    AmpDecayCurve,
    AmpSustain,
    AmpSustainVel,
    AmpRelease,
    AmpReleaseVel,
    AmpReleaseCurve,
    AmpReleaseKey,
    AmpEnvKeytrack,
    AmpVelSens,
    AmpVelCurve,
    AmpSync,
    Redamper, // 85
    Overlap,
    OneShot,
    OneShotAbove,
    Mod3On, // 89: LFO 3, 10 records
    Mod3Mode,
    Mod3Sync,
    Mod3Rate,
    Mod3Trig,
    Mod3Delay,
    Mod3Fade,
    Mod3RandomRate,
    Mod3RandomDepth,
    Mod3RandomStart,
    Mod4On, // 99: LFO 4
    Mod4Mode,
    Mod4Sync,
    Mod4Rate,
    Mod4Trig,
    Mod4Delay,
    Mod4Fade,
    Mod4RandomRate,
    Mod4RandomDepth,
    Mod4RandomStart,
    ModSource1, // 109: the matrix, five records per row
    ModLast = ModSource1 + ModMatrix::kNumParameters - 1,
    Mod3Name, // 189: text parameters
    Mod3Data,
    Mod4Name,
    Mod4Data,
    FiltEnvName,
    AmpEnvName,
    OwnText, // 195: the instrument's own record 3
};
static_assert(FiltInitLevel == 39 && Level == 61 && AmpInitLevel == 63 && Redamper == 85);
static_assert(Mod3On == 89 && Mod4On == 99 && ModLast == 188 && Mod3Name == 189 && OwnText == 195);

// The 192 shared records (index field = shared number), shared by every
// instrument and never changed.
const qxParameterDescriptor* sharedTable();

} // namespace SynthParameters

// Base of the sample-and-oscillator instruments: 196 parameters, zones,
// mono, legato, glide and key polyphony, controllers and pedals, two
// envelopes, LFO 3 and 4, a 16-row modulation matrix, smoothing, tempo sync
// and the voice bookkeeping. The instrument starts its voices in noteOn and
// renders them after this base's process.
//
// Threads: construction, prepare and properties other than 'Q2ps' on the
// control thread; setParameter on its caller's thread (editor or audio);
// process, midiEvent, the patch's 'Q2ps' and the voice methods on the audio
// thread. The settings derived from the rows (mono, glide, pan, filter,
// level, zones, tuning and the like) are written by either side; a row
// change also marks them, and the audio thread derives them again at the
// next block or note, so they end with the latest rows and record. The
// voices read the matrix the audio thread derives from the rows.
class Q2Synth : public qxDSP, public Q2VoiceUser, public Q2ParameterTypes {
public:
    // The engine's note record (status 0x10): status, key, velocity,
    // keyOffset, pitchOffset, gain, choke (the one-shot flag), slice (the
    // alternate selector, 0 = none).
    using NoteEvent = MonoNoteStack::Note;

    // A held content item.
    struct ContentNode {
        Q2ContentItem* item = nullptr;
        ContentNode* next = nullptr;
    };
    // Held content items; the tail is an always-empty last node.
    struct ContentList {
        ContentNode* head = nullptr;
        ContentNode* tail = nullptr;
    };

    Q2Synth(qxDSP* parent, qxStreamInfo* streamInfo);
    ~Q2Synth() override;

    // The type to show for matrix parameter n (0 to 79).
    virtual const qxParameterType* getParameterTypeFor(int32_t n);
    // A float of the voice for destination numbers from 19 up, or null.
    virtual float* getExtraModDestination(Q2SynthVoice* voice, int32_t destination);
    // Allocates and starts the voice or voices for a note.
    virtual void noteOn(const NoteEvent& event, bool glide) = 0;

    // Binds own records 0 to 2, the shared records and own record 3 (at 195).
    void bindSynthParameterTable(const qxParameterDescriptor* ownTable);

    // qxDSP
    bool prepare(qxStreamInfo* streamInfo) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    void transportChanged(uint32_t flags, double amount) override;
    // The per-block work before the instrument renders (smoothing, LFO phases).
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    // Indices 3 to 194; the instrument handles its own four.
    void setParameter(int32_t index, float value) override;
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    // Q2VoiceUser: ends the voice at once (fast fade, or no sound at all
    // while it is still in its note-on delay); the instrument frees it when
    // its envelope is over.
    void killVoice(Q2Voice* voice, float* out) override;

    // Voices (Q2SynthVoice.cpp).
    void startVoice(Q2SynthVoice& voice, const NoteEvent& event, bool glide);
    void legatoVoice(Q2SynthVoice& voice, const NoteEvent& event, bool glide);
    // Key up (the release stage) or stop at once (the fast fade; a voice
    // still in its note-on delay ends without sounding).
    void releaseVoice(Q2SynthVoice& voice, bool stopAtOnce, int32_t releaseVelocity);
    void updateVoiceModulation(Q2SynthVoice& voice);
    float tickVoiceModulation(Q2SynthVoice& voice);
    float* modSourceValue(Q2SynthVoice& voice, int32_t source, bool asModifier);
    float* modDestination(Q2SynthVoice& voice, int32_t destination);
    static void setupModSlot(ModSlot& slot, ModSlotContext& context, const float* source, const float* modifier,
                             float amount, float* destination, float depth, int kind)
    {
        Zel::Q2::setupModSlot(slot, context, source, modifier, amount, destination, depth, kind);
    }

    // The next piece of a voice's rendering within frames: first the note-on
    // delay (skip frames without sound; a voice stopped in it skips them
    // all), then frames up to the end of the control block; a control block
    // begins with the settings update (when the settings moved) and the
    // control step.
    struct ControlSpan {
        int32_t skip;
        int32_t render;
    };
    ControlSpan nextControlSpan(Q2SynthVoice& voice, int32_t frames);

    // Sets a playhead on a sample: before its first frame, with
    // exp(semitones * ln2/12) * the sample's rate * rateFactor frames per
    // output frame. False for formats other than 16-bit and float.
    static bool startSampleOscillator(SamplePlayhead& playhead, const Sample* sample, float semitones,
                                      float rateFactor);
    // Keeps one reference to the item in the list (null is ignored).
    static void holdContent(ContentList& list, Q2ContentItem* item);
    // Releases every item of the list and frees its nodes.
    static void freeContentList(ContentList& list);

    // pitchOffset from transpose, fine tune, patch offset and bend; moves
    // the settings version when it changed.
    void recomputePitch();

    // Zone gain of a value (0 outside the zone, faded towards its ends).
    static float zoneGain(const FadeRange& zone, int32_t value);

    // Read by instruments and tests.
    int32_t getSettingsVersion() const { return settingsVersion.load(std::memory_order_relaxed); }
    const PatchState* getPatchState() const { return patchState.load(std::memory_order_acquire); }
    Q2Patch* getPatch() const { return patch; }
    ModMatrix& getModMatrix() { return modMatrix; }
    EnvelopeParams& getAmpEnvelope() { return ampEnvelope; }
    EnvelopeParams& getFilterEnvelope() { return filterEnvelope; }
    ModulatorParams& getLfo3() { return lfo3; }
    ModulatorParams& getLfo4() { return lfo4; }
    ModSlotContext& getModSlotContext() { return modContext; }
    const MonoNoteStack& getHeldNotes() const { return heldNotes; }

    // Smoothed values: cutoff, filter envelope depth, amplifier gain, pan,
    // modulation wheel, channel pressure.
    enum Smoothed { SmoothCutoff = 0, SmoothFilterEnvDepth, SmoothAmpGain, SmoothPan, SmoothModWheel, SmoothPressure };
    static constexpr int kSmoothedCount = 6;
    // Controller values.
    enum Controller {
        CtlModWheel = 0, // controller 1
        CtlBreath,       // 2
        CtlThree,        // 3
        CtlFoot,         // 4
        CtlExpression,   // 11
        CtlSustain,      // 64
        CtlSoftPedal,    // 67
        CtlPressure,     // channel pressure
        CtlPitchBend,    // -1 to 1
    };
    static constexpr int kControllerCount = 9;

    std::atomic<int32_t> settingsVersion{0};
    int32_t ownParameterCount = 0;
    float sampleRate = zel::kDefaultSampleRate;
    float inverseSampleRate = 1.0f / zel::kDefaultSampleRate;
    int32_t controlBlockLength = 32;
    float controlBlockInverse = 1.0f / float(zel::kControlTickFrames);
    float cutoffBase = 0.0f;
    Q2Patch* patch = nullptr;
    // Stored by 'Q2ps' on the audio thread, read by setParameter anywhere.
    std::atomic<PatchState*> patchState{nullptr};
    // The settings setParameter derives from the rows. Each is written by
    // setParameter (on its caller's thread) and again by the audio thread's
    // pending step from the latest rows, and read by the audio thread.
    // Relaxed atomics, or plain fields (marked "shared") that cross threads
    // only through zel::follow and zel::publish, so that readers on one
    // thread keep reading them as plain values.
    FadeRange keyZone;      // shared, per field
    FadeRange velocityZone; // shared, per field
    zel::RelaxedAtomic<int32_t> keyPoly{0};
    zel::RelaxedAtomic<int32_t> glideMode{0}; // 0 off, 1 legato, 2 on
    zel::RelaxedAtomic<bool> mono{false};
    zel::RelaxedAtomic<bool> legato{false};
    zel::RelaxedAtomic<bool> midiMute{false};
    zel::RelaxedAtomic<bool> delaySync{false};
    zel::RelaxedAtomic<bool> filterEnvelopeOn{false};
    zel::RelaxedAtomic<float> delay{0.0f};
    zel::RelaxedAtomic<float> glideCoefficient{1.0f};
    float pitchOffset = 0.0f; // shared
    float cutoff = 0.0f;      // shared
    zel::RelaxedAtomic<float> resonance{0.0f};
    zel::RelaxedAtomic<float> filterKeytrack{0.0f};
    zel::RelaxedAtomic<float> filterRootOffset{0.0f};
    float filterVelocitySensitivity = 0.0f; // shared
    float filterEnvelopeDepth = 0.0f;       // shared
    zel::RelaxedAtomic<float> levelSquared{0.0f};
    float ampGain = 0.0f; // shared
    zel::RelaxedAtomic<float> panOffset{0.0f};
    zel::RelaxedAtomic<int32_t> oneShotKey{999};
    EnvelopeParams ampEnvelope;
    EnvelopeParams filterEnvelope;
    ModulatorParams* patchLfo1 = nullptr;
    ModulatorParams* patchLfo2 = nullptr;
    ModulatorParams lfo3;
    ModulatorParams lfo4;
    zel::OwnedText lfo3Name;
    zel::OwnedText lfo4Name;
    zel::OwnedText filterEnvelopeName;
    zel::OwnedText ampEnvelopeName;
    // The matrix as setParameter sets it (its rows' display types follow
    // it). Rows may be set on two threads at once (the editor; a patch
    // assignment on the audio thread): each row is derived again from its
    // stored values by one thread at a time (matrixWriter).
    ModMatrix modMatrix;
    // The matrix the voices bind their routes from: derived from the rows
    // by the audio thread's pending step (audio thread only).
    ModMatrix voiceMatrix;
    float pitchKeytrack = 1.0f; // shared
    float fineTune = 0.0f;      // shared
    zel::RelaxedAtomic<float> patchPitchOffset{0.0f}; // from MIDI (audio thread)
    zel::RelaxedAtomic<float> bendSemitones{0.0f};    // from MIDI (audio thread)
    zel::RelaxedAtomic<float> expression{1.0f};       // controller 11 as Level reads it
    zel::RelaxedAtomic<int32_t> transpose{0};
    zel::RelaxedAtomic<bool> pitchBendEnabled{false};
    float smoothed[kSmoothedCount] = {};
    // Set by whoever moves a target, taken by process.
    std::atomic<bool> smoothingActive{false};
    float lastNotePitch = 0.0f;
    int32_t noteCounter = 0;
    float controllers[kControllerCount] = {0, 0, 0, 0, 1.0f, 0, 0, 0, 0};
    bool sustainOn = false;
    bool sostenutoOn = false;
    uint64_t sostenutoKeys[2] = {};
    MonoNoteStack heldNotes;
    // The patch's knobs as this block's voices read them: copied from the
    // record at every block (audio thread).
    float knobValues[6] = {};

protected:
    // Applies shared record s (0 to 191) with normalised value x.
    void applySharedParameter(int32_t s, float x);
    // The stored value of a parameter by its index.
    float storedValue(int32_t index) const { return values ? values[index].load() : 0.0f; }
    // The instrument's voices, newest first.
    Q2SynthVoice* firstVoice() const { return static_cast<Q2SynthVoice*>(head); }
    static Q2SynthVoice* nextVoice(const Q2SynthVoice* voice)
    {
        return static_cast<Q2SynthVoice*>(voice->nextInUser);
    }

private:
    bool handleNoteOn(const NoteEvent& event);
    void handleNoteOff(int32_t key, int32_t releaseVelocity, bool stopAtOnce);
    void handleController(int32_t number, int32_t value);
    void applyCutoff();
    void applyFilterEnvelopeDepth();
    void updateSmoothingTargets(float* targets) const;
    void jumpSmoothedValues();
    // The record the patch handed over (or the standalone one).
    PatchState& record() const { return *patchState.load(std::memory_order_acquire); }
    // mono, glideMode, glideCoefficient and panOffset from their rows and the record.
    void applyPatchStateRows();
    // Audio thread: derives the settings and matrix rows set since the
    // last call again from the stored rows.
    void applyPendingRows();
    // Row r of matrix from the stored values of its five rows.
    void deriveMatrixRow(ModMatrix& matrix, int32_t r);
    // The rows of modMatrix marked in rows (bit r: row r), holding matrixWriter.
    void deriveMatrixRows(uint32_t rows);
    static FadeRange zoneOf(const FadeRange& zone);
    void buildSlot(Q2SynthVoice& voice, int32_t slot, int32_t source, int32_t modifier, float amount,
                   int32_t destination, float depth, int32_t kind);
    const qxParameterType* typeForCurve(int32_t index) const;

    // The record every part reads, and the patch's LFOs, when no patch is there.
    struct Standalone {
        PatchState state;
        ModulatorParams lfo1;
        ModulatorParams lfo2;
    };
    Standalone standalone;
    ModSlotContext modContext;
    zel::PendingChanges patchStateRows; // a row that the record overrides changed
    // Rows setParameter changed: kDerivedRows, or matrix row r as bit r + 1.
    zel::PendingChanges changedRows;
    static constexpr uint32_t kDerivedRows = 1;
    // Matrix rows set since modMatrix was derived (bit r: row r); any thread.
    zel::CombiningWriter matrixWriter;
    double lfoPhaseIncrement[2] = {}; // LFO 3 and 4: free phase moved by the previous block
    // This instrument's copy of its 196 records: the types of some rows
    // follow switches of this instrument.
    qxParameterDescriptor descriptors[SynthParameters::kTotalCount] = {};
};

} // namespace Zel::Q2
