#pragma once
#include <cstdint>
#include <vector>

#include "File/ErrorCode.h"

// A channel's peak meter: the largest magnitude seen, a held peak that
// falls back to the level after the hold time, and a level that decays by a
// factor per frame. Updated on the thread that processes the mixer delay
// buffer (the audio thread in the sampler): no allocation, no lock.
struct PeakMeter {
    int32_t hold = 0;      // frames left until the held peak falls back
    double heldPeak = 0.0;
    double peak = 0.0;
    double level = 0.0;

    // The hold length in frames and the decay factor per frame.
    struct Settings {
        int32_t holdFrames;
        double decayFactor;
    };
    // The library's values now (hold time and falloff at its sample rate).
    static Settings librarySettings();

    // Updates the meter from count samples (magnitudes).
    void process(const float* samples, int32_t count, const Settings& s);
    void process(const float* samples, int32_t count) { process(samples, count, librarySettings()); }
    // count frames of silence, without reading samples.
    void decay(int32_t count, const Settings& s);
    void decay(int32_t count) { decay(count, librarySettings()); }

private:
    void step(double v, const Settings& s)
    {
        if (v >= peak) {
            peak = heldPeak = level = v;
            hold = s.holdFrames;
        } else if (v >= heldPeak) {
            heldPeak = level = v;
            hold = s.holdFrames;
        } else {
            level = v >= level ? v : level * s.decayFactor;
            if (--hold <= 0) {
                heldPeak = level;
                hold = s.holdFrames;
            }
        }
    }
};

// x to the power n by repeated squaring; the reciprocal for negative n.
double integerPower(double x, int32_t n);

// Meter c reads channel c (frames first .. first + count - 1) for every
// channel that has a meter; meters beyond the channels decay by count
// frames; channels beyond the meters are not measured. Answers 0.
ErrorCode updateMeters(std::vector<PeakMeter>& meters, int32_t channels, const float* const* data, int32_t first,
                       int32_t count);
