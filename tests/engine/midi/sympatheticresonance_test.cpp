/*
 * Tests the SympatheticResonance part, which keeps the keys currently down in strike order. When
 * another key is struck, it sends one note record for each held key whose interval to it, held
 * minus struck, has a level. Each such record sounds on the held key with the struck key's
 * velocity, a level equal to the square of the matching parameter, and a pitch offset given per
 * case. The struck note-on itself is not forwarded. Releases, controllers and other messages pass
 * on, while controller 123 and prepare empty the held list.
 */
#include "MidiPartRigs.h"
#include "SympatheticResonance.h"

namespace sympatheticresonance_test {

using namespace miditest;
namespace SY = SympatheticResonanceParameters;

namespace {

using Rig = FamilyRig<SympatheticResonance>;

// One resonance record as a case expects it to be forwarded.
struct Expected {
    int key;
    int32_t pitchOffset;
    float level;
    int velocity;
};

} // namespace

TEST(SympatheticResonance, IsBuiltInWithItsTenLevels)
{
    expectBuiltIn("SympatheticResonance");
    Rig rig;
    EXPECT_EQ(rig.part->getNumParameters(false), 10);
    expectRows(*rig.part, {{0, "Minus24", "-24", 0.7f, 0},
                           {1, "Minus19", "-19", 0.82f, 0},
                           {2, "Minus12", "-12", 1.0f, 0},
                           {3, "Minus7", "-7", 0.57f, 0},
                           {4, "Minus5", "-5", 0.41f, 0},
                           {5, "Dummy", "Dummy", 0.0f, 0},
                           {6, "Plus5", "+5", 0.41f, 0},
                           {7, "Plus7", "+7", 0.57f, 0},
                           {8, "Plus12", "+12", 1.0f, 0},
                           {9, "Plus19", "+19", 0.82f, 0}});
    char text[32];
    rig.part->getParameterDescriptor(SY::Minus7)->type->getValueAndUnitText(text, sizeof text, 0.57f);
    EXPECT_STREQ(text, "-9.8 dB");
}

TEST(SympatheticResonance, HeldKeysResonateWithTheStruckKey)
{
    const struct {
        const char* what;
        std::vector<int> held; // struck in this order, velocity 90
        int struck;
        std::vector<Expected> expected;
    } cases[] = {
        {"an octave below a held key", {48}, 36, {{48, 0, 1.0f, 100}}},
        {"a fifth above", {60}, 67, {{60, 19, 0.3249f, 100}}},
        {"a fourth above, low band", {20}, 15, {{20, 19, 0.1681f, 100}}},
        {"two octaves below", {50}, 26, {{50, 0, 0.49f, 100}}},
        {"octave and a fifth above", {40}, 59, {{40, 19, 0.6724f, 100}}},
        {"high band lists only octaves", {85}, 78, {}},
        {"high band octave below", {85}, 73, {{85, 0, 1.0f, 100}}},
        {"a fifth above a key of the band 70..74", {72}, 79, {}},
        {"an octave above a key of the band 70..74", {72}, 84, {{72, 12, 1.0f, 100}}},
        {"top band never resonates", {95}, 83, {}},
        {"held keys in strike order", {48, 55}, 36, {{48, 0, 1.0f, 100}, {55, 0, 0.6724f, 100}}},
        {"same key again", {60}, 60, {}},
        {"no interval in the table", {60}, 61, {}},
    };
    // Levels are squared defaults. Held 60 with struck 67 is d = -7, the +7 row at 0.57, giving
    // 0.3249. Held 50 with struck 26 is d = 24, the -24 row at 0.7, giving 0.49. A repeated key or
    // a one-semitone gap gives nothing.
    for (const auto& c : cases) {
        Rig rig;
        for (int key : c.held)
            rig.send({0x90, key, 90});
        rig.seen().clear();
        EXPECT_TRUE(rig.send({0x90, c.struck, 100}));
        ASSERT_EQ(rig.seen().size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const NoteRecord n = rig.seen()[i].note();
            EXPECT_EQ(n.type, 0x10) << c.what;
            EXPECT_EQ(n.key, c.expected[i].key) << c.what;
            EXPECT_EQ(n.pitchOffset, c.expected[i].pitchOffset) << c.what;
            EXPECT_NEAR(n.level, c.expected[i].level, 1e-6f) << c.what;
            EXPECT_EQ(n.velocity, c.expected[i].velocity) << c.what << ": the struck key's velocity";
            EXPECT_EQ(n.oneShot, 0);
            EXPECT_FLOAT_EQ(n.finePitch, 0.0f);
        }
        // Afterwards the list holds the earlier keys in strike order plus the struck key, unless
        // that key was already held.
        std::vector<int> held(c.held);
        if (std::find(held.begin(), held.end(), c.struck) == held.end())
            held.push_back(c.struck);
        EXPECT_EQ(std::vector<int>(rig.part->heldKeys().notes, rig.part->heldKeys().notes + rig.part->heldKeys().count),
                  held)
            << c.what;
    }
}

TEST(SympatheticResonance, EngineNoteRecordsAndChannelsCountAsNotes)
{
    Rig rig;
    // With nothing held, this record only joins the list as 48. The 0x61 record at 36 then
    // resonates on 48 with its own velocity 80.
    rig.sendNote(48, 90, 0.5f, 7, 0x13);   // the key byte counts, not its pitch offset
    rig.sendNote(36, 80, 0.5f, 0, 0x61);
    ASSERT_EQ(rig.seen().size(), 1u);
    EXPECT_EQ(rig.seen()[0].key(), 48);
    EXPECT_EQ(rig.seen()[0].velocity(), 80);
    rig.seen().clear();
    // 0x9F is a note-on with channel bits. Key 24 lies 12 and 24 below the held 36 and 48.
    rig.send({0x9F, 24, 70});
    EXPECT_EQ(rig.seen().size(), 2u) << "plain note-on with a channel: resonances on 48 and 36";
    rig.seen().clear();
    rig.sendNote(200, 90);
    rig.send({0x90, 130, 90});
    EXPECT_TRUE(rig.seen().empty()) << "no such key: ignored";
    EXPECT_EQ(rig.part->heldKeys().count, 3);
}

TEST(SympatheticResonance, ReleasesAndControllersPassOn)
{
    Rig rig;
    rig.send({0x90, 48, 90});
    rig.send({0x90, 60, 90}); // d = -12: one resonance on 48
    rig.seen().clear();
    // The velocity-0 note-on removes 48 and is forwarded as 0x90. The release of 61, never held,
    // still passes, leaving only 60 held.
    rig.send({0x90, 48, 0}); // velocity 0: a note-off
    rig.send({0x80, 61, 0}); // not held: still passed on
    ASSERT_EQ(rig.seen().size(), 2u);
    EXPECT_EQ(rig.seen()[0].type(), 0x90);
    EXPECT_EQ(rig.seen()[1].type(), 0x80);
    EXPECT_EQ(rig.part->heldKeys().count, 1);

    rig.seen().clear();
    // All three messages pass on, and only controller 123 changes the held list.
    rig.send({0xB0, 123, 0});
    rig.send({0xB0, 1, 20});
    rig.send({0xE0, 0, 70});
    EXPECT_EQ(rig.seen().size(), 3u);
    EXPECT_EQ(rig.part->heldKeys().count, 0) << "all-notes-off cleared the held keys";
    rig.seen().clear();
    rig.send({0x90, 48, 90});
    EXPECT_TRUE(rig.seen().empty());
    rig.part->prepare(&rig.info);
    EXPECT_EQ(rig.part->heldKeys().count, 0);
}

TEST(SympatheticResonance, LevelsAreTheSquaresOfTheirParameters)
{
    Rig rig;
    // Plus7 serves d = -7 and Minus24 serves d = 24, each giving the square of its parameter.
    rig.set(SY::Plus7, 0.5f);
    rig.set(SY::Minus24, 0.1f);
    EXPECT_FLOAT_EQ(rig.part->gainAt(-7), 0.25f);
    EXPECT_FLOAT_EQ(rig.part->gainAt(24), 0.01f);
    // Snapshot of all 49 gains, so the test can show that setting Dummy changes none of them.
    float before[49];
    for (int d = -24; d <= 24; ++d)
        before[d + 24] = rig.part->gainAt(d);
    rig.set(SY::Dummy, 0.9f);
    EXPECT_FLOAT_EQ(rig.part->getParameter(SY::Dummy), 0.9f) << "stored";
    int nonZero = 0;
    for (int d = -24; d <= 24; ++d) {
        EXPECT_EQ(rig.part->gainAt(d), before[d + 24]) << "Dummy changes no gain, d = " << d;
        nonZero += rig.part->gainAt(d) != 0.0f ? 1 : 0;
    }
    EXPECT_EQ(nonZero, 9) << "only the nine parameter intervals have a gain";
    rig.part->prepare(&rig.info);
    EXPECT_FLOAT_EQ(rig.part->gainAt(-7), 0.25f) << "prepare keeps the gains";

    rig.send({0x90, 60, 90});
    rig.send({0x90, 67, 90});
    ASSERT_EQ(rig.seen().size(), 1u);
    EXPECT_FLOAT_EQ(rig.seen()[0].note().level, 0.25f);
}

TEST(SympatheticResonance, AudioThreadPathsAllocateNothing)
{
    Rig rig;
    // Seventy strikes and then seventy releases, all inside the no-allocation check.
    EXPECT_NO_ALLOCATION({
        for (int key = 30; key < 100; ++key)
            rig.send({0x90, key, 90});
        for (int key = 30; key < 100; ++key)
            rig.send({0x80, key, 0});
        rig.run(2048);
    });
    MidiPatchRig patch("<Q2Part Type=\"SympatheticResonance\" Children=\"1\"/><Q2Part Type=\"MidiRecorder\"/>");
    patch.block();
    // Clearing drops whatever the first block sent, so only the strike of 36 with 48 held is
    // counted.
    patch.partAs<Recorder>(1).seen.clear();
    EXPECT_NO_ALLOCATION({
        patch.midi(0x90, 48, 100);
        patch.midi(0x90, 36, 100);
        patch.block();
    });
    const auto& seen = patch.partAs<Recorder>(1).seen;
    ASSERT_EQ(seen.size(), 1u) << "one resonance, inside a real patch";
    EXPECT_EQ(seen[0].key(), 48);
}

} // namespace sympatheticresonance_test
