#pragma once
#include "Q2Effect.h"
#include "SurroundPan.h"
#include "TempoSync.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace StereoSurroundParameters {
enum Index : int32_t {
    InputWidth = 0,
    LeftRight,
    FrontRear,
    Center,
    Divergence,
    RearOrder,
    LFELevel,
    Rotate,
    Auto,
    Sync,
    Rate,
    Count
};
} // namespace StereoSurroundParameters

// Places a stereo source in the 5.1 field: position, width, centre level,
// divergence, rotation (manual or by LFO) and an LFE send. The panned source
// is added to what channels 2 to 5 already carry.
//
// Threads: process and transportChanged on the audio thread; setParameter
// and getParameterDescriptor on one control thread at a time; prepare while
// the audio thread does not process.
class StereoSurroundPan : public Q2Effect {
public:
    enum Gain : int32_t { kGains = 11 };

    StereoSurroundPan(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    void transportChanged(uint32_t flags, double amount) override;
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    float gain(int32_t g) const { return current[g]; }

private:
    void updateGains(bool reset);

    TempoSync::RateRecords rateRecords;
    std::atomic<float> width{0.0f}, leftRight{0.0f}, frontRear{0.0f}, centre{0.0f}, divergence{0.0f};
    std::atomic<float> lfe{0.0f}, rotate{0.0f}, autoSpeed{0.0f};
    std::atomic<bool> rearSwapped{false};
    RingRotation rotation;

    int32_t period = 64;
    float inversePeriod = 1.0f / 64.0f;
    int32_t countdown = 1;
    bool resync = false;
    float current[kGains] = {};
    float step[kGains] = {};
};

} // namespace Zel::Q2
