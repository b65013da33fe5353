#pragma once
#include "q2Sample.h"

#include <cstdint>
#include <vector>

namespace Zel::Q2 {

// Every D-th output (from 0) of a half-band low-pass at cut-off 1/D over the
// signal: ceil(frames / D) samples at rate / D.
std::vector<float> decimateForPitch(const float* signal, int32_t frames, int32_t factor);

// The pitch curve of a mono signal, one point per 256 frames ('PitA'), as a
// new record in front of `next` (the caller makes it the chain's head).
// Rates above 15 kHz are decimated to about 7.2 kHz and tracked by a long
// and a short window; lower rates are tracked directly. Preparing thread.
PitchAnalysis* computePitchAnalysis(const float* signal, int32_t frames, float sampleRate,
                                    Sample::Metadata* next = nullptr);

} // namespace Zel::Q2
