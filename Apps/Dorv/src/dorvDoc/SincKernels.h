#pragma once
#include <cstdint>

class ClipDoc;

// Windowed-sinc interpolation of one sample of 32-bit float input through
// the segment sinc table. A position holds the sample index i in its high
// 32 bits and the fraction in its low 32 bits (2^32 = one sample); the
// kernel reads exactly input[i] .. input[i + 19] (no bounds test: the caller
// places its buffer) and answers the signal at i + 9 + fraction. The top 5
// fraction bits choose the phase row, the other 27 blend it with the next
// row. Real-time safe: no allocation, no lock.
using SincPosition = uint64_t;

// Sub-table 0 (the full band).
float interpolateSinc(const float* input, SincPosition position);
// Sub-table 0 .. 15 (lower cutoffs for downsampling).
float interpolateSincInTable(int subTable, const float* input, SincPosition position);
// Two channels at one position.
void interpolateSincStereo(const float* input1, const float* input2, SincPosition position, float* output1,
                           float* output2);

// The master channels of the clip's regions (bit n: channel n): a file adds
// the channels its "MasterChannels" header value lists, or all its channels
// when it lists none, in both cases only channels it has. 0 without regions.
uint64_t masterChannelMask(const ClipDoc& clip);
