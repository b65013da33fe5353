// The phrase sequencer's pattern model and pattern-set model.

#include "PhraseModelSuites.h"

namespace phrasemodel_test {

using namespace phrasefixtures;

// Runs the shared PhraseModel typed suite from PhraseModelSuites.h once for every factory in
// HostFactories, under the prefix Small.
INSTANTIATE_TYPED_TEST_SUITE_P(Small, PhraseModel, HostFactories);

using K = PolyPhraseSeqPatternModel::ValueKind;

// Recorded calls of the small host.

using SmallHostModel = PhraseModelTest<SmallPhraseHostFactory>;

// owner->log collects the sequencer's calls as text and calls() counts the entries with a given
// text; clearing the log first counts only what selectPattern causes.
TEST_F(SmallHostModel, SelectArmsTheTriggerAndTellsListenersZero)
{
    std::vector<int> flags;
    // A lambda without captures converts to a plain function pointer, so it can be passed as the
    // listener.
    set.addListener([](void* c, uint8_t f) { static_cast<std::vector<int>*>(c)->push_back(f); }, &flags);
    owner->log.clear();
    set.selectPattern(4, 0);
    EXPECT_EQ(host.getCurrentPattern(), 4);
    // Selecting tells listeners flag 0 once, while notifyContentChanged later sends flag 1.
    EXPECT_EQ(flags, (std::vector<int>{0}));
    EXPECT_EQ(owner->calls("clear held"), 1);
    EXPECT_EQ(owner->calls("trigger 4"), 1);
    EXPECT_EQ(owner->calls("notify"), 1);
    set.notifyContentChanged();
    EXPECT_EQ(flags, (std::vector<int>{0, 1}));

    // 12 and -1 lie outside the patterns 0..11 and are ignored, so 4 stays current.
    set.selectPattern(12, 0);
    set.selectPattern(-1, 0);
    EXPECT_EQ(host.getCurrentPattern(), 4);
    int32_t count = 0;
    // The active list has a single entry, the current pattern.
    EXPECT_EQ(*set.getActivePatterns(&count), 4);
    EXPECT_EQ(count, 1);

    // The release made before latched is set reaches nothing; only the latched one logs "release".
    set.releasePattern();
    owner->latched = true;
    set.releasePattern();
    EXPECT_EQ(owner->calls("release"), 1);
}

TEST_F(SmallHostModel, EveryChangeTheModelMakesIsPublished)
{
    fill({{0, 1, 10}, {2, 1, 20}});
    const struct {
        const char* what;
        std::function<void()> edit;
    } edits[] = {
        {"value", [&] { model.setEventValue(0, 0, K::kLevel, 0.1f); }},
        {"key", [&] { model.setEventValue(0, 0, K::kKey, 0.2f); }},
        {"flag", [&] { model.setEventFlag(0, 0, 2, true); }},
        {"length", [&] { model.setEventLength(0, 0, 0.5f); }},
        {"position", [&] { model.setEventPosition(0, 0, 3.0f); }},
        {"loop", [&] { model.setLoopEnd(0.5f); }},
        {"quantize", [&] { model.performMacroAction(0, 0.0f); }},
        {"bake", [&] { model.performMacroAction(6, 0.0f); }},
        {"undo", [&] { model.undo(); }},
        {"randomize", [&] { model.randomize(); }},
        {"paste", [&] { set.copyPattern(0); set.pastePattern(0); }},
        {"clear", [&] { set.clearPattern(0); }},
        {"restore", [&] { model.restoreSavedPattern(); }},
    };
    // The log is cleared before each edit, so every case must publish pattern 0 itself; undo has
    // something to take back because the earlier cases left steps.
    for (const auto& e : edits) {
        owner->log.clear();
        e.edit();
        EXPECT_GE(owner->calls("publish 0"), 1) << e.what;
    }
}

TEST_F(SmallHostModel, MacroActionsCallTheSequencer)
{
    fill({{0, 1, 10}});
    owner->transposition = 5;
    // Traced: key 10 with transposition 5 is baked to 15, and the transposition goes back to 0.
    model.performMacroAction(6, 0.0f);
    EXPECT_EQ(owner->calls("snap 5 scale"), 1);
    EXPECT_EQ(owner->transposition, 0);
    EXPECT_EQ(keys(), (std::vector<int32_t>{15}));
    model.performMacroAction(4, 0.0f);
    model.performMacroAction(5, 0.0f);
    model.performMacroAction(7, 0.0f);
    EXPECT_EQ(owner->calls("triad 0 minor"), 1);
    EXPECT_EQ(owner->calls("triad 0 major"), 1);
    EXPECT_EQ(owner->calls("fill 0"), 1);
    const auto actions = model.getMacroActions();
    // Eight actions, and the last shows that an action's id equals its place in the list.
    ASSERT_EQ(actions.size(), 8u);
    EXPECT_EQ(actions[2].name, "Move 1 octave up");
    EXPECT_EQ(actions[7].name, "Copy Phrase to 4 Bars");
    EXPECT_EQ(actions[7].id, 7);
}

TEST_F(SmallHostModel, OutsideTheTwelvePatternsNothingIsRecordedOrEdited)
{
    fill({{0, 1, 10}});
    // Pattern 12 lies past index 11: edits return -1, nothing reaches the owner's log, and none of
    // the 12 histories gets an entry.
    owner->current = 12;
    owner->log.clear();
    EXPECT_EQ(model.insertEvent(0, 1.0f, 3), -1);
    EXPECT_EQ(model.setEventValue(0, 0, K::kLevel, 0.3f), -1);
    model.performMacroAction(2, 0.0f);
    model.randomize();
    model.undo();
    EXPECT_FALSE(model.canUndo());
    EXPECT_EQ(model.getEventCount(0), 0);
    EXPECT_TRUE(owner->log.empty());
    for (int32_t p = 0; p < 12; ++p)
        EXPECT_EQ(model.getHistory().history(p).getCount(), 0);
}

TEST_F(SmallHostModel, KeyLimitIsAFourByteAnswerOr127)
{
    // Without a four-byte answer the limit is 127, and a two-byte answer falls back to 127 as
    // well.
    EXPECT_EQ(model.getKeyLimit(), 127);
    owner->keyRangeSize = 4;
    owner->keyRange = 88;
    EXPECT_EQ(model.getKeyLimit(), 88);
    owner->keyRangeSize = 2;
    EXPECT_EQ(model.getKeyLimit(), 127);
}

TEST_F(SmallHostModel, MarkedKeysAreReadWhenSettingsGoStale)
{
    owner->marked = {3, 5};
    EXPECT_EQ(model.getMarkedKeys().count, 2);
    owner->marked = std::vector<int32_t>(20, 1);
    // Marked keys are cached, so the 20-key list is seen only after notifySettingsChanged, and
    // then only 16 of its keys are taken.
    EXPECT_EQ(model.getMarkedKeys().count, 2);
    model.notifySettingsChanged();
    const PatternKeyList list = model.getMarkedKeys();
    EXPECT_EQ(list.count, 16);
    EXPECT_EQ(list.keys.size(), 16u);
}

TEST_F(SmallHostModel, PreviewAndImportRequestsReachTheSequencer)
{
    model.startPreviewNote(30);
    model.stopPreviewNote(31);
    const uint8_t bytes[] = {1, 2, 3};
    // Import index -1 is passed on, index 12 is not.
    set.importMidi(-1, bytes, 3);
    set.importMidi(12, bytes, 3);
    EXPECT_EQ(owner->calls("preview on 30"), 1);
    EXPECT_EQ(owner->calls("preview off 31"), 1);
    EXPECT_EQ(owner->calls("import -1 3"), 1);
    EXPECT_EQ(owner->calls("import 12 3"), 0);
}

} // namespace phrasemodel_test
