// Rendering cost of the analogue polysynth and the electric piano: ns per
// voice-frame at 16 and 64 voices (the polysynth in parts of 8 voices, the
// piano in parts of up to 32), and ns per sample of each oscillator kernel.
#include "../../../tests/engine/InstrumentRig.h"

#include "AnalogueOscillators.h"
#include "AnaloguePoly.h"
#include "ElectricPianoModel.h"
#include "MidiRecords.h"
#include "Q2VoiceManager.h"
#include "SynthsLibrary.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using instrumentrig::InstrumentRig;
using namespace Zel::Q2;

// Registers a counter that the library divides by elapsed time and then inverts. Units per second
// thus become seconds per unit, and the caller passes the total units processed.
void rate(benchmark::State& state, double units, const char* name)
{
    state.counters[name] = benchmark::Counter(units, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// voices notes spread over parts of `perPart` voices each.
void BM_Instrument(benchmark::State& state, const char* type, int perPart, int polyphonyIndex, float polyphonyValue)
{
    InstrumentRig rig(&registerSynths, type, 44100.0f, 256);
    // The user limit is raised to the voice manager's slot count before any part exists, so that
    // limit is not the one that caps the voices started below.
    rig.instance->getVoiceManager()->setUserLimit(Q2VoiceManager::kSlotCount);
    const int voices = int(state.range(0));
    // Ceiling division. For example, 16 voices at 8 per part give 2 parts, 64 at 8 give 8, and 64
    // at 32 give 2.
    const int parts = (voices + perPart - 1) / perPart;
    std::string xml = "<Q2Patch>";
    // The patch XML holds one Q2Part element per part, all of the same type.
    for (int p = 0; p < parts; ++p)
        xml += std::string("<Q2Part Type=\"") + type + "\"/>";
    xml += "</Q2Patch>";
    Q2Patch* patch = rig.instance->createPatch(xml.data(), uint32_t(xml.size()));
    rig.instance->addPatch(patch);
    patch->maxPolyphony = 0;
    std::vector<qxDSP*> modules;
    float* channels[2] = {rig.out[0].data(), rig.out[1].data()};
    for (int p = 0; p < parts; ++p) {
        qxDSP* part = patch->getPart(p);
        // Each part's polyphony parameter takes the caller's value: 1.0 for the polysynth and
        // 31/47 for the piano.
        part->setParameter(polyphonyIndex, polyphonyValue);
        if (std::string(type) == "ElectricPianoModel")
            part->setParameter(ElectricPianoModel::Decay, 1.0f);
        uint32_t flags = 0;
        // One untimed block per part runs before any note is sent.
        part->process(nullptr, channels, 256, &flags, 0);
        modules.push_back(part);
    }
    for (int v = 0; v < voices; ++v) {
        NoteRecord r;
        // Keys cycle 48..95. Voice v goes to part v / perPart, so voice 20 at 8 per part goes to
        // part 2.
        r.key = uint8_t(48 + v % 48);
        r.velocity = 100;
        r.level = 1.0f;
        modules[size_t(v / perPart)]->midiEvent(r.bytes(), 0, 0);
    }
    for (auto _ : state) {
        for (qxDSP* part : modules) {
            // flags is set back to 0 before every process call.
            uint32_t flags = 0;
            part->process(nullptr, channels, 256, &flags, 0);
        }
        benchmark::DoNotOptimize(rig.out[0].data());
    }
    int sounding = 0;
    // Voices are counted after timing from each part's count. The rate therefore uses the voices
    // still sounding at the end, not the number requested.
    for (qxDSP* part : modules)
        sounding += dynamic_cast<Q2VoiceUser*>(part)->count;
    state.counters["voices"] = sounding;
    // For example, 1000 iterations × 256 frames × 16 sounding voices are charged as 4,096,000
    // voice-frames.
    rate(state, double(state.iterations()) * 256.0 * sounding, "ns_per_voice_frame");
}

void BM_AnaloguePoly(benchmark::State& state) { BM_Instrument(state, "AnaloguePoly", 8, AnaloguePoly::Polyphony, 1.0f); }
void BM_ElectricPiano(benchmark::State& state)
{
    BM_Instrument(state, "ElectricPianoModel", 32, ElectricPianoModel::Polyphony, 31.0f / 47.0f);
}

template <class Next>
void kernel(benchmark::State& state, Next next)
{
    float sink = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i)
            sink += next(i);
        benchmark::DoNotOptimize(sink);
    }
    rate(state, double(state.iterations()) * 256.0, "ns_per_sample");
}

void BM_KernelSingle(benchmark::State& state)
{
    AnalogueOscillator o;
    o.reset();
    o.shape = {0.5f, 0.6f, 0.2f};
    // The same restart pointer is passed on every call, and its value is never read here.
    float restart = 0.0f;
    kernel(state, [&](int) { return o.render(0.0123f, &restart); });
}

void BM_KernelQuad(benchmark::State& state)
{
    AnalogueQuadOscillator o;
    o.reset();
    o.shape = {0.5f, 0.6f, 0.2f};
    float r[4];
    kernel(state, [&](int) { return o.render(0.0123f, 0.0124f, 0.0122f, 0.0121f, &r[0], &r[1], &r[2], &r[3]); });
}

void BM_KernelSync(benchmark::State& state)
{
    AnalogueSyncOscillator o;
    o.reset();
    o.shape = {0.5f, 0.6f, 0.2f};
    o.noise.rate = 0.45f;
    // The third argument is 0.4 at i = 0, 81, 162 and 243 and -1 everywhere else. i restarts at 0
    // each iteration, so the pattern repeats every 256 samples.
    kernel(state, [&](int i) { return o.render(0.0187f, 0.1f, i % 81 == 0 ? 0.4f : -1.0f); });
}

void BM_KernelQuadSync(benchmark::State& state)
{
    AnalogueQuadSyncOscillator o;
    o.reset();
    o.shape = {0.5f, 0.6f, 0.2f};
    o.noise.rate = 0.45f;
    kernel(state, [&](int i) {
        // All four oscillators get the same third-style argument on the same samples.
        const float s = i % 81 == 0 ? 0.4f : -1.0f;
        return o.render(0.0187f, 0.0188f, 0.0186f, 0.0185f, 0.1f, s, s, s, s);
    });
}

BENCHMARK(BM_AnaloguePoly)->Arg(16)->Arg(64);
BENCHMARK(BM_ElectricPiano)->Arg(16)->Arg(64);
BENCHMARK(BM_KernelSingle);
BENCHMARK(BM_KernelQuad);
BENCHMARK(BM_KernelSync);
BENCHMARK(BM_KernelQuadSync);

} // namespace
