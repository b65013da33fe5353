// Whole-voice render of the unfiltered family through the cell oscillator:
// many stereo voices playing one synthesised 6 s sample (48 kHz, 16-bit
// values held as floats) from a stream segment held in memory, each through
// the oscillator's windows and its F0 state machine, in 64-frame host
// blocks. Arguments: voices; what they play (0 a plain loop at the sample's
// pitch, 1 the same a semitone up, 2 a crossfade loop, 3 the release
// crossfade, each voice keyed up again as soon as its crossfade is over).
// Counters: time per stereo voice-frame and stereo voices per core at
// 48 kHz (Google Benchmark shows a rate with "/s"; the figure is voices).
// frames_total counts every voice-frame of renderHostBlock, for
// scripts/bench-instructions.
#include "OscillatorFixtures.h"
#include "WholeVoiceBench.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace Pellory::test;
using Pellory::CellOscillator;
using Pellory::F0;
using Pellory::Route;
using Pellory::VoiceOutputState;
using Pellory::VoiceRenderContext;

namespace {

constexpr int32_t kHostFrames = kBenchHostFrames;
constexpr int32_t kSampleRate = kBenchSampleRate;
constexpr int32_t kSampleFrames = kBenchSampleFrames;

uint64_t gFramesRendered = 0;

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
    CellOscillator osc;
};

enum Play { PlainLoop, PlainLoopUp, CrossfadeLoop, ReleaseCrossfade };

struct VoiceRig {
    VoiceRig(int32_t voiceCount, Play p) : voices(std::make_unique<BenchVoice[]>(size_t(voiceCount))), count(voiceCount), play(p)
    {
        Ranges r;
        r.sustain[1] = kSampleFrames - 48000;
        r.loop[0] = 2 * kSampleRate, r.loop[1] = 4 * kSampleRate;
        r.loopXFade = play == CrossfadeLoop ? 2000 : 0;
        r.release[0] = kSampleFrames - 48000, r.release[1] = kSampleFrames - 100;
        r.baseKey = 24; // the longest release crossfade: 7265 frames at 48 kHz
        segment = segments.segment(2, pianoLikeSample(), r, -1, kSampleRate);
        for (int c = 0; c < Pellory::kMaxChannels; ++c)
            outputs[c] = c < 2 ? out[c] : spare;
        const double ratio = play == PlainLoopUp ? std::exp2(1.0 / 12.0) : 1.0;
        for (int32_t v = 0; v < count; ++v) {
            BenchVoice& voice = voices[v];
            voice._level = 0.05f;
            voice.osc.resetReaders();
            voice.osc.setupStream(segment, kSampleRate, true, 1.0f);
            voice.osc._increment = Pellory::fixedFromDouble(ratio);
            start(voice, (v * 2741) % (3 * kSampleRate));
        }
    }

    void start(BenchVoice& voice, int32_t offset)
    {
        voice.osc.startAt(offset);
        if (play == ReleaseCrossfade)
            voice.osc.keyUp();
    }

    SegmentRig segments;
    ref_ptr<StreamSegment> segment;
    std::unique_ptr<BenchVoice[]> voices;
    int32_t count;
    Play play;
    float out[2][kHostFrames] = {};
    float spare[kHostFrames] = {};
    float* outputs[Pellory::kMaxChannels] = {};
};

[[gnu::noinline]] void renderHostBlock(VoiceRig& rig)
{
    std::fill(&rig.out[0][0], &rig.out[0][0] + 2 * kHostFrames, 0.0f);
    for (int32_t v = 0; v < rig.count; ++v) {
        BenchVoice& voice = rig.voices[v];
        VoiceOutputState* cell = &voice;
        const VoiceRenderContext context{rig.outputs, &cell, &voice};
        voice.osc.render<F0, Route::Main, BenchVoice>(context, 0, kHostFrames);
        // The release crossfade over: the note starts and is keyed up again.
        if (voice.osc.state() != CellOscillator::InReleaseXFade && rig.play == ReleaseCrossfade)
            rig.start(voice, (v * 2741) % (3 * kSampleRate));
    }
    gFramesRendered += uint64_t(rig.count) * kHostFrames;
}

void BM_VoiceRender(benchmark::State& state)
{
    const int32_t voices = int32_t(state.range(0));
    VoiceRig rig(voices, Play(state.range(1)));
    for (auto _ : state) {
        renderHostBlock(rig);
        benchmark::DoNotOptimize(rig.out[0][kHostFrames - 1]);
    }
    setVoiceCounters(state, voices, gFramesRendered);
}
BENCHMARK(BM_VoiceRender)->ArgsProduct({{64, 256, 1024}, {PlainLoop, PlainLoopUp, CrossfadeLoop, ReleaseCrossfade}});

} // namespace
