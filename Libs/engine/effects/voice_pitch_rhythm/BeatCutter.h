#pragma once
#include "GrooveOffset.h"
#include "LatestValue.h"
#include "ModulationEffect.h"
#include "zelRandom.h"

#include <array>
#include <cstdint>

namespace Zel::Q2 {

namespace BeatCutterParameters {
enum Index : int32_t {
    Speed = 0,
    Repeat,
    RepeatNow,
    Reorder,
    ReorderNow,
    Gate,
    GateNow,
    GateTime,
    AutoPan,
    Scratch,
    ScratchNow,
    ScratchType,
    Freeze,
    FreezeNow,
    Rate,
    RandomRate,
    Sweep,
    RandomSweep,
    PublicCount,
    Steps = PublicCount, // hidden: the activity pattern's property id
    Count,
};
enum Property : uint32_t { SourceSlice = 20 };
} // namespace BeatCutterParameters

// Records the input into a ring of about four seconds and plays it back in
// tempo-synced slices. At every slice a weighted random choice (or a held
// button) makes the next slice play live, repeat, jump back to one of the
// last eight slices, gate short with alternating pan, scratch, or freeze
// into short grains; two voices alternate with a 1 ms crossfade. Output is
// the voices only.
//
// Threads: setParameter, setProperty, getProperty and idle on one control
// thread at a time; process and transportChanged on the audio thread;
// prepare while nothing processes. The activity pattern reaches the audio
// thread as a complete copy, taken at block start.
class BeatCutter : public ModulationEffect, public GrooveOffset {
public:
    static constexpr int32_t kSlots = 16;
    using Activity = std::array<uint8_t, kSlots>;

    BeatCutter(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void transportChanged(uint32_t flags, double amount) override;
    void idle() override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    // For tests (audio side, between blocks).
    void seedRandom(uint32_t seed) { random.seed(seed); }
    struct VoiceView {
        bool active;
        int32_t mode, grainLength;
        float speed, envelope;
    };
    double nextSliceTime() const { return nextSlice; }
    int32_t slicePosition() const { return position; }
    int32_t lastJump() const { return jump; }
    int32_t lastOffset() const { return startOffset; }
    int32_t playingVoice() const { return playing; }
    VoiceView voice(int32_t i) const
    {
        const Voice& v = voices[i & 1];
        return {v.active, v.mode, v.grainLength, v.speed, v.envelope};
    }

private:
    struct Voice {
        int32_t remaining = 0;
        float envelope = 0.0f, envelopeStep = 1.0f;
        bool active = false;
        int32_t grainLength = 0, grainCountdown = 0;
        float grainFactor = 1.0f;
        float leftGain = 0.0f, rightGain = 0.0f;
        int32_t read = 0, grainStart = 0;
        float fraction = 0.0f, speed = 1.0f, slope = 0.0f, speedFactor = 1.0f;
        float dcLeft = 0.0f, dcRight = 0.0f, dcCoefficient = 0.0f;
        int32_t mode = 0;
    };

    void applyParameter(int32_t index, float x) override;
    void processChunk(const float* inLeft, const float* inRight, float* left, float* right, int32_t frames,
                      double pos);
    void silentChunk(int32_t frames, double pos);
    void newSlice(double x);
    void startVoice(Voice& v, int32_t length, int32_t offset, int32_t mode, float pan);
    void renderVoice(Voice& v, float* left, float* right, int32_t frames);
    int32_t wrapRead(int32_t p) const;
    double barStartEarly() const;

    // Control side.
    AtomicFloat sliceLength{0.25f};
    zel::RelaxedAtomic<int32_t> slicesPerCycle{16}, scratchType{6};
    AtomicFloat repeat{0.0f}, reorder{0.0f}, gate{0.0f}, scratch{0.0f}, freeze{0.0f}, randomSweep{0.0f};
    zel::RelaxedAtomic<bool> repeatNow{false}, reorderNow{false}, gateNow{false}, scratchNow{false},
        freezeNow{false};
    AtomicFloat gateTime{0.33f}, autoPan{0.125f}, randomRate{0.0f}, sweep{0.0f}, rateSamples{0.0f};
    zel::RelaxedAtomic<int32_t> shownSource{0};
    Activity activity{};
    int32_t answer = 0;

    // Audio side.
    LatestValue<Activity> shared;
    AudioBuffer ring;
    int32_t ringLength = 2, writePosition = 1, chunkFrames = 1;
    int32_t history[8] = {};
    int32_t historyIndex = 0, recorded = 0;
    double nextSlice = -1.0;
    int32_t position = 0, repeatCounter = 0, playing = 0, jump = 0, startOffset = 0;
    float pan = 0.5f;
    int32_t ms = 44;
    float inverseMs = 1.0f / 44.0f;
    Voice voices[2];
    zel::Random15 random{1};
};

} // namespace Zel::Q2
