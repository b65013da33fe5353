// A block of the chord sequencer while it plays: an arpeggio of single
// notes, full-chord strums and chord keys over a Wide voicing of a ninth
// chord, per frame at 64 and 512 frames.

#include "ChordProcessor.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <memory>

using namespace Zel::Q2;
namespace CP = ChordProcessorParameters;

namespace {

// Sixteenth steps over one bar: arpeggio commands, then strums.
ChordRecord busyPattern(bool strums)
{
    ChordRecord r;
    r.loopEnd = 4.0f;
    const uint8_t arpeggio[8] = {36, 60, 58, 60, 10, 12, 62, 74};
    for (int i = 0; i < 16; ++i) {
        const uint8_t key = strums ? uint8_t(i % 2 ? 14 : 5) : arpeggio[i % 8];
        const float at = 0.25f * float(i);
        r.events[r.count++] = {ChordEvent::kStart, key, 100, uint8_t(i % 3), at, 0, {}};
        r.events[r.count++] = {ChordEvent::kEnd, key, 0, 0, at + 0.2f, 0, {}};
    }
    return r;
}

void run(benchmark::State& state, bool strums)
{
    qxStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setBlockSize(512);
    info.setTempo(120.0);
    info.setPlaying(true);
    auto part = std::make_unique<ChordProcessor>(nullptr, &info);
    part->prepare(&info);
    part->setParameter(CP::Sync, 1.0f);
    part->setParameter(CP::ChordTime, 0.3f);
    part->setParameter(CP::Latch, 1.0f);
    const ChordRecord r = busyPattern(strums);
    part->setProperty(uint32_t(CP::Phrase1), r.bytes(), uint32_t(12 + 12 * r.count));
    const int32_t frames = int32_t(state.range(0));
    uint32_t flags = 0;
    part->process(nullptr, nullptr, frames, &flags, 0);
    for (uint8_t k : {48, 52, 55, 58, 62}) { // C9
        const uint8_t on[3] = {0x90, k, 100};
        part->midiEvent(on, 0, 0);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(part->process(nullptr, nullptr, frames, &flags, 0));
        info.advance(frames);
    }
    if (!part->isRunning())
        state.SkipWithError("not playing");
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ChordArpeggio(benchmark::State& state) { run(state, false); }
void BM_ChordStrums(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_ChordArpeggio)->Arg(64)->Arg(512);
BENCHMARK(BM_ChordStrums)->Arg(64)->Arg(512);

} // namespace
