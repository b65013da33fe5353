/*
 * Checks the PolyArp MIDI part through its parameter rows and tables, and by running it in a
 * TimedPatch ahead of a MidiStamper whose log of timed records is read back. notesOn picks the
 * records of type 0x10 from that log and keysOf takes their keys, so most cases compare keys and
 * sample times against multiples of kStep. FamilyRig is used where a test reads an engine's state
 * directly or checks clamping, and TimedPatch where timing across block sizes matters. The cases
 * cover rate and swing, step cycles, walk modes, second chords, pedal, all notes off, the inactive
 * state and allocation.
 */
#include "PolyArp.h"
#include "TimedPatch.h"

namespace polyarp_test {

using namespace miditest;
namespace PA = PolyArpParameters;

namespace {

std::string polyPatch(const std::string& settings = "")
{
    // The PolyArp part comes first and the MidiStamper second, so stamper(1) logs what PolyArp
    // sends.
    return "<Q2Part Type=\"PolyArp\" Children=\"1\">" + settings + "</Q2Part><Q2Part Type=\"MidiStamper\"/>";
}

struct Note {
    int64_t time;
    int key;
    int velocity;
};

std::vector<Note> notesOn(TimedPatch& rig)
{
    // Keeps only records of type 0x10 from the stamper's log, each with its sample time, key and
    // velocity.
    std::vector<Note> out;
    for (const Stamped& s : rig.stamper(1).log)
        if (s.record.type() == 0x10)
            out.push_back({s.time, s.record.key(), s.record.velocity()});
    return out;
}

std::vector<int> keysOf(const std::vector<Note>& notes, size_t n = 1000)
{
    // At most n keys are collected, in log order.
    std::vector<int> keys;
    for (const Note& note : notes)
        if (keys.size() < n)
            keys.push_back(note.key);
    return keys;
}

// One "1/16 note" step at 22050 samples per quarter.
constexpr double kStep = 5512.5;

} // namespace

TEST(PolyArp, IsBuiltInWithItsTwentyParameters)
{
    expectBuiltInAs("PolyArp", Q2Factory::MidiProcessor);
    FamilyRig<PolyArp> rig;
    EXPECT_EQ(rig.part->getNumParameters(false), 20);
    // Each row gives the parameter index, name, label and default value, then one more number that
    // expectRows checks.
    expectRows(*rig.part, {{0, "Active", "On", 1.0f, 0},          {1, "Rate", "Rate", 6.0f / 9.0f, 10},
                           {2, "Mode", "Mode", 0.0f, 6},          {3, "PolyMode", "Mode", 1.0f, 0},
                           {4, "Scale", "Scale", 0.0f, 24},       {5, "Swing", "Swing", 0.0f, 0},
                           {6, "Gate", "Gate", 0.5f, 0},          {7, "Add2", "Add 2nd", 0.0f, 0},
                           {8, "Add3", "Add 3rd", 1.0f, 0},       {9, "Add4", "Add 4th", 0.0f, 0},
                           {10, "Add5", "Add Fifth", 1.0f, 0},    {11, "Add6", "Add Sixth", 0.0f, 0},
                           {12, "Add7", "Add Seventh", 0.0f, 0},  {13, "AddOctave1", "Add Octave 1", 1.0f, 0},
                           {14, "AddOctave2", "Add Octave 2", 0.0f, 0}, {15, "AddOctave3", "Add Octave 3", 0.0f, 0},
                           {16, "AccentEvery", "Accent Every x Steps", 0.0f, 22},
                           {17, "BreakEvery", "Break Every x Steps", 0.0f, 22},
                           {18, "CombineEvery", "Combine Every x Steps", 0.0f, 22},
                           {19, "ResetEvery", "Reset Every x Steps", 0.0f, 13}});
}

TEST(PolyArp, CycleAndScaleTablesFollowTheirOwnRules)
{
    EXPECT_EQ(PA::cyclePair(0, false).a, 1000000);
    EXPECT_EQ(PA::cyclePair(1, false).a, 3);
    EXPECT_EQ(PA::cyclePair(1, true).a, 2) << "the accent table sits one place further";
    EXPECT_EQ(PA::cyclePair(7, true).b, 8);
    EXPECT_EQ(PA::cyclePair(8, true).a, 3);
    EXPECT_EQ(PA::cyclePair(8, true).b, 4);
    EXPECT_EQ(PA::cyclePair(21, true).b, 8);
    EXPECT_EQ(PA::cyclePair(21, false).a, 7);
    EXPECT_EQ(PA::cyclePair(99, false).b, 8);
    EXPECT_EQ(PA::resetLength(12), 100000);
    // In scale 0, for example, 60 goes up to 61, 64 stays, 67 goes up to 68 and 127 goes down to
    // 126.
    const struct {
        int key, scale, expected;
    } snaps[] = {{60, 0, 61}, {64, 0, 64}, {67, 0, 68}, {127, 0, 126}, {60, 6, 60}, {61, 6, 62}, {63, 7, 63},
                 {64, 7, 63}, {0, 23, 1},  {69, 1, 69}, {72, 1, 72},  {73, 1, 72}};
    for (const auto& s : snaps)
        EXPECT_EQ(PA::snapToScale(s.key, s.scale), s.expected) << s.key << " in scale " << s.scale;
}

TEST(PolyArp, DefaultsArpeggiateTheChordOfAKey)
{
    // Block sizes 1, 64 and 1000 must give identical times, so events split across block edges
    // still land on the same samples.
    for (int32_t block : {1, 64, 1000}) {
        TimedPatch rig(polyPatch(), block);
        rig.run({{0, {0x90, 60, 100}}}, 30000);
        const std::vector<Note> ons = notesOn(rig);
        ASSERT_GE(ons.size(), 5u) << block;
        // Key 60's chord is 61, 64, 68, 73, 76, 80 (checked below), and the default reset brings
        // the walk back to 61 after two notes.
        EXPECT_EQ(keysOf(ons, 5), (std::vector<int>{61, 64, 61, 64, 61})) << "Reset Every 2";
        for (size_t i = 0; i < ons.size(); ++i) {
            // Velocity 100 in comes out as 90.
            EXPECT_EQ(ons[i].velocity, 90);
            // Traced: llround(5512.5*1+0.25) = 5513 and llround(5512.5*2+0.25) = 11025, so the
            // gaps alternate 5513 and 5512; the 0.25 moves the half-sample values off a rounding
            // tie.
            EXPECT_EQ(ons[i].time, std::llround(kStep * double(i) + 0.25)) << "5512 or 5513 apart, " << i;
        }
        const NoteTimes t = notesOf(rig.stamper(1).log);
        ASSERT_GE(t.offs.size(), 2u);
        // 52 % of 5512.5 is 2866.5, so the first note ends at 2867.
        EXPECT_EQ(t.offs[0].first, 2867) << "52 % of the step";
        EXPECT_EQ(t.offs[0].second, 61);
        EXPECT_EQ(rig.info.getPosition(), 0.0) << "the position is restored after each block";
        const double qps = rig.info.getQuartersPerSample();
        for (const Stamped& s : rig.stamper(1).log) {
            // Each stamped position is the record's offset within its block times quarters per
            // sample, in line with the info position being back at 0 for every block.
            EXPECT_DOUBLE_EQ(s.position, double(s.time % block) * qps) << "the position of the half step";
        }
        for (const Stamped& s : rig.stamper(1).log)
            EXPECT_FALSE(s.record.type() == 0x10 && s.record.key() == 60) << "the played key itself is not passed";
    }
    FamilyRig<PolyArp> rig;
    rig.send({0x90, 60, 100});
    const HeldNotes& chord = rig.part->engine(0).list;
    // A direct send fills engine 0's held list with the whole chord at once.
    EXPECT_EQ(std::vector<int8_t>(chord.notes, chord.notes + chord.count), (std::vector<int8_t>{61, 64, 68, 73, 76, 80}));
}

TEST(PolyArp, SwingAlternatesLongAndShortSteps)
{
    TimedPatch rig(polyPatch("<Swing>1</Swing>"), 64);
    rig.run({{0, {0x90, 60, 100}}}, 40000);
    const std::vector<Note> ons = notesOn(rig);
    ASSERT_GE(ons.size(), 5u);
    // Traced: with Swing 1 the first step lasts 7/6 of kStep and the second 5/6; each pair adds up
    // to 2 steps, so four steps still take 4 kStep.
    EXPECT_NEAR(double(ons[1].time - ons[0].time), kStep * 7.0 / 6.0, 1.0);
    EXPECT_NEAR(double(ons[2].time - ons[1].time), kStep * 5.0 / 6.0, 1.0);
    EXPECT_NEAR(double(ons[4].time - ons[0].time), 4.0 * kStep, 1.0);
}

TEST(PolyArp, CyclesCountSteps)
{
    const struct {
        const char* what;
        std::string settings;
        std::vector<int> keys;
        std::vector<int> steps; // step number of each note start
        std::vector<int> velocities;
    } cases[] = {
        {"break every 4th step", "<ResetEvery>Never</ResetEvery><BreakEvery>4</BreakEvery>",
         {61, 64, 68, 73, 76, 80, 61}, {0, 1, 2, 4, 5, 6, 8}, {}},
        {"accent every other step", "<ResetEvery>Never</ResetEvery><AccentEvery>3</AccentEvery>",
         {61, 64, 68, 73, 76, 80}, {0, 1, 2, 3, 4, 5}, {127, 90, 127, 90, 127, 90}},
        {"combine ties a note over the next step", "<ResetEvery>Never</ResetEvery><CombineEvery>3</CombineEvery>",
         {61, 68, 73, 80, 61, 68, 73}, {0, 2, 3, 5, 6, 8, 9}, {}},
        {"reset every 3", "<ResetEvery>3</ResetEvery>", {61, 64, 68, 61, 64, 68}, {0, 1, 2, 3, 4, 5}, {}},
    };
    // Reset is Never except in the last case, so only the cycle under test shapes the keys. Break
    // 4 silences steps 3 and 7, and Combine 3 holds the notes of steps 0, 3 and 6 over the next
    // step, whose keys 64 and 76 are skipped.
    for (const auto& c : cases) {
        TimedPatch rig(polyPatch(c.settings), 128);
        // Each run reaches the last expected step plus 100 samples.
        rig.run({{0, {0x90, 60, 100}}}, int64_t(kStep * double(c.steps.back()) + 100));
        const std::vector<Note> ons = notesOn(rig);
        ASSERT_EQ(ons.size(), c.keys.size()) << c.what;
        for (size_t i = 0; i < ons.size(); ++i) {
            EXPECT_EQ(ons[i].key, c.keys[i]) << c.what << " " << i;
            EXPECT_EQ(ons[i].time, std::llround(kStep * c.steps[i] + 0.25)) << c.what << " " << i;
            if (!c.velocities.empty()) {
                EXPECT_EQ(ons[i].velocity, c.velocities[i]) << c.what << " " << i;
            }
        }
    }
}

TEST(PolyArp, PatternsWalkTheHeldKeys)
{
    const struct {
        const char* mode;
        std::vector<int> held;
        std::vector<int> expected;
    } cases[] = {
        {"Up/Down", {60, 62, 64}, {60, 62, 64, 62, 60, 62, 64}},
        {"Up Alt", {60, 62, 64, 65}, {60, 64, 62, 65, 60}},
        // The first note is chosen when the first key starts the engine.
        {"Down Alt", {60, 62, 64, 65}, {60, 62, 64, 60, 65}},
        {"Up Alt", {60, 62, 64, 65, 67}, {60, 64, 67, 62, 65, 60}},
        {"Down", {64, 60, 62}, {64, 62, 60, 64}},
    };
    for (const auto& c : cases) {
        // All held keys are pressed at sample 0 in the listed order; the Down case presses 64, 60,
        // 62 yet plays 64, 62, 60, so the walk follows pitch, not press order.
        TimedPatch rig(polyPatch(std::string("<PolyMode>0</PolyMode><ResetEvery>Never</ResetEvery><Mode>") + c.mode +
                                 "</Mode>"),
                       256);
        std::vector<TimedEvent> events;
        for (int key : c.held)
            events.push_back({0, {0x90, uint8_t(key), 100}});
        // The run covers expected.size()-1 steps plus 100 samples, so exactly the expected starts
        // fit.
        rig.run(events, int64_t(kStep * double(c.expected.size() - 1) + 100));
        EXPECT_EQ(keysOf(notesOn(rig)), c.expected) << c.mode;
    }
}

TEST(PolyArp, SecondChordJoinsTheGridOrWaitsArmed)
{
    // Pressed while the first engine's first note sounds: joins at once.
    TimedPatch joining(polyPatch(), 64);
    // Key 72 at sample 1000 comes before the first note ends at 2867, so its chord joins at once
    // and both engines start notes together at 5513 and at 11025.
    joining.run({{0, {0x90, 60, 100}}, {1000, {0x90, 72, 100}}}, 12000);
    std::vector<Note> ons = notesOn(joining);
    ASSERT_EQ(ons.size(), 5u);
    EXPECT_EQ(ons[1].time, 5513);
    EXPECT_EQ(ons[2].time, 5513);
    EXPECT_EQ(ons[1].key, 64);
    EXPECT_EQ(ons[2].key, 76) << "the second chord's second note, in the first's grid";
    EXPECT_EQ(ons[3].time, 11025);
    EXPECT_EQ(ons[4].time, 11025);

    // Pressed after the first note ended: armed until the next note start.
    TimedPatch waiting(polyPatch(), 64);
    // Key 72 at 4000 comes after that note ended, so it waits for the first engine's next note
    // start at 5513.
    waiting.run({{0, {0x90, 60, 100}}, {4000, {0x90, 72, 100}}}, 12000);
    ons = notesOn(waiting);
    ASSERT_GE(ons.size(), 3u);
    EXPECT_EQ(ons[1].time, 5513);
    EXPECT_EQ(ons[2].time, 5513);
    EXPECT_EQ(ons[2].key, 73) << "its first note, at the first engine's note start";
    EXPECT_EQ(waiting.patch->getPart(0) != nullptr, true);
}

TEST(PolyArp, AKeyTwoEnginesPlayIsEndedBeforeItRestarts)
{
    TimedPatch rig(polyPatch(), 64);
    rig.run({{0, {0x90, 60, 100}}, {1000, {0x90, 60, 100}}}, 6000);
    const std::vector<Stamped>& log = rig.stamper(1).log;
    std::vector<std::pair<int, int>> at5513; // type, key
    for (const Stamped& s : log)
        if (s.time == 5513)
            at5513.push_back({s.record.type(), s.record.key()});
    // Both engines reach key 64 at 5513; the start by one engine is ended before the other starts
    // it, giving types 0x10, 0x80, 0x10 in that order.
    EXPECT_EQ(at5513, (std::vector<std::pair<int, int>>{{0x10, 64}, {0x80, 64}, {0x10, 64}}));
}

TEST(PolyArp, MonoModeFollowsTheHeldKeys)
{
    TimedPatch rig(polyPatch("<PolyMode>0</PolyMode><ResetEvery>Never</ResetEvery>"), 128);
    rig.run({{0, {0x90, 64, 100}}, {100, {0x90, 60, 100}}, {7000, {0x90, 62, 100}}}, 22100);
    // Each note start plays the key chosen at the note end before it.
    EXPECT_EQ(keysOf(notesOn(rig)), (std::vector<int>{64, 64, 64, 60, 62})) << "keys join at their ascending place";
    rig.stamper(1).log.clear();
    // Releasing all three keys at once brings no new start and a single end for the note still
    // sounding.
    rig.run({{0, {0x80, 60, 0}}, {0, {0x80, 62, 0}}, {0, {0x80, 64, 0}}}, 20000);
    EXPECT_TRUE(notesOn(rig).empty());
    const NoteTimes t = notesOf(rig.stamper(1).log);
    ASSERT_EQ(t.offs.size(), 1u) << "releasing every key ends the sounding note";

    rig.stamper(1).log.clear();
    // Controller 64 at 127 comes before keys 60 and 67, which are released 10 samples later; the
    // latched pair keeps alternating.
    rig.run({{0, {0xB0, 64, 127}}, {0, {0x90, 60, 100}}, {0, {0x90, 67, 100}}, {10, {0x80, 60, 0}},
             {10, {0x80, 67, 0}}},
            20000);
    EXPECT_EQ(keysOf(notesOn(rig), 4), (std::vector<int>{60, 67, 60, 67})) << "the pedal latches released keys";
    rig.stamper(1).log.clear();
    rig.run({{0, {0x90, 72, 100}}}, 30000);
    const std::vector<int> after = keysOf(notesOn(rig));
    ASSERT_GE(after.size(), 4u);
    EXPECT_EQ(std::vector<int>(after.begin() + 1, after.end()), std::vector<int>(after.size() - 1, 72))
        << "a new key replaces the latched ones";
    for (const Stamped& s : rig.stamper(1).log) {
        EXPECT_NE(s.record.type(), 0xB0) << "the pedal is consumed";
    }
}

TEST(PolyArp, PedalHoldsPolyEnginesUntilReleased)
{
    TimedPatch rig(polyPatch(), 128);
    // Pedal down, then a key pressed and released after 10 samples: within 12000 samples notes
    // start at 0, 5513 and 11025.
    rig.run({{0, {0xB0, 64, 127}}, {0, {0x90, 60, 100}}, {10, {0x80, 60, 0}}}, 12000);
    EXPECT_EQ(notesOn(rig).size(), 3u);
    // After pedal up the next 12000 samples add no start.
    rig.run({{0, {0xB0, 64, 0}}}, 12000);
    EXPECT_EQ(notesOn(rig).size(), 3u) << "released pedal stops the held engine";
}

TEST(PolyArp, AllNotesOffStopsEveryEngineNextBlock)
{
    TimedPatch rig(polyPatch(), 128);
    rig.run({{0, {0x90, 60, 100}}, {10, {0x90, 70, 100}}}, 1000);
    rig.stamper(1).log.clear();
    // Controller 123 passes through at once; the engines stop in the following block, which ends
    // the log with one more controller 123 record.
    rig.run({{0, {0xB0, 123, 0}}}, 20000);
    const std::vector<Stamped>& log = rig.stamper(1).log;
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].record.key(), 123) << "the controller passes";
    EXPECT_EQ(log.back().record.type(), 0xB0) << "then the next block's all-notes-off, nothing after";
    EXPECT_EQ(log.back().record.key(), 123);
    auto& part = *dynamic_cast<PolyArp*>(rig.patch->getPart(0));
    for (int i = 0; i < PolyArp::kEngines; ++i)
        EXPECT_EQ(part.engine(i).state, PolyArp::ComplexArp::Idle);
    // The display: a note was played since the last query, then the value decays.
    int32_t size = 0;
    const uint32_t stld = zel::fourCC("stld");
    // The property is a 4-byte float: the first query after a note gives 1.0, the next gives 0.7,
    // and the unknown id 17 gives nullptr.
    EXPECT_EQ(*static_cast<const float*>(part.getProperty(stld, &size)), 1.0f);
    EXPECT_EQ(size, 4);
    EXPECT_FLOAT_EQ(*static_cast<const float*>(part.getProperty(stld, &size)), 0.7f);
    EXPECT_EQ(part.getProperty(17, &size), nullptr);
}

TEST(PolyArp, InactivePassesNotesAndKeepsTheList)
{
    TimedPatch rig(polyPatch("<Active>0</Active><PolyMode>0</PolyMode>"), 128);
    rig.run({{0, {0x90, 60, 100}}, {0, {0x90, 64, 100}}}, 20000);
    EXPECT_EQ(keysOf(notesOn(rig)), (std::vector<int>{60, 64}));
    // Switching Active on is followed by a short run before the log is cleared, so only what
    // follows the new key is checked.
    rig.patch->setPartParameterAt(0, PA::Active, 1.0f);
    rig.run({}, 128);
    rig.stamper(1).log.clear();
    rig.run({{0, {0x90, 67, 100}}}, 12000);
    EXPECT_EQ(keysOf(notesOn(rig)), (std::vector<int>{60, 64, 60})) << "every key still held plays";
}

TEST(PolyArp, BadValuesKeysAndNoAllocation)
{
    FamilyRig<PolyArp> family;
    expectBadValuesClamped(*family.part);
    // Keys 200, 255, 128 and 130 lie outside 0..127, and the part must get through them in both
    // poly and mono mode.
    family.send({0x90, 200, 100});
    family.send({0x80, 255, 0});
    family.sendNote(128, 100);
    family.set(PA::PolyMode, 0.0f);
    family.send({0x90, 130, 100});
    family.run(2048);
    // A tempo with half steps shorter than a sample still moves on.
    FamilyRig<PolyArp> fast;
    // With 1e-6 samples per quarter, a half step is far shorter than a sample, yet 512 samples
    // must still yield over 100 records.
    fast.info.setSamplesPerQuarter(1e-6);
    fast.part->transportChanged(0x20, 0.0);
    fast.send({0x90, 60, 100});
    fast.run(512);
    EXPECT_GT(fast.seen().size(), 100u);
    TimedPatch rig(polyPatch("<AccentEvery>3/5</AccentEvery><CombineEvery>4</CombineEvery><Swing>0.5</Swing>"), 128);
    // An empty run comes before the measured one, so EXPECT_NO_ALLOCATION covers only the later
    // run: sixteen keys 300 samples apart, then pedal down, all notes off and a property query.
    rig.run({}, 128);
    std::vector<TimedEvent> events;
    for (int i = 0; i < 16; ++i)
        events.push_back({i * 300, {0x90, uint8_t(40 + 3 * i), 100}});
    events.push_back({8000, {0xB0, 64, 127}});
    events.push_back({9000, {0xB0, 123, 0}});
    EXPECT_NO_ALLOCATION({
        rig.run(events, 30000);
        int32_t size = 0;
        rig.patch->getPart(0)->getProperty(zel::fourCC("stld"), &size);
    });
    EXPECT_GT(notesOn(rig).size(), 3u);
}

} // namespace polyarp_test
