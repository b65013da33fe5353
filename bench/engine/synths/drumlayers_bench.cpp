// Drum synthesizer layers: ns per voice-frame of each layer alone and of all
// ten together, synthesised live, at 16 and 64 voices (modules of two voices).
#include "../../../tests/engine/synths/DrumFixtures.h"

#include "Q2VoiceManager.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace Zel::Q2;
using namespace drumfixtures;
namespace P = DrumParams;

constexpr int32_t kBlock = 256;
constexpr int32_t kAllLayers = kDrumLayerCount;
constexpr int32_t kSwitches[kDrumLayerCount] = {P::KOn,    P::MK9On,  P::MKtOn,  P::MGnOn,  P::MKt2On,
                                                P::MGn2On, P::MSm1On, P::MSm2On, P::MSm3On, P::MRmOn};

void renderLayers(benchmark::State& state)
{
    const int32_t layer = int32_t(state.range(0));
    const int modules = int(state.range(1)) / 2;
    fixtures::TempFolder noise;
    writeNoiseSamples(noise.path() + "/");
    const std::string folder = noise.path() + "/";
    std::vector<std::unique_ptr<DrumRig>> rigs;
    for (int m = 0; m < modules; ++m) {
        auto rig = std::make_unique<DrumRig>(kBlock);
        rig->instance->getVoiceManager()->setUserLimit(Q2VoiceManager::kSlotCount);
        rig->patch->maxPolyphony = 0;
        rig->part->setProperty(DrumSynth::kContentFolder, folder.c_str(), uint32_t(folder.size() + 1));
        rig->part->setParameter(P::GlideTime, 0.0f);
        // A velocity macro target makes every hit live (no replay).
        rig->part->setParameter(P::Velo2Target, 1.0f / 8.0f);
        for (int32_t l = 0; l < kDrumLayerCount; ++l)
            rig->part->setParameter(kSwitches[l], layer == kAllLayers || l == layer ? 1.0f : 0.0f);
        rig->part->setParameter(P::MSm2On + 15, 0.5f); // "Clip"
        rig->part->setParameter(P::MSm3On + 15, 1.0f); // "Swing"
        rigs.push_back(std::move(rig));
    }
    int64_t voiceFrames = 0;
    int block = 0;
    for (auto _ : state) {
        if (block++ % 32 == 0) {
            for (auto& rig : rigs) {
                rig->play(48);
                rig->play(50);
            }
        }
        for (auto& rig : rigs) {
            voiceFrames += int64_t(rig->drum->count) * kBlock;
            rig->render();
            benchmark::DoNotOptimize(rig->out[0].data());
        }
    }
    state.counters["ns_per_voice_frame"] =
        benchmark::Counter(double(voiceFrames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Layer order: Kick, Nine kick, Modal 1, Grain 1, Modal 2, Grain 2, Sample 1-3
// (Normal, Clip, Swing), Metal; 10: all ten.
BENCHMARK(renderLayers)->ArgsProduct({benchmark::CreateDenseRange(0, kAllLayers, 1), {16, 64}});

} // namespace
