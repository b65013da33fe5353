#pragma once
#include "Q2StreamManager.h"
#include "ReverbChangeFade.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

constexpr int32_t kReflectionTaps = 8;

// One channel's line: requested settings (parameter side) and the
// applied ones (audio side, taken over at a swap).
class ReflectionTapLine {
public:
    ReflectionTapLine() = default;
    ReflectionTapLine(const ReflectionTapLine&) = delete;
    ReflectionTapLine& operator=(const ReflectionTapLine&) = delete;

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
    std::atomic<int32_t> tapDelays[kReflectionTaps] = {};
    std::atomic<float> tapGains[kReflectionTaps] = {};
    std::atomic<bool> requestedTapsOn{false};

    // applied (audio side)
    bool tapsOn = false;
    int32_t tailFeedOffset = 0;
    int32_t tapOffsets[kReflectionTaps] = {};
    float lastSum = 0.0f;
    float gains[kReflectionTaps] = {};

    float* data = nullptr;
    int32_t size = 0;
    int32_t sizeMinusOne = -1;
    int32_t writeIndex = 0;
    AudioBuffer storage;
};

// First stage of the algorithmic reverbs, for Lines channels (2: the stereo
// reverb, 5: the surround reverb in network order L, R, C, Ls, Rs). Per
// channel one circular line of 0.5 s gives (a) the input delayed by pre-delay
// + reverb delay, the feed of the tail, and (b) the early reflections: eight
// weighted taps at pre-delay + a tap time of one of fifteen room patterns,
// scaled by the length.
//
// Rates below 32 kHz are taken as 32 kHz (the block then runs slower in real
// time). Changes made while audio runs are swapped in behind a fade of the
// block's whole output.
//
// Threads: init() while no audio runs; the setters on the parameter side;
// process(), clear() and the state queries on the audio side.
template <int32_t Lines>
class BasicEarlyReflections {
public:
    using TapLine = ReflectionTapLine;
    static constexpr int32_t kLines = Lines;
    static constexpr int32_t kTaps = kReflectionTaps;
    static constexpr int32_t kPatterns = 15; // room types 1..15; 0 and others are off
    static constexpr float kMaxDelaySeconds = 0.249f;

    BasicEarlyReflections();

    // Lines of 2 + trunc(0.5 * rate) samples, cleared; pre-delay and reverb
    // delay 0, length 1, room type off, all applied; then deferred mode.
    void init(float sampleRate);

    // Parameter side; each acts on every line. Delays take the squared
    // normalised value: trunc(rate * 0.249 * v) samples, within the line.
    void setPreDelay(float v);
    void setReverbDelay(float v);
    // "ER Length" 0..1: the pattern times scale by 0.99 v + 0.01.
    void setSpread(float v);
    void setType(int32_t roomType);
    // Deferred (the default after init): setters record requests that process
    // swaps in behind a fade. Off: setters apply at once (set-up only).
    void setDeferred(bool on) { fade.setDeferred(on); }

    // Audio side. io[k] (line k's input) is overwritten with the tail feed;
    // sums[k] receives the reflection sum while the taps are on and is not
    // touched otherwise.
    void process(float* const* io, float* const* sums, int32_t frames);
    // The stereo form: a, b left and right, c, d their sums.
    void process(float* a, float* b, float* c, float* d, int32_t frames)
        requires(Lines == 2)
    {
        float* io[2] = {a, b};
        float* sums[2] = {c, d};
        process(io, sums, frames);
    }
    // Audio side: zeroes every line with its write position and sum and the
    // fade gain, offset and scale.
    void clear();

    // Audio side: a change waits or a fade runs.
    bool hasPendingWork() const { return fade.hasWork(); }
    // Whether process forms the reflection sums: on after init (also for room
    // type off, whose sums are 0), then taken from the first line at each swap.
    bool tapsOn() const { return reflectionsOn; }

    float sampleRate() const { return rate; }
    int32_t roomType() const { return type; }
    const TapLine& line(int32_t channel) const { return lines[channel]; }
    ReverbChangeFade& changeFade() { return fade; }
    const ReverbChangeFade& changeFade() const { return fade; }

private:
    int32_t delaySamples(float v) const;
    // Requested tap delays, gains and taps-on of every line from type and spread.
    void buildTaps();
    void applyAll();
    template <class Write>
    void request(Write&& write);
    template <bool Taps, bool Fading>
    void run(float* const* io, float* const* sums, int32_t frames);

    float rate = 44100.0f;
    float spread = 1.0f;
    int32_t type = 0;
    bool reflectionsOn = true;
    ReverbChangeFade fade;
    TapLine lines[Lines];
};

using EarlyReflections = BasicEarlyReflections<2>;
using SurroundEarlyReflections = BasicEarlyReflections<5>;

extern template class BasicEarlyReflections<2>;
extern template class BasicEarlyReflections<5>;

} // namespace Zel::Q2
