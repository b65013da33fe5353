// The sampler part's note path: window gains, the dimension walk and its
// variation rules, pedals and controllers, the mono modes, the voice pool.
#include "ProgramFixtures.h"

#include "AllocationCounter.h"
#include "Q2VoiceManager.h"

#include <gtest/gtest.h>

#include <set>

namespace notehandling_test {

namespace {

using namespace Pellory;
using namespace Pellory::test;
namespace P = SamplerParameters;

// Each case sets one window and plays one note; only the low edges fade, since both high fades are
// set to 0. The expected gains follow (value - low + 1) / (fade + 1): velocity 100, 104 and 109
// against low 100 and fade 9 give 1/10, 5/10 and 10/10. Key 50 against low 50 with fade 1 gives
// 1/2, times the velocity's 1/10, which is 0.05.
TEST(SamplerNotes, WindowsGainTheNoteOrDropIt)
{
    struct Case {
        const char* name;
        int32_t lowKey, highKey, lowKeyFade, lowVel, lowVelFade;
        int32_t key, velocity;
        // A gain of 0 sends the case down the empty-voice check, because a dropped note leaves no
        // voice whose gain could be read.
        float gain; // 0: nothing starts
    };
    const Case cases[] = {
        {"velocity at the faded low edge", 0, 127, 0, 100, 9, 60, 100, 0.1f},
        {"velocity inside the fade", 0, 127, 0, 100, 9, 60, 104, 0.5f},
        {"velocity past the fade", 0, 127, 0, 100, 9, 60, 109, 1.0f},
        {"velocity below the window", 0, 127, 0, 100, 9, 60, 99, 0.0f},
        {"single key, hard edges", 60, 60, 0, 0, 0, 60, 100, 1.0f},
        {"single key, the key below", 60, 60, 0, 0, 0, 59, 100, 0.0f},
        {"single key, the key above", 60, 60, 0, 0, 0, 61, 100, 0.0f},
        {"key fade times velocity fade", 50, 127, 1, 100, 9, 50, 100, 0.05f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, so no voice from an earlier case is counted.
        NoteRig rig;
        rig.addCell();
        rig.publish();
        rig.set(P::LowKey, c.lowKey);
        rig.set(P::HighKey, c.highKey);
        rig.set(P::LowKeyFade, c.lowKeyFade);
        rig.set(P::HighKeyFade, 0);
        rig.set(P::LowVel, c.lowVel);
        rig.set(P::LowVelFade, c.lowVelFade);
        rig.set(P::HighVelFade, 0);
        rig.note(c.key, c.velocity);
        const auto voices = rig.voices();
        if (c.gain == 0.0f) {
            EXPECT_TRUE(voices.empty());
            continue;
        }
        ASSERT_EQ(voices.size(), 1u);
        EXPECT_NEAR(voices[0]->_noteGain, c.gain, 1e-6f);
    }
}

// The third and fourth cells both cover key 70, so key 70 starts two voices: velocity 30 picks the
// low-velocity cell 1 and velocity 127 picks cell 2, each alongside cell 3.
TEST(SamplerNotes, AKeyStartsTheCellsWhoseRangesHoldItsKeyAndVelocity)
{
    NoteRig rig;
    rig.addCell(0, 63, 0, 127);
    rig.addCell(64, 127, 0, 63);
    rig.addCell(64, 127, 64, 127);
    rig.addCell(70, 70, 0, 127); // a second cell sounding on key 70
    rig.publish();
    struct Case {
        int32_t key, velocity;
        std::set<int32_t> cells;
    } cases[] = {{10, 100, {0}}, {63, 1, {0}}, {64, 63, {1}}, {64, 64, {2}}, {70, 30, {1, 3}}, {70, 127, {2, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " velocity " << c.velocity);
        EXPECT_TRUE(rig.note(c.key, c.velocity));
        const auto cells = rig.newestCells();
        EXPECT_EQ(std::set<int32_t>(cells.begin(), cells.end()), c.cells);
        // Range fades follow the range each level chose, in its dimension.
        for (ProSamplerVoice* v : rig.voices()) {
            // The rig is shared across cases, so voices of earlier notes still play; only those
            // whose serial equals the part's note counter belong to this note.
            if (v->_serial != rig.part()._noteCounter)
                continue;
            ASSERT_EQ(v->_rangeFadeCount, 2);
            EXPECT_EQ(v->_rangeFades[0].dimension, kDimensionKey);
            EXPECT_LE(v->_rangeFades[0].low, c.key);
            EXPECT_GE(v->_rangeFades[0].high, c.key);
            EXPECT_EQ(v->_rangeFades[1].dimension, kDimensionVelocity);
            EXPECT_LE(v->_rangeFades[1].low, c.velocity);
            EXPECT_GE(v->_rangeFades[1].high, c.velocity);
            // With no fades set, the combined range fade stays at exactly 1.
            EXPECT_EQ(v->_rangeFade, 1.0f);
        }
    }
}

TEST(SamplerNotes, VariationsChooseAmongSiblingCells)
{
    // Three alternatives (sibling leaves) of one option; the cells each
    // note plays.
    auto play = [](int32_t option, const std::vector<int32_t>& keys, uint32_t seed = 1) {
        NoteRig rig;
        for (int i = 0; i < 3; ++i)
            rig.addCell(0, 127, 0, 127, option);
        rig.publish();
        rig.part()._random.seed(seed);
        std::vector<int32_t> played;
        for (int32_t key : keys) {
            rig.note(key);
            const auto cells = rig.newestCells();
            played.push_back(cells.size() == 1 ? cells[0] : -int32_t(cells.size()) - 1);
        }
        return played;
    };
    // Round robin by note serial: the second, first, third, second.
    EXPECT_EQ(play(2, {60, 61, 62, 63}), (std::vector<int32_t>{1, 0, 2, 1}));
    // Per key: every key starts at the last alternative.
    EXPECT_EQ(play(1, {60, 60, 61, 60, 61}), (std::vector<int32_t>{2, 1, 2, 0, 1}));
    // Never: nothing plays.
    EXPECT_EQ(play(5, {60, 61}), (std::vector<int32_t>{-1, -1}));
    // Always: all three.
    EXPECT_EQ(play(0, {60}), (std::vector<int32_t>{-4}));
    // Random Excl.: never the same alternative twice in a row on one key.
    for (uint32_t seed : {1u, 7u, 12345u}) {
        // Forty notes on one key for each seed; the check below also asks that all three
        // alternatives appear at least once.
        const auto played = play(4, std::vector<int32_t>(40, 60), seed);
        for (size_t i = 1; i < played.size(); ++i)
            ASSERT_NE(played[i], played[i - 1]) << "seed " << seed << " note " << i;
        EXPECT_EQ(std::set<int32_t>(played.begin(), played.end()).size(), 3u);
    }
    // Random draws from the part's generator: one seed, one sequence.
    EXPECT_EQ(play(3, std::vector<int32_t>(12, 60), 99), play(3, std::vector<int32_t>(12, 60), 99));
}

// Cell 0 is alone under keys 0 to 63 and set to option 5, so key 40 starts nothing; cells 1 to 3
// are round-robin siblings under keys 64 to 127.
TEST(SamplerNotes, ALeafCellSetToNeverAndTheRoundRobinOverride)
{
    NoteRig rig;
    rig.addCell(0, 63, 0, 127, 5); // alone under its range: a leaf
    for (int i = 0; i < 3; ++i)
        rig.addCell(64, 127, 0, 127, 2);
    rig.publish();
    // The last field of the record carries the round-robin override, which is 0 here.
    EXPECT_FALSE(rig.part()._noteOn(NoteEventRecord{0x10, 40, 100, 0, 0, 0.0f, 1.0f, 0, {}, 0, 0, 0}));
    EXPECT_TRUE(rig.voices().empty());
    // Override n plays position n - 1, whatever the serial.
    for (int32_t n : {1, 2, 3, 4}) {
        NoteEventRecord e{0x10, 70, 100, 0, 0, 0.0f, 1.0f, 0, {}, 0, 0, n};
        ASSERT_TRUE(rig.part()._noteOn(e));
        // Position 0 is the last sibling added: n = 1 gives cell 3, n = 2 cell 2, n = 3 cell 1,
        // and n = 4 wraps around to cell 3 again.
        EXPECT_EQ(rig.newestCells(), (std::vector<int32_t>{1 + (2 - (n - 1) % 3)}));
    }
}

// The voice states these tests check are 4 for a key held down, 3 for a voice held by sostenuto, 2
// for one held by sustain, 1 for released and 0 for killed. Each case checks the states of the
// voices left over and whether the sustain flag is still down.
TEST(SamplerNotes, PedalsAndControllers)
{
    struct Case {
        const char* name;
        std::function<void(NoteRig&)> act;
        std::vector<int32_t> states; // newest voice first
        bool sustainDown;
    };
    const Case cases[] = {
        {"sustain holds a released key, its release lets go",
         [](NoteRig& r) {
             // The comma operator runs the calls in order, left to right.
             r.note(60), r.cc(64, 127), r.off(60);
             EXPECT_EQ(r.voices()[0]->state, 2);
             r.cc(64, 0);
         },
         {1}, false},
        {"a held key struck again gets a new voice",
         [](NoteRig& r) { r.note(60), r.cc(64, 127), r.off(60), r.note(60); }, {4, 2}, true},
        {"sostenuto holds only the keys down at its press",
         [](NoteRig& r) {
             r.note(60), r.cc(66, 127), r.note(62), r.off(60), r.off(62);
             EXPECT_EQ(r.voices()[1]->state, 3);
         },
         {1, 3}, false},
        {"sostenuto's release releases, or hands over to sustain",
         [](NoteRig& r) { r.note(60), r.note(62), r.cc(66, 127), r.off(60), r.cc(64, 127), r.cc(66, 0); },
         {4, 2}, true},
        {"120 kills every voice",
         [](NoteRig& r) { r.note(60), r.note(62), r.cc(64, 127), r.off(62), r.cc(120, 0); }, {0, 0}, true},
        {"121 releases the sustained voices, the sustain flag stays",
         [](NoteRig& r) {
             // Controller 121 zeroes the stored sustain value and sets expression back to 127, yet
             // the part's sustain flag stays down.
             r.note(60), r.note(62), r.cc(64, 127), r.off(60), r.cc(121, 0);
             EXPECT_EQ(r.part()._controllers[64], 0);
             EXPECT_EQ(r.part()._controllers[11], 127);
         },
         {4, 1}, true},
        {"123 releases keys down, pedal-held voices sound on",
         [](NoteRig& r) { r.note(60), r.cc(64, 127), r.off(60), r.note(62), r.cc(123, 0); }, {1, 2}, true},
        {"note-on velocity 0 is a note-off", [](NoteRig& r) { r.note(60), r.note(60, 0); }, {1}, false},
        {"key bytes above 127 name no key: ignored, never masked into the tables",
         [](NoteRig& r) {
             const uint8_t on[3] = {0x90, 0xBC, 100}; // key 60 with the high bit set
             r.part().midiEvent(on, 0, 0);
             r.cc(66, 127);
             const uint8_t off[3] = {0x80, 0xBC, 0};
             r.part().midiEvent(off, 0, 0);
             // Sostenuto was pressed while the out-of-range key was the only one struck, so empty
             // key sets prove it never reached them.
             EXPECT_EQ(r.part()._sostenutoKeys[0] | r.part()._sostenutoKeys[1], 0u);
         },
         {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteRig rig;
        rig.addCell();
        rig.publish();
        c.act(rig);
        std::vector<int32_t> states;
        for (ProSamplerVoice* v : rig.voices())
            states.push_back(v->state);
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(rig.part()._sustainDown, c.sustainDown);
    }
}

// The inserted dimension follows controller 1, so controller 2 must leave the checked change bits
// clear while controller 1 sets them; the flags are cleared first so that only the controller's
// marks count.
TEST(SamplerNotes, ControllersSetTheirValuesAndMarkTheirDimensions)
{
    NoteRig rig;
    rig.program()->insertDimension(2, {0, 127, 1 + 3, "Wheel", true, {}}); // controller 1
    rig.addCell();
    rig.publish();
    rig.note(60);
    rig.part()._cellChangeFlags = 0;
    rig.cc(2, 64);
    EXPECT_EQ(rig.part().pendingChangeMask() & 0x401, 0u);
    rig.cc(1, 127);
    EXPECT_EQ(rig.part().pendingChangeMask() & 0x401, 0x401u);
    EXPECT_FLOAT_EQ(rig.part()._modWheel, 1.0f);
    EXPECT_FLOAT_EQ(rig.part()._breath, 64.0f / 127.0f);
    rig.cc(11, 64);
    // The expected expression squares the controller value before scaling it.
    EXPECT_FLOAT_EQ(rig.part()._expression, 64.0f * 64.0f * 6.200012e-5f);
    // Polyphonic pressure on key 60 reaches that note's voice, while channel pressure is stored on
    // the part.
    rig.midi(0xA0, 60, 127);
    EXPECT_FLOAT_EQ(rig.voices()[0]->_polyPressure, 1.0f);
    rig.midi(0xD0, 127, 0);
    EXPECT_FLOAT_EQ(rig.part()._pressure, 1.0f);
}

// With Legato on, the second key retunes the same voice to 64, and releasing 64 hands the voice
// back to the still-held 60. Only releasing 60 moves the voice to the released state.
TEST(SamplerNotes, MonoLegatoMovesOneVoiceAndWithoutLegatoReplaysTheHeldNote)
{
    NoteRig rig;
    rig.addCell()->setParam(P::Pitchtrack, 1.0f);
    rig.publish();
    rig.set(P::Mono, 1);
    rig.set(P::Legato, 1);
    rig.note(60);
    ASSERT_EQ(rig.voices().size(), 1u);
    ProSamplerVoice* v = rig.voices()[0];
    rig.note(64);
    ASSERT_EQ(rig.voices().size(), 1u);
    EXPECT_EQ(v->_key, 64);
    EXPECT_EQ(v->_trackKey, 64);
    EXPECT_EQ(v->state, 4);
    rig.off(64);
    EXPECT_EQ(rig.voices().size(), 1u);
    EXPECT_EQ(v->_key, 60);
    EXPECT_EQ(v->state, 4);
    rig.off(60);
    EXPECT_EQ(v->state, 1);

    // Without Legato, each new key kills the old voice and starts its own, and releasing the newer
    // key replays the held one with a new voice.
    NoteRig replay;
    replay.addCell()->setParam(P::Pitchtrack, 1.0f);
    replay.publish();
    replay.set(P::Mono, 1);
    replay.set(P::GlideMode, 1); // Legato: glide only between held notes
    replay.note(48);
    ProSamplerVoice* c = replay.voices()[0];
    EXPECT_EQ(c->_glidePitch, c->_keyPitchTarget); // no glide on a first note
    replay.note(52);
    ASSERT_EQ(replay.voices().size(), 2u);
    EXPECT_EQ(c->state, 0); // killed
    // The last pitch is forced to a known value so that the replayed voice's glide start can be
    // checked.
    replay.part()._lastPitch = 0.5f;
    replay.off(52);
    ProSamplerVoice* again = replay.voices()[0];
    EXPECT_EQ(again->_key, 48);
    EXPECT_EQ(again->_glidePitch, 0.5f); // glides from the last pitch
    EXPECT_EQ(again->_legato, 1.0f);
    EXPECT_EQ(replay.voices()[1]->state, 0); // E's voice
}

// In First mode a second key is refused while the first is held, and it starts only once the first
// key is released.
TEST(SamplerNotes, MonoFirstRemembersTheSecondKeyAndInactivePartsRefuseNotes)
{
    NoteRig rig;
    rig.addCell();
    rig.publish();
    rig.set(P::Mono, 1);
    rig.set(P::MonoMode, 1); // First
    EXPECT_TRUE(rig.note(60));
    EXPECT_FALSE(rig.note(64));
    EXPECT_EQ(rig.voices().size(), 1u);
    rig.off(60);
    ASSERT_EQ(rig.voices().size(), 2u);
    EXPECT_EQ(rig.voices()[0]->_key, 64);

    NoteRig inactive;
    inactive.addCell();
    inactive.publish();
    inactive.set(P::MidiMute, 0);
    // MidiMute set to 0 leaves the part inactive.
    ASSERT_TRUE(inactive.part()._inactive);
    EXPECT_FALSE(inactive.note(60)); // raw note-ons too
    const NoteEventRecord record{0x10, 60, 100, 0, 0, 0.0f, 1.0f, 0, {}, 0, 0, 0};
    // The same note record is also sent as raw bytes through midiEvent, and it is refused there
    // too.
    EXPECT_FALSE(inactive.part().midiEvent(reinterpret_cast<const uint8_t*>(&record), 0, 0));
    EXPECT_TRUE(inactive.voices().empty());
}

TEST(SamplerNotes, KeyPolyCountsTransposedKeys)
{
    NoteRig rig;
    rig.addCell();
    rig.publish();
    rig.set(P::KeyPoly, 1);
    // This semitone setting gives a transpose of 2, so key 60 tracks as 62, and the second strike
    // finds an older voice already on 62.
    rig.part().setParameter(P::Semitones, 14.0f / 24.0f);
    ASSERT_EQ(rig.part()._transpose, 2);
    rig.note(60);
    rig.note(60);
    const auto voices = rig.voices();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[0]->_trackKey, 62);
    EXPECT_EQ(voices[0]->state, 4);
    EXPECT_EQ(voices[1]->state, 0); // the older voice on the key is killed
}

TEST(SamplerNotes, WithoutAProgramOrMapNotesDoNothing)
{
    NoteRig rig;
    // Both the program and the pending dimension map are removed; notes are still answered but
    // start nothing, while the pitch bend record is still taken.
    rig.part()._installProgram(nullptr);
    delete rig.part()._pendingDimensionMap.exchange(nullptr);
    EXPECT_TRUE(rig.note(60)); // answered, ignored
    EXPECT_TRUE(rig.voices().empty());
    const uint8_t bend[12] = {0x30, 2, 12, 0, 0, 0, 0, 0x3f, 0, 0, 0, 0}; // 0.5, range up 2
    EXPECT_TRUE(rig.part().midiEvent(bend, 0, 0));
    EXPECT_FLOAT_EQ(rig.part()._bendTarget, 1.0f);
}

TEST(SamplerNotes, TheNotePathAllocatesNothingAndAFullPoolSteals)
{
    NoteRig rig;
    rig.addCell(0, 127, 0, 127, 2);
    rig.addCell(0, 127, 0, 127, 2);
    rig.publish();
    // Taking over the map happens here, outside the counting scope, so that any allocation it
    // makes is not counted.
    rig.note(30); // the map is taken over
    // A limit of four voices forces steals once the notes below outnumber it.
    rig.part().voiceManager->setUserLimit(4);
    {
        zel::test::NoAllocationScope scope("note path");
        for (int32_t key = 40; key < 50; ++key) {
            rig.note(key, 90);
            // Sustain goes down on odd keys and up on even ones, so voices alternate between
            // pedal-held and released.
            rig.cc(64, key % 2 ? 127 : 0);
            // Each step releases the previous key; key 39 was never struck.
            rig.off(key - 1);
        }
        rig.cc(66, 127);
        rig.cc(123, 0);
        rig.cc(121, 0);
        rig.rig.sampler.render(64);
    }
    // Four voices at most, the newest note among them: the others were
    // stolen through the voice manager.
    const auto voices = rig.voices();
    ASSERT_EQ(voices.size(), 4u);
    EXPECT_EQ(voices[0]->_key, 49);
    EXPECT_EQ(rig.part().voiceManager->activeCount(), 4);
    {
        // All sound off and the block after it must also run without allocating.
        zel::test::NoAllocationScope scope("all sound off");
        rig.cc(120, 0);
        rig.rig.sampler.render(64);
    }
}

} // namespace

} // namespace notehandling_test
