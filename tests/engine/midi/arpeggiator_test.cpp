/*
 * Tests the Arpeggiator MIDI part and its TestArp mirror in two ways. A FamilyRig feeds records to
 * a single part and keeps the records it passes on. A TimedPatch runs the part with a MidiStamper
 * child that logs each output with its sample time and stream position. Almost every timing check
 * is built from kStep, the default 1/16-note step, so the rate must stay at its default for those
 * numbers to hold. The cases cover the parameter table, step timing, the order of each pattern,
 * retrigger, latch and pedal, switching off, the note list, display properties, clamping and
 * allocation.
 */
#include "Arpeggiator.h"
#include "TimedPatch.h"

namespace arpeggiator_test {

using namespace miditest;
namespace AP = ArpeggiatorParameters;

namespace {

using Rig = FamilyRig<Arpeggiator>;

// Keeps only records of type 0x10, the note records the arpeggiator emits for each step, in the
// order the child received them. Note-offs and controllers are left out, so pattern checks compare
// step keys alone.
std::vector<int> onKeys(Rig& rig)
{
    std::vector<int> keys;
    for (const Seen& s : rig.seen())
        if (s.type() == 0x10)
            keys.push_back(s.key());
    return keys;
}

// One step of "1/16 note" at 22050 samples per quarter is 5512.5 samples.
constexpr int64_t kStep = 5513;

} // namespace

// Checks that the part is registered under both names as a MIDI processor, and checks its six rows
// and two value texts.
TEST(Arpeggiator, IsBuiltInWithItsSixParameters)
{
    expectBuiltInAs("Arpeggiator", Q2Factory::MidiProcessor);
    expectBuiltInAs("TestArp", Q2Factory::MidiProcessor);
    Rig rig;
    EXPECT_EQ(rig.part->getNumParameters(false), 6);
    expectRows(*rig.part, {{0, "Active", "On", 1.0f, 0},
                           {1, "Rate", "Rate", 6.0f / 9.0f, 10},
                           {2, "Latch", "Latch", 0.0f, 0},
                           {3, "Retrig", "Retrig", 0.5f, 3},
                           {4, "Mode", "Mode", 0.0f, 7},
                           {5, "Octaves", "Octaves", 0.0f, 0}});
    char text[32];
    // The Rate default of 6/9 is the value whose text is "1/16 note", and that length is what
    // kStep is derived from.
    rig.part->getParameterDescriptor(AP::Rate)->type->getValueText(text, sizeof text, 6.0f / 9.0f);
    EXPECT_STREQ(text, "1/16 note");
    // A normalised 1.0 on Octaves reads "4". Every test turns an octave count n into norm(n - 1,
    // 3).
    rig.part->getParameterDescriptor(AP::Octaves)->type->getValueText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "4");
    // A TestArp built with two null pointers reports no parameters when asked with true.
    TestArp mirror(nullptr, nullptr);
    EXPECT_EQ(mirror.getNumParameters(true), 0);
}

// Plays the same timed keys with blocks of 1, 64 and 1000 samples and requires identical output.
TEST(Arpeggiator, StepTimesDoNotDependOnTheHostBlocks)
{
    const std::string parts = "<Q2Part Type=\"Arpeggiator\" Children=\"1\"><Octaves>2</Octaves></Q2Part>"
                              "<Q2Part Type=\"MidiStamper\"/>";
    // Keys pressed inside blocks and on block boundaries, one released later.
    const std::vector<TimedEvent> events = {{0, {0x90, 60, 100}}, {64, {0x90, 64, 90}}, {1000, {0x90, 55, 80}},
                                            {1777, {0x80, 55, 0}}};
    std::vector<Stamped> reference;
    // The first block size, 1, sets the reference. The runs at 64 and 1000 must then match it
    // record for record, in both time and the first 32 bytes.
    for (int32_t block : {1, 64, 1000}) {
        TimedPatch rig(parts, block);
        rig.run(events, 30000);
        const std::vector<Stamped>& log = rig.stamper(1).log;
        if (reference.empty()) {
            reference = log;
            continue;
        }
        ASSERT_EQ(log.size(), reference.size()) << "block " << block;
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].time, reference[i].time) << "block " << block << " record " << i;
            EXPECT_EQ(std::memcmp(log[i].record.bytes, reference[i].record.bytes, 32), 0) << block << " " << i;
        }
    }
    // notesOf splits the stamped log into note-on and note-off lists of (time, key) pairs.
    const NoteTimes t = notesOf(reference);
    ASSERT_GE(t.ons.size(), 5u);
    // 55 is in the list from 1000 to 1777: the step at 5513 plays the list's second key.
    EXPECT_EQ(t.ons[0], std::make_pair(int64_t(0), 60));
    EXPECT_EQ(t.ons[1], std::make_pair(kStep, 64));
    // With Octaves at 2, the held keys 60 and 64 are repeated 12 semitones up, giving 72 and 76
    // before the pattern wraps back to 60.
    EXPECT_EQ(t.ons[2].second, 72);
    EXPECT_EQ(t.ons[3].second, 76);
    EXPECT_EQ(t.ons[4].second, 60);
    // Every step, including those that fall across block edges, is exactly kStep after the
    // previous one.
    for (size_t i = 1; i < t.ons.size(); ++i)
        EXPECT_EQ(t.ons[i].first - t.ons[i - 1].first, kStep) << i;
}

// Uses a 512-sample block size so that steps and note ends land inside blocks.
TEST(Arpeggiator, UpOverTwoOctavesStepsEveryHalfStep)
{
    TimedPatch rig("<Q2Part Type=\"Arpeggiator\" Children=\"1\"><Octaves>2</Octaves></Q2Part>"
                   "<Q2Part Type=\"MidiStamper\"/>",
                   512);
    // Both keys arrive at time 0. Six steps cover the four pattern keys plus two more after the
    // wrap.
    rig.run({{0, {0x90, 60, 100}}, {0, {0x90, 64, 100}}}, 6 * kStep);
    const std::vector<Stamped>& log = rig.stamper(1).log;
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].record.type(), 0xB0) << "start: pedal up, then all notes off";
    EXPECT_EQ(log[0].record.key(), 64);
    EXPECT_EQ(log[1].record.key(), 123);
    const NoteTimes t = notesOf(log);
    const std::vector<int> expectedKeys = {60, 64, 72, 76, 60, 64};
    ASSERT_EQ(t.ons.size(), expectedKeys.size());
    ASSERT_GE(t.offs.size(), 5u);
    // These are the half-step times. Even entries are step starts and odd entries are note ends,
    // so each note lasts half a step, for example from 0 to 2756 and from 5513 to 8269.
    const int64_t stepCalls[] = {0, 2756, 5513, 8269, 11026, 13782};
    for (size_t i = 0; i < expectedKeys.size(); ++i)
        EXPECT_EQ(t.ons[i].second, expectedKeys[i]) << i;
    // Only the first three notes are checked against exact times. The rest are checked by key
    // only.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t.ons[i].first, stepCalls[2 * i]) << i;
        EXPECT_EQ(t.offs[i].first, stepCalls[2 * i + 1]) << "each note ends half a step on";
        EXPECT_EQ(t.offs[i].second, t.ons[i].second);
    }
    // Every note-off the arpeggiator emits carries velocity 64.
    for (const Stamped& s : log) {
        if (s.record.type() == 0x80) {
            EXPECT_EQ(s.record.velocity(), 64);
        }
    }
}

// The stream position starts at quarter 8 and stays there between blocks. Each step must report 8
// plus its offset within its own block times quarters per sample. For example, the note end at
// 2756 lies in the block starting at 2000, so its position is 8 + 756 * qps.
TEST(Arpeggiator, StepsSetTheStreamPositionForTheirPiece)
{
    TimedPatch rig("<Q2Part Type=\"Arpeggiator\" Children=\"1\"/><Q2Part Type=\"MidiStamper\"/>", 1000);
    rig.info.setPosition(8.0);
    rig.run({{0, {0x90, 60, 100}}}, 6000);
    const double qps = rig.info.getQuartersPerSample();
    int checked = 0;
    for (const Stamped& s : rig.stamper(1).log) {
        if (s.record.type() != 0x10 && s.record.type() != 0x80)
            continue;
        // Blocks start at multiples of 1000 frames; the position moves within one.
        const int64_t blockStart = s.time / 1000 * 1000;
        EXPECT_DOUBLE_EQ(s.position, 8.0 + double(s.time - blockStart) * qps) << s.time;
        ++checked;
    }
    EXPECT_EQ(checked, 3) << "steps at 0, 2756 and 5513";
    EXPECT_EQ(rig.info.getPosition(), 8.0) << "restored after each block";
}

TEST(Arpeggiator, PatternsVisitTheKeysInTheirOrder)
{
    // Mode is normalised over 6 and Octaves over 3. In the cases, Up and Down sort the keys,
    // PlayOrder keeps arrival order, UpThenDown repeats the top and bottom keys, and UpAndDown
    // does not.
    const struct {
        int mode;
        int octaves;
        std::vector<int> keys;
        std::vector<int> expected;
    } cases[] = {
        {AP::Up, 1, {64, 60, 67}, {60, 64, 67, 60, 64}},
        {AP::Down, 1, {60, 64, 67}, {67, 64, 60, 67, 64}},
        {AP::Down, 2, {60, 64}, {76, 72, 64, 60, 76}},
        {AP::UpAndDown, 1, {60, 64, 67}, {60, 64, 67, 64, 60, 64, 67}},
        {AP::UpThenDown, 1, {60, 64, 67}, {60, 64, 67, 67, 64, 60, 60, 64}},
        {AP::UpAndDown, 2, {60, 64}, {60, 64, 72, 76, 72, 64, 60, 64}},
        {AP::PlayOrder, 1, {67, 60, 64}, {67, 60, 64, 67}},
        {AP::Up, 2, {120}, {120, 120, 120}},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.set(AP::Mode, norm(c.mode, 6));
        rig.set(AP::Octaves, norm(c.octaves - 1, 3));
        for (int key : c.keys)
            rig.send({0x90, key, 100});
        // Runs one step fewer than needed to reach the next note, cut 100 samples short. For five
        // expected keys that is 27465 samples, so the sixth step, due at 27565, has not yet
        // played.
        rig.run(int64_t(c.expected.size()) * kStep - 100);
        EXPECT_EQ(onKeys(rig), c.expected) << "mode " << c.mode << " octaves " << c.octaves;
    }
}

// Key 64 arrives just after the third step, while 60 is already queued, so the cases differ in
// which key plays after it.
TEST(Arpeggiator, RetriggerChoosesWhenThePatternStartsOver)
{
    const struct {
        int retrig;
        std::vector<int> expected;
    } cases[] = {
        {AP::FirstNote, {60, 67, 60, 64, 67}},
        {AP::EachNote, {60, 67, 60, 60, 64}},
        {AP::RetrigOff, {60, 67, 60, 64, 67}},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.set(AP::Retrig, norm(c.retrig, 2));
        rig.send({0x90, 60, 100});
        rig.send({0x90, 67, 100});
        // Two steps plus 100 samples is enough to get past the third step, at 2 * kStep.
        rig.run(2 * kStep + 100); // 60, 67, then 60 is due next
        rig.send({0x90, 64, 100});
        // Together with the first run, this covers five steps in all. With EachNote the pattern
        // restarts from the lowest key (60, 60, 64), while FirstNote and RetrigOff carry on with
        // 64 and 67.
        rig.run(3 * kStep - 200);
        EXPECT_EQ(onKeys(rig), c.expected) << "retrig " << c.retrig;
    }
}

// Mode Chord over two octaves, with the two keys 60 and 64.
TEST(Arpeggiator, ChordPlaysEveryKeyAtOnceAndInverts)
{
    Rig rig;
    rig.set(AP::Mode, norm(AP::Chord, 6));
    rig.set(AP::Octaves, norm(1, 3));
    rig.send({0x90, 60, 100});
    rig.send({0x90, 64, 100});
    // Three steps of two notes each, so six note records in all.
    rig.run(3 * kStep - 100);
    EXPECT_EQ(onKeys(rig), (std::vector<int>{60, 64, 72, 64, 72, 76}))
        << "60 64, then 64 with 60 an octave up, then both up an octave";
}

// Two rigs with the same seed on their own generators must produce the same keys, and those keys
// must follow the draw formula below.
TEST(Arpeggiator, RandomModeDrawsFromItsOwnGenerator)
{
    Rig a, b;
    for (Rig* rig : {&a, &b}) {
        rig->set(AP::Mode, norm(AP::Random, 6));
        // norm(2, 3) means three octaves, so each draw chooses from 3 keys times 3 octaves, giving
        // nine choices.
        rig->set(AP::Octaves, norm(2, 3));
        rig->part->random().seed(7);
        for (int key : {60, 62, 65})
            rig->send({0x90, key, 100});
        rig->run(20 * kStep);
    }
    EXPECT_EQ(onKeys(a), onKeys(b));
    zel::Random15 same(7);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) {
        // Draws are taken modulo 9. The key is r % 3 and the octave is r / 3, so r = 5 gives 65 +
        // 12 = 77.
        const int r = same.next() % 9;
        expected.push_back((std::vector<int>{60, 62, 65})[size_t(r % 3)] + 12 * (r / 3));
    }
    std::vector<int> got = onKeys(a);
    // Only the first twenty step keys are compared with the twenty draws.
    got.resize(20);
    EXPECT_EQ(got, expected);
}

// Releasing the only key puts the part into Stopping until the sounding note's half-step end at
// 2756. After 1000 + 1500 = 2500 samples it is still stopping, and after 3500 it is Idle.
TEST(Arpeggiator, ReleasingTheLastKeyEndsTheNoteAndStops)
{
    Rig rig;
    rig.send({0x90, 60, 100});
    rig.run(1000);
    rig.send({0x80, 60, 0});
    EXPECT_EQ(rig.part->runState(), Arpeggiator::Stopping);
    rig.run(1500);
    EXPECT_EQ(rig.part->runState(), Arpeggiator::Stopping) << "the sounding note ends at its own time";
    rig.run(1000);
    EXPECT_EQ(rig.part->runState(), Arpeggiator::Idle);
    EXPECT_EQ(rig.seen().back().type(), 0x80);
    const size_t seen = rig.seen().size();
    // After that, 20000 idle samples must add no records at all.
    rig.run(20000);
    EXPECT_EQ(rig.seen().size(), seen);
    int32_t size = 0;
    // Once idle, property 17 reads -1 as a four-byte integer.
    EXPECT_EQ(*static_cast<int32_t*>(rig.part->getProperty(17, &size)), -1);
    EXPECT_EQ(size, 4);
}

TEST(Arpeggiator, LatchAndPedalKeepTheArpeggioAfterRelease)
{
    // Runs once with Latch switched on and once with the sustain pedal held down. Either way,
    // released keys must keep cycling.
    for (const bool byPedal : {false, true}) {
        Rig rig;
        if (byPedal)
            rig.send({0xB0, 64, 127});
        else
            rig.set(AP::Latch, 1.0f);
        rig.run(1);
        rig.send({0x90, 60, 100});
        rig.send({0x90, 64, 100});
        rig.send({0x80, 60, 0});
        rig.send({0x80, 64, 0});
        // Both keys have been released, yet four steps still play 60, 64, 60, 64.
        rig.run(4 * kStep - 100);
        EXPECT_EQ(onKeys(rig), (std::vector<int>{60, 64, 60, 64})) << byPedal;
        rig.seen().clear();
        // A new key pressed after all others were released replaces the whole list, so only 67
        // repeats.
        rig.send({0x90, 67, 100});
        rig.run(2 * kStep);
        EXPECT_EQ(onKeys(rig), (std::vector<int>{67, 67})) << "a new key replaces the latched ones";
        // Releasing the key and then the latch or pedal empties the list, and the part falls idle
        // within two steps.
        rig.send({0x80, 67, 0});
        if (byPedal)
            rig.send({0xB0, 64, 0});
        else
            rig.set(AP::Latch, 0.0f);
        rig.run(2 * kStep);
        EXPECT_EQ(rig.part->runState(), Arpeggiator::Idle) << byPedal;
        EXPECT_TRUE(rig.part->notes().empty());
    }
    // With Active at its default of On, the sustain pedal controller is kept and never reaches the
    // child.
    Rig rig;
    rig.send({0xB0, 64, 127});
    for (const Seen& s : rig.seen())
        EXPECT_NE(s.type(), 0xB0) << "with On the pedal is consumed";
}

// Sets up 60 held by hand and 64 released but held by the pedal, then switches Active off. Five
// records are expected, in order: the sounding note ends, the pedal goes down, both keys sound as
// plain note records, and 64 gets an immediate velocity-0 note-on.
TEST(Arpeggiator, SwitchingOffHandsHeldKeysOverAsPlainNotes)
{
    Rig rig;
    rig.send({0xB0, 64, 127});
    rig.send({0x90, 60, 100});
    rig.send({0x90, 64, 100});
    rig.send({0x80, 64, 0});
    rig.run(1000);
    rig.seen().clear();
    rig.set(AP::Active, 0.0f);
    rig.run(100);
    const std::vector<Seen>& s = rig.seen();
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].type(), 0x80) << "the sounding note ends";
    EXPECT_EQ(s[0].key(), 60);
    EXPECT_EQ(s[1].type(), 0xB0);
    EXPECT_EQ(s[1].velocity(), 127) << "pedal down";
    EXPECT_EQ(s[2].type(), 0x10);
    EXPECT_EQ(s[2].key(), 60);
    EXPECT_EQ(s[3].type(), 0x10);
    EXPECT_EQ(s[3].key(), 64);
    EXPECT_EQ(s[4].type(), 0x90) << "the released key ends at once, the pedal holds it";
    EXPECT_EQ(s[4].velocity(), 0);
    rig.seen().clear();
    rig.send({0x90, 70, 100});
    // Once switched off, both the note and controller 1 pass straight through with no delay.
    rig.send({0xB0, 1, 5});
    ASSERT_EQ(rig.seen().size(), 2u);
    EXPECT_EQ(rig.seen()[0].type(), 0x10) << "off: notes pass";
    // No arpeggio steps play afterwards.
    rig.run(3 * kStep);
    EXPECT_EQ(rig.seen().size(), 2u);
}

// All Notes Off (controller 123) is passed to the child and clears the note list. Within one step
// the part is idle.
TEST(Arpeggiator, AllNotesOffStopsAndPasses)
{
    Rig rig;
    rig.send({0x90, 60, 100});
    rig.run(100);
    rig.send({0xB0, 123, 0});
    EXPECT_EQ(rig.seen().back().key(), 123);
    EXPECT_TRUE(rig.part->notes().empty());
    rig.run(kStep);
    EXPECT_EQ(rig.part->runState(), Arpeggiator::Idle);
}

// Adds keys from 100 down to 81. add returns true only for the first key, when the list was empty,
// and keys after the sixteenth (84 and below) are ignored.
TEST(Arpeggiator, NoteListKeepsSixteenKeysInKeyOrder)
{
    ArpNoteList list;
    NoteRecord r;
    for (int key = 100; key > 80; --key) {
        r.key = uint8_t(key);
        EXPECT_EQ(list.add(r, true), key == 100);
    }
    ASSERT_EQ(list.count(), 16) << "a 17th key is ignored";
    // byKey gives ascending key order (85 to 100), while byArrival gives the order the keys were
    // added (100 down to 85).
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(list.byKey(i).key, 85 + i);
        EXPECT_EQ(list.byArrival(i).key, 100 - i);
    }
    // A latched remove of 90 returns false and marks the key released rather than dropping it.
    EXPECT_FALSE(list.remove(90, true));
    EXPECT_TRUE(list.isReleased(10));
    // Adding a key that is already present (91) drops released entries, so 16 becomes 15 with 90
    // gone.
    r.key = 91;
    list.add(r, true);
    EXPECT_EQ(list.count(), 15) << "a released entry leaves with dropReleased";
    // An unlatched remove returns false while keys remain, and also returns false for a key that
    // is not in the list.
    EXPECT_FALSE(list.remove(91, false));
    EXPECT_FALSE(list.remove(7, false));
    list.clear();
    EXPECT_TRUE(list.remove(7, true)) << "latched remove on an empty list";
}

// The float property reads 0 before any key and 1.0 once the first step has played, and the int
// property 17 reads 0. After release and 3000 samples, the float reads 0.7. Unknown property
// numbers return null.
TEST(Arpeggiator, DisplayPropertiesFollowTheSteps)
{
    Rig rig;
    int32_t size = 0;
    EXPECT_EQ(*static_cast<float*>(rig.part->getProperty(zel::fourCC("stld"), &size)), 0.0f);
    rig.send({0x90, 60, 100});
    rig.run(10);
    EXPECT_EQ(*static_cast<int32_t*>(rig.part->getProperty(17, &size)), 0);
    EXPECT_EQ(*static_cast<float*>(rig.part->getProperty(zel::fourCC("stld"), &size)), 1.0f);
    rig.send({0x80, 60, 0});
    rig.run(3000);
    EXPECT_FLOAT_EQ(*static_cast<float*>(rig.part->getProperty(zel::fourCC("stld"), &size)), 0.7f);
    EXPECT_EQ(rig.part->getProperty(99, &size), nullptr);
}

// Checks a note record, a note-off, a note-on with channel bits set, and a controller, in that
// order. Key 40 comes out as 87 and key 0 as 127, both 127 minus the key, while the controller
// keeps its 40.
TEST(Arpeggiator, TestArpMirrorsKeysOnly)
{
    FamilyRig<TestArp> rig;
    rig.sendNote(40, 100);
    rig.send({0x80, 40, 0});
    rig.send({0x9F, 0, 10});
    rig.send({0xB0, 40, 7});
    const std::vector<Seen>& s = rig.seen();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].key(), 87);
    EXPECT_EQ(s[0].note().level, 1.0f);
    EXPECT_EQ(s[1].key(), 87);
    EXPECT_EQ(s[2].key(), 127);
    EXPECT_EQ(s[3].key(), 40) << "controllers untouched";
}

// A note-on with key 200 and a note record with key 130 never enter the list, while velocity 255
// on key 60 is accepted. Tempos of 1e-6 and NaN samples per quarter must still keep every emitted
// key at 127 or below.
TEST(Arpeggiator, BadValuesAndKeysStayInRange)
{
    Rig rig;
    expectBadValuesClamped(*rig.part);
    rig.send({0x90, 200, 255});
    rig.sendNote(130, 100);
    EXPECT_TRUE(rig.part->notes().empty());
    rig.send({0x90, 60, 255});
    rig.run(10 * kStep);
    rig.info.setSamplesPerQuarter(1e-6);
    rig.run(512);
    rig.info.setSamplesPerQuarter(std::nan(""));
    rig.run(512);
    for (const Seen& s : rig.seen()) {
        if (s.type() == 0x10 || s.type() == 0x80) {
            EXPECT_LE(s.key(), 127);
        }
    }
}

// The first empty run happens outside the check. Key presses, the pedal, a release and switching
// Active off all run inside EXPECT_NO_ALLOCATION.
TEST(Arpeggiator, AudioThreadPathsAllocateNothing)
{
    TimedPatch rig("<Q2Part Type=\"Arpeggiator\" Children=\"1\"><Octaves>2</Octaves><Mode>Up then Down</Mode></Q2Part>"
                   "<Q2Part Type=\"MidiStamper\"/>",
                   256);
    rig.run({}, 256);
    const std::vector<TimedEvent> events = {
        {0, {0x90, 60, 100}}, {10, {0x90, 64, 100}}, {3000, {0xB0, 64, 127}}, {5000, {0x80, 60, 0}}};
    EXPECT_NO_ALLOCATION({
        rig.run(events, 4 * kStep);
        rig.patch->setPartParameterAt(0, AP::Active, 0.0f);
        rig.run({}, 512);
    });
    // More than four note starts show that steps really played inside the checked runs.
    EXPECT_GT(notesOf(rig.stamper(1).log).ons.size(), 4u);
}

} // namespace arpeggiator_test
