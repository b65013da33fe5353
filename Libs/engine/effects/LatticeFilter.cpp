/*
 * Runs an all-pole lattice filter and derives its reflection coefficients from an autocorrelation
 * by the Levinson-Durbin recursion. processBlock and tick both advance the filter one sample at a
 * time through the shared step, over state rows sized by resize.
 */
#include "LatticeFilter.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

void LatticeFilter::resize(const float* newCoefficients, int32_t newOrder, const float* newGain, int32_t newRows)
{
    coefficients = newCoefficients;
    gain = newGain;
    if (newOrder == order && newRows == rows && states)
        return;
    rows = newRows > 0 ? newRows : 0;
    order = newOrder > 0 ? newOrder : 0;
    rowCounter = 0;
    // make_unique<float[]> zero-initialises, so new state starts silent.
    states = std::make_unique<float[]>(size_t(rows + 2) * size_t(order + 1));
    extraRows[0] = row(rows);
    extraRows[1] = row(rows + 1);
}

void LatticeFilter::processBlock(float* buffer)
{
    if (!states || rows <= 0 || !gain || (order > 0 && !coefficients))
        return;
    const float g = *gain;
    for (int32_t n = 0; n < kBlock; ++n)
        buffer[n] = step(buffer[n], g);
}

float LatticeFilter::step(float x, float g)
{
    float* s = states.get();
    if (rows > 1) {
        // The counter moves before use, so after resize or clear the first sample takes row 1, and
        // row 0 comes after row rows − 1.
        if (++rowCounter >= rows)
            rowCounter = 0;
        s = row(rowCounter);
    }
    const float* k = coefficients;
    float v = g * x;
    // Working from the top stage down, stage i reads s[i] before stage i − 1 overwrites it with
    // its own new backward value.
    for (int32_t i = order - 1; i >= 0; --i) {
        v = v - k[i] * s[i];
        s[i + 1] = k[i] * v + s[i];
    }
    s[0] = v;
    return v;
}

float LatticeFilter::tick(float x)
{
    if (!states || rows <= 0 || !gain || (order > 0 && !coefficients))
        return 0.0f;
    return step(x, *gain);
}

void LatticeFilter::clear()
{
    if (states)
        std::fill(states.get(), states.get() + size_t(rows + 2) * size_t(order + 1), 0.0f);
    rowCounter = 0;
}

float computeLpcCoefficients(float* k, const float* R)
{
    constexpr int kOrder = 48;
    float alpha[kOrder] = {};
    float next[kOrder] = {};
    float E = 1.001f * R[0];
    for (int i = 0; i < kOrder; ++i) {
        float acc = -R[i + 1];
        for (int j = 0; j < i; ++j)
            acc -= alpha[j] * R[i - j];
        k[i] = acc;
        if (std::fabs(E) < 1e-20f)
            return 0.0f;
        k[i] = acc / E;
        next[i] = k[i];
        // next keeps the update apart, so every term reads the previous alpha.
        for (int j = 0; j < i; ++j)
            next[j] = alpha[j] + k[i] * alpha[i - 1 - j];
        for (int j = 0; j <= i; ++j)
            alpha[j] = next[j];
        E = E * (1.0f - k[i] * k[i]);
    }
    return E >= 1e-20f ? std::sqrt(E) : 0.0f;
}

} // namespace Zel::Q2
