#pragma once
#include "qxParameterType.h"

// Display types of envelope times: the envelope time curve from 0 to a
// maximum M (0.5 shows 0.01 M), in "ms" below one second and "s" above.
namespace Zel::Q2 {

class Q2EnvelopeTime : public qxParameterTypeFloat {
public:
    constexpr Q2EnvelopeTime(const char* format, const char* unit, float min, float max)
        : qxParameterTypeFloat(format, unit, min, max)
    {
    }

    void getValueText(char* out, size_t size, float x) const override;
    void getUnitText(char* out, size_t size, float x) const override;
    // A number in seconds; a text without one keeps `current`.
    float getValueFromText(const char* text, float current) const override;
    float getPlainValue(float x) const override;

    // The shared objects: times to 100 s and to 30 s.
    static const Q2EnvelopeTime& upTo100s();
    static const Q2EnvelopeTime& upTo30s();
};

// Tempo-synced envelope times in sixteenth notes (maximum 800).
class Q2EnvelopeTimeSync : public Q2EnvelopeTime {
public:
    using Q2EnvelopeTime::Q2EnvelopeTime;

    void getValueText(char* out, size_t size, float x) const override;
    void getUnitText(char* out, size_t size, float x) const override;

    static const Q2EnvelopeTimeSync& shared();
};

} // namespace Zel::Q2
