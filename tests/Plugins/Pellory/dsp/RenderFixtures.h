#pragma once
#include "FilterFamilies.h"
#include "FixedPos.h"
#include "SegmentReader.h"
#include "VoiceRenderContext.h"

#include "zelRandom.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

// Fixtures of the voice render kernel's tests and benchmarks: synthesised
// windows and samples, a voice that logs its control steps, output and send
// buses. No test framework here, so the benchmarks share it.
namespace Pellory::test {

// Calls f(std::integral_constant<int, N>) for N = 1 to 8.
template <class F>
void forEachChannelCount(F&& f)
{
    [&]<int... I>(std::integer_sequence<int, I...>) {
        (f(std::integral_constant<int, I + 1>{}), ...);
    }(std::make_integer_sequence<int, 8>{});
}

// Frame f, channel c = f + 1000 c, as many frames of `channels` as fit.
inline void fillRampWindow(SegmentReader& r, int channels)
{
    for (int32_t i = 0; i < SegmentReader::kBufferFloats; ++i)
        r.buffer[i] = float(i / channels + 1000 * (i % channels));
}

inline void fillConstantWindow(SegmentReader& r, float value)
{
    std::fill(std::begin(r.buffer), std::end(r.buffer), value);
}

// The value of a ramp window at a position exactly representable in float.
inline float rampValue(double position, int channel)
{
    return float(position + 1000.0 * channel);
}

// A filtered family with the mode (or tap kind) its voices run in here.
template <class F>
struct Family {
    using Type = F;
    const char* name;
    int32_t mode;

    static constexpr bool kLadder = std::is_same_v<F, F1> || std::is_same_v<F, F2> || std::is_same_v<F, FV>;
};

template <class Fn>
void forEachFamily(Fn&& fn)
{
    fn(Family<F1>{"F1 HQ LP24", 0});
    fn(Family<F2>{"F2 ECO LP6", 3});
    fn(Family<F3>{"F3 BP24", 3});
    fn(Family<F4>{"F4 LP12", 1});
    fn(Family<F5>{"F5 LP24", 0});
    fn(Family<FV>{"FV BR24", 13});
}

// fn(family) for F0 first, then every filtered family.
template <class Fn>
void forEachRenderFamily(Fn&& fn)
{
    fn(Family<F0>{"F0", 0});
    forEachFamily(fn);
}

template <class Fn>
void forEachRoute(Fn&& fn)
{
    fn(std::integral_constant<Route, Route::Main>{});
    fn(std::integral_constant<Route, Route::Sends>{});
}

// A voice with the fields the writers use. Its control update logs the
// frame count and moves the ramp steps and the level, so a control step out
// of place shows in the output. Nothing allocates.
struct TestVoice : VoiceOutputState {
    static constexpr int kMaxSteps = 256;

    void _controlTick()
    {
        if (stepCount < kMaxSteps)
            steps[stepCount] = _frameCount;
        ++stepCount;
        if (moveRamps) {
            _gainStepL = float((stepCount * 5) % 11) * 0.001953125f - 0.0078125f;
            _gainStepR = float((stepCount * 3) % 7) * -0.0009765625f + 0.00390625f;
            _level = 0.5f + float(stepCount % 4) * 0.125f;
        }
    }

    // The ladder families' update flips the denormal guard's sign, the
    // state-variable families' one sets the multimode coefficients.
    void _controlTickLadder()
    {
        _controlTick();
        _ladder.offset = -_ladder.offset;
    }

    void _controlTickSvf()
    {
        _controlTick();
        _multimodeFilter.setCutoffResonance(svfCutoff, svfResonance);
    }

    std::vector<int32_t> stepLog() const
    {
        return std::vector<int32_t>(steps, steps + std::min(stepCount, kMaxSteps));
    }

    int32_t steps[kMaxSteps] = {};
    int stepCount = 0;
    bool moveRamps = false;
    float svfCutoff = 0.1f;
    float svfResonance = 0.0f;
};

// A voice's filters as its start leaves them for a family: the ladder at
// `cutoff` with the kind, resonance and the flipped guard of the first
// control values, the multimode filter reset, in `mode` and set; then the
// family's start coefficients and the first block's preparation.
template <class Family>
void startFilters(TestVoice& voice, int32_t mode, float cutoff, float resonance)
{
    voice._ladder.init(cutoff);
    voice._ladder.kind = mode;
    voice._ladder.setResonance(resonance);
    voice._ladder.offset = -voice._ladder.offset;
    voice._multimodeFilter.init();
    voice._multimodeFilter.setMode(mode);
    voice.svfCutoff = cutoff;
    voice.svfResonance = resonance;
    voice._multimodeFilter.setCutoffResonance(cutoff, resonance);
    Family::startCoefficients(voice);
    voice._ladder.prepareBlock();
}

// Main output and four send buses of eight channels, `frames` long, and
// the render context of a voice on them.
class Buses {
public:
    explicit Buses(int32_t frames) : _frames(frames), _storage(size_t(frames) * kMaxChannels * (1 + kMaxSends))
    {
        for (int c = 0; c < kMaxChannels; ++c)
            _main[c] = channel(0, c);
        for (int k = 0; k < kMaxSends; ++k)
            for (int c = 0; c < kMaxChannels; ++c)
                _send[k][c] = channel(1 + k, c);
    }

    VoiceRenderContext context(TestVoice& voice)
    {
        _cell = &voice;
        return {_main, &_cell, &voice};
    }

    // Routes the voice to the first `count` send buses at these levels.
    void feedSends(TestVoice& voice, std::initializer_list<float> levels)
    {
        voice._sendCount = int32_t(levels.size());
        int k = 0;
        for (float l : levels) {
            voice._sendLevel[k] = l;
            voice._sendOutputs[k] = _send[k];
            ++k;
        }
    }

    float* main(int c) { return _main[c]; }
    float* send(int k, int c) { return _send[k][c]; }
    const std::vector<float>& all() const { return _storage; }
    void fill(float v) { std::fill(_storage.begin(), _storage.end(), v); }

private:
    float* channel(int bus, int c) { return _storage.data() + (size_t(bus) * kMaxChannels + c) * size_t(_frames); }

    int32_t _frames;
    std::vector<float> _storage;
    float* _main[kMaxChannels];
    float* _send[kMaxSends][kMaxChannels];
    VoiceOutputState* _cell = nullptr;
};

// A whole sample in memory and a reader whose 96-frame window is refilled
// from it before each render step, as the oscillator does: the phase becomes
// the absolute position minus the window start, validEnd the smaller of
// (region end - window start) and (frames held - 16). The region ends 16
// frames before the sample, so every frame read is sample data.
class StreamedSample {
public:
    StreamedSample(int channels, int32_t frames, std::vector<float> interleaved)
        : _channels(channels), _frames(frames), _data(std::move(interleaved))
    {
    }

    // 16-bit sample values held as floats, from the project's 15-bit
    // generator.
    static StreamedSample noise(int channels, int32_t frames, uint32_t seed)
    {
        zel::Random15 random(seed);
        std::vector<float> data(size_t(frames) * size_t(channels));
        for (float& v : data)
            v = float(random.next() * 2 - 32767);
        return StreamedSample(channels, frames, std::move(data));
    }

    int channels() const { return _channels; }
    int32_t frames() const { return _frames; }
    int32_t regionEnd() const { return _frames - SegmentReader::kSpareFrames; }

    struct Window {
        SegmentReader reader;
        int32_t windowStart = 0;

        FixedPos absolute() const { return reader.phase + fixedFromParts(windowStart, 0); }
    };

    void refill(Window& w) const
    {
        const FixedPos absolute = w.absolute();
        const int32_t first = fixedWhole(absolute);
        const int32_t held = std::clamp(_frames - first, 0, SegmentReader::kCapacityFrames);
        const float* from = _data.data() + size_t(first) * size_t(_channels);
        std::copy(from, from + size_t(held) * size_t(_channels), w.reader.buffer);
        std::fill(w.reader.buffer + held * _channels,
                  w.reader.buffer + SegmentReader::kCapacityFrames * _channels, 0.0f);
        w.windowStart = first;
        w.reader.phase = absolute - fixedFromParts(first, 0);
        w.reader.validEnd = std::min(regionEnd() - first, held - SegmentReader::kSpareFrames);
    }

    void start(Window& w, FixedPos absolute) const
    {
        w.windowStart = 0;
        w.reader.phase = absolute;
        refill(w);
    }

private:
    int _channels;
    int32_t _frames;
    std::vector<float> _data;
};

} // namespace Pellory::test

namespace Pellory::test {

// Renders `count` frames from `start` the way the oscillator's state machine
// does: refill the window, run one driver call, repeat until done or the
// driver renders nothing. `render(start, count)` is the driver call.
template <class Render>
int32_t renderWithRefills(const StreamedSample& sample, StreamedSample::Window& window, int32_t start,
                          int32_t count, Render&& render)
{
    int32_t done = 0;
    while (done < count) {
        sample.refill(window);
        const int32_t n = render(start + done, count - done);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

} // namespace Pellory::test
