// DrumSynth voices: velocity gain, key range, record and replay, the shadow
// voice, stealing, velocity macro, one-shot, silence and the hit buffer limit.
#include "DrumFixtures.h"

#include "Q2VoiceManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace drumvoice_test {

using namespace Zel::Q2;
using namespace drumfixtures;
namespace P = DrumParams;

namespace {

// A Kick that ends within about a fifth of a second.
struct ShortKickRig : DrumRig {
    // Loads the noise first and keeps the result in loaded, so a test that needs it can assert it.
    // KDecay 0 and KHold 0.02 then make the kick short enough for untilSilent to end well inside
    // its default limit.
    explicit ShortKickRig(int32_t block = 512) : DrumRig(block)
    {
        loaded = loadNoise();
        kickOnly();
        part->setParameter(P::KDecay, 0.0f);
        part->setParameter(P::KHold, 0.02f);
    }
    // The tests read drum->head as the voice started last, and head->nextInUser as the one started
    // before it.
    DrumVoice* newest() const { return static_cast<DrumVoice*>(drum->head); }
    // Renders until no voice is left; answers the frames rendered.
    std::vector<float> untilSilent(int32_t limit = 44100 * 4)
    {
        std::vector<float> all;
        // Each pass appends a whole block of out[0], so the result's length is a multiple of the
        // block size. The limit, 4 s at 44100 frames by default, stops a voice that never ends.
        while (drum->count > 0 && int32_t(all.size()) < limit) {
            render();
            all.insert(all.end(), out[0].begin(), out[0].end());
        }
        return all;
    }
    // Set in the constructor from loadNoise(); only the record test asserts it.
    bool loaded = false;
};

} // namespace

TEST(DrumVoice, VelocityGain)
{
    const struct {
        float velo;
        int velocity;
        float gain;
        float factor;
    } cases[] = {{1.0f, 127, 1.0f, 1.6129f}, {1.0f, 127, 0.5f, 1.6129f}, {0.0f, 5, 1.0f, 1.0f}, {0.5f, 100, 1.0f, 1.0f}};
    for (const auto& c : cases) {
        ShortKickRig rig;
        rig.part->setParameter(P::Velo, c.velo);
        rig.part->setParameter(P::Volume, 0.5f); // volume gain 0.5
        // The note is sent as a raw MonoNoteStack::Note record, which carries the per-note gain
        // c.gain along with key and velocity.
        const MonoNoteStack::Note n = noteRecord(60, c.velocity, c.gain);
        rig.part->midiEvent(reinterpret_cast<const uint8_t*>(&n), 0, 0);
        ASSERT_NE(rig.newest(), nullptr);
        EXPECT_NEAR(rig.newest()->s.velocityGain, c.factor * c.gain * 0.5f, 1e-4f) << c.velocity;
    }
}

TEST(DrumVoice, KeysBeyondTwoOctavesClamp)
{
    const struct {
        int key;
        float ratio;
    } cases[] = {{0, 0.25f}, {24, 0.25f}, {36, 0.5f}, {48, 1.0f}, {60, 2.0f}, {72, 4.0f}, {127, 4.0f}};
    for (const auto& c : cases) {
        ShortKickRig rig;
        rig.part->setParameter(P::KDecay, 1.0f);
        rig.part->setParameter(P::KHold, 1.0f);
        rig.part->setParameter(P::KPitchSpeedTweak, 0.0f); // glide exponent 1
        rig.part->setParameter(P::KStartFreq, 0.0f);       // 80 Hz: at once at the end for ratio >= 2
        rig.play(c.key);
        // 30000 frames at the longest decay and hold let the glide settle before the frequency is
        // read.
        rig.collect(30000);
        ASSERT_NE(rig.newest(), nullptr) << c.key;
        EXPECT_NEAR(rig.newest()->s.kick.frequency(), 45.0f * c.ratio, 0.01f) << c.key;
    }
}

TEST(DrumVoice, ARecordedHitReplaysExactly)
{
    ShortKickRig rig;
    ASSERT_TRUE(rig.loaded);
    rig.play(50, 90);
    // The first hit at a key both synthesises and records.
    EXPECT_EQ(rig.newest()->s.mode, DrumVoice::kRecord);
    EXPECT_TRUE(rig.drum->isRecording());
    const float g1 = rig.newest()->s.velocityGain;
    const std::vector<float> first = rig.untilSilent();
    // recordedFrames counts every rendered frame, including the silent tail of the last block, so
    // it equals the length untilSilent returned.
    const int32_t N = rig.drum->recordedFrames();
    EXPECT_EQ(N, int32_t(first.size()));
    EXPECT_FALSE(rig.drum->hitValid());
    // hitValid turns true only in the process call after the voice has ended, so each test renders
    // once more before replaying.
    rig.render(); // the process call that ends the recording
    EXPECT_TRUE(rig.drum->hitValid());

    rig.play(50, 90);
    ASSERT_EQ(rig.newest()->s.mode, DrumVoice::kReplay);
    const std::vector<float> again = rig.untilSilent();
    // Replay at the same key and velocity reproduces the recorded output sample for sample and
    // ends with it.
    EXPECT_EQ(again, first);
    EXPECT_EQ(rig.drum->count, 0);

    // Another velocity scales the hit.
    rig.play(50, 45);
    ASSERT_EQ(rig.newest()->s.mode, DrumVoice::kReplay);
    const float g2 = rig.newest()->s.velocityGain;
    const std::vector<float> softer = rig.untilSilent();
    ASSERT_EQ(softer.size(), first.size());
    // Only every seventh sample is compared. The replay is the recorded output rescaled by the
    // ratio of the new velocityGain to the recorded one.
    for (size_t i = 0; i < first.size(); i += 7)
        ASSERT_NEAR(softer[i], first[i] / g1 * g2, 1e-6f) << i;

    // Another key, or a changed parameter, synthesises again.
    rig.play(51, 90);
    EXPECT_EQ(rig.newest()->s.mode, DrumVoice::kRecord);
    rig.untilSilent();
    rig.render();
    rig.play(51, 90);
    EXPECT_EQ(rig.newest()->s.mode, DrumVoice::kReplay);
    rig.untilSilent();
    // Changing KClick after the key-51 hit was recorded makes the next hit record anew, even
    // though the key and velocity are the same.
    rig.part->setParameter(P::KClick, 0.5f);
    rig.play(51, 90);
    EXPECT_EQ(rig.newest()->s.mode, DrumVoice::kRecord);
}

TEST(DrumVoice, ReplayEndsAfterExactlyTheRecordedFrames)
{
    ShortKickRig rig(100);
    rig.play(48);
    rig.untilSilent();
    rig.render();
    const int32_t N = rig.drum->recordedFrames();
    // With 100-frame blocks the recording holds a whole number of blocks, so replay must end
    // inside the last of them.
    ASSERT_EQ(N % 100, 0);
    rig.play(48);
    ASSERT_EQ(rig.newest()->s.mode, DrumVoice::kReplay);
    // Every block before the last leaves the replaying voice alive. With N = 500 the loop renders
    // four blocks and the fifth ends the voice.
    for (int32_t done = 0; done + 100 < N; done += 100) {
        rig.render();
        ASSERT_EQ(rig.drum->count, 1) << done;
    }
    rig.render(); // holds frame N - 1: the voice ends in it
    EXPECT_EQ(rig.drum->count, 0);
}

TEST(DrumVoice, TheShadowVoiceFinishesAnInterruptedRecording)
{
    // The reference: one hit played to its end, in blocks of the shadow's size.
    ShortKickRig reference(256);
    reference.play(48);
    const std::vector<float> hit = reference.untilSilent();

    ShortKickRig rig(256);
    rig.play(48);
    for (int b = 0; b < 4; ++b)
        rig.render();
    // After four 256-frame blocks the first voice has recorded 1024 frames. A new note at the same
    // key then plays live, while the shadow voice takes over the recording in kContinue mode.
    rig.play(48); // the first voice still records
    EXPECT_TRUE(rig.drum->shadowActive());
    EXPECT_EQ(rig.newest()->s.mode, DrumVoice::kLive);
    EXPECT_EQ(rig.drum->shadow().s.mode, DrumVoice::kContinue);
    EXPECT_EQ(rig.drum->recordedFrames(), 1024);
    rig.untilSilent();
    rig.render();
    EXPECT_FALSE(rig.drum->hitValid()); // the shadow voice still holds the recording
    int32_t steps = 0;
    // Each idle() call that leaves the shadow active adds exactly 8 × 256 = 2048 frames. The call
    // that ends it is not checked, and this hit needs more than one call.
    while (rig.drum->shadowActive()) {
        const int32_t before = rig.drum->recordedFrames();
        rig.part->idle();
        ++steps;
        if (rig.drum->shadowActive()) {
            ASSERT_EQ(rig.drum->recordedFrames(), before + 8 * 256);
        }
    }
    EXPECT_GT(steps, 1);
    EXPECT_EQ(rig.drum->recordedFrames(), int32_t(hit.size()));
    rig.render();
    EXPECT_TRUE(rig.drum->hitValid());
    rig.play(48);
    ASSERT_EQ(rig.newest()->s.mode, DrumVoice::kReplay);
    // The finished recording replays frame for frame like the uninterrupted reference.
    const std::vector<float> replayed = rig.collect(int32_t(hit.size()));
    for (size_t i = 0; i < hit.size(); ++i)
        ASSERT_EQ(replayed[i], hit[i]) << i;
}

TEST(DrumVoice, AThirdNoteFadesTheQuieterVoice)
{
    ShortKickRig rig;
    rig.part->setParameter(P::KDecay, 1.0f);
    rig.part->setParameter(P::KHold, 1.0f);
    rig.play(40);
    rig.render();
    rig.play(45);
    rig.render();
    // Head is the key-45 voice, so nextInUser is the key-40 voice, the older of the two.
    auto* oldest = static_cast<DrumVoice*>(rig.drum->head->nextInUser);
    rig.play(50);
    EXPECT_EQ(rig.drum->count, 3);
    // The third note leaves three voices and puts the key-40 voice in state 0 with decay 0.95. Its
    // kick level then falls by that factor each frame, to about 0.44 × before after 16 frames, and
    // one more block removes it, leaving two.
    EXPECT_EQ(oldest->state, 0);
    EXPECT_EQ(oldest->s.layers[kDrumKick].decay, 0.95f);
    const float before = oldest->s.layers[kDrumKick].level;
    rig.render(16);
    EXPECT_NEAR(oldest->s.layers[kDrumKick].level, before * std::pow(0.95f, 16.0f), before * 1e-4f);
    rig.render();
    EXPECT_EQ(rig.drum->count, 2);
}

TEST(DrumVoice, VelocityMovesTheTargetMacro)
{
    const struct {
        float knob;
        int velocity;
        float level;
    } cases[] = {{0.0f, 127, 1.0f}, {0.5f, 127, 1.0f}, {1.0f, 1, 1.0f - 0.99016f}, {0.5f, 1, 0.0f},
                 {0.5f, 102, 0.5f + (102.0f / 127.0f - 0.8f) * 5.0f}, {0.5f, 90, 0.5f - (0.8f - 90.0f / 127.0f) * 1.25f}};
    for (const auto& c : cases) {
        ShortKickRig rig;
        // Macro slot 1 is tied to KLevel over 0..1 with its knob at c.knob. Macro1 + 1 reads that
        // knob back unchanged, so velocity moves only the target.
        rig.drum->addMacroTarget(1, P::KLevel, 0.0f, 1.0f, 0, c.knob, "Level", false);
        rig.part->setParameter(P::Velo2Target, 2.0f / 8.0f); // "Param 2"
        rig.part->setParameter(P::Velo2, 1.0f);              // +100 %
        rig.play(48, c.velocity);
        EXPECT_NEAR(rig.value(P::KLevel), c.level, 1e-4f) << c.knob << " " << c.velocity;
        EXPECT_EQ(rig.value(P::Macro1 + 1), c.knob);
        EXPECT_EQ(rig.newest()->s.mode, DrumVoice::kLive); // a velocity target is never recorded
        // The note starts from the moved value.
        EXPECT_FLOAT_EQ(rig.drum->noteSettings().kick.level, rig.value(P::KLevel) * rig.value(P::KLevel));
    }
}

TEST(DrumVoice, NoteOffReleasesUnlessOneShot)
{
    for (float oneShot : {1.0f, 0.0f}) {
        ShortKickRig rig;
        rig.part->setParameter(P::Oneshot, oneShot);
        rig.part->setParameter(P::KHold, 1.0f);
        rig.play(48);
        rig.render();
        DrumVoice* v = rig.newest();
        // A note-off for key 47 leaves the key-48 voice held; only its own key clears held.
        rig.off(47);
        EXPECT_TRUE(v->s.held);
        rig.off(48);
        EXPECT_FALSE(v->s.held);
        // One-shot keeps the kick in state 4, with its hold time running and not released.
        // Otherwise the voice goes to state 1 with decay 0.99 and zero hold. Because it was the
        // recorder, it also turns live and the shadow voice takes over.
        if (oneShot > 0.5f) {
            EXPECT_EQ(v->state, 4);
            EXPECT_FALSE(v->s.layers[kDrumKick].released);
            EXPECT_GT(v->s.layers[kDrumKick].holdTime, 0.0f);
        } else {
            EXPECT_EQ(v->state, 1);
            EXPECT_EQ(v->s.layers[kDrumKick].decay, 0.99f);
            EXPECT_EQ(v->s.layers[kDrumKick].holdTime, 0.0f);
            EXPECT_EQ(v->s.mode, DrumVoice::kLive); // a released recorder hands over
            EXPECT_TRUE(rig.drum->shadowActive());
        }
    }
}

TEST(DrumVoice, AllLayersOffEndsAfterOneBlock)
{
    ShortKickRig rig;
    // With kickOnly() leaving just the kick, switching it off leaves no layer at all, so the voice
    // lasts one block of zeros.
    rig.part->setParameter(P::KOn, 0.0f);
    rig.play(48);
    EXPECT_EQ(rig.drum->count, 1);
    rig.render();
    EXPECT_EQ(rig.drum->count, 0);
    for (float s : rig.out[0])
        ASSERT_EQ(s, 0.0f);
}

TEST(DrumVoice, ControllersFadeEveryVoice)
{
    // MIDI controllers 120 and 123, each at value 0, put the voice in state 0, and the next block
    // removes it.
    for (uint8_t controller : {uint8_t(120), uint8_t(123)}) {
        ShortKickRig rig;
        rig.part->setParameter(P::KHold, 1.0f);
        rig.play(48);
        rig.render();
        rig.midi(0xB0, controller, 0);
        EXPECT_EQ(rig.newest()->state, 0);
        rig.render();
        EXPECT_EQ(rig.drum->count, 0);
    }
}

TEST(DrumVoice, ARecordReachingTenSecondsEndsAtOnce)
{
    ShortKickRig rig;
    // Longest decay and hold keep the kick sounding past the hit buffer, and the 12 s limit lets
    // untilSilent run until the voice is cut.
    rig.part->setParameter(P::KDecay, 1.0f);
    rig.part->setParameter(P::KHold, 1.0f);
    rig.play(48);
    const std::vector<float> all = rig.untilSilent(44100 * 12);
    const int32_t capacity = rig.drum->hitCapacity();
    // 441000 frames is ten seconds at 44100. 861 blocks of 512 make 440832 frames, and an 862nd
    // block would reach 441344, past the capacity. So the voice ends after block 861 while still
    // audible 600 frames before the end.
    EXPECT_EQ(capacity, 441000);
    EXPECT_EQ(rig.drum->count, 0);
    EXPECT_EQ(rig.drum->recordedFrames(), 861 * 512); // the next block would reach the capacity
    EXPECT_GT(std::fabs(all[all.size() - 600]), 1e-3f); // still loud when it stopped
}

TEST(DrumVoice, AStolenRecorderLeavesTheRestToTheShadowVoice)
{
    ShortKickRig rig;
    // A user limit of one voice makes the note on the second patch's part steal the kick, which
    // has recorded one 512-frame block. The shadow voice keeps those frames, and idle() finishes
    // the rest.
    rig.instance->getVoiceManager()->setUserLimit(1);
    const std::string xml = "<Q2Patch><Q2Part Type=\"DrumSynth\"/></Q2Patch>";
    Q2Patch* second = rig.instance->createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(second, nullptr);
    rig.instance->addPatch(second);
    rig.play(48);
    rig.render();
    ASSERT_EQ(rig.newest()->s.mode, DrumVoice::kRecord);
    const MonoNoteStack::Note n = noteRecord(60, 100);
    second->getPart(0)->midiEvent(reinterpret_cast<const uint8_t*>(&n), 0, 0);
    EXPECT_EQ(rig.drum->count, 0);
    EXPECT_TRUE(rig.drum->shadowActive());
    EXPECT_EQ(rig.drum->recordedFrames(), 512);
    while (rig.drum->shadowActive())
        rig.part->idle();
    rig.render();
    EXPECT_TRUE(rig.drum->hitValid());
}

} // namespace drumvoice_test
