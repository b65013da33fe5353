/*
 * Measures what the engine costs per block before any module works. Rig registers the factory and
 * sets 48 kHz, 1024-frame blocks, two inputs and two outputs. It then builds an instance holding
 * one patch of n plain parts and processes one untimed block. Each timed iteration processes
 * another block into the two host buffers, and the items counter reports frames.
 */
#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

using namespace Zel::Q2;

namespace {

constexpr int32_t kFrames = 1024;

// An instance with one patch of n plain parts: what the engine costs per
// block before any module does work.
struct Rig {
    // host holds two 1024-sample buffers. channels points into them, and those pointers stay valid
    // because host is never resized after construction.
    explicit Rig(int32_t parts) : host(2, std::vector<float>(kFrames))
    {
        Q2Factory::registerAll();
        info.setSampleRate(48000.0f);
        info.setBlockSize(kFrames);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        std::string xml = "<Q2Patch>";
        for (int32_t i = 0; i < parts; ++i)
            xml += "<Q2Part Type=\"Q2Part\"/>";
        xml += "</Q2Patch>";
        instance->addPatch(instance->createPatch(xml.data(), uint32_t(xml.size())));
        for (auto& c : host)
            channels.push_back(c.data());
        // The first block runs during setup, so one-time work on the first process call stays out
        // of the timing.
        block();
    }
    void block()
    {
        uint32_t flags = 0;
        instance->process(nullptr, channels.data(), kFrames, &flags, 0);
    }
    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    std::vector<std::vector<float>> host;
    std::vector<float*> channels;
};

void BM_BlockWithEmptyParts(benchmark::State& state)
{
    Rig rig(int32_t(state.range(0)));
    for (auto _ : state) {
        rig.block();
        benchmark::DoNotOptimize(rig.host[0][kFrames - 1]);
    }
    // Items are frames: 1024 per iteration.
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_BlockWithEmptyParts)->Arg(1)->Arg(8)->Arg(32);

} // namespace
