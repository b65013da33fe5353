/*
 * Builds one table of windowed-sinc interpolation rows, each normalised to sum to one, for every
 * sub-table and phase. Sub-table i stretches the kernel by 1 + i/8 for a lower cutoff, and in
 * sub-table 0 whole-frame phases are a single 1. segmentSincTable builds the table once on first
 * use, which builtAtLoad triggers while the library loads.
 */
#include "dorvDoc/SegmentSincTable.h"

#include <cmath>
#include <memory>

namespace {

std::unique_ptr<SegmentSincTable> buildTable()
{
    auto table = std::make_unique<SegmentSincTable>(); // cleared
    for (int i = 0; i < kSincSubTables; ++i) {
        for (int j = 0; j < kSincPhases; ++j) {
            SincRow& row = (*table)[size_t(i)][size_t(j)];
            // Phase j sits j/32 - 1 frames off the centre tap 10, so j = 32 gives 0.
            const double d = j / 32.0 - 1.0;
            if (i == 0 && d == std::floor(d)) {
                row[size_t(int(d) + 10)] = 1.0f;
                continue;
            }
            double sum = 0.0;
            for (int k = 0; k < kSincTaps; ++k) {
                const double x = (k - 10 - d) * M_PI;
                const double window = 0.52 + 0.48 * std::cos(x * 0.1);
                const double y = x / (1.0 + i * 0.125);
                row[size_t(k)] = float(y == 0.0 ? window : window * std::sin(y) / y);
                sum += row[size_t(k)];
            }
            for (float& tap : row)
                tap = float(double(tap) / sum);
        }
    }
    return table;
}

// Filled while the library loads, before any read.
[[maybe_unused]] const SegmentSincTable& builtAtLoad = segmentSincTable();

} // namespace

const SegmentSincTable& segmentSincTable()
{
    static const std::unique_ptr<SegmentSincTable> table = buildTable();
    return *table;
}
