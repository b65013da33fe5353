// Cost of the SlicePlayer's voices per voice and output frame (filter on and
// off), and of a Preview playing a loop per output frame.
#include "SlicePlayerRig.h"

#include "Preview.h"

#include <benchmark/benchmark.h>

namespace {

using namespace sliceplayerrig;
// Frames per render call; the per-frame counters multiply iterations by it.
constexpr int32_t kBlock = 256;

void slicePlayerVoices(benchmark::State& state)
{
    const bool filter = state.range(0) != 0;
    const int32_t voices = int32_t(state.range(1));
    SlicePlayerRig rig(44100.0f, kBlock);
    rig.loadLoop();
    rig.set(SP::FiltOn, filter ? 1.0f : 0.0f);
    rig.set(SP::Cutoff, 0.6f);
    rig.set(SP::Polyphony, 1.0f);
    rig.set(SP::Sustain, 1.0f);
    // Long slices: 16 voices over the four beats, none ending during the run.
    rig.slices(slicetest::sliceText({{0, 0, 0, 88000, 88000, 100, 0, 500, 0}}, 4000000));
    int64_t frames = 0;
    for (auto _ : state) {
        // True on the first pass (frames 0) and then once each 44100 frames. After 172 blocks
        // frames is 44032; the next value is 44288, and 44288 % 44100 = 188 < 256, so the voices
        // are restarted outside the timed section.
        if (frames % 44100 < kBlock) {
            state.PauseTiming();
            // Control change 120 (all sound off) silences the previous voices before the same key
            // is struck `voices` times.
            rig.midi(0xB0, 120, 0);
            rig.collect(8192);
            for (int32_t k = 0; k < voices; ++k)
                rig.note(48);
            state.ResumeTiming();
        }
        rig.render(kBlock);
        frames += kBlock;
        benchmark::DoNotOptimize(rig.out[0].data());
    }
    // The voice count sounding at the end is reported next to the requested number.
    state.counters["voices"] = double(rig.player->voiceCount());
    // With kIsRate and kInvert the counter shows seconds per voice-frame. For example, 1000
    // iterations × 256 × 16 voices = 4,096,000 in 0.1 s gives about 24 ns.
    state.counters["ns/voice-frame"] = benchmark::Counter(
        double(state.iterations()) * kBlock * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(slicePlayerVoices)->ArgNames({"filter", "voices"})->Args({1, 16})->Args({0, 16})->Args({1, 1});

void previewLoop(benchmark::State& state)
{
    instrumentrig::InstrumentRig rig(&registerPlayers, "Preview", 44100.0f, kBlock);
    rig.part->setProperty(1090, nullptr, 0); // render in place
    rig.part->setParameter(Zel::Q2::PreviewParameters::Duck, 1.0f);
    const std::string path = instrumentrig::writeFloatWav(rig.folder, "loop.wav", slicetest::fourHitLoop(44100.0));
    int64_t frames = 0;
    for (auto _ : state) {
        // The file is restarted on the same schedule, untimed, as in slicePlayerVoices.
        if (frames % 44100 < kBlock) {
            state.PauseTiming();
            rig.setText(Zel::Q2::PreviewParameters::Content, path); // restarts the same file
            state.ResumeTiming();
        }
        rig.render(kBlock);
        frames += kBlock;
        benchmark::DoNotOptimize(rig.out[0].data());
    }
    state.counters["ns/frame"] = benchmark::Counter(double(state.iterations()) * kBlock,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(previewLoop);

} // namespace
