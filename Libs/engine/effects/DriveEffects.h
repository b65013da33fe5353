#pragma once

namespace Zel::Q2 {

// Hands the creators of the drive and character effects (distortion,
// saturation filter, amp simulator, tube drive, fuzz-wah, vintage filter,
// vinyl, diode clip) to the module factory. UI thread, at start-up;
// repeated calls change nothing.
void registerDriveEffects();

} // namespace Zel::Q2
