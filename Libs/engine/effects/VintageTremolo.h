#pragma once
#include "ModulationEffect.h"
#include "TempoSync.h"

#include <cstdint>

namespace Zel::Q2 {

namespace VintageTremoloParameters {
enum Index : int32_t { Depth = 0, Sync, Rate, Shape, SyncPhase, Mode, Count };
} // namespace VintageTremoloParameters

// Amplitude modulator: a smoothed cubic sine-like shape or a square with its
// own attack and release, one gain for both channels (Trem) or the right
// half a cycle after the left (Pan), free or with its phase taken from the
// bar at every block. Objects that embed it construct it directly and reach
// it through the virtual setParameter.
class VintageTremolo : public ModulationEffect {
public:
    VintageTremolo(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void transportChanged(uint32_t flags, double amount) override;
    // Rate shows the note list while Sync is on (this instance's own record).
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;

    // Audio side, for tests.
    float lfoPhase() const { return phase; }
    float leftGain() const { return gains[0]; }
    float rightGain() const { return gains[1]; }
    float lfoIncrement() const { return increment; }

private:
    void applyParameter(int32_t index, float x) override;
    void applyRate();

    AtomicFloat increment{0.0f};
    AtomicFloat cycles{1.0f};
    AtomicFloat syncOffset{0.0f};
    AtomicFloat panOffset{0.0f};
    AtomicFloat depth{0.75f};
    AtomicFloat attack{0.0f};
    AtomicFloat duty{0.58f};
    AtomicFloat release{0.0f};
    zel::RelaxedAtomic<bool> square{true};
    zel::RelaxedAtomic<bool> sync{false};
    TempoSync::RateRecords rateRecords;
    SmoothedValue sineDepth;
    float phase = 1.0f;
    float gains[2] = {1.0f, 1.0f};
};

} // namespace Zel::Q2
