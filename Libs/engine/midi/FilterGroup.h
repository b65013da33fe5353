#pragma once
#include "FilterGroupState.h"
#include "MidiRecords.h"
#include "Q2MidiPart.h"
#include "Q2PatchState.h"
#include "Q2SendAndOutput.h"
#include "Q2StreamManager.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace FilterGroupParameters {

constexpr int32_t kCount = 47;
constexpr int32_t kRanges = 3;
constexpr int32_t kRangeStride = 7; // rows of one range, from Condition1

enum Index : int32_t {
    Filtering = 0,
    Condition1 = 1, // range r (0-2): these rows + 7r
    RangeLow1 = 2,
    RangeHigh1 = 3,
    FadeLow1 = 4,
    FadeHigh1 = 5,
    Active1 = 6,
    CustomCC1 = 7,
    SendNoteOn = 22,
    NoteOnVelocity = 23,
    HoldTimeToLevel = 24,
    HoldTimeToVelocity = 25,
    HoldTimeKeytrack = 26,
    Octave = 27,
    Transpose = 28,
    FineTune = 29,
    BendRangeUp = 30,
    BendRangeDown = 31,
    Level = 32,
    Pan = 33,
    OutputBus = 34,
    Send1On = 35, // send k (0-3): on, pre and level at 35 + 3k, 36 + 3k, 37 + 3k
};

enum Condition : int32_t {
    Key = 0,
    Velocity,
    ModWheel,
    SustainPedal,
    SoftPedal,
    PlayingSpeed,
    LegatoInterval,
    HeldNotes,
    RandomValue,
    SmartKnob1,
    SmartKnob6 = SmartKnob1 + 5,
    Keyswitch,
};

enum Trigger : int32_t { OnNoteOn = 0, OnNoteOff = 1, OnKeyUp = 2, OnConditionA = 3 };

// The 47 shared rows; each group binds its own copy.
const qxParameterDescriptor* table();
// The type a range bound shows under a condition.
const qxParameterType* boundType(int32_t condition);

} // namespace FilterGroupParameters

// A container MIDI part that decides which notes reach its children: up to
// three condition ranges weight or block notes, notes may instead fire on
// note-off, key release or range A becoming true, with decayed velocity and
// level. It transposes and retunes what it passes, renders its children into
// its own buffers and mixes them through its own level, pan, output and send
// stage.
//
// Threads: midiEvent and process run on the audio thread and allocate
// nothing. setParameter comes from the parameter paths (UI or audio thread);
// prepare and the properties from the patch.
class FilterGroup : public Q2MidiPart {
public:
    static constexpr uint8_t kKnobsChanged = 0x50;
    static constexpr uint8_t kKeyswitchChanged = 0x51;
    static constexpr int32_t kBuffers = 8;
    static constexpr int32_t kReceivedCount = 29;
    static constexpr uint32_t kReceiveSettingsId = 49;
    static constexpr uint32_t kDisplayPositionsId = 48;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    FilterGroup(qxDSP* owner, qxStreamInfo* streamInfo);
    ~FilterGroup() override = default;

    bool prepare(qxStreamInfo* streamInfo) override;
    // 'Q2pc' (then pending settings are applied), 'Q2ps', and 49 or 'reci'
    // with the address of the part whose settings to take.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    // 48: the three display positions (floats).
    void* getProperty(uint32_t id, int32_t* size) override;
    void setParameter(int32_t index, float value) override;
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    // False only when "Key Up" gets the note-off of a key not in the key list.
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    // Read by tests and the editor.
    float rangeValue(int32_t r) const { return ranges[r].value; }
    float displayPosition(int32_t r) const { return ranges[r].display; }
    int32_t getTranspose() const { return transpose; }
    bool isFiltering() const { return filtering; }
    bool isPedalDown() const { return pedalDown; }
    const FilterGroupState& keyList() const { return keys; }
    const HeldNotes& heldKeys() const { return held; }
    Q2SendAndOutput& getOutput() { return output; }
    zel::Random15& random() { return randomValues; }

private:
    struct Range {
        Relaxed<bool> active{false};
        Relaxed<int32_t> condition{0};
        Relaxed<float> low{0.0f};
        Relaxed<float> lowFadeEnd{0.0f};
        Relaxed<float> high{0.0f};
        Relaxed<float> highFadeStart{0.0f};
        Relaxed<int32_t> controller{0};
        Relaxed<float> display{0.0f};
        bool controllerMatched = false;
        float value = 0.0f; // audio thread
    };

    enum Kind : int32_t { NoteOn = 0, NoteOff, Sustain, Soft, ModWheel, Knobs, Keyswitch, Other };

    struct Input {
        int32_t kind = Other;
        uint8_t type = 0;
        uint8_t byte1 = 0;
        uint8_t byte2 = 0;
        const uint8_t* note = nullptr; // the note record it came in, if any
    };

    void setRangeParameter(int32_t r, int32_t field, float value);
    void requestResendFor(int32_t condition);
    void updateSpeedFlags();
    Input classify(const uint8_t* bytes);
    // Evaluates the active ranges; answers the product of their weights.
    float evaluate(const Input& in);
    bool propertyValue(Range& range, const Input& in, float* v);
    void trackKeys(const Input& in, float product);
    // Builds and sends the notes the trigger asks for; false when none was built.
    bool emitNotes(const Input& in);
    void sendNote(int32_t key, float heldTime, int32_t sourceVelocity, float level, bool oneShot,
                  const NoteRecord* incoming, const NoteRecord* stored);
    float levelFactor(int32_t key, float heldTime) const;
    int32_t decayedVelocity(int32_t key, float heldTime, int32_t sourceVelocity) const;
    PitchRecord adjustedPitch(const PitchRecord& saved) const;
    void forward(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }
    void applyReceivedSettings();
    PatchState* currentState() const { return patchState.load(std::memory_order_acquire); }

    Range ranges[FilterGroupParameters::kRanges];
    Relaxed<int32_t> speedBits{0};      // ranges whose condition is Playing Speed
    Relaxed<bool> activeSpeed{false};   // an active range uses Playing Speed
    Relaxed<bool> filtering{true};
    Relaxed<bool> resend[3];            // controllers 1, 64, 67
    Relaxed<int32_t> trigger{0};
    Relaxed<int32_t> velocitySource{0};
    Relaxed<float> levelDecay{100.0f};
    Relaxed<float> velocityDecay{100.0f};
    Relaxed<float> keytrack{0.0f};
    Relaxed<int32_t> transpose{0};
    Relaxed<float> fineTune{0.0f};      // semitones
    Relaxed<int32_t> bendUpOverride{0}; // 0 keeps, n gives n - 1 semitones
    Relaxed<int32_t> bendDownOverride{0};
    Relaxed<bool> bendChanged{false};
    Relaxed<bool> outputIsPatch{true};

    // Audio thread.
    FilterGroupState keys;
    HeldNotes held;
    HeldNotes deferred; // note-offs held back by the pedal ("Note Off")
    bool pedalDown = false;
    uint8_t lastControllers[3] = {}; // 1, 64, 67
    int32_t speedKey = 0;
    PitchRecord savedPitch;
    float previousA = 0.0f;
    int32_t lastKnobWord = 0;
    int32_t lastKeyswitch = -1;
    zel::Random15 randomValues;
    const double decayConstant = 1.6094379124341003; // ln 5

    Q2SendAndOutput output;
    bool mixedIntoOwner = false;
    AudioBuffer buffers[kBuffers];
    float* bufferChannels[kBuffers] = {};
    int32_t bufferFrames = 0;
    float secondsPerFrame = 1.0f / 44100.0f;

    float received[kReceivedCount] = {};
    std::atomic<bool> receivedPending{false};
    std::atomic<PatchState*> patchState{nullptr};
    PatchState ownState = {};

    qxParameterDescriptor descriptors[FilterGroupParameters::kCount] = {};
    float displayAnswer[3] = {};
};

} // namespace Zel::Q2
