// The drum step sequencer: parameters, playback, keys, chaining, solo and
// mute, stopping and the pattern blobs.
#include "DebugCapture.h"
#include "DrumSeqRig.h"
#include "SimpleDrumSeqMultiPatternModel.h"
#include "SimpleDrumSeqPatternModel.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelLogging.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace simpledrumseq_test {

using namespace drumrig;
using zel::fourCC;

namespace {

std::vector<int64_t> framesOf(const std::vector<Note>& notes)
{
    std::vector<int64_t> out;
    for (const Note& n : notes)
        out.push_back(std::get<0>(n));
    return out;
}

} // namespace

TEST(SimpleDrumSequencer, ParameterTable)
{
    Drum d;
    const struct Row {
        int32_t index;
        const char* id;
        const char* label;
        const char* options; // "" for no option list, "onoff", "percent"
        float value;
        int32_t flags;
    } rows[] = {
        {0, "Active", "Active", "onoff", 1.0f, 3},
        {1, "Play", "Play", "onoff", 0.0f, 2},
        {2, "Stop", "Stop", "onoff", 0.0f, 2},
        {3, "Latch", "Latch", "onoff", 0.0f, 2},
        {4, "GrooveDepth", "Groove", "percent", 0.0f, 0},
        {5, "Speed", "Speed", "Half|Normal|Double", 0.5f, 2},
        {6, "Sync", "Sync Mode", "Beat|1/16|Off", 0.0f, 2},
        {7, "Triplets", "Triplets", "onoff", 0.0f, 2},
        {8, "Dynamics", "Dynamics", "percent", 0.5f, 0},
        {9, "Solo1", "Kick Solo", "onoff", 0.0f, 0},
        {13, "Solo5", "Closed Hihat Solo", "onoff", 0.0f, 0},
        {18, "Solo10", "Crash Solo", "onoff", 0.0f, 0},
        {19, "Mute1", "Kick Mute", "onoff", 0.0f, 0},
        {24, "Mute6", "Open Hihat Mute", "onoff", 0.0f, 0},
        {28, "Mute10", "Crash Mute", "onoff", 0.0f, 0},
        {29, "DUMMY1", " ", "", 0.0f, 0},
        {30, "DUMMY2", " ", "", 0.0f, 0},
        {31, "PattChaining", "Pattern Chaining", "Off|On", 1.0f, 3},
        {32, "NoteOffResponse", "NoteOff Response ", "onoff", 0.0f, 3},
        {33, "Patt1", "Patt 1", "", 0.0f, 0},
        {48, "Patt16", "Patt 16", "", 0.0f, 0},
        {49, "RESET_NONSAVEABLE_PARAMS", "", "", 0.0f, 0},
    };
    EXPECT_EQ(d.part->getNumParameters(false), 29);
    EXPECT_EQ(d.part->getNumParameters(true), 50);
    EXPECT_EQ(d.part->getParameterDescriptor(50), nullptr);
    for (const Row& r : rows) {
        const qxParameterDescriptor* p = d.part->getParameterDescriptor(r.index);
        ASSERT_NE(p, nullptr) << r.index;
        EXPECT_STREQ(p->id, r.id);
        EXPECT_STREQ(p->label, r.label);
        EXPECT_EQ(p->defaultValue, r.value) << r.id;
        EXPECT_EQ(p->flags, r.flags) << r.id;
        const std::string options = r.options;
        if (options.empty()) {
            EXPECT_EQ(p->type, nullptr) << r.id;
        } else if (options == "onoff") {
            EXPECT_EQ(p->type, &EngineTypes::onOff()) << r.id;
        } else if (options == "percent") {
            EXPECT_EQ(p->type, &EngineTypes::percent()) << r.id;
        } else {
            int32_t count = 0;
            const char* const* strings = p->type->getStrings(&count);
            std::string joined;
            for (int32_t i = 0; i < count; ++i)
                joined += (i ? "|" : "") + std::string(strings[i]);
            EXPECT_EQ(joined, options);
        }
        EXPECT_EQ(d.part->getParameter(r.index), r.value) << r.id;
    }
    EXPECT_EQ(d.part->getParameterDescriptor(1)->kind, int32_t(fourCC("butn"))) << "momentary";
}

TEST(SimpleDrumSequencer, DefaultPatternOneFromTheStart)
{
    Drum d;
    d.key(0, 0x90, 60, 100);
    d.h.run(16 * kStep, 64);
    const std::vector<Note> kick = d.notesOf(48);
    EXPECT_EQ(kick, (std::vector<Note>{{0, 48, 127}, {4000, 48, 127}, {8000, 48, 127}, {12000, 48, 127}}));
    // Closed hihat "3122312132233121": levels 2, 0, 1, 1, ...
    const char* hihat = "3122312132233121";
    const std::vector<Note> hat = d.notesOf(52);
    ASSERT_EQ(hat.size(), 16u);
    for (int32_t s = 0; s < 16; ++s) {
        const int32_t velocity = hihat[s] == '3' ? 127 : hihat[s] == '2' ? 96 : 64;
        EXPECT_EQ(hat[size_t(s)], Note(s * kStep, 52, velocity)) << s;
    }
    const auto& r = d.h.state.lastNoteRecord;
    EXPECT_EQ(r[0], 0x60);
    EXPECT_EQ(r[3], 1);
    EXPECT_EQ(r[16], 1);
    float f[4];
    std::memcpy(&f[0], &r[12], 4);
    std::memcpy(&f[1], &r[32], 4);
    std::memcpy(&f[2], &r[36], 4);
    std::memcpy(&f[3], &r[40], 4);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 0.5f);
    EXPECT_EQ(f[2], 1.0f);
    EXPECT_EQ(f[3], 1.0f);
    // The second pass repeats the first.
    d.h.run(32 * kStep, 64);
    EXPECT_EQ(d.notesOf(48).size(), 8u);
    EXPECT_EQ(std::get<0>(d.notesOf(48)[4]), 16000);
}

TEST(SimpleDrumSequencer, AnyBlockSizeGivesTheSameNotesThroughATempoChange)
{
    std::vector<Note> first;
    for (int32_t size : {1, 64, 1000}) {
        Drum d;
        d.part->setParameter(SP::GrooveDepth, 0.7f);
        d.key(0, 0x90, 60, 100);
        d.h.at({HostEvent::Tempo, 9500, 150.0});
        d.h.run(40000, size);
        if (first.empty()) {
            first = d.notes();
            ASSERT_GT(first.size(), 50u);
        } else {
            EXPECT_EQ(d.notes(), first) << size;
        }
    }
}

TEST(SimpleDrumSequencer, HostJumpsRealignOnlyAboveOneHundredthOfAQuarter)
{
    for (double jump : {0.01, 0.5}) {
        Drum d;
        d.key(0, 0x90, 60, 100);
        d.h.run(2500, 100);
        // The host moves to bar position 2.0 + jump; Sync Beat follows it when the jump counts.
        d.h.info.setPosition(2.0);
        d.part->transportChanged(8, jump);
        d.h.info.setPosition(2.0 + jump);
        d.h.run(6000, 100);
        const std::vector<int64_t> kicks = framesOf(d.notesOf(48));
        ASSERT_GE(kicks.size(), 2u);
        if (jump <= 0.01)
            EXPECT_EQ(kicks[1], 4000) << "lanes kept";
        else
            EXPECT_NE(kicks[1], 4000) << "lanes realigned";
    }
}

TEST(SimpleDrumSequencer, GrooveTripletsAndSpeed)
{
    const struct Case {
        const char* name;
        float groove;
        bool triplets;
        int32_t speed;
        std::vector<int64_t> hats; // the first frames of the closed hihat
        std::vector<int64_t> kicks = {};
    } cases[] = {
        // Odd sixteenths a twelfth of a beat (333 frames) late.
        {"groove", 1.0f, false, 1, {0, 1333, 2000, 3333, 4000}},
        // Thirds of a beat; the two off-beat steps an eighteenth (222 frames) late.
        {"triplets", 0.0f, true, 1, {0, 1333, 2666, 4000, 5333}, {0, 5333, 10666, 16000}},
        {"triplet groove", 1.0f, true, 1, {0, 1555, 2888, 4000, 5555}, {0, 5555, 10888, 16000}},
        {"half", 0.0f, false, 0, {0, 2000, 4000, 6000}},
        {"double", 0.0f, false, 2, {0, 500, 1000, 1500}},
    };
    for (const Case& c : cases) {
        Drum d;
        d.part->setParameter(SP::GrooveDepth, c.groove);
        d.part->setParameter(SP::Triplets, c.triplets ? 1.0f : 0.0f);
        d.set(SP::Speed, c.speed);
        d.h.block(0);
        d.key(0, 0x90, 60, 100);
        d.h.run(17000, 64);
        std::vector<int64_t> hats = framesOf(d.notesOf(52));
        ASSERT_GE(hats.size(), c.hats.size()) << c.name;
        hats.resize(c.hats.size());
        for (size_t i = 0; i < hats.size(); ++i)
            EXPECT_NEAR(double(hats[i]), double(c.hats[i]), 1.0) << c.name << " step " << i;
        if (c.triplets) {
            // Steps 0, 4 and 8 of the kick; step 12 is past the triplet grid.
            const std::vector<int64_t> kicks = framesOf(d.notesOf(48));
            ASSERT_EQ(kicks.size(), c.kicks.size()) << c.name;
            for (size_t i = 0; i < kicks.size(); ++i)
                EXPECT_NEAR(double(kicks[i]), double(c.kicks[i]), 1.0) << c.name << " kick " << i;
        }
    }
}

TEST(SimpleDrumSequencer, LaneKeys)
{
    const struct Case {
        uint8_t key;
        int32_t sent; // -1: nothing
    } cases[] = {{36, 48}, {37, 50}, {38, 49}, {42, 52}, {46, 53}, {51, 56}, {52, -1}, {59, -1}, {35, -1}, {76, -1}};
    for (const Case& c : cases) {
        Drum d;
        d.key(0, 0x90, c.key, 90);
        d.h.run(10, 10);
        const std::vector<Note> on = d.received(0x10);
        if (c.sent < 0) {
            EXPECT_TRUE(d.h.state.steps.empty() || on.empty()) << int(c.key);
            EXPECT_FALSE(d.part->isRunning());
        } else {
            EXPECT_EQ(on, (std::vector<Note>{{0, c.sent, 90}})) << int(c.key);
        }
    }
    for (bool response : {false, true}) {
        Drum d;
        d.part->setParameter(SP::NoteOffResponse, response ? 1.0f : 0.0f);
        d.key(0, 0x90, 37, 0);
        d.key(5, 0x80, 46, 0);
        d.h.run(10, 10);
        if (response)
            EXPECT_EQ(d.received(0x80), (std::vector<Note>{{0, 50, 0x80}, {5, 53, 0x80}}));
        else
            EXPECT_TRUE(d.received(0x80).empty());
        EXPECT_TRUE(d.received(0x10).empty());
    }
}

TEST(SimpleDrumSequencer, PatternKeyKeepsThePositionWith0x91AndTakesTheBarPositionWith0x90)
{
    for (uint8_t status : {uint8_t(0x91), uint8_t(0x90)}) {
        Drum d;
        d.set(SP::PattChaining, 0);
        d.key(0, 0x90, 60, 100);
        d.h.run(2500, 100);
        // Host bar position 1.5 beats: step 6 by Sync Beat. Straight to the
        // part: the patch's MIDI input makes every note-on an engine record.
        d.h.info.setPosition(1.5);
        const uint8_t press[3] = {status, 64, 100}; // pattern 5
        d.part->midiEvent(press, 0, 0);
        d.h.run(8000, 100);
        const std::vector<int64_t> kicks = framesOf(d.notesOf(48));
        ASSERT_GE(kicks.size(), 2u);
        EXPECT_EQ(d.part->currentPatternAudio(), 4);
        if (status == 0x91)
            EXPECT_EQ(kicks[1], 4000) << "the position kept: step 4 at beat 1";
        else
            EXPECT_EQ(kicks[1], 2500 + 2000) << "at bar position 1.5 the next kick (beat 2) is half a beat away";
    }
}

TEST(SimpleDrumSequencer, ChainedPatternsPlayInPressOrder)
{
    Drum d;
    // Pattern 1: kick on step 0; pattern 2: snare on step 0.
    ASSERT_TRUE(d.setBlob(0, blobOf(onlySteps(0, {0, 8}))));
    ASSERT_TRUE(d.setBlob(1, blobOf(onlySteps(1, {0, 8}))));
    d.key(0, 0x90, 61, 100); // pattern 2 first
    d.key(100, 0x90, 60, 100);
    // Releasing pattern 1 while pattern 2 plays takes it out: pattern 2 alone from then on.
    d.key(40500, 0x80, 60, 0);
    d.h.run(3 * 16 * kStep, 250);
    EXPECT_EQ(framesOf(d.notesOf(49)), (std::vector<int64_t>{0, 8000, 32000, 40000}));
    EXPECT_EQ(framesOf(d.notesOf(48)), (std::vector<int64_t>{16000, 24000}));
    d.h.run(5 * 16 * kStep, 250);
    EXPECT_EQ(framesOf(d.notesOf(48)), (std::vector<int64_t>{16000, 24000}));
    EXPECT_EQ(d.notesOf(49).size(), 8u);

    // The models' selections.
    Drum m;
    m.part->multiPatternModel().selectPattern(17, 0);
    m.h.run(10, 10);
    int32_t count = 0;
    const int32_t* active = m.part->multiPatternModel().getActivePatterns(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(active[0], 1) << "a toggle into an empty chain";
    EXPECT_EQ(m.part->getCurrentPattern(), 0) << "a toggle does not switch";
    m.part->setParameter(SP::PattChaining, 0.0f);
    m.part->multiPatternModel().selectPattern(17, 0);
    m.h.run(20, 10);
    EXPECT_EQ(m.part->getCurrentPattern(), 1) << "without chaining 17 is pattern 2";
}

TEST(SimpleDrumSequencer, SoloAndMute)
{
    const struct Case {
        bool soloKick, muteKick, soloSnare, muteSnare;
        int32_t kick, snare, rim; // states
    } cases[] = {
        {false, false, false, false, 0, 0, 0}, {false, true, false, false, 2, 0, 0},
        {true, false, false, false, 1, 3, 3},  {true, true, false, false, 4, 3, 3},
        {true, false, false, true, 1, 2, 3},   {true, true, true, false, 4, 1, 3},
    };
    for (const Case& c : cases) {
        Drum d;
        d.part->setParameter(SP::Solo1, c.soloKick);
        d.part->setParameter(SP::Mute1, c.muteKick);
        d.part->setParameter(SP::Solo1 + 1, c.soloSnare);
        d.part->setParameter(SP::Mute1 + 1, c.muteSnare);
        int32_t size = 0;
        const auto* states = static_cast<const int32_t*>(d.part->getProperty(56, &size));
        ASSERT_EQ(size, 40);
        EXPECT_EQ(states[0], c.kick);
        EXPECT_EQ(states[1], c.snare);
        EXPECT_EQ(states[2], c.rim);
        d.key(0, 0x90, 60, 100);
        d.h.run(16 * kStep, 100);
        EXPECT_EQ(d.notesOf(48).empty(), c.kick > 1);
        EXPECT_EQ(d.notesOf(49).empty(), c.snare > 1);
        EXPECT_EQ(d.notesOf(50).empty(), c.rim > 1);
    }
}

TEST(SimpleDrumSequencer, LastPatternKeyUpStopsAtTheNextBlockUnlessLatchedOrPlaying)
{
    for (int32_t mode : {0, 1, 2}) { // plain, Latch, Play pressed
        Drum d;
        if (mode == 1)
            d.part->setParameter(SP::Latch, 1.0f);
        if (mode == 2) {
            d.h.patch->setPartParameterAt(0, SP::Play, 1.0f);
            EXPECT_EQ(d.part->getParameter(SP::Play), 0.0f) << "momentary";
            EXPECT_EQ(d.h.patch->getPartParameter(0, SP::Play), 0.0f);
        }
        d.key(0, 0x90, 60, 100);
        d.h.run(950, 50);
        d.key(950, 0x80, 60, 0);
        d.h.run(1100, 50);
        if (mode == 0) {
            EXPECT_FALSE(d.part->isRunning());
            EXPECT_EQ(d.received(0xB0), (std::vector<Note>{{950, 0x7B, 0}})) << "at the start of the next block";
        } else {
            EXPECT_TRUE(d.part->isRunning()) << mode;
        }
    }
}

TEST(SimpleDrumSequencer, PlayStopAndTheirProperties)
{
    Drum d;
    int32_t size = 0;
    const auto* transport = static_cast<const int32_t*>(d.part->getProperty(fourCC("tran"), &size));
    ASSERT_EQ(size, 28);
    d.part->setParameter(SP::Play, 1.0f);
    d.h.run(100, 100);
    EXPECT_TRUE(d.part->isRunning());
    EXPECT_EQ(transport[1], 1);
    EXPECT_EQ(transport[3], 1);
    EXPECT_EQ(transport[0], -1);
    d.part->setParameter(SP::Stop, 1.0f);
    d.h.run(200, 100);
    EXPECT_FALSE(d.part->isRunning());
    EXPECT_EQ(transport[1], 0);
    EXPECT_EQ(transport[3], 0);
    EXPECT_EQ(d.part->getParameter(SP::Stop), 0.0f);

    const struct Case {
        uint32_t start, stop;
    } cases[] = {{53, 54}, {fourCC("play"), fourCC("stop")}};
    for (const Case& c : cases) {
        EXPECT_TRUE(d.part->setProperty(c.start, nullptr, 0));
        d.h.run(d.h.frame + 100, 100);
        EXPECT_TRUE(d.part->isRunning());
        EXPECT_TRUE(d.part->setProperty(c.stop, nullptr, 0));
        d.h.run(d.h.frame + 100, 100);
        EXPECT_FALSE(d.part->isRunning());
    }
    // 51 with data presses the current pattern, 52 releases it again.
    const uint8_t one = 1;
    EXPECT_TRUE(d.part->setProperty(51, &one, 1));
    d.h.run(d.h.frame + 100, 100);
    EXPECT_TRUE(d.part->isRunning());
    EXPECT_TRUE(d.part->setProperty(52, nullptr, 0));
    d.h.run(d.h.frame + 200, 100);
    EXPECT_FALSE(d.part->isRunning());
    // 'prer' with a non-zero byte resets; 'Q2zz' stops and arms stop-on-release.
    d.part->setParameter(SP::Latch, 1.0f);
    d.set(SP::PattChaining, 0);
    d.key(d.h.frame, 0x90, 60, 100);
    d.h.run(d.h.frame + 100, 100);
    const uint8_t zero = 0;
    EXPECT_TRUE(d.part->setProperty(fourCC("prer"), &zero, 1));
    d.h.run(d.h.frame + 100, 100);
    EXPECT_TRUE(d.part->isRunning());
    EXPECT_TRUE(d.part->setProperty(fourCC("prer"), &one, 1));
    d.h.run(d.h.frame + 100, 100);
    EXPECT_FALSE(d.part->isRunning());
    d.key(d.h.frame, 0x90, 61, 100);
    d.h.run(d.h.frame + 100, 100);
    EXPECT_TRUE(d.part->setProperty(fourCC("Q2zz"), nullptr, 0));
    d.h.run(d.h.frame + 100, 100);
    EXPECT_FALSE(d.part->isRunning());
    // A new start clears stop-on-release: Latch holds again.
    d.key(d.h.frame, 0x90, 62, 100);
    d.key(d.h.frame + 50, 0x80, 60, 0);
    d.key(d.h.frame + 50, 0x80, 61, 0);
    d.key(d.h.frame + 50, 0x80, 62, 0);
    d.h.run(d.h.frame + 300, 100);
    EXPECT_TRUE(d.part->isRunning()) << "stop-on-release ends with the next start";
}

TEST(SimpleDrumSequencer, PlayAndStopResetTheirOwnSlotNotThePatchsFirstPart)
{
    Harness h(8000.0f, 120.0);
    registerSequencers();
    const std::string xml = "<Q2Patch><Q2Part Type=\"SeqProbe\" Children=\"0\"/>"
                            "<Q2Part Type=\"SimpleDrumSequencer\" Children=\"1\"/><Q2Part Type=\"SeqRecorder\"/></Q2Patch>";
    Q2Patch* patch = h.instance->createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(patch, nullptr);
    h.instance->removePatch(h.patch, true);
    h.instance->addPatch(patch);
    h.patch = patch;
    auto* part = static_cast<SimpleDrumSequencer*>(patch->getPart(1));
    ASSERT_STREQ(patch->getPartType(1), "SimpleDrumSequencer");
    // A probe parameter the reset of the first part would change.
    patch->getPart(0)->setParameter(1, 0.75f);
    const float before = patch->getPart(0)->getParameter(1);
    patch->setPartParameterAt(1, SP::Play, 1.0f);
    EXPECT_EQ(patch->getPartParameter(1, SP::Play), 0.0f);
    EXPECT_EQ(patch->getPart(0)->getParameter(1), before);
    h.block(100);
    EXPECT_TRUE(part->isRunning());
    patch->setPartParameterAt(1, SP::Stop, 1.0f);
    EXPECT_EQ(patch->getPartParameter(1, SP::Stop), 0.0f);
    h.block(100);
    EXPECT_FALSE(part->isRunning());
}

TEST(SimpleDrumSequencer, Blobs)
{
    Drum d;
    DrumPattern empty{};
    const std::vector<uint8_t> b = blobOf(empty);
    ASSERT_EQ(b.size(), 148u);
    ASSERT_TRUE(d.setBlob(3, b));
    EXPECT_EQ(d.blob(3), b);
    EXPECT_EQ(std::memcmp(&d.part->pattern(3), &empty, sizeof empty), 0);

    // An off step keeps its flags' other bits and reads back at level 2.
    DrumPattern p{};
    p.lanes[2].steps[9] = {4, 0};
    p.lanes[2].steps[10] = {DrumStep::kOn, -1};
    p.reserved = 7;
    ASSERT_TRUE(d.setBlob(5, blobOf(p)));
    EXPECT_EQ(d.part->pattern(5).lanes[2].steps[9].flags, 4);
    EXPECT_EQ(d.part->pattern(5).lanes[2].steps[9].level, 2);
    EXPECT_EQ(d.part->pattern(5).lanes[2].steps[10].level, -1);
    EXPECT_EQ(d.part->pattern(5).reserved, 0);

    // The 16 default patterns write and read back unchanged.
    for (int32_t i = 0; i < 16; ++i) {
        const DrumPattern before = d.part->pattern(i);
        const std::vector<uint8_t> blob = d.blob(i);
        int32_t differing = 0;
        for (const DrumLane& lane : before.lanes)
            for (const DrumStep& s : lane.steps)
                differing += s.flags != 0 || s.level != 2;
        EXPECT_EQ(int32_t(blob.size()), 148 + 8 * differing);
        ASSERT_TRUE(d.setBlob(i, blob));
        EXPECT_EQ(std::memcmp(&before, &d.part->pattern(i), sizeof before), 0) << i;
    }
    EXPECT_EQ(d.part->pattern(0).lanes[4].steps[1].level, 0) << "the table's '1' is level 0";
}

TEST(SimpleDrumSequencer, BadInputIsRefusedIgnoredOrClamped)
{
    Drum d;
    DrumPattern p = onlySteps(0, {0, 4});
    p.lanes[3].steps[15] = {DrumStep::kOn | 0x70, 9};
    p.lanes[3].steps[14] = {DrumStep::kOn, -5};
    const std::vector<uint8_t> good = blobOf(p);
    const DrumPattern before = d.part->pattern(2);
    const struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } refused[] = {
        {"empty", {}},
        {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 7)},
        {"shorter than its masks need", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"one byte left over", [&] { auto v = good; v.push_back(0); return v; }()},
        {"longer than any pattern", std::vector<uint8_t>(size_t(DrumPatternBlob::kMaxSize + 1), 0xFF)},
        {"all masks set, no steps", [] { std::vector<uint8_t> v(148, 0); for (int i = 0; i < 10; ++i) v[size_t(8 + 14 * i + 12)] = 0xFF; return v; }()},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(d.setBlob(2, c.bytes)) << c.name;
        EXPECT_EQ(std::memcmp(&before, &d.part->pattern(2), sizeof before), 0) << c.name;
    }
    EXPECT_FALSE(d.part->setProperty(SP::Patt1, nullptr, 148));
    ASSERT_TRUE(d.setBlob(2, good));
    EXPECT_EQ(d.part->pattern(2).lanes[3].steps[15].level, 2) << "clamped";
    EXPECT_EQ(d.part->pattern(2).lanes[3].steps[15].flags, DrumStep::kOn | 0x70) << "other bits kept";
    EXPECT_EQ(d.part->pattern(2).lanes[3].steps[14].level, -1) << "clamped";
    // NaN length: the lanes wrap at four beats.
    DrumPattern nan = onlySteps(0, {0});
    nan.length = std::nanf("");
    ASSERT_TRUE(d.setBlob(0, blobOf(nan)));
    EXPECT_EQ(d.part->pattern(0).length, 4.0f);

    // Audition 10 waits and holds up nothing; 'prer' of 2 bytes and odd sizes change nothing.
    const int32_t ten = 10;
    EXPECT_TRUE(d.part->setProperty(55, &ten, 4));
    EXPECT_TRUE(d.part->setProperty(55, &ten, 2));
    const uint8_t two[2] = {1, 1};
    EXPECT_TRUE(d.part->setProperty(fourCC("prer"), two, 2));
    EXPECT_FALSE(d.part->setProperty(fourCC("xxxx"), two, 2));
    int32_t size = 7;
    EXPECT_EQ(d.part->getProperty(fourCC("xxxx"), &size), nullptr);
    EXPECT_EQ(size, 0);
    d.key(0, 0x90, 60, 100);
    d.h.run(2000, 100);
    EXPECT_TRUE(d.part->isRunning()) << "the 2-byte 'prer' reset nothing";
    EXPECT_TRUE(d.received(0x10).empty());
    // NaN parameters are taken as 0.
    for (int32_t i = 0; i < SP::kCount; ++i)
        d.part->setParameter(i, std::nanf(""));
    EXPECT_EQ(d.part->getParameter(SP::Dynamics), 0.0f);
    d.h.run(20000, 100);
    const int32_t lane = 3;
    EXPECT_TRUE(d.part->setProperty(55, &lane, 4));
    d.h.run(20100, 100);
    ASSERT_EQ(d.received(0x10).size(), 1u) << "audition 3 replaced the waiting 10";
    EXPECT_EQ(d.received(0x10)[0], Note(20000, 51, 127));
}

TEST(SimpleDrumSequencer, LevelMinusOnePlaysAsLevelZero)
{
    Drum d;
    DrumPattern p = onlySteps(0, {0, 4, 8});
    p.lanes[0].steps[0].level = -1;
    p.lanes[0].steps[4].level = 0;
    p.lanes[0].steps[8].level = 1;
    ASSERT_TRUE(d.setBlob(0, blobOf(p)));
    d.part->setParameter(SP::Dynamics, 1.0f);
    d.key(0, 0x90, 60, 100);
    d.h.run(9000, 100);
    EXPECT_EQ(d.notesOf(48), (std::vector<Note>{{0, 48, 1}, {4000, 48, 1}, {8000, 48, 64}}));
}

TEST(SimpleDrumSequencer, AuditionVelocityFollowsDynamics)
{
    Drum d;
    d.part->setParameter(SP::Dynamics, 0.8f);
    const int32_t lane = 4;
    d.part->setProperty(55, &lane, 4);
    d.h.run(10, 10);
    EXPECT_EQ(d.received(0x10), (std::vector<Note>{{0, 52, 127 - int32_t(0.8f * 63.0f)}}));
}

TEST(SimpleDrumSequencer, DoubleTriggerIsBlockedAndPrintedFromIdle)
{
    zel::test::DebugCapture capture;
    const int32_t mask = getQ2DebugLevelMask();
    setQ2DebugLevelMask(mask | 0x80);
    for (int32_t speed : {0, 1, 2})
        EXPECT_FLOAT_EQ([&] { Drum d; d.set(SP::Speed, speed); return d.part->guardWindow(); }(),
                        speed == 0 ? 0.08f : speed == 1 ? 0.04f : 0.02f);
    Drum d;
    // A kick on every step at 960 bpm: steps 15.6 ms apart, inside the 0.04 s window.
    DrumPattern p{};
    for (int32_t s = 0; s < 16; ++s)
        p.lanes[0].steps[s] = {DrumStep::kOn, 2};
    p.lanes[0].hasSteps = 1;
    ASSERT_TRUE(d.setBlob(0, blobOf(p)));
    d.h.info.setTempo(960.0);
    d.part->transportChanged(0x20, 960.0);
    d.key(0, 0x90, 60, 100);
    d.h.run(2000, 64);
    const size_t played = d.notesOf(48).size();
    EXPECT_GE(played, 1u);
    EXPECT_LT(played, 16u) << "triggers within the window are blocked";
    EXPECT_EQ(capture.all().find("double trigger"), std::string::npos) << "nothing printed on the audio thread";
    d.part->idle();
    EXPECT_NE(capture.all().find("DrumSeq: double trigger detected and blocked [ patt 0, lane 0 ]"), std::string::npos)
        << capture.all();
    setQ2DebugLevelMask(mask);
}

namespace {

struct NoticeLog : qxObserver {
    std::vector<int32_t> ids;
    void notify(qxDSP*, int32_t code, int32_t index, float, void*, int32_t) override
    {
        if (code == 5)
            ids.push_back(index);
    }
};

} // namespace

TEST(SimpleDrumSequencer, IdleReportsNoticesInSlotOrderOncePerKindAndKeepsThemWithoutAnObserver)
{
    Drum d;
    d.part->idle();
    d.key(0, 0x90, 60, 100);
    d.h.run(1500, 100);
    d.part->setParameter(SP::Mute1 + 2, 1.0f);
    d.part->idle(); // no observer yet: kept
    auto* log = new NoticeLog;
    d.part->setObserver(log);
    d.part->idle();
    const std::vector<int32_t> expected = {56,
                                           69,
                                           int32_t(fourCC("cech")),
                                           int32_t(fourCC("ptch")),
                                           int32_t(fourCC("pdch")),
                                           57 + 0,
                                           57 + 4};
    EXPECT_EQ(log->ids, expected);
    log->ids.clear();
    d.part->idle();
    EXPECT_TRUE(log->ids.empty());
    d.part->setParameter(SP::Stop, 1.0f);
    d.h.run(1600, 100);
    d.part->idle();
    EXPECT_EQ(log->ids, (std::vector<int32_t>{69, 54, int32_t(fourCC("cech"))}));
}

TEST(SimpleDrumSequencer, PatchXmlKeepsValuesAndPatterns)
{
    Drum d;
    d.part->setParameter(SP::GrooveDepth, 0.25f);
    d.set(SP::Speed, 2);
    d.set(SP::Sync, 1);
    d.part->setParameter(SP::Triplets, 1.0f);
    d.part->setParameter(SP::Mute1 + 3, 1.0f);
    d.set(SP::PattChaining, 0);
    d.part->setParameter(SP::NoteOffResponse, 1.0f);
    DrumPattern p = onlySteps(7, {1, 3, 11});
    p.lanes[7].steps[3].level = 0;
    ASSERT_TRUE(d.setBlob(9, blobOf(p)));
    int32_t length = 0;
    const char* state = d.h.patch->getState(&length);
    ASSERT_NE(state, nullptr);
    Q2Patch* copy = d.h.instance->createPatch(state, uint32_t(length));
    ASSERT_NE(copy, nullptr);
    qxDSP* part = copy->getPart(0);
    for (int32_t i = 0; i < 33; ++i)
        EXPECT_FLOAT_EQ(part->getParameter(i), d.part->getParameter(i)) << i;
    EXPECT_EQ(part->getParameter(SP::GrooveDepth), 0.25f);
    auto* other = static_cast<SimpleDrumSequencer*>(part);
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(std::memcmp(&other->pattern(i), &d.part->pattern(i), sizeof(DrumPattern)), 0) << i;
    EXPECT_EQ(other->pattern(9).lanes[7].steps[3].level, 0);
    delete copy;
}

TEST(SimpleDrumSequencer, AnswersWhileRunningAndStopped)
{
    Drum d;
    int32_t size = 0;
    EXPECT_EQ(d.part->getProperty(fourCC("curp"), &size), nullptr);
    EXPECT_EQ(size, 0);
    d.key(0, 0x90, 60, 100);
    d.h.run(6000, 1000);
    const void* beat = d.part->getProperty(fourCC("beat"), &size);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(*static_cast<const int32_t*>(beat), 1);
    const void* position = d.part->getProperty(fourCC("curp"), &size);
    ASSERT_EQ(size, 4);
    EXPECT_NEAR(*static_cast<const float*>(position), 1.5f, 1e-6);
    EXPECT_EQ(d.part->getProperty(67, &size), &d.part->patternModel());
    EXPECT_EQ(d.part->getProperty(68, &size), &d.part->multiPatternModel());
    const void* reset = d.part->getProperty(49, &size);
    ASSERT_EQ(size, 1);
    EXPECT_EQ(*static_cast<const uint8_t*>(reset), 1);
}

TEST(SimpleDrumSequencer, WaysToStop)
{
    const struct Case {
        const char* name;
        std::function<void(Drum&)> act;
    } cases[] = {
        {"controller 120", [](Drum& d) { d.key(2000, 0xB0, 120, 0); }},
        {"controller 123", [](Drum& d) { d.key(2000, 0xB0, 123, 0); }},
        {"host stops", [](Drum& d) { d.h.at({HostEvent::Stop, 2000}); }},
        {"latch off, no key held", [](Drum& d) { d.part->setParameter(SP::Latch, 0.0f); }},
        {"prepare", [](Drum& d) { d.part->prepare(&d.h.info); }},
    };
    for (const Case& c : cases) {
        Drum d;
        d.part->setParameter(SP::Latch, 1.0f);
        d.key(0, 0x90, 60, 100);
        d.key(500, 0x80, 60, 0);
        d.h.run(2000, 100);
        ASSERT_TRUE(d.part->isRunning()) << c.name;
        c.act(d);
        d.h.run(2100, 100);
        EXPECT_FALSE(d.part->isRunning()) << c.name;
        EXPECT_FALSE(d.received(0xB0).empty()) << c.name << ": all notes off";
        d.h.run(6000, 100);
        EXPECT_EQ(d.notesOf(48).size(), 1u) << c.name << ": no kick after the stop";
    }
    // Latch off while a pattern key is held keeps playing.
    Drum d;
    d.part->setParameter(SP::Latch, 1.0f);
    d.key(0, 0x90, 60, 100);
    d.h.run(2000, 100);
    d.part->setParameter(SP::Latch, 0.0f);
    d.h.run(2100, 100);
    EXPECT_TRUE(d.part->isRunning());
}

TEST(SimpleDrumSequencer, HostJumpRealignsBySyncMode)
{
    // Running from 0, the host jumps to bar position 2.3 quarters at frame 2500 (0.625 beats played).
    const struct Case {
        int32_t sync;
        int64_t nextKick; // the first kick after the jump
    } cases[] = {
        {0, 2500 + 2800},  // Beat: position 2.3, the kick of beat 3 is 0.7 beats away
        {1, 2500 + 2800},  // 1/16: fraction 0.3 of the beat kept in beat 0, the kick of beat 1 is 0.7 beats away
        {2, 4000},         // Off: the position stays
    };
    for (const Case& c : cases) {
        Drum d;
        d.set(SP::Sync, c.sync);
        d.key(0, 0x90, 60, 100);
        d.h.run(2500, 100);
        d.h.info.setPosition(2.3);
        d.part->transportChanged(8, 2.3 - 0.625);
        d.h.run(12000, 100);
        const std::vector<int64_t> kicks = framesOf(d.notesOf(48));
        ASSERT_GE(kicks.size(), 2u);
        EXPECT_NEAR(double(kicks[1]), double(c.nextKick), 1.0) << c.sync;
    }
}

TEST(SimpleDrumSequencer, EditorSelectionSwitchesAtThePositionAndAWokenLaneJoinsAtOnce)
{
    Drum d;
    d.set(SP::PattChaining, 0);
    ASSERT_TRUE(d.setBlob(3, blobOf(onlySteps(1, {0, 6, 10}))));
    d.part->setParameter(SP::Latch, 1.0f);
    d.key(0, 0x90, 60, 100);
    d.h.run(5000, 100);
    d.part->multiPatternModel().selectPattern(3, 0);
    d.h.run(16000, 100);
    // Pattern 1's snare on step 4, then pattern 4 from beat 1.25 on: its snare steps 6 and 10.
    EXPECT_EQ(framesOf(d.notesOf(49)), (std::vector<int64_t>{4000, 6000, 10000}));
    EXPECT_EQ(d.part->getCurrentPattern(), 3);
    // Switching on a step of an empty lane while running wakes the lane at once.
    d.part->patternModel().setEventFlag(9, 14, 1, true);
    EXPECT_EQ(d.part->pattern(3).lanes[9].hasSteps, 1);
    d.h.run(32000, 100);
    EXPECT_EQ(framesOf(d.notesOf(57)), (std::vector<int64_t>{30000}));
    // A level edit reaches the next pass.
    d.part->patternModel().setEventValue(1, 6, 0, 0.0f);
    d.part->setParameter(SP::Dynamics, 1.0f);
    d.h.run(40000, 100);
    EXPECT_EQ(d.notesOf(49).back(), Note(38000, 49, 1));
}

} // namespace simpledrumseq_test
