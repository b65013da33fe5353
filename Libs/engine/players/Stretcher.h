#pragma once
// "Stretcher": the time-stretching sample player. Plays one sample at a
// speed from the host tempo or the Speed control and at pitches from the
// keys, by one of five grain algorithms, through a filter, two envelopes and
// level and pan curves over the sample's timeline.

#include "BeatAnalysis.h"
#include "ContentTexts.h"
#include "GrooveOffset.h"
#include "Q2VoiceUser.h"
#include "SamplePlayback.h"
#include "SliceVoice.h"
#include "WarpMap.h"
#include "qxDSP.h"
#include "zelEnvelope.h"
#include "zelMonoNoteStack.h"
#include "zelRandom.h"

#include "realtime/RelaxedAtomic.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zel::Q2 {

class content;

namespace StretcherParameters {
enum Index : int32_t {
    Pitch = 0, Fine, BendRange, Polyphony, Mode, TempoSync, SelfSync, GrooveDepth, Speed, Window, Transients,
    Random, Formant, KeyFormant, Start, FiltOn, FiltMode, Cutoff, Reso, FiltAttack, FiltHold, FiltDecay,
    FiltSustain, FiltRelease, FiltEnvDepth, FiltEnvVel, FiltKey, Attack, Hold, Decay, Sustain, Release, Level,
    VelSens, KeyPan, Test, ContentInfo, Content, ViewData, LevelCurve, PanCurve, LoopMode, UserMode, Tempo,
    Count
};
constexpr int32_t kPublicCount = 36;
enum Algorithm : int32_t { Polyphonic = 0, Monophonic, Vocoder, Cyclic, Varispeed };
enum FilterMode : int32_t { LP = 0, BP, HP, EQ };
enum KeyPanChoice : int32_t { KeyPanAlt = 11, KeyPanRandom = 12 };
} // namespace StretcherParameters

// The editor's view of the module (property 38), 104 bytes.
struct StretcherView {
    double marker = 1.0;
    double regionStart = 0.0, regionEnd = 1.0; // fractions of the sample
    double loopLength = 0.0;                    // fraction of the region
    double endPoint = 1.0;                      // fraction of the region
    double rangeStart = 0.0, rangeEnd = 1.0;    // kept for the editor
    double position = -1.0;                     // of the first voice; -1 silent
    int32_t frames = 0;
    int32_t padding0 = 0;
    const void* levelPoints = nullptr;
    const void* panPoints = nullptr;
    int32_t tempoCounter = 0;
    uint8_t flag = 0;
    uint8_t padding1[3] = {};
    uint64_t zero = 0;
};
static_assert(sizeof(StretcherView) == 104, "view block layout");

// The engine's slice step record (status 0x60): the note record and four floats.
struct StretcherStepExtras {
    float pan = 0.5f;
    float tone = 1.0f;
    float decay = 1.0f;
    float length = 0.0f;
};

class Stretcher : public qxDSP, public Q2VoiceUser {
public:
    using Note = MonoNoteStack::Note;

    // One sounding note. State (the header's): 4 sounding, 2 held by the
    // pedal, 1 released, 0 killed or fast-released.
    class Voice : public Q2Voice {
    public:
        // Audio thread. Returns the first gain.
        float start(Stretcher& module, const Note& record, const StretcherStepExtras* step, double x, bool inside);
        // Adds n frames; false when the voice has finished.
        bool render(float* left, float* right, int32_t n);
        void kill();
        void release(bool fast);
        // Play position for Self Sync and the editor (Varispeed: head A1's frame).
        double position() const;

        Stretcher* module = nullptr;
        Sample* sample = nullptr;
        int32_t key = 0;
        bool chokeByte = false;
        bool chokeable = false;
        const SliceAnalysis* slices = nullptr;
        int32_t sliceCount = 0;
        int32_t sliceIndex = 0;
        double sliceStart = 0.0;
        bool tail = false;
        const PitchAnalysis* pitch = nullptr;
        SliceVoice reader;
        int32_t algorithm = 0;
        double playPosition = 0.0;
        double grainPosition = 0.0;
        double advance = 1.0;
        int32_t endFrame = 0;
        int32_t loopLength = 0;
        bool loopOn = false;
        double loopSnapshot[2] = {};
        float notePitch = 0.0f;
        float rateRatio = 1.0f;
        float pitchChangeSum = 0.0f;
        float startSnapshot = 0.0f;
        float smoothedFormant = 0.0f;
        float smoothedLevel = 0.0f;
        int32_t controlCountdown = 0;
        // Tone stage, per channel.
        float smoothed[2] = {}, previous[2] = {}, band[2] = {}, low[2] = {}, dc1[2] = {}, dc2[2] = {};
        float coefficient = 0.0f, damping = 0.0f, correction = 0.0f, smoothing = 1.35f, dcCoefficient = 0.0f;
        float cutoffOffset = 0.0f;
        EnvelopeGenerator filterEnvelope;
        EnvelopeGenerator ampEnvelope;
        WarpMap::Cursor levelCursor, panCursor;
        float recordGain = 1.0f, gain = 0.0f, gainStep = 0.0f, pan = 0.5f, panOffset = 0.0f;
        int32_t changeSeen = 0;
        int32_t grainCount = 0; // grains placed since the start

    private:
        void refresh();
        void applyLoop(bool atStart);
        void wrapPositions();
        double periodAt(double frame) const;
        void nextGrain(float w, float e, float o);
        void nextPitchGrain(float w, float e, float o);
        void nextPolyphonicGrain(float o, double& f, double& u);
        void placeGrain(double f, double u);
        void controlStep(float o, double timeline);
        bool silent() const;
    };

    // Control thread.
    Stretcher(qxDSP* parent, qxStreamInfo* streamInfo);
    ~Stretcher() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* table();

    bool prepare(qxStreamInfo* streamInfo) override;
    // Any thread that sets parameters; the value is stored (0..1, NaN keeps
    // the stored one), observed and applied.
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    // Control thread: how loads ask the content pool, for shared use and as
    // a preview (short) load.
    void setLoadFlags(bool shared, bool previewLoad)
    {
        share = shared;
        preview = previewLoad;
    }
    bool sharedLoads() const { return share; }
    bool previewLoads() const { return preview; }
    // Builds requested analyses and polls the groove table.
    void idle() override;

    // Audio thread.
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void killVoice(Q2Voice* voice, float* out) override;

    // Read-outs for tests and the editor.
    Sample* currentSample() const;
    const std::string& pendingPath() const { return texts.pending; }
    int32_t algorithm() const { return algorithmValue; }
    float speed() const { return speedRatio; }
    int32_t rootKey() const { return root; }
    float alternatingPan() const { return alternatePan; }
    bool analysisRequested() const { return analysisRequest.load(std::memory_order_acquire); }
    const StretcherView& view();
    const GrooveOffset& groove() const { return grooveTable; }
    int32_t voiceCount() const { return count; }

private:
    friend class Voice;

    void apply(int32_t index, float x);
    void applyTempo(float x);
    void recomputeSpeed();
    void recomputeDamping();
    bool loadContent(const char* path);
    void removeContent();
    void analyse(Sample& sample, bool fromLoad);
    void setRegion(const double* values, bool swap);
    // False when the note would start beyond the sample.
    bool startNote(const uint8_t* bytes, bool step);
    void endNote(const uint8_t* bytes);
    void controller(int32_t number, int32_t value);
    Voice* soundingVoice() const;
    float totalPitch() const { return bendAmount * float(bendRange.load()) + semitones.load() + bendOffset; }
    void changed() { changeCounter.fetch_add(1, std::memory_order_release); }

    // Parameter-derived values (control thread writes, audio thread reads).
    zel::RelaxedAtomic<float> semitones{0.0f};
    zel::RelaxedAtomic<int32_t> bendRange{1};
    zel::RelaxedAtomic<int32_t> algorithmValue{0};
    zel::RelaxedAtomic<bool> tempoSync{true}, selfSync{false}, filterOn{true};
    zel::RelaxedAtomic<int32_t> loopMode{0}, filterMode{0}, keyPanChoice{0};
    zel::RelaxedAtomic<float> speedRatio{1.0f}, grainRate{0.0f}, transientAmount{0.0f}, transientLimit{0.25f};
    zel::RelaxedAtomic<float> randomAmount{0.0f}, formantOffset{0.0f}, formantKeyscale{0.0f}, startValue{0.0f};
    zel::RelaxedAtomic<float> level{1.0f}, cutoffTarget{0.0f}, damping{0.0f}, filterEnvDepth{0.0f};
    zel::RelaxedAtomic<float> keytrack{0.0f}, tempoReciprocal{1.0f}, beats{4.0f};
    zel::RelaxedAtomic<double> hostTempo{120.0};
    std::atomic<int32_t> changeCounter{1};

    // Audio thread.
    float bendAmount = 0.0f;
    float bendOffset = 0.0f;
    float smoothedCutoff = 0.0f;
    float alternatePan = 0.5f;
    bool pedal = false;
    int32_t nrpnSelector = -1;
    uint8_t nrpnValues[5] = {255, 255, 255, 255, 255};
    uint8_t nrpnChanged = 0;
    MonoNoteStack notes;
    zel::Random15 random;
    std::vector<float> scratch[2];

    float engineRate = 44100.0f;
    EnvelopeParams filterEnvelope;
    EnvelopeParams ampEnvelope;
    WarpMap levelCurve;
    WarpMap panCurve;
    GrooveOffset grooveTable;

    // Content (control thread, but the current item is read by the audio thread).
    ContentHandOver contentItems;
    content* pool = nullptr;
    ContentTexts texts;
    std::atomic<int32_t> root{60};
    std::atomic<bool> analysisRequest{false};
    bool share = true;
    bool preview = false;

    // The editor's region and loop (control thread writes, voices read).
    zel::RelaxedAtomic<double> regionStart{0.0}, regionEnd{1.0}, loopFraction{0.0}, endPoint{1.0};
    zel::RelaxedAtomic<double> playPosition{-1.0};
    std::atomic<int32_t> tempoCounter{0};
    StretcherView viewBlock; // control thread: the answer to property 38
    int32_t displayInfo[5] = {3, 2, 1, 1, 0};
    int32_t displayPosition = 0;
    float beatValues[2] = {4.0f, 16.0f};
};

} // namespace Zel::Q2
