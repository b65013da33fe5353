#include "HilbertTransformer.h"

namespace Zel::Q2 {

void HilbertTransformer::init()
{
    static constexpr float kChainA[kSections] = {0.0638359487f, 0.422101229f, 0.73875016f,
                                                 0.898276269f,  0.963409722f, 0.989318132f};
    static constexpr float kChainB[kSections] = {0.225621775f, 0.600833118f, 0.835030317f,
                                                 0.938383281f, 0.979095101f, 0.99672395f};
    for (float& s : states)
        s = 0.0f;
    sequence[0] = 1.0f;
    sequence[1] = -1.0f;
    sequence[2] = -1.0f;
    sequence[3] = 1.0f;
    stepState[0] = stepState[1] = 0.0f;
    inputOffset = -1e-10f;
    for (int i = 0; i < kSections; ++i) {
        coefficientsA[i] = kChainA[i];
        coefficientsB[i] = kChainB[i];
    }
}

} // namespace Zel::Q2
