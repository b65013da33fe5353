// The drum sequencer driving a real drum synthesizer child: the soloed kick
// starts in the rendered audio on its step frames.

#include "../synths/DrumFixtures.h"
#include "PlayerFixtures.h"
#include "SimpleDrumSequencer.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace playerfixtures;
namespace SP = Zel::Q2::SimpleDrumSeqParameters;

TEST(SimpleDrumSequencer, SoloedKickSoundsADrumSynthOnItsSteps)
{
    registerSynths();
    registerSequencers();
    qxStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setBlockSize(512);
    info.setNumInputs(2);
    info.setNumOutputs(2);
    info.setTempo(120.0);
    info.setPlaying(false);
    Q2Instance instance(nullptr, &info);
    instance.prepare(nullptr);
    const std::string xml =
        "<Q2Patch><Q2Part Type=\"SimpleDrumSequencer\" Children=\"1\"/><Q2Part Type=\"DrumSynth\"/></Q2Patch>";
    Q2Patch* patch = instance.createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(patch, nullptr);
    instance.addPatch(patch);
    auto* seq = dynamic_cast<SimpleDrumSequencer*>(patch->getPart(0));
    ASSERT_NE(seq, nullptr);
    ASSERT_STREQ(patch->getPartType(1), "DrumSynth");
    seq->setParameter(SP::Solo1, 1.0f);
    // The drum sounds from its noise samples; the kick layer alone retriggers on every note.
    fixtures::TempFolder folder;
    const std::string root = folder.path() + "/";
    drumfixtures::writeNoiseSamples(root);
    qxDSP* drum = patch->getPart(1);
    ASSERT_TRUE(drum->setProperty(DrumSynth::kContentFolder, root.c_str(), uint32_t(root.size() + 1)));
    drum->setParameter(DrumParams::MK9On, 0.0f);
    drum->setParameter(DrumParams::KOn, 1.0f);
    drum->setParameter(DrumParams::KHold, 0.0f);
    drum->setParameter(DrumParams::KDecay, 0.0f); // a short hit, silent before the next beat
    drum->setParameter(DrumParams::KRumble, 0.0f);

    std::vector<float> left(512), right(512), audio;
    float* channels[2] = {left.data(), right.data()};
    const int64_t press = 1000;
    for (int64_t frame = 0; frame < 100000; frame += 500) {
        if (frame == press) {
            const uint8_t on[3] = {0x90, 60, 100};
            instance.midiEvent(on, 0, 0);
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        uint32_t flags = 0;
        instance.process(nullptr, channels, 500, &flags, 0);
        audio.insert(audio.end(), left.begin(), left.begin() + 500);
    }
    // Onsets: the first loud frame after a quiet stretch.
    std::vector<int64_t> onsets;
    int64_t quiet = 1000;
    for (size_t i = 0; i < audio.size(); ++i) {
        const float a = std::fabs(audio[i]);
        if (a > 1e-3f && quiet >= 1000)
            onsets.push_back(int64_t(i));
        quiet = a < 1e-4f ? quiet + 1 : 0;
    }
    // Steps 0, 4, 8 and 12 of the kick: a beat (22050 frames) apart.
    const std::vector<int64_t> steps = {press, press + 22050, press + 44100, press + 66150, press + 88200};
    ASSERT_GE(onsets.size(), steps.size());
    for (size_t k = 0; k < steps.size(); ++k)
        EXPECT_NEAR(double(onsets[k]), double(steps[k]), 2.0) << k;
}
