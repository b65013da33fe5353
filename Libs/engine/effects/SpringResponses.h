#pragma once

namespace Zel::Q2 {

// The spring reverb's stored impulse responses at the reduced rate, about
// 16.6 ms each: 266 taps at 16 kHz (long) and 244 taps at 14.7 kHz (short).
// Written by tools/springresponse.
extern const float kSpringLongResponse[266];
extern const float kSpringShortResponse[244];

} // namespace Zel::Q2
