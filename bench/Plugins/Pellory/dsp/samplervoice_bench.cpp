// Whole sampler voices: many stereo voices of a "ProSampler" part, each
// playing one cell over a synthesised 6 s sample (48 kHz, 16-bit values held
// as floats) from a stream segment held in memory, at the sample's pitch,
// looping, with the voice's control update every 32 frames, in 64-frame
// host blocks. Arguments: voices; filter mode option (0 "OFF" = F0, 20
// "ECO LP6" = F2, 2 "LP12" = F4). Counters: time per stereo voice-frame and
// stereo voices per core at 48 kHz. frames_total counts every voice-frame of
// renderVoices, for scripts/bench-instructions.
#include "SamplerVoiceRig.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace Pellory;
using namespace Pellory::test;
namespace P = SamplerParameters;

namespace {

constexpr int32_t kHostFrames = 64;
constexpr int32_t kSampleRate = 48000;
constexpr int32_t kSampleFrames = 6 * kSampleRate;

uint64_t gFramesRendered = 0;

std::vector<float> pianoLikeSample()
{
    zel::Random15 random(17);
    return sampleData(2, kSampleFrames, [&](int32_t f, int) {
        const double t = double(f) / kSampleRate;
        const double tone = std::sin(2.0 * M_PI * 220.0 * t) + 0.5 * std::sin(2.0 * M_PI * 441.3 * t) +
                            0.25 * std::sin(2.0 * M_PI * 663.1 * t);
        const double v = 9000.0 * tone * std::exp(-0.6 * t) + (random.next() - 16384) * 0.02;
        return float(std::lround(std::clamp(v, -32768.0, 32767.0))) / 32768.0f;
    });
}

struct VoiceBench {
    VoiceBench(int32_t voiceCount, int32_t filterMode)
        : rig(float(kSampleRate), kHostFrames), voices(std::make_unique<ProSamplerVoice[]>(size_t(voiceCount))),
          count(voiceCount)
    {
        rig.part().setParameter(P::FilterMode, float(filterMode) / 21.0f);
        Ranges r;
        r.sustain[1] = kSampleFrames - 48000;
        r.loop[0] = 2 * kSampleRate, r.loop[1] = 4 * kSampleRate;
        cell = rig.cell(2, pianoLikeSample(), kSampleRate, 60, r);
        cell->setParam(P::LoopMode, 1.0f);
        for (int32_t v = 0; v < count; ++v)
            start(v);
    }

    ~VoiceBench()
    {
        for (int32_t v = 0; v < count; ++v)
            voices[v].stop();
    }

    void start(int32_t v)
    {
        ProSamplerVoice& voice = voices[v];
        voice.stop();
        NoteContext note;
        note.serial = v;
        voice.start(&rig.part(), rig.program, cell, note);
        voice._osc.startAt((v * 2741) % (3 * kSampleRate));
    }

    SamplerVoiceRig rig;
    ref_ptr<CellDoc> cell;
    std::unique_ptr<ProSamplerVoice[]> voices;
    int32_t count;
};

[[gnu::noinline]] void renderVoices(VoiceBench& b)
{
    for (int c = 0; c < 2; ++c)
        std::fill(b.rig.mix[c], b.rig.mix[c] + kHostFrames, 0.0f);
    for (int32_t v = 0; v < b.count; ++v) {
        ProSamplerVoice& voice = b.voices[v];
        voice._updateParameters(0);
        if (!voice.render(b.rig.mix, 0, kHostFrames))
            b.start(v);
    }
    gFramesRendered += uint64_t(b.count) * kHostFrames;
}

void BM_SamplerVoice(benchmark::State& state)
{
    const int32_t voices = int32_t(state.range(0));
    VoiceBench bench(voices, int32_t(state.range(1)));
    for (auto _ : state) {
        renderVoices(bench);
        benchmark::DoNotOptimize(bench.rig.mix[0][kHostFrames - 1]);
    }
    const double frames = double(voices) * kHostFrames;
    state.counters["per_voice_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["voices_per_core"] =
        benchmark::Counter(frames / kSampleRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames_total"] = double(gFramesRendered);
}
BENCHMARK(BM_SamplerVoice)->ArgsProduct({{64, 256, 1024}, {0, 20, 2}});

} // namespace
