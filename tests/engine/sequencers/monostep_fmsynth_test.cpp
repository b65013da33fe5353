// The mono step sequencer driving a real instrument in one patch: the
// notes start in the rendered audio at the step frames.

#include "ChildInstrumentRig.h"
#include "MonoStepSequencer.h"

#include <cstring>
#include <gtest/gtest.h>

namespace monostep_fmsynth_test {

using namespace Zel::Q2;
namespace MP = Zel::Q2::MonoStepParameters;

TEST(MonoStepSequencer, DrivesAnFMSynthOnTheStepFrames)
{
    childrig::ChildInstrumentRig rig("MonoStepSequencer", "FMSynth", true);
    auto* seq = rig.sequencer<MonoStepSequencer>();
    ASSERT_NE(seq, nullptr);
    MonoPattern p;
    int32_t size = 0;
    std::memcpy(&p, seq->getProperty(MP::Patt1, &size), sizeof p);
    for (MonoStep& s : p.lanes[0].steps)
        s.flags = 0;
    for (int s : {0, 8}) {
        p.lanes[0].steps[s].flags = 1;
        p.lanes[0].steps[s].gate = 0; // "1/64"
        p.lanes[0].steps[s].pitchOffset = 12 + s;
    }
    seq->setProperty(MP::Patt1, &p, sizeof p);

    const int64_t press = 1000;
    while (rig.frame() < 3 * 88200) {
        if (rig.frame() == press)
            rig.key(36);
        rig.block(500);
    }
    // Onsets: the first loud frame after a quiet stretch.
    const std::vector<int64_t> onsets = childrig::onsets(rig.audio, 0, 1e-3f, 1e-4f, 1000);
    const std::vector<int64_t> steps = {press, press + 44100, press + 88200, press + 88200 + 44100, press + 2 * 88200};
    ASSERT_GE(onsets.size(), steps.size());
    for (size_t k = 0; k < steps.size(); ++k)
        EXPECT_NEAR(double(onsets[k]), double(steps[k]), 2.0) << k;
}

} // namespace monostep_fmsynth_test
