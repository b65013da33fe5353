// The drum sequencer driving a real drum synthesizer child: the soloed kick
// starts in the rendered audio on its step frames.

#include "../synths/DrumFixtures.h"
#include "ChildInstrumentRig.h"
#include "SimpleDrumSequencer.h"

#include <gtest/gtest.h>

namespace simpledrumseq_drumsynth_test {

namespace SP = Zel::Q2::SimpleDrumSeqParameters;

TEST(SimpleDrumSequencer, SoloedKickSoundsADrumSynthOnItsSteps)
{
    childrig::ChildInstrumentRig rig("SimpleDrumSequencer", "DrumSynth", false);
    auto* seq = rig.sequencer<Zel::Q2::SimpleDrumSequencer>();
    ASSERT_NE(seq, nullptr);
    seq->setParameter(SP::Solo1, 1.0f);
    // The drum sounds from its noise samples; the kick layer alone, short, retriggers on every note.
    fixtures::TempFolder folder;
    const std::string root = folder.path() + "/";
    drumfixtures::writeNoiseSamples(root);
    qxDSP* drum = rig.patch->getPart(1);
    ASSERT_TRUE(drum->setProperty(Zel::Q2::DrumSynth::kContentFolder, root.c_str(), uint32_t(root.size() + 1)));
    drum->setParameter(Zel::Q2::DrumParams::MK9On, 0.0f);
    drum->setParameter(Zel::Q2::DrumParams::KOn, 1.0f);
    drum->setParameter(Zel::Q2::DrumParams::KHold, 0.0f);
    drum->setParameter(Zel::Q2::DrumParams::KDecay, 0.0f);
    drum->setParameter(Zel::Q2::DrumParams::KRumble, 0.0f);

    rig.block(500);
    rig.block(500);
    const int64_t press = rig.frame();
    rig.key(60);
    while (rig.frame() < 100000)
        rig.block(500);
    // Steps 0, 4, 8 and 12 of the kick, a beat (22050 frames) apart, and the next pass.
    const std::vector<int64_t> found = childrig::onsets(rig.audio, press, 1e-3f, 1e-4f, 1000);
    const std::vector<int64_t> steps = {0, 22050, 44100, 66150, 88200};
    ASSERT_GE(found.size(), steps.size());
    for (size_t k = 0; k < steps.size(); ++k)
        EXPECT_NEAR(double(found[k]), double(steps[k]), 2.0) << k;
}

} // namespace simpledrumseq_drumsynth_test
