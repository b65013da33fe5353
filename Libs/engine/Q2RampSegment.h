#pragma once
#include "zelLfo.h"

namespace Zel::Q2 {

// The running linear segment of an LFO: offset, slope, position, step, fade
// gain and fade step, the leading fields of an LFO state (_base, _slope,
// _remaining, _phaseStep, _fade, _fadeStep). A segment belongs to its LFO
// state, which loads the next segment when the position runs out, so the
// state itself is the segment's type.
//
// tick(): while the fade gain is below 1 it grows by the fade step (a gain
// still below 0 is the LFO's delay and answers 0 at once; above 1 it stops at
// 1); the position falls by the step, and below 0 the next segment is loaded;
// the answer is (position * slope + offset) * fade gain.
// tickScaled(r): the same with the position falling by r * step.
using RampSegment = Lfo;

} // namespace Zel::Q2
