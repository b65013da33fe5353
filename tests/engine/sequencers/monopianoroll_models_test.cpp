// The piano roll's pattern model suite again, with the mono piano roll as
// its host.
#include "../midi/models/SnapshotModelSuites.h"

#include "MonoPianoRoll.h"
#include "zelStreamInfo.h"

namespace {

using namespace Zel::Q2;

struct RealHostFactory {
    struct Host : MonoPianoRoll {
        // With the clock at 0 every edit is a step of its own, as in the small host.
        Host() : MonoPianoRoll(nullptr, &info) { setEditorClock([] { return 0.0; }); }
        static qxStreamInfo info;
    };
    static constexpr int32_t kBytes = int32_t(sizeof(PianoRollPhrase));
    static std::unique_ptr<Host> make() { return std::make_unique<Host>(); }
    static MonoPianoRollPatternModel& model(Host& h) { return h.patternModel(); }
    // Adds a note at the step through the edit command, as the editor does.
    static void edit(Host& h, int32_t step) { h.editCommand(0, step, 12, 0); }
    static void setCurrent(Host& h, int32_t p)
    {
        h.setParameter(MonoPianoRollParameters::ViewPhrase, float(p) / 11.0f);
    }
};
qxStreamInfo RealHostFactory::Host::info;

} // namespace

namespace snapshotfixtures {
INSTANTIATE_TYPED_TEST_SUITE_P(MonoPianoRollHost, PianoRollModel, ::testing::Types<RealHostFactory>);
} // namespace snapshotfixtures
