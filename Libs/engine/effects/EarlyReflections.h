#pragma once
#include "Q2StreamManager.h"
#include "ReverbChangeFade.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// First stage of the algorithmic reverbs. Per channel one circular line of
// 0.5 s gives (a) the input delayed by pre-delay + reverb delay, the feed of
// the tail, and (b) the early reflections: eight weighted taps at pre-delay
// + a tap time of one of fifteen room patterns, scaled by the length.
//
// Rates below 32 kHz are taken as 32 kHz (the block then runs slower in real
// time). Changes made while audio runs are swapped in behind a fade of the
// block's whole output.
//
// Threads: init() while no audio runs; the setters on the parameter side;
// process(), clear() and the state queries on the audio side.
class EarlyReflections {
public:
    static constexpr int32_t kTaps = 8;
    static constexpr int32_t kPatterns = 15; // room types 1..15; 0 and others are off
    static constexpr float kMaxDelaySeconds = 0.249f;

    // One channel's line: requested settings (parameter side) and the
    // applied ones (audio side, taken over at a swap).
    class TapLine {
    public:
        TapLine() = default;
        TapLine(const TapLine&) = delete;
        TapLine& operator=(const TapLine&) = delete;

        // A zeroed line of `size` samples.
        void allocate(int32_t size);
        // Applied offsets and gains from the requested values; last sum 0.
        void applySettings();
        // Zeroes the line, its write index and last sum.
        void clear();

        // Offset o reads the input of o samples ago; 0 is the sample just
        // written.
        float read(int32_t o) const
        {
            int32_t index = writeIndex + o;
            if (index > sizeMinusOne)
                index -= size;
            return data[index];
        }

        // requested (written by the parameter side)
        std::atomic<int32_t> preDelay{0};
        std::atomic<int32_t> reverbDelay{0};
        std::atomic<int32_t> tapDelays[kTaps] = {};
        std::atomic<float> tapGains[kTaps] = {};
        std::atomic<bool> requestedTapsOn{false};

        // applied (audio side)
        bool tapsOn = false;
        int32_t tailFeedOffset = 0;
        int32_t tapOffsets[kTaps] = {};
        float lastSum = 0.0f;
        float gains[kTaps] = {};

        float* data = nullptr;
        int32_t size = 0;
        int32_t sizeMinusOne = -1;
        int32_t writeIndex = 0;
        AudioBuffer storage;
    };

    EarlyReflections();

    // Lines of 2 + trunc(0.5 * rate) samples, cleared; pre-delay and reverb
    // delay 0, length 1, room type off, all applied; then deferred mode.
    void init(float sampleRate);

    // Parameter side. Delays take the squared normalised value: trunc(rate *
    // 0.249 * v) samples, within the line.
    void setPreDelay(float v);
    void setReverbDelay(float v);
    // "ER Length" 0..1: the pattern times scale by 0.99 v + 0.01.
    void setSpread(float v);
    void setType(int32_t roomType);
    // Deferred (the default after init): setters record requests that process
    // swaps in behind a fade. Off: setters apply at once (set-up only).
    void setDeferred(bool on) { fade.setDeferred(on); }

    // Audio side. a and b (left, right input) are overwritten with the tail
    // feed; c and d receive the reflection sums while the taps are on and are
    // not touched otherwise.
    void process(float* a, float* b, float* c, float* d, int32_t frames);
    // Audio side: zeroes both lines with their write positions and sums and
    // the fade gain, offset and scale.
    void clear();

    // Audio side: a change waits or a fade runs.
    bool hasPendingWork() const { return fade.hasWork(); }
    // Whether process forms the reflection sums: on after init (also for room
    // type off, whose sums are 0), then taken from the left line at each swap.
    bool tapsOn() const { return reflectionsOn; }

    float sampleRate() const { return rate; }
    int32_t roomType() const { return type; }
    const TapLine& line(int32_t channel) const { return channel == 0 ? left : right; }
    ReverbChangeFade& changeFade() { return fade; }
    const ReverbChangeFade& changeFade() const { return fade; }

private:
    int32_t delaySamples(float v) const;
    // Requested tap delays, gains and taps-on of both lines from type and spread.
    void buildTaps();
    void applyBoth();
    template <class Write>
    void request(Write&& write);
    template <bool Taps, bool Fading>
    void run(float* a, float* b, float* c, float* d, int32_t frames);

    float rate = 44100.0f;
    float spread = 1.0f;
    int32_t type = 0;
    bool reflectionsOn = true;
    ReverbChangeFade fade;
    TapLine left;
    TapLine right;
};

} // namespace Zel::Q2
