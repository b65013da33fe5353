#pragma once
#include "LadderFilter.h"
#include "RenderAxes.h"

#include "MultimodeFilter.h"

namespace Pellory {

// The fields of a sampler voice that the output writers read and advance.
// The voice derives from it; the control update sets the ramp steps, the
// level and the filter coefficients every 32 frames, the writers move the
// ramps and the filter states per frame and count the frames written.
struct VoiceOutputState {
    int32_t _frameCount = 0; // frames rendered; & 31 is the place in the control period
    int32_t _sendCount = 0;  // send buses fed, 0 to 4
    float _sendLevel[kMaxSends] = {};
    float* const* _sendOutputs[kMaxSends] = {}; // eight channel pointers per send bus
    float _level = 0.0f;                         // main output only
    float _gainL = 0.0f;                         // even sample channels
    float _gainR = 0.0f;                         // odd sample channels
    float _gainStepL = 0.0f;
    float _gainStepR = 0.0f;
    LadderFilter _ladder;                      // driven, one-pole and plain ladder families
    Zel::Q2::MultimodeFilter _multimodeFilter; // state-variable families
};

static_assert(LadderFilter::kChannels == kMaxChannels && Zel::Q2::MultimodeFilter::kStages == kMaxChannels);

// Built by the voice's render for one call and handed unchanged down the
// render chain. Sample channel c is added into outputs[c]; a mono sample
// feeds channels 0 and 1. filterContext is a cell holding the same voice,
// through which the filter families reach the voice's filters.
struct VoiceRenderContext {
    float* const* outputs;
    VoiceOutputState* const* filterContext;
    VoiceOutputState* voice;
};

} // namespace Pellory
