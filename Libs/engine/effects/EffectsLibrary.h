#pragma once

namespace Zel::Q2 {

// Hands the factory the creators of every effect module of this library.
// UI thread, at start-up, before patches are loaded.
void registerEffectModules();

} // namespace Zel::Q2
