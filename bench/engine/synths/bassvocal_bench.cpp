// Rendering cost of the bass and vocal instruments: ns per frame for the two
// bass lines and for VocalSynth over one voice child, ns per voice-frame for
// VocalCords at 16 and 64 voices.
#include "../../../tests/engine/InstrumentRig.h"

#include "MidiRecords.h"
#include "Q2VoiceManager.h"
#include "SynthsLibrary.h"
#include "VocalCords.h"

#include <benchmark/benchmark.h>

namespace {

using instrumentrig::InstrumentRig;
using namespace Zel::Q2;

// Builds a NoteRecord with velocity 100 and level 1, then passes its bytes to the part's
// midiEvent.
void noteRecord(qxDSP* part, int key)
{
    NoteRecord r;
    r.key = uint8_t(key);
    r.velocity = 100;
    r.level = 1.0f;
    part->midiEvent(r.bytes(), 0, 0);
}

void rate(benchmark::State& state, double units, const char* name)
{
    state.counters[name] = benchmark::Counter(units, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Bassline(benchmark::State& state, const char* type)
{
    InstrumentRig rig(&registerSynths, type, 44100.0f, 256);
    rig.part->setParameter(0, 0.3f);
    // The first letter picks the index: 'V' gives 10 for VintageBassline, and anything else gives
    // 16. Only these two types are registered below.
    rig.part->setParameter(type[0] == 'V' ? 10 : 16, 0.5f); // some drive
    noteRecord(rig.part, 45);
    // n counts iterations. On every 64th one (64, 128, ...) key 45 is released and restarted
    // before rendering, which at 256 frames is every 16384 frames, about 0.37 s at 44.1 kHz.
    int64_t n = 0;
    for (auto _ : state) {
        if (++n % 64 == 0) { // a new note before the envelope dies away
            rig.off(45);
            noteRecord(rig.part, 45);
        }
        rig.render();
        benchmark::DoNotOptimize(rig.out[0].data());
    }
    rate(state, double(state.iterations()) * 256.0, "ns_per_frame");
}

void BM_VocalCords(benchmark::State& state)
{
    InstrumentRig rig(&registerSynths, "VocalCords", 44100.0f, 256);
    // The voice manager's limit is raised to its slot count and the patch limit is set to 0 before
    // any note is sent.
    rig.instance->getVoiceManager()->setUserLimit(Q2VoiceManager::kSlotCount);
    rig.patch->maxPolyphony = 0;
    const int voices = int(state.range(0));
    // Keys run from 36 and wrap after 60 voices, so with 64 voices keys 36..39 are each sent
    // twice.
    for (int v = 0; v < voices; ++v)
        noteRecord(rig.part, 36 + v % 60);
    for (auto _ : state) {
        rig.render();
        benchmark::DoNotOptimize(rig.out[0].data());
    }
    // Read after timing, so the rate uses the voices sounding at the end of the run.
    const int sounding = static_cast<VocalCords*>(rig.part)->count;
    state.counters["voices"] = sounding;
    rate(state, double(state.iterations()) * 256.0 * sounding, "ns_per_voice_frame");
}

// VocalSynth over one FMSynth child: the child's own cost included.
void BM_VocalSynth(benchmark::State& state)
{
    InstrumentRig rig(&registerSynths, "VocalSynth", 44100.0f, 256);
    // The patch lists VocalSynth with Children="1" and then an FMSynth part. Only part 0 is
    // processed in the loop.
    const std::string xml = "<Q2Patch><Q2Part Type=\"VocalSynth\" Children=\"1\"/><Q2Part Type=\"FMSynth\"/></Q2Patch>";
    Q2Patch* patch = rig.instance->createPatch(xml.data(), uint32_t(xml.size()));
    rig.instance->addPatch(patch);
    qxDSP* vocal = patch->getPart(0);
    const std::string text = "a 30 100 ee 30 100 oo 30 0";
    // The length is size + 1, so the terminating NUL is passed as well.
    vocal->setProperty(8, text.c_str(), uint32_t(text.size() + 1));
    noteRecord(vocal, 57);
    float* channels[2] = {rig.out[0].data(), rig.out[1].data()};
    for (auto _ : state) {
        // flags starts at kProcessOutputSilent before every call, not at 0 as in the other loops.
        uint32_t flags = zelPlugin::kProcessOutputSilent;
        vocal->process(nullptr, channels, 256, &flags, 0);
        benchmark::DoNotOptimize(rig.out[0].data());
    }
    rate(state, double(state.iterations()) * 256.0, "ns_per_frame");
}

// Each capture passes the type string as the extra argument and names the run after it.
BENCHMARK_CAPTURE(BM_Bassline, VintageBassline, "VintageBassline");
BENCHMARK_CAPTURE(BM_Bassline, BasslineMKII, "BasslineMKII");
BENCHMARK(BM_VocalCords)->Arg(16)->Arg(64);
BENCHMARK(BM_VocalSynth);

} // namespace
