#pragma once
#include <array>

// Windowed-sinc interpolation kernels of the segment reads: 16 sub-tables
// (cutoff 1 / (1 + i/8) of the full band), each of 33 phase rows (fraction
// j/32; row 32 lets phase 31 blend with the next row) of 20 taps. A row
// applied to input samples n .. n + 19 gives the value at n + 9 + j/32; each
// row sums to 1, and rows 0 and 32 of sub-table 0 are pure delays.
//
// Built while the library loads, read-only afterwards: every thread reads
// it without a lock. Not the clip reader's 8-tap table.
constexpr int kSincSubTables = 16;
constexpr int kSincPhases = 33;
constexpr int kSincTaps = 20;

using SincRow = std::array<float, kSincTaps>;
using SegmentSincTable = std::array<std::array<SincRow, kSincPhases>, kSincSubTables>;

const SegmentSincTable& segmentSincTable();
