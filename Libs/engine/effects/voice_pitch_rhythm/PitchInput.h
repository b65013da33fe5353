#pragma once
#include "Q2StreamManager.h"

#include <cstdint>

namespace Zel::Q2 {

// One-pole coefficient for a corner frequency fc: e (2 pi + 17.7 (e^2 - e))
// with e = fc / sampleRate.
float pitchOnePole(float fc, float sampleRate);

// The input pipeline of the pitch-correction modules: a 25 Hz double
// one-pole high-pass, the full-rate history, and every fourth sample the
// mean of four through two 4800 Hz one-poles into the decimated history.
// Both histories are written backwards: the sample n samples old sits at
// (write index + n) mod length.
//
// Threads: allocate while nothing processes; push and the reads on the
// audio thread.
struct PitchInput {
    AudioBuffer full, decimated; // 2 guard floats each
    int32_t fullLength = 1, decimatedLength = 1;
    int32_t fullWrite = 0, decimatedWrite = 0;
    float accumulator = 0.0f;
    int32_t counter = 0;
    float p1 = 0.0f, p2 = 0.0f, k25 = 0.0f;
    float d1 = 0.0f, d2 = 0.0f, k4800 = 0.0f;

    // Histories of fullLength and a quarter of it, zeroed; the coefficients
    // for the rate; every state cleared.
    void allocate(int32_t fullLength, float sampleRate);
    // Zeroed histories and states, write indices 0.
    void clear();
    void push(float x);

    // Samples k samples old (any k: the index wraps).
    float fullAt(int32_t k) const { return full.data[wrap(fullWrite + k, fullLength)]; }
    float decimatedAt(int32_t k) const { return decimated.data[wrap(decimatedWrite + k, decimatedLength)]; }

    static int32_t wrap(int32_t i, int32_t length)
    {
        const int32_t r = i % length;
        return r < 0 ? r + length : r;
    }
};

} // namespace Zel::Q2
