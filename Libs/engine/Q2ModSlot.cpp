/*
 * Forwards slot set-up unchanged to bindModRoute, so the two share every configuration rule.
 */
#include "Q2ModSlot.h"

namespace Zel::Q2 {

void setupModSlot(ModSlot& slot, ModSlotContext& context, const float* source, const float* modifier, float amount,
                  float* destination, float depth, int kind)
{
    bindModRoute(slot, context, source, modifier, amount, destination, depth, kind);
}

} // namespace Zel::Q2
