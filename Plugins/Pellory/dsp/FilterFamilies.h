#pragma once
#include "VoiceRenderContext.h"

// Filter families as policies of the render kernel. A family gives:
//  - Filter<R, N>: built once per writer call from the context; filters one
//    sample of sample channel c (`operator()`), each channel on its own
//    state, and ends each frame (`endFrame`, for families whose
//    coefficients move per frame in some layouts);
//  - controlStep(voice): what the block drivers run at every 32-frame grid
//    point (coefficient update first, then the voice's control update).
// The writers, partial blocks and drivers are generated over the family;
// a family's members are instantiated in a .cpp of its own.
namespace Pellory {

// No filter.
struct F0 {
    template <Route R, int N>
    struct Filter {
        explicit Filter(const VoiceRenderContext&) {}
        float operator()(int, float x) const { return x; }
        void endFrame() {}
    };

    template <class Voice>
    static void controlStep(Voice& voice)
    {
        voice._controlTick();
    }
};

} // namespace Pellory
