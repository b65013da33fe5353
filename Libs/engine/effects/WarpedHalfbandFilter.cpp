/*
 * Runs a half-band allpass-pair low-pass whose cutoff can be tuned. setCutoff turns the cutoff
 * into the warping coefficient lambda and folds it into each branch's two coefficients. tickPair
 * advances both branches and the warped delay on one sample, so the sum and the difference come
 * from one shared state.
 */
#include "WarpedHalfbandFilter.h"

#include "FilterMath.h"

#include <cmath>

namespace Zel::Q2 {

void WarpedHalfbandFilter::init()
{
    x1 = x2 = p1 = p2 = q1 = q2 = r = 0.0;
    offset = -1e-10;
    setCutoff(0.5f);
}

void WarpedHalfbandFilter::setCutoff(float cutoff)
{
    const float x = clampOrLow(cutoff, 0.0004f, 0.999f);
    const double theta = double(x * 3.1415927f * 0.5f);
    // At cutoff 0.5, theta is pi/4, so cos equals sin and lambda is 0. Then cA and cB vanish, and
    // dA and dB fall to minus the prototype values.
    lambda = (std::cos(theta) - std::sin(theta)) / (std::cos(theta) + std::sin(theta));
    const double l2 = lambda * lambda;
    cA = 2.2978 * lambda / (1.0 + prototypeA * l2);
    dA = -(l2 + prototypeA) / (1.0 + prototypeA * l2);
    cB = 3.2034 * lambda / (1.0 + prototypeB * l2);
    dB = -(l2 + prototypeB) / (1.0 + prototypeB * l2);
}

WarpedHalfbandFilter::Pair WarpedHalfbandFilter::tickPair(float in)
{
    const double v = 0.5 * double(in) + offset;
    const double pA = cA * (p1 - x1) + x2 + dA * (p2 - v);
    const double pB = cB * (q1 - x1) + x2 + dB * (q2 - v);
    r = lambda * (r - pB) + q1;
    p2 = p1;
    p1 = pA;
    q2 = q1;
    q1 = pB;
    x2 = x1;
    x1 = v;
    return Pair{float(pA + r), float(pA - r)};
}

} // namespace Zel::Q2
