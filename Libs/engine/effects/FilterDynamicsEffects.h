#pragma once

namespace Zel::Q2 {

// Hands the creators of the parametric EQs, the enhancer and the compressor
// to the module factory. UI thread, at start-up; repeated calls change
// nothing.
void registerFilterDynamicsEffects();

} // namespace Zel::Q2
