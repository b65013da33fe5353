#include "zelSharedModTypes.h"

namespace Zel::Q2::ModulationTypes {

const Q2EnvelopeTime& envelopeTimeTo100s() { return Q2EnvelopeTime::upTo100s(); }
const Q2EnvelopeTime& envelopeTimeTo30s() { return Q2EnvelopeTime::upTo30s(); }
const Q2EnvelopeTimeSync& syncedEnvelopeTime() { return Q2EnvelopeTimeSync::shared(); }

namespace {
// Built at load time, so that no audio-thread caller is the first to ask.
[[maybe_unused]] const Q2EnvelopeTime& envelopeTimeTo100sAtLoad = envelopeTimeTo100s();
[[maybe_unused]] const Q2EnvelopeTime& envelopeTimeTo30sAtLoad = envelopeTimeTo30s();
[[maybe_unused]] const Q2EnvelopeTimeSync& syncedEnvelopeTimeAtLoad = syncedEnvelopeTime();
} // namespace

} // namespace Zel::Q2::ModulationTypes
