// The chord sequencer driving a real instrument in one patch: the
// arpeggio's notes start in the rendered audio at the step frames.

#include "ChordProcessor.h"
#include "PlayerFixtures.h"
#include "SynthsLibrary.h"

#include <cmath>
#include <gtest/gtest.h>

namespace chordprocessor_fmsynth_test {

using namespace playerfixtures;
namespace CP = Zel::Q2::ChordProcessorParameters;

TEST(ChordProcessor, ArpeggioStepsDriveAnFMSynthOnTheStepFrames)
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
    const std::string xml = "<Q2Patch><Q2Part Type=\"ChordProcessor\" Children=\"1\"/><Q2Part Type=\"FMSynth\"/></Q2Patch>";
    Q2Patch* patch = instance.createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(patch, nullptr);
    instance.addPatch(patch);
    auto* seq = dynamic_cast<ChordProcessor*>(patch->getPart(0));
    ASSERT_NE(seq, nullptr);
    seq->setParameter(CP::Sync, 1.0f); // Off: the pattern starts at the first key
    // Short bass notes on quarters 0 and 1 of a 4-quarter loop.
    ChordRecord r;
    r.loopEnd = 4.0f;
    r.events[0] = {ChordEvent::kStart, 8, 100, 0, 0.0f, 0, {}};
    r.events[1] = {ChordEvent::kEnd, 8, 0, 0, 0.05f, 0, {}};
    r.events[2] = {ChordEvent::kStart, 8, 100, 0, 1.0f, 0, {}};
    r.events[3] = {ChordEvent::kEnd, 8, 0, 0, 1.05f, 0, {}};
    r.count = 4;
    ASSERT_TRUE(seq->setProperty(uint32_t(CP::Phrase1), r.bytes(), uint32_t(12 + 12 * r.count)));

    std::vector<float> left(512), right(512), audio;
    float* channels[2] = {left.data(), right.data()};
    const int64_t press = 1000;
    for (int64_t frame = 0; frame < 3 * 88200; frame += 500) {
        if (frame == press)
            for (uint8_t k : {60, 64, 67}) {
                const uint8_t on[3] = {0x90, k, 100};
                instance.midiEvent(on, 0, 0);
            }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        uint32_t flags = 0;
        instance.process(nullptr, channels, 500, &flags, 0);
        info.advance(500);
        audio.insert(audio.end(), left.begin(), left.begin() + 500);
    }
    std::vector<int64_t> onsets;
    int64_t quiet = 1000;
    for (size_t i = 0; i < audio.size(); ++i) {
        const float a = std::fabs(audio[i]);
        if (a > 1e-3f && quiet >= 1000)
            onsets.push_back(int64_t(i));
        quiet = a < 1e-4f ? quiet + 1 : 0;
    }
    // Quarters of 22050 frames: steps at 0 and 1, and again after the 4-quarter loop.
    const std::vector<int64_t> steps = {press, press + 22050, press + 88200, press + 88200 + 22050};
    ASSERT_GE(onsets.size(), steps.size());
    for (size_t k = 0; k < steps.size(); ++k)
        EXPECT_NEAR(double(onsets[k]), double(steps[k]), 2.0) << k;
}

} // namespace chordprocessor_fmsynth_test
