#pragma once

namespace Zel::Q2 {

// Hands the factory the creators of the delay modules ("Delay",
// "DynamicDelay", "FinalDelay", "DiffuserDelay", "DiffusorDelayMKII",
// "DovrinDelay"). UI thread, at start-up; calling it again changes nothing.
void registerDelayEffects();

} // namespace Zel::Q2
