// Editor-side costs of the phrase pattern model: one randomization of a
// full phrase and one rebuild of the event list the editor reads.

#include "ChordSeqRandomize.h"
#include "PhraseHostFixture.h"

#include <benchmark/benchmark.h>

using namespace phrasefixtures;

namespace {

void fillFull(PhraseRecord& r, uint32_t seed)
{
    zel::Random15 g(seed);
    r = PhraseRecord{};
    r.loopEnd = 16.0f;
    for (int32_t i = 0; i < PhraseRecord::kMaxNotes; ++i) {
        PhraseNote& n = r.notes[r.count++];
        n.start = float(i) / 64.0f;
        n.length = 0.125f + g.nextUnit();
        n.key = 20 + g.next() % 40;
        n.velocity = g.nextUnit();
    }
}

// Microseconds per randomize of a 1024-note phrase (recomposition and all
// four value variations), at each variation level.
void randomizeFullPhrase(benchmark::State& state)
{
    auto source = std::make_unique<PhraseRecord>();
    fillFull(*source, 9);
    auto work = std::make_unique<PhraseRecord>();
    PolyPhraseRandomize randomizer(1);
    randomizer.variation = float(state.range(0)) / 10.0f;
    randomizer.varyLevel = randomizer.varyCutoff = randomizer.varyDecay = randomizer.varyPan = true;
    for (auto _ : state) {
        *work = *source;
        randomizer.apply(*work);
        benchmark::DoNotOptimize(work->count);
    }
}
BENCHMARK(randomizeFullPhrase)->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMicrosecond);

// Microseconds per event-list rebuild of a 1024-note phrase.
void rebuildEventList(benchmark::State& state)
{
    auto host = std::make_unique<SmallPhraseHost>();
    fillFull(host->phrases[0], 3);
    for (auto _ : state) {
        host->model.markEventsStale();
        benchmark::DoNotOptimize(host->model.getEventCount(0));
    }
}
BENCHMARK(rebuildEventList)->Unit(benchmark::kMicrosecond);

// Microseconds per chord randomize (rebuild and variation) of a pattern of
// 128 chords.
void randomizeChordPattern(benchmark::State& state)
{
    ChordRecord source;
    source.loopEnd = 16.0f;
    zel::Random15 g(5);
    for (int32_t i = 0; i < 128; ++i) {
        const float t = float(i) / 8.0f;
        const uint8_t code = uint8_t(g.next() % 23);
        source.events[source.count++] = {ChordEvent::kStart, code, uint8_t(g.next() % 128), 1, t, 0, {}};
        source.events[source.count++] = {ChordEvent::kEnd, code, 0, 0, t + 0.1f, 0, {}};
    }
    ChordRecord work;
    ChordSeqRandomize randomizer(1);
    randomizer.variation = 0.5f;
    randomizer.varyVelocity = randomizer.varyStyle = true;
    for (auto _ : state) {
        work = source;
        randomizer.apply(work);
        randomizer.vary(work);
        benchmark::DoNotOptimize(work.count);
    }
}
BENCHMARK(randomizeChordPattern)->Unit(benchmark::kMicrosecond);

} // namespace
