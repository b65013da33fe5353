// The phrase sequencer driving a real instrument child.
#include "PhraseSeqRig.h"

#include "SynthsLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace phraserig;

namespace {

TEST(PolyPhraseSeqFMSynth, OnsetsFallOnTheNoteFrames)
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
    const std::string xml =
        "<Q2Patch><Q2Part Type=\"PolyPhraseSeq\" Children=\"1\"/><Q2Part Type=\"FMSynth\"/></Q2Patch>";
    Q2Patch* patch = instance.createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(patch, nullptr);
    instance.addPatch(patch);
    auto* seq = dynamic_cast<PolyPhraseSeq*>(patch->getPart(0));
    ASSERT_NE(seq, nullptr);
    // Short notes a quarter apart (22050 frames), with silence between them.
    ASSERT_TRUE(loadPhrase(*seq, 0, makePhrase({{0.0f, 0.05f, 12}, {1.0f, 0.05f, 16}, {2.0f, 0.05f, 19}}, 0.0f, 4.0f)));
    std::vector<float> left(512), right(512), out;
    float* channels[2] = {left.data(), right.data()};
    auto block = [&](int32_t frames) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        uint32_t flags = 0;
        instance.process(nullptr, channels, frames, &flags, 0);
        info.advance(frames);
        out.insert(out.end(), left.begin(), left.begin() + frames);
    };
    block(512);
    info.setPosition(0.0); // the key comes on the bar start
    const int64_t start = int64_t(out.size());
    const uint8_t on[3] = {0x90, 36, 100};
    instance.midiEvent(on, 0, 0);
    for (int32_t b = 0; b < 3 * 22050 / 512 + 4; ++b)
        block(512);
    // An onset: the first audible frame after at least 2000 nearly silent ones.
    std::vector<int64_t> onsets;
    int64_t quiet = 2000;
    for (int64_t i = start; i < int64_t(out.size()); ++i) {
        if (std::fabs(out[size_t(i)]) > 1e-4f) {
            if (quiet >= 2000)
                onsets.push_back(i - start);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    ASSERT_EQ(onsets.size(), 3u);
    EXPECT_NEAR(double(onsets[0]), 0.0, 2.0);
    EXPECT_NEAR(double(onsets[1]), 22050.0, 2.0);
    EXPECT_NEAR(double(onsets[2]), 2 * 22050.0, 2.0);
}

} // namespace
