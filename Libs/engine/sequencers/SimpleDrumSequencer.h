#pragma once
#include "DrumSeqHost.h"
#include "Q2MidiPartArp.h"
#include "base/DoubleTriggerGuard.h"
#include "base/SnapshotHandover.h"
#include "realtime/RelaxedAtomic.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Zel::Q2 {

class SimpleDrumSeqPatternModel;
class SimpleDrumSeqMultiPatternModel;

namespace SimpleDrumSeqParameters {
constexpr int32_t kCount = 50;
constexpr int32_t kPublic = 29;
enum Index : int32_t {
    Active = 0, Play, Stop, Latch, GrooveDepth, Speed, Sync, Triplets, Dynamics, Solo1,
    Mute1 = 19, Dummy1 = 29, Dummy2, PattChaining, NoteOffResponse, Patt1, ResetNonSaveable = 49
};
const qxParameterDescriptor* table();
} // namespace SimpleDrumSeqParameters

namespace DrumPatternBlob {
// 8 + 10 lanes of 14 bytes; each step that differs from {0, 2} adds 8.
constexpr int32_t kMinSize = 148;
constexpr int32_t kMaxSize = kMinSize + 8 * DrumPattern::kLaneCount * DrumLane::kStepCount;
// Writes the blob of `pattern` into out (kMaxSize bytes); answers its size.
int32_t write(const DrumPattern& pattern, uint8_t* out);
// Reads a blob of exactly `size` bytes: steps the masks leave out are
// {0, 2}, off steps get level 2, levels are limited to -1..2 and reserved
// is 0. False, with `pattern` unchanged, for a blob shorter than its masks
// need or with bytes left over.
bool read(const uint8_t* data, int32_t size, DrumPattern& pattern);
// The built-in pattern `index` (0..15).
DrumPattern preset(int32_t index);
} // namespace DrumPatternBlob

// The number of entries of `order` that are 0 or more.
int32_t countActiveSteps(const int32_t* order, int32_t count);

// Ten drum lanes of 16 steps (12 with triplets) in 16 patterns: lane keys
// 36-59 sound one drum at once, pattern keys 60-75 start, switch and chain
// patterns. Each lane keeps one queued record of its own.
//
// Threads: process, midiEvent, transportChanged and onQueuedEvent on the
// audio thread, allocating nothing and taking no lock. setParameter comes
// from any thread and only stores and posts requests; properties, idle
// and every DrumSeqHost call come from the editor thread, which keeps the
// patterns and publishes them whole through a handover taken at the next
// block. Presses, releases, selections, auditions, stops, resyncs and
// timing refreshes are atomic requests serviced at the start of a block.
class SimpleDrumSequencer : public Q2MidiPartArp, public DrumSeqHost {
public:
    static constexpr int32_t kLanes = DrumPattern::kLaneCount;
    static constexpr int32_t kLaneBaseKey = 36;
    static constexpr int32_t kPatternBaseKey = 60;
    static constexpr int32_t kFirstSentKey = 48;

    // Refresh notice slots, in the order idle reports them.
    enum NoticeSlot : int32_t { LaneStates, Transport, StopPressed, PlayPosition, Chain, Content, LaneSounded };

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    SimpleDrumSequencer(qxDSP* owner, qxStreamInfo* streamInfo);
    ~SimpleDrumSequencer() override;

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void idle() override;

    // DrumSeqHost (editor thread).
    DrumPattern& pattern(int32_t index) override { return edit.patterns[index]; }
    DrumPattern& clipboard() override { return clip; }
    int32_t getCurrentPattern() const override { return shownPattern.load(); }
    float getStepLength() const override { return stepLength; }
    int32_t getStepCount() const override { return stepsPerPattern; }
    bool isPlaying() const override { return shownRunning.load(); }
    int32_t getLaneStep(int32_t lane) const override;
    int32_t getChaining() const override { return chaining; }
    const int32_t* getChainOrder() const override;
    void requestPattern(int32_t request) override { pendingSelect.store(request); }
    void publishPattern(int32_t index) override;
    void updateLaneActivity(int32_t firstLane, int32_t endLane) override;
    void clearLanePattern(int32_t lane, int32_t index) override;
    void resyncPlayPosition() override { resyncRequest.store(true); }
    void notifyPatternChanged() override;
    void reportPropertyChanged(uint32_t id, int32_t kind) override;

    SimpleDrumSeqPatternModel& patternModel() { return *model; }
    SimpleDrumSeqMultiPatternModel& multiPatternModel() { return *multiModel; }
    int32_t laneState(int32_t lane) const;
    float guardWindow() const { return window; }
    // Audio thread (tests).
    bool isRunning() const { return running; }
    int32_t currentPatternAudio() const { return currentPattern; }

protected:
    void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) override;

    // Mirrors of the audio state for the editor's reads.
    std::atomic<bool> shownRunning{false};
    std::atomic<int32_t> shownPattern{0};
    std::atomic<int32_t> shownLastStep[kLanes];
    int32_t chainOrder[kPatternCount]; // written by the audio thread through atomic_ref

private:
    // Listener calls that the audio thread leaves to idle.
    static constexpr uint32_t kContentListeners = 1;
    static constexpr uint32_t kChainListeners = 2;

    struct PatternSet {
        DrumPattern patterns[DrumSeqHost::kPatternCount];
    };

    // Audio thread.
    const DrumPattern& live(int32_t p) const { return handover.readable().patterns[p]; }
    void toChildren(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }
    void sendNoteOff(int32_t key);
    void sendNoteRecord(uint8_t type, int32_t key, int32_t velocity, uint8_t byte16);
    void readTiming();
    float syncedStartPosition(bool fromStart, bool keep) const;
    float hostBeats() const;
    void setAllPositions(double x);
    void resync(float offset);
    void scheduleLaneStep(int32_t lane);
    bool handleMidi(const uint8_t* m);
    void patternKeyOn(int32_t p, uint8_t status, uint8_t velocity);
    void patternKeyOff(int32_t p);
    void select(int32_t p, uint8_t status);
    void serviceRequests(bool reset);
    void stopPlayback();
    void updateButtonState();
    void setTransport(int32_t element, int32_t value);
    void clearChain();
    void joinChain(int32_t p) { setChain(p, nextOrdinal++); }
    void setChain(int32_t p, int32_t ordinal);
    int32_t chainCount() const { return countActiveSteps(chainOrder, kPatternCount); }
    int32_t nextChained() const;
    void audioPatternChanged();
    void audioChainChanged();
    void mirror();

    void notice(int32_t slot) { notices.fetch_or(1u << slot, std::memory_order_relaxed); }
    void laneNotice(int32_t lane) { notice(LaneSounded + lane); }
    void updateLaneStates();

    // Editor side.
    PatternSet edit{};
    DrumPattern clip{};
    mutable int32_t chainCopy[kPatternCount] = {};
    uint8_t blob[DrumPatternBlob::kMaxSize] = {};
    uint8_t resetAnswer = 1;
    int32_t beatAnswer = 0;
    float positionAnswer = 0.0f;
    std::unique_ptr<SimpleDrumSeqMultiPatternModel> multiModel;
    std::unique_ptr<SimpleDrumSeqPatternModel> model;
    SnapshotHandover<PatternSet> handover;

    // Parameter copies (any thread).
    zel::RelaxedAtomic<bool> active{true};
    zel::RelaxedAtomic<bool> latch{false};
    zel::RelaxedAtomic<float> grooveDepth{0.0f};
    zel::RelaxedAtomic<float> speedFactor{1.0f};
    zel::RelaxedAtomic<float> dynamics{0.5f};
    zel::RelaxedAtomic<float> stepLength{0.25f};
    zel::RelaxedAtomic<int32_t> stepsPerPattern{16};
    zel::RelaxedAtomic<int32_t> syncMode{0};
    zel::RelaxedAtomic<int32_t> chaining{1};
    zel::RelaxedAtomic<bool> noteOffResponse{false};
    zel::RelaxedAtomic<float> window{0.05f};
    zel::RelaxedAtomic<bool> solo[kLanes];
    zel::RelaxedAtomic<bool> mute[kLanes];
    int32_t laneStates[kLanes] = {}; // atomic_ref: written by any thread, read by the audio thread and property 56

    // Requests (any thread → the next block).
    std::atomic<int32_t> pendingPress{-1};
    std::atomic<int32_t> pendingRelease{-1};
    std::atomic<int32_t> pendingSelect{-1};
    std::atomic<int32_t> pendingAudition{-1};
    std::atomic<int32_t> pressedByRequest{-1};
    std::atomic<bool> timingRefresh{false};
    std::atomic<bool> resyncRequest{false};
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> latchOffRequest{false};
    std::atomic<bool> q2zzRequest{false};
    std::atomic<bool> resetRequest{false};
    std::atomic<int32_t> playRequest{0};
    std::atomic<bool> clearHeldRequest{false};

    // Audio thread → editor.
    std::atomic<uint32_t> notices{0};
    std::atomic<uint32_t> deferred{0}; // listener calls for idle
    std::atomic<bool> blockedLine{false};
    std::atomic<int32_t> blockedPattern{0};
    std::atomic<int32_t> blockedLane{0};
    std::atomic<int32_t> shownBeat{0};
    std::atomic<float> shownLanePosition{0.0f};
    int32_t transportBlock[7] = {-1, -1, -1, -1, -1, -1, -1}; // atomic_ref

    // Audio thread.
    bool running = false;
    bool playButton = false;
    bool hostPlaying = false;
    bool stopOnRelease = false;
    bool stopPending = false;
    bool switchPending = false;
    bool chainArmed = false;
    int32_t currentPattern = 0;
    int32_t nextOrdinal = 0;
    double globalPosition = 0.0;
    double lanePosition[kLanes];
    int32_t laneStep[kLanes] = {};
    uint8_t lastPatternVelocity = 100;
    HeldNotes heldKeys;
    DoubleTriggerGuard guard{0.05f};
    double sampleRate = 44100.0;
    float secondsPerSample = 1.0f / 44100.0f;
    double beatsPerSample = 0.5 / 44100.0;
    double samplesPerBeat = 22050.0;
    float barLength = 4.0f;
};

} // namespace Zel::Q2
