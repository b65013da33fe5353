#pragma once
#include "Q2MidiPartArp.h"
#include "SliceRecords.h"
#include "base/DoubleTriggerGuard.h"
#include "base/SnapshotHandover.h"
#include "realtime/RelaxedAtomic.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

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

// Plays up to twelve variations of timed slice triggers: keys 36-47 choose
// and start a variation, each step sends a sequenced-note record (0x60,
// note 48 + slice) to the children, normally a slice player.
//
// Threads: process, midiEvent, transportChanged and onQueuedEvent on the
// audio thread, allocating nothing and taking no lock. setParameter from
// any thread only stores values and posts requests. Properties and idle
// come from the editor thread, which keeps the patterns and publishes them
// whole through a handover taken at the next block or message.
class SliceSequencer : public Q2MidiPartArp {
public:
    static constexpr int32_t kVariations = 12;
    static constexpr int32_t kBaseKey = 36;
    static constexpr int32_t kFirstSliceNote = 48;
    enum NoteRange : int32_t { TriggerLoop = 0, TransposeLoop, PlaySlices };

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    SliceSequencer(qxDSP* owner, qxStreamInfo* streamInfo);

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

    // Audio thread (tests).
    bool isRunning() const { return running; }
    double playPosition() const { return position; }
    int32_t playingVariation() const { return playing; }

protected:
    void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) override;

private:
    struct Bank {
        SlicePattern patterns[kVariations];
    };

    void publish();

    // Audio thread.
    const SlicePattern& live(int32_t v) const { return handover.readable().patterns[v]; }
    void toChildren(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }
    void serviceRequests();
    void readTiming();
    double hostPhase() const;
    double startPosition(bool first) const;
    float loopStartOf(const SlicePattern& p) const;
    float quantized(float x) const;
    float groove(float x);
    void resync();
    void schedule(int32_t index);
    int32_t firstAfterLoopStart(const SlicePattern& p) const;
    void startOrSwitch(int32_t variation, uint8_t status);
    void stop();
    void sendStep(const SliceEvent& e, uint8_t velocity, int32_t index, int32_t offset);

    Bank edit{};
    SlicePattern saved[kVariations] = {};
    char names[kVariations][128] = {};
    uint8_t tags[SlicePattern::kMaxEvents] = {};
    uint8_t compact[sizeof(SlicePattern)] = {};
    SnapshotHandover<Bank> handover;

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
    zel::RelaxedAtomic<int32_t> noteRange{TriggerLoop};
    zel::RelaxedAtomic<int32_t> editVariation{0};

    // Requests (any thread → the audio thread) and back.
    std::atomic<bool> speedChanged{false};
    std::atomic<bool> resyncRequest{false};
    std::atomic<bool> latchOffRequest{false};
    std::atomic<int32_t> followRequest{-1}; // "Edit Variation" for idle
    std::atomic<bool> blockedLine{false};
    std::atomic<int32_t> blockedVariation{0};
    std::atomic<int32_t> blockedEvent{0};

    // Audio thread.
    bool running = false;
    bool stopPending = false;
    bool waiting = false;
    bool haveBend = false;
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
    double sampleRate = 44100.0;
    double beatsPerSample = 0.5 / 44100.0;
    double samplesPerBeat = 22050.0;
    float barLength = 4.0f;
};

} // namespace Zel::Q2
