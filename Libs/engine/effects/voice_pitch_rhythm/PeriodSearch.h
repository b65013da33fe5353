#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zel::Q2 {

struct PitchInput;

// Offset of a peak from its centre sample, from the values left of, at and
// right of it: a parabola-like fit limited to -1..1.
float peakOffset(float left, float centre, float right);

// The period search shared by the pitch-correction voice and the period
// finder: a normalised average magnitude difference on the decimated history,
// coarse lags first, then every lag around the coarse peaks, then an octave
// check. Lags are in decimated samples.
//
// Threads: resize while nothing processes; everything else on the audio
// thread.
class PeriodSearch {
public:
    // What the two users do differently.
    struct Rule {
        enum Offset : int32_t {
            Whole,      // the lag as found
            Rounded,    // moved by the peak offset, rounded to a whole lag
            Fractional, // moved by the peak offset
        };
        float peakFloor;  // a coarse peak must exceed this
        bool weightByLag; // longer lags count up to twice in the confidence
        Offset offset;
    };
    struct Result {
        float lag = 0.0f; // 0: nothing found
        float confidence = 0.0f;
    };

    // Similarity entries 20 + int(sampleRate / 55) and the lag thresholds
    // for the rate (allocates).
    void resize(float sampleRate);
    // Bounds and adaptive range.
    void setBounds(float largest, float smallest);
    void restartRange();
    // The adaptive range 2 % of the way towards [0.1675, 0.375] x a full-rate
    // period, or towards the bounds when period <= 0; never past the bounds.
    void adapt(float period);

    // Similarity 0..1 of the decimated history at `lag` from delay / 4 on;
    // a hint > 0 inside the adaptive range penalises lags away from it.
    float similarity(const PitchInput& input, int32_t lag, int32_t hint, float delay) const;
    Result find(const PitchInput& input, float delay, int32_t hint, const Rule& rule);

    // Coarse step and sample step choices: sampleRate / 480, 640, 960, 1920, 3200.
    int32_t thresholds[5] = {91, 68, 45, 22, 13};
    float largestBound = 100.0f, smallestBound = 10.0f;
    float largest = 100.0f, smallest = 10.0f;

private:
    struct Entry {
        float similarity = 0.0f;
        bool peak = false;
    };
    Entry* entry(int32_t lag) { return lag >= 0 && lag < int32_t(entries.size()) ? &entries[size_t(lag)] : nullptr; }
    float evaluate(const PitchInput& input, int32_t lag, int32_t hint, float delay);

    std::vector<Entry> entries;
};

} // namespace Zel::Q2
