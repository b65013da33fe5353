/*
 * Checks MonoStepSequencer's playback and stored state through the player Harness. The areas
 * covered are its parameter table and default pattern, note timing at several block sizes, speed
 * and root key, ping-pong, chords and scales, humanize, latch, clamping of bad blocks, stop
 * requests, patch save and load, allocation on the audio thread, concurrent pattern edits and
 * registration. Each test builds a Mono fixture, reads and writes patterns as whole MonoPattern
 * blocks, and inspects what the part sent through received() and of(). Expected note frames come
 * from stepFrame, which truncates multiples of the fractional step length.
 */
#include "AllocationCounter.h"
#include "MonoStepSequencer.h"
#include "PlayerFixtures.h"
#include "zelFourCC.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace monostep_test {

using namespace playerfixtures;
namespace MP = Zel::Q2::MonoStepParameters;
namespace MT = Zel::Q2::MonoStepTables;

namespace {

using Notes = std::vector<std::pair<int64_t, int32_t>>;
// 44100 frames per second times half a second per beat, divided by four sixteenths, gives 5512.5.
// Because it is not a whole number, step frames are truncated.
constexpr double kStep = 5512.5; // a sixteenth at 44.1 kHz and 120 bpm

// Each test owns its own Harness at 44.1 kHz and 120 bpm, and the constructor throws when the part
// cannot be hosted.
struct Mono {
    Harness h{44100.0f, 120.0};
    MonoStepSequencer* part = nullptr;
    Mono()
    {
        part = static_cast<MonoStepSequencer*>(hostPart(h, "MonoStepSequencer"));
        if (!part)
            throw std::runtime_error("no MonoStepSequencer");
    }
    MonoPattern pattern(int p = 0)
    {
        MonoPattern out;
        int32_t size = 0;
        std::memcpy(&out, part->getProperty(uint32_t(MP::Patt1 + p), &size), sizeof out);
        // Also checks that the part reports exactly one MonoPattern's worth of bytes.
        EXPECT_EQ(size, int32_t(sizeof out));
        return out;
    }
    void setPattern(const MonoPattern& pattern, int p = 0)
    {
        EXPECT_TRUE(part->setProperty(uint32_t(MP::Patt1 + p), &pattern, sizeof pattern));
    }
    // Lane 1 alone, with `steps` on (pitch offset = step number) and the rest off.
    MonoPattern single(std::initializer_list<int> steps)
    {
        // Starts from the current pattern 0, so the other lanes and the header of lane 1 keep
        // their values. Giving each chosen step a pitch offset equal to its index lets the tests
        // tell the steps apart by key.
        MonoPattern p = pattern();
        for (MonoStep& s : p.lanes[0].steps)
            s.flags = 0;
        for (int s : steps) {
            p.lanes[0].steps[s].flags = 1;
            p.lanes[0].steps[s].pitchOffset = s;
        }
        return p;
    }
    // Converts a choice index to the parameter's float value through its type, so tests pick
    // options by position; for example, Speed choice 2 is "Double".
    void set(int32_t index, int32_t choice)
    {
        const qxParameterType* type = part->getParameterDescriptor(index)->type;
        part->setParameter(index, type->getValueFromIndex(choice));
    }
};

// The 1e-6 keeps a product that lands on a whole number from truncating one frame low. For
// example, k = 3 gives 16537.5, which truncates to 16537.
int64_t stepFrame(int k, double step = kStep) { return int64_t(double(k) * step + 1e-6); }

} // namespace

// getNumParameters(false) gives 26, the same count the patch test compares after reloading.
TEST(MonoStepSequencer, TableOfParameters)
{
    Mono m;
    EXPECT_EQ(m.part->getNumParameters(true), 55);
    EXPECT_EQ(m.part->getNumParameters(false), 26);
    struct Row {
        int index;
        const char* id;
        const char* label;
        float def;
        const char* options; // or the value text of the default
    };
    const Row rows[] = {
        {0, "Active", "Modul Active", 1.0f, "On"},
        {1, "Latch", "Latch", 1.0f, "On"},
        {2, "MasterGrooveDepth", "Master Groove", 1.0f, "100 %"},
        {3, "GrooveMode", "Groove Mode", 0.0f, "1/32 Swing|1/16 Swing|1/8 Swing|1/4 Swing|Laid Back|Ahead"},
        {4, "GrooveDepth", "Groove", 0.0f, "0 %"},
        {5, "HumanizeDepth", "Humanize Depth", 0.0f, "0 %"},
        {6, "Pitch", "Root Note", 0.0f, "From Input|A|A#|B|C|C#|D|D#|E|F|F#|G|G#"},
        {7, "ScaleRoot", "Scale Root", 0.0f, "From Master|A|A#|B|C|C#|D|D#|E|F|F#|G|G#"},
        {8, "ScaleType", "Scale Type", 0.0f, "From Master|Chromatic|Major|Minor|Major b7|Blues"},
        {9, "LaneActive1", "Lane 1 Active", 1.0f, "On"},
        {16, "LaneActive8", "Lane 8 Active", 1.0f, "On"},
        {17, "LaneType1", "Lane 1 Type", 0.0f, "Notes|Automation"},
        {18, "LaneType2", "Lane 2 Type", 1.0f, "Notes|Automation"},
        {24, "LaneType8", "Lane 8 Type", 1.0f, "Notes|Automation"},
        {25, "Speed", "Speed", 0.5f, "Half|Normal|Double"},
        {26, "Patt1", "Patt 1", 0.0f, nullptr},
        {37, "Patt12", "Patt 12", 0.0f, nullptr},
        {38, "PattName1", "PattName 1", 0.0f, nullptr},
        {49, "PattName12", "PattName 12", 0.0f, nullptr},
        {50, "ViewStep", "Edit Steps Select", 0.0f, "1-16|17-32|33-48|49-64"},
        {51, "ViewLane", "View Lane", 0.0f, "0"},
        {52, "ViewPattern", "Edit Pattern Select", 0.0f, "0"},
        {53, "CurOutputs", "Current Outputs", 0.0f, nullptr},
        {54, "RESET_NONSAVEABLE_PARAMS", "", 0.0f, nullptr},
    };
    for (const Row& r : rows) {
        const qxParameterDescriptor* d = m.part->getParameterDescriptor(r.index);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, r.id);
        EXPECT_STREQ(d->label, r.label);
        // Only the pattern names, indices 38-49, are of kind "text".
        EXPECT_EQ(d->kind, r.index >= 38 && r.index <= 49 ? int32_t(zel::fourCC("text")) : 0) << r.id;
        EXPECT_EQ(d->flags, 0);
        EXPECT_FLOAT_EQ(d->defaultValue, r.def) << r.id;
        EXPECT_EQ(d->type != nullptr, r.options != nullptr) << r.id;
        if (!r.options)
            continue;
        int32_t n = 0;
        // Types with a string list are compared as the strings joined with "|". Other types
        // compare only a prefix of the default's value text, so any unit text after it is not
        // checked.
        if (const char* const* s = d->type->getStrings(&n); s && n > 0) {
            std::string joined;
            for (int32_t i = 0; i < n; ++i)
                joined += (i ? "|" : "") + std::string(s[i]);
            EXPECT_EQ(joined, r.options);
        } else {
            char text[32];
            d->type->getValueAndUnitText(text, sizeof text, r.def);
            EXPECT_EQ(std::string(text).substr(0, std::strlen(r.options)), r.options) << r.id;
        }
    }
    // The maximum value 1.0 maps to the last index, 4 for ViewLane and 12 for ViewPattern.
    EXPECT_EQ(m.part->getParameterDescriptor(51)->type->getIndex(1.0f), 4);
    EXPECT_EQ(m.part->getParameterDescriptor(52)->type->getIndex(1.0f), 12);
}

// By default, only lane 1 is enabled and set to notes. Every lane uses rate 2 and loop 0-16, with
// velocity 100 and gate 6 on all 64 steps, and lane 1 has the even steps 0-14 on. Pattern 2 starts
// disabled.
TEST(MonoStepSequencer, DefaultPatternAndNames)
{
    Mono m;
    const MonoPattern p = m.pattern();
    EXPECT_EQ(p.lanes[0].enabled, 1);
    for (int l = 0; l < 8; ++l) {
        const MonoLane& lane = p.lanes[l];
        EXPECT_EQ(lane.type, l == 0 ? 0 : 1);
        EXPECT_EQ(lane.rate, 2);
        EXPECT_EQ(lane.start, 0);
        EXPECT_EQ(lane.end, 16);
        for (int s = 0; s < 64; ++s) {
            EXPECT_EQ(lane.steps[s].flags, l == 0 && s < 16 && s % 2 == 0 ? 1 : 0);
            EXPECT_EQ(lane.steps[s].velocity, 100);
            EXPECT_EQ(lane.steps[s].gate, 6);
        }
    }
    EXPECT_EQ(m.pattern(1).lanes[0].enabled, 0);
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(m.part->getProperty(MP::PattName1 + 11, &size)), "Pattern 12");
    // The reported size counts the terminator: "Pattern 12" is ten characters plus one.
    EXPECT_EQ(size, 11);
}

// Key 36 at frame 0; 60 bpm from frame 100000; a host jump at 120000.
static Received freshRun(int32_t blockSize)
{
    // The same event script is used at every block size, so the runs can be compared as whole
    // received lists.
    Mono m;
    m.h.at(midi(0, 0x90, 36, 100));
    m.h.at({HostEvent::Tempo, 100000, 60.0});
    m.h.at({HostEvent::Jump, 120000, 3.0});
    m.h.run(200000, blockSize);
    return received(m.h);
}

TEST(MonoStepSequencer, FreshPartPlaysPatternOneWhateverTheBlockSize)
{
    const Received reference = freshRun(1000);
    const Notes notes = of(reference, 0x10);
    const Notes offs = of(reference, 0x80);
    ASSERT_GE(notes.size(), 10u);
    for (int k = 0; k < 10; ++k) {
        const int step = 2 * k;
        // Every other step sounds, at key 24. Steps 16 and later belong to the second pass, which
        // begins at 88200.
        EXPECT_EQ(notes[size_t(k)], std::make_pair(step < 16 ? stepFrame(step) : 88200 + stepFrame(step - 16), 24)) << k;
    }
    // Each note is preceded by its key's note-off and ends 5512 frames on.
    std::vector<int64_t> ends;
    // An off at the same frame and key as a note is the retrigger before that note. Dropping those
    // leaves the off events that end notes.
    for (const auto& [frame, key] : offs)
        if (std::find(notes.begin(), notes.end(), std::make_pair(frame, key)) == notes.end())
            ends.push_back(frame);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(ends[size_t(k)], stepFrame(2 * k) + 5512) << k;
    // At 60 bpm the notes come twice as far apart; the jump moves nothing.
    const auto after = std::find_if(notes.begin(), notes.end(), [](const auto& n) { return n.first > 100000; });
    ASSERT_NE(after, notes.end());
    ASSERT_NE(after + 1, notes.end());
    // The two notes are two steps apart. At 60 bpm a step lasts 11025 frames, so they are 22050
    // frames apart.
    EXPECT_EQ((after + 1)->first - after->first, 22050);
    for (int32_t blockSize : {1, 64})
        EXPECT_EQ(freshRun(blockSize), reference) << "blocks of " << blockSize;
}

// Each case gives a Speed choice, an optional key pressed before 36, the step length expected for
// that speed, and the key the first notes must play. Half doubles the step and Double halves it.
// In these cases, root key 64 gives 28 and 61 gives 25, against 24 with no root key.
TEST(MonoStepSequencer, RootKeySpeedAndTransportJump)
{
    struct Case {
        int speedChoice;
        int rootKey; // pressed first, -1 none
        double step;
        int key;
    };
    for (const Case& c : {Case{1, 64, kStep, 28}, Case{2, -1, kStep / 2, 24}, Case{0, 61, kStep * 2, 25}}) {
        Mono m;
        m.set(MP::Speed, c.speedChoice);
        if (c.rootKey >= 0)
            m.h.at(midi(0, 0x90, uint8_t(c.rootKey), 100));
        m.h.at(midi(0, 0x90, 36, 100));
        m.h.run(100000, 64);
        const Notes notes = of(received(m.h), 0x10);
        ASSERT_GE(notes.size(), 3u);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(notes[size_t(k)], std::make_pair(stepFrame(2 * k, c.step), c.key)) << "speed " << c.speedChoice;
    }
}

// With the loop at 0-4 and ping-pong on, the first and last steps each play twice at a turn: 0 1 2
// 3 3 2 1 0 0 1. The run ends 10 frames before step 10, so exactly ten notes arrive.
TEST(MonoStepSequencer, PingPongTurnsOnTheLastStep)
{
    for (int32_t blockSize : {1, 1000}) {
        Mono m;
        MonoPattern p = m.single({0, 1, 2, 3});
        p.lanes[0].end = 4;
        p.lanes[0].pingPong = 1;
        m.setPattern(p);
        m.h.at(midi(0, 0x90, 36, 100));
        m.h.run(int64_t(10 * kStep) - 10, blockSize);
        const Notes notes = of(received(m.h), 0x10);
        const int order[] = {0, 1, 2, 3, 3, 2, 1, 0, 0, 1};
        ASSERT_EQ(notes.size(), 10u) << blockSize;
        for (int k = 0; k < 10; ++k) {
            EXPECT_EQ(notes[size_t(k)].second, 24 + order[k]) << k << " in blocks of " << blockSize;
            // Each turn happens at a whole frame: a frame of drift per turn.
            EXPECT_NEAR(double(notes[size_t(k)].first), double(k) * kStep, 3.0) << k;
        }
    }
}

// Each case sets step 0's pitch offset and chord, the lane-1 octave in CurOutputs[1], and the
// ScaleType and ScaleRoot choices by index. Scale 2 with root 4 is C major, and scale 3 with root
// 1 is A minor. Within 100 frames only step 0 sounds, so every key comes from that one step.
TEST(MonoStepSequencer, ChordsScalesAndKeyRange)
{
    struct Case {
        const char* what;
        int pitchOffset, chord, octave, scaleChoice, rootChoice;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {"Major chord", 0, 1, 0, 0, 0, {24, 31, 36, 40, 43, 48}},
        {"Major 7b9 chord", 0, 26, 0, 0, 0, {24, 31, 34, 40, 43, 49}},
        {"C#3 in C major", 1, 0, 2, 2, 4, {50}},
        {"C3 in C major", 0, 0, 2, 2, 4, {48}},
        {"From Master: chromatic", 1, 0, 2, 0, 0, {49}},
        {"C#2 in A minor", 1, 0, 1, 3, 1, {36}},
        {"above 127 not sent", 24, 19, 5, 0, 0, {108, 115, 118, 124, 127}},
    };
    for (const Case& c : cases) {
        Mono m;
        MonoPattern p = m.single({0});
        p.lanes[0].steps[0].pitchOffset = c.pitchOffset;
        p.lanes[0].steps[0].chord = c.chord;
        m.setPattern(p);
        int32_t targets[16] = {};
        targets[1] = c.octave;
        EXPECT_TRUE(m.part->setProperty(MP::CurOutputs, targets, sizeof targets));
        m.set(MP::ScaleType, c.scaleChoice);
        m.set(MP::ScaleRoot, c.rootChoice);
        m.h.at(midi(0, 0x90, 36, 100));
        m.h.run(100, 64);
        std::vector<int> keys;
        for (const auto& [frame, key] : of(received(m.h), 0x10))
            keys.push_back(key);
        EXPECT_EQ(keys, c.keys) << c.what;
    }
}

// A fixed seed makes the random delays the same on every run. A delay of -1 is allowed because
// stepFrame truncates while the part may round.
TEST(MonoStepSequencer, HumanizeDelaysWithinSevenTenthsOfAStep)
{
    Mono m;
    m.part->seedRandom(12345);
    m.part->setParameter(MP::HumanizeDepth, 1.0f);
    std::initializer_list<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    m.setPattern(m.single(all));
    m.h.at(midi(0, 0x90, 36, 100));
    m.h.run(88200, 64);
    const Notes notes = of(received(m.h), 0x10);
    ASSERT_EQ(notes.size(), 16u);
    double largest = 0.0;
    for (int k = 0; k < 16; ++k) {
        const double delay = double(notes[size_t(k)].first) - double(k) * kStep;
        EXPECT_GE(delay, -1.0) << k;
        EXPECT_LE(delay, 0.7 * kStep) << k;
        largest = std::max(largest, delay);
    }
    EXPECT_GT(largest, 0.2 * kStep) << "the delays are random, not all near 0";
}

// Without latch, releasing the key at 30000 stops the sequence and sends all notes off (0xB0,
// 0x7B) at that frame. With latch, the sequence keeps playing until the host stops at 60000. In
// both cases the last note falls within the 10000 frames before the stop, and the part is no
// longer running afterwards.
TEST(MonoStepSequencer, LatchDecidesWhatAReleaseDoes)
{
    for (bool latched : {false, true}) {
        Mono m;
        m.part->setParameter(MP::Latch, latched ? 1.0f : 0.0f);
        m.h.at(midi(0, 0x90, 36, 100));
        m.h.at(midi(30000, 0x80, 36, 0));
        m.h.at({HostEvent::Stop, 60000});
        m.h.run(100000, 64);
        const Received r = received(m.h);
        const Notes allOff = of(r, 0xB0);
        ASSERT_GE(allOff.size(), 1u) << "latched " << latched;
        EXPECT_EQ(allOff[0], std::make_pair(int64_t(latched ? 60000 : 30000), 0x7B));
        const Notes notes = of(r, 0x10);
        EXPECT_LT(notes.back().first, latched ? 60000 : 30000);
        EXPECT_GT(notes.back().first, latched ? 50000 : 20000);
        EXPECT_FALSE(m.part->isRunning());
    }
}

TEST(MonoStepSequencer, BadInputIsRefusedClampedOrIgnored)
{
    Mono m;
    std::vector<uint8_t> big(sizeof(MonoPattern) + 1), small(sizeof(MonoPattern) - 1);
    // A block one byte too large or too small, or a null block, is refused whole.
    EXPECT_FALSE(m.part->setProperty(MP::Patt1, big.data(), uint32_t(big.size())));
    EXPECT_FALSE(m.part->setProperty(MP::Patt1, small.data(), uint32_t(small.size())));
    EXPECT_FALSE(m.part->setProperty(MP::Patt1, nullptr, sizeof(MonoPattern)));
    EXPECT_EQ(m.pattern().lanes[0].enabled, 1) << "refused blocks change nothing";

    MonoPattern p = m.pattern();
    MonoLane& l = p.lanes[0];
    // Out-of-range fields are clamped when the pattern is set. Rate is capped at 5, start at 63
    // and type at 1. Pitch stays within ±24, velocity within 1-127, chord within 0-26, gate within
    // 0-24 and value within ±1, and a NaN value becomes 0.
    l.rate = 9;
    l.start = 70;
    l.end = -3;
    l.type = 7;
    l.steps[0] = {3, 99, 0, 40, 30, std::nanf("")};
    l.steps[2] = {1, -99, 300, -1, -5, 7.0f};
    m.setPattern(p);
    const MonoLane got = m.pattern().lanes[0];
    EXPECT_EQ(got.rate, 5);
    EXPECT_EQ(got.start, 63);
    EXPECT_EQ(got.end, 64);
    EXPECT_EQ(got.type, 1);
    const MonoStep a = got.steps[0], b = got.steps[2];
    EXPECT_EQ(std::make_tuple(a.flags, a.pitchOffset, a.velocity, a.chord, a.gate, a.value),
              std::make_tuple(1, 24, 1, 26, 24, 0.0f));
    EXPECT_EQ(std::make_tuple(b.flags, b.pitchOffset, b.velocity, b.chord, b.gate, b.value),
              std::make_tuple(1, -24, 127, 0, 0, 1.0f));

    // A 61-character name is stored. The 62-character name does not replace it, so the stored name
    // is still the 61-character one.
    const std::string longName(62, 'x'), okName(61, 'y');
    EXPECT_TRUE(m.part->setProperty(MP::PattName1, okName.c_str(), uint32_t(okName.size() + 1)));
    m.part->setProperty(MP::PattName1, longName.c_str(), uint32_t(longName.size() + 1));
    int32_t size = 0;
    EXPECT_EQ(std::string(static_cast<const char*>(m.part->getProperty(MP::PattName1, &size))), okName);
    // Property 59 gets 15 floats and its result is not checked. Property 55 with two bytes and
    // CurOutputs with eight bytes are refused.
    float groove[15] = {0.5f};
    m.part->setProperty(59, groove, sizeof groove);
    EXPECT_FALSE(m.part->setProperty(55, "x", 2));
    EXPECT_FALSE(m.part->setProperty(MP::CurOutputs, groove, 8));
    for (size_t n = 0; n < 40; ++n) { // MIDI file bytes cut short are parsed and dropped
        const Bytes file = phraseFile({{0.0, 0x90, 40, 100}, {1.0, 0x80, 40, 0}});
        // Feeds every prefix of a short MIDI file, from 0 up to 39 bytes, to property 56. The
        // results are not checked.
        m.part->setProperty(56, file.data(), uint32_t(std::min(n, file.size())));
    }

    // The clamped pattern plays: a NaN value or a wild chord does not reach the children.
    m.h.at(midi(0, 0x90, 36, 100));
    m.h.run(100000, 64);
    for (const auto& [frame, key] : of(received(m.h), 0x10))
        EXPECT_LE(key, 127);
}

// The Q2zz stop request is accepted at once, but the part keeps running while key 36 is held. It
// stops as soon as the key's release arrives, without waiting for another block.
TEST(MonoStepSequencer, StopRequestWaitsForTheLastKey)
{
    Mono m;
    m.h.at(midi(0, 0x90, 36, 100));
    m.h.run(10000, 64);
    EXPECT_TRUE(m.part->setProperty(zel::fourCC("Q2zz"), nullptr, 0));
    m.h.run(20000, 64);
    EXPECT_TRUE(m.part->isRunning()) << "the key is still held";
    const uint8_t off[3] = {0x80, 36, 0};
    m.h.instance->midiEvent(off, 0, 0);
    EXPECT_FALSE(m.part->isRunning());
}

// Several parameters, pattern 5, its name and the output targets are set. The patch state is then
// saved and loaded into a second patch, whose part must match the original. The test deletes the
// copy itself.
TEST(MonoStepSequencer, PatchXmlKeepsValuesPatternsAndNames)
{
    Mono m;
    m.part->setParameter(MP::Latch, 0.0f);
    m.set(MP::GrooveMode, 4);
    m.part->setParameter(MP::HumanizeDepth, 0.25f);
    m.set(MP::ScaleType, 3);
    m.set(MP::Speed, 2);
    m.set(MP::LaneType1 + 3, 0);
    MonoPattern p = m.single({1, 5, 9});
    p.lanes[2].enabled = 1;
    p.lanes[2].steps[7] = {1, -3, 77, 4, 11, -0.5f};
    m.setPattern(p, 4);
    // The size of 10 includes the terminator of "Bass line".
    EXPECT_TRUE(m.part->setProperty(MP::PattName1 + 4, "Bass line", 10));
    int32_t targets[16] = {1, 2, 3, 4};
    m.part->setProperty(MP::CurOutputs, targets, sizeof targets);
    int32_t length = 0;
    const char* state = m.h.patch->getState(&length);
    ASSERT_NE(state, nullptr);
    Q2Patch* copy = m.h.instance->createPatch(state, uint32_t(length));
    ASSERT_NE(copy, nullptr);
    qxDSP* part = copy->getPart(0);
    for (int32_t i = 0; i < 26; ++i)
        EXPECT_FLOAT_EQ(part->getParameter(i), m.part->getParameter(i)) << i;
    int32_t size = 0;
    const void* block = part->getProperty(MP::Patt1 + 4, &size);
    ASSERT_EQ(size, int32_t(sizeof(MonoPattern)));
    const MonoPattern original = m.pattern(4);
    EXPECT_EQ(std::memcmp(block, &original, sizeof original), 0);
    EXPECT_STREQ(static_cast<const char*>(part->getProperty(MP::PattName1 + 4, &size)), "Bass line");
    EXPECT_STREQ(static_cast<const char*>(part->getProperty(MP::PattName1, &size)), "Pattern 1");
    EXPECT_EQ(std::memcmp(part->getProperty(MP::CurOutputs, &size), targets, sizeof targets), 0);
    delete copy;
}

// All eight lanes run at rate 0 with every step on and a chord, alternating notes and automation,
// with humanize on. The first block is rendered before the scope, so only the MIDI events and the
// 401 blocks inside it are counted.
TEST(MonoStepSequencer, AudioThreadAllocatesNothing)
{
    Mono m;
    MonoPattern p = m.pattern();
    for (int l = 0; l < 8; ++l) {
        p.lanes[l].enabled = 1;
        p.lanes[l].type = l % 2;
        p.lanes[l].rate = 0;
        p.lanes[l].pingPong = l % 3 == 0;
        for (MonoStep& s : p.lanes[l].steps) {
            s.flags = 1;
            s.chord = 1 + l;
        }
    }
    m.setPattern(p);
    m.part->setParameter(MP::HumanizeDepth, 0.5f);
    m.h.block(1);
    const uint8_t root[3] = {0x90, 67, 100}, on[3] = {0x90, 36, 100}, on2[3] = {0x90, 37, 100},
                  off[3] = {0x80, 36, 0}, other[3] = {0xB0, 1, 3};
    zel::test::NoAllocationScope scope("MonoStepSequencer");
    m.h.instance->midiEvent(root, 0, 0);
    m.h.instance->midiEvent(on, 0, 0);
    for (int i = 0; i < 200; ++i)
        m.h.block(512);
    m.h.instance->midiEvent(on2, 0, 0);
    m.h.instance->midiEvent(other, 0, 0);
    for (int i = 0; i < 200; ++i)
        m.h.block(64);
    m.h.instance->midiEvent(off, 0, 0);
    m.h.block(64);
}

// An editor thread alternates between two patterns and rewrites property 59, 200 times each, while
// this thread keeps rendering until the editor finishes and at least 200 blocks have run. Notes
// must still come out.
TEST(MonoStepSequencer, PatternsSetWhilePlaying)
{
    Mono m;
    m.h.block(1);
    const uint8_t on[3] = {0x90, 36, 100};
    m.h.instance->midiEvent(on, 0, 0);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        MonoPattern a = m.pattern(), b = m.single({0, 3, 6, 9});
        b.lanes[0].end = 12;
        for (int i = 0; i < 200; ++i) {
            m.setPattern(i % 2 ? a : b);
            float groove[16] = {float(i % 3) * 0.1f};
            m.part->setProperty(59, groove, sizeof groove);
            std::this_thread::yield();
        }
        done = true;
    });
    int blocks = 0;
    while (!done || blocks < 200) {
        m.h.block(256);
        ++blocks;
    }
    editor.join();
    EXPECT_GT(of(received(m.h), 0x10).size(), 0u);
}

// Each name must appear among the registered sequencers with a non-null creator.
TEST(MonoStepSequencer, PartsAreRegisteredByTheirNames)
{
    registerSequencers();
    for (const char* name : {"MonoStepSequencer", "PhrasePlayer", "DrumPlayer"}) {
        bool found = false;
        for (int32_t i = 0; i < sequencerCount(); ++i)
            found = found || (std::string(sequencerAt(i).name) == name && sequencerAt(i).creator);
        EXPECT_TRUE(found) << name;
    }
}

} // namespace monostep_test
