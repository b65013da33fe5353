#pragma once
#include "Q2MidiPartArp.h"
#include "base/SnapshotHandover.h"
#include "realtime/RelaxedAtomic.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// One step of a REX loop: an engine note record (key 24 + slice, velocity
// 100, float 1.0 at 12, slice number at 20), its position in beats from the
// loop start and its flags.
struct RexStep {
    static constexpr int32_t kMuted = 1;
    static constexpr int32_t kFirstKey = 24; // the key of slice 0

    uint8_t record[24];
    float position;
    int32_t flags;

    uint8_t key() const { return record[1]; }
    bool muted() const { return (flags & kMuted) != 0; }
    // A note record of slice s at a position, velocity 100.
    static RexStep ofSlice(int32_t slice, float position);
};
static_assert(sizeof(RexStep) == 32);

// Steps sorted by position; count 0..92.
struct RexVariation {
    static constexpr int32_t kMaxSteps = 92;
    // The loop lengths a variation takes, in beats.
    static constexpr float kMinLength = 1.0f / 64.0f;
    static constexpr float kMaxLength = 4096.0f;

    int32_t count = 0;
    float length = 0.0f;
    RexStep steps[kMaxSteps] = {};

    // Bytes of the compact form: count, length and the count steps.
    int32_t compactSize() const { return 8 + count * int32_t(sizeof(RexStep)); }
};
static_assert(sizeof(RexVariation) == 2952);

namespace RexPlayerParameters {
constexpr int32_t kCount = 21;
constexpr int32_t kPublic = 12;
enum Index : int32_t {
    Latch = 0, Speed, SplitMode, Keytrack, Retrigger, SwingDepth, SwingMode, CurVariation, HQDepth, HQGrid,
    HostSync, Length, Variation1, VariationName1 = 16, ImportRexFile = 20
};
const qxParameterDescriptor* table();
} // namespace RexPlayerParameters

// The steps of a variation that play within a loop length: the leading
// steps whose position + 0.05 is at most that length.
int32_t rexPlayableCount(const RexVariation& v, float loopLength);

// Plays the slices of a REX loop as notes: keys at or above the split key
// start the loop transposed by the key, keys from 24 below it play single
// slices. Four variations of the step order are kept, edited and
// randomized through properties.
//
// Threads: process, midiEvent, transportChanged and onQueuedEvent on the
// audio thread, allocating nothing and taking no lock. setParameter from
// any thread only stores values and posts requests. Properties come from
// the editor thread, which keeps the variations and publishes them whole
// through a handover that the audio thread takes at its next block or
// message; resyncs, auditions and stops it asks for are carried out there.
class RexPlayer : public Q2MidiPartArp {
public:
    static constexpr int32_t kVariations = 4;
    static constexpr int32_t kFirstKey = RexStep::kFirstKey;
    static constexpr uint8_t kNoKey = 255;

    // Property ids besides the data parameters.
    enum Property : uint32_t {
        Randomize = 22, Revert, Copy, Paste, Edit, Display, Position, LastStep
    };
    enum EditOperation : int32_t { SetSlice = 0, ToggleMute = 1, Audition = 2 };
    static constexpr int32_t kDisplaySize = 8 + 4 * RexVariation::kMaxSteps * 4;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    RexPlayer(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    // Editor thread.
    const RexVariation& variation(int32_t v) const { return edit.working[v]; }
    const RexVariation& sourceVariation(int32_t v) const { return source[v]; }
    void seedRandomizer(uint32_t seed) { random.seed(seed); }
    int32_t randomizerStyle() const { return style; }
    // The loop length that "Loop Length" makes of the first variation's length.
    float loopLengthOf(float firstLength) const;

    // Audio thread (tests).
    bool isRunning() const { return running; }
    double playPosition() const { return position; }
    int32_t playable() const { return playableSteps; }

protected:
    void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) override;

private:
    struct Bank {
        RexVariation working[kVariations];
    };

    // Editor side.
    void publish(bool resync);
    void importFile(const char* path);
    void randomize(RexVariation& v, const RexVariation& from);
    void buildDisplay();

    // Audio thread.
    const RexVariation& live() const { return handover.readable().working[currentVariation]; }
    void toChildren(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }
    void serviceRequests();
    void refreshLoop();
    void readTiming();
    double hostBarPhase() const;
    float swungQuantized(float x, bool swing) const;
    void resync(double at);
    void schedule();
    void start();
    void stop();
    void noteOn(int32_t key, uint8_t velocity);
    void noteOff(int32_t key);
    void mirror();

    Bank edit{};
    RexVariation source[kVariations] = {};
    RexVariation clipboard{};
    char names[kVariations][128] = {};
    uint8_t displayBlock[kDisplaySize] = {};
    uint8_t compact[sizeof(RexVariation)] = {};
    int32_t answer = 0;
    float floatAnswer = 0.0f;
    zel::Random15 random{1};
    int32_t style = 0;
    SnapshotHandover<Bank> handover;

    // Parameter copies (any thread).
    zel::RelaxedAtomic<bool> latch{false};
    zel::RelaxedAtomic<float> speedFactor{1.0f};
    zel::RelaxedAtomic<int32_t> splitKey{36};
    zel::RelaxedAtomic<float> keytrack{1.0f};
    zel::RelaxedAtomic<bool> retrigger{false};
    zel::RelaxedAtomic<float> swingDepth{0.0f};
    zel::RelaxedAtomic<float> swingUnit{0.25f};
    zel::RelaxedAtomic<int32_t> currentVariation{0};
    zel::RelaxedAtomic<float> quantizeDepth{0.0f};
    zel::RelaxedAtomic<float> quantizeGrid{0.125f};
    zel::RelaxedAtomic<bool> hostSync{false};
    zel::RelaxedAtomic<int32_t> lengthOption{2};
    zel::RelaxedAtomic<float> barLength{4.0f};

    // Requests (any thread → the audio thread).
    std::atomic<bool> resyncRequest{false};
    std::atomic<bool> timingRequest{false};
    std::atomic<bool> latchOffRequest{false};
    std::atomic<bool> stopRequest{false};
    std::atomic<int32_t> auditionKey{-1};

    // Audio thread → editor.
    std::atomic<bool> shownRunning{false};
    std::atomic<float> shownPosition{0.0f};
    std::atomic<int32_t> shownStep{-1};
    std::atomic<bool> stopOnRelease{false};

    // Audio thread.
    bool running = false;
    bool hostRunning = false;
    bool haveBend = false;
    double position = 0.0;
    int32_t nextStep = 0;
    int32_t currentStep = 0;
    int32_t playableSteps = 0;
    float loopLength = 4.0f;
    uint8_t soundingKey = kNoKey;
    uint8_t bend[12] = {};
    uint8_t triggerVelocity = 100;
    float transposition = 0.0f;
    int8_t keyShift[128] = {};
    HeldNotes heldKeys;
    double sampleRate = 44100.0;
    double beatsPerSample = 0.5 / 44100.0;
    double samplesPerBeat = 22050.0;
};

} // namespace Zel::Q2
