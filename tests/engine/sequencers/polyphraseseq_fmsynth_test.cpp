// The phrase sequencer driving a real instrument child.
#include "ChildInstrumentRig.h"
#include "PhraseSeqRig.h"

#include <gtest/gtest.h>

#include <vector>

namespace polyphraseseq_fmsynth_test {

using namespace phraserig;

namespace {

TEST(PolyPhraseSeqFMSynth, OnsetsFallOnTheNoteFrames)
{
    childrig::ChildInstrumentRig rig("PolyPhraseSeq", "FMSynth", true);
    auto* seq = rig.sequencer<PolyPhraseSeq>();
    ASSERT_NE(seq, nullptr);
    // Short notes a quarter apart (22050 frames), with silence between them.
    ASSERT_TRUE(loadPhrase(*seq, 0, makePhrase({{0.0f, 0.05f, 12}, {1.0f, 0.05f, 16}, {2.0f, 0.05f, 19}}, 0.0f, 4.0f)));
    rig.block(512);
    rig.info.setPosition(0.0); // the key comes on the bar start
    const int64_t start = rig.frame();
    rig.key(36);
    for (int32_t b = 0; b < 3 * 22050 / 512 + 4; ++b)
        rig.block(512);
    // An onset: the first audible frame after at least 2000 nearly silent ones.
    const std::vector<int64_t> onsets = childrig::onsets(rig.audio, start, 1e-4f, 1e-4f, 2000);
    ASSERT_EQ(onsets.size(), 3u);
    EXPECT_NEAR(double(onsets[0]), 0.0, 2.0);
    EXPECT_NEAR(double(onsets[1]), 22050.0, 2.0);
    EXPECT_NEAR(double(onsets[2]), 2 * 22050.0, 2.0);
}

} // namespace

} // namespace polyphraseseq_fmsynth_test
