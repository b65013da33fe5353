/*
 * Maps amplitude x to max + 20 log10 x dB and back; x below 1e-20 reads -200 dB, and dB below min
 * maps to 0.
 */
#include "qxParameterTypeLin_dB.h"

#include <cmath>

namespace Zel::Q2 {

float qxParameterTypeLin_dB::getPlainValue(float x) const
{
    if (double(x) < 1e-20)
        return -200.0f;
    return float(20.0 * std::log10(double(x)) + max);
}

float qxParameterTypeLin_dB::getValueFromPlain(float dB) const
{
    if (dB < min)
        return 0.0f;
    double d = dB < max ? dB : max;
    return float(std::pow(10.0, (d - max) / 20.0));
}

} // namespace Zel::Q2
