/*
 * Tests four MIDI processors that the factory builds. MidiTransformer maps one kind of event
 * through a four-point curve, with optional random offset and smoothing, and can convert the
 * result into another kind. MidiChord turns one note into up to six note records, each with its
 * own semitone, cent and velocity offsets. Thru passes everything and counts activity for a
 * display. ControllerToNote plays notes when pedal controllers cross the middle, and from a user
 * controller or trigger. Each test drives a FamilyRig or a whole patch and checks forwarded
 * records, parameter rows, display properties, out-of-range input and that audio-thread paths do
 * not allocate.
 */
#include "ControllerToNote.h"
#include "MidiChord.h"
#include "MidiTransformer.h"
#include "TimedPatch.h"

namespace transformers_test {

using namespace miditest;
namespace MT = MidiTransformerParameters;
namespace MC = MidiChordParameters;
namespace CN = ControllerToNoteParameters;

namespace {

// Reads a property as text. A null pointer becomes "<null>", so a missing text is told apart from
// an empty one.
std::string textOf(qxDSP& part, uint32_t id)
{
    int32_t size = 0;
    const char* text = static_cast<const char*>(part.getProperty(id, &size));
    return text ? std::string(text) : std::string("<null>");
}

} // namespace

TEST(MidiTransformer, IsBuiltInWithItsCurve)
{
    expectBuiltInAs("MidiTransformer", Q2Factory::MidiProcessor);
    FamilyRig<MidiTransformer> rig;
    EXPECT_EQ(rig.part->getNumParameters(false), 13);
    // Input's default 0.125 is norm(1, 8), the choice shown as Note Vel. The curve points default
    // to the diagonal, so values pass unchanged.
    expectRows(*rig.part, {{0, "Input", "Input", 0.125f, 9},
                           {1, "Random", "Random", 0.0f, 0},
                           {2, "Smooth", "Smooth", 0.0f, 0},
                           {3, "Convert", "Convert", 0.0f, 4},
                           {4, "Output", "Output", 0.5f, 9},
                           {5, "X0", "X0", 0.0f, 0},
                           {6, "Y0", "Y0", 0.0f, 0},
                           {7, "X1", "X1", 0.3f, 0},
                           {8, "Y1", "Y1", 0.3f, 0},
                           {9, "X2", "X2", 0.7f, 0},
                           {10, "Y2", "Y2", 0.7f, 0},
                           {11, "X3", "X3", 1.0f, 0},
                           {12, "Y3", "Y3", 1.0f, 0}});
    EXPECT_STREQ(rig.part->getParameterDescriptor(MT::Input)->help, "Type of event to transform");
    char text[32];
    rig.part->getParameterDescriptor(MT::Input)->type->getValueText(text, sizeof text, 0.125f);
    EXPECT_STREQ(text, "Note Vel");
}

TEST(MidiTransformer, CurveMapsRewritesAndConverts)
{
    // Convert norm(1, 3) switches output to the Output kind, so the wheel becomes controller 64
    // and controller 7 becomes channel pressure. Bend bytes 0x00, 0x7F give 127 x 128 - 8192 =
    // 8064, which is already the top value. X0 at 0.2 puts velocity 1 below the curve's first
    // point, so the note is dropped.
    const struct {
        const char* what;
        std::vector<std::pair<int32_t, float>> settings;
        std::vector<int> input; // three MIDI bytes, or a note record for {0x10, key, velocity}
        std::vector<std::vector<int>> expected; // type, data 1, data 2 of each forwarded record
    } cases[] = {
        {"default curve passes velocity 64", {}, {0x10, 60, 64}, {{0x10, 60, 64}}},
        {"velocity 127 stays", {}, {0x10, 60, 127}, {{0x10, 60, 127}}},
        {"X0 20 % drops velocity 1", {{MT::X0, 0.2f}}, {0x10, 60, 1}, {}},
        {"a flat top segment", {{MT::Y2, 1.0f}}, {0x10, 60, 127}, {{0x10, 60, 127}}},
        {"Y1 raises the lower segment", {{MT::Y1, 0.6f}}, {0x10, 60, 20}, {{0x10, 60, 38}}},
        {"note-offs pass", {}, {0x80, 60, 0}, {{0x80, 60, 0}}},
        {"mod wheel to sustain", {{MT::Input, norm(4, 8)}, {MT::Output, norm(6, 8)}, {MT::Convert, norm(1, 3)}},
         {0xB0, 1, 127}, {{0xB0, 64, 127}}},
        {"expression is controller 7", {{MT::Input, norm(5, 8)}, {MT::Output, norm(3, 8)}, {MT::Convert, norm(1, 3)}},
         {0xB0, 7, 127}, {{0xD0, 127, 0}}},
        {"expression ignores controller 11", {{MT::Input, norm(5, 8)}, {MT::Convert, norm(1, 3)}},
         {0xB0, 11, 100}, {{0xB0, 11, 100}}},
        {"bend 8064 is the top", {{MT::Input, norm(2, 8)}, {MT::Convert, norm(1, 3)}}, {0xE0, 0x00, 0x7F},
         {{0xB0, 1, 127}}},
        {"bend 8065 is the top", {{MT::Input, norm(2, 8)}, {MT::Convert, norm(1, 3)}}, {0xE0, 0x01, 0x7F},
         {{0xB0, 1, 127}}},
        {"bend -8192 is the bottom", {{MT::Input, norm(2, 8)}, {MT::Convert, norm(1, 3)}}, {0xE0, 0, 0},
         {{0xB0, 1, 0}}},
        {"velocity becomes a note record", {{MT::Input, norm(6, 8)}, {MT::Output, norm(1, 8)}, {MT::Convert, norm(1, 3)}},
         {0xB0, 64, 127}, {{0x10, 60, 127}}},
        {"replace: the input passes", {{MT::Input, norm(4, 8)}, {MT::Convert, norm(2, 3)}, {MT::Output, norm(1, 8)}},
         {0xB0, 1, 100}, {{0xB0, 1, 100}}},
        {"pressure rewrites data 1", {{MT::Input, norm(3, 8)}, {MT::Y3, 0.5f}}, {0xD0, 127, 0}, {{0xD0, 64, 0}}},
    };
    for (const auto& c : cases) {
        FamilyRig<MidiTransformer> rig;
        for (const auto& [index, value] : c.settings)
            rig.set(index, value);
        // Inputs of type 0x10 are built as engine note records; all others are sent as raw bytes.
        if (c.input[0] == 0x10)
            rig.sendNote(c.input[1], c.input[2]);
        else
            rig.send({c.input[0], c.input[1], c.input[2]});
        ASSERT_EQ(rig.seen().size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(rig.seen()[i].type(), c.expected[i][0]) << c.what;
            EXPECT_EQ(rig.seen()[i].key(), c.expected[i][1]) << c.what;
            EXPECT_EQ(rig.seen()[i].velocity(), c.expected[i][2]) << c.what;
        }
    }
}

TEST(MidiTransformer, ReplaceAndOffsetRewriteTheOutputKind)
{
    FamilyRig<MidiTransformer> rig;
    rig.set(MT::Input, norm(4, 8));  // mod wheel
    rig.set(MT::Output, norm(1, 8)); // note velocity
    // Replace keeps the wheel value and forwards the wheel message itself. It then puts that value
    // on the next note's velocity.
    rig.set(MT::Convert, norm(2, 3));
    rig.send({0xB0, 1, 127});
    rig.sendNote(60, 20);
    ASSERT_EQ(rig.seen().size(), 2u);
    EXPECT_EQ(rig.seen()[1].velocity(), 127) << "Replace: the wheel's value";
    rig.set(MT::Convert, norm(3, 3));
    rig.send({0xB0, 1, 95}); // 0.748 -> current 0.748
    rig.sendNote(60, 64);    // f = 0.5: 2 x 0.748 + 0.5 - 1 = 0.996
    EXPECT_EQ(rig.seen().back().velocity(), 127);
    rig.send({0xB0, 1, 41}); // 0.323
    rig.sendNote(60, 65);    // f = 0.508: 0.154
    EXPECT_EQ(rig.seen().back().velocity(), 20);
    rig.send({0xB0, 1, 0});
    rig.sendNote(60, 64);
    EXPECT_EQ(rig.seen().back().velocity(), 0) << "limited to 0";
    rig.set(MT::Convert, 0.0f);
    rig.sendNote(60, 64);
    EXPECT_EQ(rig.seen().back().velocity(), 64) << "Off: the note is not the output kind, it passes";
    // With Input on note pitch, the curve acts on the key but writes an offset. 30/127 = 0.236
    // lies on the first segment, which Y1 0.6 makes twice as steep, giving 0.472, or 60 of 127,
    // hence an offset of 30.
    rig.set(MT::Input, norm(0, 8));
    rig.sendNote(62, 64);
    EXPECT_EQ(rig.seen().back().note().pitchOffset, 0) << "note pitch maps 62/127 onto itself";
    rig.set(MT::Y1, 0.6f);
    rig.sendNote(30, 64);
    EXPECT_EQ(rig.seen().back().key(), 30) << "the key stays";
    EXPECT_EQ(rig.seen().back().note().pitchOffset, 60 - 30);
}

TEST(MidiTransformer, BendRecordsKeepTheirRangesAndOneSample)
{
    FamilyRig<MidiTransformer> rig;
    // Input is the wheel and Output norm(2, 8) gives bend records. The wheel at 0 becomes a bend
    // record at position -1 that keeps the ranges and pitch offset of the bend record sent before
    // it.
    rig.set(MT::Input, norm(4, 8));
    rig.set(MT::Output, norm(2, 8));
    rig.set(MT::Convert, norm(1, 3));
    PitchRecord bend;
    bend.type = 0x30;
    bend.rangeUp = 12;
    bend.rangeDown = 7;
    bend.pitchOffset = 0.25f;
    rig.part->midiEvent(bend.bytes(), 0, 0);
    rig.send({0xB0, 1, 0});
    ASSERT_EQ(rig.seen().size(), 2u);
    const PitchRecord out = rig.seen()[1].pitch();
    EXPECT_EQ(out.type, 0x30);
    EXPECT_EQ(out.rangeUp, 12);
    EXPECT_EQ(out.rangeDown, 7);
    EXPECT_FLOAT_EQ(out.pitchOffset, 0.25f);
    EXPECT_FLOAT_EQ(out.position, -1.0f);
}

TEST(MidiTransformer, SmoothingMovesTowardTheTargetEachBlock)
{
    // Smooth 0.1 is 1 s, and the value moves toward the target by k each sample in a straight
    // line. 441 samples give 441/44101, about 0.01, which goes out as controller value 1. After
    // 1.1 s the target 1.0 is reached exactly and sent as 127.
    FamilyRig<MidiTransformer> rig(441, 44100.0f);
    rig.set(MT::Input, norm(4, 8));
    rig.set(MT::Convert, 0.0f);
    rig.set(MT::Smooth, 0.1f); // 1 s: k = 1 / (44100 + 1)
    rig.part->prepare(&rig.info);
    rig.send({0xB0, 1, 127});
    ASSERT_EQ(rig.seen().size(), 1u);
    EXPECT_EQ(rig.seen()[0].velocity(), 0) << "the first event carries the current value";
    rig.run(441);
    ASSERT_EQ(rig.seen().size(), 2u);
    EXPECT_NEAR(rig.part->currentValue(), 441.0f / 44101.0f, 1e-6f);
    EXPECT_EQ(rig.seen()[1].key(), 1);
    EXPECT_EQ(rig.seen()[1].velocity(), 1);
    rig.seconds(1.1);
    EXPECT_EQ(rig.part->currentValue(), 1.0f);
    EXPECT_EQ(rig.seen().back().velocity(), 127);
    const size_t count = rig.seen().size();
    rig.run(441);
    EXPECT_EQ(rig.seen().size(), count) << "nothing once the target is reached";
}

TEST(MidiTransformer, RandomOffsetComesFromItsOwnGenerator)
{
    FamilyRig<MidiTransformer> rig;
    // Velocity 64 reads as 0.5 on the curve. Random 1 adds up to plus or minus 0.5 from a Random15
    // draw scaled to -1..1. A copy seeded the same way predicts each velocity, rounded to the
    // nearest of 127 steps.
    rig.set(MT::Random, 1.0f);
    rig.part->random().seed(3);
    zel::Random15 same(3);
    for (int i = 0; i < 20; ++i) {
        rig.sendNote(60, 64);
        const float v = std::clamp(0.5f + (float(same.next()) * 2.0f / 32767.0f - 1.0f) * 0.5f, 0.0f, 1.0f);
        EXPECT_EQ(rig.seen().back().velocity(), int(127.0f * v + 0.5f)) << i;
    }
}

TEST(MidiTransformer, DisplayTextsDescribeTheLastEvent)
{
    FamilyRig<MidiTransformer> rig;
    // Property 15 is empty before any event. A note record shows key plus pitch offset (60 + 7 =
    // 67), and a note-on with velocity 0 shows as a note off. Bends read from -8192 to 8191, and
    // polyphonic pressure leaves the text empty.
    EXPECT_EQ(textOf(*rig.part, 15), "");
    const struct {
        std::vector<int> bytes;
        const char* text;
    } cases[] = {
        {{0x10, 60, 100}, "Note 67, vel = 100"},
        {{0x90, 61, 90}, "Note 61, vel = 90"},
        {{0x90, 62, 0}, "Note Off 62"},
        {{0x80, 63, 0}, "Note Off 63"},
        {{0xE0, 0, 0}, "Pitch Bend = -8192"},
        {{0xE0, 0x7F, 0x7F}, "Pitch Bend = 8191"},
        {{0xB0, 74, 12}, "Controller 74 = 12"},
        {{0xD0, 55, 0}, "Aftertouch = 55"},
        {{0xA0, 1, 2}, ""},
    };
    for (const auto& c : cases) {
        if (c.bytes[0] == 0x10)
            rig.sendNote(c.bytes[1], c.bytes[2], 1.0f, 7);
        else
            rig.send({c.bytes[0], c.bytes[1], c.bytes[2]});
        EXPECT_EQ(textOf(*rig.part, 15), c.text);
    }
    // A bend record at position 1.0 shows the same top value as the raw bytes 0x7F, 0x7F.
    PitchRecord bend;
    bend.type = 0x30;
    bend.position = 1.0f;
    rig.part->midiEvent(bend.bytes(), 0, 0);
    EXPECT_EQ(textOf(*rig.part, 15), "Pitch Bend = 8191");
    int32_t size = 0;
    rig.sendNote(60, 64);
    // Property 14 is 8 bytes, two floats, and both read 0.5 for velocity 64 on the default curve.
    // Property 16 returns null.
    const float* values = static_cast<const float*>(rig.part->getProperty(14, &size));
    ASSERT_EQ(size, 8);
    EXPECT_FLOAT_EQ(values[0], 0.5f);
    EXPECT_FLOAT_EQ(values[1], 0.5f);
    EXPECT_EQ(rig.part->getProperty(16, &size), nullptr);
}

TEST(MidiChord, DefaultsPlayAMinorTriad)
{
    expectBuiltInAs("MidiChord", Q2Factory::MidiProcessor);
    FamilyRig<MidiChord> rig;
    EXPECT_EQ(rig.part->getNumParameters(false), 24);
    expectRows(*rig.part, {{0, "On1", "Note 1", 1.0f, 0},
                           {1, "Semi1", "Note 1 Semi", 0.5f, 0},
                           {2, "Cent1", "Note 1 Cents", 0.5f, 0},
                           {3, "Vel1", "Note 1 Vel", 0.5f, 0},
                           {5, "Semi2", "Note 2 Semi", 27.0f / 48.0f, 0},
                           {9, "Semi3", "Note 3 Semi", 31.0f / 48.0f, 0},
                           {12, "On4", "Note 4", 0.0f, 0},
                           {23, "Vel6", "Note 6 Vel", 0.5f, 0}});
    char text[16];
    rig.part->getParameterDescriptor(5)->type->getValueText(text, sizeof text, 27.0f / 48.0f);
    EXPECT_STREQ(text, "+3");
    // Semi maps 0..1 onto -24..+24, so 27/48 is +3 and 31/48 is +7. Notes 1 to 3 are on by
    // default, giving offsets 0, 3 and 7. These are added to the incoming offset 2 for 2, 5 and 9,
    // and each note keeps level 0.5.
    rig.sendNote(60, 100, 0.5f, 2);
    rig.send({0x80, 60, 0});
    ASSERT_EQ(rig.seen().size(), 4u);
    const int32_t offsets[] = {2, 5, 9};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.seen()[size_t(i)].key(), 60);
        EXPECT_EQ(rig.seen()[size_t(i)].note().pitchOffset, offsets[i]);
        EXPECT_EQ(rig.seen()[size_t(i)].note().level, 0.5f);
    }
    EXPECT_EQ(rig.seen()[3].type(), 0x80) << "one note-off ends all three";
}

TEST(MidiChord, OffsetsAddUpAndVelocityStaysInRange)
{
    const struct {
        int32_t semi;
        float cent;
        int32_t vel;
        int velocity;
        int32_t expectedPitch;
        float expectedFine;
        int expectedVelocity;
    } cases[] = {
        {24, 1.0f, 64, 100, 24, 1.0f, 127},
        {-24, 0.0f, -64, 20, -24, -1.0f, 1},
        {0, 0.75f, 0, 255, 0, 0.5f, 127},
        {-1, 0.5f, -10, 5, -1, 0.0f, 1},
    };
    for (const auto& c : cases) {
        FamilyRig<MidiChord> rig;
        // Indices 4 and 8 switch notes 2 and 3 off, leaving only note 1. Fine pitch is 2 x Cent -
        // 1, so 0.75 gives 0.5. The velocity offset is added and limited to 1..127: 100 + 64 gives
        // 127, 20 - 64 gives 1, and 5 - 10 gives 1.
        rig.set(4, 0.0f);
        rig.set(8, 0.0f);
        rig.set(MC::Semi, float(c.semi + 24) / 48.0f);
        rig.set(MC::Cent, c.cent);
        rig.set(MC::Vel, float(c.vel + 64) / 128.0f);
        rig.sendNote(60, c.velocity);
        ASSERT_EQ(rig.seen().size(), 1u);
        const NoteRecord n = rig.seen()[0].note();
        EXPECT_EQ(n.pitchOffset, c.expectedPitch);
        EXPECT_FLOAT_EQ(n.finePitch, c.expectedFine);
        EXPECT_EQ(n.velocity, c.expectedVelocity) << c.vel;
    }
}

TEST(Thru, CountsActivityForTheDisplay)
{
    expectBuiltInAs("Thru", Q2Factory::MidiProcessor);
    FamilyRig<Thru> rig;
    EXPECT_EQ(rig.part->getNumParameters(true), 0);
    int32_t size = 0;
    const int32_t* layout = static_cast<const int32_t*>(rig.part->getProperty(zel::fourCC("CADi"), &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<int32_t>(layout, layout + 5), (std::vector<int32_t>{0, 0, 1, 1, 3}));
    auto query = [&] { return *static_cast<const int32_t*>(rig.part->getProperty(zel::fourCC("CADs"), &size)); };
    // CADi holds 20 bytes, five int32 values. After an event, each CADs query returns one more
    // than the last, up to 30, and the next query returns 0. After controller 121 it reads 0.
    EXPECT_EQ(query(), 0);
    rig.sendNote(60, 100);
    for (int i = 1; i <= 30; ++i)
        EXPECT_EQ(query(), i);
    EXPECT_EQ(query(), 0);
    rig.send({0xB0, 1, 3});
    EXPECT_EQ(query(), 1);
    rig.send({0xB0, 121, 0});
    EXPECT_EQ(query(), 0);
    EXPECT_EQ(query(), 0);
    EXPECT_EQ(rig.seen().size(), 3u) << "everything passes";
}

TEST(ControllerToNote, IsBuiltInWithItsPedalNotes)
{
    expectBuiltInAs("ControllerToNote", Q2Factory::MidiProcessor);
    FamilyRig<ControllerToNote> rig;
    EXPECT_EQ(rig.part->getNumParameters(false), 10);
    expectRows(*rig.part, {{0, "SusDown", "Sus Down", 36.0f / 128.0f, 0},
                           {1, "SusUp", "Sus Up", 0.0f, 0},
                           {2, "SostDown", "Sost Down", 38.0f / 128.0f, 0},
                           {3, "SostUp", "Sost Up", 0.0f, 0},
                           {4, "SoftDown", "Soft Down", 40.0f / 128.0f, 0},
                           {5, "SoftUp", "Soft Up", 0.0f, 0},
                           {6, "UserCC", "User CC", 0.0f, 0},
                           {7, "UserDown", "User On", 61.0f / 128.0f, 0},
                           {8, "UserUp", "User Off", 0.0f, 0}});
    const qxParameterDescriptor* trigger = rig.part->getParameterDescriptor(CN::UserTrigger);
    EXPECT_EQ(trigger->kind, int32_t(zel::fourCC("butn")));
    EXPECT_STREQ(trigger->help, "Trigger the user-defined note(s)");
}

TEST(ControllerToNote, PedalsCrossingTheMiddlePlayNotes)
{
    FamilyRig<ControllerToNote> rig;
    // Sus Down 36/128 plays key 35, so a parameter of n/128 names key n - 1. Going from the start
    // value to 127 crosses the middle and gives velocity 64. Sus Up is 0, so the release only
    // sends a note-on with velocity 0 for 35 ahead of the controller.
    rig.seen().clear();
    rig.send({0xB0, 64, 127});
    ASSERT_EQ(rig.seen().size(), 2u);
    EXPECT_EQ(rig.seen()[0].type(), 0x10);
    EXPECT_EQ(rig.seen()[0].key(), 35);
    EXPECT_EQ(rig.seen()[0].velocity(), 64);
    EXPECT_EQ(rig.seen()[0].note().oneShot, 0);
    EXPECT_EQ(rig.seen()[1].type(), 0xB0) << "the controller passes";
    rig.send({0xB0, 64, 100});
    EXPECT_EQ(rig.seen().size(), 3u) << "no crossing";
    rig.send({0xB0, 64, 0});
    ASSERT_EQ(rig.seen().size(), 5u);
    EXPECT_EQ(rig.seen()[3].type(), 0x90);
    EXPECT_EQ(rig.seen()[3].key(), 35);
    EXPECT_EQ(rig.seen()[3].velocity(), 0);

    // Changing a parameter sends all notes off on the next block, so the rig runs and is cleared
    // first. Soft Up 65/128 is key 64, and its note-off leads the press.
    rig.set(CN::SoftUp, 65.0f / 128.0f);
    rig.run(64);
    rig.seen().clear();
    rig.send({0xB0, 67, 127});
    rig.send({0xB0, 67, 0});
    ASSERT_EQ(rig.seen().size(), 6u);
    EXPECT_EQ(rig.seen()[0].key(), 64) << "the up note's note-off first";
    EXPECT_EQ(rig.seen()[1].key(), 39);
    EXPECT_EQ(rig.seen()[1].note().oneShot, 1) << "one-shot when the up note is 64";
    EXPECT_EQ(rig.seen()[4].key(), 64);
    EXPECT_EQ(rig.seen()[4].note().oneShot, 1) << "up notes are always one-shot";
}

TEST(ControllerToNote, HalfPedalSpeedSetsTheVelocity)
{
    const struct {
        int from;
        int to;
        int64_t frames;
        int velocity;
    } cases[] = {
        {30, 90, 4410, 60}, {30, 90, 44100, 6}, {30, 90, 1000000, 1}, {63, 64, 1, 127}, {0, 90, 10, 64},
    };
    for (const auto& c : cases) {
        FamilyRig<ControllerToNote> rig(512, 44100.0f);
        // Velocity follows the time between the last value and the crossing. 0.1 s gives 60 and 1
        // s gives 6, while 22.7 s is limited to 1 and one frame to 127. A start from 0 gives 64.
        rig.send({0xB0, 64, c.from});
        rig.run(c.frames);
        rig.seen().clear();
        rig.send({0xB0, 64, c.to});
        ASSERT_EQ(rig.seen().size(), 2u);
        EXPECT_EQ(rig.seen()[0].velocity(), c.velocity) << c.from << " -> " << c.to << " in " << c.frames;
    }
}

TEST(ControllerToNote, TriggerAndSettingChanges)
{
    FamilyRig<ControllerToNote> rig;
    // Changing User Off sends controller 123 on the next block. Pressing the trigger plays the
    // User On note 60. Releasing it ends 60 and plays User Off 72 as a one-shot.
    rig.set(CN::UserUp, 73.0f / 128.0f);
    rig.seen().clear();
    rig.run(1);
    ASSERT_EQ(rig.seen().size(), 1u);
    EXPECT_EQ(rig.seen()[0].key(), 123) << "a changed setting sends all notes off";
    rig.seen().clear();
    rig.set(CN::UserTrigger, 1.0f);
    rig.run(1);
    ASSERT_EQ(rig.seen().size(), 1u);
    EXPECT_EQ(rig.seen()[0].key(), 60);
    EXPECT_EQ(rig.seen()[0].note().oneShot, 0);
    rig.set(CN::UserTrigger, 0.0f);
    rig.run(1);
    ASSERT_EQ(rig.seen().size(), 3u);
    EXPECT_EQ(rig.seen()[1].type(), 0x90);
    EXPECT_EQ(rig.seen()[1].key(), 60);
    EXPECT_EQ(rig.seen()[2].key(), 72);
    EXPECT_EQ(rig.seen()[2].note().oneShot, 1);
    // norm(10, 118) selects controller 11, as the message below shows. Its press first ends the
    // user off note.
    rig.set(CN::UserCC, norm(10, 118));
    rig.run(1);
    rig.seen().clear();
    rig.send({0xB0, 11, 127});
    ASSERT_EQ(rig.seen().size(), 3u);
    EXPECT_EQ(rig.seen()[0].key(), 72) << "the user off note ends";
    EXPECT_EQ(rig.seen()[1].key(), 60);
}

TEST(Transformers, BadValuesAndBytesStayInRange)
{
    FamilyRig<MidiTransformer> transformer;
    FamilyRig<MidiChord> chord;
    FamilyRig<ControllerToNote> pedals;
    for (qxDSP* part : {static_cast<qxDSP*>(transformer.part), static_cast<qxDSP*>(chord.part),
                        static_cast<qxDSP*>(pedals.part)}) {
        expectBadValuesClamped(*part);
        // After expectBadValuesClamped, each type byte is sent with the same out-of-range tail.
        // The blocks that follow run with whatever state this leaves.
        const uint8_t junk[32] = {0x9F, 200, 255, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F};
        for (uint8_t type : {0x10, 0x30, 0x90, 0xB0, 0xD0, 0xE0, 0xFF}) {
            uint8_t m[32];
            std::memcpy(m, junk, 32);
            m[0] = type;
            part->midiEvent(m, 0, 0);
        }
    }
    transformer.run(512);
    pedals.run(512);
}

TEST(Transformers, AudioThreadPathsAllocateNothingInAPatch)
{
    // A patch of five parts gets timed events: a note-on at sample 0, the wheel at 3, a pedal
    // press at 5, the note's release at 100 and the pedal's at 300. All of them run in one
    // 2048-sample call under the no-allocation check, together with a read of the transformer's
    // text property.
    TimedPatch rig("<Q2Part Type=\"MidiTransformer\" Children=\"4\"><Smooth>0.1</Smooth><Input>Mod Wheel</Input>"
                   "</Q2Part><Q2Part Type=\"MidiChord\" Children=\"3\"/><Q2Part Type=\"Thru\" Children=\"2\"/>"
                   "<Q2Part Type=\"ControllerToNote\" Children=\"1\"/><Q2Part Type=\"MidiStamper\"/>",
                   128);
    rig.run({}, 128);
    const std::vector<TimedEvent> events = {{0, {0x90, 60, 100}}, {3, {0xB0, 1, 127}}, {5, {0xB0, 64, 127}},
                                            {100, {0x80, 60, 0}}, {300, {0xB0, 64, 0}}};
    EXPECT_NO_ALLOCATION({
        rig.run(events, 2048);
        int32_t size = 0;
        rig.patch->getPart(0)->getProperty(15, &size);
    });
    const NoteTimes t = notesOf(rig.stamper(4).log);
    EXPECT_EQ(t.ons.size(), 4u) << "the chord's three notes and the pedal note";
}

} // namespace transformers_test
