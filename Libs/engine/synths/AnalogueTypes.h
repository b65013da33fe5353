#pragma once
// Value types of the analogue polysynth's own rows.

#include "qxParameterType.h"

namespace Zel::Q2 {

// Oscillator shape position 0..300: the format member is the text of
// position 0 ("Tri", "Noise"), then "n% Saw", "Saw", "n% Sqr", "Square",
// "n% Pulse" and "1% Pulse".
class qxParameterTypeDovrinWave : public qxParameterTypeFloat {
public:
    explicit qxParameterTypeDovrinWave(const char* zeroText) : qxParameterTypeFloat(zeroText, "", 0.0f, 300.0f) {}
    void getValueText(char* out, size_t size, float x) const override;
};

// Envelope times 0.001..100 s on an exponential scale warped around the
// centre (0.316 s at 0.5).
class qxParameterTypeWarpedExp : public qxParameterTypeExp {
public:
    qxParameterTypeWarpedExp() : qxParameterTypeExp(0.001f, 100.0f, "s", nullptr) {}
    float getPlainValue(float x) const override;
    float getValueFromText(const char* text, float current) const override;
};

} // namespace Zel::Q2
