// The light EQs, the dynamics modules and the surround utilities at 64- and
// 1536-frame blocks of noise (six channels); "time_per_sample" is the time per stereo frame.

#include "Decimator.h"
#include "Dyn3Compressor.h"
#include "GateDeEsser.h"
#include "GraphicEQ.h"
#include "KillEQ.h"
#include "Limiters.h"
#include "Pumper.h"
#include "StereoPanTrim.h"
#include "StereoSurroundPan.h"
#include "SurroundPan.h"
#include "StereoWidth.h"
#include "SurroundUtilities.h"
#include "ThreeBandEQ.h"
#include "Transient.h"
#include "zelRandom.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace Zel::Q2;

namespace {

// Block size announced to the effect; both benchmark arguments (64 and 1536) stay within it.
constexpr int32_t kMaxFrames = 1536;

// Builds the effect, applies the settings, prepares it, then times in-place processing of
// state.range(0) frames of noise on eight channels.
template <class Effect>
void run(benchmark::State& state, std::initializer_list<std::pair<int32_t, float>> settings = {})
{
    // The block length comes from the registered argument, 64 or 1536.
    const int32_t frames = int32_t(state.range(0));
    qxStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setBlockSize(kMaxFrames);
    auto effect = std::make_unique<Effect>(nullptr, &info);
    // Settings are applied before prepare, so prepare already sees them.
    for (const auto& [index, value] : settings)
        effect->setParameter(index, value);
    effect->prepare(&info);
    // Eight channels are sized to the actual block length, not to kMaxFrames.
    std::vector<float> source[8], buffers[8];
    zel::Random15 random(1);
    // A single generator feeds all channels, so each channel takes a different stretch of the
    // seeded sequence.
    for (int c = 0; c < 8; ++c) {
        source[c].resize(size_t(frames));
        for (float& v : source[c])
            v = 0.5f * random.nextBipolar();
        buffers[c] = source[c];
    }
    float* channels[8];
    for (int c = 0; c < 8; ++c)
        channels[c] = buffers[c].data();
    for (auto _ : state) {
        // All eight channels are restored from source on every iteration, so that copy is part of
        // the measured time.
        for (int c = 0; c < 8; ++c)
            std::copy(source[c].begin(), source[c].end(), buffers[c].begin());
        // The flags are rebuilt each time because process receives their address; they set the
        // channel 4, 5 and 6 bits.
        uint32_t flags = kProcessChannels4 | kProcessChannels5 | kProcessChannels6;
        effect->process(channels, channels, frames, &flags, 0);
        // The last sample of the block is marked as used, so the processing cannot be optimised
        // away.
        benchmark::DoNotOptimize(buffers[0][size_t(frames - 1)]);
    }
    state.SetItemsProcessed(state.iterations() * frames);
    // For example, a 64-frame block taking 640 ns reports 10 ns per frame.
    state.counters["time_per_sample"] = benchmark::Counter(
        double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ThreeBandEQ(benchmark::State& s)
{
    namespace P = ThreeBandParameters;
    // Each pair is a parameter index and the value passed to setParameter before prepare.
    run<ThreeBandEQ>(s, {{P::LowGain, 0.7f}, {P::MidGain, 0.3f}, {P::HighGain, 0.7f}});
}
void BM_GraphicEQ(benchmark::State& s) { run<GraphicEQ>(s, {{GraphicParameters::Band1k, 0.8f}}); }
void BM_KillEQ(benchmark::State& s) { run<KillEQ>(s, {{KillParameters::MidGain, 0.7f}}); }
void BM_Gate(benchmark::State& s) { run<Gate>(s, {{GateParameters::KeyFilter, 0.5f}}); }
void BM_DeEsser(benchmark::State& s) { run<DeEsser>(s, {{DeEsserParameters::Pressure, 0.5f}}); }
void BM_Transient(benchmark::State& s) { run<Transient>(s, {{TransientParameters::Attack, 0.8f}}); }
// With no settings, the effect runs on whatever parameters its constructor leaves.
void BM_SafetyLimiter(benchmark::State& s) { run<SafetyLimiter>(s); }
void BM_MaximizerShort(benchmark::State& s) { run<Maximizer>(s); }
void BM_MaximizerLookAhead(benchmark::State& s)
{
    namespace P = MaximizerParameters;
    // The same module as BM_MaximizerShort; only LookAhead and LowMono differ.
    run<Maximizer>(s, {{P::LookAhead, 0.5f}, {P::LowMono, 0.5f}});
}
void BM_Dyn3Compressor(benchmark::State& s) { run<Dyn3Compressor>(s); }
void BM_SurroundDownmix(benchmark::State& s) { run<SurroundDownmix>(s); }
void BM_ChannelRouter(benchmark::State& s) { run<ChannelRouter>(s, {{RouterParameters::OutL, 0.33f}}); }
void BM_SurroundTester(benchmark::State& s) { run<SurroundTester>(s); }
void BM_StereoPanTrim(benchmark::State& s) { run<StereoPanTrim>(s, {{PanTrimParameters::PanL, 0.3f}}); }
// The panners turning at 10 Hz, so the matrix is recomputed every interval.
void BM_SurroundPanRotating(benchmark::State& s)
{
    namespace P = SurroundPanParameters;
    run<SurroundPan>(s, {{P::Auto, 1.0f}, {P::Rate, 1.0f}, {P::FrontDivergence, 0.6f}});
}
void BM_StereoSurroundPanRotating(benchmark::State& s)
{
    namespace P = StereoSurroundParameters;
    run<StereoSurroundPan>(s, {{P::Auto, 1.0f}, {P::Rate, 1.0f}});
}

} // namespace

// Each argument becomes state.range(0), the number of frames in every processed block.
BENCHMARK(BM_ThreeBandEQ)->Arg(64)->Arg(1536);
BENCHMARK(BM_GraphicEQ)->Arg(64)->Arg(1536);
BENCHMARK(BM_KillEQ)->Arg(64)->Arg(1536);
BENCHMARK(BM_Gate)->Arg(64)->Arg(1536);
BENCHMARK(BM_DeEsser)->Arg(64)->Arg(1536);
BENCHMARK(BM_Transient)->Arg(64)->Arg(1536);
BENCHMARK(BM_SafetyLimiter)->Arg(64)->Arg(1536);
BENCHMARK(BM_MaximizerShort)->Arg(64)->Arg(1536);
BENCHMARK(BM_MaximizerLookAhead)->Arg(64)->Arg(1536);
BENCHMARK(BM_Dyn3Compressor)->Arg(64)->Arg(1536);
BENCHMARK(BM_SurroundPanRotating)->Arg(64)->Arg(1536);
BENCHMARK(BM_StereoSurroundPanRotating)->Arg(64)->Arg(1536);
BENCHMARK(BM_SurroundDownmix)->Arg(64)->Arg(1536);
BENCHMARK(BM_ChannelRouter)->Arg(64)->Arg(1536);
BENCHMARK(BM_SurroundTester)->Arg(64)->Arg(1536);
BENCHMARK(BM_StereoPanTrim)->Arg(64)->Arg(1536);
// Only the Speed parameter is set, to 1.0.
void BM_Pumper(benchmark::State& s) { run<Pumper>(s, {{PumperParameters::Speed, 1.0f}}); }
void BM_DecimatorPlain(benchmark::State& s)
{
    namespace P = DecimatorParameters;
    run<Decimator>(s, {{P::SampleRate, 0.5f}, {P::Clip, 0.3f}, {P::LfoDepth, 0.2f}});
}
void BM_DecimatorBandLimited(benchmark::State& s)
{
    namespace P = DecimatorParameters;
    // Identical to BM_DecimatorPlain apart from AntiAlias at 1.0, so the difference between the
    // two measures that setting.
    run<Decimator>(s, {{P::SampleRate, 0.5f}, {P::AntiAlias, 1.0f}, {P::Clip, 0.3f}, {P::LfoDepth, 0.2f}});
}
void BM_StereoWidthAdjust(benchmark::State& s) { run<StereoWidth>(s, {{StereoWidthParameters::High, 0.8f}}); }
// The three StereoWidth cases differ in Mode: the default, 0.5 and 1.0.
void BM_StereoWidthComb(benchmark::State& s)
{
    run<StereoWidth>(s, {{StereoWidthParameters::Mode, 0.5f}, {StereoWidthParameters::Delay, 0.5f}});
}
void BM_StereoWidthPhase(benchmark::State& s) { run<StereoWidth>(s, {{StereoWidthParameters::Mode, 1.0f}}); }
BENCHMARK(BM_Pumper)->Arg(64)->Arg(1536);
BENCHMARK(BM_DecimatorPlain)->Arg(64)->Arg(1536);
BENCHMARK(BM_DecimatorBandLimited)->Arg(64)->Arg(1536);
BENCHMARK(BM_StereoWidthAdjust)->Arg(64)->Arg(1536);
BENCHMARK(BM_StereoWidthComb)->Arg(64)->Arg(1536);
BENCHMARK(BM_StereoWidthPhase)->Arg(64)->Arg(1536);
