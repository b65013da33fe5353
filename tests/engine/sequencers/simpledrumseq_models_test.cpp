// The drum pattern model suites again, with the drum sequencer as their host.
#include "../midi/models/DrumModelSuites.h"

#include "SimpleDrumSequencer.h"
#include "zelStreamInfo.h"

#include <atomic>

namespace {

using namespace Zel::Q2;
using drumfixtures::CallLog;
namespace SP = SimpleDrumSeqParameters;

// The sequencer with every host call recorded before it runs, the mirrors
// the suites set, and sixteen empty patterns to start from.
class LoggedDrumSeq : public SimpleDrumSequencer, public CallLog {
public:
    explicit LoggedDrumSeq(qxStreamInfo* info) : SimpleDrumSequencer(nullptr, info)
    {
        for (int32_t p = 0; p < kPatternCount; ++p)
            pattern(p) = DrumPattern{};
        SimpleDrumSequencer::publishPattern(0);
        patternModel().notifyDataChanged();
    }
    void requestPattern(int32_t request) override
    {
        selections.push_back(request);
        SimpleDrumSequencer::requestPattern(request);
    }
    void publishPattern(int32_t index) override
    {
        log.push_back("publish " + std::to_string(index));
        SimpleDrumSequencer::publishPattern(index);
    }
    void updateLaneActivity(int32_t first, int32_t end) override
    {
        log.push_back("activity " + std::to_string(first) + " " + std::to_string(end));
        SimpleDrumSequencer::updateLaneActivity(first, end);
    }
    void clearLanePattern(int32_t lane, int32_t index) override
    {
        log.push_back("clear lane");
        SimpleDrumSequencer::clearLanePattern(lane, index);
    }
    void resyncPlayPosition() override
    {
        log.push_back("resync");
        SimpleDrumSequencer::resyncPlayPosition();
    }
    void notifyPatternChanged() override
    {
        log.push_back("notify");
        SimpleDrumSequencer::notifyPatternChanged();
    }
    void reportPropertyChanged(uint32_t id, int32_t kind) override
    {
        log.push_back(zel::fourCCText(id) + " " + std::to_string(kind));
        SimpleDrumSequencer::reportPropertyChanged(id, kind);
    }

    void show(bool playing) { shownRunning = playing; }
    void showPattern(int32_t p) { shownPattern = p; }
    void showLaneStep(int32_t lane, int32_t step) { shownLastStep[lane] = step; }
    void showChain(int32_t p, int32_t ordinal) { std::atomic_ref<int32_t>(chainOrder[p]).store(ordinal); }
};

struct RealHostFactory {
    struct Host : LoggedDrumSeq {
        Host() : LoggedDrumSeq(&info) {}
        static qxStreamInfo info;
    };
    static std::unique_ptr<Host> make() { return std::make_unique<Host>(); }
    static SimpleDrumSeqPatternModel& patternModel(Host& h) { return h.patternModel(); }
    static SimpleDrumSeqMultiPatternModel& multiModel(Host& h) { return h.multiPatternModel(); }
    static void setPlaying(Host& h, bool playing) { h.show(playing); }
    static void setCurrent(Host& h, int32_t p) { h.showPattern(p); }
    static void setLaneStep(Host& h, int32_t lane, int32_t step) { h.showLaneStep(lane, step); }
    static void setChaining(Host& h, int32_t chaining) { h.setParameter(SP::PattChaining, chaining ? 1.0f : 0.0f); }
    static void setChain(Host& h, int32_t p, int32_t ordinal) { h.showChain(p, ordinal); }
    static void setTriplets(Host& h, bool on) { h.setParameter(SP::Triplets, on ? 1.0f : 0.0f); }
};
qxStreamInfo RealHostFactory::Host::info;

using RealHost = ::testing::Types<RealHostFactory>;

} // namespace

namespace drumfixtures {
INSTANTIATE_TYPED_TEST_SUITE_P(SimpleDrumSequencerHost, DrumModel, RealHost);
} // namespace drumfixtures
