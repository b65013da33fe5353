#pragma once

namespace Zel::Q2 {

// Hands the factory the creators of the modulation modules ("Chorus",
// "Flanger", "MultiChorus", "Ensemble", "VintageChorus", "VintageFlanger").
// UI thread, at start-up; calling it again changes nothing.
void registerModulationEffects();

} // namespace Zel::Q2
