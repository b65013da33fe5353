#pragma once

namespace Zel::Q2 {

// Hands the creators of the voice, pitch and rhythm effect modules to the
// module factory. UI thread; repeated calls change nothing.
void registerVoicePitchRhythmEffects();

} // namespace Zel::Q2
