#include "BeatCutter.h"
#include "GrainCloud.h"
#include "HalfTime.h"
#include "Slicer.h"
#include "Spectral.h"
#include "Stutter.h"
#include "TranceGate.h"
#include "zelRandom.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Zel::Q2;

namespace {

constexpr int32_t kFrames = 512;

// A rhythm effect at 44.1 kHz and 120 bpm on noise, blocks of 512 frames
// with the song position moving on; reports the time per frame.
template <class E>
struct Rig {
    Rig()
    {
        info.setSampleRate(44100.0f);
        info.setBlockSize(kFrames);
        info.setTempo(120.0);
        fx = std::make_unique<E>(nullptr, &info);
        fx->prepare(&info);
        zel::Random15 random(3);
        for (float& v : noise)
            v = 0.25f * random.nextBipolar();
    }
    void run(benchmark::State& state)
    {
        double position = 0.0;
        for (auto _ : state) {
            left = noise;
            right = noise;
            info.setPosition(position);
            position += double(kFrames) * info.getQuartersPerSample();
            float* channels[2] = {left.data(), right.data()};
            uint32_t flags = 0;
            fx->process(channels, channels, kFrames, &flags, 0);
            benchmark::DoNotOptimize(left[0]);
        }
        state.counters["per_frame"] = benchmark::Counter(
            double(kFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    qxStreamInfo info;
    std::unique_ptr<E> fx;
    std::vector<float> noise = std::vector<float>(kFrames);
    std::vector<float> left, right;
};

// Every slice frozen into short grains with a random sweep.
void beatCutterFreezing(benchmark::State& state)
{
    Rig<BeatCutter> rig;
    rig.fx->setParameter(BeatCutterParameters::FreezeNow, 1.0f);
    rig.fx->setParameter(BeatCutterParameters::Rate, 0.8f);
    rig.fx->setParameter(BeatCutterParameters::RandomSweep, 0.7f);
    rig.run(state);
}
BENCHMARK(beatCutterFreezing);

// Filter mode 0 Off, 1 LP, 2 BP, 3 HP, 4 Phaser.
void tranceGate(benchmark::State& state)
{
    Rig<TranceGate> rig;
    rig.fx->setParameter(TranceGateParameters::FilterMode, float(state.range(0)) / 4.0f);
    rig.fx->setParameter(TranceGateParameters::LfoMod, 0.5f);
    rig.run(state);
}
BENCHMARK(tranceGate)->DenseRange(0, 4);

// Eight overlapping grains with random pitch and pan, fed back.
void grainCloud(benchmark::State& state)
{
    Rig<GrainCloud> rig;
    rig.fx->setParameter(GrainCloudParameters::Rate, 1.0f);
    rig.fx->setParameter(GrainCloudParameters::Length, 1.0f);
    rig.fx->setParameter(GrainCloudParameters::RandomPitch, 0.5f);
    rig.fx->setParameter(GrainCloudParameters::RandomPan, 0.5f);
    rig.fx->setParameter(GrainCloudParameters::Feedback, 0.6f);
    rig.fx->setParameter(GrainCloudParameters::FeedbackDelay, 0.3f);
    rig.run(state);
}
BENCHMARK(grainCloud);

} // namespace

namespace {

// "AB<<" at "1/16": forward and reversed steps with their crossfades.
void slicer(benchmark::State& state)
{
    Rig<Slicer> rig;
    rig.fx->setParameter(SlicerParameters::Pattern, 15.0f / 19.0f);
    rig.fx->setParameter(SlicerParameters::StepLength, 0.4f);
    rig.run(state);
}
BENCHMARK(slicer);

// Eight swept, gated, widened repeats of a sixteenth.
void stutter(benchmark::State& state)
{
    Rig<Stutter> rig;
    rig.fx->setParameter(StutterParameters::NumSteps, 6.0f / 18.0f);
    rig.fx->setParameter(StutterParameters::IntervalLength, 6.0f / 12.0f);
    rig.fx->setParameter(StutterParameters::Sweep, 0.8f);
    rig.fx->setParameter(StutterParameters::Length, 0.5f);
    rig.fx->setParameter(StutterParameters::Width, 0.5f);
    rig.run(state);
}
BENCHMARK(stutter);

// On, half speed, a band with both complements (four filters).
void halfTime(benchmark::State& state)
{
    Rig<HalfTime> rig;
    rig.fx->setParameter(HalfTimeParameters::On, 1.0f);
    rig.fx->setParameter(HalfTimeParameters::HPF, 0.3f);
    rig.fx->setParameter(HalfTimeParameters::LPF, 0.8f);
    rig.run(state);
}
BENCHMARK(halfTime);

// Both channels' spectra with the level window, dissolve, harmonic filter
// and stereo spread on.
void spectral(benchmark::State& state)
{
    Rig<Spectral> rig;
    rig.fx->setParameter(SpectralParameters::MaxLev, 0.7f);
    rig.fx->setParameter(SpectralParameters::Dissolve, 0.3f);
    rig.fx->setParameter(SpectralParameters::HarmOn, 1.0f);
    rig.fx->setParameter(SpectralParameters::Harm, 0.5f);
    rig.fx->setParameter(SpectralParameters::Stereo, 1.0f);
    rig.run(state);
}
BENCHMARK(spectral);

} // namespace
