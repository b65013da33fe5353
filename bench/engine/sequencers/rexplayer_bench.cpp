// A block of the REX loop player while it plays a 92-step variation with
// swing and quantize, and one randomize call of the editor.

#include "RexPlayer.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

using namespace Zel::Q2;
namespace RP = RexPlayerParameters;

namespace {

// 92 steps a sixteenth apart in a loop of 24 beats.
std::vector<uint8_t> fullVariation()
{
    std::vector<uint8_t> bytes(sizeof(RexVariation));
    RexVariation v{};
    // kMaxSteps steps, each playing slice i at 0.25 × i beats.
    v.count = RexVariation::kMaxSteps;
    v.length = 24.0f;
    for (int32_t i = 0; i < v.count; ++i)
        v.steps[i] = RexStep::ofSlice(i, 0.25f * float(i));
    // The struct is copied byte for byte into a buffer of its own size, the form setProperty takes
    // here.
    std::memcpy(bytes.data(), &v, bytes.size());
    return bytes;
}

// Shared setup for both benchmarks: stream settings, prepare, Length at 0, then the variation
// loaded as Variation1.
std::unique_ptr<RexPlayer> makePlayer(qxStreamInfo& info)
{
    info.setSampleRate(44100.0f);
    info.setBlockSize(512);
    info.setTempo(120.0);
    info.setPlaying(true);
    auto part = std::make_unique<RexPlayer>(nullptr, &info);
    part->prepare(&info);
    const std::vector<uint8_t> v = fullVariation();
    part->setParameter(RP::Length, 0.0f);
    part->setProperty(RP::Variation1, v.data(), uint32_t(v.size()));
    return part;
}

void BM_RexPlayerFullVariation(benchmark::State& state)
{
    qxStreamInfo info;
    auto part = makePlayer(info);
    // Swing, quantize depth and latch are set before the single note-on for key 60.
    part->setParameter(RP::SwingDepth, 0.5f);
    part->setParameter(RP::HQDepth, 0.5f);
    part->setParameter(RP::Latch, 1.0f);
    const uint8_t on[3] = {0x90, 60, 100};
    part->midiEvent(on, 0, 0);
    const int32_t frames = int32_t(state.range(0));
    uint32_t flags = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(part->process(nullptr, nullptr, frames, &flags, 0));
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RexPlayerFullVariation)->Arg(64)->Arg(512);

void BM_RexPlayerRandomize(benchmark::State& state)
{
    qxStreamInfo info;
    auto part = makePlayer(info);
    // A fixed seed makes the randomize calls repeat the same sequence from run to run.
    part->seedRandomizer(3);
    for (auto _ : state)
        benchmark::DoNotOptimize(part->setProperty(RexPlayer::Randomize, nullptr, 0));
    // No items are counted, so the label points readers at the Time column as the per-call cost.
    state.SetLabel("us per call = Time");
}
BENCHMARK(BM_RexPlayerRandomize)->Unit(benchmark::kMicrosecond);

} // namespace
