/*
 * Holds the groove offsets read on the audio thread. The control thread asks the owner on every
 * tenth idle call, sets non-finite values to 0, appends the wrap copy and publishes the table
 * through received. adoptGroove copies the newest published table into offsets.
 */
#include "GrooveOffset.h"

#include "zelFourCC.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

void GrooveOffset::setBarLength(double quarters)
{
    const double s = quarters * 4.0 + 0.1;
    steps = std::isfinite(s) && s >= 1.0 ? int32_t(std::fmin(s, 1e6)) : 1;
}

bool GrooveOffset::fillGroove(const void* data, int32_t size)
{
    if (!data || size < int32_t(kSteps * sizeof(float)))
        return false;
    std::array<float, kSteps + 1>& table = received.write();
    std::memcpy(table.data(), data, kSteps * sizeof(float));
    for (float& v : table)
        if (!std::isfinite(v))
            v = 0.0f;
    table[kSteps] = table[0];
    received.publish();
    return true;
}

bool GrooveOffset::pollGroove(zelPlugin::IDSPParentInterface* owner)
{
    if (--idleCountdown > 0)
        return false;
    idleCountdown = kIdleCalls;
    if (!owner)
        return false;
    int32_t size = 0;
    const void* data = owner->getProperty(zel::fourCC("grve"), &size);
    return fillGroove(data, size);
}

void GrooveOffset::adoptGroove()
{
    if (received.take())
        std::memcpy(offsets, received.read().data(), sizeof offsets);
}

float GrooveOffset::grooveAt(double t) const
{
    // Steps wrap at the bar length and are then masked to 16. With 16 steps, t = 1.3 gives q = 5.2
    // and k = 5, 20% of the way toward offsets[6]. With t = −0.1, floor gives −1 and k = 15, 60%
    // of the way toward offsets[16], the copy of offsets[0].
    const double q = 4.0 * t;
    if (!std::isfinite(q))
        return 0.0f;
    const double whole = std::floor(q);
    const int32_t n = steps > 0 ? steps : 1;
    int64_t k = int64_t(std::fmod(whole, double(n)));
    if (k < 0)
        k += n;
    k &= kSteps - 1;
    return offsets[k] + (offsets[k + 1] - offsets[k]) * float(q - whole);
}

} // namespace Zel::Q2
