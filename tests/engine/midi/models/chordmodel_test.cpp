// The chord sequencer's pattern model and pattern-set model over a small
// sequencer: the typed suites, then what only its call log shows.

#include "ChordModelSuites.h"

namespace chordmodel_test {

using namespace chordfixtures;

// Runs the whole ChordModel typed suite against the small chord host.
INSTANTIATE_TYPED_TEST_SUITE_P(Small, ChordModel, ::testing::Types<SmallChordHostFactory>);

TEST(ChordModelClasses, TypeCodesFallIntoFiveClasses)
{
    // Expected class of each code from 0 to 24; codes 23 and 24 have no class and give -1.
    const int32_t expected[] = {3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 1, 1, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, -1, -1};
    for (int32_t code = 0; code < 25; ++code)
        EXPECT_EQ(ChordSeqPatternModel::classOf(code), expected[code]) << code;
    const struct {
        float value;
        int32_t code;
    } cases[] = {{0.04f, 8}, {1.0f / 127.0f, 10}, {2.0f / 127.0f, 12}, {3.0f / 127.0f, 5}, {4.0f / 127.0f, 14},
                 {0.0f, 8},  {1.0f, 8},           {-1.0f, 8}};
    for (auto c : cases)
        EXPECT_EQ(ChordSeqPatternModel::codeOfClass(ChordSeqPatternModel::classOfValue(c.value)), c.code) << c.value;
}

using SmallChordModel = ChordModelTest<SmallChordHostFactory>;

TEST_F(SmallChordModel, MarkedKeysComeFromTheSequencer)
{
    // The marked keys are read only after notifySettingsChanged.
    model.notifySettingsChanged();
    EXPECT_EQ(model.getMarkedKeys().keys, (std::vector<int32_t>{-3, 5, 7}));
}

TEST_F(SmallChordModel, MovesAndDeletesGoToTheSequencer)
{
    fill({{S, 8, 1.0f}, {E, 8, 2.0f}});
    // Key 2/127 is class 2, whose code is 12, so the logged move carries 12 rather than the raw
    // value.
    EXPECT_EQ(model.setEventPositionAndKey(0, 0, 3.0f, 0, 2.0f / 127.0f), 0);
    EXPECT_EQ(owner->calls("move 0 0 3.000000 12"), 1);
    EXPECT_EQ(model.setEventPositionAndKey(0, 0, 3.0f, 1, 0.0f), 0) << "skip";
    // The delete of index 0 returns -1 yet still reaches the sequencer once; the following delete
    // of index 1 reaches it not at all.
    EXPECT_EQ(model.deleteEvent(0, 0), -1);
    EXPECT_EQ(owner->calls("delete 0"), 1);
    model.deleteEvent(0, 1);
    EXPECT_EQ(owner->calls("delete 1"), 0);
}

TEST_F(SmallChordModel, MacrosCallTheSequencersEdits)
{
    fill({{S, 8, 0.5f}, {E, 8, 1.0f}}, 0, 8.0f);
    model.performMacroAction(2, 2.0f);
    EXPECT_EQ(owner->calls("paste bar 0 2"), 1);
    // A paste at 9.0 logs nothing, while the same macro at 2.0 did.
    model.performMacroAction(2, 9.0f);
    EXPECT_EQ(owner->calls("paste bar 0 9"), 0);
    model.performMacroAction(0, 0.0f);
    EXPECT_EQ(owner->calls("fill 0"), 1);
}

TEST_F(SmallChordModel, SelectArmsTheTriggerAndLatchMarksItAsTheEditors)
{
    set.selectPattern(3, 0);
    EXPECT_EQ(owner->calls("trigger 3"), 1);
    EXPECT_EQ(owner->calls("editor trigger"), 0);
    // Selecting only asks the sequencer to trigger; the current pattern stays 0 until the
    // sequencer itself switches.
    EXPECT_EQ(host.getCurrentPattern(), 0) << "the sequencer switches at its idle step";
    owner->latched = true;
    set.selectPattern(4, 0);
    EXPECT_EQ(owner->calls("editor trigger"), 1);
    set.releasePattern();
    // With latched set, releasePattern sends no release to the sequencer.
    EXPECT_EQ(owner->calls("release"), 0);
    set.selectPattern(12, 0);
    // Pattern 12 gets no trigger at all.
    EXPECT_EQ(owner->calls("trigger 12"), 0);
    int32_t size = 0;
    set.exportMidi(1, &size);
    EXPECT_EQ(owner->calls("export 1"), 1);
}

} // namespace chordmodel_test
