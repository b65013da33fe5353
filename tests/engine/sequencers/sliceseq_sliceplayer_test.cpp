// End to end: a REX loop imported into the slice sequencer and loaded by
// a real SlicePlayer child; each step sounds its slice.

#include "ChildInstrumentRig.h"
#include "PlayersLibrary.h"
#include "RexRig.h"
#include "SlicePlayer.h"
#include "SliceSequencer.h"

#include <gtest/gtest.h>

namespace sliceseq_sliceplayer_test {

using namespace childrig;

TEST(SliceSequencerWithSlicePlayer, EachStepSoundsItsSliceFromItsFrame)
{
    registerPlayers();
    rexrig::LoopFolder folder;
    // Slices a beat apart, each 4000 frames of the stand-in's constant (j + 1) / 100.
    const std::string loop = folder.write("loop.rex", rexrig::standInLoop({0, 15360, 30720, 46080}, 4, 4, 4000));
    ChildInstrumentRig rig("SliceSequencer", "SlicePlayer", false);
    auto* sequencer = rig.sequencer<SliceSequencer>();
    ASSERT_NE(sequencer, nullptr);
    qxDSP* player = rig.patch->getPart(1);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->setProperty(SlicePlayerParameters::Content, loop.c_str(), uint32_t(loop.size() + 1)));
    ASSERT_TRUE(sequencer->setProperty(SliceSequencerParameters::ImportRexFile, loop.c_str(), uint32_t(loop.size() + 1)));
    ASSERT_EQ(sequencer->pattern(0).count, 4);
    rig.block(256);
    const int64_t start = rig.frame();
    rig.key(36);
    while (rig.frame() < start + 4 * 22050)
        rig.block(512);
    std::vector<int64_t> steps = onsets(rig.audio, start, 1e-4f, 1e-6f, 2000);
    std::erase_if(steps, [](int64_t f) { return f >= 4 * 22050 - 10; }); // the next pass
    ASSERT_EQ(steps.size(), 4u) << ::testing::PrintToString(steps);
    double first = 0.0;
    for (size_t j = 0; j < steps.size(); ++j) {
        EXPECT_NEAR(double(steps[j]), 22050.0 * double(j), 2.0) << "step " << j;
        // The level well inside the slice, after the attack.
        double sum = 0.0;
        for (int64_t f = 1000; f < 3000; ++f)
            sum += rig.audio[size_t(start + steps[j] + f)];
        const double level = sum / 2000.0;
        if (j == 0)
            first = level;
        EXPECT_GT(level, 0.0);
        EXPECT_NEAR(level / first, double(j + 1), 0.02 * double(j + 1)) << "slice " << j << "'s constant";
    }
}

} // namespace sliceseq_sliceplayer_test
