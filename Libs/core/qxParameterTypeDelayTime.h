#pragma once
#include "qxParameterType.h"

namespace Zel::Q2 {

// Free delay time of a stereo delay: the squared scale min + (max - min) x^2
// in milliseconds, shown in seconds from 999.5 ms on ("500" "ms", "1.00" "s").
// Typed text is read as milliseconds (the squared rule).
class qxParameterTypeDelayTime : public qxParameterTypeSquared {
public:
    using qxParameterTypeSquared::qxParameterTypeSquared;

    void getValueText(char* out, size_t size, float x) const override;
    // "s" where the value text is in seconds, else the unit.
    void getUnitText(char* out, size_t size, float x) const override;
};

} // namespace Zel::Q2
