// The loop automator as a part: its parameter table, patch XML, lane-set
// loading in both layouts, the properties, bad input, and following a
// phrase sequencer of the same patch.
#include "AutomatorRig.h"
#include "PolyPhraseSeq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace loopautomator_state_test {

using namespace automatorrig;
using zel::fourCC;

namespace {

// These are frames per quarter note in the rig's timing, the scale every expected frame below
// uses. A step is a sixteenth, 1024 frames, so a 12-step loop spans 3 quarters.
constexpr int64_t kQuarter = 4096;
constexpr int64_t kStep = kQuarter / 4;

// Copies the n bytes that property 40 returns, so later changes to the part cannot alter the
// snapshot.
std::vector<uint8_t> setBytes(LoopAutomator& a)
{
    int32_t n = 0;
    const auto* data = static_cast<const uint8_t*>(a.getProperty(40, &n));
    return std::vector<uint8_t>(data, data + n);
}

TEST(LoopAutomatorState, ParameterTableHas56RowsOfWhich14Public)
{
    Rig rig;
    LoopAutomator& a = rig.automator();
    // Asking with true counts all 56 rows; asking with false counts the 14 public ones.
    EXPECT_EQ(a.getNumParameters(true), 56);
    EXPECT_EQ(a.getNumParameters(false), 14);
    struct Row {
        int32_t index;
        const char* id;
        const char* label;
        bool automatable;
    } rows[] = {{0, "Active", "Modul Active", true},        {1, "LaneActive1", "Lane 1 Active", true},
                {12, "LaneActive12", "Lane 12 Active", true}, {13, "Speed", "Speed", true},
                {14, "DUMMY1", " ", true},                   {16, "LaneMode1", "Lane 1 Run Mode", false},
                {39, "LaneKey12", "Lane 12 Trigger Key", false}, {40, "Patt1", "Patt 1", true},
                {52, "LaneName12", "Lane Name 12", true},    {53, "ViewLane", "View Lane", false},
                {54, "EditTool", "Edit Tool", false},        {55, "RESET_NONSAVEABLE_PARAMS", "", true}};
    for (const Row& r : rows) {
        const qxParameterDescriptor* d = a.getParameterDescriptor(r.index);
        ASSERT_NE(d, nullptr) << r.index;
        EXPECT_STREQ(d->id, r.id);
        EXPECT_STREQ(d->label, r.label);
        EXPECT_EQ((d->flags & kParameterNotAutomatable) == 0, r.automatable) << r.id;
    }
    // The default trigger key of lane n is option index n: lane 0 gets the first key, lane 11 the
    // twelfth.
    for (int32_t n = 0; n < 12; ++n) {
        const qxParameterDescriptor* d = a.getParameterDescriptor(LA::LaneKey1 + n);
        EXPECT_EQ(d->type->getIndex(d->defaultValue), n) << "trigger key of lane " << n;
    }
    int32_t options = 0;
    EXPECT_STREQ(a.getParameterDescriptor(LA::LaneMode1)->type->getStrings(&options)[0], "Constnt");
    // A ViewLane value of 1.0 selects index 8. The bad-input case "add at view lane 8 + 4" relies
    // on this.
    EXPECT_EQ(a.getParameterDescriptor(LA::ViewLane)->type->getIndex(1.0f), 8);
}

TEST(LoopAutomatorState, PatchXmlKeepsTheLaneSetAndNames)
{
    Rig rig;
    LaneSet set = emptySet();
    // Lane 3 has points at steps 1 and 30, and the kFollow flag, so the hex must carry non-default
    // header fields.
    set.lanes[3] = lane({{1, -12.5f}, {30, 99.0f}}, 1, 31, 5, 1, AutomationLane::kFollow);
    ASSERT_TRUE(rig.load(set));
    ASSERT_TRUE(rig.automator().setProperty(44, "Cutoff", 7));
    int32_t length = 0;
    const char* xml = rig.patch->getState(&length);
    const std::string text(xml, size_t(length));
    // The first 16 bytes of lane 3 must appear in the XML as hex text.
    EXPECT_NE(text.find(hexOf(&set.lanes[3], 16)), std::string::npos) << "the set as hex";
    EXPECT_NE(text.find("<LaneName4>Cutoff</LaneName4>"), std::string::npos);

    // The lane set and names are rebuilt from the XML alone in a second patch, whose part 0 is the
    // automator.
    Q2Patch* copy = rig.instance->createPatch(text.data(), uint32_t(text.size()));
    ASSERT_NE(copy, nullptr);
    auto& b = *static_cast<LoopAutomator*>(copy->getPart(0));
    EXPECT_EQ(std::memcmp(&b.lanes(), &set, sizeof set), 0);
    int32_t n = 0;
    EXPECT_STREQ(static_cast<const char*>(b.getProperty(44, &n)), "Cutoff");
    // A lane without a name answers "Param 1". The size 8 counts the seven characters plus the
    // terminator.
    EXPECT_STREQ(static_cast<const char*>(b.getProperty(41, &n)), "Param 1");
    EXPECT_EQ(n, 8);
    rig.instance->addPatch(copy);
    rig.instance->removePatch(copy, true);
}

TEST(LoopAutomatorState, LoadsBothLayoutsAndResetsBrokenLanes)
{
    Rig rig;
    LoopAutomator& a = rig.automator();
    // The older layout: 28-byte headers, 24-byte points (flags at 0, value at 20).
    std::vector<uint8_t> old(9552, 0xEE);
    for (int32_t l = 0; l < 12; ++l) {
        uint8_t* at = old.data() + 796 * l;
        // The header fields are hasPoints (set only on lane 2), 0, step length index, flags,
        // interpolation, loop start and loop end. Lane 4 gets interpolation 2 and lane 5 step
        // length 9, the two values the checks below expect to reset the lane.
        const int32_t header[7] = {l == 2, 0, l == 5 ? 9 : 3, 1, l == 4 ? 2 : 1, 2, 10};
        std::memcpy(at, header, sizeof header);
        for (int32_t s = 0; s < 32; ++s) {
            // Only lane 2 step 7 is flagged. Each point's value is s - 16, so step 7 holds -9 and
            // step 31 holds 15.
            const uint32_t flags = l == 2 && s == 7;
            const float value = float(s) - 16.0f;
            std::memcpy(at + 28 + 24 * s, &flags, 4);
            std::memcpy(at + 28 + 24 * s + 20, &value, 4);
        }
    }
    ASSERT_TRUE(a.setProperty(40, old.data(), uint32_t(old.size())));
    const LaneSet& got = a.lanes();
    EXPECT_EQ(got.lanes[2].hasPoints, 1);
    EXPECT_EQ(got.lanes[2].points[7].flags, 1u);
    EXPECT_EQ(got.lanes[2].points[7].value, -9.0f);
    EXPECT_EQ(got.lanes[0].stepLengthIndex, 3);
    EXPECT_EQ(got.lanes[0].loopStart, 2);
    EXPECT_EQ(got.lanes[0].loopEnd, 10);
    EXPECT_EQ(got.lanes[0].laneFlags, 1u);
    // A reset restores interpolation 0, step length 2, loop 0 to 16 and flags 1, and keeps the
    // points, so step 31 still reads 15.
    for (int32_t l : {4, 5}) { // interpolation 2, step length 9: reset, points kept
        EXPECT_EQ(got.lanes[l].interpolation, 0) << l;
        EXPECT_EQ(got.lanes[l].stepLengthIndex, 2) << l;
        EXPECT_EQ(got.lanes[l].loopStart, 0) << l;
        EXPECT_EQ(got.lanes[l].loopEnd, 16) << l;
        EXPECT_EQ(got.lanes[l].laneFlags, 1u) << l;
        EXPECT_EQ(got.lanes[l].points[31].value, 15.0f) << l;
    }
    LaneSet set = emptySet();
    set.lanes[0] = lane({{3, 33.0f}});
    // The current layout is exactly sizeof set, and reading it back gives the same bytes.
    ASSERT_TRUE(a.setProperty(40, &set, sizeof set));
    EXPECT_EQ(setBytes(a), std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&set), reinterpret_cast<uint8_t*>(&set + 1)));
    // 3000 bytes is neither layout, so the call is refused and the previous set stays.
    EXPECT_FALSE(a.setProperty(40, &set, 3000));
    EXPECT_EQ(a.lanes().lanes[0].points[3].value, 33.0f);
}

TEST(LoopAutomatorState, RefreshCountdownFallsByTwoPerReadAfterAValue)
{
    Rig rig;
    LoopAutomator& a = rig.automator();
    // CADs answers four bytes holding one int32.
    auto read = [&] {
        int32_t n = 0;
        const void* p = a.getProperty(fourCC("CADs"), &n);
        EXPECT_EQ(n, 4);
        int32_t v = 0;
        std::memcpy(&v, p, 4);
        return v;
    };
    EXPECT_EQ(read(), 0);
    LaneSet set = emptySet();
    set.lanes[0] = lane({{0, 10.0f}});
    ASSERT_TRUE(rig.load(set));
    rig.run(64, 64);
    // After a value has been sent the countdown reads 8, and each read lowers it by two: 8, 6, 4,
    // 2, then 0 from there on.
    EXPECT_EQ(read(), 8);
    EXPECT_EQ(read(), 6);
    for (int32_t i = 0; i < 5; ++i)
        read();
    EXPECT_EQ(read(), 0);
    int32_t n = 0;
    // CADi is 20 bytes, five int32 values.
    const auto* cad = static_cast<const int32_t*>(a.getProperty(fourCC("CADi"), &n));
    ASSERT_EQ(n, 20);
    EXPECT_EQ((std::vector<int32_t>(cad, cad + 5)), (std::vector<int32_t>{0, 0, 1, 1, 2}));
    EXPECT_EQ(a.getProperty(66, &n), &a.patternModel());
    EXPECT_EQ(n, 16);
    // An unknown id returns null and also sets the size to 0.
    EXPECT_EQ(a.getProperty(fourCC("none"), &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(a.setProperty(fourCC("none"), nullptr, 0));
}

// Each row must be refused or clamped, leave the set, names and selection
// alone (but for the clamp) and not crash.
TEST(LoopAutomatorState, BadInputIsRefusedOrClamped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        void (*act)(Rig&);
        bool changesLane0Step3; // the clamp rows
        float lane0Step3 = 0.0f;
    } cases[] = {
        {"property 63, lane 12", [](Rig& r) { int32_t v = 12; r.automator().setProperty(63, &v, 4); }, false},
        {"property 63, lane -1", [](Rig& r) { int32_t v = -1; r.automator().setProperty(63, &v, 4); }, false},
        {"property 63, lane 112", [](Rig& r) { int32_t v = 112; r.automator().setProperty(63, &v, 4); }, false},
        {"property 63, lane 99", [](Rig& r) { int32_t v = 99; r.automator().setProperty(63, &v, 4); }, false},
        {"add beyond lane 11", [](Rig& r) { r.edit(2, 12, 3); }, false},
        {"add at view lane 8 + 4", [](Rig& r) { r.automator().setParameter(LA::ViewLane, 1.0f); r.edit(13, 4, 3, 50); }, false},
        {"add before lane 0", [](Rig& r) { r.edit(2, -1, 3); }, false},
        {"negative step", [](Rig& r) { r.edit(2, 0, -1); }, false},
        {"step 32", [](Rig& r) { r.edit(13, 0, 32, 5); }, false},
        {"command 0 and 48", [](Rig& r) { r.edit(0, 0, 3); r.edit(48, 0, 3); }, false},
        {"step length 7 to 10", [](Rig& r) { for (int32_t k = 7; k <= 10; ++k) r.edit(17, 0, 0, k); }, false},
        {"set of 3409 bytes", [](Rig& r) { std::vector<uint8_t> b(3409); EXPECT_FALSE(r.automator().setProperty(40, b.data(), 3409)); }, false},
        {"set of 9551 bytes", [](Rig& r) { std::vector<uint8_t> b(9551); EXPECT_FALSE(r.automator().setProperty(40, b.data(), 9551)); }, false},
        {"no set data", [](Rig& r) { EXPECT_FALSE(r.automator().setProperty(40, nullptr, 3408)); }, false},
        {"name of 62 bytes", [](Rig& r) { std::string s(61, 'x'); EXPECT_TRUE(r.automator().setProperty(41, s.c_str(), 62)); }, false},
        {"unterminated name", [](Rig& r) { EXPECT_TRUE(r.automator().setProperty(41, "abc", 3)); }, false},
        {"property 57 short", [](Rig& r) { uint8_t b[63] = {}; EXPECT_FALSE(r.automator().setProperty(57, b, 63)); }, false},
        {"command 13 beyond +100", [](Rig& r) { r.edit(13, 0, 3, 1000); }, true, 100.0f},
        {"command 13 beyond -100", [](Rig& r) { r.edit(13, 0, 3, -250); }, true, -100.0f},
        {"NaN point values", [](Rig& r) {
             LaneSet s = r.automator().lanes();
             s.lanes[0].points[3] = {1, std::numeric_limits<float>::quiet_NaN()};
             EXPECT_TRUE(r.automator().setProperty(40, &s, sizeof s));
         }, true, 0.0f},
    };
    (void)nan;
    // Each case starts on a fresh rig. Lane 0 has one point at step 0 and has already played,
    // there is a one-rectangle selection, and the set is snapshotted before the action runs and
    // frames 256 to 512 play.
    for (const Case& c : cases) {
        Rig rig;
        LaneSet set = emptySet();
        set.lanes[0] = lane({{0, 10.0f}});
        ASSERT_TRUE(rig.load(set));
        rig.run(256, 64);
        const SelectionRect rect{0, 0, 4, 2};
        rig.automator().setSelection(&rect, 1);
        const std::vector<uint8_t> before = setBytes(rig.automator());
        c.act(rig);
        rig.run(512, 64);
        LaneSet after;
        std::memcpy(&after, setBytes(rig.automator()).data(), sizeof after);
        // In the clamp rows, lane 0 step 3 must hold the clamped value; NaN becomes 0. Step 3 is
        // then put back to the empty point it had, flags cleared, so memcmp checks everything
        // else.
        if (c.changesLane0Step3) {
            EXPECT_TRUE(after.lanes[0].holds(3)) << c.what;
            EXPECT_EQ(after.lanes[0].points[3].value, c.lane0Step3) << c.what;
            after.lanes[0].points[3] = set.lanes[0].points[3];
            after.lanes[0].points[3].flags = 0;
        }
        EXPECT_EQ(std::memcmp(&after, before.data(), sizeof after), 0) << c.what;
        int32_t n = 0;
        EXPECT_STREQ(static_cast<const char*>(rig.automator().getProperty(41, &n)), "Param 1") << c.what;
        SelectionRect got[16];
        EXPECT_EQ(rig.automator().getSelection(got), 1) << c.what;
        for (int32_t l = 0; l < 12; ++l)
            EXPECT_EQ(rig.automator().getParameter(LA::LaneActive1 + l), 1.0f) << c.what;
        EXPECT_TRUE(rig.automator().isLaneRunning(0)) << c.what;
    }
}

TEST(LoopAutomatorState, SwitchingConstantLanesFollowsTheReferenceLane)
{
    Rig rig;
    LaneSet set = emptySet();
    set.lanes[0] = lane({{0, 10.0f}});
    set.lanes[2] = lane({{0, 10.0f}});
    ASSERT_TRUE(rig.load(set));
    rig.option(LA::LaneMode1 + 2, 1, 3); // lane 2 is Key Held: untouched
    rig.run(64, 64);
    ASSERT_TRUE(rig.automator().isLaneRunning(0));
    // Code 100 covers all lanes with lane 0 as the reference. Lane 0 is running, so every lane is
    // stopped, except lane 2, which Key Held mode keeps out of the switch.
    int32_t r = 100; // all lanes, lane 0 the reference (running): stop
    ASSERT_TRUE(rig.automator().setProperty(63, &r, 4));
    rig.run(128, 64);
    EXPECT_FALSE(rig.automator().isLaneRunning(0));
    EXPECT_EQ(rig.automator().getParameter(LA::LaneActive1), 0.0f);
    EXPECT_EQ(rig.automator().getParameter(LA::LaneActive1 + 2), 1.0f);
    r = 0; // lane 0 alone, not running: start
    ASSERT_TRUE(rig.automator().setProperty(63, &r, 4));
    rig.run(192, 64);
    EXPECT_TRUE(rig.automator().isLaneRunning(0));
    EXPECT_EQ(rig.automator().getParameter(LA::LaneActive1), 1.0f);
    // Code 0 switches only lane 0, so lane 1 stays off from the earlier stop.
    EXPECT_EQ(rig.automator().getParameter(LA::LaneActive1 + 1), 0.0f);
}

// A phrase sequencer after the automator's target in the patch: key 36
// starts its phrase (8 quarters, sync off) at frame K.
class FollowRig : public Rig {
public:
    // K is 2 × 4096 + 2000 = 10192 frames, deliberately off the quarter grid, so frames counted
    // from the sequencer's start cannot coincide with host-grid frames.
    static constexpr int64_t K = 2 * kQuarter + 2000;
    // Part 2 of this patch is the phrase sequencer, and the seq recorder follows it.
    FollowRig() : Rig("<Q2Part Type=\"PolyPhraseSeq\" Children=\"1\"/><Q2Part Type=\"SeqRecorder\"/>")
    {
        phrase().setParameter(PolyPhraseSeqParameters::Sync, 1.0f);
    }
    PolyPhraseSeq& phrase() { return *static_cast<PolyPhraseSeq*>(patch->getPart(2)); }
    // The frames at which lane 0 sent value v.
    std::vector<int64_t> framesOf(float v)
    {
        std::vector<int64_t> out;
        for (const Sent& s : sent())
            if (s.value == v)
                out.push_back(s.frame);
        return out;
    }
};

// Reports whether any frame lies within tolerance of at. A tolerance of 0 asks for that exact
// frame.
bool near(const std::vector<int64_t>& frames, int64_t at, int64_t tolerance = 128)
{
    for (int64_t f : frames)
        if (f >= at - tolerance && f <= at + tolerance)
            return true;
    return false;
}

TEST(LoopAutomatorState, FollowingLanesJumpToTheSequencerAndRestartWithItsLoop)
{
    for (bool follow : {true, false}) {
        FollowRig rig;
        LaneSet set = emptySet();
        // The lane sends 1.0 at step 0 (value 100) and 0.0 at step 6 (value -100) over a 12-step
        // loop. For example, after the key the 0.0 should come near K + 6 × 1024 = 16336.
        set.lanes[0] = lane({{0, 100.0f}, {6, -100.0f}}, 0, 12, 2, 0, follow ? AutomationLane::kFollow : 0);
        ASSERT_TRUE(rig.load(set));
        rig.key(FollowRig::K, 36);
        rig.run(FollowRig::K + 40 * kStep, 64);
        const std::vector<int64_t> ones = rig.framesOf(1.0f);
        const std::vector<int64_t> zeros = rig.framesOf(0.0f);
        // Before the key: on the host.
        EXPECT_TRUE(near(ones, 0, 0) && near(zeros, 6 * kStep, 0)) << follow;
        // From the key on: from the sequencer's start ('strt', and 'curp' when following).
        EXPECT_TRUE(near(zeros, FollowRig::K + 6 * kStep)) << follow;
        EXPECT_TRUE(near(ones, FollowRig::K + 12 * kStep)) << follow;
        // Its loop restarts after 8 quarters ('lpfr'): only a following lane starts again there.
        EXPECT_EQ(near(ones, FollowRig::K + 32 * kStep), follow) << follow;
    }
}

TEST(LoopAutomatorState, LanesRunOnTheHostWithoutASequencer)
{
    Rig rig;
    LaneSet set = emptySet();
    set.lanes[0] = lane({{0, 100.0f}}, 0, 12, 2, 0, AutomationLane::kFollow);
    ASSERT_TRUE(rig.load(set));
    rig.run(7 * kQuarter, 64);
    // With no sequencer the 12-step loop restarts every 3 quarters on the host: at 0, 12288 and
    // 24576 frames.
    EXPECT_EQ(rig.sent(), (std::vector<Sent>{{0, 1.0f}, {3 * kQuarter, 1.0f}, {6 * kQuarter, 1.0f}}));
}

// A part that asks its patch back for what it is asked.
class AskBack : public qxDSP {
public:
    AskBack(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) {}
    // Counts each query and hands it to its owner, or answers null when it has none.
    void* getProperty(uint32_t id, int32_t* size) override
    {
        ++asked;
        return getOwner() ? getOwner()->getProperty(id, size) : nullptr;
    }
    int32_t asked = 0;
};

TEST(LoopAutomatorState, ThePatchRoutesLinksOnceAndTheFirstAnswerWins)
{
    Q2Factory::registerClass("AskBack", &seqharness::make<AskBack>, Q2Factory::Instrument);
    // The rig puts its own parts first, so AskBack sits at index 2 and the two groove sources at 3
    // and 4.
    Rig rig("<Q2Part Type=\"AskBack\"/><Q2Part Type=\"GrooveSource\"/><Q2Part Type=\"GrooveSource\"/>");
    auto& askBack = *static_cast<AskBack*>(rig.patch->getPart(2));
    auto* first = static_cast<GrooveSource*>(rig.patch->getPart(3));
    int32_t n = 0;
    // The patch answers with the groove of the first source, part 3, and 64 bytes.
    EXPECT_EQ(rig.patch->getProperty(fourCC("grve"), &n), first->groove);
    EXPECT_EQ(n, 64);
    EXPECT_EQ(askBack.asked, 1) << "asked once, its question back not routed again";
    // No part here answers curp, so the patch returns null and a size of 0.
    EXPECT_EQ(rig.patch->getProperty(fourCC("curp"), &n), nullptr);
    EXPECT_EQ(n, 0);
}

TEST(LoopAutomatorState, LanesTakeTheSequencerGroove)
{
    FollowRig rig;
    rig.phrase().setParameter(PolyPhraseSeqParameters::GrooveMode, 2.0f / 7.0f); // "1/16 Sw"
    rig.run(64, 64);
    int32_t n = 0;
    const auto* g = static_cast<const float*>(rig.phrase().getProperty(fourCC("grve"), &n));
    ASSERT_EQ(n, 64);
    // g[1] is the groove shift of the second sixteenth, in quarters.
    const float shift = g[1];
    ASSERT_GT(shift, 0.0f);
    LaneSet set = emptySet();
    // Step 5 lies 5/4 = 1.25 quarters in.
    set.lanes[0] = lane({{5, 100.0f}}); // the second sixteenth of the second quarter
    ASSERT_TRUE(rig.load(set));
    rig.run(2 * kQuarter, 64);
    ASSERT_FALSE(rig.sent().empty());
    // The first send is delayed by the shift: with a shift of 0.05 it comes at (1.25 + 0.05) ×
    // 4096 = 5324 frames.
    EXPECT_EQ(rig.sent()[0].frame, int64_t((1.25 + double(shift)) * 4096.0));
}

} // namespace

} // namespace loopautomator_state_test
