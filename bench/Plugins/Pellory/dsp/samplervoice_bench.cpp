// Whole sampler voices: many stereo voices of a "ProSampler" part, each
// playing one cell over a synthesised 6 s sample (48 kHz, 16-bit values held
// as floats) from a stream segment held in memory, at the sample's pitch,
// looping, with the voice's control update every 32 frames, in 64-frame
// host blocks. Arguments: voices; filter mode option (0 "OFF" = F0, 20
// "ECO LP6" = F2, 2 "LP12" = F4). Counters: time per stereo voice-frame and
// stereo voices per core at 48 kHz. frames_total counts every voice-frame of
// renderVoices, for scripts/bench-instructions.
#include "SamplerVoiceRig.h"
#include "WholeVoiceBench.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace Pellory;
using namespace Pellory::test;
namespace P = SamplerParameters;

namespace {

constexpr int32_t kHostFrames = kBenchHostFrames;
constexpr int32_t kSampleRate = kBenchSampleRate;
constexpr int32_t kSampleFrames = kBenchSampleFrames;

uint64_t gFramesRendered = 0;

struct VoiceBench {
    VoiceBench(int32_t voiceCount, int32_t filterMode)
        : rig(float(kSampleRate), kHostFrames), voices(std::make_unique<ProSamplerVoice[]>(size_t(voiceCount))),
          count(voiceCount)
    {
        rig.part().setParameter(P::FilterMode, float(filterMode) / 21.0f);
        Ranges r;
        r.sustain[1] = kSampleFrames - 48000;
        r.loop[0] = 2 * kSampleRate, r.loop[1] = 4 * kSampleRate;
        cell = rig.cell(2, pianoLikeSample(1.0f / 32768.0f), kSampleRate, 60, r);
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
    setVoiceCounters(state, voices, gFramesRendered);
}
BENCHMARK(BM_SamplerVoice)->ArgsProduct({{64, 256, 1024}, {0, 20, 2}});

} // namespace
