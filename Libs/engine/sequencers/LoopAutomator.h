#pragma once
#include "LoopAutomatorLanes.h"
#include "Q2MidiPartArp.h"
#include "UndoPatternModels.h"
#include "base/PatternUndoHistory.h"
#include "base/SnapshotHandover.h"
#include "realtime/RelaxedAtomic.h"
#include "realtime/SpscRing.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Zel::Q2 {

namespace LoopAutomatorParameters {
constexpr int32_t kCount = 56;
constexpr int32_t kPublic = 14;
enum Index : int32_t {
    Active = 0, LaneActive1 = 1, Speed = 13, Dummy1 = 14, Dummy2 = 15, LaneMode1 = 16, LaneKey1 = 28,
    Pattern = 40, LaneName1 = 41, ViewLane = 53, EditTool = 54, Reset = 55
};
const qxParameterDescriptor* table();
} // namespace LoopAutomatorParameters

// The loop automator: 12 lanes of up to 32 steps whose points are sent,
// mapped to 0..1, through the patch's assignment lists of sources 186 to
// 197, holding or ramping between points, run constantly, while a key is
// held or once per key press, forward or ping-pong, optionally following
// the loop of a sequencer in the patch. MIDI passes on to the children.
//
// Threads: process, midiEvent, onQueuedEvent and transportChanged on the
// audio thread; setParameter on either (it stores and flags, the next
// block acts); setProperty, getProperty, idle, the edit commands and the
// undo model on the editor thread. The editor edits its own lane set and
// publishes it through a handover taken at the next block; every start,
// stop and resynchronisation it asks for is a request carried out there,
// so values and assignment switching happen on the audio thread only.
class LoopAutomator : public Q2MidiPartArp, public LoopAutomatorHost {
public:
    static constexpr int32_t kLanes = LaneSet::kLanes;
    static constexpr int32_t kSteps = AutomationLane::kSteps;
    static constexpr int32_t kNameSize = 64;
    static constexpr int32_t kMaxNameLength = 61;
    static constexpr int32_t kFirstSource = 186;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    LoopAutomator(qxDSP* owner, qxStreamInfo* streamInfo);
    ~LoopAutomator() override;

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void idle() override;

    // Editor thread: one edit command (property 58 or 'edit').
    void applyEditCommand(int32_t command, int32_t a, int32_t b, int32_t k, int32_t d, int32_t e, int32_t f);
    void publishLanes() override;
    void publishCurrentSteps();

    // LoopAutomatorHost (editor thread): one lane set, one history.
    int32_t getCurrentPattern() const override { return 0; }
    PatternUndoHistory& undoHistory(int32_t) override { return *history; }
    uint8_t* patternBytes(int32_t) override { return reinterpret_cast<uint8_t*>(&laneSet); }
    void clearPendingPoints() override;
    void resyncPlayPosition() override;

    LoopAutomatorPatternModel& patternModel() { return *model; }
    const LaneSet& lanes() const { return laneSet; }
    const uint8_t* display() const { return displayRecord; }
    int32_t getSelection(SelectionRect* out) const;
    void setSelection(const SelectionRect* rects, int32_t count);
    zel::Random15& random() { return rng; }
    // Editor thread: an empty history with another clock (tests).
    void setEditorClock(SecondsClock clock);
    // Any thread: the audio side's running state and last played step.
    bool isLaneRunning(int32_t l) const { return shownRunning[l].load(); }
    int32_t playedStep(int32_t l) const { return shownStep[l].load(); }

protected:
    void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) override;

private:
    // A lane request from the editor, carried out at the next block.
    struct LaneRequest {
        enum Kind : uint8_t { Stop, Resync, StartConstant } kind;
        int8_t lane; // -1: all lanes
        bool restart;
    };
    struct LaneRamp {
        float value = 0.0f; // the last value sent, 0..1
        float increment = 0.0f;
        int32_t framesPerSubStep = 0;
        int32_t remaining = 0; // sub-steps still to send
    };
    // Audio side per lane.
    struct LanePlay {
        bool running = false;
        double position = -100.0; // lane quarters at the block start
        bool backward = false;
        int32_t currentStep = 0;
        double loopStartTime = 0.0, loopEndTime = 4.0, loopLengthTime = 4.0;
        LaneRamp ramp;
        LaneRamp nextRamp; // the ramp of the point scheduled next
    };

    // Audio thread.
    void takeEdits();
    void applyParameterChanges();
    void serviceRequests();
    void takeTiming();
    void resync(int32_t lane, bool restart);
    void resyncOne(int32_t l, bool restart);
    void stopLane(int32_t l);
    void stopAll();
    void startConstantLanes();
    void scheduleLaneStep(int32_t l);
    void enterRamp(int32_t l, int32_t s);
    void advance(int32_t l, int32_t x);
    void sendValue(int32_t l, float value);
    void enableAssignments(int32_t l, bool on);
    void queueMarker(int32_t due, int32_t owner, int32_t kind, int32_t lane, float value);
    void cancelLane(int32_t l);
    double currentSequencerPosition();
    bool askPatch(uint32_t id, void* answer, int32_t size);
    void updateLoopTimes(int32_t l);
    void mirror();
    bool laneConstant(int32_t l) const { return laneMode[l].load() == 0; }

    // Editor thread.
    void request(LaneRequest::Kind kind, int32_t lane, bool restart = false);
    void publishSet();
    bool loadSet(const uint8_t* data, uint32_t size);
    void switchConstantLanes(int32_t r);
    void recordBefore();
    void recordAfter();
    void updateLaneContent();
    void lanesChanged(); // updateLaneContent, startConstantLanes, recordAfter, publishLanes
    void setViewLane(int32_t v);
    // The smallest first lane and first step of the selection's rectangles (0 without any).
    void selectionStart(int32_t* lane, int32_t* step) const;
    void transformSelection(int32_t mode);
    void moveSelection(int32_t k, bool copy);
    void notify(uint32_t id);
    bool pointCommand(int32_t command, int32_t lane, int32_t b, int32_t k, int32_t d, int32_t e, int32_t f);

    // Editor side.
    LaneSet laneSet;
    LaneSet savedLaneSet;
    LaneSet dragSnapshot;
    LaneSet moveScratch;
    LaneSet exportLaneSet;
    char laneNames[kLanes][kNameSize] = {};
    uint8_t property57[64] = {};
    SelectionRect selection[AutomatorLanes::kMaxRects] = {};
    int32_t selectionCount = 0;
    SelectionRect savedSelection[AutomatorLanes::kMaxRects] = {};
    int32_t savedSelectionCount = 0;
    bool dragMode = false;
    float dragStartValue = 0.0f;
    int32_t lastAddedStep = -1;
    int32_t gestureCounter = 0;
    bool firstEditRecorded = false;
    int32_t moveFirstLane = 0;
    int32_t moveFirstStep = 0;
    int32_t shownSteps[12] = {-1, -1, -1, -1}; // 48 bytes, the first four named
    uint8_t displayRecord[AutomatorLanes::kDisplaySize] = {};
    std::unique_ptr<PatternUndoHistory> history;
    std::unique_ptr<LoopAutomatorPatternModel> model;
    zel::Random15 rng;
    int32_t answerInts[5] = {};
    uint8_t answerByte = 1;
    SelectionRect answerRects[AutomatorLanes::kMaxRects] = {};

    // Handover and requests.
    SnapshotHandover<LaneSet> toAudio;
    zel::SpscRing<LaneRequest, 256> requests;
    std::atomic<uint32_t> laneActiveTouched{0};
    std::atomic<uint32_t> laneModeTouched{0};
    std::atomic<bool> activeTouched{false};
    std::atomic<bool> speedTouched{false};
    std::atomic<bool> stopAllRequest{false};
    std::atomic<bool> startRequest{false};
    std::atomic<float> startPosition{0.0f};

    // Parameter copies (any thread writes, the audio thread acts).
    zel::RelaxedAtomic<bool> active{false};
    zel::RelaxedAtomic<bool> laneActive[kLanes] = {};
    zel::RelaxedAtomic<int32_t> laneMode[kLanes] = {};
    zel::RelaxedAtomic<int32_t> laneKey[kLanes] = {};
    zel::RelaxedAtomic<float> speedFactor{1.0f};
    zel::RelaxedAtomic<int32_t> viewLane{0};

    // Shared counters and notices.
    std::atomic<int32_t> scrollCountdown{0};
    std::atomic<int32_t> refreshCountdown{0};
    std::atomic<bool> publishPending{false};
    std::atomic<bool> resetPending{false};
    std::atomic<bool> laneUsePending{false};
    std::atomic<bool> stepsPending{false};
    std::atomic<bool> shownRunning[kLanes] = {};
    std::atomic<int32_t> shownStep[kLanes] = {};
    std::atomic<float> shownPosition[kLanes] = {};
    std::atomic<float> shownSampleRate{44100.0f};

    // Audio side.
    LaneSet live;
    LanePlay play[kLanes];
    bool appliedActive = false;
    float appliedSpeed = 1.0f;
    double sampleRate = 44100.0;
    double beatsPerSample = 0.5 / 44100.0;
    double samplesPerBeat = 22050.0;
    float barLength = 4.0f;
    bool following = false;
    int32_t lastRestartDue = 1000000;
};

} // namespace Zel::Q2
