/*
 * Stresses InstanceAssignments from two threads at once. A worker thread pushes a fixed run of
 * controller messages through sendMidi while the test thread keeps starting learns, idling, and
 * writing, clearing and reloading the table. A DSP subclass counts every parameter or MIDI call
 * that reaches it, so the test can check that traffic got through without ordering anything
 * between the threads.
 */
#include "AssignmentFixtures.h"
#include "QtApplication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace assignmentthreads_test {

namespace {

using namespace assignmenttest;

// The DSP and host count what reaches them; the audio thread is the only writer.
class CountingDSP : public MidiDSP {
public:
    using MidiDSP::MidiDSP;
    // Relaxed increments are enough because the only reader loads after audio.join(), which orders
    // every write before it.
    void setParameter(int32_t, float) override { received.fetch_add(1, std::memory_order_relaxed); }
    bool midiEvent(const uint8_t*, int32_t, uint8_t) override
    {
        received.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    std::atomic<int> received{0};
};

TEST(AssignmentThreads, UiEditsWhileTheAudioThreadSendsControllers)
{
    toolkittest::application();
    EventLog log;
    qxStreamInfo info;
    RecordingHost host(log);
    auto* dsp = new CountingDSP(&info, log);
    auto* child = new ChildDSP(dsp, log);
    auto* router = new Router(&host);
    router->connectDsp(dsp);
    zelPlugin::IDSPInterface* cell = dsp;
    auto assignments = std::make_unique<InstanceAssignments>(nullptr, router, dsp, &cell);

    // The audio thread sends a fixed number of messages; the UI thread edits
    // until it is done.
    std::atomic<bool> done{false};
    std::thread audio([&] {
        // 0xB0 is a MIDI control change on channel 1; the loop cycles controller numbers 0..7 and
        // values 0..127.
        uint8_t m[3] = {0xB0, 0, 0};
        for (int i = 0; i < 100000; ++i) {
            m[1] = uint8_t(i % 8);
            m[2] = uint8_t(i % 128);
            assignments->sendMidi(m, 0, 1);
        }
        done = true;
    });
    QByteArray records;
    int rounds = 0;
    // Runs at least 400 rounds and keeps going until the audio thread finishes, so the edits
    // overlap all of its sends.
    for (; rounds < 400 || !done.load(); ++rounds) {
        assignments->startLearn(new CTessalineAssignment(rounds % 2 ? child : static_cast<zelPlugin::IDSPInterface*>(dsp),
                                                         rounds % 5, -1),
                                rounds % 3 == 0);
        assignments->idle();
        if (rounds % 7 == 0)
            records = assignments->write();
        // Round 0 writes, clears and reloads in one pass; later reloads restore whatever snapshot
        // the latest multiple of 7 took.
        if (rounds % 11 == 0)
            assignments->clear();
        if (rounds % 13 == 0)
            assignments->readFromBytes(records);
        std::this_thread::yield();
    }
    audio.join();
    assignments->foldLearned();
    EXPECT_GT(dsp->received.load(), 0);
    EXPECT_LE(assignments->table()->count(), rounds);
    assignments.reset();
    delete child;
    router->release();
}

} // namespace

} // namespace assignmentthreads_test
