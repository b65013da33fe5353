#pragma once
#include <cstdint>
#include <memory>

namespace Zel::Q2 {

// An all-pole lattice filter over fixed blocks of 720 samples. The gain and
// the reflection coefficients stay the user's and are read at every block.
// With several state rows the block holds interleaved streams: each sample
// takes the next row, and the row counter runs on across blocks. Resizing
// allocates (control side only); processing does not.
class LatticeFilter {
public:
    static constexpr int32_t kBlock = 720;

    // Keeps the pointers; a new order or row count replaces and clears the
    // state array ((rows + 2) (order + 1) floats, two extra rows at the end).
    void resize(const float* coefficients, int32_t order, const float* gain, int32_t rows);
    // Filters kBlock samples in place.
    void processBlock(float* buffer);
    // One sample on the next row (the same step as processBlock's).
    float tick(float x);
    // Zeroes every row.
    void clear();

    int32_t getRows() const { return rows; }
    int32_t getOrder() const { return order; }
    int32_t getRowCounter() const { return rowCounter; }
    float* row(int32_t r) { return states.get() + size_t(r) * size_t(order + 1); }

    float* extraRows[2] = {}; // rows S and S + 1 (the per-sample vocal variant's)

private:
    float step(float x, float g);

    int32_t rows = 0;
    int32_t rowCounter = 0;
    int32_t order = -1;
    const float* gain = nullptr;
    const float* coefficients = nullptr;
    std::unique_ptr<float[]> states;
};

// Levinson-Durbin recursion in float: 48 reflection coefficients k[0..47]
// from the autocorrelation R[0..48] (R[0] lifted by 0.1 %). Answers the
// residual gain sqrt(E), or 0 when the error falls below 1e-20 (then k[i]
// holds the raw accumulator and later coefficients are left as they were).
float computeLpcCoefficients(float* k, const float* R);

} // namespace Zel::Q2
