#pragma once

namespace zel::signal {

// The kit's one-time start-up; later calls do nothing. Nothing depends on
// what it picks.
void initSignalKit();

} // namespace zel::signal
