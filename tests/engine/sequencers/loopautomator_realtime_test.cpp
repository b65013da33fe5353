// The loop automator's audio thread allocates nothing, also while the
// editor thread edits, moves, reverts and undoes (run under ThreadSanitizer).
#include "AutomatorRig.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace loopautomator_realtime_test {

using namespace automatorrig;

namespace {

// Twelve interpolating lanes, half of them ping-pong, one following.
LaneSet busySet()
{
    // Each lane l gets points at step 0 (value -100), at step l % 5 + 1 (value 60) and at step 9
    // (value 100). For example, lane 7 has points at steps 0, 3 and 9. The other arguments cycle
    // with l % 4 and l % 7, so no two neighbouring lanes share a setup. Odd lanes are ping-pong,
    // and lane 3 is both ping-pong and following.
    LaneSet set = emptySet();
    for (int32_t l = 0; l < 12; ++l)
        set.lanes[l] = lane({{0, -100.0f}, {l % 5 + 1, 60.0f}, {9, 100.0f}}, 0, 12 + l % 4, l % 7, 1,
                            (l % 2 ? AutomationLane::kPingPong : 0) | (l == 3 ? AutomationLane::kFollow : 0));
    return set;
}

// Packs the status byte, key and velocity into one three-byte message and hands it to the instance
// at offset 0.
void midi(Rig& rig, uint8_t status, uint8_t k, uint8_t v)
{
    const uint8_t m[3] = {status, k, v};
    rig.instance->midiEvent(m, 0, 0);
}

TEST(LoopAutomatorRealtime, PlaybackKeysAndParameterChangesAllocateNothing)
{
    Rig rig;
    // Clears the target's log before loading, so only what this run sends is recorded.
    rig.target().log.clear();
    const LaneSet set = busySet();
    ASSERT_TRUE(rig.load(set));
    // Lane 4 gets option 1 of 3, which the state tests label Key Held, and lane 5 gets option 2,
    // so keyed run modes play alongside the default one.
    rig.option(LA::LaneMode1 + 4, 1, 3);
    rig.option(LA::LaneMode1 + 5, 2, 3);
    // One block runs before the counting scope opens, so whatever the first block sets up is not
    // counted.
    rig.block(64);
    {
        zel::test::NoAllocationScope scope("playback");
        // A note-on comes every 50 blocks on keys 12 to 23 in turn, and its note-off comes 25
        // blocks later. For example, block 100 presses key 14. Speed steps through 0, 0.25 … 1
        // every 300 blocks. Active toggles every 400 blocks: block 200 turns it off and block 600
        // turns it on.
        for (int32_t b = 0; b < 2000; ++b) {
            if (b % 50 == 0)
                midi(rig, 0x90, uint8_t(12 + b / 50 % 12), 100);
            if (b % 50 == 25)
                midi(rig, 0x80, uint8_t(12 + b / 50 % 12), 0);
            if (b % 300 == 150)
                rig.automator().setParameter(LA::Speed, float(b / 300 % 5) / 4.0f);
            if (b % 400 == 200)
                rig.automator().setParameter(LA::Active, b % 800 == 200 ? 0.0f : 1.0f);
            // Every third block is a single frame long, so very short blocks are counted too.
            rig.block(b % 3 == 0 ? 1 : 64);
            rig.state.steps.clear(); // keeps its capacity
        }
    }
    // More than 100 sent values shows that the lanes really played while allocations were being
    // counted.
    EXPECT_GT(rig.sent().size(), 100u);
}

TEST(LoopAutomatorRealtime, EditorThreadEditsMovesAndUndoesWhileTheAudioThreadPlays)
{
    Rig rig;
    LoopAutomator& a = rig.automator();
    std::atomic<double> now{1000.0};
    // The editor clock reads the shared atomic, so both threads see the same time, and every edit
    // moves time forward by a known step.
    a.setEditorClock([&] { return now.load(); });
    const LaneSet set = busySet();
    ASSERT_TRUE(rig.load(set));
    // Every history slot in use before the counting starts.
    for (int32_t i = 0; i < 40; ++i) {
        now = now + 3.0;
        rig.edit(4, 0, 0);
        rig.edit(13, i % 4, i % 32, i - 20);
    }
    rig.block(64);
    std::atomic<bool> done{false};
    std::atomic<int32_t> edits{0};
    // Until done is set, the editor thread picks a random lane (0–3) and step (0–31), moves the
    // clock on by 0.5, makes one random kind of edit, then polls properties and idle() the way an
    // editor would. Each pass is counted in edits.
    std::thread editor([&] {
        zel::Random15 random(5);
        int32_t size = 0;
        while (!done.load()) {
            const int32_t lane = random.next() % 4, step = random.next() % 32;
            now = now + 0.5;
            switch (random.next() % 10) {
            case 0: rig.edit(2, lane, step); break;
            case 1: rig.edit(3, lane, step); break;
            case 2: rig.edit(13, lane, step, random.next() % 200 - 100); break;
            case 3:
                rig.edit(12, lane, step, 0, 0, 1);
                rig.edit(11, lane, step, random.next() % 40);
                break;
            case 4:
                rig.edit(18, lane, step, 3 + 2 * 256);
                rig.edit(21, 0, 0);
                rig.edit(20, 0, 0, 1 + 129 * 256, random.next() % 2);
                break;
            case 5:
                rig.edit(45, 0, 0);
                rig.edit(46, 0, 0);
                break;
            case 6: rig.edit(23 + random.next() % 7, 0, 0); break;
            case 7:
                if (random.next() % 2)
                    a.patternModel().undo();
                else
                    a.patternModel().redo();
                break;
            case 8:
                rig.edit(14 + random.next() % 2, lane, random.next() % 33);
                rig.edit(5 + random.next() % 3, lane, 0);
                break;
            default:
                if (random.next() % 4 == 0)
                    rig.edit(22, 0, 0); // a load would empty the history, which frees
                a.setParameter(LA::LaneMode1 + lane, float(random.next() % 3) / 2.0f);
                a.setParameter(LA::LaneActive1 + lane, float(random.next() % 2));
                break;
            }
            // These property reads and idle() run on the editor thread in every pass, so they
            // overlap audio blocks too.
            a.getProperty(59, &size);
            a.getProperty(65, &size);
            a.getProperty(zel::fourCC("CADs"), &size);
            a.idle();
            edits.fetch_add(1);
        }
    });
    {
        zel::test::NoAllocationScope scope("audio thread beside an editing thread");
        // Runs at least 3000 blocks and keeps going until the editor has made 300 passes, so the
        // two threads overlap even when the editor is slow.
        for (int32_t b = 0; b < 3000 || edits.load() < 300; ++b) {
            if (b % 40 == 0)
                midi(rig, 0x90, uint8_t(12 + b / 40 % 12), 100);
            rig.block(64);
            rig.state.steps.clear();
        }
    }
    done = true; // the editor thread's exit frees its state
    editor.join();
    EXPECT_GE(edits.load(), 300);
}

} // namespace

} // namespace loopautomator_realtime_test
