// Whole-voice render of the unfiltered kernel: many stereo voices playing one
// synthesised 6 s sample (48 kHz, 16-bit values held as floats) from memory,
// each through its 96-frame window refilled before every driver call, in
// 64-frame host blocks, at the sample's pitch and one semitone up or down.
// Counters: time per stereo voice-frame and stereo voices per core at
// 48 kHz (Google Benchmark shows a rate with "/s"; the figure is voices).
// frames_total counts every voice-frame of renderHostBlock, for
// scripts/bench-instructions.
#include "BlockDrivers.h"
#include "RenderFixtures.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace Pellory;
using namespace Pellory::test;

namespace {

constexpr int32_t kHostFrames = 64;
constexpr int32_t kSampleRate = 48000;
constexpr int32_t kSampleFrames = 6 * kSampleRate;

uint64_t gFramesRendered = 0;

StreamedSample pianoLikeSample()
{
    std::vector<float> data(size_t(kSampleFrames) * 2);
    zel::Random15 random(17);
    for (int32_t f = 0; f < kSampleFrames; ++f) {
        const double t = double(f) / kSampleRate;
        const double tone = std::sin(2.0 * M_PI * 220.0 * t) + 0.5 * std::sin(2.0 * M_PI * 441.3 * t) +
                            0.25 * std::sin(2.0 * M_PI * 663.1 * t);
        for (int c = 0; c < 2; ++c) {
            const double v = 9000.0 * tone * std::exp(-0.6 * t) + (random.next() - 16384) * 0.02;
            data[size_t(f) * 2 + c] = float(std::lround(std::clamp(v, -32768.0, 32767.0)));
        }
    }
    return StreamedSample(2, kSampleFrames, std::move(data));
}

// The fields a voice's control update moves: ramps towards their targets
// over the next 32 frames.
struct BenchVoice : VoiceOutputState {
    void _controlTick()
    {
        _gainStepL = (targetL - _gainL) * 0.03125f;
        _gainStepR = (targetR - _gainR) * 0.03125f;
    }
    float targetL = 0.7f;
    float targetR = 0.6f;
    StreamedSample::Window window;
};

struct VoiceRig {
    VoiceRig(int32_t voiceCount, FixedPos inc)
        : sample(pianoLikeSample()), voices(std::make_unique<BenchVoice[]>(size_t(voiceCount))), count(voiceCount),
          increment(inc)
    {
        for (int c = 0; c < kMaxChannels; ++c)
            outputs[c] = c < 2 ? out[c] : spare;
        for (int32_t v = 0; v < count; ++v) {
            voices[v]._level = 0.05f;
            sample.start(voices[v].window, fixedFromParts((v * 2741) % (kSampleFrames / 2), 0));
        }
    }

    StreamedSample sample;
    std::unique_ptr<BenchVoice[]> voices;
    int32_t count;
    FixedPos increment;
    float out[2][kHostFrames] = {};
    float spare[kHostFrames] = {};
    float* outputs[kMaxChannels] = {};
};

[[gnu::noinline]] void renderHostBlock(VoiceRig& rig)
{
    std::fill(&rig.out[0][0], &rig.out[0][0] + 2 * kHostFrames, 0.0f);
    for (int32_t v = 0; v < rig.count; ++v) {
        BenchVoice& voice = rig.voices[v];
        VoiceOutputState* cell = &voice;
        const VoiceRenderContext context{rig.outputs, &cell, &voice};
        int32_t done = 0;
        while (done < kHostFrames) {
            rig.sample.refill(voice.window);
            SegmentReadArgs args{voice.window.reader};
            const int32_t n = renderBlocks<Kind::Segment, F0, Route::Main, 2, BenchVoice>(
                rig.increment, context, done, kHostFrames - done, args);
            if (n <= 0)
                rig.sample.start(voice.window, 0); // the region ended: play it again
            done += n;
        }
    }
    gFramesRendered += uint64_t(rig.count) * kHostFrames;
}

void BM_VoiceRender(benchmark::State& state)
{
    const int32_t voices = int32_t(state.range(0));
    const double ratios[] = {1.0, std::exp2(1.0 / 12.0), std::exp2(-1.0 / 12.0)};
    VoiceRig rig(voices, fixedFromDouble(ratios[state.range(1)]));
    for (auto _ : state) {
        renderHostBlock(rig);
        benchmark::DoNotOptimize(rig.out[0][kHostFrames - 1]);
    }
    const double frames = double(voices) * kHostFrames;
    state.counters["per_voice_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["voices_per_core"] =
        benchmark::Counter(frames / kSampleRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames_total"] = double(gFramesRendered);
}
// Arguments: voices; pitch 0 = the sample's, 1 = a semitone up, 2 = down.
BENCHMARK(BM_VoiceRender)->ArgsProduct({{64, 256, 1024}, {0, 1, 2}});

} // namespace
