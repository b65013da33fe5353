/*
 * Tests two MIDI router parts, LegatoIntervalControl and AlternationControl. Most tests build a
 * patch string with routerPatch, putting the router at part 0 and MidiStamper children behind it.
 * They play timed MIDI through TimedPatch and read each child's stamper log. Others drive a single
 * part through FamilyRig. Checks cover parameter tables, which child or alternation number each
 * note gets, timing across block sizes, property reads, muted children, out-of-range input, and
 * that audio-thread paths allocate nothing.
 */
#include "AlternationControl.h"
#include "LegatoIntervalControl.h"
#include "TimedPatch.h"

namespace routers_test {

using namespace miditest;
namespace AC = AlternationControlParameters;
namespace LI = LegatoIntervalParameters;

namespace {

// Puts the optional settings elements inside the router element and appends that many MidiStamper
// elements after it, which become parts 1 to children.
std::string routerPatch(const char* type, int children, const std::string& settings = "")
{
    std::string xml = std::string("<Q2Part Type=\"") + type + "\" Children=\"" + std::to_string(children) + "\">" +
                      settings + "</Q2Part>";
    for (int i = 0; i < children; ++i)
        xml += "<Q2Part Type=\"MidiStamper\"/>";
    return xml;
}

// Note records that child c (part 1 + c) received: (time, key).
std::vector<std::pair<int64_t, int>> onsAt(TimedPatch& rig, int c) { return notesOf(rig.stamper(1 + c).log).ons; }
std::vector<std::pair<int64_t, int>> offsAt(TimedPatch& rig, int c) { return notesOf(rig.stamper(1 + c).log).offs; }

// Keeps the code and index of each observer notification so a test can search for a particular
// one.
class KindRecorder : public qxObserver {
public:
    void notify(qxDSP*, int32_t code, int32_t index, float, void*, int32_t) override { calls.push_back({code, index}); }
    std::vector<std::pair<int32_t, int32_t>> calls;
};

// Samples per second at the rate the rigs run; every time check below scales from it.
constexpr int64_t kSecond = 44100;

} // namespace

TEST(LegatoIntervalControl, IsBuiltInWithItsFiveParameters)
{
    expectBuiltIn("LegatoIntervalControl");
    FamilyRig<LegatoIntervalControl> rig;
    EXPECT_EQ(rig.part->getNumParameters(false), 5);
    expectRows(*rig.part, {{0, "NoteChokeTime", "Note-Off Wait Time", 0.0f, 0},
                           {1, "HasExtraLowPart", "Has Extra Down Part", 1.0f, 0},
                           {2, "HasExtraHighPart", "Has Extra High Part", 1.0f, 0},
                           {3, "DownIntervals", "Down Intervals", 7.0f / 12.0f, 0},
                           {4, "UpIntervals", "Up Intervals", 5.0f / 12.0f, 0}});
    EXPECT_STREQ(rig.part->getParameterDescriptor(0)->help, "Time to wait until previous note gets turned off");
    char text[16];
    // The default DownIntervals value of 7/12 must read back as the text "-5".
    rig.part->getParameterDescriptor(LI::DownIntervals)->type->getValueText(text, sizeof text, 7.0f / 12.0f);
    EXPECT_STREQ(text, "-5");
    EXPECT_FALSE(rig.part->layoutIsValid()) << "one child is not the default layout";
}

TEST(LegatoIntervalControl, LegatoNotesGoToTheirIntervalsChild)
{
    const struct {
        int waitMs;
        int32_t block;
    } runs[] = {{0, 64}, {5, 64}, {250, 64}, {5, 1}, {5, 1000}, {250, 1000}};
    for (const auto& [waitMs, block] : runs) {
        TimedPatch rig(routerPatch("LegatoIntervalControl", 13, "<NoteChokeTime>" + std::to_string(waitMs) +
                                                                     "</NoteChokeTime>"),
                       block);
        auto& part = *dynamic_cast<LegatoIntervalControl*>(rig.patch->getPart(0));
        // Integer conversion to samples: 5 ms gives 5 * 44100 / 1000 = 220, and 250 ms gives
        // 11025.
        const int64_t wait = int64_t(waitMs) * kSecond / 1000;
        // 60 starts, 64 follows at 1000 while 60 is still held, and 64 is released at 20000; 60 is
        // never released.
        rig.run({{0, {0x90, 60, 100}}, {1000, {0x90, 64, 100}}, {20000, {0x80, 64, 0}}}, 40000);
        ASSERT_TRUE(part.layoutIsValid());
        // The first note has no predecessor and goes to child 0; 64 is four above 60 and goes to
        // child 10.
        EXPECT_EQ(onsAt(rig, 0), (std::vector<std::pair<int64_t, int>>{{0, 60}})) << waitMs;
        EXPECT_EQ(onsAt(rig, 10), (std::vector<std::pair<int64_t, int>>{{1000, 64}})) << "+4";
        ASSERT_FALSE(offsAt(rig, 0).empty());
        // The earlier note ends a wait after the next one starts, so for 5 ms the note-off of 60
        // on child 0 lands at 1000 + 220.
        EXPECT_EQ(offsAt(rig, 0)[0], std::make_pair(1000 + wait, 60)) << waitMs << " ms after the next note";
        // Releasing 64 brings the still-held 60 back on child 3, and 64's own note-off on child 10
        // follows the same wait.
        EXPECT_EQ(onsAt(rig, 3), (std::vector<std::pair<int64_t, int>>{{20000, 60}})) << "held 60 back, -4";
        const auto offs10 = offsAt(rig, 10);
        ASSERT_FALSE(offs10.empty());
        EXPECT_EQ(offs10.back(), std::make_pair(20000 + wait, 64));
        // Every other child must stay silent.
        for (int c : {1, 2, 4, 5, 6, 7, 8, 9, 11, 12})
            EXPECT_TRUE(onsAt(rig, c).empty()) << c;
        int32_t size = 0;
        // Property 6 names the child used last with a size of 100; property 7 reads 1 for the
        // valid layout.
        EXPECT_STREQ(static_cast<const char*>(part.getProperty(6, &size)), "Interval -4");
        EXPECT_EQ(size, 100);
        EXPECT_EQ(*static_cast<const uint8_t*>(part.getProperty(7, &size)), 1);
    }
}

TEST(LegatoIntervalControl, IntervalsMapOntoTheChildLayout)
{
    TimedPatch rig(routerPatch("LegatoIntervalControl", 13), 64);
    auto& part = *dynamic_cast<LegatoIntervalControl*>(rig.patch->getPart(0));
    rig.run({}, 1); // the patch hands over its part list with the first block
    // With both extras on, child 0 takes the same key, children 2 to 6 take -5 to -1, children 7
    // to 11 take +1 to +5, and six or more semitones away go to child 1 or 12.
    const struct {
        int d;
        int child;
        const char* name;
    } withExtras[] = {{-12, 1, "Extra Down Interv."}, {-7, 1, "Extra Down Interv."}, {-6, 1, "Extra Down Interv."},
                      {-5, 2, "Interval -5"},         {-1, 6, "Interval -1"},         {0, 0, "Normal"},
                      {1, 7, "Interval +1"},          {5, 11, "Interval +5"},         {6, 12, "Extra Up Interv."},
                      {7, 12, "Extra Up Interv."}};
    for (const auto& c : withExtras)
        EXPECT_EQ(part.childFor(60 + c.d, 60), c.child) << c.d;
    // The names follow the child played last.
    for (const auto& c : withExtras) {
        // Plays 60 then the interval note and reads the name, then releases both keys at time zero
        // in a separate run so each case starts with nothing held.
        rig.run({{0, {0x90, 60, 100}}, {1, {0x90, uint8_t(60 + c.d), 100}}, {2, {0x80, uint8_t(60 + c.d), 0}},
                 {3, {0x80, 60, 0}}},
                2);
        int32_t size = 0;
        EXPECT_STREQ(static_cast<const char*>(part.getProperty(6, &size)), c.name) << c.d;
        rig.run({{0, {0x80, uint8_t(60 + c.d), 0}}, {0, {0x80, 60, 0}}}, 2);
    }
    int32_t size = 0;
    // With every key released, no child is current and the name is empty.
    EXPECT_STREQ(static_cast<const char*>(part.getProperty(6, &size)), "") << "no child is current";

    TimedPatch plain(routerPatch("LegatoIntervalControl", 11, "<HasExtraLowPart>0</HasExtraLowPart>"
                                                              "<HasExtraHighPart>0</HasExtraHighPart>"),
                     64);
    auto& noExtras = *dynamic_cast<LegatoIntervalControl*>(plain.patch->getPart(0));
    plain.run({}, 1);
    ASSERT_TRUE(noExtras.layoutIsValid());
    // With 11 children and no extras, -5 to -1 map to children 1 to 5, +1 to +5 to 6 to 10, and a
    // step of 7 either way falls back to child 0.
    const std::pair<int, int> without[] = {{-7, 0}, {-5, 1}, {-1, 5}, {1, 6}, {5, 10}, {7, 0}};
    for (const auto& [d, child] : without)
        EXPECT_EQ(noExtras.childFor(60 + d, 60), child) << d;
}

TEST(LegatoIntervalControl, AnotherChildCountSendsEverythingToTheFirst)
{
    // Four children fit neither layout, so property 7 reads 0 and all three notes, including steps
    // of +7 and -19, reach child 0.
    TimedPatch rig(routerPatch("LegatoIntervalControl", 4), 64);
    auto& part = *dynamic_cast<LegatoIntervalControl*>(rig.patch->getPart(0));
    rig.run({}, 1);
    EXPECT_FALSE(part.layoutIsValid());
    int32_t size = 0;
    EXPECT_EQ(*static_cast<const uint8_t*>(part.getProperty(7, &size)), 0);
    rig.run({{0, {0x90, 60, 100}}, {10, {0x90, 67, 100}}, {20, {0x90, 48, 100}}}, 100);
    EXPECT_EQ(onsAt(rig, 0).size(), 3u);
    for (int c = 1; c < 4; ++c)
        EXPECT_TRUE(onsAt(rig, c).empty());
}

TEST(LegatoIntervalControl, ShiftedNotesOutsideTheKeyboardGoToTheFirstChildUntracked)
{
    TimedPatch rig(routerPatch("LegatoIntervalControl", 13), 64);
    auto& part = *dynamic_cast<LegatoIntervalControl*>(rig.patch->getPart(0));
    rig.run({}, 1);
    // Each record's key is shifted by pitchOffset outside 0 to 127: 120 + 20 = 140 and 10 - 40 =
    // -30.
    NoteRecord n;
    n.key = 120;
    n.velocity = 100;
    n.level = 1.0f;
    n.pitchOffset = 20;
    part.midiEvent(n.bytes(), 0, 0);
    n.key = 10;
    n.pitchOffset = -40;
    part.midiEvent(n.bytes(), 0, 0);
    EXPECT_EQ(onsAt(rig, 0).size(), 2u);
    EXPECT_EQ(part.currentChildIndex(), -1) << "untracked";
    // A note-off with key byte 200 and a later block only need to run through without failing.
    const uint8_t off[3] = {0x80, 200, 0};
    part.midiEvent(off, 0, 0);
    rig.run({}, 64);
}

TEST(LegatoIntervalControl, AudioThreadPathsAllocateNothing)
{
    TimedPatch rig(routerPatch("LegatoIntervalControl", 13, "<NoteChokeTime>3</NoteChokeTime>"), 64);
    // Running one block before the check keeps the part list hand-over outside the allocation
    // check.
    rig.run({}, 64);
    std::vector<TimedEvent> events;
    for (int i = 0; i < 40; ++i) {
        // Note-ons walk keys 40 to 79 in steps of 7 mod 40, while each note-off 50 samples later
        // names the key three steps ahead, so many offs hit keys that are not sounding.
        events.push_back({i * 100, {0x90, uint8_t(40 + (i * 7) % 40), 100}});
        events.push_back({i * 100 + 50, {0x80, uint8_t(40 + ((i + 3) * 7) % 40), 0}});
    }
    EXPECT_NO_ALLOCATION(rig.run(events, 5000));
}

TEST(AlternationControl, IsBuiltInWithItsTenParameters)
{
    expectBuiltIn("AlternationControl");
    FamilyRig<AlternationControl> rig;
    EXPECT_EQ(rig.part->getNumParameters(false), 10);
    expectRows(*rig.part, {{0, "MinTime", "Min Time", 0.5f, 0},
                           {1, "MaxTime", "Max Time", 0.5f, 0},
                           {2, "FirstAlt", "First Alternate", 0.0f, 9},
                           {3, "NumAlt", "Reset After", 0.0f, 0},
                           {4, "Reset", "Reset", 0.0f, 2},
                           {5, "Dest", "Destination", 0.0f, 2},
                           {6, "LoKey", "Low Key", 0.0f, 0},
                           {7, "HiKey", "High Key", 1.0f, 0},
                           {8, "SyncMinTime", "Sync Min Time", 0.0f, 0},
                           {9, "SyncMaxTime", "Sync Max Time", 0.0f, 0}});
    EXPECT_STREQ(rig.part->getParameterDescriptor(4)->help, "Manually reset to first alternation");
    // The default MinTime of 0.5 becomes 0.001 * 1000^0.5, about 0.0316 s or 1394 samples; the
    // default MaxTime is three seconds, 132300 samples.
    EXPECT_EQ(rig.part->minSamples(), int64_t(0.0316228 * 44100));
    EXPECT_EQ(rig.part->maxSamples(), int64_t(3.0 * 44100));
}

TEST(AlternationControl, NotesStepTheSelectorByTime)
{
    // Notes a second apart advance; a gap past the three-second maximum restarts at 1; notes 441
    // samples apart fall under the 1394-sample minimum and share a number; FirstAlt 2 with NumAlt
    // 3 cycles 2, 3, 4.
    const struct {
        const char* what;
        std::string settings;
        std::vector<int64_t> times;
        std::vector<int32_t> selectors;
    } cases[] = {
        {"a second apart, then five seconds later", "", {0, kSecond, 6 * kSecond}, {1, 2, 1}},
        {"ten milliseconds apart share", "", {0, 441, 882, 2 * kSecond}, {1, 1, 1, 2}},
        {"reset after 3 from the second", "<FirstAlt>2</FirstAlt><NumAlt>3</NumAlt>",
         {0, kSecond, 2 * kSecond, 3 * kSecond, 4 * kSecond, 5 * kSecond, 6 * kSecond}, {2, 3, 4, 2, 3, 4, 2}},
        {"no minimum time", "<MinTime>0.005</MinTime>", {0, 1, 2}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        for (int32_t block : {1, 64, 1000}) {
            // Block size 1 is used only for cases that end within a second.
            if (block == 1 && c.times.back() > kSecond)
                continue;
            TimedPatch rig(routerPatch("AlternationControl", 1, c.settings), block);
            std::vector<TimedEvent> events;
            for (int64_t t : c.times)
                events.push_back({t, {0x90, 60, 100}});
            rig.run(events, c.times.back() + 1);
            std::vector<int32_t> got;
            // Type 0x10 records carry the alternation number each note was given.
            for (const Stamped& s : rig.stamper(1).log)
                if (s.record.type() == 0x10)
                    got.push_back(s.record.note().alternation);
            EXPECT_EQ(got, c.selectors) << c.what << ", block " << block;
        }
    }
}

TEST(AlternationControl, PartsModeSendsEachNoteToOneChild)
{
    // In Parts mode with a tiny minimum, four quick notes rotate over three children: 60 to 0, 61
    // to 1, 62 to 2, 63 back to 0. The control change at 4 reaches all three.
    TimedPatch rig(routerPatch("AlternationControl", 3, "<Dest>Parts</Dest><MinTime>0.005</MinTime>"), 64);
    rig.run({{0, {0x90, 60, 100}}, {1, {0x90, 61, 100}}, {2, {0x90, 62, 100}}, {3, {0x90, 63, 100}}, {4, {0xB0, 1, 9}}},
            10);
    EXPECT_EQ(onsAt(rig, 0), (std::vector<std::pair<int64_t, int>>{{0, 60}, {3, 63}}));
    EXPECT_EQ(onsAt(rig, 1), (std::vector<std::pair<int64_t, int>>{{1, 61}}));
    EXPECT_EQ(onsAt(rig, 2), (std::vector<std::pair<int64_t, int>>{{2, 62}}));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(rig.stamper(1 + c).log.back().record.type(), 0xB0) << "other records reach every child";
    EXPECT_EQ(onsAt(rig, 0)[0].second, 60);
    EXPECT_EQ(rig.stamper(1).log[0].record.note().alternation, 0) << "Parts leaves the selector";
    // A muted child gets nothing.
    rig.patch->getPartSlot(2)->muted.store(1);
    // Part 2 is child 1, so its count stays at one while child 0 gains one of the three new notes.
    rig.run({{0, {0x90, 64, 100}}, {1, {0x90, 65, 100}}, {2, {0x90, 66, 100}}}, 10);
    EXPECT_EQ(onsAt(rig, 1).size(), 1u);
    EXPECT_EQ(onsAt(rig, 0).size(), 3u);
}

TEST(AlternationControl, KeysOutsideTheRangeKeepTheNumber)
{
    // Only keys 48 to 72 may step the number. 72 at one second advances to 2, and 48 shares it
    // because it comes 40 samples later, well under the 1394-sample minimum.
    TimedPatch rig(routerPatch("AlternationControl", 1, "<LoKey>48</LoKey><HiKey>72</HiKey>"), 64);
    auto& part = *dynamic_cast<AlternationControl*>(rig.patch->getPart(0));
    rig.run({{0, {0x90, 60, 100}}, {kSecond, {0x90, 72, 100}}, {kSecond + 10, {0x90, 30, 100}},
             {kSecond + 20, {0x90, 100, 100}}, {kSecond + 30, {0x90, 47, 100}}, {kSecond + 40, {0x90, 48, 100}}},
            kSecond + 50);
    std::vector<int32_t> got;
    for (const Stamped& s : rig.stamper(1).log)
        if (s.record.type() == 0x10)
            got.push_back(s.record.note().alternation);
    EXPECT_EQ(got, (std::vector<int32_t>{1, 2, 2, 2, 2, 2})) << "outside: routed with the current number";
    // The count runs from the change at one second to the end of the run at kSecond + 50.
    EXPECT_EQ(part.samplesSinceChange(), 50) << "no in-range note after the one at a second changed the number";
    int32_t size = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(part.getProperty(11, &size)), 1);
    EXPECT_EQ(size, 4);
}

TEST(AlternationControl, SyncSwapsThisInstancesDescriptor)
{
    FamilyRig<AlternationControl> rig;
    FamilyRig<AlternationControl> other;
    auto* observer = new KindRecorder;
    rig.part->setObserver(observer);
    rig.set(AC::MinTime, 9.0f / 18.0f); // "8" while synced: half a quarter
    rig.set(AC::SyncMinTime, 1.0f);
    // Turning sync on must notify the observer with code 2 and index 0.
    EXPECT_NE(std::find(observer->calls.begin(), observer->calls.end(), std::make_pair(2, 0)), observer->calls.end());
    int32_t options = 0;
    rig.part->getParameterDescriptor(AC::MinTime)->type->getStrings(&options);
    // Synced, MinTime offers 19 choices, 0 to 18, so 9/18 selects the middle one.
    EXPECT_EQ(options, 19);
    EXPECT_EQ(rig.part->minSamples(), 11025) << "a 1/8 note at 22050 samples per quarter";
    other.part->getParameterDescriptor(AC::MinTime)->type->getStrings(&options);
    EXPECT_EQ(options, 0) << "other instances keep theirs";
    rig.part->getParameterDescriptor(AC::MaxTime)->type->getStrings(&options);
    // MaxTime keeps its unsynced descriptor until its own sync parameter is set.
    EXPECT_EQ(options, 0);
    rig.set(AC::SyncMaxTime, 1.0f);
    // MaxTime, still at 0.5, picks option 9 once synced, converted through noteQuarters at 22050
    // samples per quarter.
    EXPECT_EQ(rig.part->maxSamples(), int64_t(AC::noteQuarters(9) * 22050.0));
    rig.set(AC::SyncMinTime, 0.0f);
    // Unsyncing returns to the curve 0.001 * 1000^value seconds, here evaluated at 0.5.
    EXPECT_EQ(rig.part->minSamples(), int64_t(double(0.001f * std::pow(1000.0f, 0.5f)) * 44100.0));
}

TEST(AlternationControl, ResetAndLongSilenceStartOver)
{
    FamilyRig<AlternationControl> rig;
    // A MinTime of 0 lets back-to-back notes advance, so three notes give 1, 2 and 3.
    rig.set(AC::MinTime, 0.0f);
    for (int i = 0; i < 3; ++i)
        rig.sendNote(60, 100);
    EXPECT_EQ(rig.seen().back().note().alternation, 3);
    rig.set(AC::Reset, 1.0f);
    rig.sendNote(60, 100);
    EXPECT_EQ(rig.seen().back().note().alternation, 2) << "reset to the first, then the next note advances";
    // More samples than a 32-bit count holds: still a timeout.
    float buffer[8] = {};
    float* channels[8] = {buffer, buffer, buffer, buffer, buffer, buffer, buffer, buffer};
    for (int i = 0; i < 3; ++i) {
        uint32_t flags = 0;
        // Three blocks of 2^30 samples add about 3.2 billion samples, past INT32_MAX of
        // 2147483647.
        rig.part->process(nullptr, channels, 1 << 30, &flags, 0);
    }
    EXPECT_GT(rig.part->samplesSinceChange(), int64_t(INT32_MAX));
    rig.sendNote(60, 100);
    EXPECT_EQ(rig.seen().back().note().alternation, 1);
    // FirstAlt at 1.0 asks for a random first number; seeding both the part's generator and a
    // local Random15 with 5 makes it predictable.
    rig.set(AC::FirstAlt, 1.0f);
    rig.part->random().seed(5);
    zel::Random15 same(5);
    rig.sendNote(60, 100);
    EXPECT_EQ(rig.seen().back().note().alternation, same.next() % 11 + 2) << "a random first, then this note advances";
}

TEST(AlternationControl, AudioThreadPathsAllocateNothing)
{
    // Zones hands each note to every child and Parts to one, so 40 notes 2000 samples apart give
    // 120 and 40 note-ons.
    for (const char* dest : {"Zones", "Parts"}) {
        TimedPatch rig(routerPatch("AlternationControl", 3, std::string("<Dest>") + dest + "</Dest>"), 64);
        rig.run({}, 64);
        std::vector<TimedEvent> events;
        for (int i = 0; i < 40; ++i)
            events.push_back({i * 2000, {0x90, uint8_t(40 + i), 100}});
        EXPECT_NO_ALLOCATION(rig.run(events, 80000));
        size_t notes = 0;
        for (int c = 0; c < 3; ++c)
            notes += onsAt(rig, c).size();
        EXPECT_EQ(notes, std::string(dest) == "Zones" ? 120u : 40u) << dest;
    }
}

TEST(Routers, BadValuesStayInRange)
{
    FamilyRig<AlternationControl> alternation;
    FamilyRig<LegatoIntervalControl> legato;
    // Both routers get the shared bad-parameter check. Each key 0, 127, 128 and 255 then gets a
    // note-on with velocity 255, a raw note record with pitch offset up to 255,000,000, and a
    // note-off.
    for (qxDSP* part : {static_cast<qxDSP*>(alternation.part), static_cast<qxDSP*>(legato.part)}) {
        expectBadValuesClamped(*part);
        for (int key : {0, 127, 128, 255}) {
            const uint8_t on[3] = {0x90, uint8_t(key), 255};
            const uint8_t off[3] = {0x80, uint8_t(key), 0};
            NoteRecord r;
            r.key = uint8_t(key);
            r.velocity = 255;
            r.pitchOffset = key * 1000000;
            part->midiEvent(on, 0, 0);
            part->midiEvent(r.bytes(), 0, 0);
            part->midiEvent(off, 0, 0);
        }
    }
    // Property 12 reads as nullptr, and minSamples must not go negative after all the clamped
    // values.
    EXPECT_EQ(alternation.part->getProperty(12, nullptr), nullptr);
    EXPECT_GE(alternation.part->minSamples(), 0);
}

} // namespace routers_test
