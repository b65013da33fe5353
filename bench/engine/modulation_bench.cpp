// Per-tick cost of the voice modulation blocks: envelopes, LFOs and the
// routes of a full modulation matrix.
#include "zelEnvelope.h"
#include "zelLfo.h"
#include "zelModMatrix.h"

#include <benchmark/benchmark.h>

using namespace Zel::Q2;

namespace {

constexpr float kSampleRate = 44100.0f;
// A control tick every 32 samples gives 44100 / 32 = 1378.125 ticks per second.
constexpr float kTickRate = kSampleRate / 32.0f;

void prepareEnvelope(EnvelopeParams& p)
{
    // The tick rate is written into the field directly, before the parameters are set.
    p._tickRate = kTickRate;
    p.setParameter(1, 0.3f);  // attack
    p.setParameter(3, 0.2f);  // curved
    p.setParameter(9, 0.6f);  // decay
    p.setParameter(12, 0.7f); // sustain
}

void prepareLfo(ModulatorParams& p, float rate)
{
    p.setTiming(kSampleRate, kTickRate);
    p.setParameter(3, rate);
    p.setParameter(7, 0.3f);
    p.setParameter(8, 0.3f);
}

// One voice: two envelopes, four LFOs, 16 bound routes.
struct Voice {
    EnvelopeGenerator filterEnv, ampEnv;
    Lfo lfo[4];
    ModRoute routes[ModMatrix::kRows];
    float sources[ModSourceCount] = {};
    float dests[ModDestinationCount] = {};
};

struct Module {
    EnvelopeParams filterEnv, ampEnv;
    ModulatorParams lfo[4];
    ModMatrix matrix;
    ModRouteContext context;

    Module()
    {
        prepareEnvelope(filterEnv);
        prepareEnvelope(ampEnv);
        for (int i = 0; i < 4; ++i)
            prepareLfo(lfo[i], 0.4f + 0.05f * i);
        context.prepare(kTickRate);
        // These eight modifier choices are cycled over the rows. Entries of 0 leave a row without
        // a modifier.
        const int modifiers[] = {0, ModLag, ModSmooth, ModScale, 0, ModSampleHold, ModCurve, ModDrift};
        for (int r = 0; r < ModMatrix::kRows; ++r) {
            // Each row owns five parameters, at r*5 through r*5+4. The source cycles 1 to 4 and
            // the destination cycles 2 to 6. For example, row 7 gets source 4, modifier ModDrift
            // and destination 4.
            matrix.setParameter(r * 5 + 0, 0.0f, 1 + r % 4);
            matrix.setParameter(r * 5 + 1, 0.0f, modifiers[r % 8]);
            matrix.setParameter(r * 5 + 2, 0.3f, 0);
            matrix.setParameter(r * 5 + 3, 0.0f, 2 + r % 5);
            matrix.setParameter(r * 5 + 4, 0.7f, 0);
        }
    }

    void start(Voice& v)
    {
        v.sources[ModSrcFiltEnv] = v.filterEnv.start(filterEnv, 0.7f, 0.1f);
        v.sources[ModSrcAmpEnv] = v.ampEnv.start(ampEnv, 0.7f, 0.1f);
        for (int i = 0; i < 4; ++i)
            v.sources[ModSrcLfo1 + i] = v.lfo[i].start(lfo[i], true);
        for (int r = 0; r < matrix._activeRows; ++r) {
            const ModMatrixRow& row = matrix._rows[r];
            // A via source is bound only for modifiers strictly between 0 and ModSwitch, and
            // otherwise it is null.
            const float* via = row._modifier > 0 && row._modifier < ModSwitch ? &v.sources[row._modifier] : nullptr;
            // Routes keep pointers into this Voice's sources and dests, so the Voice must stay
            // where it is after start.
            bindModRoute(v.routes[r], context, &v.sources[row._source], via, row._amount, &v.dests[row._destination],
                         row._depth, row._kind);
        }
    }

    float tick(Voice& v)
    {
        // Rates are updated before every tick, in the same order BM_EnvelopeTick uses.
        v.filterEnv.updateRates();
        v.ampEnv.updateRates();
        v.sources[ModSrcFiltEnv] = v.filterEnv.tick();
        v.sources[ModSrcAmpEnv] = v.ampEnv.tick();
        for (int i = 0; i < 4; ++i)
            v.sources[ModSrcLfo1 + i] = v.lfo[i].tick();
        // dests are cleared before the routes run, matching BM_MatrixRoutesTick, so both
        // benchmarks time the same route work.
        for (float& d : v.dests)
            d = 0.0f;
        applyModRoutes(v.routes, matrix._activeRows);
        // The two destinations are summed so the result can be passed to DoNotOptimize.
        return v.dests[ModDstPitch] + v.dests[ModDstCutoff];
    }
};

void BM_EnvelopeTick(benchmark::State& state)
{
    EnvelopeParams p;
    prepareEnvelope(p);
    EnvelopeGenerator g;
    g.start(p, 0.7f, 0.0f);
    for (auto _ : state) {
        g.updateRates();
        benchmark::DoNotOptimize(g.tick());
        // Restarting on reaching Sustain keeps the timed ticks inside the attack and decay stages.
        if (g._stage == EnvelopeParams::Sustain)
            g.start(p, 0.7f, 0.0f);
    }
}
BENCHMARK(BM_EnvelopeTick);

void BM_LfoTick(benchmark::State& state)
{
    ModulatorParams p;
    prepareLfo(p, 0.8f);
    Lfo lfo;
    lfo.start(p, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(lfo.tick());
}
BENCHMARK(BM_LfoTick);

void BM_MatrixRoutesTick(benchmark::State& state)
{
    Module m;
    Voice v;
    // The routes are bound once. Sources keep their start values, so only route application is
    // timed.
    m.start(v);
    for (auto _ : state) {
        for (float& d : v.dests)
            d = 0.0f;
        applyModRoutes(v.routes, m.matrix._activeRows);
        benchmark::DoNotOptimize(v.dests[ModDstPitch]);
    }
}
BENCHMARK(BM_MatrixRoutesTick);

// Everything a voice does per control tick: 2 envelopes, 4 LFOs, 16 routes.
void BM_VoiceModulationTick(benchmark::State& state)
{
    Module m;
    Voice v;
    m.start(v);
    for (auto _ : state)
        benchmark::DoNotOptimize(m.tick(v));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VoiceModulationTick);

void BM_VoiceStart(benchmark::State& state)
{
    Module m;
    Voice v;
    for (auto _ : state) {
        // Each iteration restarts the envelopes and LFOs and rebinds all 16 routes.
        m.start(v);
        benchmark::DoNotOptimize(v.sources[ModSrcAmpEnv]);
    }
}
BENCHMARK(BM_VoiceStart);

} // namespace
