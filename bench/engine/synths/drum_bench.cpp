// Drum synthesizer: ns per voice-frame of Kick hits, synthesised live and
// replayed from the hit buffer, at 16 and 64 voices (modules of two voices).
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

void renderDrums(benchmark::State& state, bool replay)
{
    // Two voices per module: 16 voices give 8 separate rigs and 64 give 32.
    const int modules = int(state.range(0)) / 2;
    std::vector<std::unique_ptr<DrumRig>> rigs;
    // The temporary folder holds the noise samples that every rig's content folder points at. It
    // lives until the function returns, so it outlasts the timed loop.
    fixtures::TempFolder noise;
    writeNoiseSamples(noise.path() + "/");
    const std::string folder = noise.path() + "/";
    for (int m = 0; m < modules; ++m) {
        auto rig = std::make_unique<DrumRig>(kBlock);
        rig->instance->getVoiceManager()->setUserLimit(Q2VoiceManager::kSlotCount);
        rig->patch->maxPolyphony = 0;
        // The length is size + 1, so the terminating NUL is passed as well.
        rig->part->setProperty(DrumSynth::kContentFolder, folder.c_str(), uint32_t(folder.size() + 1));
        rig->part->setParameter(P::KDecay, 1.0f);
        rig->part->setParameter(P::KHold, 1.0f);
        rig->part->setParameter(P::GlideTime, 0.0f);
        // Live: the Nine kick layer makes every hit uncacheable.
        rig->part->setParameter(P::MK9On, replay ? 0.0f : 1.0f);
        if (replay) { // one recorded hit to replay
            // The first hit renders 8 blocks. The second hit is followed by idle calls until
            // shadowActive turns false, then by controller 120 with value 0 on channel 0 (all
            // sound off in MIDI), then by 4 more blocks.
            rig->play(48);
            for (int b = 0; b < 8; ++b)
                rig->render();
            rig->play(48);
            while (rig->drum->shadowActive())
                rig->part->idle();
            rig->midi(0xB0, 120, 0);
            for (int b = 0; b < 4; ++b)
                rig->render();
        }
        rigs.push_back(std::move(rig));
    }
    // A 64-bit sum, since it grows with every iteration and every rig.
    int64_t voiceFrames = 0;
    int block = 0;
    for (auto _ : state) {
        // On every 64th block (0, 64, 128, ...) each rig gets two hits on key 48. The first of
        // these falls on block 0, so voices sound from the first timed block.
        if (block++ % 64 == 0) {
            for (auto& rig : rigs) {
                rig->play(48);
                rig->play(48);
            }
        }
        for (auto& rig : rigs) {
            // Voices are counted before each render, so a block is charged for the voices present
            // when it starts. A rig with 2 voices adds 512.
            voiceFrames += int64_t(rig->drum->count) * kBlock;
            rig->render();
            benchmark::DoNotOptimize(rig->out[0].data());
        }
    }
    int32_t replaying = 0;
    // After timing, walks each rig's voice list and counts the voices whose mode is kReplay. This
    // shows whether hits were in fact replayed.
    for (auto& rig : rigs)
        for (Q2Voice* v = rig->drum->head; v; v = v->nextInUser)
            replaying += static_cast<DrumVoice*>(v)->s.mode == DrumVoice::kReplay;
    state.counters["replaying"] = replaying;
    state.counters["ns_per_voice_frame"] =
        benchmark::Counter(double(voiceFrames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DrumKickLive(benchmark::State& s) { renderDrums(s, false); }
void BM_DrumKickReplay(benchmark::State& s) { renderDrums(s, true); }

BENCHMARK(BM_DrumKickLive)->Arg(16)->Arg(64);
BENCHMARK(BM_DrumKickReplay)->Arg(16)->Arg(64);

} // namespace
