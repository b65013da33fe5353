// The pattern model suites again, with the phrase sequencer as their host.
#include "../midi/models/PhraseModelSuites.h"

#include "PolyPhraseSeq.h"
#include "zelStreamInfo.h"

namespace {

using namespace Zel::Q2;

// The sequencer with the transport the suites set and the clock they move.
class ShownPhraseSeq : public PolyPhraseSeq {
public:
    // The base is built with a null first argument and the suites' transport info, and the editor
    // clock returns `now`, so setNow can move the edit time without any real time passing.
    explicit ShownPhraseSeq(qxStreamInfo* info) : PolyPhraseSeq(nullptr, info)
    {
        setEditorClock([this] { return now; });
        // The suites start from twelve empty phrases over 16 quarters.
        for (int32_t p = 0; p < kPatternCount; ++p) {
            // Each phrase slot is reset to a default record with its loop end at 16 quarters and
            // then published, for all kPatternCount slots.
            phrase(p) = PhraseRecord{};
            phrase(p).loopEnd = 16.0f;
            publishPhrase(p);
        }
        setParameter(PolyPhraseSeqParameters::RandReorder, 1.0f);
        // The model is notified only after all phrases and RandReorder are set, so it sees the
        // finished starting state.
        patternModel().notifyDataChanged();
    }
    // Stores the transport state that setTransport reports to the suites in shownRunning and
    // shownPosition.
    void show(bool playing, float position)
    {
        shownRunning = playing;
        shownPosition = position;
    }
    double now = 1000.0;
};

// The static interface the typed suites call: building a host, reaching its two models, and
// setting its clock, transport and edit grid.
struct RealHostFactory {
    struct Host : ShownPhraseSeq {
        Host() : ShownPhraseSeq(&info) {}
        // One static qxStreamInfo serves every Host the suites build, so all of them share a
        // single transport object.
        static qxStreamInfo info;
    };
    static std::unique_ptr<Host> make() { return std::make_unique<Host>(); }
    static PolyPhraseSeqPatternModel& patternModel(Host& h) { return h.patternModel(); }
    static PolyPhraseSeqMultiPatternModel& multiModel(Host& h) { return h.multiPatternModel(); }
    static void setNow(Host& h, double seconds) { h.now = seconds; }
    static void setTransport(Host& h, bool playing, float position) { h.show(playing, position); }
    static void setEditGrid(Host& h, float grid)
    {
        const qxParameterType* type = h.getParameterDescriptor(PolyPhraseSeqParameters::Grid)->type;
        // No setter takes a grid length, so this steps through the Grid list's 13 options and
        // stops at the first whose edit grid equals the wanted one.
        for (int32_t i = 0; i < 13; ++i) {
            const float value = type->getValueFromIndex(i);
            h.setParameter(PolyPhraseSeqParameters::Grid, value);
            if (h.getEditGrid() == grid)
                return;
        }
        // When no option matches, the test is marked failed but keeps running with the last option
        // set.
        ADD_FAILURE() << "no grid option of " << grid;
    }
};
qxStreamInfo RealHostFactory::Host::info;

using RealHost = ::testing::Types<RealHostFactory>;

} // namespace

namespace phrasefixtures {
INSTANTIATE_TYPED_TEST_SUITE_P(PolyPhraseSeqHost, PhraseModel, RealHost);
} // namespace phrasefixtures
