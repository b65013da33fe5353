#pragma once
#include "LatestValue.h"
#include "Q2Effect.h"

#include <cstdint>

namespace Zel::Q2 {

namespace ThreeBandParameters {
enum Index : int32_t { LowGain = 0, LowFreq, MidGain, MidFreq, MidQ, HighGain, HighFreq, Output, Count };
} // namespace ThreeBandParameters

// A light stereo EQ: one-pole low and high shelves around a resonant mid
// band, an output gain, per-sample smoothing of every coefficient after a
// change, and a drawn response curve with handle positions for an editor.
//
// Threads: process on the audio thread; setParameter on one control thread
// at a time; the curve properties on the editor thread; prepare while the
// audio thread does not process.
class ThreeBandEQ : public Q2Effect {
public:
    static constexpr int32_t kMaxCurvePoints = 512;
    static constexpr uint32_t kPointCountProperty = 9;
    static constexpr uint32_t kCurveProperty = 10;
    static constexpr uint32_t kHandleProperty = 11;
    enum Value : int32_t {
        LowCoefficient = 0,
        LowAmount,
        MidCoefficient,
        MidAmount,
        MidDamping,
        HighCoefficient,
        HighAmount,
        OutputGain,
        kValues
    };

    struct Design {
        float targets[kValues] = {};
    };

    ThreeBandEQ(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    const Design& design() const { return control; }
    // Audio side, read by tests between blocks.
    const float* currentValues() const { return current; }
    bool ramping() const { return changed; }

private:
    struct Channel {
        float s1 = 0.0f, s2 = 0.0f, p = 0.0f; // mid band
        float low = 0.0f, high = 0.0f, u = 0.0f; // shelves
    };
    template <bool Ramp, bool Mid>
    void run(const float* in, float* out, Channel& c, int32_t frames, const float* value, const float* step);
    void buildCurve();

    Design control;
    LatestValue<Design> handover;
    bool changed = false;
    float current[kValues] = {};
    Channel channels[2];
    // Editor side.
    int32_t pointCount = kMaxCurvePoints;
    float curve[kMaxCurvePoints] = {};
    int32_t handles[6] = {};
};

} // namespace Zel::Q2
