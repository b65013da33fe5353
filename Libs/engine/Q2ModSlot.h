#pragma once
#include "zelModMatrix.h"

// Modulation slots: one route from a source value, optionally shaped by a
// modifier value or a modifier function, into a destination value. The
// synthesizer base keeps 18 per voice (the patch's two LFO routings and 16
// matrix rows); other players set up their own slots the same way.
namespace Zel::Q2 {

// One slot. Field by field: function (_apply; null for the plain rule),
// source (_src), modifier (_via; the slot's own scale when there is no
// modifier), scale (_param), depth (_scale), destination (_dst), state1,
// state2, state3 (_state, _state2, _base). The plain rule adds
// (modifier * scale + depth) * source to the destination.
using ModSlot = ModRoute;

// What slot set-up needs of its owner: the modifier time base
// ln(100 / control rate), set in the owner's prepare, and the owner's random
// generator (Drift).
using ModSlotContext = ModRouteContext;

// Configures a slot from a source pointer S, a modifier pointer M (null for
// none, and for modifier functions), an amount a (0..1), a destination
// pointer D (null: the context's sink), a depth x and a route kind k: the
// modifier number for modifier functions (33..50), 1 or 2 for gain routes
// without one, 3 and 4 for an owner's fixed gain routes, plus 256 or 512 for
// gain variants aimed at an amplitude. Stateful modifiers keep their state
// while the slot keeps the same function.
void setupModSlot(ModSlot& slot, ModSlotContext& context, const float* source, const float* modifier, float amount,
                  float* destination, float depth, int kind);

// Evaluates slots in order.
inline void evaluateModSlots(ModSlot* slots, int count)
{
    for (int i = 0; i < count; ++i)
        slots[i].apply();
}

} // namespace Zel::Q2
