/*
 * Tests the slice sequencer part through the Slice rig: its parameter table and option lists, how
 * variation keys, speed and sync start and place steps, and what each step record carries. Each
 * test builds a fresh Slice, fills variations with s.variation(), sends MIDI with s.send() and
 * runs the host in blocks. Emitted steps collect in s.got with their frames. Further tests check
 * that groove and quantize shift steps, that block size does not change results, and that bad
 * variation blobs are refused. Others cover double-trigger blocking with logging from idle(),
 * allocation-free playback, and a patch XML round trip.
 */
#include "AllocationCounter.h"
#include "DebugCapture.h"
#include "zelLogging.h"
#include "MidiPartsLibrary.h"
#include "SliceSeqRig.h"
#include "zelFourCC.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace sliceseq_test {

using namespace slicerig;


TEST(SliceSequencer, TableOfParameters)
{
    Slice s;
    // The 56 descriptors are the 32 listed rows plus 24 generated ones, for the twelve VARIATION
    // and twelve VARIATIONNAME entries; getNumParameters(false) reports 9.
    EXPECT_EQ(s.part->getNumParameters(true), 56);
    EXPECT_EQ(s.part->getNumParameters(false), 9);
    struct Row {
        int index;
        const char* id;
        const char* label;
        float def;
        int flags;
    };
    std::vector<Row> rows = {
        {0, "Active", "Modul Active", 1, 3}, {1, "Latch", "Latch On/Off", 0, 2}, {2, "Speed", "Speed", 0.5f, 2},
        {3, "Sync", "Sync Mode", 0, 2}, {4, "Keytrack", "Keytracking", 1, 0}, {5, "GrooveDepth", "Groove", 1, 0},
        {6, "GrooveMode", "Groove Mode", 0, 2}, {7, "HQDepth", "Quantize Depth", 0, 0},
        {8, "HQGrid", "Quantize Grid", 0.67f, 2}, {9, "DUMMY1", " ", 0, 0}, {10, "DUMMY2", " ", 0, 0},
        {11, "ViewVari", "Edit Variation", 0, 3}, {12, "ViewShift", "Display Shift", 0, 3},
        {13, "ViewZoom", "Display Zoom", 0.01f, 3}, {14, "ViewKey", "Keyboard Shift", 1, 3},
        {15, "ViewParam", "Show Parameter", 0, 3}, {16, "AutoGrid", "Edit Grid", 0.5f, 3},
        {17, "KeyFollow", "KeyFollow", 1, 3}, {18, "PosFollow", "Position Follow", 1, 3},
        {19, "EditTool", "Edit Tool", 0, 3}, {20, "RandParamDepth", "Zirbel Depth", 0.3f, 3},
        {21, "RandParamReorder", "Zirbel Reorder", 1, 3}, {22, "RandParamLev", "Zirbel Level", 0, 3},
        {23, "RandParamPit", "Zirbel Pitch", 0, 3}, {24, "RandParamFil", "Zirbel Filter", 0, 3},
        {25, "RandParamDec", "Zirbel Decay", 0, 3}, {26, "RandParamPan", "Zirbel Pan", 0, 3},
        {27, "RandParamRev", "Zirbel Reverse", 0, 3}, {28, "NoteRange", "Note Range", 0, 2},
        {41, "SLICE_TAGS", "Slice Tags", 0, 0}, {54, "IMPORT_REXFILE", "Import RexFile", 0, 0},
        {55, "RESET_NONSAVEABLE_PARAMS", "", 0, 0},
    };
    // The array is static so the c_str() pointers stored in rows stay valid while rows is checked.
    static std::string text[48];
    for (int i = 0; i < 12; ++i) {
        text[i] = "VARIATION" + std::to_string(i + 1);
        text[12 + i] = "Variation " + std::to_string(i + 1);
        text[24 + i] = "VARIATIONNAME" + std::to_string(i + 1);
        text[36 + i] = "Variation Name " + std::to_string(i + 1);
        // Indices 29 to 40 are VARIATION1 to 12, and 42 to 53 are VARIATIONNAME1 to 12; SLICE_TAGS
        // sits between them at 41.
        rows.push_back({29 + i, text[i].c_str(), text[12 + i].c_str(), 0, 0});
        rows.push_back({42 + i, text[24 + i].c_str(), text[36 + i].c_str(), 0, 0});
    }
    ASSERT_EQ(rows.size(), 56u);
    for (const Row& r : rows) {
        const qxParameterDescriptor* d = s.part->getParameterDescriptor(r.index);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, r.id);
        EXPECT_STREQ(d->label, r.label);
        EXPECT_FLOAT_EQ(d->defaultValue, r.def) << r.id;
        EXPECT_EQ(d->flags, r.flags) << r.id;
        // Only indices 9, 10, and 29 onward have no type descriptor.
        EXPECT_EQ(d->type == nullptr, r.index >= 9 && (r.index <= 10 || r.index >= 29)) << r.id;
    }
    const char* lists[][2] = {{"2", "1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note"},
                              {"3", "Bar|Beat|1/16|Off"},
                              {"6", "Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random"},
                              {"8", "1/32|1/16T|1/16|1/8T"},
                              {"15", "Level|Pitch|Filter|Decay|Pan|Reverse"},
                              {"16", "Off|1/64|1/32|1/16|1/32T|1/16T|1/8T"},
                              {"19", "Smart Tool|Mute Tool|Delete Tool|Zoom Tool"},
                              {"28", "Trigger Loop|Transp.Loop|Play Slices"}};
    for (const auto& l : lists) {
        int32_t n = 0;
        // Each list is the type's strings joined with '|', in index order.
        const char* const* strings = s.part->getParameterDescriptor(std::stoi(l[0]))->type->getStrings(&n);
        std::string joined;
        for (int32_t i = 0; i < n; ++i)
            joined += (i ? "|" : "") + std::string(strings[i]);
        EXPECT_EQ(joined, l[1]);
    }
    // With 11 steps, variation v sits at v/11 on the 0 to 1 scale, which is how the other tests
    // select variations.
    EXPECT_EQ(s.part->getParameterDescriptor(SS::ViewVari)->type->steps, 11) << "variations 0..11";
    EXPECT_EQ(s.part->getParameterDescriptor(SS::ViewKey)->type->steps, 42) << "keyboard shift 0..42";
    int32_t size = 0;
    // An unset name reads as "Variation N", with N counting from 1.
    EXPECT_STREQ(static_cast<const char*>(s.part->getProperty(SS::VariationName1 + 11, &size)), "Variation 12");
}

TEST(SliceSequencer, VariationKeysChooseAndStartVariations)
{
    for (const bool follow : {true, false}) {
        Slice s;
        s.part->setParameter(SS::KeyFollow, follow ? 1.0f : 0.0f);
        ASSERT_TRUE(s.variation(0, beats(4), 4.0f));
        // Key 36 is variation 0, so key 38 starts variation 2. Its beats(4, 10) events sound as
        // notes 48 plus the slice. The key arrives one quarter into the bar, so the first step is
        // beat 1's note 59, at frame kQuarter.
        ASSERT_TRUE(s.variation(2, beats(4, 10), 4.0f));
        s.send(0x90, 35, 100); // below the base key: nothing
        s.h.run(kQuarter, 64);
        EXPECT_FALSE(s.part->isRunning());
        EXPECT_TRUE(s.got.empty());
        s.send(0x90, 38, 100);
        s.h.run(3 * kQuarter, 64);
        EXPECT_EQ(s.notes(), (std::vector<int32_t>{59, 60})) << "Sync Bar: from the host's phase";
        EXPECT_EQ(s.got[0].frame, kQuarter);
        s.part->idle();
        // With KeyFollow on, the edit view moves to the playing variation (2/11) once idle() has
        // run.
        EXPECT_FLOAT_EQ(s.part->getParameter(SS::ViewVari), follow ? 2.0f / 11.0f : 0.0f);
        s.send(0x91, 36, 100); // switch keeping the position
        s.h.run(5 * kQuarter, 64);
        // The channel-2 key switches to variation 0 at pattern beat 3 (note 51), then wraps to
        // beat 0 (note 48) at four quarters.
        EXPECT_EQ(s.notes(), (std::vector<int32_t>{59, 60, 51, 48}));
        EXPECT_EQ(s.got[2].frame, 3 * kQuarter);
        // Variation 1 was never filled.
        s.send(0x91, 37, 100); // an empty variation stops at once
        EXPECT_FALSE(s.part->isRunning());
    }
}

TEST(SliceSequencer, StepRecordsCarryTheEventsValues)
{
    Slice s;
    SliceEvent a = event(0.0f, 3, 0.5f);
    a.pitch = 0.5f;
    a.pan = -0.5f;
    a.filter = 0.25f;
    a.decay = 0.75f;
    SliceEvent b = event(1.0f, 4, 1.0f);
    b.pitch = -0.5f;
    b.flags = SliceEvent::Reverse;
    SliceEvent c = event(2.0f, 5, 0.0f); // level 0: a note-off instead
    SliceEvent d = event(2.5f, 6, 1.0f);
    d.flags = SliceEvent::Muted;
    ASSERT_TRUE(s.variation(0, {a, b, c, d}, 4.0f));
    // Note Range has three options, so 0.5 picks the second one.
    s.part->setParameter(SS::NoteRange, 0.5f); // Transp.Loop
    s.send(0x90, 62, 0x7F);                    // a loop key: 2 semitones, starts
    s.h.run(4 * kQuarter - 1, 64);
    // The muted event gives no record, so four events yield three records. Level 0.5 becomes
    // velocity 63 and 1.0 becomes 127, while level 0 gives a 0x80 record with its other fields
    // zero.
    ASSERT_EQ(s.got.size(), 3u);
    EXPECT_EQ(s.got[0], (Got{0, 0x60, 51, 63, 14.0f, 0.25f, 0.25f, 0.75f, 0.0f}));
    EXPECT_EQ(s.got[1], (Got{kQuarter, 0x60, 52, 127, -9.0f, 0.5f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(s.got[2], (Got{2 * kQuarter, 0x80, 53, 0x80, 0, 0, 0, 0, 0}));
}

TEST(SliceSequencer, SpeedSetsPatternBeatsPerQuarter)
{
    struct Case {
        float speed;
        int64_t secondFrame; // of the event at pattern beat 1
    };
    // Speed 0.5 picks the 1/4 option, one pattern beat per quarter. Speed 0 (1/1) makes a beat
    // four times shorter, and speed 1 (1/16) four times longer.
    for (const Case& c : {Case{0.0f, kQuarter / 4}, Case{0.5f, kQuarter}, Case{1.0f, 4 * kQuarter}}) {
        Slice s;
        s.part->setParameter(SS::Speed, c.speed);
        ASSERT_TRUE(s.variation(0, beats(2), 4.0f));
        s.send(0x90, 36, 100);
        // The run goes one frame past four quarters, so the slowest case reaches its second event
        // at 4*kQuarter.
        s.h.run(4 * kQuarter + 1, 64);
        ASSERT_GE(s.got.size(), 2u) << c.speed;
        EXPECT_EQ(s.got[1].frame, c.secondFrame) << c.speed;
    }
}

TEST(SliceSequencer, SyncModesPlaceTheFirstStart)
{
    struct Case {
        float sync;
        double hostPhase; // quarters into the bar
        int64_t firstFrame;
        int32_t firstNote;
    };
    // Sync values 0, 1/3, 2/3 and 1 select Bar, Beat, 1/16 and Off. The frames imply kQuarter is
    // 4000: at phase 1.3 the next beat is 0.7 quarter away, which is 2800 frames, and there Bar
    // and Beat both play beat 2 (note 50). At phase 3.99 the next bar is 40 frames away. Off
    // starts at once from beat 0.
    const Case cases[] = {
        {0.0f, 0.0, 0, 48},           {0.0f, 1.3, 2800, 50},        {0.0f, 3.99, 40, 48}, // c - d above 3.98
        {1.0f / 3.0f, 1.3, 2800, 50}, {2.0f / 3.0f, 1.3, 2800, 49}, {2.0f / 3.0f, 3.99, 40, 48},
        {1.0f, 1.3, 0, 48},
    };
    for (const Case& c : cases) {
        Slice s;
        s.part->setParameter(SS::Sync, c.sync);
        ASSERT_TRUE(s.variation(0, beats(4), 4.0f));
        // The host position is eight quarters plus the phase.
        s.h.info.setPosition(8.0 + c.hostPhase);
        s.send(0x90, 36, 100);
        s.h.run(kQuarter, 8);
        ASSERT_FALSE(s.got.empty()) << c.sync << " " << c.hostPhase;
        EXPECT_EQ(s.got[0].frame, c.firstFrame) << c.sync << " " << c.hostPhase;
        EXPECT_EQ(s.got[0].note, c.firstNote) << c.sync << " " << c.hostPhase;
    }
}

TEST(SliceSequencer, AnyBlockSizeGivesTheSameStepsThroughTempoJumpsAndLoops)
{
    // Two extra off-beat events, 1/16 swing, half quantize, a tempo change and two jumps all make
    // step times depend on fractional positions. The steps must match exactly for 1-, 64- and
    // 1000-frame blocks.
    auto run = [](int32_t blockSize) {
        Slice s;
        std::vector<SliceEvent> e = beats(4);
        e.push_back(event(0.25f, 9));
        e.push_back(event(2.75f, 7));
        EXPECT_TRUE(s.variation(0, e, 4.0f));
        s.part->setParameter(SS::GrooveMode, 2.0f / 7.0f);
        s.part->setParameter(SS::HQDepth, 0.5f);
        s.h.at(midi(0, 0x90, 36, 100));
        s.h.at({HostEvent::Tempo, 30000, 90.0});
        s.h.at({HostEvent::Jump, 50000, 9.5});
        s.h.at({HostEvent::Jump, 70000, 1.0});
        s.h.run(90000, blockSize);
        return s.got;
    };
    const std::vector<Got> one = run(1);
    EXPECT_GT(one.size(), 20u);
    EXPECT_EQ(run(64), one);
    EXPECT_EQ(run(1000), one);
}

TEST(SliceSequencer, BadVariationDataIsRefusedAndChangesNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Overwrites four bytes at `at`; offset 0 holds the event count, as the count cases show.
    auto with = [](std::vector<uint8_t> b, size_t at, int32_t v) {
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    SliceEvent bad = event(0.5f, 1);
    bad.pan = nan;
    const std::vector<uint8_t> good = compact(beats(2), 4.0f);
    // A valid blob padded with zeros to 100 bytes beyond sizeof(SlicePattern).
    std::vector<uint8_t> longer(sizeof(SlicePattern) + 100, 0);
    std::memcpy(longer.data(), good.data(), good.size());
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        bool taken;
        float loopStart;
    };
    // The rules are: a count from 0 to 208, a length above 0 and at most 16, no NaN in positions
    // or values, and enough bytes for the count. Extra bytes are cut off, a loop start of 0.05
    // snaps to 0, and a loop start of 16 is kept.
    const Case cases[] = {
        {"count 209", with(good, 0, 209), false, 0},
        {"negative count", with(good, 0, -1), false, 0},
        {"length 0", compact(beats(2), 0.0f), false, 0},
        {"length above 16", compact(beats(2), 17.0f), false, 0},
        {"NaN position", compact({event(nan, 0)}, 4.0f), false, 0},
        {"NaN value", compact({bad}, 4.0f), false, 0},
        {"fewer bytes than the count", std::vector<uint8_t>(good.begin(), good.begin() + 40), false, 0},
        {"longer than the record: cut", longer, true, 0.0f},
        {"loop start 0.05 becomes 0", compact(beats(2), 4.0f, 0.05f), true, 0.0f},
        {"loop start 16 is kept", compact(beats(2), 16.0f, 16.0f), true, 16.0f},
    };
    for (const Case& c : cases) {
        Slice s;
        // Three beats differ from every blob here, so a refused blob can be recognized by an
        // unchanged pattern.
        ASSERT_TRUE(s.variation(0, beats(3), 4.0f, 1.0f));
        const SlicePattern before = s.part->pattern(0);
        EXPECT_EQ(s.part->setProperty(SS::Variation1, c.data.data(), uint32_t(c.data.size())), c.taken) << c.what;
        if (!c.taken) {
            EXPECT_EQ(std::memcmp(&s.part->pattern(0), &before, sizeof before), 0) << c.what;
        } else {
            EXPECT_FLOAT_EQ(s.part->pattern(0).loopStart, c.loopStart) << c.what;
        }
        // Whether a blob is taken or refused, variation 0 must still play.
        s.send(0x90, 36, 100);
        s.h.run(8 * kQuarter, 256);
        EXPECT_FALSE(s.got.empty()) << c.what;
    }
}

TEST(SliceSequencer, TheSameEventWithinTheWindowIsBlockedAndLoggedFromIdle)
{
    Slice s;
    s.part->setParameter(SS::Speed, 0.0f); // 1/1: a pattern beat is 1/8 second
    ASSERT_TRUE(s.variation(0, {event(0.0f, 2)}, 0.2f)); // the event comes round every 0.025 s
    zel::test::DebugCapture capture;
    // Turns on debug level bit 0x80 for the capture; the old mask is restored at the end.
    const int32_t mask = getQ2DebugLevelMask();
    setQ2DebugLevelMask(mask | 0x80);
    s.send(0x90, 36, 100);
    s.h.run(2 * kQuarter / 10, 8); // 0.1 s: triggers at 0, 200, 400, 600 frames
    EXPECT_EQ(capture.all().find("double trigger"), std::string::npos) << "nothing printed on the audio thread";
    ASSERT_FALSE(s.got.empty());
    EXPECT_EQ(s.got[0].frame, 0);
    for (const Got& g : s.got)
        EXPECT_NE(g.frame, 200) << "within 0.05 s of the first";
    // The trigger at 200 comes 0.025 s after the first, inside the 0.05 s window, so fewer than
    // the four possible steps come out.
    EXPECT_LT(s.got.size(), 4u);
    // The blocked trigger is logged only here, from idle().
    s.part->idle();
    EXPECT_NE(capture.all().find("SliceSeq: double trigger detected and blocked [ patt 0, eve 0 ]"), std::string::npos)
        << capture.all();
    setQ2DebugLevelMask(mask);
}

TEST(SliceSequencer, PlaybackAndMessagesAllocateNothing)
{
    Slice s;
    std::vector<SliceEvent> e;
    // A full variation: 208 events 0.075 beat apart, with slices cycling through 0 to 59 and every
    // fifth event reversed.
    for (int32_t i = 0; i < 208; ++i) {
        e.push_back(event(float(i) * 0.075f, i % 60, 0.8f));
        e.back().flags = i % 5 == 0 ? SliceEvent::Reverse : 0;
    }
    ASSERT_TRUE(s.variation(0, e, 16.0f));
    ASSERT_TRUE(s.variation(1, beats(4), 4.0f));
    s.part->setParameter(SS::GrooveMode, 1.0f); // Random
    s.part->setParameter(SS::HQDepth, 0.5f);
    // Reserving the step vector keeps the host's recording from allocating inside the scope.
    s.h.state.steps.reserve(1 << 20);
    // One block plays before the scope opens, so work done on the first block is not counted.
    s.h.block(64);
    zel::test::NoAllocationScope scope("slice sequencer playback");
    for (int32_t b = 0; b < 2000; ++b) {
        // Every 300 blocks a key, alternating between 36 and 37, is pressed and then released 200
        // blocks later, switching between the two variations; at block 900 the transport also
        // moves.
        if (b % 300 == 0)
            s.send(0x90, uint8_t(36 + (b / 300) % 2), 100);
        if (b % 300 == 200)
            s.send(0x80, uint8_t(36 + (b / 300) % 2), 0);
        if (b == 900)
            s.h.instance->transportChanged(8, 2.0);
        s.h.block(64);
    }
    scope.finish();
    EXPECT_GT(s.got.size(), 100u);
}

TEST(SliceSequencer, GrooveSwingAndQuantizeMoveStepsInTime)
{
    Zel::Q2::registerMidiModules();
    Q2Factory::registerAll();
    const std::string groovePart = "<Q2Part Type=\"BaskelMasterGroove\"/>";
    // In Master mode, the groove part's table[1] = 0.1 delays the event at 0.25 beat by
    // kQuarter/10, and 1/16 swing at depth 1 delays it by 1/12 beat. Under full quantize, 0.375
    // lies halfway between 0.25 and 0.5 and goes to 0.25, while 0.4 goes to 0.5.
    struct Case {
        const char* what;
        bool masterGroove;
        float grooveMode;
        float quantizeDepth;
        float position;
        int64_t frame;
    } cases[] = {
        {"Master without a groove part: on time", false, 0.0f, 0.0f, 0.25f, kQuarter / 4},
        {"Master follows the groove part", true, 0.0f, 0.0f, 0.25f, kQuarter / 4 + kQuarter / 10},
        {"1/16 Sw at depth 1: 1/12 beat late", false, 2.0f / 7.0f, 0.0f, 0.25f, kQuarter / 4 + kQuarter / 12},
        {"quantize of a tie: the lower multiple", false, 0.0f, 1.0f, 0.375f, kQuarter / 4},
        {"quantize to the nearer multiple", false, 0.0f, 1.0f, 0.4f, kQuarter / 2},
    };
    for (const Case& c : cases) {
        Slice s(c.masterGroove ? groovePart : "");
        if (c.masterGroove) {
            // The groove part from the XML is part 2 of the patch.
            auto* groove = s.h.patch->getPart(2);
            ASSERT_NE(groove, nullptr);
            float table[16] = {};
            table[1] = 0.1f;
            // Property 5 takes a 16-entry float table, and only entry 1 is set.
            ASSERT_TRUE(groove->setProperty(5, table, sizeof table));
            groove->setParameter(1, 1.0f);
        }
        s.part->setParameter(SS::GrooveMode, c.grooveMode);
        s.part->setParameter(SS::HQDepth, c.quantizeDepth);
        ASSERT_TRUE(s.variation(0, {event(c.position, 1)}, 4.0f));
        s.send(0x90, 36, 100);
        s.h.run(kQuarter, 16);
        ASSERT_EQ(s.got.size(), 1u) << c.what;
        EXPECT_NEAR(double(s.got[0].frame), double(c.frame), 1.0) << c.what;
    }
}

TEST(SliceSequencer, VariationsTagsAndNamesRoundTripThroughPatchXml)
{
    Slice s;
    SliceEvent e = event(1.5f, 7, 0.4f);
    e.pitch = -0.25f;
    e.flags = SliceEvent::Reverse | SliceEvent::Muted;
    // Reverse and Muted together, plus a reserved field, so the byte comparison covers the whole
    // event.
    e.reserved[1] = 0x1234;
    ASSERT_TRUE(s.variation(4, {event(0.0f, 3), e}, 8.0f, 2.0f));
    uint8_t tags[208];
    // Tags 255 down to 48 give every slice a distinct value.
    for (int32_t i = 0; i < 208; ++i)
        tags[i] = uint8_t(255 - i);
    ASSERT_TRUE(s.part->setProperty(SS::SliceTags, tags, sizeof tags));
    // The 15 bytes are 14 characters and a NUL; the XML special characters must come back
    // unchanged.
    ASSERT_TRUE(s.part->setProperty(SS::VariationName1 + 11, "Break <&> fill", 15));
    int32_t length = 0;
    const char* state = s.h.patch->getState(&length);
    ASSERT_NE(state, nullptr);
    const std::string xml(state, size_t(length));
    // Builds a second patch from the saved XML.
    Q2Patch* copy = s.h.instance->createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(copy, nullptr);
    auto* other = dynamic_cast<SliceSequencer*>(copy->getPart(0));
    ASSERT_NE(other, nullptr);
    for (int32_t v = 0; v < 12; ++v)
        EXPECT_EQ(std::memcmp(&other->pattern(v), &s.part->pattern(v), sizeof(SlicePattern)), 0) << v;
    int32_t size = 0;
    EXPECT_EQ(std::memcmp(other->getProperty(SS::SliceTags, &size), tags, sizeof tags), 0);
    EXPECT_STREQ(static_cast<const char*>(other->getProperty(SS::VariationName1 + 11, &size)), "Break <&> fill");
    // A name never set still reads back as its default.
    EXPECT_STREQ(static_cast<const char*>(other->getProperty(SS::VariationName1, &size)), "Variation 1");
    s.h.instance->addPatch(copy);
}

} // namespace sliceseq_test
