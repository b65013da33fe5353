/*
 * Tests FilterGroup, a MIDI part that decides which notes reach its children using three condition
 * ranges, A, B and C, each seven parameters apart. It can also fire one-shot notes on triggers,
 * decays level and velocity by hold time, applies tuning and bend, and mixes its children's audio
 * through an output stage with sends. Most note cases go through runSequence. It feeds a list of
 * Steps into a FamilyRig with a shared PatchState and compares the captured records field by field
 * with a list of Outs. Other tests use a MidiPatchRig or a full Q2Instance to check descriptors
 * for each instance, audio flags and buffers, send buses, settings received from a patch, and
 * allocation.
 */
#include "FilterGroup.h"
#include "MidiPartRigs.h"
#include "Q2Instance.h"
#include "Q2StreamManager.h"
#include "qxSharedTypes.h"

#include <cmath>
#include <limits>

namespace filtergroup_test {

using namespace miditest;
namespace FG = FilterGroupParameters;
namespace P = PatchParameters;

namespace {

using Rig = FamilyRig<FilterGroup>;

// Used as an Out level, NaN tells runSequence to skip the level check.
constexpr float kAny = std::numeric_limits<float>::quiet_NaN();

// Conditions are normalised over 15, triggers over 3 and key bounds over 127. For example,
// keyBound(64) is 64/127.
float condition(int c) { return norm(c, 15); }
float triggerOn(int t) { return norm(t, 3); }
float keyBound(int key) { return norm(key, 127); }

// One step of a sequence: a plain MIDI record, a note record, frames of
// time (run in blocks), or Smart Knob 1 moved (then one block).
struct Step {
    // Midi sends b0..b2 and checks the return value. Note calls sendNote with key b1, velocity b2,
    // level and pitch. Wait runs for the given seconds. Knob and Keyswitch change the PatchState
    // and then run one 512-frame block.
    enum Kind { Midi, Note, Wait, Knob, Keyswitch } kind = Midi;
    int b0 = 0, b1 = 0, b2 = 0;
    float level = 1.0f;
    int32_t pitch = 0;
    double seconds = 0.0;
    // Only Midi steps check this: it is the value send must return.
    bool returns = true;
};
Step midi(int b0, int b1, int b2, bool returns = true) { return {Step::Midi, b0, b1, b2, 1.0f, 0, 0.0, returns}; }
Step note(int key, int velocity, float level = 1.0f, int32_t pitch = 0)
{
    // b0 is set to 0x10, but runSequence reads only b1, b2, level and pitch for a Note step.
    return {Step::Note, 0x10, key, velocity, level, pitch, 0.0, true};
}
Step wait(double seconds) { return {Step::Wait, 0, 0, 0, 1.0f, 0, seconds, true}; }
// As long as one 512-frame block at 44.1 kHz.
Step block() { return wait(512.0 / 44100.0); }
// The knob value travels in the level field.
Step knob(float value) { return {Step::Knob, 0, 0, 0, value, 0, 0.0, true}; }
// The keyswitch number travels in b1.
Step keyswitch(int number) { return {Step::Keyswitch, 0, number, 0, 1.0f, 0, 0.0, true}; }

// A record expected at the child; for note records also level (kAny: not
// checked), pitch offset and one-shot flag.
struct Out {
    // Type, key and velocity are compared for every record. Level, pitch and oneShot are compared
    // only for note records (type 0x10).
    int type, key, velocity;
    float level = 1.0f;
    int32_t pitch = 0;
    int oneShot = 0;
};
Out on(int key, int velocity, float level = 1.0f, int32_t pitch = 0, int oneShot = 0)
{
    return {0x10, key, velocity, level, pitch, oneShot};
}
Out oneShot(int key, int velocity, float level) { return {0x10, key, velocity, level, 0, 1}; }
Out off(int key, int velocity = 0) { return {0x80, key, velocity}; }
Out cc(int number, int value) { return {0xB0, number, value}; }

// The parameters are applied in order before the first step, so a later entry overrides an earlier
// one for the same index.
struct SequenceCase {
    const char* what;
    std::vector<std::pair<int32_t, float>> parameters;
    std::vector<Step> steps;
    std::vector<Out> expected;
};

// Each case gets a fresh rig and a PatchState reset to defaults. The state is handed to the part
// before any parameter is set, and the Knob and Keyswitch steps later write into that same object.
void runSequence(const SequenceCase& c)
{
    Rig rig;
    PatchState state;
    state.reset();
    rig.part->setProperty(zel::fourCC("Q2ps"), &state, sizeof state);
    for (const auto& [index, value] : c.parameters)
        rig.set(index, value);
    int n = 0;
    for (const Step& s : c.steps) {
        switch (s.kind) {
        case Step::Midi:
            EXPECT_EQ(rig.send({s.b0, s.b1, s.b2}), s.returns) << c.what << ", step " << n;
            break;
        case Step::Note:
            rig.sendNote(s.b1, s.b2, s.level, s.pitch);
            break;
        case Step::Wait:
            rig.seconds(s.seconds);
            break;
        case Step::Knob:
            state.knobs[0] = s.level;
            // The change counter is bumped along with the knob value, so the group sees a new knob
            // change on the next block.
            ++state.knobChangeCounter;
            rig.run(512);
            break;
        case Step::Keyswitch:
            state.keyswitch = s.b1;
            rig.run(512);
            break;
        }
        ++n;
    }
    std::vector<Seen> seen;
    for (const Seen& s : rig.seen())
        if (s.type() != 0) // the bend record before any pitch information
            seen.push_back(s);
    // The record count must match exactly before any field is compared. A missing or extra record
    // fails the case at once.
    ASSERT_EQ(seen.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < seen.size(); ++i) {
        const Out& e = c.expected[i];
        const Seen& s = seen[i];
        EXPECT_EQ(s.type(), e.type) << c.what << ", record " << i;
        EXPECT_EQ(s.key(), e.key) << c.what << ", record " << i;
        EXPECT_EQ(s.velocity(), e.velocity) << c.what << ", record " << i;
        if (e.type != 0x10)
            continue;
        const NoteRecord r = s.note();
        // A level check allows 1e-4. Pitch offset and oneShot must match exactly.
        if (!std::isnan(e.level)) {
            EXPECT_NEAR(r.level, e.level, 1e-4f) << c.what << ", record " << i;
        }
        EXPECT_EQ(r.pitchOffset, e.pitch) << c.what << ", record " << i;
        EXPECT_EQ(r.oneShot, e.oneShot) << c.what << ", record " << i;
    }
}

// Level after a quarter second of the default 100 s level decay.
const float kQuarterSecond = float(1.0 / std::exp(std::log(5.0) * 0.25 / 100.0));

} // namespace

// The count is 35 fixed rows plus four sends of three rows each, 12 rows, for 47 in all. Both
// getNumParameters queries report it.
TEST(FilterGroup, IsBuiltInWithItsFortySevenParameters)
{
    expectBuiltIn("FilterGroup");
    Rig rig;
    EXPECT_EQ(rig.part->getNumParameters(true), 47);
    EXPECT_EQ(rig.part->getNumParameters(false), 47);
    std::vector<RowExpectation> rows = {
        {0, "Filtering", "Filtering Active", 0.0f, 0},
        {1, "Condition1", "Condition A", 0.0f, 16},
        {2, "RangeLow1", "Range A Low", 0.0f, 0},
        {3, "RangeHigh1", "Range A High", 1.0f, 0},
        {4, "FadeLow1", "Range A Fade Low", 0.0f, 0},
        {5, "FadeHigh1", "Range A Fade High", 0.0f, 0},
        {6, "Active1", "Range A Active", 1.0f, 0},
        {7, "CustomCC1", "Range A MIDI CC", 16.0f / 127.0f, 0},
        {8, "Condition2", "Condition B", 1.0f / 15.0f, 16},
        {9, "RangeLow2", "Range B Low", 0.0f, 0},
        {10, "RangeHigh2", "Range B High", 1.0f, 0},
        {11, "FadeLow2", "Range B Fade Low", 0.0f, 0},
        {12, "FadeHigh2", "Range B Fade High", 0.0f, 0},
        {13, "Active2", "Range B Active", 1.0f, 0},
        {14, "CustomCC2", "Range B MIDI CC", 19.0f / 127.0f, 0},
        {15, "Condition3", "Condition C", 0.0f, 16},
        {16, "RangeLow3", "Range C Low", 0.0f, 0},
        {17, "RangeHigh3", "Range C High", 1.0f, 0},
        {18, "FadeLow3", "Range C Fade Low", 0.0f, 0},
        {19, "FadeHigh3", "Range C Fade High", 0.0f, 0},
        {20, "Active3", "Range C Active", 0.0f, 0},
        {21, "CustomCC3", "Range C MIDI CC", 68.0f / 127.0f, 0},
        {22, "SendNoteOn", "Trigger On", 0.0f, 4},
        {23, "NoteOnVelocity", "Velocity Source", 0.0f, 2},
        {24, "HoldTimeToLevel", "Level Decay", 1.0f, 0},
        {25, "HoldTimeToVelocity", "Velocity Decay", 1.0f, 0},
        {26, "HoldTimeKeytrack", "Decay Keytrack", 0.0f, 0},
        {27, "Octave", "Octave", 0.5f, 0},
        {28, "Transpose", "Semi", 0.5f, 0},
        {29, "FineTune", "Fine Tune", 0.5f, 0},
        {30, "BendRangeUp", "Pitch Bend Up", 0.0f, 26},
        {31, "BendRangeDown", "Pitch Bend Down", 0.0f, 26},
        {32, "Level", "Level", 0.5f, 0},
        {33, "Pan", "Pan", 0.5f, 0},
        {34, "OutputBus", "Output", 0.0f, 33},
    };
    // Each send has On, Pre and Level rows starting at 35, so send k, row j is at 35 + 3k + j.
    // Send 3 Level, for example, is 35 + 6 + 2 = 43.
    for (int k = 0; k < 4; ++k) {
        static const char* ids[4][3] = {{"Send1On", "Send1Pre", "Send1Level"},
                                        {"Send2On", "Send2Pre", "Send2Level"},
                                        {"Send3On", "Send3Pre", "Send3Level"},
                                        {"Send4On", "Send4Pre", "Send4Level"}};
        static const char* labels[4][3] = {{"Send 1", "Send 1 Pre", "Send 1 Level"},
                                           {"Send 2", "Send 2 Pre", "Send 2 Level"},
                                           {"Send 3", "Send 3 Pre", "Send 3 Level"},
                                           {"Send 4", "Send 4 Pre", "Send 4 Level"}};
        for (int j = 0; j < 3; ++j)
            rows.push_back({35 + 3 * k + j, ids[k][j], labels[k][j], 0.0f, 0});
    }
    expectRows(*rig.part, rows);

    char text[32];
    // Checks the value-and-unit texts at the ends of four ranges: Level at 1.0, Level Decay at
    // 1.0, Octave at 1.0 and Semi at 0.0.
    const qxParameterType* level = rig.part->getParameterDescriptor(FG::Level)->type;
    level->getValueAndUnitText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "+12.0 dB");
    rig.part->getParameterDescriptor(FG::HoldTimeToLevel)->type->getValueAndUnitText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "100.00 s");
    rig.part->getParameterDescriptor(FG::Octave)->type->getValueAndUnitText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "+4 oct");
    rig.part->getParameterDescriptor(FG::Transpose)->type->getValueAndUnitText(text, sizeof text, 0.0f);
    EXPECT_STREQ(text, "-12 semi");
}

TEST(FilterGroup, SequencesOfEventsReachTheChildren)
{
    // Switches Filtering on and ranges A (Active1) and B (Active1 + 7) off. Range C is already off
    // by default, so every case starts with no active range.
    const std::vector<std::pair<int32_t, float>> open = {{FG::Filtering, 1.0f}, {FG::Active1, 0.0f}, {FG::Active1 + 7, 0.0f}};
    // Appends the case's own settings after the open ones so they take precedence.
    auto with = [&](std::vector<std::pair<int32_t, float>> more) {
        std::vector<std::pair<int32_t, float>> all = open;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // In the fade cases a fade spans 13 steps. For keys 60..100 with a low fade, key k gets (k -
    // 60)/13: 61 gives 1/13, 72 gives 12/13, and 73 is at full level, while 59, 60 and 101 don't
    // pass. Range C's high fade at 100 gives 94 a level of 6/13. For velocity 64..127 with a fade
    // of 27, velocity 110 gets (127 - 110)/27 = 17/27, while 63 and 127 are blocked.
    const SequenceCase cases[] = {
        {"no active range: every note passes, transposed",
         with({{FG::Octave, norm(5, 8)}, {FG::Transpose, norm(14, 24)}}),
         {note(60, 100, 0.5f, 3), midi(0x80, 60, 0), midi(0x90, 64, 90), midi(0x90, 64, 0), midi(0xB0, 7, 99)},
         {on(60, 100, 0.5f, 17), off(60), on(64, 90, 1.0f, 14), off(64), cc(7, 99)}},
        {"sustain pedal 0..64: passes after the first block, blocked while the pedal is down",
         with({{FG::Active1, 1.0f}, {FG::Condition1, condition(FG::SustainPedal)}, {FG::RangeHigh1, keyBound(64)}}),
         {midi(0x90, 60, 100), midi(0x80, 60, 0), block(), midi(0x90, 62, 100), midi(0xB0, 64, 100),
          midi(0x90, 64, 100), midi(0x80, 64, 0), midi(0xB0, 64, 20), midi(0x90, 65, 100)},
         {off(60), cc(64, 0), on(62, 100), cc(64, 100), off(64), cc(64, 20), on(65, 100)}},
        {"key 60..100 with a 10 % low fade",
         with({{FG::Active1, 1.0f}, {FG::RangeLow1, keyBound(60)}, {FG::RangeHigh1, keyBound(100)}, {FG::FadeLow1, 0.1f}}),
         {midi(0x90, 59, 100), midi(0x90, 60, 100), midi(0x90, 61, 100), midi(0x90, 72, 100), midi(0x90, 73, 100),
          midi(0x90, 100, 100), midi(0x90, 101, 100)},
         {on(61, 100, 1.0f / 13.0f), on(72, 100, 12.0f / 13.0f), on(73, 100), on(100, 100)}},
        {"range C's high fade follows a later high",
         with({{FG::Active1 + 14, 1.0f}, {FG::FadeHigh1 + 14, 0.1f}, {FG::RangeHigh1 + 14, keyBound(100)}}),
         {midi(0x90, 87, 100), midi(0x90, 94, 100), midi(0x90, 100, 100)},
         {on(87, 100), on(94, 100, 6.0f / 13.0f)}},
        {"an inverted range passes the outside",
         with({{FG::Active1, 1.0f}, {FG::RangeLow1, keyBound(100)}, {FG::RangeHigh1, keyBound(60)}}),
         {midi(0x90, 50, 100), midi(0x90, 60, 100), midi(0x90, 80, 100), midi(0x90, 100, 100), midi(0x90, 110, 100)},
         {on(50, 100), on(60, 100), on(100, 100), on(110, 100)}},
        {"\"Note Off\" waits for the pedal, then fires the latest first",
         with({{FG::SendNoteOn, triggerOn(FG::OnNoteOff)}, {FG::HoldTimeToVelocity, 0.5f}}),
         {midi(0xB0, 64, 127), midi(0x90, 60, 99), midi(0x90, 64, 90), wait(0.25), midi(0x80, 60, 0),
          midi(0x80, 64, 0), midi(0xB0, 64, 0), midi(0x90, 62, 80), midi(0x80, 62, 0)},
         {cc(64, 127), cc(64, 0), oneShot(64, 67, kQuarterSecond), oneShot(60, 74, kQuarterSecond),
          oneShot(62, 80, 1.0f)}},
        {"\"Key Up\" fires with the pedal down; an unknown key answers false",
         with({{FG::SendNoteOn, triggerOn(FG::OnKeyUp)}}),
         {midi(0xB0, 64, 127), midi(0x90, 60, 100), midi(0x80, 60, 0), midi(0x80, 70, 0, false),
          midi(0x90, 71, 0, false)},
         {cc(64, 127), oneShot(60, 100, 1.0f)}},
        {"legato interval blocks a phrase's first note and a repeated key",
         with({{FG::Active1, 1.0f}, {FG::Condition1, condition(FG::LegatoInterval)}}),
         {midi(0x90, 60, 100), midi(0x90, 64, 100), midi(0x80, 64, 0), midi(0x90, 64, 100), midi(0x80, 64, 0),
          midi(0x80, 60, 0), midi(0x90, 67, 100), midi(0x90, 55, 100)},
         {on(64, 100), off(64), off(64), off(60), on(55, 100)}},
        {"legato interval weighs the interval",
         with({{FG::Active1, 1.0f}, {FG::Condition1, condition(FG::LegatoInterval)}, {FG::RangeLow1, 0.5f},
               {FG::RangeHigh1, 1.0f}}),
         {midi(0x90, 60, 100), midi(0x90, 58, 100), midi(0x90, 62, 100)},
         {on(62, 100)}},
        {"\"Condition A True\" on Smart Knob 1 re-triggers the held keys once",
         with({{FG::Active1, 1.0f}, {FG::Condition1, condition(FG::SmartKnob1)}, {FG::RangeLow1, 0.5f},
               {FG::SendNoteOn, triggerOn(FG::OnConditionA)}}),
         {midi(0x90, 60, 100), midi(0x90, 64, 80), knob(0.7f), knob(0.9f), knob(0.2f), knob(0.8f), midi(0x80, 60, 0)},
         // the second time after four blocks: velocity decayed by 100 s
         {oneShot(60, 100, kAny), oneShot(64, 80, kAny), oneShot(60, 99, kAny), oneShot(64, 79, kAny)}},
        {"playing speed: a key struck again within a second is blocked",
         with({{FG::Active1, 1.0f}, {FG::Condition1, condition(FG::PlayingSpeed)}, {FG::RangeLow1, 0.5f}}),
         {midi(0x90, 60, 100), wait(0.5), midi(0x90, 60, 90), wait(1.5), midi(0x90, 60, 80), midi(0x90, 61, 70)},
         {on(60, 100), on(60, 80), on(61, 70)}},
        {"keyswitch 0..2 (32 x the bound); a keyswitch of none changes nothing",
         with({{FG::Active1, 1.0f}, {FG::Condition1, condition(FG::Keyswitch)}, {FG::RangeHigh1, 2.0f / 32.0f}}),
         {midi(0x90, 60, 100), keyswitch(1), midi(0x90, 61, 100), keyswitch(5), midi(0x90, 62, 100), keyswitch(-1),
          midi(0x90, 63, 100), keyswitch(2), midi(0x90, 64, 100)},
         {on(61, 100), on(64, 100)}},
        {"held notes: at most two already down",
         with({{FG::Active1, 1.0f}, {FG::Condition1, condition(FG::HeldNotes)}, {FG::RangeHigh1, 0.2f}}),
         {midi(0x90, 60, 100), midi(0x90, 62, 100), midi(0x90, 64, 100), midi(0x90, 65, 100), midi(0xB0, 123, 0),
          midi(0x90, 67, 100)},
         {on(60, 100), on(62, 100), on(64, 100), cc(123, 0), on(67, 100)}},
        {"velocity 64..127 with a high fade",
         with({{FG::Active1 + 7, 1.0f}, {FG::RangeLow1 + 7, keyBound(64)}, {FG::FadeHigh1 + 7, norm(27, 127)}}),
         {midi(0x90, 60, 63), midi(0x90, 61, 64), midi(0x90, 62, 100), midi(0x90, 63, 110), midi(0x90, 64, 127)},
         {on(61, 64), on(62, 100), on(63, 110, 17.0f / 27.0f)}},
    };
    // Each case runs on its own rig. For example, the first case's Octave of 5 of 8 and Semi of 14
    // of 24 add 12 + 2 = 14 semitones, turning the note's pitch offset of 3 into 17.
    for (const SequenceCase& c : cases)
        runSequence(c);
}

// Each case holds one key for a set time, releases it, and reads the single one-shot note fired on
// Key Up.
TEST(FilterGroup, ReleaseTriggersDecayWithHeldTime)
{
    // Key Up; level and velocity decay of 1 s (normalised 0.5).
    const struct {
        int key;
        float keytrack;
        double held;
        float level;
        int velocity; // from 100
    } cases[] = {
        {60, 0.0f, 1.0, 0.2f, 0},                   // one fifth after Level Decay seconds
        {60, 0.0f, 0.5, 0.4472136f, 50},            // 1 / sqrt(5)
        {72, 1.0f, 0.5, 0.2f, 0},                   // an octave up with full keytrack: twice as fast
        {48, 1.0f, 1.0, 0.4472136f, 50},            // an octave down: half as fast
        {60, 0.0f, 0.0, 1.0f, 100},
    };
    // A fresh rig per case, with both ranges off so the note always passes and only the decays are
    // measured.
    for (const auto& c : cases) {
        Rig rig;
        rig.set(FG::Filtering, 1.0f);
        rig.set(FG::Active1, 0.0f);
        rig.set(FG::Active1 + 7, 0.0f);
        rig.set(FG::SendNoteOn, triggerOn(FG::OnKeyUp));
        rig.set(FG::HoldTimeToLevel, 0.5f);
        rig.set(FG::HoldTimeToVelocity, 0.5f);
        rig.set(FG::HoldTimeKeytrack, c.keytrack);
        rig.send({0x90, c.key, 100});
        rig.seconds(c.held);
        rig.send({0x80, c.key, 0});
        // With a hold of 0 no block runs, so only the one-shot record is seen.
        ASSERT_EQ(rig.seen().size(), c.held > 0.0 ? 2u : 1u) << "after a block, the empty bend record first";
        const NoteRecord n = rig.seen().back().note();
        EXPECT_NEAR(n.level, c.level, 2e-4f) << "key " << c.key << " held " << c.held;
        // Velocity is allowed to differ by 1 to absorb rounding.
        EXPECT_NEAR(n.velocity, c.velocity, 1) << "key " << c.key << " held " << c.held;
        EXPECT_EQ(n.oneShot, 1);
    }
}

// Velocity source 0 keeps the note-on velocity of 100, and 1 takes the release velocity of 40. A
// release velocity of 0 falls back to 100.
TEST(FilterGroup, VelocitySourceNoteOffTakesTheReleaseVelocity)
{
    for (const auto& [source, release, expected] : {std::tuple{0.0f, 40, 100}, {1.0f, 40, 40}, {1.0f, 0, 100}}) {
        Rig rig;
        rig.set(FG::Filtering, 1.0f);
        rig.set(FG::SendNoteOn, triggerOn(FG::OnKeyUp));
        rig.set(FG::NoteOnVelocity, source);
        rig.send({0x90, 60, 100});
        rig.send({0x80, 60, release});
        ASSERT_EQ(rig.seen().size(), 1u);
        EXPECT_EQ(rig.seen()[0].velocity(), expected) << "source " << source << ", release " << release;
    }
}

// The first block sends the empty saved bend record, type 0. After that, each tuning change must
// resend the last bend once, at the next block.
TEST(FilterGroup, TuningChangesResendTheLastBendNextBlock)
{
    Rig rig;
    rig.run(512);
    ASSERT_EQ(rig.seen().size(), 1u) << "after prepare: the empty saved record";
    EXPECT_EQ(rig.seen()[0].type(), 0);
    rig.seen().clear();

    PitchRecord bend;
    bend.type = 0x30;
    bend.rangeUp = 2;
    bend.rangeDown = 3;
    bend.position = 0.5f;
    bend.pitchOffset = 0.25f;
    // Fine Tune is in semitone units here: 0.75 is +0.5 semitone, so the bend's offset of 0.25
    // leaves as 0.75.
    rig.part->setParameter(FG::FineTune, 0.75f); // +50 cents
    rig.part->midiEvent(bend.bytes(), 0, 0);
    ASSERT_EQ(rig.seen().size(), 1u);
    EXPECT_FLOAT_EQ(rig.seen()[0].pitch().pitchOffset, 0.75f) << "fine tune added on the way";
    EXPECT_FLOAT_EQ(rig.seen()[0].pitch().position, 0.5f);

    // Fine Tune 0.25 is -0.5 semitone, giving 0.25 - 0.5 = -0.25. The bend range rows use step 0
    // for "-", and step n gives n - 1 semitones, so 13 gives 12 and 1 gives 0.
    const struct {
        int32_t index;
        float value;
        int up, down;
        float offset;
    } changes[] = {
        {FG::FineTune, 0.25f, 2, 3, -0.25f},
        {FG::BendRangeUp, norm(13, 25), 12, 3, -0.25f},
        {FG::BendRangeDown, norm(1, 25), 12, 0, -0.25f},
        {FG::BendRangeUp, 0.0f, 2, 0, -0.25f}, // "-" keeps the record's own range
    };
    for (const auto& c : changes) {
        rig.seen().clear();
        rig.set(c.index, c.value);
        EXPECT_TRUE(rig.seen().empty()) << "waits for the block";
        // Two blocks run, but the resend must appear only once.
        rig.run(64);
        rig.run(64);
        ASSERT_EQ(rig.seen().size(), 1u) << "sent once";
        const PitchRecord p = rig.seen()[0].pitch();
        EXPECT_EQ(p.type, 0x30);
        EXPECT_EQ(p.rangeUp, c.up);
        EXPECT_EQ(p.rangeDown, c.down);
        EXPECT_FLOAT_EQ(p.pitchOffset, c.offset);
        EXPECT_FLOAT_EQ(p.position, 0.5f);
    }
}

// Level 0.5 gives a gain of 1, 1.0 gives 4 and 0.25 gives 0.25. Pan 0 is the far end, and
// OutputBus step 3 selects bus 3.
TEST(FilterGroup, LevelDrivesTheOutputStage)
{
    Rig rig;
    EXPECT_FLOAT_EQ(rig.part->getOutput().getLevel(), 1.0f) << "normalised 0.5";
    rig.set(FG::Level, 1.0f);
    EXPECT_FLOAT_EQ(rig.part->getOutput().getLevel(), 4.0f);
    rig.set(FG::Level, 0.25f);
    EXPECT_FLOAT_EQ(rig.part->getOutput().getLevel(), 0.25f);
    rig.set(FG::Pan, 0.0f);
    EXPECT_FLOAT_EQ(rig.part->getOutput().getPan(), 0.0f);
    rig.set(FG::OutputBus, norm(3, 32));
    EXPECT_EQ(rig.part->getOutput().getOutputBus(), 3);
    // The send rows are On, Pre and Level, so Send1On + 3 is Send2On and Send1On + 5 is
    // Send2Level. The output stage counts sends from 0, so send 2 is index 1.
    rig.set(FG::Send1On + 3, 1.0f);
    rig.set(FG::Send1On + 5, 0.5f); // send 2 level
    EXPECT_GT(rig.part->getOutput().getTargetSend(1), 0.0f);
    EXPECT_EQ(rig.part->getOutput().getTargetSend(0), 0.0f);
}

// A Sustain Pedal condition on range A switches that instance's bound rows to the controller type,
// so the stored 64 reads as 64/127 and is saved back as 64. The second group and the shared table
// keep their own types.
TEST(FilterGroup, BoundsShowTheUnitsOfTheirConditionPerInstance)
{
    MidiPatchRig rig("<Q2Part Type=\"FilterGroup\"><Condition1>Sustain Pedal</Condition1>"
                    "<RangeHigh1>64</RangeHigh1></Q2Part><Q2Part Type=\"FilterGroup\"/>");
    auto& pedal = rig.partAs<FilterGroup>(0);
    auto& other = rig.partAs<FilterGroup>(1);
    EXPECT_EQ(pedal.getParameterDescriptor(FG::RangeLow1)->type, &ModuleTypes::filterGroupController());
    EXPECT_EQ(pedal.getParameterDescriptor(FG::RangeHigh1)->type, &ModuleTypes::filterGroupController());
    EXPECT_NEAR(pedal.getParameter(FG::RangeHigh1), 64.0f / 127.0f, 1e-6f) << "read in pedal units";
    EXPECT_EQ(other.getParameterDescriptor(FG::RangeLow1)->type, &EngineTypes::key()) << "this instance only";
    EXPECT_EQ(FG::table()[FG::RangeLow1].type, &EngineTypes::percent()) << "the shared rows stay";
    int32_t length = 0;
    char* xml = rig.patch->getPartState(0, &length, false);
    ASSERT_NE(xml, nullptr);
    EXPECT_NE(std::string(xml, size_t(length)).find("<RangeHigh1>64</RangeHigh1>"), std::string::npos);
    // getPartState hands back a buffer that this test frees with delete[].
    delete[] xml;

    const struct {
        int c;
        const qxParameterType* type;
    } types[] = {{FG::Key, &EngineTypes::key()},
                 {FG::Velocity, &ModuleTypes::filterGroupController()},
                 {FG::SoftPedal, &ModuleTypes::filterGroupController()},
                 {FG::PlayingSpeed, &ModuleTypes::filterGroupHoldTime()},
                 {FG::LegatoInterval, &ModuleTypes::filterGroupLegatoInterval()},
                 {FG::HeldNotes, &ModuleTypes::filterGroupHeldNotes()},
                 {FG::RandomValue, &EngineTypes::percent()},
                 {FG::SmartKnob6, &EngineTypes::percent()},
                 {FG::Keyswitch, &ModuleTypes::filterGroupKeyswitch()}};
    // Range C (offset 14) changes its bound types with its condition, while its fades stay
    // percent.
    for (const auto& t : types) {
        other.setParameter(FG::Condition1 + 14, condition(t.c));
        EXPECT_EQ(other.getParameterDescriptor(FG::RangeLow1 + 14)->type, t.type) << "condition " << t.c;
        EXPECT_EQ(other.getParameterDescriptor(FG::RangeHigh1 + 14)->type, t.type) << "condition " << t.c;
        EXPECT_EQ(other.getParameterDescriptor(FG::FadeLow1 + 14)->type, &EngineTypes::percent());
    }
}

// Property 48 returns 12 bytes, three floats for key, velocity and interval, each -1 until a value
// has been evaluated.
TEST(FilterGroup, DisplayPositionsFollowTheEvaluatedValues)
{
    Rig rig;
    int32_t size = 0;
    const auto* positions = static_cast<const float*>(rig.part->getProperty(48, &size));
    ASSERT_EQ(size, 12);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(positions[r], -1.0f) << "no value yet";
    rig.set(FG::Filtering, 1.0f);
    rig.set(FG::Active1 + 14, 1.0f);
    // A Legato Interval on range C: pressing 52 after 64 gives an interval of -12, shown as -12/48
    // + 0.5 = 0.25.
    rig.set(FG::Condition1 + 14, condition(FG::LegatoInterval));
    rig.send({0x90, 64, 127});
    rig.send({0x90, 52, 100});
    positions = static_cast<const float*>(rig.part->getProperty(48, &size));
    EXPECT_FLOAT_EQ(positions[0], 52.0f / 127.0f);
    EXPECT_FLOAT_EQ(positions[1], 100.0f / 127.0f);
    EXPECT_FLOAT_EQ(positions[2], -12.0f / 48.0f + 0.5f);
    // An unknown property number returns null and sets the size to 0.
    EXPECT_EQ(rig.part->getProperty(47, &size), nullptr);
    EXPECT_EQ(size, 0);
}

// With Filtering off (its default), even a velocity range that would block everything lets all
// notes through. Transpose step 9 of 24 is -3, so pitch offset 4 becomes 1.
TEST(FilterGroup, FilteringOffPassesEverythingTransposed)
{
    Rig rig;
    EXPECT_FALSE(rig.part->isFiltering()) << "prepare applied the default Off";
    rig.set(FG::Transpose, norm(9, 24)); // -3
    rig.set(FG::Condition1, condition(FG::Velocity));
    rig.set(FG::RangeLow1, 1.0f); // would block everything
    rig.sendNote(60, 100, 0.5f, 4);
    rig.send({0x90, 61, 90});
    rig.send({0x80, 61, 0});
    // 0x13 has channel bits, so it passes unchanged rather than being read as a note record.
    rig.send({0x13, 62, 90}); // a channel in the type: not a note record here
    ASSERT_EQ(rig.seen().size(), 4u);
    const NoteRecord n = rig.seen()[0].note();
    EXPECT_EQ(n.pitchOffset, 1);
    EXPECT_FLOAT_EQ(n.level, 0.5f);
    EXPECT_EQ(rig.seen()[1].type(), 0x90);
    EXPECT_EQ(rig.seen()[2].type(), 0x80);
    EXPECT_EQ(rig.seen()[3].type(), 0x13);
}

// Records with channel bits pass untouched. Keys above 127 are dropped, but send still returns
// true, and neither the key list nor the held keys gain an entry.
TEST(FilterGroup, TypesAreComparedExactlyAndKeysChecked)
{
    Rig rig;
    rig.set(FG::Filtering, 1.0f);
    rig.set(FG::Active1, 0.0f);
    rig.set(FG::Active1 + 7, 0.0f);
    EXPECT_TRUE(rig.send({0x91, 60, 100}));
    EXPECT_TRUE(rig.send({0x81, 60, 0}));
    EXPECT_TRUE(rig.sendNote(200, 100));
    EXPECT_TRUE(rig.send({0x90, 128, 100}));
    EXPECT_TRUE(rig.send({0x80, 255, 0}));
    ASSERT_EQ(rig.seen().size(), 2u) << "records with a channel pass as they are; keys above 127 are dropped";
    EXPECT_EQ(rig.seen()[0].type(), 0x91);
    EXPECT_EQ(rig.seen()[1].type(), 0x81);
    EXPECT_EQ(rig.part->keyList().count, 0);
    EXPECT_EQ(rig.part->heldKeys().count, 0);
}

// Range A draws a random value that must fall in 0..50 %. Groups a and b start from the same seed.
// Between each of b's notes, group c also handles a note.
TEST(FilterGroup, RandomValuesComeFromTheGroupsOwnGenerator)
{
    // Range A: Random Value 0..50 %. Two groups with the same seed pass the
    // same notes, however their calls interleave with another group's.
    auto pattern = [](Rig& rig, Rig* noise) {
        std::string passed;
        for (int i = 0; i < 64; ++i) {
            if (noise)
                noise->send({0x90, 40 + i % 20, 100});
            const size_t before = rig.seen().size();
            rig.send({0x90, 60, 100});
            rig.send({0x80, 60, 0});
            // A '1' means both the note-on and the note-off reached the child.
            passed += rig.seen().size() - before == 2 ? '1' : '0';
        }
        return passed;
    };
    auto configure = [](Rig& rig) {
        rig.set(FG::Filtering, 1.0f);
        rig.set(FG::Active1 + 7, 0.0f);
        rig.set(FG::Condition1, condition(FG::RandomValue));
        rig.set(FG::RangeHigh1, 0.5f);
        rig.part->random().seed(7);
    };
    Rig a, b, c;
    configure(a);
    configure(b);
    configure(c);
    const std::string alone = pattern(a, nullptr);
    // b's pattern must equal a's even with c interleaved, so each group has its own generator.
    EXPECT_EQ(pattern(b, &c), alone);
    // Both outcomes must occur, so the condition really filters.
    EXPECT_NE(alone.find('0'), std::string::npos);
    EXPECT_NE(alone.find('1'), std::string::npos);
}

// A child that claims a signal writes its tone into the group's buffers. The group then mixes them
// through its output stage into the caller's channels.
TEST(FilterGroup, ChildrenRenderIntoTheGroupsBuffersAndMixThroughItsStage)
{
    MidiPatchRig rig("<Q2Part Type=\"FilterGroup\" Children=\"1\"/><Q2Part Type=\"MidiRecorder\"/>");
    for (int i = 0; i < 24; ++i)
        rig.block(); // the child's fade-in ends
    auto& group = rig.partAs<FilterGroup>(0);
    auto& child = rig.partAs<Recorder>(1);
    child.claimsSignal = true;
    child.tone = 0.25f;
    child.toneChannels = 8;

    std::vector<float> out[8];
    float* channels[8];
    for (int c = 0; c < 8; ++c) {
        out[c].assign(MidiPatchRig::kBlock, 0.0f);
        channels[c] = out[c].data();
    }
    auto render = [&](uint32_t flagsIn) {
        for (auto& o : out)
            std::fill(o.begin(), o.end(), 0.0f);
        uint32_t flags = flagsIn;
        group.process(nullptr, channels, MidiPatchRig::kBlock, &flags, 0);
        return flags;
    };

    const struct {
        uint32_t bits;
        int channels;
    } layouts[] = {{0, 2}, {0x00100000, 4}, {0x00300000, 5}, {0x00700000, 6}, {0x00F00000, 8}, {0x00800000, 8}};
    // Each layout's channel bits decide how many channels carry the tone. For example, 0x00300000
    // fills five channels with 0.25 and leaves channels 5 to 7 at 0.
    for (const auto& l : layouts) {
        child.channelBits = l.bits;
        child.toneChannels = l.channels;
        const uint32_t flags = render(0x23);
        EXPECT_EQ(child.seenFlags, 0x23u) << "the children start silent, keeping bit 5";
        // 0x23 is 0x20 | 0x02 | 0x01. The group's output keeps 0x21 and the children's channel
        // bits, and drops 0x02.
        EXPECT_EQ(flags, (0x21u | l.bits)) << "output to the patch: signal and the children's channel bits";
        for (int c = 0; c < 8; ++c)
            EXPECT_NEAR(out[c][5], c < l.channels ? 0.25f : 0.0f, 1e-5f) << "channel " << c << ", bits " << l.bits;
    }
    // A silent child on two channels must find the group's buffers empty from the previous render.
    child.channelBits = 0;
    child.tone = 0.0f;
    render(0x23);
    EXPECT_EQ(out[0][7], 0.0f) << "the group's buffers were cleared after use";

    child.tone = 0.25f;
    // Routed to bus 2, the group leaves the caller's channels at 0 and returns the flags
    // unchanged.
    group.setParameter(FG::OutputBus, norm(2, 32));
    EXPECT_EQ(render(0x23), 0x23u) << "another output leaves the caller's flags";
    EXPECT_EQ(out[0][5], 0.0f);

    group.setParameter(FG::OutputBus, 0.0f);
    render(0x23); // a new output: the gains jump
    // Level 1.0 sets a target gain of 4. Since one block only ramps toward it, the current and
    // target gains differ afterwards.
    group.setParameter(FG::Level, 1.0f);
    render(0x23);
    EXPECT_NE(group.getOutput().getCurrentLeft(), group.getOutput().getTargetLeft()) << "a block ramps";
    child.claimsSignal = false;
    EXPECT_EQ(render(0x23), 0x23u);
    EXPECT_EQ(group.getOutput().getCurrentLeft(), group.getOutput().getTargetLeft())
        << "silent children: the ramps only settle";
    EXPECT_EQ(out[0][5], 0.0f);
}

// A full instance at 48 kHz with 128-frame blocks. Send 2 is on, pre-fader, at 0.5, and the
// child's tone is 0.5, so send bus 1 must carry 0.25 while bus 0 stays silent.
TEST(FilterGroup, SendsReachTheInstancesSendBuses)
{
    registerParts();
    qxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(128);
    info.setNumInputs(2);
    info.setNumOutputs(2);
    Q2Instance instance(nullptr, &info);
    instance.prepare(nullptr);
    const std::string xml = "<Q2Patch><Q2Part Type=\"FilterGroup\" Children=\"1\"><Send2On>1</Send2On>"
                            "<Send2Pre>1</Send2Pre><Send2Level>0.5</Send2Level></Q2Part>"
                            "<Q2Part Type=\"MidiRecorder\"/></Q2Patch>";
    Q2Patch* patch = instance.createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(patch, nullptr);
    instance.addPatch(patch);
    auto& child = *dynamic_cast<Recorder*>(patch->getPart(1));
    child.claimsSignal = true;
    child.tone = 0.5f;
    std::vector<float> host[2] = {std::vector<float>(128), std::vector<float>(128)};
    float* channels[2] = {host[0].data(), host[1].data()};
    // Twenty-four blocks let the child's fade-in end before the buses are read.
    for (int i = 0; i < 24; ++i) {
        uint32_t flags = 0;
        instance.process(nullptr, channels, 128, &flags, 0);
    }
    const Q2StreamManager::SendBus& send = instance.getStreamManager()->sendBuses[1];
    ASSERT_NE(send.channels[0], nullptr);
    EXPECT_NEAR(send.channels[0][64], 0.25f, 1e-4f) << "pre-fader send 2 at half level";
    EXPECT_EQ(instance.getStreamManager()->sendBuses[0].channels[0][64], 0.0f);
}

// Patch-level settings are set on the source patch's own slot. Property 49 with the source pointer
// only stores them, and the part-list property with the group's own entry applies them.
TEST(FilterGroup, ReceivedSettingsApplyAtTheNextPartList)
{
    MidiPatchRig rig("<Q2Part Type=\"FilterGroup\" Children=\"1\"/><Q2Part Type=\"MidiRecorder\"/>");
    rig.block();
    Q2Patch& source = *rig.patch;
    PartSlot* self = source.getSelfSlot();
    const std::pair<int32_t, float> settings[] = {
        {P::Octave, 0.75f}, {P::Transpose, 0.25f}, {P::FineTune, 0.6f}, {P::BendRangeUp, 0.5f},
        {P::Level, 0.3f},   {P::Pan, 0.2f},        {P::OutputBus, 0.5f}, {P::Send1On, 1.0f},
        {P::KeyLow, 0.25f}, {P::KeyLowFade, 0.05f}, {P::KeyHigh, 0.75f}, {P::KeyHighFade, 0.1f},
        {P::VelLow, 0.0f},  {P::VelLowFade, 0.0f},  {P::VelHigh, 1.0f},  {P::VelHighFade, 0.0f}};
    for (const auto& [index, value] : settings)
        source.setPartParameter(self, uint32_t(index), value);

    auto& group = rig.partAs<FilterGroup>(0);
    ASSERT_TRUE(group.setProperty(49, &source, sizeof(void*)));
    EXPECT_EQ(group.getParameter(FG::Filtering), 0.0f) << "pending until the part list comes";
    ASSERT_TRUE(group.setProperty(zel::fourCC("Q2pc"), group.getOwnEntry(), sizeof(PartEntry)));

    // Octave, Semi, Fine Tune, Bend Up and Bend Down copy one for one.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(group.getParameter(FG::Octave + i), source.getParameter(P::Octave + i)) << i;
    // Level + i covers Level, Pan, Output and the twelve send rows. The output row (i == 2) stays
    // 0 rather than taking the source's 0.5.
    for (int i = 0; i < 15; ++i) {
        const float expected = i == 2 ? 0.0f : source.getParameter(P::Level + i);
        EXPECT_EQ(group.getParameter(FG::Level + i), expected) << FG::Level + i;
    }
    EXPECT_EQ(group.getParameter(FG::Filtering), 1.0f);
    EXPECT_EQ(group.getParameter(FG::Active1), 1.0f);
    EXPECT_EQ(group.getParameter(FG::Condition1), 0.0f);
    // The key window becomes range A with condition 0, copying low, high and both fades.
    EXPECT_EQ(group.getParameter(FG::RangeLow1), source.getParameter(P::KeyLow));
    EXPECT_EQ(group.getParameter(FG::FadeLow1), source.getParameter(P::KeyLowFade));
    EXPECT_EQ(group.getParameter(FG::RangeHigh1), source.getParameter(P::KeyHigh));
    EXPECT_EQ(group.getParameter(FG::FadeHigh1), source.getParameter(P::KeyHighFade));
    EXPECT_EQ(group.getParameter(FG::Active1 + 7), 0.0f) << "the full velocity window switches range B off";
    // The group's change of Filtering also shows in the patch's copy of the parameter.
    EXPECT_EQ(source.getPartParameter(0, FG::Filtering), 1.0f) << "set through the patch";
    EXPECT_TRUE(group.getOutput().getOutputBus() == 0);

    // A second part list does not apply the settings again, and a null source or an unknown
    // property returns false.
    group.setParameter(FG::Filtering, 0.0f);
    group.setProperty(zel::fourCC("Q2pc"), group.getOwnEntry(), sizeof(PartEntry));
    EXPECT_EQ(group.getParameter(FG::Filtering), 0.0f) << "applied once";
    EXPECT_FALSE(group.setProperty(49, nullptr, 0));
    EXPECT_FALSE(group.setProperty(zel::fourCC("what"), nullptr, 0));
}

// With a full key window and a velocity window starting at 0.4 with a high fade, range A goes off
// and range B comes on. Condition B is set to the normalised 0.069, and its bounds copy the
// velocity settings.
TEST(FilterGroup, ReceivedVelocityWindowBecomesRangeB)
{
    MidiPatchRig rig("<Q2Part Type=\"FilterGroup\"/>");
    rig.block();
    PartSlot* self = rig.patch->getSelfSlot();
    for (const auto& [index, value] : {std::pair{P::KeyLow, 0.0f}, {P::KeyLowFade, 0.0f}, {P::KeyHigh, 1.0f},
                                       {P::KeyHighFade, 0.0f}, {P::VelLow, 0.4f}, {P::VelHighFade, 0.2f}})
        rig.patch->setPartParameter(self, uint32_t(index), value);
    auto& group = rig.partAs<FilterGroup>(0);
    group.setProperty(zel::fourCC("reci"), rig.patch, sizeof(void*));
    group.setProperty(zel::fourCC("Q2pc"), group.getOwnEntry(), sizeof(PartEntry));
    EXPECT_EQ(group.getParameter(FG::Active1), 0.0f);
    EXPECT_EQ(group.getParameter(FG::Active1 + 7), 1.0f);
    EXPECT_EQ(group.getParameter(FG::Filtering), 1.0f);
    EXPECT_FLOAT_EQ(group.getParameter(FG::Condition1 + 7), 0.069f);
    EXPECT_EQ(group.getParameter(FG::RangeLow1 + 7), rig.patch->getParameter(P::VelLow));
    EXPECT_EQ(group.getParameter(FG::FadeHigh1 + 7), rig.patch->getParameter(P::VelHighFade));
}

// The first scope covers 90 note records, pedal down and up (firing the Note Off triggers), a knob
// change, a keyswitch, blocks and a Fine Tune change.
TEST(FilterGroup, AudioThreadPathsAllocateNothing)
{
    Rig rig;
    PatchState state;
    state.reset();
    rig.part->setProperty(zel::fourCC("Q2ps"), &state, sizeof state);
    rig.set(FG::Filtering, 1.0f);
    rig.set(FG::Condition1, condition(FG::PlayingSpeed));
    rig.set(FG::Condition1 + 14, condition(FG::SmartKnob1));
    rig.set(FG::Active1 + 14, 1.0f);
    rig.set(FG::SendNoteOn, triggerOn(FG::OnNoteOff));
    {
        zel::test::NoAllocationScope scope("filter group");
        rig.send({0xB0, 64, 127});
        for (int key = 20; key < 110; ++key)
            rig.sendNote(key, 100);
        for (int key = 20; key < 110; ++key)
            rig.send({0x80, key, 0});
        state.knobs[0] = 0.5f;
        ++state.knobChangeCounter;
        state.keyswitch = 3;
        rig.run(2048);
        rig.send({0xB0, 64, 0});
        rig.set(FG::FineTune, 0.2f);
        rig.run(512);
    }
    // A second patch has the group over a SustainResonance that owns the recorder, so notes and
    // audio pass through two levels.
    MidiPatchRig patch("<Q2Part Type=\"FilterGroup\" Children=\"2\"><Filtering>1</Filtering></Q2Part>"
                      "<Q2Part Type=\"SustainResonance\" Children=\"1\"/><Q2Part Type=\"MidiRecorder\"/>");
    patch.block();
    auto& recorder = patch.partAs<Recorder>(2);
    recorder.claimsSignal = true;
    recorder.tone = 0.1f;
    EXPECT_NO_ALLOCATION({
        patch.midi(0x90, 60, 100);
        patch.midi(0xB0, 64, 127);
        patch.block();
        patch.midi(0x80, 60, 0);
        patch.midi(0xB0, 64, 0);
        patch.block();
    });
    int notes = 0;
    for (const Seen& s : recorder.seen)
        notes += s.type() == 0x10 ? 1 : 0;
    // Exactly one note record must reach the recorder through both parts, and the host channel
    // must carry sound.
    EXPECT_EQ(notes, 1) << "through the group and the sustain resonance";
    EXPECT_GT(std::fabs(patch.host[0][10]), 0.0f) << "the group's output reached the patch";
}

} // namespace filtergroup_test
