#pragma once
#include "qxParameterType.h"

namespace Zel::Q2 {

// Level in dB over a linear amplitude: plain dB = max + 20 log10 x (the
// square of qxParameterTypedB dropped). Texts and parsing follow the dB type,
// which reads plain values through the overrides here.
class qxParameterTypeLin_dB : public qxParameterTypedB {
public:
    using qxParameterTypedB::qxParameterTypedB;

    float getPlainValue(float x) const override;
    float getValueFromPlain(float dB) const override;
};

} // namespace Zel::Q2
