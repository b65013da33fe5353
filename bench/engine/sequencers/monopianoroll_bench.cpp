// The mono piano roll: ns per frame while 64 gliding notes play with
// groove, humanize and a scale, and µs per phrase-generator run on a
// 64-note base.

#include "MonoPianoRoll.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <memory>

using namespace Zel::Q2;
namespace MP = MonoPianoRollParameters;

namespace {

// Each note starts a quarter beat after the last and lasts a quarter beat, so notes touch end to
// start. Keys run 12 + (i × 7) mod 24, e.g. 12, 19, 26, 33, 16.
PianoRollPhrase glidingPhrase()
{
    PianoRollPhrase p;
    p.length = 16.0f;
    for (int32_t i = 0; i < PianoRollPhrase::kMaxNotes; ++i)
        p.notes[p.noteCount++] = PianoRollNote{float(i) * 0.25f, 0.25f, 12 + (i * 7) % 24, 0.8f, 0, 0.0f, 1.0f,
                                               1.0f, PianoRollNote::kGlide};
    return p;
}

struct Bench {
    Bench()
    {
        info.setSampleRate(48000.0f);
        info.setTempo(120.0);
        info.setPlaying(true);
        roll = std::make_unique<MonoPianoRoll>(nullptr, &info);
        const PianoRollPhrase p = glidingPhrase();
        roll->setProperty(uint32_t(MP::Phrase1), p.bytes(), uint32_t(p.blobSize()));
    }
    void block(int32_t frames)
    {
        uint32_t flags = 0;
        roll->process(nullptr, nullptr, frames, &flags, 0);
        info.advance(frames);
    }
    qxStreamInfo info;
    std::unique_ptr<MonoPianoRoll> roll;
};

void BM_Play64GlidingNotes(benchmark::State& state)
{
    const int32_t frames = int32_t(state.range(0));
    Bench b;
    b.roll->setParameter(MP::Latch, 1.0f);
    b.roll->setParameter(MP::HumanizeVelo, 0.3f);
    b.roll->setParameter(MP::GrooveMode, 5.0f / 7.0f); // Laid Back
    b.roll->setParameter(MP::Scale, 20.0f / 24.0f);    // am
    // One block runs before the key-36 note-on is sent, and that key is never released during the
    // run.
    b.block(64);
    const uint8_t m[3] = {0x90, 36, 100};
    b.roll->midiEvent(m, 0, 0);
    for (auto _ : state)
        b.block(frames);
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Play64GlidingNotes)->Arg(64)->Arg(512);

void BM_GeneratorRun(benchmark::State& state)
{
    PianoRollGenerator generator;
    generator.setDepth(0.8f);
    generator.level = generator.glide = generator.pan = true;
    const PianoRollPhrase base = glidingPhrase();
    PianoRollPhrase out;
    // The fixed seed 11 makes the draws repeat from one program run to the next; the same
    // generator state carries across iterations.
    zel::Random15 random(11);
    for (auto _ : state) {
        // Each run starts from the same base phrase and writes into out.
        generator.run(base, out, random, 0.25f);
        benchmark::DoNotOptimize(out.noteCount);
    }
    // iterations × 1e-6 per second, inverted, reads as µs per run. For example, 2000 runs in 0.01
    // s give 0.01 / 0.002 = 5, that is 5 µs.
    state.counters["us_per_run"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GeneratorRun);

} // namespace
