/*
 * Conditions input for pitch analysis, one sample at a time: a high-pass, a backwards-written
 * full-rate history, and every fourth sample a low-passed average into the decimated history.
 */
#include "PitchInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

float pitchOnePole(float fc, float sampleRate)
{
    const float e = fc / sampleRate;
    // The cubic term corrects the linear 2 pi e approximation; at 25 Hz and 44100 Hz the result is
    // close to 0.00356.
    return e * (6.2831855f + 17.7f * (e * e - e));
}

void PitchInput::allocate(int32_t length, float sampleRate)
{
    // A length of at least 4 keeps the decimated history at one sample or more.
    fullLength = std::max(length, 4);
    decimatedLength = std::max(fullLength / 4, 1);
    full.resize(fullLength, 2);
    decimated.resize(decimatedLength, 2);
    k25 = pitchOnePole(25.0f, sampleRate);
    k4800 = pitchOnePole(4800.0f, sampleRate);
    clear();
}

void PitchInput::clear()
{
    if (full.data)
        std::memset(full.data, 0, sizeof(float) * size_t(full.size()));
    if (decimated.data)
        std::memset(decimated.data, 0, sizeof(float) * size_t(decimated.size()));
    fullWrite = decimatedWrite = 0;
    accumulator = 0.0f;
    counter = 0;
    p1 = p2 = d1 = d2 = 0.0f;
}

void PitchInput::push(float x)
{
    p1 += (x - p1) * k25;
    // The second stage takes the input less the first low-pass, so h is what is left once both
    // low-passed parts are removed.
    p2 += (x - p1 - p2) * k25;
    const float h = x - p1 - p2;
    // Decrementing before the write puts the newest sample at fullWrite, which is age 0 for
    // fullAt.
    if (--fullWrite < 0)
        fullWrite = fullLength - 1;
    full.data[fullWrite] = h;
    accumulator += h;
    if (++counter < 4)
        return;
    // Values below 1e-8 are flushed to zero so the filter states do not drift into denormals.
    const float s = std::fabs(accumulator) < 1e-8f ? 0.0f : accumulator;
    accumulator = 0.0f;
    counter = 0;
    // 0.25 s is the mean of the four summed samples.
    d1 += (0.25f * s - d1) * k4800;
    d2 += (d1 - d2) * k4800;
    if (std::fabs(d1) < 1e-8f)
        d1 = 0.0f;
    if (std::fabs(d2) < 1e-8f)
        d2 = 0.0f;
    if (--decimatedWrite < 0)
        decimatedWrite = decimatedLength - 1;
    decimated.data[decimatedWrite] = d2;
}

} // namespace Zel::Q2
