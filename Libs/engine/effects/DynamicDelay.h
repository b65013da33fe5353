#pragma once
#include "Delay.h"

namespace Zel::Q2 {

// The stereo delay with an envelope follower on the dry input, type
// "DynamicDelay": the envelope scales the feedback ("EnvFbk") and the wet
// level ("EnvMix"), ducking the echoes under the playing or opening them
// only when the input is loud. At 50 % both leave the delay untouched.
class DynamicDelay : public Delay {
public:
    enum Parameter : int32_t { EnvFbk = 8, EnvMix, EnvRate, Mix, kParameterCount };

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();

    DynamicDelay(qxDSP* parent, qxStreamInfo* streamInfo);

    void setParameter(int32_t index, float value) override;
    // 'PTCC': Sync off (stored 0, observed), the delay jumps to the free time.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;

    // Envelope gain factors for a smoothed envelope e, as process uses them.
    float feedbackFactor(float e) const;
    float mixFactor(float e) const;

private:
    void applyEnvelope(int32_t index, float x);

    qxParameterDescriptor dynamicRows[kParameterCount];
};

} // namespace Zel::Q2
