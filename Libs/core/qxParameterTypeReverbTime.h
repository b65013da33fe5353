#pragma once
#include "qxParameterType.h"

namespace Zel::Q2 {

// Reverb time of the surround reverb. The text shows the decay in seconds,
// (x + 0.45) / (1 - x) with the format, and "+inf" above x = 0.99; the plain
// value stays the linear min + (max - min) x of the float type.
class qxParameterTypeW5RevT : public qxParameterTypeFloat {
public:
    using qxParameterTypeFloat::qxParameterTypeFloat;

    void getValueText(char* out, size_t size, float x) const override;
    // Seconds: below 0.45 gives 0, above 144 gives 1; current when the text
    // holds no number.
    float getValueFromText(const char* text, float current) const override;
};

} // namespace Zel::Q2
