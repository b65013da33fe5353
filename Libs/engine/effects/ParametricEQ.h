#pragma once
#include "EQBandFilter.h"
#include "realtime/PendingChanges.h"
#include "Q2Effect.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace EqParameters {
enum Index : int32_t {
    LowCutFreq = 0,
    LowCutType,
    LowCutIn,
    LowFreq,
    LowGain,
    LowQ,
    LowType,
    LowIn,
    LowMidFreq,
    LowMidGain,
    LowMidQ,
    LowMidIn,
    HighMidFreq,
    HighMidGain,
    HighMidQ,
    HighMidIn,
    HighFreq,
    HighGain,
    HighQ,
    HighType,
    HighIn,
    HighCutFreq,
    HighCutType,
    HighCutIn,
    Gain,
    Count, // 25, all public
};
} // namespace EqParameters

// The stereo parametric equaliser: low cut (6 to 24 dB per octave), low
// band (shelf or bell), two bell mid bands, high band (shelf or bell), high
// cut and output gain, every change faded in over about 20 ms; a magnitude
// curve and output peak meters for the editor.
//
// Threads: process on the audio thread, which alone designs the bands from
// the stored values at its block starts; setParameter from any thread (the
// editor and the patch's assignments on the audio thread at once): it only
// stores the value and marks the change; settings, the descriptors and the
// properties (curve, meters, point count) read the stored values on the
// editor thread, which alone builds and updates the base-value copy;
// prepare while the audio thread does not process.
class ParametricEQ : public Q2Effect {
public:
    static constexpr int32_t kBands = 8;
    static constexpr int32_t kMaxCurvePoints = 512;
    static constexpr uint32_t kPointCountProperty = 26;
    static constexpr uint32_t kCurveProperty = 27;
    static constexpr uint32_t kBaseCurveProperty = 28;

    ParametricEQ(qxDSP* parent, qxStreamInfo* streamInfo);
    ~ParametricEQ() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Band n's settings as the stored values give them (any thread); the
    // audio thread gives them to the band at its next block start.
    EQBandFilter::Settings settings(int32_t n) const;

    // Read by tests.
    const EQBandFilter& band(int32_t n) const { return bands[n]; }
    const SmoothedGain& outputGain() const { return gain; }
    ParametricEQ* baseValueCopy() const { return baseCopy.load(std::memory_order_acquire); }
    float heldPeak(int32_t side) const { return heldPeaks[side].load(std::memory_order_relaxed); }

protected:
    // channels 2 (stereo, meters and base-value curve) or 5 (surround).
    ParametricEQ(qxDSP* parent, qxStreamInfo* streamInfo, int32_t channels);

private:
    void applyGroup(int32_t group);
    void applyChanges();
    EQBandFilter::Settings cutSettings(bool second, int32_t freqIndex, bool lowCut) const;
    EQBandFilter::Settings shelfOrBellSettings(int32_t firstIndex, int32_t shelfType) const;
    const qxParameterType* typeOf(int32_t index) const;
    int32_t switchedVariant(int32_t slot) const;
    float normalisedFrequency(int32_t index) const;
    float plainValue(int32_t index) const;
    void* curve(int32_t* size);
    void* baseValueCurve(int32_t* size);
    float readMeter(int32_t side);
    bool anyChanging() const;

    const int32_t channelCount;
    // The records of LowGain, LowQ, HighGain and HighQ for a shelf (0) and
    // a bell (1): the one shown follows the stored LowType or HighType.
    qxParameterDescriptor switchedRows[4][2] = {};
    zel::PendingChanges changes; // one bit per band group, bit 6 the output gain
    SmoothedGain gain;
    EQBandFilter bands[kBands];
    int32_t pointCount = kMaxCurvePoints;
    float curvePoints[kMaxCurvePoints] = {};
    float curveFrequencies[kMaxCurvePoints] = {};
    float bandMagnitudes[kMaxCurvePoints] = {};
    float meterResult = 0.0f;
    std::atomic<float> heldPeaks[2] = {};
    float lastReadPeaks[2] = {};
    std::atomic<bool> meterEnabled{false};
    std::atomic<ParametricEQ*> baseCopy{nullptr};
};

// The same equaliser on five channels (L, R, Ls, Rs, C), without meters or
// base-value curve.
class SurroundParametricEQ : public ParametricEQ {
public:
    SurroundParametricEQ(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
};

} // namespace Zel::Q2
