// The mono step sequencer driving a real instrument in one patch: the
// notes start in the rendered audio at the step frames.

#include "MonoStepSequencer.h"
#include "PlayerFixtures.h"
#include "SynthsLibrary.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace playerfixtures;
namespace MP = Zel::Q2::MonoStepParameters;

TEST(MonoStepSequencer, DrivesAnFMSynthOnTheStepFrames)
{
    registerSynths();
    registerSequencers();
    qxStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setBlockSize(512);
    info.setNumInputs(2);
    info.setNumOutputs(2);
    info.setTempo(120.0);
    info.setPlaying(true);
    Q2Instance instance(nullptr, &info);
    instance.prepare(nullptr);
    const std::string xml = "<Q2Patch><Q2Part Type=\"MonoStepSequencer\" Children=\"1\"/><Q2Part Type=\"FMSynth\"/></Q2Patch>";
    Q2Patch* patch = instance.createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(patch, nullptr);
    instance.addPatch(patch);
    auto* seq = dynamic_cast<MonoStepSequencer*>(patch->getPart(0));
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

    std::vector<float> left(512), right(512), audio;
    float* channels[2] = {left.data(), right.data()};
    const int64_t press = 1000;
    for (int64_t frame = 0; frame < 3 * 88200; frame += 500) {
        if (frame == press) {
            const uint8_t on[3] = {0x90, 36, 100};
            instance.midiEvent(on, 0, 0);
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        uint32_t flags = 0;
        instance.process(nullptr, channels, 500, &flags, 0);
        info.advance(500);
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
    const std::vector<int64_t> steps = {press, press + 44100, press + 88200, press + 88200 + 44100, press + 2 * 88200};
    ASSERT_GE(onsets.size(), steps.size());
    for (size_t k = 0; k < steps.size(); ++k)
        EXPECT_NEAR(double(onsets[k]), double(steps[k]), 2.0) << k;
}
