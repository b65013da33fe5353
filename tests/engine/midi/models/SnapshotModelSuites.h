/*
 * Twelve 16-byte records each get their own PatternUndoHistory, and edit() fills the current
 * record with one byte value before pushing it onto that record's history. SmallPianoRoll and
 * SmallAutomator pass these records and histories to the models through the host interfaces by
 * pattern number. Their other callbacks only append a word to log or zero a counter, so tests can
 * see which side effects an undo or redo caused. The typed fixture owns a factory-made host and
 * binds references to it and to its model. Its tests compare copies of the current record around
 * undo, redo and pattern switches.
 */
#pragma once
// The undo-only pattern models over a small sequencer that keeps twelve
// 16-byte records, and the typed suite of the piano roll's model over any
// host factory: instantiate with
// INSTANTIATE_TYPED_TEST_SUITE_P(name, PianoRollModel, Factories). A factory
// gives make(), the model, an edit (the sequencer's own change and push of
// the current pattern), the record size and a setter of the current pattern.

#include "UndoPatternModels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace snapshotfixtures {

using namespace Zel::Q2;

// Used as the width of every record and as each history's size argument, so memset, push and
// bytes() all cover exactly these 16 bytes.
constexpr int32_t kRecordSize = 16;

struct SnapshotStore {
    // Zero-initialised, so a pattern that was never edited reads as sixteen zero bytes.
    uint8_t records[12][kRecordSize] = {};
    std::vector<PatternUndoHistory> histories;
    int32_t current = 0;
    std::vector<std::string> log;
    SnapshotStore()
    {
        // One history per record, indexed by pattern number 0..11; undoHistory and edit index this
        // vector by current with no bounds check.
        for (int i = 0; i < 12; ++i)
            histories.emplace_back(kRecordSize, [] { return 0.0; });
    }
    // The sequencer's own pushes: each value a new step.
    void edit(uint8_t value)
    {
        // Every byte takes the same value, so two edits with different values always give records
        // that compare unequal; edit(2) makes all 16 bytes equal 2.
        std::memset(records[current], value, kRecordSize);
        histories[size_t(current)].push(records[current], value, current, false);
    }
};

struct SmallPianoRoll : PianoRollHost, SnapshotStore {
    bool playing = true;
    int32_t getCurrentPattern() const override { return current; }
    PatternUndoHistory& undoHistory(int32_t p) override { return histories[size_t(p)]; }
    uint8_t* patternBytes(int32_t p) override { return records[p]; }
    // Each callback appends one word, so a test can check both which callbacks an undo ran and in
    // what order, e.g. baseline, next, resync, publish.
    void clearRandomizeBaseline() override { log.push_back("baseline"); }
    void findNextNote() override { log.push_back("next"); }
    bool isPlaying() const override { return playing; }
    void resyncPlayPosition() override { log.push_back("resync"); }
    void publishPhrase() override { log.push_back("publish"); }
};

struct SmallAutomator : LoopAutomatorHost, SnapshotStore {
    // Starts non-zero so a test can tell whether clearPendingPoints ran, since it sets the count
    // to 0.
    int32_t pendingPoints = 5;
    int32_t getCurrentPattern() const override { return current; }
    PatternUndoHistory& undoHistory(int32_t p) override { return histories[size_t(p)]; }
    uint8_t* patternBytes(int32_t p) override { return records[p]; }
    void clearPendingPoints() override { pendingPoints = 0; }
    void resyncPlayPosition() override { log.push_back("resync"); }
    void publishLanes() override { log.push_back("publish"); }
};

struct SmallPianoRollFactory {
    struct Host : SmallPianoRoll {
        // Built from *this as a member, so it is initialised after the SmallPianoRoll base and
        // gets a fully constructed host.
        MonoPianoRollPatternModel model{*this};
    };
    static constexpr int32_t kBytes = kRecordSize;
    static std::unique_ptr<Host> make() { return std::make_unique<Host>(); }
    static MonoPianoRollPatternModel& model(Host& h) { return h.model; }
    // Writes step + 1 so that step 0 still differs from an untouched zero record; edit(1) fills
    // the record with 2.
    static void edit(Host& h, int32_t step) { h.edit(uint8_t(step + 1)); }
    static void setCurrent(Host& h, int32_t p) { h.current = p; }
};

template <class Factory>
class PianoRollModel : public ::testing::Test {
protected:
    // owner is declared first, so it is made before host and model bind to it; moving it below
    // them would bind both references to an empty pointer.
    std::unique_ptr<typename Factory::Host> owner = Factory::make();
    PianoRollHost& host = *owner;
    MonoPianoRollPatternModel& model = Factory::model(*owner);

    void edit(int32_t step) { Factory::edit(*owner, step); }
    std::vector<uint8_t> bytes()
    {
        // Reads through the host, so after setCurrent the copy comes from the newly current
        // record; returning a copy keeps earlier snapshots fixed across later edits.
        const uint8_t* b = host.patternBytes(host.getCurrentPattern());
        return {b, b + Factory::kBytes};
    }
};
TYPED_TEST_SUITE_P(PianoRollModel);

TYPED_TEST_P(PianoRollModel, UndoAndRedoStepTheCurrentPatternsEdits)
{
    auto& model = this->model;
    this->edit(1);
    const auto first = this->bytes();
    this->edit(2);
    const auto second = this->bytes();
    // edit(1) writes 2s and edit(2) writes 3s, so the two snapshots must differ.
    ASSERT_NE(first, second);
    EXPECT_FALSE(model.canRedo());
    ASSERT_TRUE(model.canUndo());
    model.undo();
    EXPECT_EQ(this->bytes(), first);
    ASSERT_TRUE(model.canRedo());
    model.redo();
    EXPECT_EQ(this->bytes(), second);
    EXPECT_FALSE(model.canRedo());
    // Redo at the end of the history must leave the bytes unchanged.
    model.redo();
    EXPECT_EQ(this->bytes(), second) << "nothing to redo";
    model.undo();
    this->edit(3);
    EXPECT_FALSE(model.canRedo()) << "a new edit drops the redo";
}

TYPED_TEST_P(PianoRollModel, EveryPatternKeepsItsOwnHistory)
{
    auto& model = this->model;
    this->edit(1);
    this->edit(2);
    const auto second = this->bytes();
    // Pattern 1's history is empty because every edit so far went to pattern 0.
    TypeParam::setCurrent(*this->owner, 1);
    EXPECT_FALSE(model.canUndo()) << "pattern 1 has no edits";
    this->edit(4);
    const auto fourth = this->bytes();
    this->edit(5);
    model.undo();
    EXPECT_EQ(this->bytes(), fourth);
    TypeParam::setCurrent(*this->owner, 0);
    // Still the 3s written by edit(2), because undo only touched pattern 1's record and history.
    EXPECT_EQ(this->bytes(), second) << "pattern 0 untouched by the undo of 1";
    EXPECT_TRUE(model.canUndo());
}

// Every TYPED_TEST_P name has to be listed here, or that test is not run by the instantiating
// files.
REGISTER_TYPED_TEST_SUITE_P(PianoRollModel, UndoAndRedoStepTheCurrentPatternsEdits, EveryPatternKeepsItsOwnHistory);

} // namespace snapshotfixtures
