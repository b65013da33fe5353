// The loop automator's audio thread: ns per frame with 12 interpolating
// lanes running, each sending through an assignment to a patch parameter.

#include "LoopAutomator.h"
#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "SequencerRegistry.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>

using namespace Zel::Q2;

namespace {

// Builds an instance holding one LoopAutomator part and twelve assignments, AutoLane1 to
// AutoLane12, all aimed at Pan. It then loads twelve interpolating lanes and plays one 64-frame
// block before timing.
struct Bench {
    Bench()
    {
        Q2Factory::registerAll();
        registerSequencers();
        info.setSampleRate(48000.0f);
        info.setBlockSize(1024);
        info.setNumOutputs(2);
        info.setTempo(120.0);
        info.setPlaying(true);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        std::string xml = "<Q2Patch><Q2Part Type=\"LoopAutomator\"/>";
        for (int32_t l = 1; l <= 12; ++l)
            xml += "<Q2Assign Source=\"AutoLane" + std::to_string(l) + "\" Dest=\"Pan\"/>";
        xml += "</Q2Patch>";
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        instance->addPatch(patch);
        LaneSet set;
        for (int32_t l = 0; l < 12; ++l) {
            AutomationLane& lane = set.lanes[l];
            AutomatorLanes::clearLane(lane);
            lane.interpolation = 1;
            // Step lengths cycle through indexes 0 to 6 and every odd lane is ping-pong, so the
            // lanes differ in step length and direction.
            lane.stepLengthIndex = l % 7;
            lane.laneFlags = l % 2 ? AutomationLane::kPingPong : 0;
            // Points go to steps 0, 3, 6, 9, 12 and 15, with values s × 10 − 80 running from −80
            // up to 70.
            for (int32_t s = 0; s < 16; s += 3)
                lane.points[s] = {AutomationPoint::kSet, float(s * 10 - 80)};
            lane.hasPoints = 1;
        }
        // The whole LaneSet is passed as property 40 by address and size.
        patch->getPart(0)->setProperty(40, &set, sizeof set);
        block(64);
    }
    void block(int32_t frames)
    {
        uint32_t flags = 0;
        // frames must stay within 1024, the length of left and right; the benchmark uses 64 and
        // 512.
        instance->process(nullptr, channels, frames, &flags, 0);
        // Advancing the stream info by the processed frames lets the next block follow on from
        // this one.
        info.advance(frames);
    }
    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    float left[1024] = {}, right[1024] = {};
    float* channels[2] = {left, right};
};

void BM_TwelveInterpolatingLanes(benchmark::State& state)
{
    const int32_t frames = int32_t(state.range(0));
    Bench b;
    for (auto _ : state)
        b.block(frames);
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TwelveInterpolatingLanes)->Arg(64)->Arg(512);

} // namespace
