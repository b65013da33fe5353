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

    SmoothingFlag smoothing;
};

using AtomicFloat = zel::RelaxedAtomic<float>;

} // namespace Zel::Q2
