// The piano DSP's real-time side with its content loaded: blocks with
// voices sounding, MIDI and the ring, and every parameter set between
// blocks from a thread that is not the UI thread, neither allocate nor
// free; and the audio thread running against the UI thread's idle, ring,
// Room and Tuning changes.
#include "BrevandoRig.h"

#include "AllocationCounter.h"

#include <atomic>
#include <thread>

namespace {

using namespace brevando_test;
using namespace brevando;

[[maybe_unused]] const int kProcess = registerProductProcess();

class RealTime : public LoadedPianoSuite {
protected:
    // Every parameter through a spread of values, ending on the defaults.
    static void sweepParameters()
    {
        for (float v : {0.0f, 0.37f, 1.0f})
            for (int32_t i = 0; i < kParameterCount; ++i)
                dsp->setParameter(i, v);
        for (int32_t i = 0; i < kParameterCount; ++i)
            dsp->setParameter(i, parameterTable()[i].defaultValue);
    }
};

TEST_F(RealTime, BlocksMidiAndParametersFromAnotherThreadAllocateNothing)
{
    // Voices of every layer sounding, the sustain pedal down.
    midi(0xB0, 64, 127);
    for (int32_t key = 36; key < 96; key += 5)
        midi(0x90, key, 20 + key);
    for (int i = 0; i < 4; ++i)
        block();
    // The room the sweep asks for is built by idle, before the counter runs.
    sweepParameters();
    dsp->idle();

    std::atomic<int> stage{0};
    std::thread host([&] {
        while (stage.load() != 1)
            std::this_thread::yield();
        sweepParameters();
        stage = 2;
        // The thread's own state is freed when it returns: after the count.
        while (stage.load() != 3)
            std::this_thread::yield();
    });
    {
        zel::test::NoAllocationScope scope("piano DSP blocks, MIDI and parameters");
        for (int i = 0; i < 20; ++i) {
            block();
            midi(0x90, 60 + i, 90);
            midi(0x80, 40 + i, 0);
        }
        const uint8_t m[3] = {0x90, 72, 80};
        dsp->postMidi(m);
        dsp->flushMidi(nullptr, nullptr, 0);
        // Host automation between two blocks, as an audio thread of the
        // host would send it.
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        for (int i = 0; i < 4; ++i)
            block();
    }
    stage = 3;
    host.join();
    midi(0xB0, 64, 0);
    midi(0xB0, 123, 0);
}

TEST_F(RealTime, AudioThreadRunsAgainstIdleRoomChangesAndTheRing)
{
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        int32_t i = 0;
        while (!stop.load()) {
            block();
            dsp->setParameter(RoomMix, float(i % 10) / 10.0f);
            dsp->setParameter(Room, float(i % 6) / 5.0f);
            dsp->setParameter(DynamicResponse, float(i % 7) / 7.0f);
            ++i;
            blocks = i;
        }
    });
    const uint8_t on[3] = {0x90, 64, 100}, off[3] = {0x80, 64, 0};
    while (blocks.load() < 200) {
        dsp->postMidi(on);
        dsp->idle();
        dsp->postMidi(off);
        dsp->setParameter(Tuning, float(blocks.load() % 2));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    stop = true;
    audio.join();
    dsp->idle();
    EXPECT_GE(dsp->getCurrentRoom(), 0);
    EXPECT_EQ(soloedPianoPatches(*dsp).size(), 1u);
}

} // namespace
