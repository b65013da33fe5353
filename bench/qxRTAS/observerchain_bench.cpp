// Cost of a parameter change reported from the audio thread through a DSP's
// observer chain: held for idle, or heard at once by immediate observers.

#include "Q2ObserverChain.h"
#include "qxDSP.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

namespace {

class BenchDSP : public qxDSP {
public:
    BenchDSP() : qxDSP(nullptr, nullptr)
    {
        static const qxParameterTypeFloat type("%.2f", nullptr, 0.0f, 1.0f);
        static qxParameterDescriptor rows[64];
        for (int i = 0; i < 64; ++i)
            rows[i] = {i, nullptr, 0, 0.0f, "P", &type, nullptr, 0};
        bindParameterTable(rows, 64, 64);
    }
};

class Quiet : public qxObserver {
public:
    explicit Quiet(bool immediate) : immediate(immediate) {}
    void notify(qxDSP*, int32_t, int32_t, float value, void*, int32_t) override { last = value; }
    bool wantsImmediateNotification() override { return immediate; }
    bool immediate;
    float last = 0.0f;
};

// Off the GUI thread (the benchmark runs on the recorded one, so one thread
// is started and measured there).
void BM_HeldChange(benchmark::State& state)
{
    BenchDSP dsp;
    auto* chain = Zel::Q2::Q2ObserverChain::of(&dsp, true);
    std::vector<Quiet> observers;
    observers.reserve(size_t(state.range(0)));
    for (int i = 0; i < state.range(0); ++i) {
        observers.emplace_back(i == 0);
        chain->addObserver(&observers.back());
    }
    std::thread audio([&] {
        float v = 0.0f;
        for (auto _ : state) {
            dsp.setParameter(int32_t(v * 63.0f), v);
            v = v > 0.99f ? 0.0f : v + 0.01f;
        }
    });
    audio.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeldChange)->Arg(1)->Arg(4)->Arg(16);

} // namespace
