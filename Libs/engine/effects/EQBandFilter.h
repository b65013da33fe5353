#pragma once
#include "LatestValue.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// The click-free change of the EQ blocks: a change waits for the end of the
// block, then the values cross-fade along m, which falls from 1 towards the
// goal -0.2 by a one-pole step per sample and stops at 0 (884 samples at
// 44100 Hz with the coefficient 89.37601 / rate, about 20 ms at any rate).
struct EqFade {
    static constexpr float kGoal = -0.2f;
    static constexpr float kRateFactor = 89.37601f;

    float m = 0.0f;
    float coefficient = kRateFactor / 44100.0f;
    float goal = kGoal;
    bool running = false;

    // The coefficient for a sample rate (rates below 32000 count as 32000).
    static float coefficientFor(float sampleRate);
    // One sample's step; answers the new m.
    float step()
    {
        m = (goal - m) * coefficient + m;
        if (m < 0.0f)
            m = 0.0f;
        return m;
    }
};

// A design made on the control side, waiting for the audio side: each
// publish counts one change; the audio side takes the latest design once
// the counts differ (at a block end, never while a fade runs).
template <class Design>
struct PendingDesign {
    std::atomic<int32_t> changeCounter{0};
    int32_t appliedCounter = 0; // audio side
    LatestValue<Design> latest;

    // Neither side running: no change counted or waiting.
    void reset()
    {
        changeCounter.store(0, std::memory_order_relaxed);
        appliedCounter = 0;
        latest.reset(Design{});
    }
    // Control side.
    void publish(Design d)
    {
        d.change = changeCounter.load(std::memory_order_relaxed) + 1;
        latest.write() = d;
        latest.publish();
        changeCounter.store(d.change, std::memory_order_release);
    }
    // Audio side.
    bool waiting() const { return changeCounter.load(std::memory_order_acquire) != appliedCounter; }
    const Design* take()
    {
        if (!waiting() || !latest.take())
            return nullptr;
        appliedCounter = latest.read().change;
        return &latest.read();
    }
};

// One biquad band of up to five channels, designed from a frequency over
// the Nyquist frequency, a damping 1/Q, a gain in dB and a response type.
// Transposed direct form II in double precision.
//
// Threads: setup and getMagnitudes on the control side (one thread at a
// time), process and processSurround on the audio thread. A design made
// after initialisation is handed to the audio thread through a lock-free
// latest-value exchange and faded in after the current block; init and a
// bulk re-application with the initialised flag clear run while the audio
// thread does not process the band.
class EQBandFilter {
public:
    enum Type : int32_t {
        LowPass1 = 0,
        HighPass1 = 1,
        LowPass2 = 2,
        HighPass2 = 3,
        Peak = 4,
        LowShelf = 5,
        HighShelf = 6,
        Flat = 7, // and any other value
    };
    static constexpr int32_t kChannels = 5;

    // c0..c4 of y = c0 x + c1 x1 + c2 x2 + c3 y1 + c4 y2.
    struct Coefficients {
        float c[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    };
    // The settings of a band as setup keeps them: frequency over the Nyquist
    // frequency, damping 1/Q and gain limited, and active only when switched
    // in, of a type with a design and, for the level types, with a gain.
    struct Settings {
        float frequency = 0.5f;
        float damping = 1.0f;
        float gainDb = 0.0f;
        int32_t type = Flat;
        bool active = false;
    };
    // A design with its active flag and the change count it was made at.
    struct Design {
        Coefficients set;
        bool active = false;
        int32_t change = 0;
    };

    EQBandFilter() { init(44100.0f); }

    // Clears states and sets, stores max(sampleRate, 32000), and designs a
    // flat inactive band at once.
    void init(float sampleRate);
    // Clamps and stores the settings and designs the band: at once while the
    // initialised flag is clear, otherwise as the pending change.
    void setup(float frequency, float damping, float gainDb, int32_t type, bool active);
    // Filters two buffers (channels 0 and 1) in place.
    void process(float* left, float* right, int32_t frames);
    // Filters five buffers (channels 0 to 4) in place.
    void processSurround(float* const* channels, int32_t frames);
    // Linear magnitudes at the n + 1 frequencies f[0..n] (over the Nyquist
    // frequency), for display: designed in single precision at twice the
    // stored rate unless the rate is above 96000 Hz. Always true.
    bool getMagnitudes(const float* frequencies, float* magnitudes, int32_t n) const;

    // The design of the settings in double precision, rounded to float, and
    // whether it is active; the single-precision design of the curve.
    static Design design(float frequency, float damping, float gainDb, int32_t type, bool active);
    static Coefficients designSingle(float frequency, float damping, float gainDb, int32_t type);
    // What setup keeps of these settings. Pure: any thread.
    static Settings limited(float frequency, float damping, float gainDb, int32_t type, bool active);
    // getMagnitudes of a band with these settings at a sample rate (rates
    // below 32000 count as 32000), without a band. Pure: any thread.
    static void magnitudes(const Settings& settings, float sampleRate, const float* frequencies, float* magnitudes,
                           int32_t n);

    // True while a change waits or a fade runs (audio thread).
    bool isChanging() const { return fade.running || pending.waiting(); }

    // Control side: the latest settings and design.
    bool initialised = false;
    float sampleRate = 44100.0f;
    float frequency = 0.5f;
    float damping = 1.0f;
    float gainDb = 0.0f;
    int32_t type = Flat;
    bool latestActive = false;

    // Audio side.
    double states[2 * kChannels] = {};
    Coefficients current;
    Coefficients target;
    Coefficients difference;
    bool currentActive = false;
    bool targetActive = false;
    EqFade fade;

    // Handed from the control side to the audio side.
    PendingDesign<Design> pending;

private:
    template <int32_t N>
    void run(float* const* channels, int32_t frames);
    void filterSample(float* const* channels, int32_t N, int32_t i, const Coefficients& set);
    void flushStates();
};

// The EQs' output gain stage: a gain in dB faded like an EQ band, with the
// same threading.
class SmoothedGain {
public:
    struct Design {
        float gain = 1.0f;
        bool active = false;
        int32_t change = 0;
    };

    // Not initialised, no change pending, the fade coefficient for the rate,
    // then 0 dB at once and the initialised flag set.
    void reset(float sampleRate);
    // Clamps to -48..48 dB (|dB| < 0.1 is 0 dB and inactive) and sets the
    // gain: at once while the initialised flag is clear, else as pending.
    void setGainDb(float dB);
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t frames);
    void processSurround(const float* const* inputs, float* const* outputs, int32_t frames);
    bool isChanging() const { return fade.running || pending.waiting(); }

    bool initialised = false;
    float gainDb = 0.0f;

    float current = 1.0f;
    float base = 1.0f;
    float difference = 0.0f;
    bool currentActive = false;
    bool baseActive = false;
    EqFade fade{0.0f, 0.002026667f};

    PendingDesign<Design> pending;

private:
    void run(const float* const* inputs, float* const* outputs, int32_t n, int32_t frames);
};

} // namespace Zel::Q2
