// The mono piano roll's audio thread allocates nothing, recording included,
// also while the editor thread edits, requests and reads (run under
// ThreadSanitizer).
#include "PianoRollRig.h"

#include "AllocationCounter.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace monopianoroll_realtime_test {

using namespace pianorollrig;
using zel::fourCC;

namespace {

// Wraps status, key and velocity into one three-byte message and passes it to the instance, so
// each call delivers exactly one MIDI event to the roll.
void midi(Rig& rig, uint8_t status, uint8_t k, uint8_t v)
{
    const uint8_t m[3] = {status, k, v};
    rig.instance->midiEvent(m, 0, 0);
}

// 64 gliding notes of alternating keys over 16 beats.
PianoRollPhrase glidingPhrase()
{
    PianoRollPhrase p;
    p.length = 16.0f;
    // Fills all kMaxNotes slots, each 0.25 beats long and starting where the last ends; the key 12
    // + (i * 7) % 24 stays within 12..35 and jumps between neighbours (i = 3 gives 33, i = 4 gives
    // 16), so every glide has a distance to cover.
    for (int32_t i = 0; i < PianoRollPhrase::kMaxNotes; ++i)
        p.notes[p.noteCount++] = PianoRollNote{float(i) * 0.25f, 0.25f, 12 + (i * 7) % 24, 0.8f, 0, 0.0f, 1.0f,
                                               1.0f, PianoRollNote::kGlide};
    return p;
}

TEST(MonoPianoRollRealtime, PlaybackAndRecordingAllocateNothing)
{
    Rig rig;
    // Reserved before the scopes so that appending to the rig's step log inside them does not grow
    // the vector and count as an allocation.
    rig.state.steps.reserve(1 << 21);
    MonoPianoRoll& roll = rig.roll();
    ASSERT_TRUE(loadPhrase(roll, 0, glidingPhrase()));
    ASSERT_TRUE(loadPhrase(roll, 1, makePhrase({{0.0f, 4.0f, 12}}, 8.0f)));
    roll.setParameter(MP::Latch, 1.0f);
    roll.setParameter(MP::HumanizeVelo, 0.5f);
    option(roll, MP::GrooveMode, 5, 8);
    option(roll, MP::NoteRange, 1, 3);
    option(roll, MP::Scale, 20, 25);
    // One block runs before the measured scope, so any work done by the first block falls outside
    // it.
    rig.block(64);
    {
        zel::test::NoAllocationScope scope("playback");
        // With Latch on, no note-off is sent: each later note-on switches or transposes what is
        // playing.
        midi(rig, 0x90, 36, 100);
        for (int32_t b = 0; b < 600; ++b) {
            if (b == 100)
                midi(rig, 0x90, 63, 90); // a transposition
            if (b == 200)
                midi(rig, 0x90, 37, 90); // the short phrase
            if (b == 250)
                midi(rig, 0x90, 65, 90); // transposed while it plays
            if (b == 300)
                midi(rig, 0x90, 36, 90);
            // Alternating 37- and 64-frame blocks moves block edges across note starts and glides
            // instead of always meeting them at the same offsets.
            rig.block(b % 2 ? 64 : 37);
        }
    }
    const uint8_t on = 1;
    // The property must accept a one-byte value; the recording scope below relies on this switch
    // being on.
    ASSERT_TRUE(roll.setProperty(72, &on, 1));
    rig.block(64);
    {
        zel::test::NoAllocationScope scope("recording and overdub");
        // 1000 notes over keys 48..107, each held 200 frames with a gap of 100..102, far more than
        // one phrase can hold, so recording must hit its capacity without allocating.
        for (int32_t n = 0; n < 1000; ++n) {
            const uint8_t key = uint8_t(48 + n % 60);
            midi(rig, 0x90, key, 100);
            rig.block(200);
            midi(rig, 0x80, key, 0);
            rig.block(100 + n % 3);
        }
    }
    // Runs on this thread after the scopes; the note count must then be above zero and no more
    // than kMaxNotes.
    roll.idle();
    EXPECT_GT(roll.phrase(0).noteCount, 0);
    EXPECT_LE(roll.phrase(0).noteCount, PianoRollPhrase::kMaxNotes);
}

TEST(MonoPianoRollRealtime, EditorThreadEditsWhileTheAudioThreadPlays)
{
    Rig rig;
    rig.state.steps.reserve(1 << 21);
    MonoPianoRoll& roll = rig.roll();
    ASSERT_TRUE(loadPhrase(roll, 0, glidingPhrase()));
    ASSERT_TRUE(loadPhrase(roll, 1, glidingPhrase()));
    roll.setParameter(MP::Latch, 1.0f);
    midi(rig, 0x90, 36, 100);
    // done stops the editor loop; edits counts its finished passes so the audio loop can wait for
    // enough overlap.
    std::atomic<bool> done{false};
    std::atomic<int32_t> edits{0};
    // The editor's own work that allocates once: the undo slots of both
    // phrases it edits (every edit a step of its own with the clock at 0),
    // and the buffer of a restored step.
    roll.setEditorClock([] { return 0.0; });
    for (int32_t p = 0; p < 2; ++p) {
        // The same p / 11 values are used in the editor loop to switch the viewed phrase between 0
        // and 1.
        roll.setParameter(MP::ViewPhrase, float(p) / 11.0f);
        for (int32_t i = 0; i < 40; ++i)
            roll.editCommand(5, 0, 0, 0);
        // Undoing once here makes the restore path run before the thread starts, as the comment
        // above requires.
        roll.patternModel().undo();
    }
    std::thread editor([&] {
        // A fixed seed repeats the same command sequence each run, though its interleaving with
        // the audio thread still varies.
        zel::Random15 random(7);
        int32_t size = 0;
        while (!done.load()) {
            // Seven choices; 0 to 5 edit or set a property, 6 undoes.
            const int32_t c = random.next() % 7;
            if (c == 0)
                roll.editCommand(0, random.next() % 64, random.next() % 40, 0);
            else if (c == 1)
                roll.editCommand(2, random.next() % 8, 0, 0);
            else if (c == 2)
                roll.editCommand(14, random.next() % 10, 0, 0);
            else if (c == 3)
                roll.editCommand(21, random.next() % 40, 0, 0);
            else if (c == 4)
                roll.editCommand(16, 0, 0, 0);
            else if (c == 5) {
                const float v = float(random.next() % 17) / 16.0f;
                roll.setProperty(88, &v, 4);
            } else {
                roll.patternModel().undo();
            }
            // Every pass also changes speed and viewed phrase and reads seven properties, so reads
            // race with playback as well as edits.
            roll.setParameter(MP::Speed, float(random.next() % 5) / 4.0f);
            roll.setParameter(MP::ViewPhrase, float(random.next() % 2) / 11.0f);
            roll.getProperty(80, &size);
            roll.getProperty(86, &size);
            roll.getProperty(91, &size);
            roll.getProperty(fourCC("tran"), &size);
            roll.getProperty(fourCC("CADs"), &size);
            roll.getProperty(fourCC("grve"), &size);
            roll.getProperty(fourCC("lpfr"), &size);
            edits.fetch_add(1);
        }
    });
    {
        // This thread's only: the editor thread may allocate and free.
        zel::test::NoAllocationScope scope("audio thread beside an editing thread", true);
        // At least 3000 blocks, and more until the editor has finished 200 passes, so a slow
        // editor thread still overlaps the audio long enough.
        for (int32_t b = 0; b < 3000 || edits.load() < 200; ++b) {
            // Note-on every 9 blocks and its note-off four blocks later with the same key: b = 4
            // releases 36 + 0, the key sent at b = 0.
            if (b % 9 == 0)
                midi(rig, 0x90, uint8_t(36 + b % 30), 90);
            if (b % 9 == 4)
                midi(rig, 0x80, uint8_t(36 + (b - 4) % 30), 0);
            rig.block(64);
        }
        // Set inside the scope so every audio block is measured; the editor exits after its
        // current pass.
        done = true;
    }
    editor.join();
    EXPECT_GE(edits.load(), 200);
}

} // namespace

} // namespace monopianoroll_realtime_test
