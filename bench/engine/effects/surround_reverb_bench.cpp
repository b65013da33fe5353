#include "SurroundReverb.h"
#include "zelRandom.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <vector>

using namespace Zel::Q2;

namespace {

// A surround reverb at 48 kHz with the "Concert Hall" reflections, fed with
// noise on all five channels in blocks of state.range(0) frames.
struct Rig {
    explicit Rig(int32_t frames) : frames(frames)
    {
        info.setSampleRate(48000.0f);
        info.setBlockSize(frames);
        reverb = new SurroundReverb(nullptr, &info);
        reverb->setParameter(SurroundReverb::ERType, 11.0f / 15.0f);
        reverb->prepare(&info);
        zel::Random15 random(1);
        for (int32_t c = 0; c < SurroundReverb::kChannels; ++c) {
            in[c].resize(size_t(frames));
            out[c].resize(size_t(frames));
            for (float& s : in[c])
                s = 0.25f * random.nextBipolar();
        }
    }
    ~Rig() { delete reverb; }

    void block()
    {
        float* inputs[SurroundReverb::kChannels];
        float* outputs[SurroundReverb::kChannels];
        for (int32_t c = 0; c < SurroundReverb::kChannels; ++c) {
            inputs[c] = in[c].data();
            outputs[c] = out[c].data();
        }
        uint32_t flags = 0;
        reverb->process(inputs, outputs, frames, &flags, 0);
        benchmark::DoNotOptimize(out[0][0]);
    }

    void report(benchmark::State& state)
    {
        // Seconds per frame of five channels ("250n" is 250 ns).
        state.counters["per_frame"] = benchmark::Counter(
            double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    qxStreamInfo info;
    SurroundReverb* reverb = nullptr;
    int32_t frames;
    std::vector<float> in[SurroundReverb::kChannels]; // the same input every block
    std::vector<float> out[SurroundReverb::kChannels];
};

void BM_SurroundReverbSteady(benchmark::State& state)
{
    Rig rig(int32_t(state.range(0)));
    for (auto _ : state)
        rig.block();
    rig.report(state);
}
BENCHMARK(BM_SurroundReverbSteady)->Arg(512);

// Both networks fade all the time: a new pre-delay and room size are
// requested whenever the previous change has completed.
void BM_SurroundReverbMidFade(benchmark::State& state)
{
    Rig rig(int32_t(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        if (!rig.reverb->tail().hasPendingWork()) {
            flip = !flip;
            rig.reverb->setParameter(SurroundReverb::RoomSize, flip ? 0.6f : 0.9f);
            rig.reverb->setParameter(SurroundReverb::PreDelay, flip ? 0.3f : 0.1f);
        }
        rig.block();
    }
    rig.report(state);
}
BENCHMARK(BM_SurroundReverbMidFade)->Arg(512);

} // namespace
