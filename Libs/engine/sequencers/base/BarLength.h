#pragma once
#include <cmath>

namespace Zel::Q2 {

// The host's bar length in quarters folded into [2, 7]: halved while above
// 7, doubled while below 2; 4 when it is not a positive finite number.
inline double foldBarLength(double quarters)
{
    if (!(quarters > 0.0) || !std::isfinite(quarters))
        return 4.0;
    while (quarters > 7.0)
        quarters *= 0.5;
    while (quarters < 2.0)
        quarters *= 2.0;
    return quarters;
}

} // namespace Zel::Q2
