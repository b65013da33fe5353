#include "AssignmentFixtures.h"
#include "QtApplication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace assignmenttest;

// The DSP and host count what reaches them; the audio thread is the only writer.
class CountingDSP : public MidiDSP {
public:
    using MidiDSP::MidiDSP;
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

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        uint8_t m[3] = {0xB0, 0, 0};
        for (int i = 0; i < 200000 && !stop.load(std::memory_order_relaxed); ++i) {
            m[1] = uint8_t(i % 8);
            m[2] = uint8_t(i % 128);
            assignments->sendMidi(m, 0, 1);
        }
    });
    QByteArray records;
    for (int round = 0; round < 400; ++round) {
        assignments->startLearn(new CTessalineAssignment(round % 2 ? child : static_cast<zelPlugin::IDSPInterface*>(dsp),
                                                         round % 5, -1),
                                round % 3 == 0);
        assignments->idle();
        if (round % 7 == 0)
            records = assignments->write();
        if (round % 11 == 0)
            assignments->clear();
        if (round % 13 == 0)
            assignments->readFromBytes(records);
        std::this_thread::yield();
    }
    stop = true;
    audio.join();
    assignments->foldLearned();
    EXPECT_GT(dsp->received.load(), 0);
    EXPECT_LE(assignments->table()->count(), 400);
    assignments.reset();
    delete child;
    router->release();
}

} // namespace
