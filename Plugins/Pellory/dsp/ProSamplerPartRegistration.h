#pragma once

// The sampler's steps of the product's library registration
// (samplerLibraryHooks, before registerSamplerLibraryTypes). Start-up only.
namespace Pellory {

// Raises the engine's voice size to the sampler's voice slot, registers
// "ProSampler" (an instrument) and then every built-in module.
void registerSamplerEngineModules();
// Fills the default parameters of new cells from rows 0-104 of the part's
// parameter table.
void fillSamplerCellDefaults();
// Sets both hooks.
void installSamplerPartHooks();

} // namespace Pellory
