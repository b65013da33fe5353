#pragma once
#include "Q2MidiPartArp.h"
#include "SliceRecords.h"
#include "base/DoubleTriggerGuard.h"
#include "base/MidiFileWriter.h"
#include "base/PatternUndoHistory.h"
#include "base/RandomizerHistory.h"
#include "base/SnapshotHandover.h"
#include "PatternModelInterfaces.h"
#include "realtime/RelaxedAtomic.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zel::Q2 {

class SliceSequencerPatternModel;

namespace SliceSequencerParameters {
constexpr int32_t kCount = 56;
constexpr int32_t kPublic = 9;
enum Index : int32_t {
    Active = 0, Latch, Speed, Sync, Keytrack, GrooveDepth, GrooveMode, HQDepth, HQGrid, Dummy1, Dummy2,
    ViewVari, ViewShift, ViewZoom, ViewKey, ViewParam, AutoGrid, KeyFollow, PosFollow, EditTool,
    RandParamDepth, RandParamReorder, RandParamLev, RandParamPit, RandParamFil, RandParamDec, RandParamPan,
    RandParamRev, NoteRange, Variation1, SliceTags = 41, VariationName1 = 42, ImportRexFile = 54,
    ResetNonSaveable = 55
};
const qxParameterDescriptor* table();
} // namespace SliceSequencerParameters

// Reads a variation in compact form (count, length, count events, loop
// start) or, for any other size, the record's leading bytes with loop
// start 0. A loop start outside 0.1..16 becomes 0; events are sorted.
// False, with `out` unchanged, for a count above 208, a length that is
// not in (0, 16], or a position or value that is not finite.
bool readSlicePattern(const void* data, uint32_t size, SlicePattern& out);

// The edit record of property 79: operation, event index (or sub-operation),
// two values and flags.
struct SliceEditRecord {
    int32_t operation;
    int32_t index;
    float a;
    float b;
    int32_t flags;
};
static_assert(sizeof(SliceEditRecord) == 20);

// Plays up to twelve variations of timed slice triggers: keys 36-47 choose
// and start a variation, each step sends a sequenced-note record (0x60,
// note 48 + slice) to the children, normally a slice player. Variations
// are set, imported (REX loops and samples, MIDI files), recorded, edited,
// randomized and exported through properties.
//
// Threads: process, midiEvent, transportChanged and onQueuedEvent on the
// audio thread, allocating nothing and taking no lock. setParameter from
// any thread only stores values and posts requests. Properties, idle and
// the pattern model come from the editor thread, which keeps the patterns
// and publishes them whole through a handover taken at the next block or
// message; steps recorded or erased on the audio thread come back the
// other way and are adopted in idle. Editor requests that must sound
// (variation requests, stops) are flagged and carried out in the next
// block's pre-step; notices are flagged on the audio side and sent from idle.
class SliceSequencer : public Q2MidiPartArp {
public:
    static constexpr int32_t kVariations = 12;
    static constexpr int32_t kBaseKey = 36;
    static constexpr int32_t kFirstSliceNote = 48;
    static constexpr int32_t kEraseKey = 47;
    static constexpr int32_t kDisplaySize = 20 + 5 * SlicePattern::kMaxEvents * 4;
    enum NoteRange : int32_t { TriggerLoop = 0, TransposeLoop, PlaySlices };
    enum ShownParameter : int32_t { ShowLevel = 0, ShowPitch, ShowFilter, ShowDecay, ShowPan, ShowReverse };

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    SliceSequencer(qxDSP* owner, qxStreamInfo* streamInfo);
    ~SliceSequencer() override;

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void idle() override;

    // Editor thread.
    const SlicePattern& pattern(int32_t v) const { return edit.patterns[v]; }
    const SlicePattern& savedPattern(int32_t v) const { return saved[v]; }
    const SlicePattern& referencePattern() const { return reference; }
    int32_t editVariationIndex() const { return editVariation; }
    PatternUndoHistory& undoHistory(int32_t v) { return *histories[v]; }
    const RandomizerHistory& randomizerHistory() const { return *randomHistory; }
    int32_t randomizerStyle() const { return style; }
    void seedRandomizer(uint32_t seed) { editRandom.seed(seed); }
    // The undo histories again, with another clock (tests).
    void setEditorClock(SecondsClock clock);
    // Step the edit variation's undo history (the pattern model's undo and redo).
    void undoPattern() { stepHistory(false); }
    void redoPattern() { stepHistory(true); }
    SliceSequencerPatternModel& patternModel() { return *model; }

    // Audio thread (tests).
    bool isRunning() const { return running; }
    double playPosition() const { return position; }
    int32_t playingVariation() const { return playing; }

protected:
    void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) override;

private:
    struct Bank {
        SlicePattern patterns[kVariations];
        uint8_t tags[SlicePattern::kMaxEvents];
    };
    struct Recorded {
        int32_t variation;
        SlicePattern pattern;
    };

    // Editor side.
    void publish();
    void setVariation(int32_t v, const SlicePattern& p);
    bool editProperty(uint32_t id, const void* data, uint32_t size);
    void* editAnswer(uint32_t id, int32_t* size);
    // Undo bookkeeping: beginEdit before a change (counts the action, opens
    // the variation's step), commitEdit after it (sorts, pushes, publishes).
    void beginEdit(int32_t v);
    void pushEdit(int32_t v);
    void commitEdit(int32_t v);
    void editOperation(const SliceEditRecord& r);
    void subOperation(int32_t v, const SliceEditRecord& r);
    void setShown(SliceEvent& e, int32_t parameter, float value) const;
    float shownValue(const SliceEvent& e, int32_t parameter) const;
    SliceEvent defaultEvent(int32_t slice) const;
    void insertSlice(int32_t s, float at);
    void deleteSlice(int32_t s);
    void moveSlice(int32_t s, float at);
    void importRex(const char* path);
    bool importMidi(int32_t v, const uint8_t* bytes, int32_t size, bool twoChannels);
    void copyToAll(int32_t from);
    const uint8_t* exportMidi(int32_t* size);
    void randomize();
    void randomizeStep(bool back);
    void restartRandomizer();
    void takeRecorded();
    void stepHistory(bool forward);
    // The display block of the edit variation; rebuildDisplay also tells the editor ('vwpt').
    void rebuildDisplay();
    void fillDisplay();
    void resetEditorParameters();
    float editGrid() const;

    // Audio thread.
    SlicePattern& live(int32_t v) { return audio.patterns[v]; }
    const SlicePattern& live(int32_t v) const { return audio.patterns[v]; }
    void toChildren(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }
    void serviceRequests();
    void preStep();
    void readTiming();
    double hostPhase() const;
    double startPosition(bool first) const;
    float loopStartOf(const SlicePattern& p) const;
    float quantized(float x) const;
    float groove(float x);
    void readMasterCurves();
    void resync();
    void schedule(int32_t index);
    int32_t firstAfterLoopStart(const SlicePattern& p) const;
    void noteOn(int32_t key, uint8_t status, uint8_t velocity);
    void startOrSwitch(int32_t variation, uint8_t status);
    // Running from the start position of the sync mode; the caller resyncs.
    void start();
    void stop();
    void tellPlay(bool on);
    // The sequenced-note record (0x60) of an event: note, velocity, pitch
    // in semitones plus shift, pan, filter and decay.
    static constexpr int32_t kStepRecordSize = 52;
    static void fillStepRecord(uint8_t* r, const SliceEvent& e, int32_t note, int32_t velocity, float shift);
    void sendStep(const SliceEvent& e, uint8_t velocity, int32_t index, int32_t offset);
    void recordStep(int32_t key);
    void sendBack();
    void followPosition();
    void mirror();

    // Editor side.
    Bank edit{};
    SlicePattern saved[kVariations] = {};
    SlicePattern reference{};
    SlicePattern clipboard{};
    char names[kVariations][128] = {};
    uint8_t compact[sizeof(SlicePattern)] = {};
    uint8_t display[kDisplaySize] = {};
    std::unique_ptr<PatternUndoHistory> histories[kVariations];
    bool editing[kVariations] = {};
    std::unique_ptr<RandomizerHistory> randomHistory;
    bool randomBase = false;
    int32_t randomVariation = -1;
    int32_t style = 0;
    zel::Random15 editRandom{1};
    int32_t action = 0;
    std::vector<SliceEventParams> storedParams;
    std::vector<SliceEventParams> paramsAnswer;
    SliceEvent templ{};
    int32_t dragIndex = -1;
    float dragPosition = 0.0f;
    int32_t dragTag = 0;
    float dragValue = 0.0f;
    std::unique_ptr<MidiFileWriter> writer;
    std::unique_ptr<SliceSequencerPatternModel> model;
    bool resetPending = false;
    int32_t answerInts[5] = {};
    float answerFloats[2] = {};
    float grooveAnswer[16] = {};
    uint8_t runState[28] = {};
    SnapshotHandover<Bank> handover;
    SnapshotHandover<Recorded> recordedBack;

    // Parameter copies (any thread).
    zel::RelaxedAtomic<bool> active{true};
    zel::RelaxedAtomic<bool> latch{false};
    zel::RelaxedAtomic<float> speedFactor{1.0f};
    zel::RelaxedAtomic<int32_t> syncMode{0};
    zel::RelaxedAtomic<float> grooveDepth{1.0f};
    zel::RelaxedAtomic<int32_t> grooveMode{0};
    zel::RelaxedAtomic<float> quantizeDepth{0.0f};
    zel::RelaxedAtomic<float> quantizeGrid{0.25f};
    zel::RelaxedAtomic<bool> keyFollow{true};
    zel::RelaxedAtomic<bool> positionFollow{true};
    zel::RelaxedAtomic<int32_t> noteRange{TriggerLoop};
    zel::RelaxedAtomic<int32_t> editVariation{0};
    zel::RelaxedAtomic<int32_t> shownParameter{0};
    zel::RelaxedAtomic<int32_t> editGridOption{3};
    zel::RelaxedAtomic<float> displayShift{0.0f};
    zel::RelaxedAtomic<float> displayZoom{0.01f};
    zel::RelaxedAtomic<float> barLength{4.0f};
    zel::RelaxedAtomic<float> recordLevel{1.0f};

    // Requests (any thread → the audio thread) and back.
    std::atomic<bool> speedChanged{false};
    std::atomic<bool> resyncRequest{false};
    std::atomic<bool> latchOffRequest{false};
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> editorStopRequest{false}; // also ends editor playback
    std::atomic<bool> stopOnReleaseRequest{false};
    std::atomic<int32_t> variationRequest{-1};
    std::atomic<int32_t> releaseRequest{-1};
    std::atomic<bool> clearHeldRequest{false};
    std::atomic<bool> playFollowsEdit{false};
    std::atomic<bool> playSlicesRequest{false}; // "Note Range" switched to "Play Slices"
    std::atomic<bool> editorPlayback{false};
    std::atomic<bool> recording{false};
    std::atomic<bool> dragging{false};
    std::atomic<bool> grooveChanged{true};
    std::atomic<int32_t> followRequest{-1}; // "Edit Variation" for idle
    std::atomic<float> shiftRequest{-1.0f}; // "Display Shift" for idle
    std::atomic<bool> blockedLine{false};
    std::atomic<int32_t> blockedVariation{0};
    std::atomic<int32_t> blockedEvent{0};
    std::atomic<bool> recordedPending{false};
    std::atomic<bool> eventNotice{false};
    std::atomic<bool> runNotice{false};
    std::atomic<bool> variationNotice{false};

    // Mirrors of the audio state for the editor's reads.
    std::atomic<bool> shownRunning{false};
    std::atomic<double> shownPosition{0.0};
    std::atomic<int32_t> shownEvent{-1};
    std::atomic<int32_t> shownPlaying{0};
    std::atomic<float> shownSamplesPerBeat{22050.0f};
    std::atomic<float> shownGroove[16] = {};

    // Audio thread.
    Bank audio{};
    bool running = false;
    bool stopPending = false;
    bool stopOnRelease = false;
    bool waiting = false;
    bool haveBend = false;
    bool sendingPlay = false;
    bool erase = false;
    bool auditionPending = false;
    SliceEvent audition{};
    double position = 0.0;
    int32_t playing = 0;
    int32_t currentEvent = -1;
    uint8_t triggerVelocity = 100;
    int32_t transposition = 0;
    int8_t keyShift[128] = {};
    uint8_t bend[12] = {};
    HeldNotes heldKeys;
    DoubleTriggerGuard guard{0.05f};
    zel::Random15 random{1};
    float masterGroove[17] = {};
    bool haveMasterGroove = false;
    float accent[17] = {};
    bool haveAccent = false;
    double sampleRate = 44100.0;
    double beatsPerSample = 0.5 / 44100.0;
    double samplesPerBeat = 22050.0;
};

// The slice sequencer's undo adapter for its editor: steps the edit
// variation's undo history. Editor thread.
class SliceSequencerPatternModel : public NewUndoableSequencerDataModel {
public:
    explicit SliceSequencerPatternModel(SliceSequencer* part) : part(part) {}
    virtual ~SliceSequencerPatternModel() = default;

    bool canUndo() override;
    bool canRedo() override;
    void undo() override { part->undoPattern(); }
    void redo() override { part->redoPattern(); }

private:
    SliceSequencer* part;
};
static_assert(sizeof(SliceSequencerPatternModel) == 16, "property 87 answers 16 bytes");

} // namespace Zel::Q2
