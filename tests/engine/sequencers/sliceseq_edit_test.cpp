/*
 * Exercises the editing side of the slice sequencer through the SliceSeqRig harness: grid
 * snapping, loop doubling, undo grouping, slice insert, move and delete across variations,
 * parameter drawing, step recording, loop bounds, clipboard and revert, refusal of bad input, the
 * editor's play-position views, and editor-driven playback. Each test builds a fresh Slice rig,
 * loads variations with s.variation, drives edits through s.edit and s.property, then runs audio
 * blocks with s.h.run or s.h.block and calls idle before reading patterns back. The audio-side
 * checks read s.got, which gathers the part's output events.
 */
#include "SliceSeqRig.h"
#include "MidiFileReader.h"
#include "zelFourCC.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <limits>

namespace sliceseq_edit_test {

using namespace slicerig;
using zel::fourCC;

namespace {

// Grid values are normalized parameter settings, so 0.5 selects the 1/16 grid rather than meaning
// half a beat.
constexpr float kGridOff = 0.0f;     // "Edit Grid" Off
constexpr float kGrid16th = 0.5f;    // 1/16

// Builds n events with slice numbers 0..n-1 placed every step beats, so spaced(4, 1.0f) gives
// positions 0, 1, 2, 3.
std::vector<SliceEvent> spaced(int32_t n, float step)
{
    std::vector<SliceEvent> e;
    for (int32_t i = 0; i < n; ++i)
        e.push_back(event(float(i) * step, i, 0.5f));
    return e;
}

} // namespace

TEST(SliceSequencerEdit, EditGridOffKeepsExactPositionsAndAGridSnaps)
{
    // The same edits run once with the grid off and once on 1/16, so each expectation picks its
    // value by grid.
    for (const float grid : {kGridOff, kGrid16th}) {
        Slice s;
        s.part->setParameter(SS::AutoGrid, grid);
        ASSERT_TRUE(s.variation(0, {event(0.0f, 0)}, 4.0f));
        s.edit(4, 0, 1.3f, 5.0f); // insert slice 5 at 1.3
        s.edit(4, 0, 3.98f, 5.0f); // beyond length - 0.05: ignored
        s.edit(4, 0, -0.1f, 5.0f); // negative: ignored
        ASSERT_EQ(s.part->pattern(0).count, 2);
        // With the 1/16 grid, 1.3 beats snaps to the nearest quarter beat, 1.25; with the grid off
        // it stays at 1.3.
        const float snapped = grid == kGridOff ? 1.3f : 1.25f;
        EXPECT_FLOAT_EQ(s.part->pattern(0).events[1].position, snapped);
        EXPECT_EQ(s.part->pattern(0).events[1].slice, 5);
        s.edit(0, 1);                        // drag the new event
        s.edit(1, 0, 0.93f, 0.0f);           // by 0.93
        s.edit(13, 0);
        // On the grid the drag lands at 1.25 + 0.93 = 2.18, which snaps to 2.25 because 2.25 is
        // 0.07 away and 2.0 is 0.18 away.
        EXPECT_FLOAT_EQ(s.part->pattern(0).events[1].position, grid == kGridOff ? snapped + 0.93f : 2.25f);
        // Recording a key at 1.30 beats.
        s.send(0x90, 36, 100);
        s.h.run(5200, 8);
        s.send(0x80, 36, 0);
        const uint8_t on = 1;
        // Property 63 set to 1 before the second key, so slice 4 is written into the pattern at
        // the running position and snapped like an edit.
        s.property(63, &on, 1);
        s.send(0x90, 52, 100); // slice 4
        s.h.block(8);
        // idle applies the recorded step to the pattern, so the search below only runs after it.
        s.part->idle();
        bool found = false;
        for (int32_t i = 0; i < s.part->pattern(0).count; ++i)
            if (s.part->pattern(0).events[i].slice == 4) {
                found = true;
                EXPECT_NEAR(s.part->pattern(0).events[i].position, grid == kGridOff ? 1.3f : 1.25f, 1e-5f);
            }
        EXPECT_TRUE(found);
    }
}

TEST(SliceSequencerEdit, DoublingTheLoopGrowsWithinSixteenBeatsAndHalfTheEvents)
{
    struct Case {
        float length;
        int32_t events;
        float lengthAfter;
        int32_t eventsAfter;
    } cases[] = {{12.0f, 10, 12.0f, 10}, {8.0f, 60, 16.0f, 120}, {4.0f, 105, 4.0f, 105}, {4.0f, 104, 8.0f, 208}};
    for (const Case& c : cases) {
        Slice s;
        ASSERT_TRUE(s.variation(0, spaced(c.events, c.length / float(c.events)), c.length));
        s.edit(9, 9);
        EXPECT_FLOAT_EQ(s.part->pattern(0).length, c.lengthAfter) << c.length << " " << c.events;
        EXPECT_EQ(s.part->pattern(0).count, c.eventsAfter) << c.length << " " << c.events;
        if (c.eventsAfter == 2 * c.events) {
            // After doubling, the first copied event sits exactly one old length on, at index
            // c.events.
            EXPECT_FLOAT_EQ(s.part->pattern(0).events[c.events].position, c.length);
        }
    }
}

TEST(SliceSequencerEdit, ADragIsOneUndoStepAndTheModelUndoesAndRedoes)
{
    Slice s;
    double now = 1000.0;
    // The editor clock is injected so the test decides when each edit happens as the undo model
    // sees it.
    s.part->setEditorClock([&] { return now; });
    s.part->setParameter(SS::AutoGrid, kGridOff);
    ASSERT_TRUE(s.variation(0, beats(4), 4.0f));
    NewUndoableSequencerDataModel& model = s.part->patternModel();
    int32_t size = 0;
    // Property 87 returns the undo model's own address and reports a size of 16.
    EXPECT_EQ(s.part->getProperty(87, &size), static_cast<void*>(&s.part->patternModel()));
    EXPECT_EQ(size, 16);
    EXPECT_FALSE(model.canUndo());
    s.edit(0, 1);
    for (float a : {0.1f, 0.2f, 0.3f, 0.4f})
        s.edit(1, 0, a, 0.0f, 2);
    s.edit(13, 0);
    EXPECT_EQ(s.positions(0), (std::vector<float>{0.0f, 1.4f, 2.0f, 3.0f}));
    // The clock moves on by 5 before the mute, so the model sees the mute later than the drag.
    now += 5.0;
    s.edit(10, 3); // mute: a step of its own
    ASSERT_TRUE(model.canUndo());
    model.undo();
    EXPECT_EQ(s.part->pattern(0).events[3].flags & SliceEvent::Muted, 0);
    EXPECT_EQ(s.positions(0), (std::vector<float>{0.0f, 1.4f, 2.0f, 3.0f}));
    model.undo();
    // One undo takes the event from 1.4 back to 1.0, so the four moves and the release form a
    // single step.
    EXPECT_EQ(s.positions(0), (std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f})) << "the whole drag at once";
    EXPECT_FALSE(model.canUndo());
    ASSERT_TRUE(model.canRedo());
    model.redo();
    EXPECT_EQ(s.positions(0), (std::vector<float>{0.0f, 1.4f, 2.0f, 3.0f}));
    // The audio thread plays the restored pattern.
    s.send(0x90, 36, 100);
    s.h.run(2 * kQuarter, 64);
    ASSERT_EQ(s.got.size(), 2u);
    // After redo, the second note sounds 1.4 quarters in, so the audio side reads the restored
    // positions.
    EXPECT_NEAR(double(s.got[1].frame), 1.4 * kQuarter, 1.0);
}

TEST(SliceSequencerEdit, SliceInsertDeleteAndMoveGoThroughAllVariations)
{
    Slice s;
    // Variation 5 holds slices 3, 1, 0 in that order; every other variation holds four beats with
    // slices 0..3.
    for (int32_t v = 0; v < 12; ++v)
        ASSERT_TRUE(s.variation(v, v == 5 ? std::vector<SliceEvent>{event(0, 3), event(1, 1), event(2, 0)} : beats(4),
                                4.0f));
    const float adds[2] = {2.0f, 1.5f};
    // 'adds' takes two floats, a slice number and a position; slice 2 is inserted at 1.5 beats in
    // all twelve variations, and every slice numbered 2 or higher moves up by one.
    s.property(fourCC("adds"), adds, 8);
    for (int32_t v = 0; v < 12; ++v) {
        if (v == 5) {
            EXPECT_EQ(s.slices(v), (std::vector<int32_t>{4, 1, 0})) << "slices from 2 move up";
            continue;
        }
        EXPECT_EQ(s.slices(v), (std::vector<int32_t>{0, 1, 2, 3, 4})) << v;
        // The new slice 2 event sits at 1.5, between the old events at 1.0 and 2.0, which are now
        // slices 1 and 3.
        EXPECT_EQ(s.positions(v), (std::vector<float>{0.0f, 1.0f, 1.5f, 2.0f, 3.0f})) << v;
    }
    const float movs[2] = {2.0f, 1.7f};
    // 'movs' moves the events of slice 2 to 1.7, 0.2 beats from 1.5, in every variation.
    s.property(fourCC("movs"), movs, 8);
    EXPECT_FLOAT_EQ(s.part->pattern(0).events[2].position, 1.7f);
    const float far[2] = {2.0f, 2.5f}; // 0.8 beat away: kept
    s.property(fourCC("movs"), far, 8);
    // A move 0.8 beats away is dropped, so variation 11 still shows the earlier 1.7.
    EXPECT_FLOAT_EQ(s.part->pattern(11).events[2].position, 1.7f);
    const int32_t dels = 1;
    // 'dels' takes one int32 slice number: its events go away and higher slices move down by one,
    // so variation 5 turns from 4, 1, 0 into 3, 0.
    s.property(fourCC("dels"), &dels, 4);
    EXPECT_EQ(s.slices(0), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(s.positions(0), (std::vector<float>{0.0f, 1.7f, 2.0f, 3.0f}));
    EXPECT_EQ(s.slices(5), (std::vector<int32_t>{3, 0}));
}

TEST(SliceSequencerEdit, DrawingClampsAndResetsTheShownParameter)
{
    Slice s;
    ASSERT_TRUE(s.variation(0, beats(3), 4.0f));
    s.part->setParameter(SS::ViewParam, 1.0f / 5.0f); // Pitch
    // Pitch drawn as 2.0 on event 1 is clamped to 1.0.
    s.edit(3, 1, 2.0f);                                 // one event, clamped
    EXPECT_FLOAT_EQ(s.part->pattern(0).events[1].pitch, 1.0f);
    s.edit(0, 1);
    s.edit(3, 1, 0.5f, 0.0f, 1); // all events, relative to the dragged one's old value: -0.5
    // The dragged event moves from 1.0 to 0.5, a change of -0.5, and that change is added to every
    // event, so event 0 goes from 0 to -0.5.
    EXPECT_FLOAT_EQ(s.part->pattern(0).events[0].pitch, -0.5f);
    EXPECT_FLOAT_EQ(s.part->pattern(0).events[1].pitch, 0.5f);
    s.edit(3, 0, -1.0f, 0.0f, 2); // a step down
    // Mode 2 steps down by 0.01: -0.5 becomes -0.51.
    EXPECT_FLOAT_EQ(s.part->pattern(0).events[0].pitch, -0.51f);
    s.edit(3, 2, 0.0f, 0.0f, 4); // reset
    EXPECT_FLOAT_EQ(s.part->pattern(0).events[2].pitch, 0.0f);
    int32_t size = 0;
    const auto* block = static_cast<const uint8_t*>(s.part->getProperty(80, &size));
    // 4180 bytes is a 20-byte head followed by five rows of 208 int32 values; the fourth row, at
    // 20 + 3 × 208 × 4, holds the shown parameter.
    ASSERT_EQ(size, 4180);
    int32_t shown[3];
    std::memcpy(shown, block + 20 + 3 * 208 * 4, sizeof shown);
    EXPECT_EQ(shown[0], 25);  // (-0.51 + 1) × 50
    // Event 1's pitch of 0.5 shows as (0.5 + 1) × 50 = 75, and the reset event 2 at 0 shows as 50.
    EXPECT_EQ(shown[1], 75);
    EXPECT_EQ(shown[2], 50);
    s.part->setParameter(SS::ViewParam, 0.0f); // Level: the block follows on the next read
    block = static_cast<const uint8_t*>(s.part->getProperty(80, &size));
    std::memcpy(shown, block + 20 + 3 * 208 * 4, sizeof shown);
    EXPECT_EQ(shown[0], 100);
    int32_t head[4];
    // The head's int32 values start at byte 4.
    std::memcpy(head, block + 4, sizeof head);
    EXPECT_EQ(head[0], 3) << "count";
    EXPECT_EQ(head[1], 3) << "highest slice + 1";
    s.part->setParameter(SS::ViewParam, 1.0f / 5.0f);
    s.edit(9, 1); // reset all parameters of all events
    EXPECT_FLOAT_EQ(s.part->pattern(0).events[0].pitch, 0.0f);
    // A full reset puts pitch back to 0 and level to 1.0, not to 0.
    EXPECT_FLOAT_EQ(s.part->pattern(0).events[0].level, 1.0f) << "the default note level";
}

TEST(SliceSequencerEdit, RecordingSnapsToTheGridAndTheEraseKeyDeletesPassedEvents)
{
    Slice s;
    ASSERT_TRUE(s.variation(0, beats(4), 4.0f));
    s.send(0x90, 36, 100);
    // The variation key starts playback and runs half a beat before recording is turned on.
    s.h.run(kQuarter / 2, 8);
    const uint8_t on = 1, off = 0;
    s.property(63, &on, 1);
    s.send(0x90, 47, 100); // erase on
    // Key 47 is held from 0.5 to 2.5 beats, so the events at 1 and 2 pass while it is down and are
    // erased.
    s.h.run(5 * kQuarter / 2, 8);
    s.send(0x80, 47, 0);
    s.h.run(7 * kQuarter / 2, 8);
    s.part->idle();
    EXPECT_EQ(s.slices(0), (std::vector<int32_t>{0, 3})) << "events at 1 and 2 erased while held";
    s.send(0x90, 40, 100); // a key below 48: a negative slice with tag 0
    s.h.block(8);
    s.property(63, &off, 1);
    s.part->idle();
    ASSERT_EQ(s.part->pattern(0).count, 3);
    // Key 40 is recorded at 3.5 beats as slice 40 - 48 = -8.
    EXPECT_EQ(s.slices(0), (std::vector<int32_t>{0, 3, -8}));
    EXPECT_FLOAT_EQ(s.part->pattern(0).events[2].position, 3.5f);
    EXPECT_EQ(s.part->pattern(0).events[2].tag, 0);
    // The step was auditioned in the next pre-step.
    bool auditioned = false;
    for (const Got& g : s.got)
        auditioned = auditioned || (g.status == 0x60 && g.note == 40);
    EXPECT_TRUE(auditioned);
    // Recording is one undo step of the variation.
    s.part->patternModel().undo();
    EXPECT_EQ(s.slices(0), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(SliceSequencerEdit, LoopStartAndLengthEditsRefuseAnEmptySpan)
{
    Slice s;
    ASSERT_TRUE(s.variation(0, beats(4), 8.0f));
    // Loop values are normalized over 16 beats, so 0.25 gives 4 beats and 0.5 gives 8.
    s.edit(11, 0, 0.25f); // loop start 4
    EXPECT_FLOAT_EQ(s.part->pattern(0).loopStart, 4.0f);
    s.edit(12, 0, 0.25f); // length 4 = loop start: refused
    EXPECT_FLOAT_EQ(s.part->pattern(0).length, 8.0f);
    s.edit(11, 0, 0.5f); // loop start 8 = length: refused
    EXPECT_FLOAT_EQ(s.part->pattern(0).loopStart, 4.0f);
    s.edit(12, 0, std::numeric_limits<float>::quiet_NaN());
    // NaN and zero lengths are both refused and leave the length at 8.
    s.edit(12, 0, 0.0f);
    EXPECT_FLOAT_EQ(s.part->pattern(0).length, 8.0f);
    float bounds[2] = {};
    int32_t size = 0;
    // Property 85 returns the loop start and length as two normalized floats: 4/16 = 0.25 and 8/16
    // = 0.5.
    std::memcpy(bounds, s.part->getProperty(85, &size), 8);
    EXPECT_EQ(size, 8);
    EXPECT_FLOAT_EQ(bounds[0], 0.25f);
    EXPECT_FLOAT_EQ(bounds[1], 0.5f);
}

TEST(SliceSequencerEdit, CopyPasteClearAndRevert)
{
    Slice s;
    ASSERT_TRUE(s.variation(0, beats(3), 4.0f));
    // Properties 73, 74 and 75 copy, paste and clear here; pasting before anything is copied
    // leaves the pattern unchanged.
    s.property(74); // empty clipboard: nothing
    EXPECT_EQ(s.part->pattern(0).count, 3);
    s.property(73);
    // ViewVari is normalized over 11, so 1/11 shows variation 1.
    s.part->setParameter(SS::ViewVari, 1.0f / 11.0f);
    s.property(74);
    EXPECT_EQ(s.part->pattern(1).count, 3);
    s.property(75);
    EXPECT_EQ(s.part->pattern(1).count, 0);
    // Clearing removes the events but keeps the 4-beat length.
    EXPECT_FLOAT_EQ(s.part->pattern(1).length, 4.0f);
    s.property(0); // revert to the saved (empty) pattern
    EXPECT_EQ(s.part->pattern(1).count, 0);
    s.part->setParameter(SS::ViewVari, 0.0f);
    s.edit(5, 0);
    EXPECT_EQ(s.part->pattern(0).count, 2);
    // edit(9, 0) brings back the deleted event, so the pattern returns to its loaded state.
    s.edit(9, 0); // revert
    EXPECT_EQ(s.part->pattern(0).count, 3);
}

TEST(SliceSequencerEdit, BadEditInputIsRefusedOrClampedAndChangesNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(Slice&)> apply;
    };
    // Helpers that send two floats or int32 values as a property; ints sends 4 bytes unless a size
    // is given, so it can also test wrong sizes.
    auto floats = [](Slice& s, uint32_t id, float a, float b) {
        const float f[2] = {a, b};
        s.property(id, f, 8);
    };
    auto ints = [](Slice& s, uint32_t id, int32_t k, uint32_t size = 4) {
        const int32_t v[2] = {k, 0};
        s.property(id, v, size);
    };
    // Each case is either out of range (slices 0..207, variations 0..11, lengths up to 16 beats,
    // events 0..3), NaN, or a record of the wrong size.
    const Case cases[] = {
        {"'adds' slice 208", [&](Slice& s) { floats(s, fourCC("adds"), 208.0f, 1.0f); }},
        {"'adds' slice -1", [&](Slice& s) { floats(s, fourCC("adds"), -1.0f, 1.0f); }},
        {"'adds' NaN position", [&](Slice& s) { floats(s, fourCC("adds"), 1.0f, nan); }},
        {"'adds' position 16", [&](Slice& s) { floats(s, fourCC("adds"), 1.0f, 16.0f); }},
        {"'adds' 4 bytes", [&](Slice& s) { ints(s, fourCC("adds"), 1); }},
        {"'dels' slice 208", [&](Slice& s) { ints(s, fourCC("dels"), 208); }},
        {"'dels' slice -1", [&](Slice& s) { ints(s, fourCC("dels"), -1); }},
        {"'dels' 8 bytes", [&](Slice& s) { ints(s, fourCC("dels"), 1, 8); }},
        {"'movs' NaN slice", [&](Slice& s) { floats(s, fourCC("movs"), nan, 1.0f); }},
        {"'movs' slice 300", [&](Slice& s) { floats(s, fourCC("movs"), 300.0f, 1.0f); }},
        {"name of 128 bytes", [&](Slice& s) {
             const std::string name(128, 'x');
             EXPECT_FALSE(s.property(SS::VariationName1, name.data(), uint32_t(name.size())));
         }},
        {"edit record of 12 bytes", [&](Slice& s) {
             const int32_t r[3] = {5, 0, 0};
             // An edit record of three int32 values, 12 bytes in all, is refused.
             s.property(79, r, sizeof r);
         }},
        {"insert at NaN", [&](Slice& s) { s.edit(4, 0, nan, 1.0f); }},
        {"insert of a NaN slice", [&](Slice& s) { s.edit(4, 0, 1.5f, nan); }},
        {"insert of slice 208", [&](Slice& s) { s.edit(4, 0, 1.5f, 208.0f); }},
        {"move with a huge tag", [&](Slice& s) { s.edit(1, 999, 1.0f, 3e38f); }},
        {"move of event 999", [&](Slice& s) { s.edit(1, 999, 1.0f, 0.0f); }},
        {"delete event -1", [&](Slice& s) { s.edit(5, -1); }},
        {"mute event 208", [&](Slice& s) { s.edit(10, 208); }},
        {"draw on event 4", [&](Slice& s) { s.edit(3, 4, 0.5f); }},
        {"loop start at the length", [&](Slice& s) { s.edit(11, 0, 0.25f); }},
        {"length 0", [&](Slice& s) { s.edit(12, 0, 0.0f); }},
        {"length above 16", [&](Slice& s) { s.edit(12, 0, 1.5f); }},
        {"unknown edit operation", [&](Slice& s) { s.edit(42, 0); }},
        {"unknown sub-operation", [&](Slice& s) { s.edit(9, 77); }},
        {"parameter records of 45 bytes", [&](Slice& s) {
             const uint8_t b[45] = {};
             s.property(62, b, sizeof b);
         }},
        {"variation request 12", [&](Slice& s) { ints(s, 67, 12); }},
        {"'patt' 13", [&](Slice& s) { ints(s, fourCC("patt"), 13); }},
        {"recorded step keys above 127", [&](Slice& s) {
             const uint8_t on = 1;
             s.property(63, &on, 1);
             // A raw step record goes straight to midiEvent while recording is on, and its key
             // value is out of range.
             uint8_t r[24] = {0x10, 120, 100, 0, 20};
             s.part->midiEvent(r, 0, 0);
             s.h.block(64);
         }},
    };
    // Every case starts from a fresh part with tags i % 7 and twelve four-beat variations, so a
    // change anywhere shows up in the byte comparisons.
    for (const Case& c : cases) {
        Slice s;
        uint8_t tags[208];
        for (int32_t i = 0; i < 208; ++i)
            tags[i] = uint8_t(i % 7);
        ASSERT_TRUE(s.property(SS::SliceTags, tags, sizeof tags));
        for (int32_t v = 0; v < 12; ++v)
            ASSERT_TRUE(s.variation(v, beats(4), 4.0f));
        std::vector<SlicePattern> before;
        for (int32_t v = 0; v < 12; ++v)
            before.push_back(s.part->pattern(v));
        c.apply(s);
        s.h.block(64);
        s.part->idle();
        for (int32_t v = 0; v < 12; ++v)
            EXPECT_EQ(std::memcmp(&s.part->pattern(v), &before[size_t(v)], sizeof(SlicePattern)), 0) << c.what << " " << v;
        int32_t size = 0;
        EXPECT_EQ(std::memcmp(s.part->getProperty(SS::SliceTags, &size), tags, sizeof tags), 0) << c.what;
        EXPECT_STREQ(static_cast<const char*>(s.part->getProperty(SS::VariationName1, &size)), "Variation 1") << c.what;
        // A bad input must also leave the part stopped and produce no output events.
        EXPECT_FALSE(s.part->isRunning()) << c.what;
        EXPECT_TRUE(s.got.empty()) << c.what;
    }
}

TEST(SliceSequencerEdit, PositionFollowAndTheEditorViewOfThePlayPosition)
{
    Slice s;
    // Sixteen beats in a 16-beat loop, so the window has room to follow playback.
    ASSERT_TRUE(s.variation(0, beats(16), 16.0f, 0.0f));
    const float spanOf4 = std::sqrt((0.8066667f / 4.0f - 0.050416667f) / 0.94958335f);
    s.part->setParameter(SS::ViewZoom, spanOf4); // a window of 4 beats
    EXPECT_EQ(s.answer<float>(81), -1.0f) << "stopped";
    EXPECT_EQ(s.answer<int32_t>(83), -1);
    EXPECT_EQ(s.answer<int32_t>(zel::fourCC("beat")), -1);
    s.send(0x90, 36, 100);
    s.h.run(4 * kQuarter + kQuarter / 5, 16); // 4.2 beats
    s.part->idle();
    // At 4.2 beats the play position has moved past the 4-beat window, and the view shift moves on
    // by 1/16.
    EXPECT_FLOAT_EQ(s.part->getParameter(SS::ViewShift), 1.0f / 16.0f) << "a sixteenth of the span on";
    s.h.run(5 * kQuarter + 3 * kQuarter / 5, 16); // 5.6 beats
    s.part->idle();
    EXPECT_NEAR(s.answer<float>(81), 13.6f, 0.01f);
    // Property 82 gives the play position as a fraction of the length: 5.6 / 16.
    EXPECT_NEAR(s.answer<float>(82), 5.6f / 16.0f, 0.001f);
    EXPECT_EQ(s.answer<int32_t>(83), 5);
    // At 5.6 beats the 'beat' answer is 1, and the answers read -1 while the part is stopped.
    EXPECT_EQ(s.answer<int32_t>(zel::fourCC("beat")), 1);
    int32_t size = 0;
    int32_t cads[3] = {};
    std::memcpy(cads, s.part->getProperty(zel::fourCC("CADs"), &size), sizeof cads);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(cads[0], 2);
    EXPECT_EQ(cads[1], 2);
    EXPECT_EQ(cads[2], 3);
    s.part->setParameter(SS::ViewVari, 1.0f / 11.0f);
    // Property 83 goes back to -1 as soon as the editor shows a different variation from the one
    // that is playing.
    EXPECT_EQ(s.answer<int32_t>(83), -1) << "another variation shown";
    // Property 55: idle puts the editor's view back and fits the zoom to the length.
    s.part->setParameter(SS::ViewVari, 0.0f);
    s.part->setParameter(SS::ViewParam, 0.4f);
    EXPECT_EQ(s.answer<uint8_t>(55), 1);
    // Property 55 only sets a request; idle then puts the shift and the view parameter back and
    // fits the zoom to the 16-beat length.
    s.property(55);
    s.part->idle();
    EXPECT_FLOAT_EQ(s.part->getParameter(SS::ViewShift), 0.0f);
    EXPECT_FLOAT_EQ(s.part->getParameter(SS::ViewParam), 0.0f);
    EXPECT_FLOAT_EQ(s.part->getParameter(SS::ViewZoom), 0.01f) << "16 beats";
    ASSERT_TRUE(s.variation(0, beats(4), 4.0f));
    // Property 86 fits the zoom again after a 4-beat variation is loaded, matching spanOf4.
    s.property(86);
    EXPECT_NEAR(s.part->getParameter(SS::ViewZoom), spanOf4, 1e-4f);
}

namespace {

// Counts the part's notices by id.
struct NoticeCounter : qxObserver {
    // Holds a pointer to a map owned by the test and counts one hit per notice index.
    explicit NoticeCounter(std::map<uint32_t, int>* counts) : counts(counts) {}
    void notify(qxDSP*, int32_t code, int32_t index, float, void*, int32_t) override
    {
        // Only user notifications count; all other notifier codes are ignored.
        if (code == kUserNotification)
            ++(*counts)[uint32_t(index)];
    }
    std::map<uint32_t, int>* counts;
};

} // namespace

TEST(SliceSequencerEdit, EditorRequestsSoundInTheNextBlock)
{
    Slice s;
    std::map<uint32_t, int> notices;
    s.part->setObserver(new NoticeCounter(&notices));
    ASSERT_TRUE(s.variation(1, beats(4, 10), 4.0f));
    ASSERT_TRUE(s.variation(2, beats(4, 20), 4.0f));
    s.part->setParameter(SS::ViewVari, 2.0f / 11.0f);
    // Property 64 only sets a flag, and the next audio block starts playback of the variation
    // shown in the editor.
    s.property(64); // editor playback of the edit variation
    EXPECT_FALSE(s.part->isRunning()) << "only flagged";
    s.h.run(2 * kQuarter, 64);
    EXPECT_EQ(s.notes(), (std::vector<int32_t>{68, 69}));
    s.part->idle();
    // After idle there is at least one 'tran' and one 'crev' notice, and 'patt' reports variation
    // 2 as the one playing.
    EXPECT_GE(notices[fourCC("tran")], 1);
    EXPECT_GE(notices[fourCC("crev")], 1);
    EXPECT_EQ(s.answer<int32_t>(fourCC("patt")), 2);
    s.property(65); // stop
    s.h.block(64);
    EXPECT_FALSE(s.part->isRunning());

    const int32_t one = 1;
    s.property(67, &one, 4); // a variation request is a note-on of its key...
    s.h.block(64);
    EXPECT_TRUE(s.part->isRunning());
    EXPECT_EQ(s.part->playingVariation(), 1);
    s.property(68); // ...and its release a note-off: not latched, the part stops
    s.h.block(64);
    // Two blocks run after the release before the part is expected to have stopped.
    s.h.block(64);
    EXPECT_FALSE(s.part->isRunning());

    // 'Q2zz' with a key held: from then on releasing all keys stops even when latched.
    s.part->setParameter(SS::Latch, 1.0f);
    s.send(0x90, 37, 100);
    s.h.block(64);
    // 'Q2zz' is sent while key 37 is held and stops the part at once.
    s.property(fourCC("Q2zz"));
    s.h.block(64);
    EXPECT_FALSE(s.part->isRunning());
    s.send(0x90, 38, 100);
    s.h.block(64);
    EXPECT_TRUE(s.part->isRunning());
    s.send(0x80, 37, 0);
    s.send(0x80, 38, 0);
    s.h.block(64);
    EXPECT_FALSE(s.part->isRunning());
    s.send(0x90, 38, 100);
    s.send(0x80, 38, 0);
    s.h.block(64);
    // A single key pressed and released with nothing else held latches again.
    EXPECT_TRUE(s.part->isRunning()) << "latched again";

    // A request while recording is dropped; 'prer' with a non-zero byte stops.
    const uint8_t on = 1;
    s.property(63, &on, 1);
    // Property 63 turns recording on first, so the request for variation 1 is dropped and
    // variation 2 keeps playing.
    s.property(67, &one, 4);
    s.h.block(64);
    EXPECT_EQ(s.part->playingVariation(), 2);
    s.property(fourCC("prer"), &on, 1);
    s.h.block(64);
    EXPECT_FALSE(s.part->isRunning());
}

TEST(SliceSequencerEdit, SwitchingToPlaySlicesStopsWhenOnlySliceKeysAreHeld)
{
    // Runs once with only a slice key held and once with variation key 36 held as well.
    for (const bool variationKeyHeld : {false, true}) {
        Slice s;
        ASSERT_TRUE(s.variation(0, beats(4), 4.0f));
        s.part->setParameter(SS::NoteRange, 0.5f); // Transp.Loop
        s.send(0x90, 62, 100);                    // starts the loop transposed
        if (variationKeyHeld)
            s.send(0x90, 36, 100);
        s.h.block(64);
        ASSERT_TRUE(s.part->isRunning());
        s.part->setParameter(SS::NoteRange, 1.0f); // Play Slices
        s.h.block(64);
        // After the switch to Play Slices the part keeps running only when the variation key is
        // held.
        EXPECT_EQ(s.part->isRunning(), variationKeyHeld);
    }
}

} // namespace sliceseq_edit_test
