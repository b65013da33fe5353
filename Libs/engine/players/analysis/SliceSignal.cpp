/*
 * Signal helpers for slicing. reduceWaveform sums channels into one mono float array at full scale
 * 1. findOnsetFrame moves an estimated onset to the first frame where the signal jumps.
 * findSliceEnd moves a slice end to a point of local symmetry and returns a value that falls as
 * the slice gets longer.
 */
#include "BeatAnalysis.h"

#include "SampleData.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// Signal helpers of the beat analysis: the mono reduction, onset refinement
// and slice ends.

namespace Zel::Q2 {

std::unique_ptr<float[]> reduceWaveform(const void* data, int bits, int channels, int32_t frames)
{
    // The array always has max(frames, 0) zero-initialised entries, left as zeros when there is no
    // data.
    auto out = std::make_unique<float[]>(size_t(std::max(frames, 0)));
    if (!data || channels <= 0)
        return out;
    const SampleData in{data, bits};
    for (int32_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += in.unit(size_t(i) * size_t(channels) + size_t(c));
        out[size_t(i)] = sum;
    }
    return out;
}

int32_t findOnsetFrame(const float* x, int32_t frames, int32_t centre, int32_t span)
{
    const int32_t f = centre - span;
    // The step at frame k needs frame k - 1, so a window that would start before frame 1 gives
    // frame 0.
    if (f < 1)
        return 0;
    const int32_t g = centre - span / 2;
    const int32_t end = std::min(centre + span, frames);
    // e and d are the largest step and level in the first half of the window, and q is the largest
    // step from g to the end. If the early part already steps as much, the centre stays.
    float e = 0.0f, d = 0.0f, q = 0.0f;
    for (int32_t k = f; k < g && k < frames; ++k) {
        e = std::max(e, std::fabs(x[k] - x[k - 1]));
        d = std::max(d, std::fabs(x[k]));
    }
    for (int32_t k = g; k < end; ++k)
        q = std::max(q, std::fabs(x[k] - x[k - 1]));
    if (e >= q)
        return centre;
    // For example, e = 0.1 and q = 0.8 give step 0.2, while e = 0.3 and q = 0.8 give step 0.55.
    const float step = e >= 0.25f * q ? (e + q) / 2.0f : 2.0f * e;
    const float level = 2.0f * d;
    for (int32_t k = g; k < end; ++k)
        if (std::fabs(x[k] - x[k - 1]) > step || std::fabs(x[k]) > level)
            return k;
    return centre + span;
}

float findSliceEnd(const float* signal, const Sample& sample, float rate, int32_t a, int32_t& z, int32_t w)
{
    // Slices shorter than three windows are left unchanged and give 0.
    if (z - a < 3 * w)
        return 0.0f;
    const int32_t h = w / 2;
    const int32_t e = z - h - 1;
    const int32_t s = e - std::min(int32_t(0.05 * double(rate)), (e - a) / 4);

    // The signal over frames s - h .. e + h; frames outside the sample read 0.
    const int32_t first = s - h, count = e + h - first + 1;
    std::vector<float> p(size_t(std::max(count, 0)), 0.0f);
    // A mono signal is read up to sample.frames; otherwise the raw interleaved data is summed over
    // channels up to the stored frames. Out-of-range frames stay 0.
    const int32_t stored = signal ? sample.frames : storedFrames(sample);
    const SampleData in = sampleData(sample);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t frame = first + i;
        if (frame < 0 || frame >= stored)
            continue;
        if (signal) {
            p[size_t(i)] = signal[frame];
            continue;
        }
        float sum = 0.0f;
        for (int32_t c = 0; c < sample.channels; ++c)
            sum += in.raw(size_t(frame) * size_t(sample.channels) + size_t(c));
        p[size_t(i)] = sum;
    }

    int32_t winner = s;
    float best = std::numeric_limits<float>::infinity();
    for (int32_t i = s; i <= e; ++i) {
        const int32_t at = i - first;
        float sum = 0.0f;
        // This sum measures how far the signal around i is from mirror-symmetric. The most
        // symmetric frame wins, the earliest one on ties.
        for (int32_t l = -h; l < h; ++l)
            sum += std::fabs(p[size_t(at + l)] - p[size_t(at - l)]);
        if (sum < best) {
            best = sum;
            winner = i;
        }
    }
    z = winner + h;
    // For example, rate 44100 and a slice of 44100 frames give 0.2.
    return std::min(0.2f * rate / float(z - a), 0.35f);
}

} // namespace Zel::Q2
