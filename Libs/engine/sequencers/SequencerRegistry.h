#pragma once
#include "Q2ModuleFactory.h"

#include <cstdint>

namespace Zel::Q2 {

// The eleven sequencer parts, by their built-in factory names, with the
// creator of each once its part is built (null until then).
struct SequencerCreator {
    const char* name;
    Q2Factory::Creator creator;
};
int32_t sequencerCount();
const SequencerCreator& sequencerAt(int32_t index);

// Hands every sequencer creator built so far to the factory; answers how
// many it took. UI thread, like every factory call.
int32_t registerSequencers();

} // namespace Zel::Q2
