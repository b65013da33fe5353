#pragma once

namespace Zel::Q2 {

// Gives the factory the synthesizer instruments' creators (and the
// sampler's) and makes voice slots large enough for their voices. Control
// thread, before an instance exists.
void registerSynths();

} // namespace Zel::Q2
