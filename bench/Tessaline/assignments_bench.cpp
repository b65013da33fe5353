// The MIDI assignments on the audio thread: a controller applied through
// its list (one, four and sixteen assignments), an unassigned controller and
// a note passing on to the DSP.
#include "InstanceAssignments.h"
#include "Router.h"
#include "TessalineDSP.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {

// Takes what reaches it and counts it, so only the assignments are measured.
class SinkDSP : public CTessalineDSP {
public:
    // Passes null as the base's first argument.
    explicit SinkDSP(qxStreamInfo* info) : CTessalineDSP(nullptr, info) {}
    void setParameter(int32_t, float value) override { sum += value; }
    // Counts the event. The result is true except when the count wraps to zero.
    bool midiEvent(const uint8_t*, int32_t, uint8_t) override { return ++count != 0; }
    void sendMidi(const uint8_t*, int32_t, uint8_t) override { ++count; }
    float sum = 0.0f;
    int count = 0;
};

// Wires a SinkDSP to a Router and an InstanceAssignments. It then learns `assigned` assignments,
// each by startLearn, a taught controller message and foldLearned.
struct Shell {
    explicit Shell(int assigned)
    {
        static int argc = 1;
        static char name[] = "bench";
        static char* argv[] = {name, nullptr};
        // Static, so one application object is made on the first Shell and shared by all later
        // ones.
        static QCoreApplication app(argc, argv);
        dsp = new SinkDSP(&info);
        router = new Router(nullptr);
        router->connectDsp(dsp);
        cell = dsp;
        assignments = new InstanceAssignments(nullptr, router, dsp, &cell);
        for (int i = 0; i < assigned; ++i) {
            assignments->startLearn(new CTessalineAssignment(dsp, i, -1), false);
            // Status 0xB0 is a controller on the first MIDI channel; controller 11 with value 0.
            const uint8_t teach[3] = {0xB0, 11, 0};
            assignments->sendMidi(teach, 0, 1);
            assignments->foldLearned();
        }
    }
    ~Shell()
    {
        delete assignments;
        router->release();
    }
    qxStreamInfo info;
    SinkDSP* dsp;
    Router* router;
    zelPlugin::IDSPInterface* cell;
    InstanceAssignments* assignments;
};

void BM_AssignedController(benchmark::State& state)
{
    Shell shell(int(state.range(0)));
    // Status 0xB3 is a controller on the fourth MIDI channel; controller 11.
    uint8_t m[3] = {0xB3, 11, 0};
    for (auto _ : state) {
        // Steps the value 0 to 127 and wraps, so successive messages differ.
        m[2] = uint8_t((m[2] + 1) & 0x7F);
        shell.assignments->sendMidi(m, 0, 1);
    }
    benchmark::DoNotOptimize(shell.dsp->sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssignedController)->Arg(1)->Arg(4)->Arg(16);

void BM_UnassignedControllerAndNote(benchmark::State& state)
{
    Shell shell(4);
    // Controller 64 was never taught (only 11 was). The note-on is key 60 at velocity 100.
    const uint8_t cc[3] = {0xB0, 64, 127}, note[3] = {0x90, 60, 100};
    for (auto _ : state) {
        shell.assignments->sendMidi(cc, 0, 1);
        shell.assignments->sendMidi(note, 0, 1);
    }
    benchmark::DoNotOptimize(shell.dsp->count);
    // Two messages per iteration.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_UnassignedControllerAndNote);

} // namespace
