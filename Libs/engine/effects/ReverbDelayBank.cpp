/*
 * Allocates and zeroes the six section lines of one reverb chain; resize also refreshes the raw
 * data pointers that tick reads.
 */
#include "ReverbDelayBank.h"

#include <cstring>

namespace Zel::Q2 {

void ReverbDelayBank::resize(int32_t n)
{
    size = n;
    sizeMinusOne = n - 1;
    writeIndex = 0;
    for (int32_t k = 0; k < kSections; ++k) {
        // Each section keeps its own buffer, all of the same length n.
        buffers[k].resize(n, 1);
        data[k] = buffers[k].data;
    }
}

void ReverbDelayBank::clear()
{
    for (AudioBuffer& buffer : buffers)
        if (buffer.data)
            std::memset(buffer.data, 0, sizeof(float) * size_t(buffer.size()));
    writeIndex = 0;
}

} // namespace Zel::Q2
