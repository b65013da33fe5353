// MIDI from the input device, the on-screen keyboard and the file player
// reaches the audio callback through rings: the callback never locks,
// allocates or waits, and each source keeps its order.
#include "AllocationCounter.h"
#include "MidiFeed.h"
#include "TolvaneFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <pthread.h>
#include <thread>
#include <vector>

using namespace tolvane;

namespace {

// Mutex locks taken by a thread while it counts them (JUCE's critical
// sections are mutexes). Not under ThreadSanitizer, which owns the symbol.
thread_local bool countingLocks = false;
thread_local int locksTaken = 0;

} // namespace

#if !defined(__SANITIZE_THREAD__)
extern "C" int pthread_mutex_lock(pthread_mutex_t* m)
{
    using Lock = int (*)(pthread_mutex_t*);
    // Looked up on first use; every thread finds the same answer.
    static std::atomic<Lock> realLock{nullptr};
    Lock real = realLock.load(std::memory_order_relaxed);
    if (!real) {
        real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        realLock.store(real, std::memory_order_relaxed);
    }
    if (countingLocks)
        ++locksTaken;
    return real(m);
}
#endif

namespace {

// Runs f on the calling thread, answers the mutex locks it took.
template <class F>
int locksIn(F&& f)
{
    locksTaken = 0;
    countingLocks = true;
    f();
    countingLocks = false;
    return locksTaken;
}

std::atomic<double> fakeNow{1000.0};
double fakeClock() { return fakeNow.load(); }

struct Event {
    int position;
    std::vector<uint8_t> bytes;
    bool operator==(const Event&) const = default;
};

std::vector<Event> eventsOf(const juce::MidiBuffer& b)
{
    std::vector<Event> out;
    for (const auto m : b)
        out.push_back({m.samplePosition, std::vector<uint8_t>(m.data, m.data + m.numBytes)});
    return out;
}

TEST(MidiFeed, EachSourceArrivesInOrderPlacedByItsTimeAndTheDevicesNotesLightKeys)
{
    juce::MidiKeyboardState keys;
    MidiFeed feed(keys, &fakeClock);
    feed.setSampleRate(48000.0);
    juce::MidiBuffer block;
    block.ensureSize(4096);
    fakeNow = 1000.0;
    feed.addNextBlock(block, 0, 480); // 10 ms per block
    EXPECT_TRUE(block.isEmpty());

    fakeNow = 1002.5; // a quarter into the next block's time
    feed.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 60, uint8_t(100)));
    fakeNow = 1005.0;
    keys.noteOn(2, 64, 0.5f); // the on-screen keyboard, from this (message) thread
    fakeNow = 1007.5;
    EXPECT_TRUE(feed.pushFromPlayer(juce::MidiMessage::controllerEvent(1, 64, 127)));
    EXPECT_FALSE(feed.pushFromPlayer(juce::MidiMessage::createSysExMessage("\x01\x02", 2))) << "short messages only";
    feed.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOff(1, 60, uint8_t(0)));
    EXPECT_FALSE(keys.isNoteOn(1, 60)) << "the device's note went off again";

    fakeNow = 1010.0;
    block.clear();
    feed.addNextBlock(block, 16, 480);
    // Sources are taken device, keyboard, player; equal places keep that order.
    const std::vector<Event> want = {
        {16 + 120, {0x90, 60, 100}},
        {16 + 240, {0x91, 64, 64}},
        {16 + 360, {0x80, 60, 0}},
        {16 + 360, {0xB0, 64, 127}},
    };
    EXPECT_EQ(eventsOf(block), want);

    // Lit by the device, the key played nothing twice: the next block is empty.
    feed.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 62, uint8_t(90)));
    EXPECT_TRUE(keys.isNoteOn(1, 62));
    fakeNow = 1100.0; // long after: at the block's start
    block.clear();
    feed.addNextBlock(block, 0, 480);
    EXPECT_EQ(eventsOf(block), (std::vector<Event>{{0, {0x90, 62, 90}}}));
}

TEST(MidiFeed, AFullRingDropsTheNewestAndTheBlockTakesTheRest)
{
    juce::MidiKeyboardState keys;
    MidiFeed feed(keys, &fakeClock);
    for (uint32_t i = 0; i < MidiFeed::kCapacity; ++i)
        ASSERT_TRUE(feed.pushFromPlayer(juce::MidiMessage::controllerEvent(1, 1, int(i % 128))));
    EXPECT_FALSE(feed.pushFromPlayer(juce::MidiMessage::controllerEvent(1, 2, 0)));
    juce::MidiBuffer block;
    block.ensureSize(64 * 1024);
    feed.addNextBlock(block, 0, 256);
    EXPECT_EQ(block.getNumEvents(), int(MidiFeed::kCapacity));
    EXPECT_TRUE(feed.pushFromPlayer(juce::MidiMessage::controllerEvent(1, 2, 0)));
}

TEST(MidiFeed, ThreeProducersAndAnAudioThreadThatNeverLocksOrAllocates)
{
    juce::MidiKeyboardState keys;
    MidiFeed feed(keys);
    feed.setSampleRate(48000.0);
    // Below the rings' capacity: nothing is dropped however slow the reader.
    constexpr int kEach = 900;
    std::atomic<bool> go{false};
    auto waitForGo = [&] {
        while (!go.load())
            std::this_thread::yield();
    };
    // Sources by MIDI channel: device 1, keyboard 2, player 3.
    std::thread device([&] {
        waitForGo();
        for (int i = 0; i < kEach; ++i)
            feed.handleIncomingMidiMessage(nullptr, juce::MidiMessage::controllerEvent(1, 20, i % 128));
    });
    std::thread keyboard([&] {
        waitForGo();
        for (int i = 0; i < kEach / 2; ++i) {
            keys.noteOn(2, i % 128, 1.0f);
            keys.noteOff(2, i % 128, 0.0f);
        }
    });
    std::thread player([&] {
        waitForGo();
        for (int i = 0; i < kEach; ++i)
            feed.pushFromPlayer(juce::MidiMessage::controllerEvent(3, 21, i % 128));
    });

    int seen[3] = {};
    int last[3] = {-1, -1, -1};
    bool inOrder = true;
    int locks = 0;
    juce::MidiBuffer block;
    block.ensureSize(64 * 1024);
    go = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen[0] + seen[1] + seen[2] < 3 * kEach && std::chrono::steady_clock::now() < deadline) {
        {
            zel::test::NoAllocationScope scope("the audio thread's MIDI", true);
            locks += locksIn([&] {
                block.clear();
                feed.addNextBlock(block, 0, 256);
            });
        }
        for (const auto m : block) {
            const int source = m.data[0] & 0x0F;
            if (source >= 3) {
                ADD_FAILURE() << "an event of no source";
                continue;
            }
            // Controller values count up, notes go on, off, on with the next.
            const int value = source == 1 ? (m.data[1] * 2 + ((m.data[0] & 0xF0) == 0x80 ? 1 : 0)) % 256
                                          : m.data[2];
            const int modulus = source == 1 ? 256 : 128;
            inOrder &= value == (last[source] + 1) % modulus;
            last[source] = value;
            ++seen[source];
        }
        std::this_thread::yield();
    }
    device.join();
    keyboard.join();
    player.join();
    EXPECT_EQ(seen[0], kEach);
    EXPECT_EQ(seen[1], kEach);
    EXPECT_EQ(seen[2], kEach);
    EXPECT_TRUE(inOrder);
#if !defined(__SANITIZE_THREAD__)
    EXPECT_EQ(locks, 0);
#else
    (void)locks;
#endif
}

// The host's own audio callback, with the keyboard played and a device note.
class HostCallback : public ::testing::Test {
protected:
    std::unique_ptr<MainComponent> host()
    {
        return std::make_unique<MainComponent>("Brevando", "nowhere", test::testOptions(alerts, midi, folders));
    }
    test::TempFolders folders;
    test::RecordingAlerts alerts;
    test::FakeMidiInputs midi;
};

TEST_F(HostCallback, TheAudioCallbackTakesNoLockAndAllocatesNothing)
{
    auto main = host();
    auto plugin = std::make_unique<test::FakePlugin>(0);
    auto* fake = plugin.get();
    main->startPlugin(std::move(plugin));
    main->prepareToPlay(256, 48000.0);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::AudioSourceChannelInfo info(&buffer, 0, 256);
    main->getNextAudioBlock(info); // the first block may settle lazily built state

    main->keyboardState.noteOn(1, 69, 1.0f);
    int locks = 0;
    {
        zel::test::NoAllocationScope scope("the host's audio callback", true);
        locks = locksIn([&] { main->getNextAudioBlock(info); });
    }
    EXPECT_EQ(fake->midiEvents, 1) << "the key reached the plug-in";
#if !defined(__SANITIZE_THREAD__)
    EXPECT_EQ(locks, 0) << "a lock in the audio callback";
#else
    (void)locks;
#endif
    main->releaseResources();
}

} // namespace
