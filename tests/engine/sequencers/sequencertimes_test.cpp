// Times from files and stored patterns that no 32-bit frame count holds:
// refused or left out on load with a line, clamped wherever a time becomes
// frames (run under UndefinedBehaviorSanitizer with its float-cast checks).
#include "ChordRig.h"
#include "DebugCapture.h"
#include "DrumPlayer.h"
#include "PhrasePlayer.h"
#include "PianoRollRig.h"
#include "SliceSeqRig.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace sequencertimes_test {

using namespace playerfixtures;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(SequencerTimes, FramesConvertClampedWhateverTheDouble)
{
    struct Row {
        double frames;
        int32_t due, clamped, saturated;
    };
    const Row rows[] = {
        {0.0, 0, 0, 0},
        {1234.9, 1234, 1234, 1234},
        {-5.5, 0, -5, -5},
        {2.8e9, kMaxDueFrames, kMaxDueFrames, INT32_MAX},
        {1.2e10, kMaxDueFrames, kMaxDueFrames, INT32_MAX},
        {-2.3e20, 0, -kMaxDueFrames, INT32_MIN},
        {4.2e42, kMaxDueFrames, kMaxDueFrames, INT32_MAX},
        {std::numeric_limits<double>::infinity(), kMaxDueFrames, kMaxDueFrames, INT32_MAX},
        {kNaN, 0, 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(dueFrames(r.frames), r.due) << r.frames;
        EXPECT_EQ(clampedFrames(r.frames), r.clamped) << r.frames;
        EXPECT_EQ(saturatedInt(r.frames), r.saturated) << r.frames;
    }
    EXPECT_EQ(framesUntil(130000.0, 0.0, 22050.0), kMaxDueFrames) << "2.9e9 frames ahead";
    EXPECT_EQ(framesUntil(1.0, 0.0, 22050.0), 22050);
}

// A phrase file with an event 130,000 quarters in (2.9e9 frames at 44.1 kHz
// and 120 bpm) loses that event on load, with a line; one 60,000 quarters in
// is kept, and at 20 bpm and 192 kHz (3.5e10 frames away) it is clamped:
// neither comes early.
TEST(SequencerTimes, PhraseFilesOfFarEventsLoadWithoutThemOrPlayThemLate)
{
    const Bytes far = phraseFile({{0.0, 0x90, 40, 100}, {0.5, 0x80, 40, 0}, {130000.0, 0x90, 41, 100}});
    const Bytes farButKept = phraseFile({{0.0, 0x90, 40, 100}, {0.1, 0x80, 40, 0}, {60000.0, 0x90, 41, 100}});
    {
        Harness h(44100.0f, 120.0);
        auto* part = static_cast<PhrasePlayer*>(hostPart(h, "PhrasePlayer"));
        ASSERT_NE(part, nullptr);
        zel::test::DebugCapture capture;
        EXPECT_TRUE(part->setProperty(PhrasePlayerParameters::Phrase1, far.data(), uint32_t(far.size())));
        EXPECT_NE(capture.all().find("1 events later than 65536 quarters left out"), std::string::npos) << capture.all();
        h.at(midi(0, 0x90, 36, 100));
        h.run(100000, 512);
        EXPECT_EQ(of(received(h), 0x10), (std::vector<std::pair<int64_t, int32_t>>{{0, 40}, {88200, 40}}));
        EXPECT_FLOAT_EQ(part->phraseLength(0), 4.0f);
    }
    for (const char* type : {"PhrasePlayer", "DrumPlayer"}) {
        Harness h(192000.0f, 20.0);
        qxDSP* part = hostPart(h, type);
        ASSERT_NE(part, nullptr);
        const uint32_t phrase1 = std::strcmp(type, "DrumPlayer") == 0 ? uint32_t(DrumPlayerParameters::Phrase1)
                                                                       : uint32_t(PhrasePlayerParameters::Phrase1);
        EXPECT_TRUE(part->setProperty(phrase1, farButKept.data(), uint32_t(farButKept.size())));
        h.at(midi(0, 0x90, 36, 100));
        h.run(200000, 1024);
        EXPECT_EQ(of(received(h), 0x10), (std::vector<std::pair<int64_t, int32_t>>{{0, 40}})) << type;
    }
}

// Stored patterns whose times lie beyond 65,536 beats are refused with a
// line and change nothing: a chord pattern event at 1.3e10 beats, a phrase
// sequencer note at 1.8e14, a piano-roll note at -2.3e20.
TEST(SequencerTimes, StoredPatternsWithTimesBeyondPlayingAreRefused)
{
    {
        chordrig::Rig r;
        const ChordRecord good = chordrig::makePattern({{0.0f, 1.0f, 3}}, 0.0f, 4.0f);
        ASSERT_TRUE(r.setPattern(0, good));
        ChordRecord bad = good;
        bad.events[1].position = 1.3e10f;
        zel::test::DebugCapture capture;
        EXPECT_FALSE(r.setPattern(0, bad));
        EXPECT_NE(capture.all().find("refused"), std::string::npos) << capture.all();
        int32_t size = 0;
        const auto* stored = static_cast<const ChordRecord*>(r.part->getProperty(ChordProcessorParameters::Phrase1, &size));
        ASSERT_NE(stored, nullptr);
        EXPECT_FLOAT_EQ(stored->events[1].position, 1.0f);
    }
    {
        phraserig::Rig r;
        const PhraseRecord good = phraserig::makePhrase({{0.0f, 1.0f, 12}});
        ASSERT_TRUE(phraserig::loadPhrase(r.seq(), 0, good));
        for (const auto& [start, loopEnd] : {std::pair{1.8e14f, 4.0f}, std::pair{0.0f, 3.0e38f}}) {
            PhraseRecord bad = good;
            bad.notes[0].start = start;
            bad.loopEnd = loopEnd;
            zel::test::DebugCapture capture;
            EXPECT_FALSE(phraserig::loadPhrase(r.seq(), 0, bad)) << start << " " << loopEnd;
            EXPECT_NE(capture.all().find("refused"), std::string::npos) << capture.all();
            EXPECT_FLOAT_EQ(r.seq().phrase(0).notes[0].start, 0.0f);
            EXPECT_FLOAT_EQ(r.seq().phrase(0).loopEnd, 4.0f);
        }
    }
    {
        pianorollrig::Rig r;
        const PianoRollPhrase good = pianorollrig::makePhrase({{0.0f, 1.0f, 12}});
        ASSERT_TRUE(pianorollrig::loadPhrase(r.roll(), 0, good));
        PianoRollPhrase bad = good;
        bad.notes[0].start = -2.3e20f;
        EXPECT_FALSE(pianorollrig::loadPhrase(r.roll(), 0, bad));
        bad = good;
        bad.length = 1.0e30f;
        EXPECT_FALSE(pianorollrig::loadPhrase(r.roll(), 0, bad));
    }
}

// Found by the fuzzer (module XML): a stored note level of 1.3e19 became
// the velocity through an int conversion out of range; it plays as the
// loudest level does.
TEST(SequencerTimes, AStoredLevelBeyondOnePlaysAsTheLoudest)
{
    std::vector<int32_t> velocities;
    for (float level : {1.0f, 1.3e19f}) {
        phraserig::Rig r;
        PhraseRecord phrase = phraserig::makePhrase({{0.0f, 1.0f, 12}});
        phrase.notes[0].velocity = level;
        ASSERT_TRUE(phraserig::loadPhrase(r.seq(), 0, phrase));
        r.key(0, 36);
        r.run(2000, 64);
        const std::vector<phraserig::Message> notes = r.notes();
        ASSERT_EQ(notes.size(), 1u) << level;
        velocities.push_back(notes[0].velocity);
    }
    EXPECT_EQ(velocities[1], velocities[0]);
    EXPECT_GT(velocities[0], 0);
}

// Found by the fuzzer (slice-sequencer variation): an event level of 9.3e36
// became the velocity through an int conversion out of range, and a slice
// number near 2^31 overflowed the note. The level plays at full velocity;
// the slice outside the MIDI range sends nothing.
TEST(SequencerTimes, SliceEventLevelsAndSlicesBeyondRangeAreHeldToIt)
{
    slicerig::Slice s;
    ASSERT_TRUE(s.variation(0, {slicerig::event(0.0f, 3, 9.3e36f), slicerig::event(1.0f, 0x7FFFFFF0, 1.0f)}, 4.0f));
    s.send(0x90, 62, 0x7F);
    s.h.run(2 * slicerig::kQuarter - 1, 64);
    ASSERT_EQ(s.got.size(), 1u);
    EXPECT_EQ(s.got[0].status, 0x60);
    EXPECT_EQ(s.got[0].note, 51);
    EXPECT_EQ(s.got[0].velocity, 127);
}

} // namespace sequencertimes_test
