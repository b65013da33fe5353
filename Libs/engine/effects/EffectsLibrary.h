#pragma once

namespace Zel::Q2 {

// Hands the creators of every effect module of this library to the module
// factory (a static library's own initialisers may be dropped at link time,
// so start-up and tests call this). UI thread; repeated calls change nothing.
void registerEffectModules();

} // namespace Zel::Q2
