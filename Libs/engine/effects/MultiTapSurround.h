#pragma once
#include "MultiTapBody.h"

namespace Zel::Q2 {

// Five-tap surround delay, type "MultiTapSurround": the multi-tap body on
// five channels (front left, front right, rear left, rear right, centre).
// Each tap's Rear amount moves it from the front pair to the rear pair;
// "CentreOutput" moves part of every tap's front share into the centre.
class MultiTapSurround : public TapDelayBody<5> {
public:
    enum Parameter : int32_t {
        CentreOutput = 7,
        Mix,
        Tap1, Tap1Delay, Tap1Level, Tap1Pan, Tap1Rear,
        Preset = 34,
        kParameterCount
    };
    static constexpr int32_t kPresets = 6;
    static constexpr uint32_t kPresetProperty = 34; // the selected preset's 25 values
    static constexpr uint32_t kLoopProperty = 36;
    static constexpr uint32_t kFitsProperty = 37;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();

    MultiTapSurround(qxDSP* parent, qxStreamInfo* streamInfo);
    ~MultiTapSurround() override;

private:
    qxParameterDescriptor descriptors[kParameterCount];
};

} // namespace Zel::Q2
