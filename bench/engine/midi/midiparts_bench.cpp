/*
 * Times MIDI parts on their own, outside a patch. Family gives a part one counting Sink child
 * through the Q2pc property, prepares it at 48 kHz with 512-frame blocks and sets up eight
 * 512-sample channel buffers. The benchmarks then send raw three-byte messages or run blocks. Sink
 * counts every midiEvent it receives and returns true, and the count is passed to DoNotOptimize
 * after each loop.
 */
#include "FilterGroup.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "SustainResonance.h"
#include "SympatheticResonance.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <vector>

using namespace Zel::Q2;
namespace FG = FilterGroupParameters;

namespace {

// Counts what reaches it.
class Sink : public qxDSP {
public:
    using qxDSP::qxDSP;
    bool midiEvent(const uint8_t*, int32_t, uint8_t) override
    {
        ++events;
        return true;
    }
    int64_t events = 0;
};

// A part with one counting child, outside a patch.
template <class Part>
struct Family {
    Family()
    {
        info.setSampleRate(48000.0f);
        info.setBlockSize(512);
        part = new Part(nullptr, &info);
        sink = new Sink(nullptr, &info);
        child.part = sink;
        child.receivesMidi = 1;
        child.category = Q2Factory::Instrument;
        // entries[0] describes the part itself with one child, and entries[1] is the sink's slot.
        // Only the address of entries[0] and one PartEntry size go to setProperty.
        entries[0].slot = &self;
        entries[0].childCount = 1;
        entries[1].slot = &child;
        // The child list is set before prepare.
        part->setProperty(zel::fourCC("Q2pc"), &entries[0], sizeof(PartEntry));
        part->prepare(&info);
        buffers.assign(8, std::vector<float>(512));
        for (int c = 0; c < 8; ++c)
            channels[c] = buffers[c].data();
    }
    // The part is released here.
    ~Family() { part->release(); }
    void send(uint8_t b0, uint8_t b1, uint8_t b2)
    {
        const uint8_t m[3] = {b0, b1, b2};
        part->midiEvent(m, 0, 0);
    }

    qxStreamInfo info;
    Part* part;
    Sink* sink;
    PartSlot self;
    PartSlot child;
    PartEntry entries[3];
    std::vector<std::vector<float>> buffers;
    float* channels[8] = {};
};

// Note-on and note-off through three active ranges (key fade, velocity,
// playing speed).
void BM_FilterGroupNotePair(benchmark::State& state)
{
    Family<FilterGroup> f;
    f.part->setParameter(FG::Filtering, 1.0f);
    f.part->setParameter(FG::FadeLow1, 0.2f);
    // Offset 14 addresses the fifteenth range, which is made active with condition 5/15.
    f.part->setParameter(FG::Active1 + 14, 1.0f);
    f.part->setParameter(FG::Condition1 + 14, 5.0f / 15.0f);
    int key = 0;
    for (auto _ : state) {
        // Keys cycle through 36 to 83: key++ % 48 runs 0 to 47.
        const uint8_t k = uint8_t(36 + key++ % 48);
        f.send(0x90, k, 100);
        f.send(0x80, k, 0);
    }
    // Two messages per iteration, a note-on and a note-off.
    state.SetItemsProcessed(state.iterations() * 2);
    benchmark::DoNotOptimize(f.sink->events);
}
BENCHMARK(BM_FilterGroupNotePair);

// One block with 64 keys in the key list and the repeat timers running.
void BM_FilterGroupBlock(benchmark::State& state)
{
    Family<FilterGroup> f;
    f.part->setParameter(FG::Filtering, 1.0f);
    f.part->setParameter(FG::Condition1, 5.0f / 15.0f);
    // This sends 64 note-ons for keys 30 to 93 with no note-offs, so every key stays in the list
    // during timing.
    for (int k = 30; k < 94; ++k)
        f.send(0x90, uint8_t(k), 100);
    for (auto _ : state) {
        uint32_t flags = 3;
        f.part->process(nullptr, f.channels, 512, &flags, 0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterGroupBlock);

// Pedal down with n held keys re-sent, then up.
void BM_SustainPedalPress(benchmark::State& state)
{
    Family<SustainResonance> f;
    const int held = int(state.range(0));
    for (int k = 0; k < held; ++k) {
        // Each held key, 30 upward, arrives as a NoteRecord's bytes with velocity 100 and level 1.
        NoteRecord r;
        r.key = uint8_t(30 + k);
        r.velocity = 100;
        r.level = 1.0f;
        f.part->midiEvent(r.bytes(), 0, 0);
    }
    for (auto _ : state) {
        // Controller 64 at 127 and then 0 presses and releases the pedal once per iteration.
        f.send(0xB0, 64, 127);
        f.send(0xB0, 64, 0);
    }
    // Items count held keys, for example 64 per iteration with Arg(64).
    state.SetItemsProcessed(state.iterations() * held);
    benchmark::DoNotOptimize(f.sink->events);
}
BENCHMARK(BM_SustainPedalPress)->Arg(8)->Arg(64);

// A key struck and released with ten keys held.
void BM_SympatheticStrike(benchmark::State& state)
{
    Family<SympatheticResonance> f;
    // Ten keys are held, 43, 45 and so on up to 61. Key 31, struck in the loop, lies below all of
    // them.
    for (int k = 0; k < 10; ++k)
        f.send(0x90, uint8_t(43 + 2 * k), 100);
    for (auto _ : state) {
        f.send(0x90, 31, 100);
        f.send(0x80, 31, 0);
    }
    state.SetItemsProcessed(state.iterations());
    benchmark::DoNotOptimize(f.sink->events);
}
BENCHMARK(BM_SympatheticStrike);

} // namespace
