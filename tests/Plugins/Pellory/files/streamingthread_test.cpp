/*
 * Checks the streaming thread's parts: which prefetch modes refillVoice asks for per voice state,
 * which frame ranges prefetchFrames fetches per mode and position, and the client bookkeeping of
 * StreamingThread. That bookkeeping means no refill after removeClient returns, one removal
 * dropping every registration, and a drain waiting for a running pass.
 */
#include "DeferredDeletionQueue.h"
#include "StreamTests.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace streamingthread_test {

using namespace fixtures;

namespace {

// The modes asked for per state, given what each prefetch reports.
TEST(StreamRefill, EachStateAsksForItsModesInOrder)
{
    struct Case {
        int state;
        bool firstResult;
        std::vector<int> modes;
    };
    // States 3, 4 and 5 follow their first mode with mode 7. States 3 and 5 stop after the first
    // mode when it reports false. States 9 and 12 ask for nothing.
    const Case cases[] = {
        {0, true, {0}},     {1, true, {1}},     {2, true, {2}},    {3, true, {0, 7}}, {3, false, {0}},
        {4, true, {1, 7}},  {5, true, {1, 7}},  {5, false, {1}},   {6, true, {7}},    {7, true, {7}},
        {8, true, {8}},     {9, true, {}},      {12, true, {}},
    };
    for (const Case& c : cases) {
        std::vector<int> modes;
        // Records each mode asked for and returns firstResult only for the first.
        refillVoice(c.state, [&](int mode) {
            modes.push_back(mode);
            return modes.size() == 1 ? c.firstResult : true;
        });
        EXPECT_EQ(modes, c.modes) << "state " << c.state << (c.firstResult ? "" : ", first false");
    }
}

// The fetches a voice makes per mode and position.
TEST(StreamRefill, PrefetchAsksForTheFramesTheReaderReachesNext)
{
    StreamRegionSource src;
    src.attackStart = 0;
    src.attackLength = 1000;
    src.sustainStart = 1000;
    src.sustainLength = 9000;
    src.releaseStart = 10000;
    src.releaseLength = 5000;
    src.loopStart = 4000;
    src.loopLength = 4000;
    src.loopXFadeLeft = 100;
    src.loopXFadeRight = 50; // loop [3900, 7900), crossfade 150
    StreamSegment s(nullptr);
    s.setRegions(src);
    using Fetches = std::vector<std::pair<int32_t, int32_t>>;
    struct Case {
        std::string what;
        int mode;
        PrefetchVoice voice;
        int32_t lookAhead;
        Fetches fetches;
    };
    const Fetches releaseHead{{10000, 500}};
    // In modes 0, 1 and 2, the release head of 500 frames at releaseStart 10000 is fetched first.
    // When the look-ahead crosses a region's end, the rest is read where play continues. From
    // attack at 800, the 300 frames beyond attack end 1000 are fetched at release start 10000 and
    // at sustain start 1000. Mode 7 reads from the position alone, mode 8 from the second reader
    // at 14000, and mode 5 fetches nothing.
    const Case cases[] = {
        {"attack, look-ahead inside it", 0, {100, 0, false}, 500, {{10000, 500}, {100, 500}}},
        {"attack, look-ahead past its end: sustain start too",
         0,
         {800, 0, false},
         500,
         {{10000, 500}, {800, 216}, {10000, 300}, {1000, 300}}},
        {"sustain without loop", 1, {2000, 0, false}, 500, {{10000, 500}, {2000, 500}}},
        {"sustain near its end: release start", 2, {9800, 0, false}, 500,
         {{10000, 500}, {9800, 216}, {10000, 300}}},
        {"looping far from the loop end", 1, {5000, 0, true}, 500, {{10000, 500}, {5000, 500}}},
        {"looping near the end: one loop back", 1, {7600, 0, true}, 500,
         {{10000, 500}, {7600, 466}, {3600, 500}}},
        {"release", 7, {12000, 0, false}, 500, {{12000, 500}}},
        {"release through the second reader", 8, {12000, 14000, false}, 5000, {{14000, 1016}}},
        {"other modes", 5, {0, 0, false}, 500, {}},
    };
    for (const Case& c : cases) {
        Fetches fetches;
        EXPECT_TRUE(prefetchFrames(s.regions(), c.lookAhead, c.mode, c.voice, [&](int32_t start, int32_t count) {
            fetches.emplace_back(start, count);
            return true;
        }));
        EXPECT_EQ(fetches, c.fetches) << c.what;
    }
    // A request that reports false ends the refill.
    int calls = 0;
    // The first fetch reports false, so prefetchFrames stops after one call and returns false.
    EXPECT_FALSE(prefetchFrames(s.regions(), 500, 0, {100, 0, false}, [&](int32_t, int32_t) { return ++calls > 1; }));
    EXPECT_EQ(calls, 1);
}

class CountingClient : public StreamingThreadClient {
public:
    void refill() override
    {
        // Any refill that starts after removed is set counts as one after removal.
        if (removed.load())
            afterRemoval.fetch_add(1);
        // The sleep keeps a pass running long enough for removeClient to meet one in progress.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        refills.fetch_add(1);
    }
    std::atomic<bool> removed{false};
    std::atomic<int> refills{0};
    std::atomic<int> afterRemoval{0};
};

TEST(StreamingThread, NoRefillAfterRemoveClientReturns)
{
    StreamingThread thread(true, std::chrono::microseconds(300));
    CountingClient a, b;
    thread.addClient(&a);
    thread.addClient(&b);
    while (a.refills.load() < 5)
        std::this_thread::yield();
    // removed is set only after removeClient returns, so any later refill of a would be one the
    // thread began after the removal.
    thread.removeClient(&a);
    a.removed = true;
    const int before = b.refills.load();
    // Ten more refills of b show the thread kept running passes.
    while (b.refills.load() < before + 10)
        std::this_thread::yield();
    EXPECT_EQ(a.afterRemoval.load(), 0);
}

TEST(StreamingThread, OneRemoveClientTakesEveryRegistration)
{
    StreamingThread thread(false);
    CountingClient a, b;
    thread.addClient(&a);
    thread.addClient(&b);
    // a, registered twice, is refilled twice per pass.
    thread.addClient(&a);
    thread.refillClients();
    EXPECT_EQ(a.refills.load(), 2);
    // One removeClient drops both registrations of a, while b is refilled in both passes.
    thread.removeClient(&a);
    thread.refillClients();
    EXPECT_EQ(a.refills.load(), 2);
    EXPECT_EQ(b.refills.load(), 2);
}

// A drain never destroys a segment while a pass reads it: it waits for the
// pass to end.
TEST(StreamingThread, DrainingBetweenPassesWaitsForTheRunningPass)
{
    struct Slow : StreamingThreadClient {
        void refill() override
        {
            inPass = true;
            // Spins inside refill until released, holding the pass open.
            while (!released.load())
                std::this_thread::yield();
            inPass = false;
        }
        std::atomic<bool> inPass{false}, released{false};
    } client;
    StreamingThread thread(false);
    thread.addClient(&client);
    std::thread pass([&] { thread.refillClients(); });
    while (!client.inPass.load())
        std::this_thread::yield();
    DeferredDeletionQueue queue;
    std::atomic<bool> drained{false};
    std::thread drainer([&] {
        // Must block while the pass is inside refill.
        thread.drainBetweenPasses(queue);
        drained = true;
    });
    // 20 ms is enough time for a drain that does not wait to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(drained.load());
    client.released = true;
    // Releasing the pass lets it end, and the drain then completes.
    pass.join();
    drainer.join();
    EXPECT_TRUE(drained.load());
}

} // namespace

} // namespace streamingthread_test
