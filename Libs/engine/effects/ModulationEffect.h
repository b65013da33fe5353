#pragma once
#include "BlockRamp.h"
#include "Q2Effect.h"
#include "realtime/RelaxedAtomic.h"

#include <cstdint>

namespace Zel::Q2 {

// Base of the modulation effects (chorus, flanger and their kin): the
// parameter store with its limits, the smoothing-active flag and the block
// checks they share. Each module maps a stored value onto its targets in
// applyParameter.
//
// Threads: setParameter, setProperty and getParameterDescriptor on one
// control thread at a time (host, editor or patch loader); process and
// transportChanged on the audio thread; prepare while nothing processes.
class ModulationEffect : public Q2Effect {
public:
    ModulationEffect(qxDSP* parent, qxStreamInfo* streamInfo);

    // Outside 0..total-1 nothing happens. The value is limited to 0..1 (not a
    // number keeps the stored value), stored and observed, then applied.
    void setParameter(int32_t index, float value) override;

    bool isSmoothing() const { return smoothing.active(); }

protected:
    virtual void applyParameter(int32_t index, float x) = 0;
    // Every stored value applied once (initialise).
    void applyAll();
    // Two input and two output channels and a positive block.
    static bool usableBlock(float** inputs, float** outputs, int32_t frames, int32_t offset);
    static bool inputSilent(const uint32_t* flags) { return flags && (*flags & zelPlugin::kProcessInputSilent); }
    // The 'lfo ' indicator: the audio thread publishes whether the sweep is
    // on its falling half; the property answers 4 bytes, 1.0 or 0.0 (every
    // other id: null, size 0).
    void publishFallingHalf(bool falling) { fallingHalf = falling ? 1.0f : 0.0f; }
    void* lfoProperty(uint32_t id, int32_t* size);

    SmoothingFlag smoothing;

private:
    zel::RelaxedAtomic<float> fallingHalf{0.0f};
    float lfoAnswer = 0.0f; // the property's answer (control thread)
};

using AtomicFloat = zel::RelaxedAtomic<float>;

} // namespace Zel::Q2
