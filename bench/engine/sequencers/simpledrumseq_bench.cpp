// A block of the drum step sequencer while it plays every step of all ten
// lanes, with triplets and full groove.

#include "SimpleDrumSequencer.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

using namespace Zel::Q2;

namespace {

// The stream info is playing at 120 BPM and 44.1 kHz. Each timed process call renders
// state.range(0) frames, which is 64 or 512, with null audio buffers.
void BM_DrumSequencerAllLanes(benchmark::State& state)
{
    qxStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setBlockSize(512);
    info.setTempo(120.0);
    info.setPlaying(true);
    auto part = std::make_unique<SimpleDrumSequencer>(nullptr, &info);
    part->prepare(&info);
    DrumPattern p{};
    for (DrumLane& lane : p.lanes) {
        lane.hasSteps = 1;
        for (int32_t s = 0; s < DrumLane::kStepCount; ++s)
            lane.steps[s] = {DrumStep::kOn, s % 3};
    }
    // The buffer is sized for the largest blob. write returns the bytes it used, and the resize
    // trims the vector so setProperty receives exactly that length.
    std::vector<uint8_t> blob(size_t(DrumPatternBlob::kMaxSize));
    blob.resize(size_t(DrumPatternBlob::write(p, blob.data())));
    part->setProperty(SimpleDrumSeqParameters::Patt1, blob.data(), uint32_t(blob.size()));
    part->setParameter(SimpleDrumSeqParameters::Triplets, 1.0f);
    part->setParameter(SimpleDrumSeqParameters::GrooveDepth, 1.0f);
    part->setParameter(SimpleDrumSeqParameters::Latch, 1.0f);
    const uint8_t on[3] = {0x90, 60, 100};
    // The note-on is status 0x90, key 60, velocity 100. It is sent after Latch is set, and no
    // note-off follows anywhere in the benchmark.
    part->midiEvent(on, 0, 0);
    const int32_t frames = int32_t(state.range(0));
    uint32_t flags = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(part->process(nullptr, nullptr, frames, &flags, 0));
    // kIsRate with kInvert turns frames per second into seconds per frame. For example, 1000
    // iterations of 512 frames taking 1 ms give 512000 frames, which is about 1.95 ns per frame.
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrumSequencerAllLanes)->Arg(64)->Arg(512);

} // namespace
