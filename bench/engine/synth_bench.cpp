// Render cost of synthesizer voices: the probe instrument's saw voices with
// the base's per-block work, control steps every 32 frames, envelopes, four
// LFOs and a modulation matrix, in 512-frame blocks at 48 kHz.
#include "../../tests/engine/SynthProbe.h"

#include <benchmark/benchmark.h>

using namespace synthprobe;

namespace {

void configure(SynthRig& rig, int rows)
{
    rig.set(SP::AmpAttack, 0.2f);
    rig.set(SP::AmpSustain, 0.8f);
    rig.set(SP::FilterEnvDepth, 0.5f);
    rig.set(SP::Mod3Rate, 0.7f);
    rig.set(SP::Mod4Rate, 0.6f);
    const int sources[4] = {ModSrcLfo3, ModSrcLfo4, ModSrcFiltEnv, ModSrcVel};
    const int modifiers[4] = {0, ModLag, ModSmooth, ModScale};
    const int destinations[4] = {ModDstPitch, ModDstCutoff, ModDstPan, ModDstAmp};
    for (int r = 0; r < rows; ++r) {
        const int32_t base = SP::ModSource1 + 5 * r;
        rig.set(base + 0, float(sources[r % 4]) / 32.0f);
        rig.set(base + 1, float(modifiers[r % 4]) / 50.0f);
        rig.set(base + 2, 0.4f);
        rig.set(base + 3, float(destinations[r % 4]) / 18.0f);
        rig.set(base + 4, 0.6f);
    }
}

// Arguments: voices, matrix rows.
void BM_SynthVoices(benchmark::State& state)
{
    const int voices = int(state.range(0));
    SynthRig rig;
    rig.patch.patch->maxPolyphony = 0; // every voice sounds
    configure(rig, int(state.range(1)));
    for (int i = 0; i < voices; ++i)
        rig.note(36 + (i * 7) % 60, 60 + i % 60);
    for (auto _ : state) {
        rig.render(512);
        benchmark::DoNotOptimize(rig.out[0].data());
    }
    state.SetItemsProcessed(state.iterations() * 512 * voices);
    state.counters["voices"] = double(rig.synth->voiceCount());
}
BENCHMARK(BM_SynthVoices)->Args({1, 0})->Args({1, 16})->Args({16, 4})->Args({64, 16});

// One control step of a voice with every matrix row in use.
void BM_SynthControlStep(benchmark::State& state)
{
    SynthRig rig;
    configure(rig, 16);
    rig.note(60, 100);
    ProbeVoice& voice = *rig.synth->lastStarted;
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.synth->tickVoiceModulation(voice));
}
BENCHMARK(BM_SynthControlStep);

} // namespace
