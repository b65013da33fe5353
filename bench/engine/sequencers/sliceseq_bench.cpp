// A block of the slice sequencer while it plays a 208-event variation
// with quantize and the random groove; one randomize call of such a
// variation with every switch on.

#include "SliceSequencer.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

using namespace Zel::Q2;
namespace SS = SliceSequencerParameters;

namespace {

// Packs the largest variation into the byte layout given to setProperty. The layout is a 4-byte
// event count, a 4-byte length, the raw SliceEvent records, and then a 4-byte loop start.
void setFullVariation(SliceSequencer& part)
{
    const int32_t count = SlicePattern::kMaxEvents;
    std::vector<uint8_t> bytes(12 + size_t(count) * sizeof(SliceEvent));
    const float length = 16.0f, loopStart = 0.0f;
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 4, &length, 4);
    for (int32_t i = 0; i < count; ++i) {
        SliceEvent e;
        // Positions step by 0.075. For 208 events the last one sits at 207 × 0.075 = 15.525,
        // inside the 16.0 length, while the slices cycle through 0..63.
        e.position = float(i) * 0.075f;
        e.slice = i % 64;
        // Each record is copied whole, sizeof(SliceEvent) bytes per event, so the blob follows the
        // struct's in-memory layout, including fields left at their defaults.
        std::memcpy(bytes.data() + 8 + size_t(i) * sizeof e, &e, sizeof e);
    }
    // The loop start goes right after the last event. That is why the buffer has 12 fixed bytes
    // rather than 8.
    std::memcpy(bytes.data() + 8 + size_t(count) * sizeof(SliceEvent), &loopStart, 4);
    part.setProperty(SS::Variation1, bytes.data(), uint32_t(bytes.size()));
}

void BM_SliceSequencerFullVariation(benchmark::State& state)
{
    qxStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setBlockSize(512);
    info.setTempo(120.0);
    info.setPlaying(true);
    auto part = std::make_unique<SliceSequencer>(nullptr, &info);
    part->prepare(&info);
    setFullVariation(*part);
    part->setParameter(SS::GrooveMode, 1.0f);
    part->setParameter(SS::HQDepth, 0.5f);
    part->setParameter(SS::Latch, 1.0f);
    const uint8_t on[3] = {0x90, 36, 100};
    // The note-on is key 36 at velocity 100, with Latch already set; no note-off is ever sent.
    part->midiEvent(on, 0, 0);
    const int32_t frames = int32_t(state.range(0));
    uint32_t flags = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(part->process(nullptr, nullptr, frames, &flags, 0));
    // The counter is the total frames, divided by elapsed time and then inverted, so the reported
    // value is seconds per frame.
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SliceSequencerFullVariation)->Arg(64)->Arg(512);

// Unlike the block benchmark, the stream is not set playing, no block size is set and no note is
// sent; only setProperty is timed.
void BM_SliceSequencerRandomize(benchmark::State& state)
{
    qxStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setTempo(120.0);
    auto part = std::make_unique<SliceSequencer>(nullptr, &info);
    part->prepare(&info);
    setFullVariation(*part);
    // Every parameter index from RandParamLev through RandParamRev inclusive is set to 1, whatever
    // lies between them.
    for (int32_t i = SS::RandParamLev; i <= SS::RandParamRev; ++i)
        part->setParameter(i, 1.0f);
    part->setParameter(SS::RandParamDepth, 0.7f);
    for (auto _ : state) // the time column is µs per randomize
        part->setProperty(69, nullptr, 0);
}
BENCHMARK(BM_SliceSequencerRandomize)->Unit(benchmark::kMicrosecond);

} // namespace
