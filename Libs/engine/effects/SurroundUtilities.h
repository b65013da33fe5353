#pragma once
#include "LatestValue.h"
#include "Q2Effect.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace DownmixParameters {
enum Index : int32_t {
    LevelL = 0,
    LevelR,
    WidthLR,
    LevelLs,
    LevelRs,
    WidthLsRs,
    DownmixLsRs,
    LevelC,
    DownmixC,
    LevelLFE,
    DownmixLFE,
    Output,
    Count
};
} // namespace DownmixParameters

namespace RouterParameters {
enum Index : int32_t { OutL = 0, OutR, OutLs, OutRs, OutC, OutLFE, Count };
} // namespace RouterParameters

// Levels, front and rear width and the fold-down of a 5.1 signal: the rear
// pair, the centre and the LFE can be mixed into left and right.
//
// Threads: process on the audio thread; setParameter on one control thread
// at a time; prepare while the audio thread does not process.
class SurroundDownmix : public Q2Effect {
public:
    // The ramped values: gains L, R, front width, gains Ls, Rs, rear width,
    // gains C, LFE.
    enum Value : int32_t { GainL = 0, GainR, FrontWidth, GainLs, GainRs, RearWidth, GainC, GainLFE, kValues };

    struct Design {
        float targets[kValues] = {};
        bool foldRear = true, foldCentre = true, foldLfe = true;
    };

    SurroundDownmix(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    const Design& design() const { return control; }

private:
    void applyGain(int32_t index);

    Design control;
    LatestValue<Design> handover;
    float outputGain = 1.0f;
    bool dirty = false;
    float current[kValues] = {};
};

// Chooses for each of the six output channels the input channel that feeds
// it, or silence; any permutation works in place.
//
// Threads: process on the audio thread; setParameter on any one thread.
class ChannelRouter : public Q2Effect {
public:
    ChannelRouter(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // 0 silence, o >= 1 input channel o - 1.
    int32_t source(int32_t output) const { return sources[output].load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> sources[RouterParameters::Count] = {};
};

// Plays a test tone on one channel after another, one second each, then a
// silent slot: 250 (s + 1) Hz on channel s.
class SurroundTester : public Q2Effect {
public:
    static constexpr int32_t kSlots = 9;

    SurroundTester(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t slot() const { return slotNumber; }

private:
    int32_t counter = 0;
    int32_t slotLength = 44100;
    int32_t slotNumber = 0;
    float phase = 0.0f;
};

} // namespace Zel::Q2
