#pragma once
#include "zelEnvelopeTime.h"

// The process-wide envelope-time types that the synthesizer base, the sampler
// part and single instruments bind their tables to. They are the objects
// defined beside their classes (Q2EnvelopeTime::upTo100s() and the like),
// named here beside the engine's other shared types and built while the
// library loads.
namespace Zel::Q2::ModulationTypes {

// 0 to 100 s: synthesizer and sampler "Delay", "GlideTime" and envelope
// times; AudioInputSynth and Stretcher "Attack", "FiltAttack"
const Q2EnvelopeTime& envelopeTimeTo100s();
// 0 to 30 s: decay and release times of AudioInputSynth, Stretcher, SlicePlayer
const Q2EnvelopeTime& envelopeTimeTo30s();
// 0 to 800 sixteenths: installed in place of an envelope time while synced
const Q2EnvelopeTimeSync& syncedEnvelopeTime();

} // namespace Zel::Q2::ModulationTypes
