/*
 * Checks the sequencer's queue of pending records through a Harness that queues records, renders
 * blocks and logs each step in h.state.steps: a rendered piece, a record handed over, or a message
 * the child receives. The helpers turn that log into short text so most tests compare one string
 * per run. Blocks are cut at each record's due time, equal due times keep the order an exchange
 * sort leaves, control codes cancel or move records without re-sorting, and a full queue refuses a
 * new marker but makes room for a note-off by dropping the marker due last. Further tests cover
 * the note countdown, the stream position per piece, allocation-free calls on the audio thread,
 * editor requests and posted lines crossing at block edges, the swing shape, and the registry of
 * sequencer names.
 */
#include "AllocationCounter.h"
#include "DebugCapture.h"
#include "FreshProcess.h"
#include "SequencerHarness.h"
#include "SequencerRegistry.h"
#include "zelRandom.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace queue_test {

using namespace seqharness;

namespace {

// The steps of the run as text: "R0+10" a piece of 10 frames from frame 0,
// "D80@10" a record of type 0x80 handed over at frame 10, "N60@10" the
// child receiving a message of key 60 at frame 10.
std::string trace(const Harness& h)
{
    // Entries are joined by single spaces; tellp is non-zero once anything is written, so the
    // first entry gets no leading space.
    std::ostringstream out;
    for (const Step& s : h.state.steps) {
        if (out.tellp() > 0)
            out << ' ';
        switch (s.kind) {
        case Step::Render: out << 'R' << s.frame << '+' << s.value; break;
        // The record type is printed in hex, then the stream goes back to decimal for the frame.
        case Step::Deliver: out << 'D' << std::hex << s.value << std::dec << '@' << s.frame; break;
        case Step::Receive: out << 'N' << s.owner << '@' << s.frame; break;
        }
    }
    return out.str();
}

std::vector<Step> handedOver(const Harness& h)
{
    std::vector<Step> out;
    for (const Step& s : h.state.steps)
        if (s.kind == Step::Deliver)
            out.push_back(s);
    return out;
}

std::string deliveries(const Harness& h)
{
    std::ostringstream out;
    for (const Step& s : handedOver(h))
        out << (out.tellp() > 0 ? " " : "") << std::hex << s.value << std::dec << ':' << s.owner << '@' << s.frame;
    return out.str();
}

} // namespace

TEST(SequencerQueue, CutsBlocksAtDueTimes)
{
    struct Case {
        const char* what;
        std::vector<Record> records;
        std::vector<int32_t> blocks;
        std::string trace;
    };
    // In the first case the block is cut at 10, the record is handed over and the child hears key
    // 1, then the other 246 frames render; the two records due at 300 wait for the next block,
    // where 256 + 44 = 300.
    const Case cases[] = {
        {"due 10, 300, 300 in 256 frames", {wrapped(0x90, 1, 9, 10), wrapped(0x90, 2, 9, 300), wrapped(0x90, 3, 9, 300)}, {256},
         "R0+10 D80@10 N1@10 R10+246"},
        {"the others come due 44 frames into the next block",
         {wrapped(0x90, 1, 9, 10), wrapped(0x90, 2, 9, 300), wrapped(0x90, 3, 9, 300)}, {256, 256},
         "R0+10 D80@10 N1@10 R10+246 R256+44 D80@300 N2@300 D80@300 N3@300 R300+212"},
        {"due 0: delivered before any frame", {wrapped(0x90, 1, 9, 0)}, {64}, "D80@0 N1@0 R0+64"},
        {"due N: the next block at 0", {wrapped(0x90, 1, 9, 64)}, {64, 64}, "R0+64 D80@64 N1@64 R64+64"},
        {"late: delivered at once", {wrapped(0x90, 1, 9, -5), wrapped(0x90, 2, 9, 3)}, {8}, "D80@0 N1@0 R0+3 D80@3 N2@3 R3+5"},
        {"an empty queue renders in one piece", {}, {100}, "R0+100"},
        {"a note record", {note(61, 7)}, {16}, "R0+7 D10@7 N61@7 R7+9"},
    };
    for (const Case& c : cases) {
        Harness h;
        for (const Record& r : c.records)
            EXPECT_TRUE(h.queue(r));
        for (int32_t n : c.blocks)
            h.block(n);
        EXPECT_EQ(trace(h), c.trace) << c.what;
    }
}

TEST(SequencerQueue, EqualDueTimesSwapAsTheExchangeSortDoes)
{
    Harness h;
    h.queue(record(QueuedMidiEvent::Marker, 5, 0xA));
    h.queue(record(QueuedMidiEvent::Marker, 5, 0xB));
    h.queue(record(QueuedMidiEvent::Marker, 3, 0xC));
    h.block(16);
    // The sort swaps 5a with 3 on its first pass, which puts 5a behind 5b: owners 0xC, 0xB, 0xA
    // come out as 12, 11, 10.
    EXPECT_EQ(deliveries(h), "a0:12@3 a0:11@5 a0:10@5") << "[5a, 5b, 3] becomes [3, 5b, 5a]";
}

TEST(SequencerQueue, ControlCodesCancelInPlace)
{
    // Owners: 1 and 2; noteCountdown ends at 20 (the note record).
    const std::vector<Record> pending = {
        wrapped(0x80, 62, 0, 10, 3), note(60, 20, 1),        record(QueuedMidiEvent::EngineBend, 30, 1),
        wrapped(0x90, 60, 9, 40, 1), wrapped(0x80, 60, 0, 50, 1), wrapped(0x80, 62, 0, 60, 2),
        record(QueuedMidiEvent::Marker, 70, 2), wrapped(0xB0, 7, 9, 80, 2),
    };
    struct Case {
        uint8_t code, k;
        std::string delivered;
    };
    // Code 0 empties the queue; every other code leaves all 8 slots in place and turns some into
    // cancelled records (0:-1), and codes 4 and 7 also make note-offs due at 0, so those queued
    // behind the record due 40 leave with it.
    const Case cases[] = {
        {0, 0, ""},
        {1, 1, "80:3@10 0:-1@20 0:-1@30 0:-1@40 0:-1@50 80:2@60 a0:2@70 80:2@80"},
        {2, 0, "80:3@10 0:-1@20 0:-1@30 0:-1@40 80:1@50 80:2@60 0:-1@70 0:-1@80"},
        {3, 62, "0:-1@10 10:1@20 30:1@30 80:1@40 80:1@50 0:-1@60 a0:2@70 80:2@80"},
        {4, 0, "80:3@0 0:-1@20 0:-1@30 0:-1@40 80:1@40 80:2@40 0:-1@70 0:-1@80"},
        {5, 62, "80:3@10 10:1@20 30:1@30 80:1@40 80:1@50 0:-1@60 a0:2@70 80:2@80"},
        {6, 0, "80:3@10 0:-1@20 0:-1@30 80:1@40 80:1@50 80:2@60 0:-1@70 80:2@80"},
        {7, 0, "80:3@0 0:-1@20 0:-1@30 80:1@40 80:1@40 80:2@40 0:-1@70 80:2@80"},
        {8, 2, "80:3@10 10:1@20 30:1@30 80:1@40 80:1@50 0:-1@60 a0:2@70 0:-1@80"},
        {9, 1, "80:3@10 10:1@20 30:1@30 80:1@40 80:1@50 80:2@60 a0:2@70 80:2@80"},
    };
    for (const Case& c : cases) {
        Harness h;
        for (const Record& r : pending)
            h.queue(r);
        EXPECT_EQ(h.sequencer().getNoteCountdown(), 20);
        EXPECT_TRUE(h.queue(control(c.code, c.k))) << int(c.code);
        EXPECT_EQ(h.sequencer().pendingCount(), c.code == 0 ? 0 : 8) << int(c.code);
        h.block(128);
        EXPECT_EQ(deliveries(h), c.delivered) << "code " << int(c.code);
        // Cancelled records reach nobody: the child hears only the live ones.
        size_t live = 0;
        for (const Step& s : handedOver(h))
            live += s.value == 0x80 || s.value == 0x10;
        EXPECT_EQ(h.stamps(Step::Receive).size(), live) << int(c.code);
    }
}

TEST(SequencerQueue, OtherTypesGoToTheChildrenAtOnce)
{
    Harness h;
    h.block(10);
    // A raw note-on, not a queued record, reaches the child at the current frame 10 and leaves the
    // queue empty; a null pointer is refused.
    const uint8_t noteOn[3] = {0x90, 64, 100};
    EXPECT_TRUE(h.sequencer().queueEvent(noteOn));
    EXPECT_EQ(h.sequencer().pendingCount(), 0);
    EXPECT_EQ(h.sequencer().nextEventTime(), Q2MidiPartArp::kNoEvent);
    EXPECT_EQ(h.stamps(Step::Receive), (std::vector<std::pair<int64_t, int32_t>>{{10, 64}}));
    EXPECT_FALSE(h.sequencer().queueEvent(nullptr));
}

TEST(SequencerQueue, NoteCountdownFollowsTheLastNoteRecord)
{
    Harness h;
    EXPECT_EQ(h.sequencer().getNoteCountdown(), -1);
    h.block(64);
    EXPECT_EQ(h.sequencer().lastCountdown, -1) << "no note record yet";
    h.queue(wrapped(0x90, 1, 1, 500));
    EXPECT_EQ(h.sequencer().getNoteCountdown(), -1) << "only note records set it";
    h.queue(note(60, 300));
    h.queue(note(61, 200));
    EXPECT_EQ(h.sequencer().getNoteCountdown(), 200) << "the last queued, not the latest due";
    std::vector<int32_t> seen;
    for (int i = 0; i < 5; ++i) {
        h.block(128);
        seen.push_back(h.sequencer().lastCountdown);
    }
    // Each 128-frame block takes 128 off the countdown: 200 − 128 = 72, then 72 − 128 = −56, and
    // it stays at −56 from then on.
    EXPECT_EQ(seen, (std::vector<int32_t>{72, -56, -56, -56, -56}));
}

TEST(SequencerQueue, StreamPositionMovesPerPieceAndIsRestored)
{
    Harness h;
    const double start = h.info.getPosition();
    const double perFrame = h.info.getQuartersPerSample();
    h.queue(wrapped(0x90, 1, 1, 10));
    h.queue(wrapped(0x90, 2, 1, 100));
    h.block(256);
    std::vector<double> positions;
    for (const Step& s : handedOver(h))
        positions.push_back(s.position);
    ASSERT_EQ(positions.size(), 2u);
    // Each hand-over sees the position advanced by the frames rendered so far: 10 for the first,
    // 10 + 90 for the second.
    EXPECT_DOUBLE_EQ(positions[0], start + 10 * perFrame);
    EXPECT_DOUBLE_EQ(positions[1], start + 10 * perFrame + 90 * perFrame);
    EXPECT_DOUBLE_EQ(h.info.getPosition(), start + 256 * perFrame) << "restored, then advanced once by the host";
}

TEST(SequencerQueue, AFullQueueKeepsEveryNoteOff)
{
    Harness h;
    // kQueueSize records fill the queue, 512 as pendingCount shows: note-offs with even owners,
    // markers with odd ones, due at 100 + i.
    for (int32_t i = 0; i < Q2MidiPartArp::kQueueSize; ++i)
        h.queue(i % 2 ? record(QueuedMidiEvent::Marker, 100 + i, i) : wrapped(0x80, 60, 0, 100 + i, i));
    EXPECT_EQ(h.sequencer().pendingCount(), 512);
    // A marker due at 5 is refused and counted, and nextEventTime still at 100 shows nothing was
    // displaced.
    EXPECT_TRUE(h.queue(record(QueuedMidiEvent::Marker, 5, 9999)));
    EXPECT_EQ(h.sequencer().refusedCount(), 1);
    EXPECT_EQ(h.sequencer().nextEventTime(), 100) << "the earliest record was not overwritten";
    // A note-off is still taken into the full queue: the count stays 512 and nothing more is
    // refused, because the marker due last, owner 511, is dropped.
    EXPECT_TRUE(h.queue(wrapped(0x80, 61, 0, 900, 7777)));
    EXPECT_EQ(h.sequencer().refusedCount(), 1);
    EXPECT_EQ(h.sequencer().pendingCount(), 512);

    h.block(1000);
    std::vector<int32_t> owners;
    for (const Step& s : handedOver(h))
        owners.push_back(s.owner);
    ASSERT_EQ(owners.size(), 512u);
    EXPECT_EQ(owners.back(), 7777) << "due 900: last";
    EXPECT_EQ(std::count(owners.begin(), owners.end(), 511), 0) << "the marker due last made room";
    for (int32_t i = 0; i < 512; i += 2)
        EXPECT_EQ(std::count(owners.begin(), owners.end(), i), 1) << "note-off " << i;

    Harness offs;
    for (int32_t i = 0; i < Q2MidiPartArp::kQueueSize; ++i)
        offs.queue(wrapped(0x80, 60, 0, i, i));
    // With only note-offs queued there is nothing to drop, so the extra note-off is refused.
    offs.queue(wrapped(0x80, 61, 0, 5, 1));
    EXPECT_EQ(offs.sequencer().refusedCount(), 1) << "no room among note-offs";
}

// The queue's order after any mix of inserts, flushes and deliveries is
// that of the plain exchange sort over every pending record.
TEST(SequencerQueue, OrderMatchesTheExchangeSortReference)
{
    struct Ref {
        int32_t due, owner;
        bool noteOff;
    };
    zel::Random15 random(2026);
    for (int round = 0; round < 20; ++round) {
        Harness h;
        std::vector<Ref> ref;
        int32_t nextOwner = 0;
        for (int step = 0; step < 300; ++step) {
            // About 85 in 100 steps queue a record while fewer than 500 are pending, about 7 send
            // code 4, and the rest render a block of 1 to 20 frames.
            const int r = random.next() % 100;
            if (r < 85 && ref.size() < 500) {
                const int32_t due = random.next() % 40;
                const bool off = random.next() % 3 == 0;
                const int32_t owner = nextOwner++;
                h.queue(off ? wrapped(0x80, 60, 0, due, owner) : record(QueuedMidiEvent::Marker, due, owner));
                ref.push_back({due, owner, off});
                // The reference re-sorts its whole list with the same exchange sort after each
                // insert, so equal due times end up as the queue leaves them.
                for (size_t i = 0; i + 1 < ref.size(); ++i)
                    for (size_t j = i + 1; j < ref.size(); ++j)
                        if (ref[i].due > ref[j].due)
                            std::swap(ref[i], ref[j]);
            } else if (r < 92) {
                h.queue(control(4, 0)); // note-offs due at once, markers cancelled, nothing re-sorted
                for (Ref& e : ref)
                    if (e.noteOff)
                        e.due = 0;
            } else {
                const int32_t n = 1 + random.next() % 20;
                h.state.steps.clear();
                h.block(n);
                std::vector<int32_t> expected;
                int32_t done = 0;
                // A block of n frames hands over, from the front only, each record due before n;
                // everything left then comes n frames nearer.
                while (!ref.empty() && ref.front().due < n) {
                    done = std::max(done, ref.front().due);
                    expected.push_back(ref.front().owner);
                    ref.erase(ref.begin());
                }
                for (Ref& e : ref)
                    e.due -= n;
                std::vector<int32_t> got;
                for (const Step& s : handedOver(h))
                    got.push_back(s.value == 0 ? -2 : s.owner);
                // Cancelled markers report no owner; compare the owners of live records only.
                std::vector<int32_t> gotLive;
                std::vector<int32_t> expectedLive;
                for (size_t i = 0; i < got.size() && i < expected.size(); ++i)
                    if (got[i] != -2) {
                        gotLive.push_back(got[i]);
                        expectedLive.push_back(expected[i]);
                    }
                ASSERT_EQ(got.size(), expected.size()) << "round " << round << " step " << step;
                ASSERT_EQ(gotLive, expectedLive) << "round " << round << " step " << step;
            }
        }
    }
}

TEST(SequencerQueue, AudioThreadCallsAllocateNothing)
{
    Harness h;
    h.block(64);
    const Record r[] = {wrapped(0x90, 1, 1, 10), note(60, 700), record(QueuedMidiEvent::Marker, 3, 1),
                        record(QueuedMidiEvent::EngineBend, 90, 1)};
    // 800 queue calls overrun the 512 slots, so the refusing path is counted too, followed by all
    // ten control codes, a posted line and two blocks.
    EXPECT_NO_ALLOCATION({
        for (int i = 0; i < 200; ++i)
            for (const Record& x : r)
                h.sequencer().queueEvent(x.data());
        for (uint8_t code = 0; code < 10; ++code) {
            const Record c = control(code, 1);
            h.sequencer().queueEvent(c.data());
        }
        h.sequencer().nextEventTime();
        h.sequencer().postLine("double trigger detected and blocked");
        h.block(64);
        h.block(1000);
    });
}

TEST(SequencerQueue, EditorRequestsAndLinesCrossAtBlockEdges)
{
    Harness h;
    h.queue(wrapped(0x90, 1, 1, 10));
    h.queue(wrapped(0x80, 1, 0, 20));
    // The editor's request is held until the block: both records stay pending now, and the block
    // cancels the note-on at 10 but hands over the note-off at 20.
    EXPECT_TRUE(h.sequencer().requestQueueControl(Q2MidiPartArp::CancelAllButNoteOffs, 0));
    EXPECT_EQ(h.sequencer().pendingCount(), 2) << "not before the next block";
    h.block(32);
    EXPECT_EQ(deliveries(h), "0:-1@10 80:0@20");

    zel::test::DebugCapture capture;
    // postLine only stores the line; it is printed when idle runs on this thread.
    h.sequencer().postLine("double trigger detected and blocked");
    EXPECT_EQ(capture.all().find("double trigger"), std::string::npos) << "nothing printed on the audio thread";
    h.sequencer().idle();
    EXPECT_NE(capture.all().find("double trigger detected and blocked"), std::string::npos);
}

TEST(SequencerQueue, SwingShapeRisesAndFallsOverTwoSteps)
{
    struct Case {
        float position, step, expected;
    };
    // The shape climbs from 0 at position 0 to 1/3 at one step and back to 0 at two steps, repeats
    // with that period, is negative for negative positions and 0 when the step is not positive; it
    // scales with the step, so 0.25 of a 0.5 step gives 0.0833, half of 0.1667.
    const Case cases[] = {
        {0.0f, 1.0f, 0.0f},          {0.5f, 1.0f, 0.1666665f},  {1.0f, 1.0f, 0.333333f},
        {1.5f, 1.0f, 0.1666665f},    {2.0f, 1.0f, 0.0f},        {2.5f, 1.0f, 0.1666665f},
        {-0.5f, 1.0f, -0.1666665f},  {0.25f, 0.5f, 0.0833332f}, {0.75f, 0.5f, 0.0833332f},
        {1.0f, 0.0f, 0.0f},          {1.0f, -1.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Q2MidiPartArp::swingShape(c.position, c.step), c.expected, 1e-6f) << c.position << " / " << c.step;
}

// The factory keeps a creator handed in for the process: the hand-over is
// checked in a process of its own, where no rig has made it yet.
TEST(SequencerQueue, SequencerNamesAreBuiltInFactoryNames)
{
    zeltest::expectInFreshProcess([] {
        // Eleven sequencers are listed, and each name must match one of the factory's built-in
        // names.
        ASSERT_EQ(sequencerCount(), 11);
        for (int32_t i = 0; i < sequencerCount(); ++i) {
            bool found = false;
            for (int32_t j = 0; j < Q2Factory::getBuiltInCount(); ++j)
                found = found || std::string(Q2Factory::getBuiltInName(j)) == sequencerAt(i).name;
            EXPECT_TRUE(found) << sequencerAt(i).name;
        }
        // Entries with a creator are counted; registerSequencers must hand over exactly that many
        // on its first call and none on the second.
        int32_t built = 0;
        for (int32_t i = 0; i < sequencerCount(); ++i)
            built += sequencerAt(i).creator != nullptr;
        EXPECT_GE(built, 1) << "the parts built so far";
        EXPECT_EQ(registerSequencers(), built) << "each built part is taken";
        EXPECT_EQ(registerSequencers(), 0) << "and only once";
    });
}

} // namespace queue_test
