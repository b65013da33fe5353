#pragma once
#include "FilterMath.h"

namespace Zel::Q2 {

// Corner of a modulation effect's low cut: 5 Hz below a normalized 0.01,
// else the shown frequency times scale.
inline float lowCutCorner(float x, float shownHz, float scale = 1.0f) { return x < 0.01f ? 5.0f : shownHz * scale; }

// One-pole coefficient of a corner in Hz: lp += (x - lp) c, high pass x - lp.
inline float lowCutCoefficient(float hz, float inverseSampleRate) { return warpCoefficient(hz * inverseSampleRate); }

} // namespace Zel::Q2
