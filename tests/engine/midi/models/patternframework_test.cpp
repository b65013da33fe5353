// Listeners, caches, undo steps and randomize series of the pattern models.

#include "PhraseHostFixture.h"

#include <string>
#include <utility>

namespace patternframework_test {

using namespace phrasefixtures;

namespace {

// Collects every listener call as a letter naming the function plus the flag it got, so one vector
// shows both the order of calls and what each was told.
struct Heard {
    std::vector<std::pair<char, int>> calls;
};

// Both functions take the same Heard as context and differ only in the letter, so a test can tell
// two registrations with one context apart by function.
void listenA(void* context, uint8_t flag) { static_cast<Heard*>(context)->calls.push_back({'A', flag}); }
void listenB(void* context, uint8_t flag) { static_cast<Heard*>(context)->calls.push_back({'B', flag}); }

} // namespace

// Each TYPED_TEST below runs once for every factory in HostFactories, using the fixture's model,
// host, fill and phrase helpers.
template <class F>
using PatternFramework = PhraseModelTest<F>;
TYPED_TEST_SUITE(PatternFramework, HostFactories);

TYPED_TEST(PatternFramework, ListenersAreCalledInOrderAddedAndRemovedFirstEntryFirst)
{
    Heard heard;
    auto& m = this->model;
    // The returned values count entries: registering listenA twice with the same context is not
    // merged but becomes a third entry.
    EXPECT_EQ(m.addListener(listenA, &heard), 1);
    EXPECT_EQ(m.addListener(listenB, &heard), 2);
    EXPECT_EQ(m.addListener(listenA, &heard), 3);
    m.notifyDataChanged();
    m.notifySettingsChanged();
    using C = std::vector<std::pair<char, int>>;
    // Data changes arrive as flag 1 and settings changes as flag 0, and each goes to all three
    // entries in the order added, the repeated listenA included.
    EXPECT_EQ(heard.calls, (C{{'A', 1}, {'B', 1}, {'A', 1}, {'A', 0}, {'B', 0}, {'A', 0}}));

    heard.calls.clear();
    // Only the first entry matching both function and context is removed: the listenA added first
    // goes, the third stays, so B then A remain.
    m.removeListener(listenA, &heard);
    m.removeListener(listenB, nullptr); // other context: no match
    m.notifyDataChanged();
    EXPECT_EQ(heard.calls, (C{{'B', 1}, {'A', 1}}));
}

TYPED_TEST(PatternFramework, EventsAreReadAgainOnlyAfterTheEventsGoStale)
{
    this->fill({{0, 1, 10}, {1, 1, 11}});
    auto& m = this->model;
    ASSERT_EQ(m.getEventCount(0), 2);

    // Writing the record directly does not tell the model, so the cached event list still counts 2
    // until something marks it stale.
    this->phrase().count = 1; // behind the model's back
    m.notifySettingsChanged();
    EXPECT_EQ(m.getEventCount(0), 2) << "settings going stale leaves the event list";
    EXPECT_EQ(m.getLaneInfo(0).loopEnd, 16.0f);

    // Once the events are marked stale, the next reads see the record as it is now: loop end 8 and
    // one event.
    m.markEventsStale();
    this->phrase().loopEnd = 8.0f;
    EXPECT_EQ(m.getLaneInfo(0).loopEnd, 8.0f);
    EXPECT_EQ(m.getEventCount(0), 1);
}

TYPED_TEST(PatternFramework, EditStateUnderOneKeyKeepsTheSecondBlock)
{
    auto& m = this->model;
    const uint8_t first[] = {1, 2, 3, 4, 5};
    const uint8_t second[] = {9, 8};
    // Storing twice under key 7 keeps only the second block, and key 8 is held apart from key 7.
    m.storeEditState(7, first, 5);
    m.storeEditState(7, second, 2);
    m.storeEditState(8, first, 5);
    const uint8_t* block = m.editStateBlock(7);
    ASSERT_NE(block, nullptr);
    int32_t size = 0;
    // A block starts with its byte count as a four-byte value, with the stored bytes from offset
    // 4; memcpy reads the count without relying on the block's alignment.
    std::memcpy(&size, block, 4);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(block[4], 9);
    EXPECT_EQ(block[5], 8);
    // Block 7 still holds 9 at offset 4 afterwards.
    m.storeEditState(7, nullptr, 3); // refused
    EXPECT_EQ(m.editStateBlock(7)[4], 9);
    EXPECT_EQ(m.editStateBlock(9), nullptr);
}

// Undo steps.

TYPED_TEST(PatternFramework, FirstEditTakesOneBaselinePerPatternAndUndoRestoresIt)
{
    this->fill({{0, 1, 10}});
    // The second fill writes pattern 1, so both patterns hold one note before any edit.
    this->fill({{0, 1, 20}}, 1);
    auto& m = this->model;
    // Byte snapshot of pattern 0 before any edit, which the undo steps must give back exactly.
    const auto before = this->bytesOf(this->phrase());
    // The first edit of a pattern records its baseline and one step, two entries in pattern 0's
    // history.
    m.setEventValue(0, 0, PolyPhraseSeqPatternModel::kLevel, 0.9f);
    // editState(4) opens a new gesture, and with the clock set to 1003 the next edit gets its own
    // step instead of replacing the last, so the count reaches 3.
    m.editState(4);
    this->setNow(1003.0);
    m.setEventValue(0, 0, PolyPhraseSeqPatternModel::kLevel, 0.8f);
    const auto& history = m.getHistory().history(0);
    EXPECT_EQ(history.getCount(), 3);
    EXPECT_EQ(history.valueBefore(2), 0) << "the baseline carries the pattern index";
    EXPECT_EQ(m.getHistory().history(1).getCount(), 0);

    // Two undos take back both steps and leave only the baseline, which cannot itself be undone,
    // so canUndo turns false while redo is possible.
    m.undo();
    m.undo();
    EXPECT_EQ(this->bytesOf(this->phrase()), before);
    EXPECT_FALSE(m.canUndo());
    EXPECT_TRUE(m.canRedo());
    // Redo reapplies the older step first, so the level is 0.9, not 0.8.
    m.redo();
    EXPECT_FLOAT_EQ(this->phrase().notes[0].velocity, 0.9f);

    // After the switch, undo state comes from pattern 1's empty history; its first edit then takes
    // its own baseline, giving 2 entries.
    this->host.setCurrentPattern(1);
    EXPECT_FALSE(m.canUndo()) << "histories are per pattern";
    m.setEventValue(0, 0, PolyPhraseSeqPatternModel::kLevel, 0.1f);
    EXPECT_EQ(m.getHistory().history(1).getCount(), 2);
}

TYPED_TEST(PatternFramework, EditsCoalesceByGestureAndTwoSeconds)
{
    struct Case {
        const char* what;
        bool newGesture;
        double secondsLater;
        int32_t expectedCount; // baseline + steps after the third edit
    };
    // Traced: two edits at 1000 s in one gesture make baseline plus one step. The third replaces
    // that step unless a new gesture began at least 2 s later: at 1.0 s it still replaces, at
    // exactly 2.0 s it adds, so the bound is inclusive.
    const Case cases[] = {
        {"one gesture, any time", false, 10.0, 2},
        {"new gesture within 2 s replaces", true, 1.0, 2},
        {"new gesture after 2 s adds", true, 2.0, 3},
    };
    for (const Case& c : cases) {
        // A fresh owner per case keeps the history, gesture counter and clock from carrying over
        // between cases.
        auto owner = TypeParam::make();
        auto& m = TypeParam::patternModel(*owner);
        PhraseRecord& r = owner->phrase(0);
        r.count = 1;
        r.notes[0] = PhraseNote{};
        TypeParam::setNow(*owner, 1000.0);
        m.setEventValue(0, 0, PolyPhraseSeqPatternModel::kLevel, 0.1f); // baseline + first step
        m.setEventValue(0, 0, PolyPhraseSeqPatternModel::kLevel, 0.2f); // same gesture: replaces
        EXPECT_EQ(m.getHistory().history(0).getCount(), 2) << c.what;
        if (c.newGesture)
            m.editState(4);
        TypeParam::setNow(*owner, 1000.0 + c.secondsLater);
        m.setEventValue(0, 0, PolyPhraseSeqPatternModel::kLevel, 0.3f);
        EXPECT_EQ(m.getHistory().history(0).getCount(), c.expectedCount) << c.what;
    }
}

TYPED_TEST(PatternFramework, UnchangedEditAddsNoStepAndBaselineAloneCannotUndo)
{
    this->fill({{0, 1, 10}});
    auto& m = this->model;
    const auto before = this->bytesOf(this->phrase());
    m.setEventLength(0, 0, 0.1f); // below the grid: nothing changes
    // The baseline is taken on the first edit call even though the length did not change, so the
    // history holds one entry.
    EXPECT_EQ(m.getHistory().history(0).getCount(), 1);
    EXPECT_FALSE(m.canUndo());
    // With only the baseline present, undo leaves the record untouched.
    m.undo();
    EXPECT_EQ(this->bytesOf(this->phrase()), before);

    m.setEventValue(0, 0, PolyPhraseSeqPatternModel::kLevel, 0.5f); // the level it has
    // An edit that leaves the value as it is records no step.
    EXPECT_EQ(m.getHistory().history(0).getCount(), 1);
}

TYPED_TEST(PatternFramework, NewGestureFromEditStateFourAndEveryMacro)
{
    auto& m = this->model;
    // The gesture counter moves by one for editState(4) and by one for each macro call, and not at
    // all for editState 0 or 3, which gives start+1 and then start+3.
    const int32_t start = m.getHistory().getGesture();
    m.editState(4);
    EXPECT_EQ(m.getHistory().getGesture(), start + 1);
    m.performMacroAction(1, 0.0f);
    m.performMacroAction(99, 0.0f); // unknown: a gesture all the same
    EXPECT_EQ(m.getHistory().getGesture(), start + 3);
    m.editState(0);
    m.editState(3);
    EXPECT_EQ(m.getHistory().getGesture(), start + 3);
}

// Randomize series.

TYPED_TEST(PatternFramework, RandomizeTwiceVariesOneBaselineAndAnEditStartsANewOne)
{
    this->fill({{0, 0.5f, 10}, {1, 0.5f, 14}, {2, 0.5f, 17}, {3, 1, 12}}, 0, 0.0f, 4.0f);
    auto& m = this->model;
    auto& randomizer = this->host.getRandomizer();
    // Copy of the pattern before any randomize: the baseline both randomize calls in the series
    // must start from.
    const PhraseRecord baseline = this->phrase();

    // What the randomizer makes of a record from the generator's state now.
    const auto expected = [&](const PhraseRecord& from) {
        // The twin is seeded from the live generator's current state and copies its settings, so
        // its result equals what the next m.randomize() produces; it must be called just before
        // each randomize, because each randomize moves the generator on.
        auto copy = std::make_unique<PhraseRecord>(from);
        PolyPhraseRandomize twin;
        twin.random().seed(randomizer.random().state());
        twin.reorderPhrase = randomizer.reorderPhrase;
        twin.variation = randomizer.variation;
        twin.apply(*copy);
        return this->bytesOf(*copy);
    };

    auto want = expected(baseline);
    m.randomize();
    EXPECT_EQ(this->bytesOf(this->phrase()), want);
    EXPECT_TRUE(m.isRandomizeSeriesOpen());
    // Computed from the baseline again, not from the first result: a second call in an open series
    // varies the same baseline.
    want = expected(baseline);
    m.randomize();
    EXPECT_EQ(this->bytesOf(this->phrase()), want) << "the second starts from the baseline again";

    m.setEventValue(0, 0, PolyPhraseSeqPatternModel::kLevel, 0.25f);
    // An edit closes the series, and the next randomize takes the edited pattern as its new
    // baseline.
    EXPECT_FALSE(m.isRandomizeSeriesOpen());
    const PhraseRecord edited = this->phrase();
    want = expected(edited);
    m.randomize();
    EXPECT_EQ(this->bytesOf(this->phrase()), want) << "after an edit the edited pattern is varied";
}

TYPED_TEST(PatternFramework, RandomizeBackAndForwardWalkTheResults)
{
    this->fill({{0, 0.5f, 10}, {1, 0.5f, 14}, {2, 0.5f, 17}}, 0, 0.0f, 4.0f);
    auto& m = this->model;
    std::vector<std::vector<uint8_t>> results;
    for (int i = 0; i < 3; ++i) {
        m.randomize();
        results.push_back(this->bytesOf(this->phrase()));
    }
    // Three randomizes leave three snapshots behind the current result (the baseline and the first
    // two results) and none ahead.
    EXPECT_EQ(m.getRandomizeStepCount(false), 3);
    EXPECT_EQ(m.getRandomizeStepCount(true), 0);
    // Kept to show that stepping back and forward adds no undo step.
    const int32_t undoSteps = m.getHistory().history(0).getCount();

    // One step back lands on the second result, moving the counts to 2 behind and 1 ahead.
    m.randomizeBack();
    EXPECT_EQ(this->bytesOf(this->phrase()), results[1]);
    EXPECT_EQ(m.getRandomizeStepCount(false), 2);
    EXPECT_EQ(m.getRandomizeStepCount(true), 1);
    m.randomizeForward();
    EXPECT_EQ(this->bytesOf(this->phrase()), results[2]);
    EXPECT_EQ(m.getRandomizeStepCount(true), 0);
    m.randomizeForward(); // nothing ahead
    EXPECT_EQ(this->bytesOf(this->phrase()), results[2]);
    EXPECT_EQ(m.getHistory().history(0).getCount(), undoSteps) << "stepping records no undo step";
}

TYPED_TEST(PatternFramework, RandomizeBackOntoAnEmptySnapshotKeepsThePattern)
{
    this->fill({}, 0, 0.0f, 4.0f);
    auto& m = this->model;
    m.randomize(); // an empty baseline and an empty result
    // insertEvent leaves the series in place: randomizeBack still moves onto the empty snapshot,
    // as the counts 0 behind and 1 ahead show, yet the record keeps its note.
    m.insertEvent(0, 1.0f, 20);
    ASSERT_EQ(this->phrase().count, 1);
    const auto before = this->bytesOf(this->phrase());
    m.randomizeBack();
    EXPECT_EQ(m.getRandomizeStepCount(false), 0);
    EXPECT_EQ(m.getRandomizeStepCount(true), 1);
    EXPECT_EQ(this->bytesOf(this->phrase()), before);
}

TYPED_TEST(PatternFramework, RandomizeGroupsAreParametersFourteenToEighteen)
{
    auto& m = this->model;
    // The five groups mirror host parameters 14 to 18, one each, and read as on when the parameter
    // is above 0.5.
    const auto groups = m.getRandomizeGroups();
    ASSERT_EQ(groups.size(), 5u);
    const char* names[] = {"Phrase", "Level", "Cutoff", "Decay", "Pan"};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(groups[size_t(i)].name, names[i]);
        EXPECT_EQ(groups[size_t(i)].id, i);
        EXPECT_EQ(groups[size_t(i)].value, this->host.getParameter(14 + i) > 0.5f ? 1.0f : 0.0f);
    }
    for (int32_t i = 0; i < 5; ++i) {
        // Odd ids are switched on and even ids off; each write goes to parameter 14+i and is read
        // straight back through getRandomizeGroups.
        m.setRandomizeGroup(i, i % 2 ? 1.0f : 0.0f);
        EXPECT_EQ(this->host.getParameter(14 + i), i % 2 ? 1.0f : 0.0f);
        EXPECT_EQ(m.getRandomizeGroups()[size_t(i)].value, i % 2 ? 1.0f : 0.0f);
    }
    // Ids 5 and -1 lie outside 0..4 and are ignored; parameter 19, which id 5 would map to, stays
    // 0.
    m.setRandomizeGroup(5, 1.0f);
    m.setRandomizeGroup(-1, 1.0f);
    EXPECT_EQ(this->host.getParameter(19), 0.0f);

    this->fill({{0, 0.5f, 10}, {1, 0.5f, 14}}, 0, 0.0f, 4.0f);
    // A series must be open first, so that the switch change has one to end.
    m.randomize();
    EXPECT_TRUE(m.isRandomizeSeriesOpen());
    m.setRandomizeGroup(1, 1.0f);
    EXPECT_FALSE(m.isRandomizeSeriesOpen()) << "a switch change ends the series";
}

} // namespace patternframework_test
