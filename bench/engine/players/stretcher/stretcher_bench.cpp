// Cost of the Stretcher's voices per voice and output frame, by algorithm.
#include "StretcherRig.h"

#include <benchmark/benchmark.h>

namespace {

using namespace stretcherrig;

void renderVoices(benchmark::State& state)
{
    const int32_t mode = int32_t(state.range(0));
    const int32_t voices = int32_t(state.range(1));
    constexpr int32_t kBlock = 256;
    StretcherRig rig(44100.0f, kBlock);
    // The mode index k is sent as k / 4, so 2 becomes 0.5.
    rig.set(SP::Mode, float(mode) / 4.0f);
    rig.set(SP::TempoSync, 0.0f);
    rig.set(SP::Speed, 0.4f);
    rig.set(SP::LoopMode, 1.0f);
    rig.load(wav(rig.folder, "tone.wav", pulses(180.0, 44100.0, 88200)));
    rig.set(SP::LoopMode, 1.0f);
    // Voices take keys two semitones apart from 55; eight voices use 55, 57, … 69.
    for (int32_t k = 0; k < voices; ++k)
        rig.noteRecord(55 + 2 * k);
    // No notes are restarted inside the loop; each pass renders one block of the voices started
    // above.
    for (auto _ : state) {
        rig.render(kBlock);
        benchmark::DoNotOptimize(rig.out[0].data());
    }
    // Divides the time by iterations × 256 × voices, giving ns per voice and frame.
    state.counters["ns/voice-frame"] = benchmark::Counter(
        double(state.iterations()) * kBlock * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(renderVoices)
    ->ArgNames({"mode", "voices"})
    ->Args({SP::Polyphonic, 1})
    ->Args({SP::Monophonic, 1})
    ->Args({SP::Vocoder, 1})
    ->Args({SP::Cyclic, 1})
    ->Args({SP::Varispeed, 1})
    ->Args({SP::Varispeed, 8});

} // namespace
