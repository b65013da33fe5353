#pragma once
#include "Q2MidiPartArp.h"
#include "SnapshotHandover.h"
#include "realtime/RelaxedAtomic.h"
#include "zelRandom.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <vector>

namespace Zel::Q2 {

static_assert(std::endian::native == std::endian::little, "pattern blocks are little-endian records");

// The stored pattern format: 8 lanes of a 24-byte header and 64 steps.
struct MonoStep {
    int32_t flags;       // bit 0: on
    int32_t pitchOffset; // -24..24
    int32_t velocity;    // 1..127
    int32_t chord;       // 0 single note, 1..26
    int32_t gate;        // gate table index 0..24
    float value;         // automation -1..1
};
struct MonoLane {
    int32_t enabled;
    int32_t type; // 0 notes, 1 automation
    int32_t rate; // step table index 0..5
    int32_t pingPong;
    int32_t start; // 0..63
    int32_t end;   // start + 1..64
    MonoStep steps[64];
};
struct MonoPattern {
    MonoLane lanes[8];
};
static_assert(sizeof(MonoStep) == 24, "a step is 24 bytes");
static_assert(sizeof(MonoLane) == 1560, "a lane block is 1560 bytes");
static_assert(sizeof(MonoPattern) == 12480, "a pattern block is 12480 bytes");

// One piece of the editor's skin copied to the grid; a list ends with
// srcLeft -1 (or starts with -2 when unchanged since the last fetch).
struct DisplayElement {
    int32_t srcLeft, srcTop, srcRight, srcBottom, x, y;
};

// A popup or lane menu: 128 names of 32 bytes ending with an empty name,
// the selected index and the menu kind (0 gate, 1 pitch, 2 chord, 3 rate).
struct MenuBuffer {
    char names[128][32];
    int32_t selected;
    int32_t kind;
};
static_assert(sizeof(MenuBuffer) == 4104, "a menu buffer is 4104 bytes");

namespace MonoStepParameters {
constexpr int32_t kCount = 55;
constexpr int32_t kPublic = 26;
enum Index : int32_t {
    Active = 0,
    Latch,
    MasterGrooveDepth,
    GrooveMode,
    GrooveDepth,
    HumanizeDepth,
    Pitch,
    ScaleRoot,
    ScaleType,
    LaneActive1,
    LaneType1 = 17,
    Speed = 25,
    Patt1 = 26,
    PattName1 = 38,
    ViewStep = 50,
    ViewLane,
    ViewPattern,
    CurOutputs,
    ResetNonSaveable,
};
const qxParameterDescriptor* table();
} // namespace MonoStepParameters

namespace MonoStepTables {
constexpr int32_t kRates = 6;
constexpr int32_t kGates = 25;
constexpr int32_t kChords = 27;
extern const float stepLengths[kRates];
extern const float gateLengths[kGates];
extern const int8_t chordRows[26][10];
extern const int8_t scaleCorrections[5][12];
// The default lane block (header and steps) of lane `lane` at construction.
MonoLane defaultLane(int32_t lane);
// Limits every field of a block to its range (NaN values become 0).
void sanitize(MonoPattern& pattern);
} // namespace MonoStepTables

// Eight lanes of steps per pattern, twelve patterns picked by an octave of
// keys; keys at or above the split key set the root. Note lanes send notes
// and chords to the children; automation lanes step through values for the
// editor only.
//
// Threads: process, midiEvent, transportChanged and onQueuedEvent on the
// audio thread, allocating nothing. Properties and the lane-type, view and
// other non-audio parameters come from one editor/host thread, which keeps
// the patterns and hands every change to the audio thread whole.
class MonoStepSequencer : public Q2MidiPartArp {
public:
    static constexpr int32_t kPatterns = 12;
    static constexpr int32_t kLanes = 8;
    static constexpr int32_t kNameLength = 62; // with the terminator

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    MonoStepSequencer(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void idle() override;

    static constexpr int32_t kMaxDisplay = 1200;
    static constexpr int32_t kMaxPlayhead = 50;
    static constexpr int32_t kTargetMenuSize = 528900;
    enum EditCommand : int32_t {
        Release = 0, DragMarker, DragValue, Press, ClearLane = 10, CopyLane, PasteLane, RestoreLane,
        ClearPattern, CopyPattern, PastePattern, RestorePattern, MenuChoice,
    };

    // Editor thread: one edit command of the editor protocol.
    void editCommand(int32_t command, int32_t x, int32_t y);
    int32_t getScrollHold() const { return scrollHold.load(std::memory_order_relaxed); }

    // Audio thread (tests).
    bool isRunning() const { return running; }
    int32_t getRootKey() const { return rootKey; }
    void seedRandom(uint32_t seed) { random.seed(seed); }

protected:
    void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) override;

private:
    // Everything the editor side hands to the audio thread.
    struct Shared {
        MonoPattern patterns[kPatterns];
        int32_t laneTargets[16];
        float grooveCurve[16];
    };
    struct LaneState {
        double position = -100.0;
        int32_t direction = 0;
        int32_t stepIndex = 0;
        int32_t turnFrame = 0;
        double loopLength = 4.0, loopStart = 0.0, loopEnd = 4.0;
    };

    void publish() { handover.publish(edit); }
    void takeShared();
    void readTiming();
    const MonoLane& lane(int32_t l) const { return handover.readable().patterns[currentPattern].lanes[l]; }
    double stepLength(int32_t l) const;
    void computeLoop(int32_t l);
    void placeLanes();
    int32_t placeIndex(int32_t l) const;
    void scheduleStep(int32_t l, int32_t offset);
    double grooveAt(double t, const float* curve, int32_t entries) const;
    void playStep(int32_t l, int32_t step, int32_t offset);
    void start(int32_t pattern);
    void stop();
    void forward(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }

    // Editor side.
    MonoLane& editLane(int32_t row);
    int32_t viewStep();
    int32_t viewLane();
    void openMenu(int32_t kind, int32_t selected);
    void fillLaneMenu(MenuBuffer& menu, int32_t laneIndex, bool a);
    void buildTargetMenu();
    void rebuildDisplay();
    void buildPlayhead();
    void press(int32_t x, int32_t y);
    void dragMarker(int32_t x);
    void setScrollHold(int32_t frames) { scrollHold.store(frames, std::memory_order_relaxed); }

    Shared edit{};
    int32_t hoverTarget = -3;
    int32_t hoverRow = 0;
    int32_t pressY = 0;
    int32_t pressVelocity = 0;
    float pressValue = 0.0f;
    bool stepPressed = false;
    bool menuOpen = false;
    MenuBuffer popup{};
    MenuBuffer laneMenus[8]{};
    MonoLane laneClipboard{};
    MonoPattern patternClipboard{};
    DisplayElement displayList[kMaxDisplay + 1]{};
    DisplayElement playheadList[kMaxPlayhead + 1]{};
    int32_t shownSteps[kLanes] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t redrawCounter = 0;
    std::vector<uint8_t> ownTargetMenu;
    std::atomic<int32_t> scrollHold{0};
    std::atomic<bool> allNotesOffRequest{false};
    zel::RelaxedAtomic<bool> runningShown{false};
    zel::RelaxedAtomic<float> sampleRateShown{44100.0f};
    zel::RelaxedAtomic<int32_t> laneSteps[kLanes];
    MonoPattern savedPatterns[kPatterns];
    char names[kPatterns][kNameLength] = {};
    uint8_t resetFlag = 0;
    const void* targetMenu = nullptr;
    int32_t cadi[5] = {0, 0, 1, 1, 2};
    SnapshotHandover<Shared> handover;

    // Parameters as the audio thread reads them.
    zel::RelaxedAtomic<bool> active{true};
    zel::RelaxedAtomic<bool> latch{true};
    zel::RelaxedAtomic<float> masterGroove{1.0f};
    zel::RelaxedAtomic<int32_t> grooveMode{0};
    zel::RelaxedAtomic<float> grooveDepth{0.0f};
    zel::RelaxedAtomic<float> humanize{0.0f};
    zel::RelaxedAtomic<int32_t> scaleRoot{0};
    zel::RelaxedAtomic<int32_t> scale{0};
    zel::RelaxedAtomic<bool> laneActive[kLanes] = {true, true, true, true, true, true, true, true};
    zel::RelaxedAtomic<float> speed{1.0f};
    zel::RelaxedAtomic<int32_t> playingPattern{0}; // currentPattern, for the editor side
    std::atomic<bool> speedChanged{false};
    std::atomic<bool> latchChanged{false};
    std::atomic<bool> stopRequest{false};

    // Audio thread.
    LaneState lanes[kLanes];
    HeldNotes held;
    zel::Random15 random;
    bool running = false;
    bool stopOnRelease = false;
    int32_t currentPattern = 0;
    int32_t rootKey = 0;
    int32_t baseKey = 36;
    int32_t splitKey = 60;
    double sampleRate = 44100.0;
    double quartersPerFrame = 0.5 / 44100.0;
    double framesPerQuarter = 22050.0;
    double barLength = 4.0;
    double tempo = 120.0;
};

} // namespace Zel::Q2
