#pragma once
#include "qxDSP.h"

#include <cstdint>

namespace Zel::Q2::MidiPartValues {

// A normalised value from outside limited to 0..1; NaN gives 0.
inline float unit(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// The shown integer of row `index` for a value (the type's index rule, the
// value limited to 0..1 first).
inline int32_t indexOf(const qxParameterDescriptor* table, int32_t index, float x)
{
    return table[index].type->getIndex(unit(x));
}

inline bool isOn(float x) { return unit(x) > 0.5f; }

// a + b limited to the 32-bit range (pitch offsets from outside may be anything).
inline int32_t addSaturated(int32_t a, int64_t b)
{
    const int64_t sum = int64_t(a) + b;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : int32_t(sum);
}

// Applies every stored value of the first `count` rows again through the
// part's own setParameter (construction and prepare).
inline void applyStored(qxDSP& part, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        part.setParameter(i, part.getParameter(i));
}

} // namespace Zel::Q2::MidiPartValues
