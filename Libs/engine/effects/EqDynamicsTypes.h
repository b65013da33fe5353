#pragma once
#include "qxParameterType.h"

#include <atomic>
#include <cmath>

namespace Zel::Q2 {

// Filter quality: x shows as 1 / (2 - 1.9 x) (0.5..10) with the format; a
// typed q (C locale) maps to 0 below 0.5, to 1 above 10, else to
// (2 - 1/q) * 0.5263158.
class qxParameterTypeQ : public qxParameterTypeFloat {
public:
    constexpr qxParameterTypeQ(const char* format, const char* unit, float min, float max)
        : qxParameterTypeFloat(format, unit, min, max)
    {
    }

    void getValueText(char* out, size_t size, float x) const override;
    float getValueFromText(const char* text, float current) const override;
    float getPlainValue(float x) const override;
};

// Log-domain compressor ratios: x shows as 1 / (1 - 0.99 x) with the format;
// a typed ratio a maps to 0 below 1, to 1 above 100, else to (1 - 1/a) / 0.99.
class qxParameterTypeRatioDyn3 : public qxParameterTypeFloat {
public:
    constexpr qxParameterTypeRatioDyn3(const char* format, const char* unit, float min, float max)
        : qxParameterTypeFloat(format, unit, min, max)
    {
    }

    void getValueText(char* out, size_t size, float x) const override;
    float getValueFromText(const char* text, float current) const override;
    float getPlainValue(float x) const override;
};

// The value types of the light EQs and the dynamics modules (built at load
// time, never changed).
namespace EqDynamicsTypes {
const qxParameterTypeCutBoost& bandGain15();      // -15..+15 dB
const qxParameterTypeExp& threeBandLowFreq();     // 20..1000 Hz
const qxParameterTypeExp& threeBandMidFreq();     // 40..16000 Hz
const qxParameterTypeQ& threeBandQ();             // 0.5..10
const qxParameterTypeExp& threeBandHighFreq();    // 2000..20000 Hz
const qxParameterTypeCutBoost& graphicEqBand();   // -12..+12 dB
const qxParameterTypeString& killSwitch();        // "Thru|Kill"
const qxParameterTypeExp& killEqLowFreq();        // 50..800 Hz
const qxParameterTypeExp& killEqHighFreq();       // 500..8000 Hz
const qxParameterTypeFloat& thresholdTo0dB();     // -60..0 dB
const qxParameterTypeExp& gateAttack();           // 0.00001..1 s
const qxParameterTypeExp& gateTime();             // 0.001..10 s (hold, release)
const qxParameterTypeExp& keyFrequency();         // 20..20000 Hz
const qxParameterTypeString& keyFilter();         // "Out|In|Listen"
const qxParameterTypeExp& deEsserTune();          // 1000..16000 Hz
const qxParameterTypeFloat& deEsserPressure();    // 0..20 dB
const qxParameterTypeExp& envelopeTime();         // 0.00001..0.1 s
const qxParameterTypeFloat& transientHighpass();  // 0..200 Hz
const qxParameterTypeFloat& maximizerThreshold(); // -40..0 dB
const qxParameterTypeFloat& maximizerCeiling();   // -20..0 dB FS
const qxParameterTypeSquared& maximizerLookAhead(); // 0..20 ms
const qxParameterTypeExp& maximizerRelease();     // 0.01..10 s
const qxParameterTypeString& maximizerKnee();     // "Hard|Soft"
const qxParameterTypeExp& maximizerLowMono();     // 10..1000 Hz
const qxParameterTypeFloat& dyn3Threshold();      // 0..-60 dB
const qxParameterTypeRatioDyn3& dyn3Ratio();      // 1..100
const qxParameterTypeExp& dyn3Attack();           // 0.00001..0.3 s
const qxParameterTypeExp& dyn3Release();          // 0.005..4 s
const qxParameterTypeFloat& dyn3Output();         // 0..30 dB
} // namespace EqDynamicsTypes

// A parameter value as the modules store it: limited to 0..1; false for a
// value that is not a number (the stored value stays).
inline bool acceptParameter(float& x)
{
    if (x != x)
        return false;
    x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    return true;
}

// One-pole coefficient of a time constant: 1 - e^(-1 / (seconds * rate)).
inline float poleOf(double seconds, float sampleRate)
{
    return float(1.0 - std::exp(-1.0 / (seconds * double(sampleRate))));
}

// The per-sample step of a block's ramp toward a target; a step below 1e-6
// snaps the value to the target and answers 0.
inline float rampStep(float& value, float target, float step)
{
    const float d = (target - value) * step;
    if (std::fabs(d) < 1e-6f) {
        value = target;
        return 0.0f;
    }
    return d;
}

// min(held, v) or max(held, v) without losing a concurrent reader's reset.
inline void lowerAtomic(std::atomic<float>& held, float v)
{
    float old = held.load(std::memory_order_relaxed);
    while (v < old && !held.compare_exchange_weak(old, v, std::memory_order_relaxed))
        ;
}
inline void raiseAtomic(std::atomic<float>& held, float v)
{
    float old = held.load(std::memory_order_relaxed);
    while (v > old && !held.compare_exchange_weak(old, v, std::memory_order_relaxed))
        ;
}
// Reads the held value and moves it by `move` (old -> new) in one exchange,
// so a value the audio thread writes meanwhile is never overwritten.
template <class Move>
float readAndMove(std::atomic<float>& held, Move move)
{
    float old = held.load(std::memory_order_relaxed);
    while (!held.compare_exchange_weak(old, move(old), std::memory_order_relaxed))
        ;
    return old;
}

} // namespace Zel::Q2
