#include "StereoReverb.h"
#include "zelRandom.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <vector>

using namespace Zel::Q2;

namespace {

// A stereo reverb at 48 kHz with the "Concert Hall" reflections, fed with
// noise in blocks of state.range(0) frames.
struct Rig {
    explicit Rig(int32_t frames)
        : frames(frames), left(size_t(frames)), right(size_t(frames)), outLeft(size_t(frames)),
          outRight(size_t(frames))
    {
        info.setSampleRate(48000.0f);
        info.setBlockSize(frames);
        reverb = new StereoReverb(nullptr, &info);
        reverb->setParameter(StereoReverb::ERType, 11.0f / 15.0f);
        reverb->prepare(&info);
        zel::Random15 random(1);
        for (int32_t i = 0; i < frames; ++i) {
            left[size_t(i)] = 0.25f * random.nextBipolar();
            right[size_t(i)] = 0.25f * random.nextBipolar();
        }
    }
    ~Rig() { delete reverb; }

    uint32_t block(uint32_t flags)
    {
        float* inputs[2] = {left.data(), right.data()};
        float* outputs[2] = {outLeft.data(), outRight.data()};
        reverb->process(inputs, outputs, frames, &flags, 0);
        return flags;
    }

    void report(benchmark::State& state)
    {
        // Seconds per sample, shown with an SI prefix ("98.4n" is 98.4 ns).
        state.counters["per_sample"] = benchmark::Counter(
            double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    qxStreamInfo info;
    StereoReverb* reverb = nullptr;
    int32_t frames;
    std::vector<float> left, right;       // the same input every block
    std::vector<float> outLeft, outRight;
};

void BM_StereoReverbSteady(benchmark::State& state)
{
    Rig rig(int32_t(state.range(0)));
    for (auto _ : state) {
        rig.block(0);
        benchmark::DoNotOptimize(rig.outLeft[0]);
    }
    rig.report(state);
}
BENCHMARK(BM_StereoReverbSteady)->Arg(64)->Arg(512)->Arg(1536);

// Both networks fade all the time: a new pre-delay and room size are
// requested whenever the previous change has completed.
void BM_StereoReverbMidFade(benchmark::State& state)
{
    Rig rig(int32_t(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        if (!rig.reverb->tail().hasPendingWork()) {
            flip = !flip;
            rig.reverb->setParameter(StereoReverb::RoomSize, flip ? 0.6f : 0.9f);
            rig.reverb->setParameter(StereoReverb::PreDelay, flip ? 0.3f : 0.1f);
        }
        rig.block(0);
        benchmark::DoNotOptimize(rig.outLeft[0]);
    }
    rig.report(state);
}
BENCHMARK(BM_StereoReverbMidFade)->Arg(64)->Arg(512)->Arg(1536);

// Silent input after the tail has run out: the block is skipped.
void BM_StereoReverbSilent(benchmark::State& state)
{
    Rig rig(int32_t(state.range(0)));
    rig.reverb->setParameter(StereoReverb::RTimeMain, 0.0f);
    for (float& s : rig.left)
        s = 0.0f;
    for (float& s : rig.right)
        s = 0.0f;
    for (int32_t n = 0; n < 100000; ++n)
        if (rig.block(zelPlugin::kProcessInputSilent) & zelPlugin::kProcessOutputSilent)
            break;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.block(zelPlugin::kProcessInputSilent));
    }
    rig.report(state);
}
BENCHMARK(BM_StereoReverbSilent)->Arg(64)->Arg(512)->Arg(1536);

} // namespace
