/*
 * Checks how a Q2Assignment maps a controller value in each mode, how a Q2Patch keeps assignments
 * in per-source and per-destination chains, and when removed assignments may be freed. The map,
 * mode-name and FadeRange tests use bare objects. The chain and release tests build a Rig: an
 * instance holding one patch with two TargetPart parts, driven by MIDI control changes through
 * cc() and by audio blocks through block(). Dropped assignments are counted as retired and are
 * freed only by idle() after a later block. HoldingPart stalls one setParameter call so that a
 * test can catch an assignment walk midway on another thread.
 */
#include "AllocationCounter.h"
#include "Q2Assignment.h"
#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "zelStreamInfo.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace assignment_test {

using namespace Zel::Q2;
namespace P = PatchParameters;

namespace {

// Marks a map() result that sets nothing; the table's out column and the inactive assignment both
// expect it.
constexpr float kNothing = -1.0f;
// An input given to the press modes in their second table rows; it is negative, so it lies outside
// the 0 to 1 range of every other x.
constexpr float kRelease = -1.0f / 126.0f;

// A part with two public rows that records what it is set to.
class TargetPart : public qxDSP {
public:
    // Two float rows ranging 0 to 1, shown with two decimals, defaulting to 0.5 for Cutoff and 0
    // for Drive; the release tests read the untouched 0.5 back as proof that a removed assignment
    // set nothing.
    static const qxParameterDescriptor* table()
    {
        // The type and rows are function statics, so the pointers bound by every TargetPart stay
        // valid for the whole run.
        static const qxParameterTypeFloat type("%.2f", nullptr, 0.0f, 1.0f);
        static const qxParameterDescriptor rows[2] = {
            {0, "Cutoff", 0, 0.5f, "Cutoff", &type, nullptr, 0},
            {1, "Drive", 0, 0.0f, "Drive", &type, nullptr, 0},
        };
        return rows;
    }
    TargetPart(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) { bindParameterTable(table(), 2, 2); }
};

// Factory hook registered as "AssignTarget"; the Rig's patch XML names this type for both parts.
qxDSP* makeTarget(qxDSP* parent, qxStreamInfo* info) { return new TargetPart(parent, info); }

// A target whose setParameter, once armed, holds the caller until released.
class HoldingPart : public TargetPart {
public:
    using TargetPart::TargetPart;
    // When armed, this marks entered, spins until released, and then stamps left with the next
    // value of the shared order counter, so a test can tell whether this call ended before or
    // after another thread's step. Unarmed calls go straight to TargetPart.
    void setParameter(int32_t index, float value) override
    {
        if (armed.load()) {
            entered.store(true);
            while (!released.load())
                std::this_thread::yield();
            left.store(++order);
        }
        TargetPart::setParameter(index, value);
    }
    // All flags are static, so they are shared by every HoldingPart and keep their values across
    // tests; only the removal test sets them.
    static inline std::atomic<bool> armed{false};
    static inline std::atomic<bool> entered{false};
    static inline std::atomic<bool> released{false};
    // Both this call and the test's removal thread increment this counter, which gives each
    // finishing step a rank.
    static inline std::atomic<int> order{0};
    static inline std::atomic<int> left{0};
};

// Factory hook for "AssignHolding", registered only inside the removal test.
qxDSP* makeHolding(qxDSP* parent, qxStreamInfo* info) { return new HoldingPart(parent, info); }

// Builds an instance at 48 kHz with 64-frame blocks and two channels in and out, loads a patch
// with two AssignTarget parts, and owns the two 64-float buffers passed to process().
struct Rig {
    Rig()
    {
        Q2Factory::registerAll();
        Q2Factory::registerClass("AssignTarget", &makeTarget, Q2Factory::Instrument);
        info.setSampleRate(48000.0f);
        info.setBlockSize(64);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        const char xml[] = "<Q2Patch><Q2Part Type=\"AssignTarget\"/><Q2Part Type=\"AssignTarget\"/></Q2Patch>";
        // sizeof xml − 1 leaves out the closing NUL, so the length counts only the text.
        patch = instance->createPatch(xml, sizeof xml - 1);
        instance->addPatch(patch);
        host.assign(2, std::vector<float>(64));
        channels[0] = host[0].data();
        channels[1] = host[1].data();
        // One block runs before any test step, so every test starts from a patch that has
        // processed once.
        block();
    }
    void block()
    {
        uint32_t flags = 0;
        instance->process(nullptr, channels, 64, &flags, 0);
    }
    // Appends a new assignment to a source's chain, with mode defaulting to Linear and min, max
    // and the other fields left at their defaults. The test never deletes it: dropped assignments
    // are retired by the patch and freed by idle() after a block.
    Q2Assignment* add(int32_t source, PartSlot* slot, uint32_t index, int32_t mode = Q2Assignment::Linear)
    {
        auto* a = new Q2Assignment;
        a->destination = slot;
        a->destinationIndex = index;
        a->mode = mode;
        patch->addAssignmentToSource(source, a);
        return a;
    }
    bool cc(uint8_t controller, uint8_t value)
    {
        // 0xB0 is a control change on the first MIDI channel, and value is the raw 0 to 127 data
        // byte. The tests expect 127 to reach an assignment as 1 and 64 as 64/127 ≈ 0.504.
        const uint8_t m[3] = {0xB0, controller, value};
        return patch->midiEvent(m, 0, 0);
    }

    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    std::vector<std::vector<float>> host;
    float* channels[2] = {};
};

// Counts the assignments on source s by following nextInSource from the chain head; the result is
// 0 when the source has none.
int chainLength(Q2Patch& patch, int32_t s)
{
    int n = 0;
    for (Q2Assignment* a = patch.sourceChain(s); a; a = a->nextInSource)
        ++n;
    return n;
}

} // namespace

TEST(AssignmentMap, EveryModeMapsAsItsTableSays)
{
    const struct {
        int32_t mode;
        float value; // before
        float x;
        float out;
        // value is the state before map(); valueAfter is what map() must leave in it.
        float valueAfter;
    } cases[] = {
        // min 0.2, max 0.8
        {Q2Assignment::Linear, 0.5f, 0.5f, 0.5f, 0.5f},
        {Q2Assignment::Linear, 0.5f, 1.0f, 0.8f, 1.0f},
        {Q2Assignment::Switch, 0.5f, 0.49f, 0.2f, 0.49f},
        {Q2Assignment::Switch, 0.5f, 0.5f, 0.8f, 0.5f},
        {Q2Assignment::Relative, 0.5f, 0.3f, kNothing, 0.3f},
        {Q2Assignment::Proportional, 0.5f, 0.3f, 0.3f, 0.5f},
        {Q2Assignment::Current, 0.0f, 0.0f, 0.8f, 1.0f},
        {Q2Assignment::Current, 1.0f, kRelease, kNothing, 1.0f},
        {Q2Assignment::Trigger, 0.0f, 0.4f, 0.8f, 1.0f},
        {Q2Assignment::Trigger, 1.0f, kRelease, kNothing, 0.0f},
        {Q2Assignment::Toggle, 0.0f, 0.4f, 0.8f, 1.0f},
        {Q2Assignment::Toggle, 1.0f, 0.4f, 0.2f, 0.0f},
        {Q2Assignment::Toggle, 1.0f, kRelease, kNothing, 1.0f},
        {Q2Assignment::Held, 0.0f, 0.0f, 0.8f, 1.0f},
        {Q2Assignment::Held, 1.0f, kRelease, 0.2f, 0.0f},
        {Q2Assignment::Velocity, 0.0f, 0.5f, 0.5f, 1.0f},
        {Q2Assignment::Velocity, 1.0f, kRelease, kNothing, 0.0f},
        {Q2Assignment::Glide, 0.5f, 0.7f, 0.7f, 0.5f},
        {Q2Assignment::DrumPad, 0.5f, 0.1f, 0.1f, 0.5f},
    };
    for (const auto& c : cases) {
        Q2Assignment a;
        a.mode = c.mode;
        a.min = 0.2f;
        a.max = 0.8f;
        a.value = c.value;
        // Set before every call, so the check below proves that map() clears it whatever the mode.
        a.provisional = 1;
        EXPECT_FLOAT_EQ(a.map(c.x), c.out) << "mode " << c.mode << " x " << c.x;
        EXPECT_FLOAT_EQ(a.value, c.valueAfter) << "mode " << c.mode << " x " << c.x;
        EXPECT_EQ(a.provisional, 0) << "mapping clears provisional";
    }
    // An inactive assignment returns kNothing and leaves both value and provisional as they were.
    Q2Assignment inactive;
    inactive.active = 0;
    inactive.provisional = 1;
    inactive.value = 0.3f;
    EXPECT_FLOAT_EQ(inactive.map(1.0f), kNothing);
    EXPECT_FLOAT_EQ(inactive.value, 0.3f) << "an inactive assignment touches nothing";
    EXPECT_EQ(inactive.provisional, 1);
}

// Every named mode from 1 up round-trips through its name, and mode 0 has no name. Names are read
// by their first letter only, so "Tremble" reads as Trigger and "Tick" as Toggle; a null name
// falls back to Linear.
TEST(AssignmentMap, ModeNamesReadByFirstLetter)
{
    for (int32_t mode = 1; mode < Q2Assignment::kModeCount; ++mode)
        EXPECT_EQ(Q2Assignment::modeFromName(Q2Assignment::modeName(mode)), mode) << mode;
    EXPECT_EQ(Q2Assignment::modeName(0), nullptr);
    EXPECT_EQ(Q2Assignment::modeFromName("Tremble"), Q2Assignment::Trigger);
    EXPECT_EQ(Q2Assignment::modeFromName("Tick"), Q2Assignment::Toggle);
    EXPECT_EQ(Q2Assignment::modeFromName("Linear"), Q2Assignment::Linear);
    EXPECT_EQ(Q2Assignment::modeFromName(nullptr), Q2Assignment::Linear);
}

// The weight ramps up from low over 1 / lowFadeFactor notes and down to high over 1 /
// highFadeFactor notes. With 1/13 the weight is 1/13 at 36 and 12/13 at 47, reaching 1 at 48. With
// 1/4 it is 1 at 57, 0.75 at 58 and 0.25 at 60. Notes outside 36 to 60 weigh 0, and a default
// FadeRange weighs 1 at both ends.
TEST(AssignmentMap, FadeRangeWeights)
{
    FadeRange r;
    r.low = 36;
    r.high = 60;
    r.lowFadeFactor = 1.0f / 13.0f;
    r.highFadeFactor = 1.0f / 4.0f;
    const struct {
        int32_t x;
        float w;
    } cases[] = {{35, 0.0f},         {36, 1.0f / 13.0f}, {47, 12.0f / 13.0f}, {48, 1.0f},
                 {57, 1.0f},         {58, 0.75f},        {60, 0.25f},         {61, 0.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(r.weight(c.x), c.w) << c.x;
    EXPECT_FLOAT_EQ(FadeRange{}.weight(0), 1.0f);
    EXPECT_FLOAT_EQ(FadeRange{}.weight(127), 1.0f);
}

// A new patch comes with one provisional assignment for each built-in controller. Each is aimed at
// the patch's own slot and is alone in its chain; the GlideMode one uses mode 1 and a min of 1/3.
TEST(AssignmentChains, BuiltInAssignmentsFollowTheInstanceKnobs)
{
    Rig rig;
    Q2Patch& patch = *rig.patch;
    const struct {
        int32_t source;
        int32_t destination;
        int32_t mode;
    } builtIn[] = {{5, P::GlideTime, 0},  {7, P::Level, 0},       {10, P::Pan, 0},   {65, P::GlideMode, 1},
                   {91, P::Edit1, 0},     {93, P::Edit1 + 1, 0},  {74, P::Edit1 + 2, 0}, {71, P::Edit1 + 3, 0},
                   {73, P::Edit1 + 4, 0}, {72, P::Edit1 + 5, 0}};
    for (const auto& b : builtIn) {
        Q2Assignment* a = patch.sourceChain(b.source);
        ASSERT_NE(a, nullptr) << b.source;
        EXPECT_EQ(a->destination, patch.getSelfSlot());
        EXPECT_EQ(a->destinationIndex, uint32_t(b.destination));
        EXPECT_EQ(a->mode, b.mode);
        EXPECT_TRUE(a->provisional);
        EXPECT_EQ(a->nextInSource, nullptr);
    }
    EXPECT_FLOAT_EQ(patch.sourceChain(65)->min, 1.0f / 3.0f);

    // Knob 1 on controller 7 takes that controller's chain.
    rig.instance->setInstanceParameter(Q2Instance::kKnob1DefaultCC, 7.0f / 119.0f);
    // A patch created after knob 1 moves to controller 7 gets Edit1 on 7 in place of Level, so
    // that chain still holds one assignment, and nothing is left on 91.
    const char xml[] = "<Q2Patch/>";
    Q2Patch* other = rig.instance->createPatch(xml, sizeof xml - 1);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->sourceChain(7)->destinationIndex, uint32_t(P::Edit1));
    EXPECT_EQ(chainLength(*other, 7), 1);
    EXPECT_EQ(other->sourceChain(91), nullptr);
    // This patch was never added to the instance, so the test releases it itself.
    other->release();
}

// Controller 74 feeds the built-in assignment to Edit1 + 2, and that smart-knob parameter is
// itself source kKnobSourceBase + 2. One MIDI message therefore reaches part 1's parameter 1
// through two chains.
TEST(AssignmentChains, KnobsDriveTheirChainsThroughTheSmartKnobParameters)
{
    Rig rig;
    Q2Patch& patch = *rig.patch;
    rig.add(Q2Patch::kKnobSourceBase + 2, patch.getPartSlot(1), 1);
    EXPECT_TRUE(rig.cc(74, 127)); // the knob 3 controller sets Edit3 ...
    EXPECT_FLOAT_EQ(patch.getParameter(P::Edit1 + 2), 1.0f);
    EXPECT_FLOAT_EQ(patch.getPartParameter(1, 1), 1.0f) << "... which drives its own chain";
}

// Relative assignments on one destination form a per-destination chain headed by the newest. Their
// offsets are added to the cached value, and the part receives the clamped sum.
TEST(AssignmentChains, RelativeAssignmentsSumOnTheirDestination)
{
    Rig rig;
    Q2Patch& patch = *rig.patch;
    PartSlot* slot = patch.getPartSlot(0);
    patch.setPartParameter(slot, 0, 0.5f);
    Q2Assignment* a = rig.add(20, slot, 0, Q2Assignment::Relative);
    Q2Assignment* b = rig.add(21, slot, 0, Q2Assignment::Relative);
    EXPECT_EQ(slot->valueCache[0].chainHead, b);
    EXPECT_EQ(b->nextInDestination, a);
    EXPECT_FLOAT_EQ(patch.getPart(0)->getParameter(0), 0.5f) << "both at their neutral 0.5";

    rig.cc(20, 127); // a: 2 × 1 − 1 = +1
    EXPECT_FLOAT_EQ(patch.getPart(0)->getParameter(0), 1.0f);
    rig.cc(21, 0);   // b: −1, sum 0.5 + 1 − 1
    EXPECT_FLOAT_EQ(patch.getPart(0)->getParameter(0), 0.5f);
    b->max = 0.5f; // b's offset becomes value − 1
    rig.cc(20, 64);
    EXPECT_FLOAT_EQ(patch.getPart(0)->getParameter(0), 0.0f) << "0.5 + 0.0079 − 1, clamped";
    rig.cc(21, 127);
    // With b at the top of its range its offset is 0, which leaves 0.5 plus a's 2 × 64/127 − 1 ≈
    // 0.0079.
    EXPECT_FLOAT_EQ(patch.getPart(0)->getParameter(0), 0.5f + (2.0f * 64.0f / 127.0f - 1.0f));
    EXPECT_FLOAT_EQ(patch.getPartParameter(0, 0), 0.5f) << "the cache keeps the value before the offsets";

    // On the part's mute: the pseudo entries take relative assignments too.
    Q2Assignment* m = rig.add(22, slot, kPartMuteIndex, Q2Assignment::Relative);
    EXPECT_EQ(slot->valueCache[slot->publicCount].chainHead, m);
    rig.cc(22, 127);
    EXPECT_TRUE(slot->muted.load()) << "0 + 2 × 1 − 1 = 1";
    rig.cc(22, 0);
    EXPECT_FALSE(slot->muted.load());
}

// Source 30 interleaves assignments to both parts. Dropping part 0 unlinks its two and keeps the
// others in order, empties chains 31 and 32, clears every value-cache head including the two
// pseudo entries past publicCount, and retires all five assignments to part 0.
TEST(AssignmentChains, DroppingAPartsAssignmentsKeepsTheOthersLinked)
{
    Rig rig;
    Q2Patch& patch = *rig.patch;
    PartSlot* first = patch.getPartSlot(0);
    PartSlot* second = patch.getPartSlot(1);
    Q2Assignment* keep1 = rig.add(30, second, 0);
    rig.add(30, first, 0);
    Q2Assignment* keep2 = rig.add(30, second, 1);
    rig.add(30, first, 1);
    rig.add(31, first, 0, Q2Assignment::Relative);
    Q2Assignment* mute = rig.add(32, first, kPartMuteIndex, Q2Assignment::Relative);
    (void)mute;
    rig.add(Q2Patch::kKeyswitchSourceBase + 3, first, 0);
    // This value makes keyswitch 3 current, the one whose source kKeyswitchSourceBase + 3 points
    // at part 0.
    patch.setParameter(P::CurrentKeyswitch, 4.0f / 32.0f);
    ASSERT_EQ(patch.getPatchState().keyswitch, 3);

    patch.dropAssignmentsToPart(0);
    EXPECT_EQ(patch.sourceChain(30), keep1);
    EXPECT_EQ(keep1->nextInSource, keep2);
    EXPECT_EQ(keep2->nextInSource, nullptr);
    EXPECT_EQ(patch.sourceChain(31), nullptr);
    EXPECT_EQ(patch.sourceChain(32), nullptr);
    for (int32_t i = 0; i < first->publicCount + 2; ++i)
        EXPECT_EQ(first->valueCache[i].chainHead, nullptr) << i;
    EXPECT_EQ(patch.getPatchState().keyswitch, -1) << "a keyswitch without name or chain is left";
    EXPECT_EQ(patch.getRetiredAssignmentCount(), 5);
}

// A retired assignment keeps its nextInSource link, so a walk already standing on it still reaches
// the live rest. idle() frees retired assignments only after a block has ended since they were
// retired.
TEST(AssignmentRelease, RemovedAssignmentsLiveUntilABlockHasEnded)
{
    Rig rig;
    Q2Patch& patch = *rig.patch;
    PartSlot* first = patch.getPartSlot(0);
    Q2Assignment* dropped = rig.add(40, first, 0);
    Q2Assignment* kept = rig.add(40, patch.getPartSlot(1), 0);
    Q2Assignment* provisional = patch.sourceChain(7);
    ASSERT_TRUE(provisional->provisional);

    // An audio-thread walk standing on the removed assignment still finds the live rest.
    patch.dropAssignmentsToPart(0);
    // Adding to source 7 replaces the provisional built-in assignment there, which is retired too,
    // making two with the dropped one.
    auto* replacement = new Q2Assignment;
    replacement->destination = patch.getSelfSlot();
    replacement->destinationIndex = P::Pan;
    patch.addAssignmentToSource(7, replacement);
    EXPECT_EQ(patch.sourceChain(40), kept);
    EXPECT_EQ(dropped->nextInSource, kept) << "a retired assignment keeps its link";
    EXPECT_EQ(patch.sourceChain(7), replacement);
    EXPECT_EQ(patch.getRetiredAssignmentCount(), 2);

    patch.idle();
    EXPECT_EQ(patch.getRetiredAssignmentCount(), 2) << "no block ended since: nothing freed";
    rig.block();
    patch.idle();
    EXPECT_EQ(patch.getRetiredAssignmentCount(), 0);
}

TEST(AssignmentRelease, WalksPassOverRemovedAssignmentsAndRemovalWaitsForThem)
{
    Rig rig;
    Q2Patch& patch = *rig.patch;
    // A walk that read the chain before the removal passes over the removed
    // assignment and goes on into the live rest.
    Q2Assignment* dropped = rig.add(40, patch.getPartSlot(0), 0);
    rig.add(40, patch.getPartSlot(1), 0);
    qxDSP* first = patch.getPart(0);
    qxDSP* second = patch.getPart(1);
    patch.dropAssignmentsToPart(0);
    // Started from the dropped assignment, the walk skips it and still applies 0.875 to part 1's
    // parameter.
    patch.applyAssignments(dropped, 0.875f);
    EXPECT_FLOAT_EQ(first->getParameter(0), 0.5f) << "the removed assignment set nothing";
    EXPECT_FLOAT_EQ(second->getParameter(0), 0.875f);

    // Removing a part's assignments returns only after a walk that stands
    // in one of them has ended, so that the caller may free the part.
    Q2Factory::registerClass("AssignHolding", &makeHolding, Q2Factory::Instrument);
    const char xml[] = "<Q2Part Type=\"AssignHolding\"/>";
    ASSERT_TRUE(patch.replacePartFromXml(0, xml, int32_t(std::strlen(xml)), true, false));
    rig.block();
    patch.idle();
    rig.add(41, patch.getPartSlot(0), 0);
    // The audio thread's walk stalls inside setParameter. Disarming once it has entered lets any
    // later setParameter call through.
    HoldingPart::armed.store(true);
    std::thread audio([&] { rig.cc(41, 100); });
    while (!HoldingPart::entered.load())
        std::this_thread::yield();
    HoldingPart::armed.store(false);
    std::atomic<int> dropped2{0};
    // The removal runs on its own thread and takes its rank from order only once
    // dropAssignmentsToPart returns.
    std::thread ui([&] {
        patch.dropAssignmentsToPart(0);
        dropped2.store(++HoldingPart::order);
    });
    // Gives the removal up to 20000 yields to return early; while the walk is held it is expected
    // to wait, so this loop normally runs out.
    for (int i = 0; i < 20000 && !dropped2.load(); ++i)
        std::this_thread::yield();
    HoldingPart::released.store(true);
    audio.join();
    ui.join();
    EXPECT_LT(HoldingPart::left.load(), dropped2.load()) << "the removal returned while the walk went on";
}

// A second thread sends controllers 50 and 51 and processes blocks without pause, while the main
// thread replaces parts 0 and 1 in turn 300 times. Each new part brings a Linear assignment on
// CC50 and a Relative one on CC51. Afterwards, one block followed by idle() must free every
// retired assignment.
TEST(AssignmentRelease, PartChangesWhileMidiDrivesTheChains)
{
    Rig rig;
    Q2Patch& patch = *rig.patch;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        uint8_t value = 0;
        while (!stop.load()) {
            // & 0x7F keeps the data byte within MIDI's seven bits as value wraps.
            const uint8_t m[3] = {0xB0, 50, uint8_t(value++ & 0x7F)};
            patch.midiEvent(m, 0, 0);
            const uint8_t k[3] = {0xB0, 51, uint8_t(value & 0x7F)};
            patch.midiEvent(k, 0, 0);
            rig.block();
        }
    });
    const char xml[] = "<Q2Part Type=\"AssignTarget\"><Q2Assign Source=\"CC50\" Dest=\"Cutoff\"/>"
                       "<Q2Assign Source=\"CC51\" Dest=\"Drive\" Mode=\"Relative\"/></Q2Part>";
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(patch.replacePartFromXml(i % 2, xml, int32_t(std::strlen(xml)), true, false));
        patch.idle();
    }
    stop.store(true);
    audio.join();
    rig.block();
    patch.idle();
    EXPECT_EQ(patch.getRetiredAssignmentCount(), 0);
    EXPECT_EQ(chainLength(patch, 50), 2) << "one per part";
}

} // namespace assignment_test
