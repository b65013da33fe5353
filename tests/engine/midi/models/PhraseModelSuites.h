/*
 * Typed gtest suites for the phrase pattern model and pattern-set model, run over the fixture's
 * host factory. Each test builds phrases with fill, edits through a model, then checks the host's
 * live and saved records, its clipboard and the per-pattern undo history count. Byte comparisons
 * through bytesOf show that a refused edit wrote nothing. History counts show which edits record
 * an undo step. The pattern-set tests also build the wire form of pattern data and a small MIDI
 * file by hand and feed them in.
 */
#pragma once
// The typed suites of the phrase sequencer's pattern model and pattern-set
// model, over any host factory: instantiate with
// INSTANTIATE_TYPED_TEST_SUITE_P(name, PhraseModel, Factories).

#include "PhraseHostFixture.h"
#include "../../sequencers/MidiFileFixtures.h"

#include <cstdio>
#include <filesystem>
#include <limits>

namespace phrasefixtures {

template <class F>
using PhraseModel = PhraseModelTest<F>;
TYPED_TEST_SUITE_P(PhraseModel);

using K = PolyPhraseSeqPatternModel::ValueKind;

TYPED_TEST_P(PhraseModel, ListsNotesBelowKey128WithStateAndValuesInTheirPositions)
{
    // Keys 128 and 200 are not listed, so only the notes at 0 and 2 become events 0 and 1.
    this->fill({{0, 1, 10}, {1, 1, 128}, {2, 0.5f, 60}, {3, 1, 200}});
    PhraseNote& n = this->phrase().notes[2];
    n.velocity = 0.7f;
    n.param1 = 0.2f; // pan
    n.param2 = 0.3f; // cutoff
    n.param3 = 0.4f; // decay
    n.flags = PhraseNote::kMuted | PhraseNote::kUnchecked;
    this->model.notifyDataChanged();

    auto& m = this->model;
    ASSERT_EQ(m.getEventCount(0), 2);
    EXPECT_EQ(m.getLaneCount(), 1);
    const PatternEvent e = m.getEvent(0, 1);
    EXPECT_EQ(e.position, 2.0f);
    EXPECT_EQ(e.length, 0.5f);
    // The muted note reads as state 2 even with kUnchecked set; a plain note reads as 1.
    EXPECT_EQ(e.state, 2);
    EXPECT_EQ(m.getEvent(0, 0).state, 1);
    ASSERT_EQ(e.values.size(), 6);
    // Kinds 0 to 5 are key, scaled key, level, cutoff, decay and pan, each divided as shown.
    // Looking each up through getValueIndex checks the values apart from their order, and kinds 1
    // and 2 are expected to be swapped in the list.
    const float expected[] = {60.0f / 127.0f, float(this->host.scaleKey(60)) / 127.0f, 0.7f, 0.3f, 0.4f, 0.2f};
    for (int32_t kind = 0; kind < 6; ++kind)
        EXPECT_FLOAT_EQ(e.values[m.getValueIndex(kind)], expected[kind]) << "kind " << kind;
    EXPECT_EQ(m.getValueIndex(1), 2);
    EXPECT_EQ(m.getValueIndex(2), 1);
    EXPECT_EQ(m.getValueIndex(6), -1);
    EXPECT_EQ(m.getValueIndex(-1), -1);

    const PatternLaneInfo lane = m.getLaneInfo(0);
    EXPECT_EQ(lane.gridA, 1.0f / 256.0f);
    EXPECT_EQ(lane.gridB, 1.0f / 256.0f);
    EXPECT_EQ(lane.active, 0);
    // The cursor is expected at 0 with no values here, while stopped.
    const PatternEvent cursor = m.getCursorEvent(0);
    EXPECT_EQ(cursor.position, 0.0f);
    EXPECT_TRUE(cursor.values.empty());
    EXPECT_TRUE(m.getEvent(0, 2).values.empty()) << "past the listed events";
}

TYPED_TEST_P(PhraseModel, KeyValueRemovesOverlapsWithoutSortingAndTheScaledKeyIsReadOnly)
{
    // Note 1 moved onto key 10, inside note 0: note 1 is protected, note 0 is cut.
    this->fill({{0, 2, 10}, {1, 1, 30}, {0.5f, 1, 40}});
    auto& m = this->model;
    // Setting a key answers the note's index, which stays 1 because no sort follows.
    const int32_t index = m.setEventValue(0, 1, K::kKey, 10.0f / 127.0f);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(this->keys(), (std::vector<int32_t>{10, 10, 40}));
    EXPECT_EQ(this->phrase().notes[0].length, 1.0f) << "cut where the moved note begins";
    EXPECT_EQ(this->phrase().notes[2].start, 0.5f) << "not re-sorted";

    const struct {
        float value;
        int32_t key;
    } keyCases[] = {{0.0f, 0}, {60.0f / 127.0f, 60}, {0.5f, 63}, {1.0f, 127}, {2.0f, 127}, {-1.0f, 0}};
    for (auto c : keyCases) {
        m.setEventValue(0, 2, K::kKey, c.value);
        EXPECT_EQ(this->phrase().notes[2].key, c.key) << c.value;
    }

    // The scaled key and the unknown kind 6 answer 0, and must change no byte and add no undo
    // step.
    const auto before = this->bytesOf(this->phrase());
    const int32_t steps = m.getHistory().history(0).getCount();
    EXPECT_EQ(m.setEventValue(0, 0, K::kScaledKey, 0.9f), 0);
    EXPECT_EQ(m.setEventValue(0, 0, 6, 0.9f), 0);
    EXPECT_EQ(this->bytesOf(this->phrase()), before);
    EXPECT_EQ(m.getHistory().history(0).getCount(), steps);

    // Member pointers pair each writable kind with its field: level with velocity, cutoff with
    // param2, decay with param3, pan with param1.
    const struct {
        int32_t kind;
        float PhraseNote::*field;
    } valueCases[] = {{K::kLevel, &PhraseNote::velocity},
                      {K::kCutoff, &PhraseNote::param2},
                      {K::kDecay, &PhraseNote::param3},
                      {K::kPan, &PhraseNote::param1}};
    for (auto c : valueCases) {
        m.setEventValue(0, 0, c.kind, 0.125f);
        EXPECT_EQ(this->phrase().notes[0].*c.field, 0.125f) << c.kind;
    }
}

TYPED_TEST_P(PhraseModel, LengthEndsAtSixteenAndBelowTheGridNothingChanges)
{
    // Quarter-beat grid: a note at 14 asked for length 5 is cut to end at 16 (length 2). A length
    // of 0.2 is below the grid and leaves 1, while 0.25 is accepted. NaN changes nothing.
    this->setEditGrid(0.25f);
    this->fill({{14, 1, 10}, {2, 1, 20}});
    auto& m = this->model;
    m.setEventLength(0, 0, 5.0f);
    EXPECT_EQ(this->phrase().notes[0].length, 2.0f);
    m.setEventLength(0, 1, 0.2f);
    EXPECT_EQ(this->phrase().notes[1].length, 1.0f);
    m.setEventLength(0, 1, 0.25f);
    EXPECT_EQ(this->phrase().notes[1].length, 0.25f);
    m.setEventLength(0, 0, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(this->phrase().notes[0].length, 2.0f);
}

TYPED_TEST_P(PhraseModel, MovingSortsAndFollowsTheNote)
{
    this->fill({{0, 1, 10}, {2, 1, 20}, {4, 1, 30}});
    auto& m = this->model;
    // The note moved to beat 5 sorts last, and the answer follows it to index 2.
    EXPECT_EQ(m.setEventPosition(0, 0, 5.0f), 2);
    EXPECT_EQ(this->keys(), (std::vector<int32_t>{20, 30, 10}));
    // The note at 5 moves to beat 1 with key 30 and sorts first, giving keys 30, 20, 30.
    EXPECT_EQ(m.setEventPositionAndKey(0, 2, 1.0f, 0, 30.0f / 127.0f), 0);
    EXPECT_EQ(this->keys(), (std::vector<int32_t>{30, 20, 30}));
    EXPECT_EQ(m.setEventPositionAndKey(0, 0, 9.0f, 1, 0.0f), 0) << "skip";
    EXPECT_EQ(this->phrase().notes[0].start, 1.0f);
}

// Loop points are given as fractions of 16 beats and stay at least one beat apart. An end of 0
// with start 0 becomes 1, and a start of 1.0 (16) with end 16 becomes 15. An end of 0.5 gives 8,
// and NaN leaves 8. The range then reads back as 4/16 and 8/16.
TYPED_TEST_P(PhraseModel, LoopEndsKeepOneBeatApart)
{
    auto& m = this->model;
    this->fill({}, 0, 0.0f, 8.0f);
    m.setLoopEnd(0.0f);
    EXPECT_EQ(this->phrase().loopEnd, 1.0f);
    this->fill({}, 0, 4.0f, 16.0f);
    m.setLoopStart(1.0f);
    EXPECT_EQ(this->phrase().loopStart, 15.0f);
    m.setLoopStart(0.24f); // 3.84 + 0.5 → 4
    EXPECT_EQ(this->phrase().loopStart, 4.0f);
    m.setLoopEnd(0.5f);
    EXPECT_EQ(this->phrase().loopEnd, 8.0f);
    m.setLoopEnd(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(this->phrase().loopEnd, 8.0f);
    EXPECT_EQ(m.getLoopRange(), (std::vector<float>{0.25f, 0.5f}));
    EXPECT_EQ(m.getHistory().history(0).getCount(), 0) << "loop edits record no undo step";
}

// Loop 4..8: the position is (beats − 4) taken modulo the 4-beat loop, divided by 4. So 6 gives
// 0.5, 7 gives 0.75, and 3 wraps to 3 − 4 + 4 = 3, also 0.75.
TYPED_TEST_P(PhraseModel, PlayPositionWrapsBeforeTheLoopStart)
{
    auto& m = this->model;
    this->fill({}, 0, 4.0f, 8.0f);
    EXPECT_EQ(m.getPlayPosition(), -1.0f);
    const struct {
        float beats;
        float expected;
    } cases[] = {{4.0f, 0.0f}, {6.0f, 0.5f}, {3.0f, 0.75f}, {7.0f, 0.75f}};
    for (auto c : cases) {
        this->setTransport(true, c.beats);
        EXPECT_FLOAT_EQ(m.getPlayPosition(), c.expected) << c.beats;
    }
}

TYPED_TEST_P(PhraseModel, OctaveUpMovesOnlyKeysThatStayInUse)
{
    this->fill({{0, 1, 70}, {1, 1, 60}, {2, 1, 67}});
    // Macro 2 is expected to move 60 and 67 up an octave to 72 and 79 and leave 70 where it is.
    this->model.performMacroAction(2, 0.0f);
    EXPECT_EQ(this->keys(), (std::vector<int32_t>{70, 72, 79}));
    // Macro 3 moves all three down an octave: 70, 72 and 79 become 58, 60 and 67.
    this->model.performMacroAction(3, 0.0f);
    EXPECT_EQ(this->keys(), (std::vector<int32_t>{58, 60, 67}));
    EXPECT_TRUE(this->model.canUndo());
}

// Starts and ends are expected to move to the nearest quarter beat. 0.13 goes to 0.25, and its end
// 0.23 also goes to 0.25, leaving length 0. For 1.1..1.6 the result is 1.0..1.5. For 2.9..3.3 it
// is 3.0..3.25.
TYPED_TEST_P(PhraseModel, QuantizeSnapsStartsAndEndsToTheGrid)
{
    this->setEditGrid(0.25f);
    this->fill({{0.13f, 0.1f, 10}, {1.1f, 0.5f, 11}, {2.9f, 0.4f, 12}});
    this->model.performMacroAction(0, 0.0f);
    const PhraseRecord& r = this->phrase();
    const float expected[][2] = {{0.25f, 0.0f}, {1.0f, 0.5f}, {3.0f, 0.25f}};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(r.notes[i].start, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(r.notes[i].length, expected[i][1]) << i;
    }
}

TYPED_TEST_P(PhraseModel, BufferedEditsKeepOverlapsUntilCommitted)
{
    this->fill({{0, 1, 10}, {2, 1, 10}});
    auto& m = this->model;
    // State 0 starts buffering. Moving note 1 onto note 0, same key and start, keeps both notes
    // and flags the moved one kUnchecked.
    m.editState(0);
    EXPECT_TRUE(m.isBuffering());
    EXPECT_EQ(m.setEventPosition(0, 1, 0.0f), 1) << "the index is kept";
    EXPECT_EQ(this->phrase().count, 2);
    EXPECT_TRUE(this->phrase().notes[1].flags & PhraseNote::kUnchecked);
    // State 2 commits the edit: the overlap clean-up removes one note and clears the flag.
    m.editState(2);
    EXPECT_EQ(this->phrase().count, 1);
    EXPECT_FALSE(this->phrase().notes[0].flags & PhraseNote::kUnchecked);
    m.editState(3);
    EXPECT_FALSE(m.isBuffering());
}

TYPED_TEST_P(PhraseModel, RevertingABufferedEditRestoresTheScratchCopy)
{
    this->fill({{0, 1, 10}, {2, 1, 20}});
    auto& m = this->model;
    const auto before = this->bytesOf(this->phrase());
    m.editState(0);
    // A move and a delete are both made inside the buffer, and state 1 must undo both, down to the
    // byte.
    m.setEventPosition(0, 0, 7.0f);
    m.deleteEvent(0, 1);
    m.editState(1);
    EXPECT_EQ(this->bytesOf(this->phrase()), before);
}

TYPED_TEST_P(PhraseModel, InsertingIntoAFullPhraseAddsNothing)
{
    this->fill({});
    PhraseRecord& r = this->phrase();
    // Keys i % 80 keep every note below 128, so every note is listed.
    for (int32_t i = 0; i < PhraseRecord::kMaxNotes; ++i) {
        r.notes[i] = PhraseNote{};
        r.notes[i].start = float(i) / 64.0f;
        r.notes[i].key = i % 80;
    }
    r.count = PhraseRecord::kMaxNotes;
    // A full phrase answers 0, adds no note and records no undo step.
    EXPECT_EQ(this->model.insertEvent(0, 3.0f, 5), 0);
    EXPECT_EQ(r.count, PhraseRecord::kMaxNotes);
    EXPECT_EQ(this->model.getHistory().history(0).getCount(), 0);
}

TYPED_TEST_P(PhraseModel, InsertAndDeleteGoThroughTheSequencer)
{
    this->fill({{0, 1, 10}, {4, 1, 10}});
    auto& m = this->model;
    // Key 10 at beat 2 sorts between the notes at 0 and 4, giving index 1.
    const int32_t index = m.insertEvent(0, 2.0f, 10);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(this->phrase().count, 3);
    EXPECT_EQ(this->phrase().notes[1].start, 2.0f);
    m.editState(4);
    // State 4 and a clock advanced by 1000 seconds come before the delete. The two undos below
    // expect the insert and the delete as separate steps: the first undo restores the deleted
    // note, and the second removes the inserted one.
    this->setNow(2000.0);
    EXPECT_EQ(m.deleteEvent(0, 0), -1);
    EXPECT_EQ(this->phrase().count, 2);
    EXPECT_EQ(m.getEventCount(0), 2) << "the sequencer's notify made the list stale";
    m.undo();
    EXPECT_EQ(this->phrase().count, 3);
    m.undo();
    EXPECT_EQ(this->phrase().count, 2);
    EXPECT_EQ(this->phrase().notes[1].start, 4.0f);
}

TYPED_TEST_P(PhraseModel, RestoreTakesTheSavedCopyWithoutAnUndoStep)
{
    this->fill({{0, 1, 10}});
    this->host.savedPhrase(0) = this->phrase();
    this->model.setEventValue(0, 0, K::kKey, 20.0f / 127.0f);
    const int32_t steps = this->model.getHistory().history(0).getCount();
    // The saved copy replaces the edited key 20 with 10, with no new undo step.
    this->model.restoreSavedPattern();
    EXPECT_EQ(this->keys(), (std::vector<int32_t>{10}));
    EXPECT_EQ(this->model.getHistory().history(0).getCount(), steps);
}

TYPED_TEST_P(PhraseModel, EventIndicesOutsideThePhraseAreRefused)
{
    this->fill({{0, 1, 10}, {1, 1, 20}});
    auto& m = this->model;
    const auto before = this->bytesOf(this->phrase());
    // 2 equals the note count, so it is the first index past the phrase.
    for (int32_t bad : {-1, 2, 1024, 5000}) {
        EXPECT_EQ(m.setEventValue(0, bad, K::kLevel, 0.3f), -1) << bad;
        EXPECT_FALSE(m.setEventFlag(0, bad, 2, true)) << bad;
        EXPECT_EQ(m.setEventLength(0, bad, 1.0f), -1) << bad;
        EXPECT_EQ(m.setEventPosition(0, bad, 1.0f), -1) << bad;
        EXPECT_EQ(m.setEventPositionAndKey(0, bad, 1.0f, 0, 0.2f), -1) << bad;
        EXPECT_EQ(m.deleteEvent(0, bad), -1) << bad;
    }
    // An infinite start or key 128 is refused outright.
    EXPECT_EQ(m.insertEvent(0, std::numeric_limits<float>::infinity(), 3), -1);
    EXPECT_EQ(m.insertEvent(0, 1.0f, 128), -1);
    // A NaN position and an infinite level answer the note's index 0 but change nothing, as the
    // byte and history checks show.
    EXPECT_EQ(m.setEventPosition(0, 0, std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(m.setEventValue(0, 0, K::kLevel, std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(this->bytesOf(this->phrase()), before);
    EXPECT_EQ(m.getHistory().history(0).getCount(), 0);
}

TYPED_TEST_P(PhraseModel, MuteFlagIsKindTwoOnly)
{
    this->fill({{0, 1, 10}});
    auto& m = this->model;
    // Kind 1 answers true but leaves the flags at 0; only kind 2 mutes and unmutes.
    EXPECT_TRUE(m.setEventFlag(0, 0, 1, true));
    EXPECT_EQ(this->phrase().notes[0].flags, 0u);
    EXPECT_TRUE(m.setEventFlag(0, 0, 2, true));
    EXPECT_EQ(m.getEvent(0, 0).state, 2);
    EXPECT_TRUE(m.setEventFlag(0, 0, 2, false));
    EXPECT_EQ(m.getEvent(0, 0).state, 1);
}

// Pattern-set model.

TYPED_TEST_P(PhraseModel, PasteAndClearRecordNoUndoAndEndTheRandomizeSeries)
{
    // Phrase 0 gets two notes and loop 0..4; phrase 1 is left empty with loop 2..6.
    this->fill({{0, 1, 10}, {1, 1, 12}}, 0, 0.0f, 4.0f);
    this->fill({}, 1, 2.0f, 6.0f);
    auto& m = this->model;
    auto& s = this->set;
    s.copyPattern(1);
    s.pastePattern(0); // empty clipboard: nothing
    EXPECT_EQ(this->phrase(0).count, 2);

    s.copyPattern(0);
    // A randomize opens a series, which pasting must close; pasting also copies the notes and the
    // loop end of 4 and records no undo step.
    m.randomize();
    ASSERT_TRUE(m.isRandomizeSeriesOpen());
    s.pastePattern(1);
    EXPECT_EQ(this->keys(1), (std::vector<int32_t>{10, 12}));
    EXPECT_EQ(this->phrase(1).loopEnd, 4.0f);
    EXPECT_FALSE(m.isRandomizeSeriesOpen());
    EXPECT_EQ(m.getHistory().history(1).getCount(), 0);

    m.randomize();
    // Clearing empties the notes but keeps the loop end, closes the series, and leaves the model
    // listing no events.
    s.clearPattern(0);
    EXPECT_EQ(this->phrase(0).count, 0);
    EXPECT_EQ(this->phrase(0).loopEnd, 4.0f);
    EXPECT_FALSE(m.isRandomizeSeriesOpen());
    EXPECT_EQ(m.getEventCount(0), 0);
}

TYPED_TEST_P(PhraseModel, PatternDataAppliesOffsetScaleAndName)
{
    // Wire form: two notes, one of them a controller event.
    std::vector<uint8_t> bytes(12 + 2 * 32, 0);
    // Writes 4 bytes of v at offset at, so int32_t and float values share one helper.
    const auto put = [&](size_t at, auto v) { std::memcpy(&bytes[at], &v, 4); };
    // A 12-byte header holding the note count, then 32-byte notes from offset 12. In each note,
    // the int32_t at +8 is the key and the float at +12 the velocity.
    put(0, int32_t(2));
    put(4, 8.0f);
    put(8, 0.0f);
    put(12, 1.0f);
    put(16, 0.5f);
    put(20, int32_t(40));
    put(24, 0.8f);
    put(44, 3.0f);
    put(48, 0.5f);
    put(52, int32_t(140)); // 128 after the offset: a deleted note
    // The key offset −12 and velocity scale 0.5 turn key 40 into 28 and velocity 0.8 into 0.4; key
    // 140 becomes 128 and is purged.
    this->set.setPatternData(3, bytes.data(), int32_t(bytes.size()), "Riff", -12, 0.5f);
    const PhraseRecord& r = this->phrase(3);
    ASSERT_EQ(r.count, 1) << "the deleted note is purged";
    EXPECT_EQ(r.notes[0].key, 28);
    EXPECT_FLOAT_EQ(r.notes[0].velocity, 0.4f);
    EXPECT_EQ(r.loopEnd, 8.0f);
    EXPECT_EQ(this->bytesOf(this->host.savedPhrase(3)), this->bytesOf(r));
    EXPECT_EQ(this->set.getPatternName(3), "Riff");
    // The name is set on pattern 3 only.
    EXPECT_EQ(this->set.getPatternName(12), "");
}

TYPED_TEST_P(PhraseModel, PatternDataThatDoesNotHoldItsNotesLeavesThePhraseButSavesAndNames)
{
    std::vector<uint8_t> good(12 + 32, 0);
    const int32_t one = 1;
    std::memcpy(good.data(), &one, 4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Too short to hold the 12-byte header plus one 32-byte note.
    cases.push_back({"40 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 40)});
    auto over = good;
    const int32_t many = 1025;
    std::memcpy(over.data(), &many, 4);
    over.resize(12 + 32 * 1025);
    cases.push_back({"over 1024 notes", over});
    auto shortCount = good;
    const int32_t three = 3;
    std::memcpy(shortCount.data(), &three, 4);
    shortCount.resize(12 + 32 * 2);
    cases.push_back({"shorter than its count", shortCount});
    auto negative = good;
    const int32_t minus = -1;
    std::memcpy(negative.data(), &minus, 4);
    cases.push_back({"negative count", negative});
    // Offset 4 is a header float; 12, 24 and 36 are floats of the single note.
    for (size_t at : {size_t(4), size_t(12), size_t(24), size_t(36)}) {
        for (float bad : {nan, inf}) {
            auto b = good;
            std::memcpy(&b[at], &bad, 4);
            cases.push_back({"a number that is not finite", b});
        }
    }
    for (const Case& c : cases) {
        // Each case starts from a phrase holding key 130, so the expected purge shows the call
        // still ran.
        this->fill({{0, 1, 10}, {1, 1, 130}}, 2, 0.0f, 4.0f);
        this->set.setPatternData(2, c.bytes.data(), int32_t(c.bytes.size()), "Kept", 0, 1.0f);
        EXPECT_EQ(this->keys(2), (std::vector<int32_t>{10})) << c.what << ": purged, not replaced";
        EXPECT_EQ(this->phrase(2).loopEnd, 4.0f) << c.what;
        EXPECT_EQ(this->bytesOf(this->host.savedPhrase(2)), this->bytesOf(this->phrase(2))) << c.what;
        EXPECT_EQ(this->set.getPatternName(2), "Kept") << c.what;
    }
    // A NaN velocity scale is refused too, leaving the purged phrase.
    this->set.setPatternData(2, good.data(), int32_t(good.size()), "Scale", 0, nan);
    EXPECT_EQ(this->keys(2), (std::vector<int32_t>{10}));
}

TYPED_TEST_P(PhraseModel, ImportFromAFileFillsOneOrAllTwelvePatterns)
{
    using namespace midifixtures;
    const Bytes track = join({Bytes{0x00, 0x90, 60, 100}, Bytes{0x83, 0x60, 0x80, 60, 0}, Bytes{0x00, 0x90, 64, 90},
                              Bytes{0x83, 0x60, 0x80, 64, 0}, endOfTrack()});
    const Bytes smf = file({track}, 0);
    // The file is written in binary mode and closed before the import reads it, and it is removed
    // at the end.
    const auto path = std::filesystem::temp_directory_path() / "phrase_import_test.mid";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(smf.data(), 1, smf.size(), f);
        std::fclose(f);
    }
    this->set.importMidiFile(2, path.c_str());
    // The host's reader shifts keys 60 and 64 down 48 to 12 and 16, and the saved copy must match
    // the imported phrase.
    EXPECT_EQ(this->keys(2), (std::vector<int32_t>{12, 16}));
    EXPECT_EQ(this->bytesOf(this->host.savedPhrase(2)), this->bytesOf(this->phrase(2)));
    EXPECT_EQ(this->phrase(0).count, 0);

    // -1 imports the file into each of the twelve patterns.
    this->set.importMidiFile(-1, path.c_str());
    for (int32_t p = 0; p < 12; ++p) {
        EXPECT_EQ(this->keys(p), (std::vector<int32_t>{12, 16})) << p;
        EXPECT_EQ(this->host.savedPhrase(p).count, 2) << p;
    }

    this->fill({{0, 1, 3}}, 5);
    this->set.importMidiFile(5, (path.string() + ".missing").c_str());
    EXPECT_EQ(this->keys(5), (std::vector<int32_t>{3})) << "an unreadable file changes nothing";
    std::filesystem::remove(path);
}

TYPED_TEST_P(PhraseModel, AnEmptyPhraseExportsNull)
{
    int32_t size = 99;
    // An empty phrase gives null and sets size to 0, overwriting the 99.
    EXPECT_EQ(this->set.exportMidi(4, &size), nullptr);
    EXPECT_EQ(size, 0);
    this->fill({{0, 1, 10}}, 4);
    EXPECT_NE(this->set.exportMidi(4, &size), nullptr);
    EXPECT_GT(size, 0);
    // Pattern 12 is outside the twelve and gives null.
    EXPECT_EQ(this->set.exportMidi(12, &size), nullptr);
}

TYPED_TEST_P(PhraseModel, NoteExtrasRoundTrip)
{
    // Note 2 starts at 20, outside the 0..16 loop, and note 1 is muted, leaving one record.
    this->fill({{0, 1, 10}, {1, 1, 11}, {20, 1, 12}}, 0, 0.0f, 16.0f);
    this->phrase().notes[1].flags = PhraseNote::kMuted;
    this->phrase().notes[0].param1 = 0.25f;
    int32_t size = 0;
    const uint8_t* records = this->set.exportNoteExtras(0, &size);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(size, 44) << "one unmuted note inside the loop";
    float pan = 0.0f;
    // Pan, stored in param1, lies at offset 16 of the record.
    std::memcpy(&pan, records + 16, 4);
    EXPECT_EQ(pan, 0.25f);
    const std::vector<uint8_t> copy(records, records + size);
    // 10 bytes past one whole record still give a count of 1, so a partial trailing record is not
    // kept.
    this->set.setNoteExtras(copy.data(), 44 * 1 + 10);
    int32_t count = 0;
    EXPECT_NE(this->host.getNoteSnapshot(&count), nullptr);
    EXPECT_EQ(count, 1);
}

TYPED_TEST_P(PhraseModel, PatternIndicesOutsideTheTwelveAreRefused)
{
    this->fill({{0, 1, 10}}, 0);
    const PhraseRecord clipboard = this->host.clipboard();
    const auto before = this->bytesOf(this->phrase(0));
    std::vector<uint8_t> record(12 + 32, 0);
    // Indices outside 0..11 must leave the clipboard, phrase 0 and the current pattern unchanged,
    // export null with size 0, and have an empty name.
    for (int32_t bad : {-1, 12, 100}) {
        this->set.copyPattern(bad);
        this->set.pastePattern(bad);
        this->set.clearPattern(bad);
        this->set.setPatternData(bad, record.data(), int32_t(record.size()), "x", 0, 1.0f);
        int32_t size = 7;
        EXPECT_EQ(this->set.exportNoteExtras(bad, &size), nullptr) << bad;
        EXPECT_EQ(size, 0);
        EXPECT_EQ(this->set.getPatternName(bad), "") << bad;
    }
    EXPECT_EQ(this->bytesOf(this->host.clipboard()), this->bytesOf(clipboard));
    EXPECT_EQ(this->bytesOf(this->phrase(0)), before);
    EXPECT_EQ(this->host.getCurrentPattern(), 0);
}

// Each test above must be listed here; gtest reports a defined but unlisted test as an error.
REGISTER_TYPED_TEST_SUITE_P(PhraseModel,
    ListsNotesBelowKey128WithStateAndValuesInTheirPositions,
    KeyValueRemovesOverlapsWithoutSortingAndTheScaledKeyIsReadOnly,
    LengthEndsAtSixteenAndBelowTheGridNothingChanges,
    MovingSortsAndFollowsTheNote,
    LoopEndsKeepOneBeatApart,
    PlayPositionWrapsBeforeTheLoopStart,
    OctaveUpMovesOnlyKeysThatStayInUse,
    QuantizeSnapsStartsAndEndsToTheGrid,
    BufferedEditsKeepOverlapsUntilCommitted,
    RevertingABufferedEditRestoresTheScratchCopy,
    InsertingIntoAFullPhraseAddsNothing,
    InsertAndDeleteGoThroughTheSequencer,
    RestoreTakesTheSavedCopyWithoutAnUndoStep,
    EventIndicesOutsideThePhraseAreRefused,
    MuteFlagIsKindTwoOnly,
    PasteAndClearRecordNoUndoAndEndTheRandomizeSeries,
    PatternDataAppliesOffsetScaleAndName,
    PatternDataThatDoesNotHoldItsNotesLeavesThePhraseButSavesAndNames,
    ImportFromAFileFillsOneOrAllTwelvePatterns,
    AnEmptyPhraseExportsNull,
    NoteExtrasRoundTrip,
    PatternIndicesOutsideTheTwelveAreRefused);

} // namespace phrasefixtures
