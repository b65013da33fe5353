/*
 * Exercises the SustainResonance part through a FamilyRig, which feeds it raw MIDI and engine note
 * records and collects what it forwards in seen(). While the sustain pedal (controller 64) is up,
 * struck keys are only remembered. A press replays them as note records, in strike order and ahead
 * of the pedal message, with velocity and level lowered by how long each was held. While the pedal
 * is down, note-ons pass and note-offs are not forwarded. Further tests cover the
 * parameter-to-rate mapping, the wrap of the sample counter, reset by prepare and allocation on
 * the audio thread.
 */
#include "MidiPartRigs.h"
#include "SustainResonance.h"

#include <cmath>

namespace sustainresonance_test {

using namespace miditest;
namespace SR = SustainResonanceParameters;

namespace {

using Rig = FamilyRig<SustainResonance>;

constexpr uint8_t kCC = 0xB0;

// Flattens forwarded records for order checks. A note record (type 0x10) gives its key, and
// anything else gives its second byte negated, so -64 marks the pedal message and -123 an
// all-notes-off.
std::vector<int> keysOf(const std::vector<Seen>& seen)
{
    std::vector<int> keys;
    for (const Seen& s : seen)
        keys.push_back(s.type() == 0x10 ? s.key() : -s.bytes[1]);
    return keys;
}

} // namespace

TEST(SustainResonance, IsBuiltInWithItsFiveParameters)
{
    expectBuiltIn("SustainResonance");
    Rig rig;
    EXPECT_EQ(rig.part->getNumParameters(true), 5);
    EXPECT_EQ(rig.part->getNumParameters(false), 5);
    // All five parameters default to 0.5, where the level rate reads 1.0 dB/sec and the velocity
    // rate reads 1.0 /sec.
    expectRows(*rig.part, {{0, "TimeToLevel", "Time To Level", 0.5f, 0},
                           {1, "TimeToVelocity", "Time To Velocity", 0.5f, 0},
                           {2, "TimeKeytrack", "Time Keytrack", 0.5f, 0},
                           {3, "SlowDelay", "Slow Delay", 0.5f, 0},
                           {4, "SlowDecay", "Slow Decay", 0.5f, 0}});
    char text[32];
    rig.part->getParameterDescriptor(0)->type->getValueAndUnitText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "1.0 dB/sec");
    rig.part->getParameterDescriptor(1)->type->getValueAndUnitText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "1.0 /sec");
}

TEST(SustainResonance, ParametersGiveTheirRates)
{
    Rig rig;
    // The read-back below shows the scalings: SlowDelay becomes seconds times ten (0.4569 gives
    // 4.569 s), SlowDecay is used as it is, and TimeKeytrack 1 gives a factor of ln 2 per 12
    // semitones.
    rig.set(SR::TimeToLevel, 0.7407f);
    rig.set(SR::TimeToVelocity, 0.1562f);
    rig.set(SR::TimeKeytrack, 1.0f);
    rig.set(SR::SlowDelay, 0.4569f);
    rig.set(SR::SlowDecay, 0.4778f);
    EXPECT_NEAR(rig.part->levelRate(), -1.05f, 0.01f);
    EXPECT_NEAR(rig.part->velocityRate(), -0.042f, 0.001f);
    EXPECT_NEAR(12.0f * rig.part->keytrackFactor(), std::log(2.0f), 1e-3f) << "time scale doubles per octave";
    EXPECT_NEAR(rig.part->slowDelaySeconds(), 4.569f, 1e-5f);
    EXPECT_FLOAT_EQ(rig.part->slowDecayFactor(), 0.4778f);
    EXPECT_FLOAT_EQ(rig.part->getParameter(SR::SlowDecay), 0.4778f);
}

TEST(SustainResonance, ChildrenHearOnlyWhatTheSustainPedalHolds)
{
    Rig rig;
    rig.sendNote(60, 100, 0.8f, 3);
    rig.sendNote(64, 90, 0.5f);
    rig.send({0x80, 64, 0}); // released before the pedal: not re-sent
    rig.sendNote(67, 70, 1.0f);
    rig.send({0x90, 67, 80}); // plain note-on of a held key: removes it as well
    EXPECT_TRUE(rig.seen().empty()) << "keys played with the pedal up stay silent";

    // The press replays only 60. It was held 0 s, so its velocity, level and pitch offset 3 come
    // back unchanged.
    rig.send({kCC, 64, 127});
    ASSERT_EQ(keysOf(rig.seen()), (std::vector<int>{60, -64}));
    const NoteRecord n = rig.seen()[0].note();
    EXPECT_EQ(n.velocity, 100) << "held 0 s: own velocity";
    EXPECT_FLOAT_EQ(n.level, 0.8f) << "and own level";
    EXPECT_EQ(n.pitchOffset, 3);
    EXPECT_EQ(n.oneShot, 0);
    EXPECT_EQ(rig.seen()[1].velocity(), 127) << "the pedal record follows";

    rig.seen().clear();
    // With the pedal down nothing is collected: the new note passes at once and its note-off is
    // not forwarded.
    rig.sendNote(72, 50, 0.25f);
    rig.send({0x80, 72, 0});
    ASSERT_EQ(rig.seen().size(), 1u) << "struck with the pedal down: passes; note-offs never do";
    EXPECT_EQ(rig.seen()[0].velocity(), 50);
    EXPECT_FLOAT_EQ(rig.seen()[0].note().level, 0.25f);

    rig.seen().clear();
    // Value 100 keeps the pedal down, so nothing is replayed. Value 10 counts as a release and is
    // preceded by controller 123 with value 0.
    rig.send({kCC, 64, 100});
    EXPECT_EQ(keysOf(rig.seen()), (std::vector<int>{-64})) << "a value that keeps the state is only passed on";
    rig.seen().clear();
    rig.send({kCC, 64, 10});
    ASSERT_EQ(keysOf(rig.seen()), (std::vector<int>{-123, -64})) << "all-notes-off before the pedal record";
    EXPECT_EQ(rig.seen()[0].velocity(), 0);
}

TEST(SustainResonance, PedalPressReplaysHeldKeysInStrikeOrder)
{
    Rig rig;
    // The second strike of 48 neither moves it nor adds a duplicate.
    for (int key : {67, 48, 60})
        rig.sendNote(key, 100);
    rig.sendNote(48, 100); // struck again: keeps its place
    rig.send({kCC, 64, 64});
    EXPECT_EQ(keysOf(rig.seen()), (std::vector<int>{67, 48, 60, -64}));

    rig.send({kCC, 64, 0});
    rig.send({kCC, 123, 0});
    rig.seen().clear();
    rig.send({kCC, 64, 127});
    EXPECT_EQ(keysOf(rig.seen()), (std::vector<int>{-64})) << "controller 123 cleared the held keys";
}

TEST(SustainResonance, HeldTimeDecaysVelocityAndLevel)
{
    // keytrack x, slow delay x, slow decay x, key, velocity, held seconds,
    // expected velocity (0: skipped), expected g for the level.
    const struct {
        float keytrack, slowDelay, slowDecay;
        int key, velocity;
        double held;
        int expectedVelocity;
        // With keytrack 1, held time is scaled about twofold per octave from key 60, so 10 s
        // counts as 19.996 at key 72 and 5.0009 at key 48, and velocity falls by that scaled time.
        // g, the time the level decays by, also grows at only SlowDecay 0.25 past SlowDelay 0.25
        // (2.5 s): 6.5 s gives 2.5 + 4 x 0.25 = 3.5, while velocity still loses the full 6.5.
        double g;
    } cases[] = {
        {0.0f, 1.0f, 1.0f, 60, 100, 0.0, 100, 0.0},
        {0.0f, 1.0f, 1.0f, 60, 100, 30.0, 70, 30.0},
        {0.0f, 1.0f, 1.0f, 60, 100, 99.9, 0, 0.0},
        {0.0f, 1.0f, 1.0f, 60, 100, 100.0, 0, 0.0},
        {0.0f, 0.25f, 0.25f, 60, 100, 6.5, 93, 3.5},   // past the slow delay the level decays slower
        {0.0f, 0.25f, 0.25f, 60, 100, 2.0, 98, 2.0},   // before it, unchanged
        {1.0f, 1.0f, 1.0f, 72, 100, 10.0, 80, 19.996}, // an octave up, time counts about double
        {1.0f, 1.0f, 1.0f, 48, 100, 10.0, 94, 5.0009}, // an octave down, about half: 94.999
    };
    // Velocity falls by 1 per held second and is truncated. 30 s gives 70, 93.5 gives 93 and
    // 94.999 gives 94. At 99.9 s the 0.1 that is left becomes 0, so the key is dropped and only
    // the pedal message is forwarded.
    for (const auto& c : cases) {
        Rig rig;
        rig.set(SR::TimeToVelocity, 0.5f); // -1 per second
        rig.set(SR::TimeToLevel, 0.5f);
        rig.set(SR::TimeKeytrack, c.keytrack);
        rig.set(SR::SlowDelay, c.slowDelay);
        rig.set(SR::SlowDecay, c.slowDecay);
        rig.sendNote(c.key, c.velocity, 0.5f);
        rig.seconds(c.held);
        rig.send({kCC, 64, 127});
        const std::string what = "key " + std::to_string(c.key) + " held " + std::to_string(c.held);
        if (c.expectedVelocity == 0) {
            EXPECT_EQ(keysOf(rig.seen()), (std::vector<int>{-64})) << what;
            continue;
        }
        ASSERT_EQ(rig.seen().size(), 2u) << what;
        const NoteRecord n = rig.seen()[0].note();
        EXPECT_EQ(n.velocity, c.expectedVelocity) << what;
        // The expected level is rebuilt from the part's own levelRate, starting from the sent
        // level 0.5.
        EXPECT_NEAR(n.level, 0.5 * std::exp(double(rig.part->levelRate()) * c.g), 2e-5) << what;
    }
}

TEST(SustainResonance, ElapsedTimeSurvivesTheCounterWrap)
{
    Rig rig;
    rig.set(SR::TimeToVelocity, 0.5f);
    rig.set(SR::TimeKeytrack, 0.0f);
    // Two event-free calls of 0x7FFFFFFF samples leave the counter at 0xFFFFFFFE. Another 30 s
    // carries it past 2^32 to a small value, yet the held time still comes out as 30 s, giving 100
    // - 30 = 70.
    rig.part->process(nullptr, nullptr, 0x7FFFFFFF, nullptr, 0);
    rig.part->process(nullptr, nullptr, 0x7FFFFFFF, nullptr, 0);
    ASSERT_EQ(rig.part->sampleCounter(), 0xFFFFFFFEu);
    rig.sendNote(60, 100);
    rig.seconds(30.0); // wraps once more
    ASSERT_LT(rig.part->sampleCounter(), 44100u * 31u);
    rig.send({kCC, 64, 127});
    ASSERT_EQ(rig.seen().size(), 2u);
    EXPECT_EQ(rig.seen()[0].velocity(), 70);
}

TEST(SustainResonance, NoteRecordsGoByTheHighNibble)
{
    Rig rig;
    // 0x13 counts as a note record despite the bits in its low nibble. Key 200 is neither held nor
    // forwarded.
    rig.sendNote(60, 100, 1.0f, 0, 0x13); // a channel in the low nibble
    rig.sendNote(62, 90, 1.0f, 0, 0x60);
    rig.sendNote(200, 90, 1.0f, 0, 0x10); // no such key
    rig.send({0xE0, 0, 64});             // anything else passes at once
    EXPECT_EQ(rig.seen().size(), 1u);
    rig.seen().clear();
    rig.send({kCC, 64, 127});
    EXPECT_EQ(keysOf(rig.seen()), (std::vector<int>{60, 62, -64}));
    EXPECT_EQ(rig.part->heldKeys().count, 2);
    EXPECT_TRUE(rig.send({0x85, 60, 0})) << "a note-off with a channel removes too";
    EXPECT_EQ(rig.part->heldKeys().count, 1);
}

TEST(SustainResonance, PrepareForgetsPedalKeysAndCounter)
{
    Rig rig;
    rig.sendNote(60, 100);
    rig.send({kCC, 64, 127});
    rig.seconds(1.0);
    // prepare clears the counter, the pedal state and the held keys, even while the pedal is down.
    rig.part->prepare(&rig.info);
    EXPECT_EQ(rig.part->sampleCounter(), 0u);
    EXPECT_FALSE(rig.part->isPedalDown());
    EXPECT_EQ(rig.part->heldKeys().count, 0);
}

TEST(SustainResonance, AudioThreadPathsAllocateNothing)
{
    Rig rig;
    {
        zel::test::NoAllocationScope scope("sustain resonance");
        for (int key = 30; key < 90; ++key)
            rig.sendNote(key, 100);
        rig.send({kCC, 64, 127});
        rig.send({kCC, 64, 0});
        rig.run(4096);
    }
    // In a real patch the note struck with the pedal up reaches the recorder once, at the press.
    // Its release comes while the pedal is down and is not forwarded.
    MidiPatchRig patch("<Q2Part Type=\"SustainResonance\" Children=\"1\"/><Q2Part Type=\"MidiRecorder\"/>");
    patch.block();
    EXPECT_NO_ALLOCATION({
        patch.midi(0x90, 60, 100);
        patch.midi(0xB0, 64, 127);
        patch.block();
        patch.midi(0x80, 60, 0);
        patch.midi(0xB0, 64, 0);
        patch.block();
    });
    const auto& seen = patch.partAs<Recorder>(1).seen;
    int notes = 0;
    for (const Seen& s : seen)
        notes += s.type() == 0x10 ? 1 : 0;
    EXPECT_EQ(notes, 1) << "the held key, re-sent at the press, inside a real patch";
    EXPECT_GT(patch.partAs<Recorder>(1).blocks, 0);
}

} // namespace sustainresonance_test
