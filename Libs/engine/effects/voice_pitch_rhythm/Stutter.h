#pragma once
#include "ModulationEffect.h"
#include "SplicePair.h"
#include "TempoSync.h"
#include "WetDryMix.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace StutterParameters {
enum Index : int32_t {
    On = 0,
    IntervalLength,
    NumSteps,
    Width,
    Length,
    Sweep,
    Decay,
    Freeze,
    FreezeVol,
    Mix,
    Sync,
    Count,
};
} // namespace StutterParameters

// In every interval (a synced note value or milliseconds) repeats the
// interval's first part a number of times: each repeat gated, swept in pitch
// and weighted between the channels. Freeze holds an interval in a second
// pair of rings and repeats it, decaying.
//
// Threads: setParameter and getParameterDescriptor on one control thread at
// a time; process on the audio thread, which recalculates the timing at
// interval starts; prepare while nothing processes.
class Stutter : public ModulationEffect {
public:
    Stutter(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void transportChanged(uint32_t flags, double amount) override;
    // IntervalLength shows the note list while Sync is on (this instance's record).
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;

    // For tests (audio side, between blocks).
    float intervalSamples() const { return T; }
    float stepSamples() const { return d; }
    bool frozen() const { return current.frozen; }

private:
    struct Repeat {
        float read = 0.0f, speedOffset = 0.0f, gatePhase = 1.0f, envelope = 1.0f, slope = 0.0f;
        bool ended = false, frozen = false;
        float freezeGain = 1.0f, volume = 1.0f, weightL = 1.0f, weightR = 1.0f;
    };

    void applyParameter(int32_t index, float x) override;
    void recalculate(double songPosition);
    void startInterval(double songPosition);
    void startRepeat();
    void limit();
    float readRepeat(const Repeat& r, bool right) const;

    TempoSync::RateRecords intervalRecords;
    zel::RelaxedAtomic<bool> on{true}, sync{true}, freezeSwitch{false};
    std::atomic<bool> stop{false}, recompute{true};
    AtomicFloat intervalQuarters{0.25f}, intervalMs{257.5f}, width{0.0f}, gateShare{0.0f}, sweep{0.0f};
    AtomicFloat decaySeconds{1.0f}, freezeVolume{1.0f};
    zel::RelaxedAtomic<int32_t> steps{4};

    // Audio side.
    SplicePair live, frozenPair;
    float samplesPerQuarter = 22050.0f;
    float T = 1000.0f, d = 250.0f, gateThreshold = 0.0f, U = 1.0f, fadeIn = 1.0f, fadeOut = 1.0f;
    float decayFactor = 1.0f, weightL = 1.0f, weightR = 1.0f, sweepStep = 0.0f;
    float toInterval = 0.0f, toStep = 0.0f;
    int32_t stepCounter = 0;
    Repeat current, previous;
    float crossfade = 1.0f, crossfadeStep = 0.0f;
    float tracker = 0.0f, a[2] = {}, b[2] = {};
    WetDryMix mix;
};

} // namespace Zel::Q2
