#pragma once
#include "MultiTapBody.h"

namespace Zel::Q2 {

// Five-tap stereo delay, type "MultiTapDelay": each tap has its own delay,
// level and pan; 17 tap layouts behind the hidden "Preset" row.
class MultiTapDelay : public TapDelayBody<2> {
public:
    enum Parameter : int32_t {
        Mix = 7,
        Tap1, Tap1Delay, Tap1Level, Tap1Pan,
        Preset = 28,
        kParameterCount
    };
    static constexpr int32_t kPresets = 17;
    static constexpr uint32_t kPresetProperty = 28; // the selected preset's 20 values
    static constexpr uint32_t kLoopProperty = 30;   // non-null when From is later than To
    static constexpr uint32_t kFitsProperty = 31;   // non-null unless a synced delay was halved

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();

    MultiTapDelay(qxDSP* parent, qxStreamInfo* streamInfo);
    ~MultiTapDelay() override;

private:
    qxParameterDescriptor descriptors[kParameterCount];
};

} // namespace Zel::Q2
