// The phrase sequencer's audio thread allocates nothing, also while the
// editor thread edits, requests and reads (run under ThreadSanitizer).
#include "PhraseSeqRig.h"

#include "AllocationCounter.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace polyphraseseq_realtime_test {

using namespace phraserig;
namespace PP = Zel::Q2::PolyPhraseSeqParameters;
using zel::fourCC;

namespace {

// Packs status, key and value into one three-byte message and hands it straight to the instance,
// with zero for both trailing arguments.
void midi(Rig& rig, uint8_t status, uint8_t k, uint8_t v)
{
    const uint8_t m[3] = {status, k, v};
    rig.instance->midiEvent(m, 0, 0);
}

// Phrase 0 playing latched, with room for the child's log.
PolyPhraseSeq& startLatched(Rig& rig)
{
    // The log is reserved before any NoAllocationScope opens, so steps recorded on the audio
    // thread fill spare capacity instead of growing the vector and counting as allocations.
    rig.state.steps.reserve(1 << 21);
    // Latch goes on before the note-on and no note-off is ever sent, so phrase 0 keeps running for
    // as long as the caller renders blocks.
    rig.seq().setParameter(PP::Latch, 1.0f);
    midi(rig, 0x90, 36, 100);
    return rig.seq();
}

TEST(PolyPhraseSeqRealtime, PlaybackFillsRepeatAndRecordingOf1000NotesAllocateNothing)
{
    Rig rig;
    rig.state.steps.reserve(1 << 20);
    PhraseRecord fill = makePhrase({{0.0f, 0.5f, 24}, {1.0f, 3.0f, 30}}, 0.0f, 4.0f);
    ASSERT_TRUE(loadPhrase(rig.seq(), 2, fill));
    // Gives phrase 2 a fill mode, so the press of key 38 at block 50 brings it in while note
    // repeat, humanized velocity and groove run on every block.
    rig.seq().setParameter(PP::FillMode1 + 2, 0.5f);
    rig.seq().setParameter(PP::NoteRepeat, 0.3f);
    rig.seq().setParameter(PP::HumanizeVelo, 0.5f);
    rig.seq().setParameter(PP::GrooveMode, 0.5f);
    // One block renders before the scope opens, so whatever the first block sets up falls outside
    // the count.
    rig.block(64);
    {
        zel::test::NoAllocationScope scope("playback");
        midi(rig, 0x90, 36, 100);
        for (int32_t b = 0; b < 400; ++b) {
            if (b == 50)
                midi(rig, 0x90, 38, 90); // the fill
            if (b == 120)
                midi(rig, 0x90, 61, 90); // a transposition
            if (b == 200)
                midi(rig, 0xB0, 64, 127);
            rig.block(64);
        }
    }
    // Recording is switched on by writing the single byte 1 to reco, and one more block runs
    // outside the scope before counting starts.
    ASSERT_TRUE(rig.seq().setProperty(fourCC("reco"), "\x01", 1));
    rig.block(64);
    const int32_t before = rig.seq().audioPhrase(0).count;
    {
        zel::test::NoAllocationScope scope("recording");
        for (int32_t n = 0; n < 1000; ++n) {
            // Keys cycle through 48 to 127 (48 plus 0 to 79), each held for 16 frames.
            const uint8_t key = uint8_t(48 + n % 80);
            midi(rig, 0x90, key, 100);
            rig.block(16);
            midi(rig, 0x80, key, 0);
            // The gap after each release is 16, 17 or 18 frames, so later presses drift against
            // the 16-frame rhythm of the presses.
            rig.block(16 + n % 3);
        }
    }
    // More than half of the 1000 notes must land in phrase 0, and the count never passes kMaxNotes
    // however many keys arrive.
    EXPECT_GT(rig.seq().audioPhrase(0).count, before + 500);
    EXPECT_LE(rig.seq().audioPhrase(0).count, PhraseRecord::kMaxNotes);
}

TEST(PolyPhraseSeqRealtime, EditorThreadEditsWhileTheAudioThreadPlays)
{
    Rig rig;
    PolyPhraseSeq& seq = startLatched(rig);
    std::atomic<bool> done{false};
    std::atomic<int32_t> edits{0};
    // Seed 7 makes the editor's run of random choices the same on each run; it loops until the
    // audio loop sets done.
    std::thread editor([&] {
        zel::Random15 random(7);
        int32_t size = 0;
        while (!done.load()) {
            const int32_t p = random.next() % 3;
            PhraseRecord& r = seq.phrase(p);
            // A phrase with fewer than 200 notes gets one more, a fuller one is emptied by zeroing
            // its count, and either way it is republished.
            if (r.count < 200)
                seq.insertNote(p, random.next() % 80, float(random.next() % 64) / 8.0f, 0.8f, true, 0.5f, false);
            else
                r.count = 0;
            seq.publishPhrase(p);
            seq.setParameter(PP::Speed, float(random.next() % 5) / 4.0f);
            seq.setParameter(PP::NoteRepeat, float(random.next() % 9) / 8.0f);
            if (random.next() % 8 == 0)
                seq.requestPatternTrigger(random.next() % 3);
            if (random.next() % 16 == 0)
                seq.requestPreviewNoteOn(random.next() % 80);
            seq.resyncPlayPosition();
            // These reads of answers the audio thread writes run here so ThreadSanitizer checks
            // them against the writes of each block.
            seq.getProperty(69, &size);
            seq.getProperty(75, &size);
            seq.getProperty(78, &size);
            seq.getProperty(fourCC("beat"), &size);
            seq.getProperty(fourCC("CADs"), &size);
            seq.getMarkedKeys(nullptr, 0);
            edits.fetch_add(1);
        }
    });
    {
        // This thread's only: the editor thread may allocate and free.
        zel::test::NoAllocationScope scope("audio thread beside an editing thread", true);
        // At least 3000 blocks, and more until the editor has finished 200 passes, so the two
        // threads are certain to overlap.
        for (int32_t b = 0; b < 3000 || edits.load() < 200; ++b)
            rig.block(64);
        done = true;
    }
    editor.join();
    EXPECT_GE(edits.load(), 200);
}

// The editor writes scale codes into the key table it gets through property
// 84 while transposing keys play.
TEST(PolyPhraseSeqRealtime, EditorWritesTheKeyTableWhileKeysPlay)
{
    Rig rig;
    PolyPhraseSeq& seq = startLatched(rig);
    int32_t size = 0;
    // Property 84 hands back the key table itself, one KeyInfo per key, which the editor thread
    // then writes in place.
    auto* keys = static_cast<KeyInfo*>(seq.getProperty(84, &size));
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(size, int32_t(sizeof(KeyInfo)) * PolyPhraseSeq::kKeys);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        int32_t n = 0;
        while (!done.load()) {
            // Each scaleCode write goes through atomic_ref with relaxed order, cycling values 0 to
            // 24 over every key in turn.
            std::atomic_ref<int32_t>(keys[n % PolyPhraseSeq::kKeys].scaleCode).store(n % 25, std::memory_order_relaxed);
            ++n;
        }
    });
    for (int32_t b = 0; b < 3000; ++b) {
        // A note-on every fifth block, keys 60 to 83, keeps transposing keys arriving while the
        // table changes.
        if (b % 5 == 0)
            midi(rig, 0x90, uint8_t(60 + b % 24), 90);
        rig.block(64);
    }
    done = true;
    editor.join();
    // Passing means no crash and, under ThreadSanitizer, no reported race.
    SUCCEED();
}

TEST(PolyPhraseSeqRealtime, IdleAndModelsBesideTheAudioThread)
{
    Rig rig;
    PolyPhraseSeq& seq = startLatched(rig);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        int32_t n = 0;
        while (!done.load()) {
            seq.idle();
            seq.transposeOctave(0, (n & 1) != 0);
            // Recording is switched on every 50th pass and off on the others.
            seq.setProperty(fourCC("reco"), (n % 50) == 0 ? "\x01" : "\x00", 1);
            seq.setCurrentPattern(n % 2);
            ++n;
        }
    });
    for (int32_t b = 0; b < 3000; ++b) {
        if (b % 7 == 0)
            midi(rig, 0x90, uint8_t(60 + b % 12), 90);
        rig.block(64);
    }
    done = true;
    editor.join();
    // One last idle runs here with the editor thread already joined.
    seq.idle();
    SUCCEED();
}

} // namespace

} // namespace polyphraseseq_realtime_test
