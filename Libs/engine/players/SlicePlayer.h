#pragma once
// "SlicePlayer": plays a loop cut into slices, slice n on key 48 + n, each
// through its own voice with a filter, two envelopes, pitch and pan; key 46
// plays the slices in order (the preview sequence), key 47 held reverses.

#include "ContentTexts.h"
#include "Q2VoiceUser.h"
#include "SamplePlayback.h"
#include "SliceList.h"
#include "SliceVoice.h"
#include "Stretcher.h"
#include "qxDSP.h"
#include "zelEnvelope.h"
#include "zelMonoNoteStack.h"

#include "realtime/RelaxedAtomic.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Zel::Q2 {

class Q2Patch;
class content;

namespace SlicePlayerParameters {
enum Index : int32_t {
    Pitch = 0, Fine, BendRange, PitchEnvDepth, Polyphony, Start, Extension, FiltOn, FiltMode, Cutoff, Reso,
    FiltAttack, FiltHold, FiltDecay, FiltSustain, FiltRelease, FiltEnvDepth, FiltEnvVel, Attack, Hold, Decay,
    Sustain, Release, Level, VelSens, Low, Mid, High, Snap, ContentInfo, Content, SliceInfo, OriginalTempo,
    PreviewInSync, PreviewLooped, UseRootNote, Count
};
constexpr int32_t kPublicCount = 29;
enum FilterMode : int32_t { LP = 0, BP, HP, EQ };
} // namespace SlicePlayerParameters

// The editor's view of the module (property 44 or 'slvw'), 88 bytes, read
// and partly written by the editor in place. The module fills the list
// fields on every read.
struct SliceView {
    const SliceEntry* entries = nullptr;
    int32_t count = 0;
    int32_t lastPlayed = -1;
    int32_t editor0 = -1;
    int32_t padding0 = 0;
    double viewStart = 0.0;
    double viewWidth = 1.0;
    int32_t columns = 0;
    int32_t height = 0;
    int32_t changes = 0;
    uint8_t editor1 = 0;
    uint8_t padding1[3] = {};
    int32_t editor2 = 0;
    int32_t padding2 = 0;
    double spanStart = 0.0;
    double spanEnd = 1.0;
    int32_t editor3 = 0;
    int32_t padding3 = 0;
};
static_assert(sizeof(SliceView) == 88, "slice view layout");

class SlicePlayer;

// One sounding slice. State (the header's): 4 new, above 1 playing,
// 1 released, 0 killed or fast-released. Audio thread only.
class SlicePlayerVoice : public Q2Voice {
public:
    using Note = MonoNoteStack::Note;

    // beats: the slice's length in beats; step: the four floats of a slice
    // step record (0x60), or null.
    void start(SlicePlayer& module, const SliceEntry& slice, float beats, const Note& record,
               const StretcherStepExtras* step);
    // Adds n frames; false when the voice has finished.
    bool render(float* left, float* right, int32_t n);
    void release(bool fast);
    void kill();

    SlicePlayer* module = nullptr;
    Sample* sample = nullptr;
    int32_t key = 0;
    bool chokeable = false;
    int32_t chokeCountdown = 0;
    SliceVoice reader;
    int32_t extension = 0; // m: source frames of the backward fade
    int32_t window = 0;    // w: frames of the ping-pong turn
    int32_t regionLimit = 0; // frames the reader may span from the slice start
    int32_t delay = 0;
    float increment = 1.0f;
    float rate = 1.0f;
    float cutoffOffset = 0.0f;
    float resonance = 0.0f;
    EnvelopeGenerator filterEnvelope;
    EnvelopeGenerator ampEnvelope;
    float smoothed[2] = {}, previous[2] = {}, band[2] = {}, low[2] = {}, dc[2] = {};
    float coefficient = 0.0f, damping = 0.0f, correction = 0.0f, smoothing = 1.35f, dcCoefficient = 0.0f;
    float baseGain = 0.0f; // record gain x 4 lev^2
    float gain = 0.0f;     // baseGain x the module's level gain
    float pan = 0.5f;
    float leftGain = 0.0f, rightGain = 0.0f, leftStep = 0.0f, rightStep = 0.0f;
    int32_t tick = 0;
    int32_t changeSeen = 0;

private:
    void controlStep();
    bool continueReader();
    bool finished() const;
};

class SlicePlayer : public qxDSP, public Q2VoiceUser {
public:
    using Note = MonoNoteStack::Note;
    static constexpr int32_t kMeters = 14;
    static constexpr int32_t kFirstKey = 48;
    static constexpr int32_t kSequenceKey = 46;
    static constexpr int32_t kReverseKey = 47;
    static constexpr int32_t kSequenceVoiceKey = 255;

    // Control thread.
    SlicePlayer(qxDSP* parent, qxStreamInfo* streamInfo);
    ~SlicePlayer() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* table();

    bool prepare(qxStreamInfo* streamInfo) override;
    // Any thread that sets parameters; stored (0..1, NaN keeps the stored
    // value), observed and applied.
    void setParameter(int32_t index, float value) override;
    // Control thread.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    // Control thread: loads pass this flag to the content pool as a preview load.
    void setLoadFlag(bool preview) { previewLoad = preview; }

    // Audio thread.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void killVoice(Q2Voice* voice, float* out) override;

    // Read-outs for tests and the editor.
    Sample* currentSample() const;
    const SliceList& slices() const { return list; }
    const std::string& pendingPath() const { return texts.pending; }
    int32_t voiceCount() const { return count; }
    int32_t lastPlayedSlice() const { return lastPlayed.load(std::memory_order_acquire); }
    int32_t meter(int32_t i) const { return meters[i].load(std::memory_order_relaxed); }
    float loopSixteenths() const { return sixteenths.load(); }
    bool sequenceRunning() const { return sequenceCountdown >= 0; }

private:
    friend class SlicePlayerVoice;

    void apply(int32_t index, float x);
    void recomputeDamping();
    float pitchFactor() const;
    bool loadContent(const char* path);
    void removeContent();
    bool contentMoved(uint32_t id, const void* data, uint32_t size);
    bool renderOverview(void* data, uint32_t size);
    void sendToPatch(uint32_t id, const void* data, uint32_t size);
    void* midiExport(bool upTo127, int32_t* size);
    const SliceView& view();
    void stepMeters();

    // Audio thread.
    const SliceSnapshot* snapshot() { return list.adopt(); }
    bool startSlice(const uint8_t* bytes, bool step);
    void endNote(int32_t key, bool fast);
    void releaseAll();
    void stopSequence();
    void startSequence(int32_t index, int32_t velocity);
    void sequenceStep();
    void renderVoices(float* left, float* right, int32_t frames);
    void setMeters(int32_t n, int32_t slices, int32_t velocity);

    // Parameter-derived values (control thread writes, audio thread reads).
    zel::RelaxedAtomic<float> semitones{0.0f};
    zel::RelaxedAtomic<int32_t> bendRange{12};
    zel::RelaxedAtomic<float> pitchEnvDepth{0.0f};
    zel::RelaxedAtomic<float> startValue{0.0f};
    zel::RelaxedAtomic<bool> filterOn{true};
    zel::RelaxedAtomic<int32_t> filterMode{0};
    zel::RelaxedAtomic<float> cutoffTarget{0.0f}, damping{0.0f}, filterEnvDepth{0.0f}, levelGain{0.5f};
    zel::RelaxedAtomic<bool> useRootNote{false}, previewSync{true}, previewLooped{true};
    zel::RelaxedAtomic<bool> bandOn[3] = {true, true, true};
    zel::RelaxedAtomic<double> framesPerBeat{22050.0};
    zel::RelaxedAtomic<float> sixteenths{32.0f};
    std::atomic<int32_t> changeCounter{1};
    std::atomic<int32_t> lastPlayed{-1};
    std::atomic<int32_t> auditionRequest{0}, sequenceRequest{0};
    std::atomic<int32_t> meters[kMeters] = {};

    // Audio thread.
    float bendAmount = 0.0f;
    float bendOffset = 0.0f;
    float smoothedCutoff = 0.0f;
    bool reverseMode = false;
    int32_t sequenceIndex = -1;
    int32_t sequenceCountdown = -1;
    int32_t sequenceVelocity = 100;
    std::vector<float> scratch[2];

    // Set by prepare (audio thread stopped).
    float engineRate = 44100.0f;
    float inverseRate = 1.0f / 44100.0f;
    EnvelopeParams filterEnvelope;
    EnvelopeParams ampEnvelope;

    // Content and slices (control thread; the audio thread adopts the list).
    SliceList list;
    ContentHandOver contentItems;
    Q2Patch* ownerPatch = nullptr;
    content* pool = nullptr;
    bool previewLoad = false;
    ContentTexts texts;
    SliceView viewBlock;
    int32_t meterAnswer[kMeters] = {};
    int32_t countAnswer = 0;
    float sixteenthsAnswer = 32.0f;
    int32_t displayInfo[5] = {3, 3, 1, 14, 2};
};

} // namespace Zel::Q2
