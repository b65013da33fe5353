// The sequencer queue's hot paths: a block of processQueued with records
// pending (each delivered record queued again one period later, so the
// count holds), and one insertion into a queue holding 511.

#include "Q2MidiPartArp.h"
#include "zelByteOrder.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <memory>

using namespace Zel::Q2;

namespace {

constexpr int32_t kPeriod = 4096;

class CyclingSequencer : public Q2MidiPartArp {
public:
    using Q2MidiPartArp::Q2MidiPartArp;
    bool requeue = true;

protected:
    void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) override
    {
        if (!requeue)
            return;
        QueuedMidiEvent next = event;
        next.bytes[0] = QueuedMidiEvent::Marker;
        zel::storeLE32(next.bytes + 4, uint32_t(offset + kPeriod));
        queueEvent(next.bytes);
    }
};

uint8_t marker[24] = {QueuedMidiEvent::Marker};

void queueMarker(Q2MidiPartArp& s, int32_t due)
{
    zel::storeLE32(marker + 4, uint32_t(due));
    s.queueEvent(marker);
}

void BM_ProcessQueued(benchmark::State& state)
{
    const int32_t frames = int32_t(state.range(0));
    const int32_t pending = int32_t(state.range(1));
    qxStreamInfo info;
    auto seq = std::make_unique<CyclingSequencer>(nullptr, &info);
    for (int32_t i = 0; i < pending; ++i)
        queueMarker(*seq, i * kPeriod / (pending ? pending : 1));
    uint32_t flags = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(seq->processQueued(nullptr, nullptr, frames, &flags, 0));
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessQueued)->ArgsProduct({{64, 512}, {0, 10, 512}});

// Worst case: the new record is due first, so it passes every pending one;
// a zero-frame block then hands it over, leaving 511 again.
void BM_InsertInto511(benchmark::State& state)
{
    qxStreamInfo info;
    auto seq = std::make_unique<CyclingSequencer>(nullptr, &info);
    seq->requeue = false;
    for (int32_t i = 0; i < 511; ++i)
        queueMarker(*seq, 1000 + i);
    uint32_t flags = 0;
    for (auto _ : state) {
        queueMarker(*seq, -1);
        seq->processQueued(nullptr, nullptr, 0, &flags, 0);
    }
}
BENCHMARK(BM_InsertInto511);

} // namespace
