// Cost of the real-time building blocks on the audio thread's side: one
// message through the ring, one adopt with nothing and with something
// pending, one counted walk.
#include "realtime/DeferredReclaim.h"
#include "realtime/PublishExchange.h"
#include "realtime/SpscRing.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

struct Message {
    uint8_t bytes[3];
};

void BM_RingPushPop(benchmark::State& state)
{
    zel::SpscRing<Message, 31> ring;
    Message out{};
    for (auto _ : state) {
        ring.push({{0x90, 60, 100}});
        ring.pop(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingPushPop);

struct Table {
    int32_t value = 0;
    Table* nextRetired = nullptr;
};

void BM_AdoptNothingPending(benchmark::State& state)
{
    zel::PublishExchange<Table> exchange;
    exchange.publish(new Table);
    exchange.adopt();
    for (auto _ : state)
        benchmark::DoNotOptimize(exchange.adopt());
}
BENCHMARK(BM_AdoptNothingPending);

void BM_CountedWalk(benchmark::State& state)
{
    zel::WalkCounter walks;
    zel::BlockCounter blocks;
    for (auto _ : state) {
        const zel::BlockCounter::Scope block(blocks);
        const zel::WalkCounter::Walk walk(walks);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CountedWalk);

} // namespace
