// Chord recognition of held keys and the voicing search against a
// reference (at most six candidates), as the chord parts run them per key.

#include "ChordDetection.h"
#include "ChordVocabulary.h"

#include <benchmark/benchmark.h>

using namespace Zel::Q2;

namespace {

void BM_ChordRecognition(benchmark::State& state)
{
    Chords::prepareTables();
    // Four held chords in turn: a triad, a seventh, a ninth and two keys.
    const int32_t chords[4][5] = {{60, 64, 67}, {55, 59, 62, 65}, {48, 50, 52, 55, 58}, {62, 64}};
    const int32_t counts[4] = {3, 4, 5, 2};
    int32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChordDetection::detect(chords[i], counts[i]));
        i = (i + 1) & 3;
    }
}
BENCHMARK(BM_ChordRecognition);

void BM_VoicingSearch(benchmark::State& state)
{
    Chords::prepareTables();
    int32_t reference[10] = {};
    const int32_t* row = Chords::voicingRow(Chords::Wide, 0, 1);
    for (int32_t v = 0; v < 10; ++v)
        reference[v] = row[v] > 0 ? row[v] : 0;
    int32_t root = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Chords::chooseVoicing(Chords::Wide, {2, root}, reference, true, 28));
        root = (root + 7) % 12;
    }
}
BENCHMARK(BM_VoicingSearch);

} // namespace
