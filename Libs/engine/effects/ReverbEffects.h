#pragma once

namespace Zel::Q2 {

// Hands the factory the creators of the reverb modules ("StereoReverb",
// "SurroundReverb", "EconomyReverb", "NonLinearReverb", "SpringReverb").
// UI thread, at start-up; calling it again changes nothing.
void registerReverbEffects();

} // namespace Zel::Q2
