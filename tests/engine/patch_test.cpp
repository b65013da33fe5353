/*
 * Tests the patch, a list of part slots that run, fade out, wait or fade back in by mute, solo and
 * bypass. Parts nest under routers and MIDI processors by child counts. The list is reached
 * through part arrays: the UI thread publishes them, the audio thread adopts one at its next
 * block, and idle frees retired ones. Insert, remove and replace from XML each publish a new
 * pending array. Later tests cover part parameters and their cache, transport and LFO phases, aux
 * send input, and two threads changing parts or rows while blocks run.
 */
#include "AllocationCounter.h"
#include "InstrumentRig.h"
#include "PatchTestParts.h"
#include "Q2MidiPart.h"
#include "Q2Part.h"
#include "SynthProbe.h"
#include "RowSweep.h"
#include "zelRandom.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace patch_test {

using namespace Zel::Q2;
using namespace patchtest;
namespace P = PatchParameters;

namespace {

// The fade step per sample at 44.1 kHz: a fade takes 44100 / 32, about 1378 samples.
constexpr float kStep441 = 32.0f / 44100.0f;

TEST(ProcessFlags, ChannelCountSitsInBits20To23)
{
    const struct {
        uint32_t bits;
        int32_t count;
    } decode[] = {{0, 2}, {0x00100000, 4}, {0x00200000, 5}, {0x00300000, 5}, {0x00400000, 6},
                  {0x00700000, 6}, {0x00800000, 8}, {0x00F00000, 8}};
    for (const auto& row : decode)
        EXPECT_EQ(Q2Patch::channelCountFromFlags(7 | row.bits), row.count) << std::hex << row.bits;
    for (int32_t n = 1; n <= 8; ++n) {
        // Counts round up to one the bits can express, e.g. 1 gives 2, 3 gives 4 and 7 gives 8,
        // and the encoded bits must stay inside kChannelBits.
        const int32_t expected = n <= 2 ? 2 : (n <= 4 ? 4 : (n == 5 ? 5 : (n == 6 ? 6 : 8)));
        EXPECT_EQ(Q2Patch::channelCountFromFlags(Q2Patch::channelBitsForCount(n)), expected) << n;
        EXPECT_EQ(Q2Patch::channelBitsForCount(n) & ~Q2Patch::kChannelBits, 0u);
    }
}

TEST(PlainPart, PassesAudioAndMarksItAudibleOnlyWithInput)
{
    qxStreamInfo info;
    Q2Part part(nullptr, &info);
    float samples[4] = {0.5f, -0.25f, 1.0f, 0.0f};
    float* channels[2] = {samples, samples};
    // With flags 7 the part changes nothing; with 6 (bit value 1 clear) the result is 4, and the
    // samples pass through unchanged because input and output share buffers.
    uint32_t flags = 7;
    part.process(channels, channels, 4, &flags, 0);
    EXPECT_EQ(flags, 7u) << "silent input stays silent";
    flags = 6;
    part.process(channels, channels, 4, &flags, 0);
    EXPECT_EQ(flags, 4u) << "flag 2 cleared when the input is not silent";
    EXPECT_FLOAT_EQ(samples[0], 0.5f);
    EXPECT_FLOAT_EQ(samples[1], -0.25f);
    // A plain part takes no MIDI and exposes no parameters.
    const uint8_t note[3] = {0x90, 60, 100};
    EXPECT_FALSE(part.midiEvent(note, 0, 0));
    EXPECT_EQ(part.getNumParameters(true), 0);
}

TEST(PartFades, CrossfadeMixesTowardsTheDryCopyAndFadesAddedChannels)
{
    float dry[6][4] = {};
    float wet[6][4] = {};
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 4; ++i) {
            dry[c][i] = 1.0f;
            wet[c][i] = 3.0f;
        }
    float* dryChannels[6];
    float* channels[6];
    for (int c = 0; c < 6; ++c) {
        dryChannels[c] = dry[c];
        channels[c] = wet[c];
    }
    // The part turned two channels into six; the gain runs 0.25, 0.5, 0.75, 1.0.
    const float reached =
        crossfadeChannels(dryChannels, channels, 0, 4, 7 | Q2Patch::channelBitsForCount(6), 2, 0.25f, 0.25f);
    // The gain starts at 0.25 and rises 0.25 per sample, so after four samples it reports 0.25 + 4
    // × 0.25 = 1.25. Channels 0 and 1 mix towards the dry copy, while channels 2 to 5, added by
    // the part, only fade.
    EXPECT_FLOAT_EQ(reached, 1.25f);
    const float mixed[4] = {2.5f, 2.0f, 1.5f, 1.0f}; // 3 + (1 - 3) g
    const float added[4] = {2.25f, 1.5f, 0.75f, 0.0f}; // 3 (1 - g)
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(wet[0][i], mixed[i]);
        EXPECT_FLOAT_EQ(wet[1][i], mixed[i]);
        EXPECT_FLOAT_EQ(wet[2][i], added[i]);
        EXPECT_FLOAT_EQ(wet[5][i], added[i]);
    }

    float samples[3] = {1.0f, 1.0f, 1.0f};
    // Ramps from 0.5 by 0.25 per sample, giving gains 0.5, 0.75 and 1.0 on the ones.
    applyGainRamp(samples, 3, 0.5f, 0.25f);
    EXPECT_FLOAT_EQ(samples[0], 0.5f);
    EXPECT_FLOAT_EQ(samples[2], 1.0f);
}

// A patch with an instrument followed by an effect that sees its output.
class PatchFadeTest : public ::testing::Test {
protected:
    // Puts an instrument at 0 and a recording effect at 1, so the effect sees the instrument's
    // faded output; prepare runs before the first block.
    void build(int32_t blockSize)
    {
        rig = std::make_unique<PatchRig>(blockSize);
        ASSERT_TRUE(rig->insert(0, "ProbeTone"));
        ASSERT_TRUE(rig->insert(1, "ProbeEffect"));
        rig->patch->prepare(nullptr);
        tone = rig->part(0);
        probe = rig->part(1);
    }
    std::unique_ptr<PatchRig> rig;
    TestPart* tone = nullptr;
    TestPart* probe = nullptr;
};

TEST_F(PatchFadeTest, MuteFadesOutOverAThirtySecondOfASecond)
{
    build(512);
    Q2Patch* patch = rig->patch;
    // At 512-sample blocks the step is the 44.1 kHz one, so a fade spans more than two blocks.
    EXPECT_FLOAT_EQ(patch->getFadeStep(), kStep441);
    rig->block();
    ASSERT_EQ(rig->fadeState(0), PartSlot::Running);
    EXPECT_FLOAT_EQ(probe->seen[511], 1.0f);

    patch->setPartParameterAt(0, kPartMuteIndex, 1.0f);
    // 44100 / 32 = 1378.1 samples: three blocks of 512.
    const float gainAfter[3] = {512 * kStep441, 1024 * kStep441, 1.0f};
    for (int b = 0; b < 3; ++b) {
        const int calls = tone->processCalls;
        // Fading happens inside the block without allocating, and the part is still processed in
        // every fading block.
        EXPECT_NO_ALLOCATION(rig->block());
        EXPECT_EQ(tone->processCalls, calls + 1) << "block " << b;
        EXPECT_NEAR(rig->slot(0)->fadeGain, gainAfter[b], 1e-4f) << "block " << b;
        // It only reaches FadedOut in the third block, when the gain hits 1.
        EXPECT_EQ(rig->fadeState(0), b < 2 ? PartSlot::Fading : PartSlot::FadedOut) << "block " << b;
    }
    // The part's output was crossfaded towards its (silent) input.
    EXPECT_NEAR(probe->seen[511], 0.0f, 1e-3f);

    const int calls = tone->processCalls;
    rig->block();
    EXPECT_EQ(tone->processCalls, calls) << "faded out: no longer processed";
    EXPECT_FLOAT_EQ(probe->seen[0], 0.0f);

    const int prepares = tone->prepareCalls;
    // Waiting is entered through idle, not through a block, and a still-muted part stays Waiting
    // across blocks.
    patch->idle();
    EXPECT_EQ(rig->fadeState(0), PartSlot::Waiting);
    EXPECT_EQ(tone->prepareCalls, prepares + 1) << "re-prepared so it starts clean";
    rig->block();
    EXPECT_EQ(rig->fadeState(0), PartSlot::Waiting) << "still muted";

    // Unmuting fades in from the dry input: the effect sees 0 at sample 0 and 511 × step ≈ 0.371
    // at the last sample, and two more blocks reach Running.
    patch->setPartParameterAt(0, kPartMuteIndex, 0.0f);
    rig->block();
    EXPECT_EQ(rig->fadeState(0), PartSlot::Fading);
    EXPECT_NEAR(probe->seen[0], 0.0f, 1e-6f) << "fades in from its dry input";
    EXPECT_NEAR(probe->seen[511], 511 * kStep441, 1e-4f);
    rig->block();
    rig->block();
    EXPECT_EQ(rig->fadeState(0), PartSlot::Running);
    EXPECT_NEAR(probe->seen[511], 1.0f, 1e-3f);
}

TEST_F(PatchFadeTest, LongBlocksFadeWithinOneBlock)
{
    build(8192);
    // With 8192-sample blocks the step is 1 / 8192, so a mute completes within one block and
    // sample 4096 sits at half level.
    EXPECT_FLOAT_EQ(rig->patch->getFadeStep(), 1.0f / 8192.0f);
    rig->block();
    rig->patch->setPartParameterAt(0, kPartMuteIndex, 1.0f);
    rig->block();
    EXPECT_EQ(rig->fadeState(0), PartSlot::FadedOut);
    EXPECT_NEAR(probe->seen[4096], 0.5f, 1e-3f);
}

TEST_F(PatchFadeTest, PrepareLetsMutedPartsWait)
{
    build(512);
    // Muting before prepare puts the part straight into Waiting, so it is never processed, while
    // the unmuted effect runs.
    rig->patch->setPartParameterAt(0, kPartMuteIndex, 1.0f);
    rig->patch->prepare(nullptr);
    EXPECT_EQ(rig->fadeState(0), PartSlot::Waiting);
    EXPECT_EQ(rig->fadeState(1), PartSlot::Running);
    const int calls = tone->processCalls;
    rig->block();
    EXPECT_EQ(tone->processCalls, calls);
    EXPECT_EQ(rig->patch->getPartsOutputting(), 0) << "nothing audible";
}

// A router fading out while one of its children fades too: the child's dry
// copy must not replace the router's, or the router fades towards its first
// child's output (full level) and then drops to silence in one step.
TEST(PatchFades, NestedFadesKeepTheirOwnDryCopies)
{
    // A Q2MidiPart registered as a router; it becomes the parent of the two tones after it once
    // its child count is set to 2.
    Q2Factory::registerClass(
        "ProbeNest", [](qxDSP* patch, qxStreamInfo* info) -> qxDSP* { return new Q2MidiPart(patch, info); },
        Q2Factory::MidiRouter);
    PatchRig rig(512);
    ASSERT_TRUE(rig.insert(0, "ProbeNest"));
    ASSERT_TRUE(rig.insert(1, "ProbeTone"));
    ASSERT_TRUE(rig.insert(2, "ProbeTone"));
    ASSERT_TRUE(rig.insert(3, "ProbeEffect"));
    rig.patch->setPartChildCount(0, 2);
    rig.patch->prepare(nullptr);
    rig.block();
    TestPart* probe = rig.part(3);
    ASSERT_EQ(rig.fadeState(0), PartSlot::Running);
    ASSERT_FLOAT_EQ(probe->seen[511], 1.0f);

    // The router and its second child are muted in the same step; the probe after them must fall
    // smoothly.
    rig.patch->setPartParameterAt(0, kPartMuteIndex, 1.0f);
    rig.patch->setPartParameterAt(2, kPartMuteIndex, 1.0f);
    float previous = 1.0f;
    for (int b = 0; b < 3; ++b) {
        EXPECT_NO_ALLOCATION(rig.block());
        // The expected level after each block is 1 − 512(b+1) × step: about 0.628, then 0.257,
        // then 0 once clamped.
        const float expected = 1.0f - std::min(1.0f, float(512 * (b + 1)) * kStep441);
        EXPECT_NEAR(probe->seen[511], expected, 1e-3f) << "block " << b;
        // Every 64th sample across the three blocks must not rise above the one checked before it.
        for (int i = 0; i < 512; i += 64) {
            EXPECT_LE(probe->seen[i], previous + 1e-6f) << "block " << b << " sample " << i;
            previous = probe->seen[i];
        }
    }
    EXPECT_EQ(rig.fadeState(0), PartSlot::FadedOut);
}

TEST(PatchSolo, SoloFadesOtherInstrumentsOnly)
{
    PatchRig rig;
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));  // before the soloed part
    ASSERT_TRUE(rig.insert(1, "ProbeTone"));  // soloed
    ASSERT_TRUE(rig.insert(2, "ProbeTone"));  // after it
    ASSERT_TRUE(rig.insert(3, "ProbeKeyed")); // keyed effect: ignores solo
    ASSERT_TRUE(rig.insert(4, "ProbeEffect"));
    rig.patch->prepare(nullptr);
    rig.block();

    rig.patch->setPartParameterAt(1, kPartSoloIndex, 1.0f);
    rig.block();
    EXPECT_TRUE(rig.patch->isPartSoloActive());
    EXPECT_EQ(rig.fadeState(0), PartSlot::Running) << "before the solo: from the next block";
    EXPECT_EQ(rig.fadeState(1), PartSlot::Running);
    EXPECT_EQ(rig.fadeState(2), PartSlot::Fading) << "after the solo: this block";
    rig.block();
    EXPECT_EQ(rig.fadeState(0), PartSlot::Fading);
    rig.block();
    rig.block();
    EXPECT_EQ(rig.fadeState(0), PartSlot::FadedOut);
    EXPECT_EQ(rig.fadeState(2), PartSlot::FadedOut);
    EXPECT_EQ(rig.fadeState(3), PartSlot::Running);
    EXPECT_EQ(rig.fadeState(4), PartSlot::Running);

    int32_t size = 0;
    // While the solo holds, property 136 answers a byte that reads 1.
    EXPECT_EQ(*static_cast<const uint8_t*>(rig.patch->getProperty(136, &size)), 1);

    rig.patch->setPartParameterAt(1, kPartSoloIndex, 0.0f);
    rig.block();
    EXPECT_FALSE(rig.patch->isPartSoloActive());
    // After the solo ends, idle moves the faded-out parts to Waiting, and the next block fades
    // them back in.
    rig.patch->idle();
    EXPECT_EQ(rig.fadeState(0), PartSlot::Waiting);
    rig.block();
    EXPECT_EQ(rig.fadeState(0), PartSlot::Fading) << "fades back in";
    EXPECT_EQ(rig.fadeState(2), PartSlot::Fading);
}

TEST(PatchBypass, DisableAllEffectsFadesEveryEffect)
{
    PatchRig rig;
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    ASSERT_TRUE(rig.insert(1, "ProbeEffect"));
    ASSERT_TRUE(rig.insert(2, "Q2Part"));
    ASSERT_TRUE(rig.insert(3, "ProbeKeyed"));
    rig.patch->prepare(nullptr);
    rig.block();
    rig.patch->setParameter(P::BypassAllFX, 1.0f);
    for (int b = 0; b < 3; ++b)
        rig.block();
    EXPECT_EQ(rig.fadeState(0), PartSlot::Running);
    EXPECT_EQ(rig.fadeState(1), PartSlot::FadedOut);
    EXPECT_EQ(rig.fadeState(2), PartSlot::FadedOut) << "the plain part is an effect";
    EXPECT_EQ(rig.fadeState(3), PartSlot::Running) << "keyed effects are not bypassed";
}

TEST(PatchTree, MutedMidiProcessorLetsItsChildrenRun)
{
    PatchRig rig;
    ASSERT_TRUE(rig.insert(0, "ProbeArp"));
    ASSERT_TRUE(rig.insert(1, "ProbeTone"));
    ASSERT_TRUE(rig.insert(2, "ProbeTone"));
    EXPECT_EQ(rig.patch->getPartChildCount(0), 2) << "a MIDI processor takes what follows it";
    rig.patch->prepare(nullptr);
    TestPart* child = rig.part(1);
    rig.block();
    EXPECT_EQ(child->processCalls, 0) << "the running processor's subtree is its own business";

    // Muting the processor stops it in its first block; from then on its two children are
    // processed once per block, giving two calls after three blocks.
    rig.patch->setPartParameterAt(0, kPartMuteIndex, 1.0f);
    rig.block();
    EXPECT_EQ(rig.fadeState(0), PartSlot::FadedOut) << "MIDI processors stop at once";
    rig.block();
    rig.block();
    EXPECT_EQ(child->processCalls, 2);
    EXPECT_EQ(rig.part(2)->processCalls, 2);
}

TEST(PatchTree, MutedRouterStillReportsSoloedChildren)
{
    PatchRig rig;
    ASSERT_TRUE(rig.insert(0, "ProbeRouter"));
    ASSERT_TRUE(rig.insert(1, "ProbeTone"));
    ASSERT_TRUE(rig.insert(2, "ProbeTone"));
    // The router owns only part 1, the soloed one; part 2 is a top-level sibling.
    rig.patch->setPartChildCount(0, 1);
    rig.patch->prepare(nullptr);
    rig.patch->setPartParameterAt(0, kPartMuteIndex, 1.0f);
    rig.patch->setPartParameterAt(1, kPartSoloIndex, 1.0f);
    for (int b = 0; b < 3; ++b)
        rig.block();
    EXPECT_EQ(rig.fadeState(0), PartSlot::FadedOut);
    EXPECT_FALSE(rig.patch->isPartSoloActive()) << "the top-level walk steps over the router's children";
    rig.block();
    EXPECT_TRUE(rig.patch->isPartSoloActive()) << "the soloed child of the faded-out router counts";
    for (int b = 0; b < 3; ++b)
        rig.block();
    EXPECT_EQ(rig.fadeState(2), PartSlot::FadedOut) << "so the other instrument fades out";
}

// Part list operations.

TEST(PatchParts, InsertChecksPositionAndXml)
{
    PatchRig rig;
    Q2Patch* patch = rig.patch;
    // Positions must lie in 0..count, so -1 and 1 fail on an empty patch.
    EXPECT_FALSE(rig.insert(-1, "ProbeTone"));
    EXPECT_FALSE(rig.insert(1, "ProbeTone"));
    // Each element is rejected for a different reason: no type, wrong element name, text that is
    // not XML, unknown type, and a type without a creator. None may leave a part, a count or a
    // published array.
    const char* bad[] = {"<Q2Part/>", "<Q2Patch Type=\"ProbeTone\"/>", "not xml", "<Q2Part Type=\"Nope\"/>",
                         "<Q2Part Type=\"Vinyl\"/>"};
    const int alive = partsAlive();
    for (const char* xml : bad)
        EXPECT_FALSE(patch->insertPartFromXml(0, xml, int32_t(std::strlen(xml)), false)) << xml;
    EXPECT_FALSE(patch->insertPartFromXml(0, nullptr, 0, false));
    EXPECT_EQ(patch->getPartCount(), 0);
    EXPECT_EQ(patch->getParts().latest(), nullptr) << "nothing published";
    EXPECT_EQ(partsAlive(), alive);

    ASSERT_TRUE(rig.insert(0, "ProbeTone", "Lead"));
    ASSERT_TRUE(rig.insert(1, "ProbeEffect"));
    // Element and attribute names match regardless of case; 23 is the length of the string.
    ASSERT_TRUE(patch->insertPartFromXml(0, "<q2part TYPE=\"Q2Part\"/>", 23, false)) << "names ignore case";
    EXPECT_EQ(patch->getPartCount(), 3);
    EXPECT_STREQ(patch->getPartType(0), "Q2Part");
    EXPECT_STREQ(patch->getPartType(1), "ProbeTone");
    EXPECT_STREQ(patch->getPartName(1), "Lead");
    // A part inserted without a name reports null, not an empty string.
    EXPECT_EQ(patch->getPartName(2), nullptr);
    EXPECT_STREQ(patch->getPartType(2), "ProbeEffect") << "appended at the end";
    EXPECT_EQ(patch->getPartIndex(rig.part(2)), 2);
    EXPECT_EQ(patch->getPartIndex(nullptr), -1);
}

TEST(PatchParts, InsertAppliesTheElement)
{
    PatchRig rig;
    // A known child element sets its parameter (Amount to 0.8), unknown ones are skipped, and the
    // id attribute becomes the part's name.
    const char* xml = "<Q2Part Type=\"ProbeTone\" id=\"tone1\"><Amount>0.8</Amount><Unknown>1</Unknown></Q2Part>";
    ASSERT_TRUE(rig.patch->insertPartFromXml(0, xml, int32_t(std::strlen(xml)), false));
    TestPart* part = rig.part(0);
    EXPECT_FLOAT_EQ(part->getParameter(0), 0.8f);
    EXPECT_FLOAT_EQ(rig.patch->getPartParameter(0, 0), 0.8f) << "the cache follows";
    EXPECT_FLOAT_EQ(part->getParameter(1), 0.25f) << "defaults elsewhere";
    EXPECT_EQ(part->getName(), "tone1");
    // Inserting prepares the part once and ties it to the patch's state and to the patch as
    // parent.
    EXPECT_EQ(part->prepareCalls, 1);
    EXPECT_EQ(part->state, &rig.patch->getPatchState());
    EXPECT_EQ(part->getParent(), rig.patch);
}

TEST(PatchParts, ChildCountsFollowInsertions)
{
    const struct {
        int32_t position;
        int32_t routerChildren;
    } rows[] = {{1, 3}, {2, 3}, {3, 2}, {0, 2}};
    for (const auto& row : rows) {
        PatchRig rig;
        ASSERT_TRUE(rig.insert(0, "ProbeRouter"));
        ASSERT_TRUE(rig.insert(1, "ProbeTone"));
        ASSERT_TRUE(rig.insert(2, "ProbeTone"));
        rig.patch->setPartChildCount(0, 2);
        ASSERT_TRUE(rig.insert(row.position, "ProbeTone"));
        const int32_t router = row.position == 0 ? 1 : 0;
        EXPECT_EQ(rig.patch->getPartChildCount(router), row.routerChildren) << "insert at " << row.position;
    }

    PatchRig rig;
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    ASSERT_TRUE(rig.insert(1, "ProbeArp"));
    ASSERT_TRUE(rig.insert(2, "ProbeTone"));
    ASSERT_TRUE(rig.insert(3, "ProbeEffect"));
    EXPECT_EQ(rig.patch->getPartChildCount(1), 2) << "everything after a top-level MIDI processor";
    EXPECT_EQ(rig.patch->getPartChildCount(0), 0);
}

TEST(PatchParts, RouterCountIsClippedAndProcessorFillsItsParent)
{
    PatchRig rig;
    ASSERT_TRUE(rig.insert(0, "ProbeRouter"));
    ASSERT_TRUE(rig.insert(1, "ProbeRouter"));
    ASSERT_TRUE(rig.insert(2, "ProbeTone"));
    ASSERT_TRUE(rig.insert(3, "ProbeTone"));
    ASSERT_TRUE(rig.insert(4, "ProbeTone"));
    rig.patch->setPartChildCount(0, 3); // entries 1 to 3
    rig.patch->setPartChildCount(1, 3); // reaches beyond its parent
    ASSERT_TRUE(rig.insert(5, "ProbeTone"));
    EXPECT_EQ(rig.patch->getPartChildCount(0), 3);
    EXPECT_EQ(rig.patch->getPartChildCount(1), 2) << "clipped to its parent's subtree";

    // The Arp lands at 2, inside both routers, so both counts grow by one; it takes the rest of
    // router 1's subtree, entries 3 and 4.
    ASSERT_TRUE(rig.insert(2, "ProbeArp")); // inside router 1 (now entries 2 to 4)
    EXPECT_EQ(rig.patch->getPartChildCount(0), 4);
    EXPECT_EQ(rig.patch->getPartChildCount(1), 3);
    EXPECT_EQ(rig.patch->getPartChildCount(2), 2) << "up to the end of its parent's subtree";
}

TEST(PatchParts, SetChildCountStaysInsideTheList)
{
    PatchRig rig;
    ASSERT_TRUE(rig.insert(0, "ProbeRouter"));
    ASSERT_TRUE(rig.insert(1, "ProbeTone"));
    // A count of 2 with only one entry after the router, or a negative count, leaves 0; a count
    // that fits is kept.
    rig.patch->setPartChildCount(0, 2);
    EXPECT_EQ(rig.patch->getPartChildCount(0), 0);
    rig.patch->setPartChildCount(0, -1);
    EXPECT_EQ(rig.patch->getPartChildCount(0), 0);
    rig.patch->setPartChildCount(0, 1);
    EXPECT_EQ(rig.patch->getPartChildCount(0), 1);
    // An index past the end is ignored and reads back 0.
    rig.patch->setPartChildCount(5, 0);
    EXPECT_EQ(rig.patch->getPartChildCount(5), 0);
}

TEST(PatchParts, RemoveShrinksTheParentAndLeavesTheTerminator)
{
    PatchRig rig;
    Q2Patch* patch = rig.patch;
    ASSERT_TRUE(rig.insert(0, "ProbeRouter"));
    ASSERT_TRUE(rig.insert(1, "ProbeTone"));
    ASSERT_TRUE(rig.insert(2, "ProbeTone"));
    ASSERT_TRUE(rig.insert(3, "ProbeEffect"));
    patch->setPartChildCount(0, 2);
    // Indexes outside 0..count-1 fail; removing a child shrinks its router's count from 2 to 1.
    EXPECT_FALSE(patch->removePart(-1));
    EXPECT_FALSE(patch->removePart(4));
    ASSERT_TRUE(patch->removePart(1));
    EXPECT_EQ(patch->getPartCount(), 3);
    EXPECT_EQ(patch->getPartChildCount(0), 1);
    EXPECT_STREQ(patch->getPartType(2), "ProbeEffect");
    while (patch->getPartCount() > 0)
        ASSERT_TRUE(patch->removePart(0));
    // After the last removal the published array still holds one entry whose slot is null, the
    // terminator.
    PartArray* array = patch->getParts().latest();
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->count, 1);
    EXPECT_EQ(array->entries[0].slot, nullptr);
    EXPECT_EQ(patch->getPart(0), nullptr);
}

TEST(PatchParts, IndexesAreChecked)
{
    PatchRig rig;
    Q2Patch* patch = rig.patch;
    ASSERT_TRUE(rig.insert(0, "ProbeTone", "One"));
    const int32_t lastSet = rig.part(0)->lastSetIndex;
    // Invalid indexes give null or 0 from the getters and are ignored by the setters, so part 0's
    // last set index and value stay as they were.
    for (int32_t i : {-1, 1, 100}) {
        EXPECT_EQ(patch->getPartType(i), nullptr);
        EXPECT_EQ(patch->getPartName(i), nullptr);
        EXPECT_EQ(patch->getPart(i), nullptr);
        EXPECT_EQ(patch->getPartChildCount(i), 0);
        EXPECT_EQ(patch->getPartParameter(i, 0), 0.0f);
        patch->setPartParameterAt(i, 0, 0.9f);
        patch->renamePart(i, "x");
    }
    EXPECT_EQ(rig.part(0)->lastSetIndex, lastSet) << "no parameter reached the part";
    EXPECT_EQ(rig.part(0)->lastSetValue, 0.25f);
    EXPECT_STREQ(patch->getPartName(0), "One");
}

// Out of memory while a part is built: the exception reaches the caller,
// the patch is as it was and holds nothing of the failed part (the leak
// checker of sanitizer builds sees the slot and the parsed XML otherwise).
TEST(PatchParts, ThrowingCreatorLeavesThePatchAsItWas)
{
    PatchRig rig;
    Q2Patch* patch = rig.patch;
    Q2Factory::registerClass(
        "ProbeThrows", [](qxDSP*, qxStreamInfo*) -> qxDSP* { throw std::bad_alloc(); }, Q2Factory::Effect);
    ASSERT_TRUE(rig.insert(0, "ProbeTone", "One"));
    const std::string xml = partXml("ProbeThrows", "Two");

    // Both insert and replace pass bad_alloc through and leave the one part and its name as
    // before.
    EXPECT_THROW(patch->insertPartFromXml(1, xml.c_str(), int32_t(xml.size()), false), std::bad_alloc);
    EXPECT_THROW(patch->replacePartFromXml(0, xml.c_str(), int32_t(xml.size()), false, false), std::bad_alloc);
    EXPECT_EQ(patch->getPartCount(), 1);
    EXPECT_STREQ(patch->getPartName(0), "One");

    const std::string effect = partXml("ProbeEffect");
    EXPECT_TRUE(patch->replacePartFromXml(0, effect.c_str(), int32_t(effect.size()), false, false))
        << "the replace lock was released";
    EXPECT_STREQ(patch->getPartType(0), "ProbeEffect");
}

TEST(PatchParts, RenameTellsTheObserver)
{
    std::vector<RecordingObserver::Call> calls;
    PatchRig rig;
    ASSERT_TRUE(rig.insert(0, "ProbeTone", "One"));
    rig.patch->setObserver(new RecordingObserver(&calls));
    // A null name changes nothing and tells the observer nothing.
    rig.patch->renamePart(0, nullptr);
    EXPECT_TRUE(calls.empty());
    rig.patch->renamePart(0, "Two");
    EXPECT_STREQ(rig.patch->getPartName(0), "Two");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, Q2Patch::kObserverPartRenamed);
    EXPECT_EQ(calls[0].index, 0);
    rig.patch->release();
    rig.patch = nullptr;
}

// Part parameters.

TEST(PatchPartParameters, MuteAndSoloArePseudoParameters)
{
    std::vector<RecordingObserver::Call> partCalls;
    PatchRig rig;
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    rig.part(0)->setObserver(new RecordingObserver(&partCalls));
    const int32_t lastSet = rig.part(0)->lastSetIndex;
    // 0.7 counts as muted and 0.4 as not soloed; the cache keeps the raw 0.7 and the part's
    // observer hears it, but the part's own setter is not called.
    rig.patch->setPartParameterAt(0, kPartMuteIndex, 0.7f);
    EXPECT_TRUE(rig.slot(0)->muted);
    EXPECT_FLOAT_EQ(rig.patch->getPartParameter(0, kPartMuteIndex), 0.7f);
    ASSERT_EQ(partCalls.size(), 1u);
    EXPECT_EQ(uint32_t(partCalls[0].index), kPartMuteIndex);
    EXPECT_FLOAT_EQ(partCalls[0].value, 0.7f);
    rig.patch->setPartParameterAt(0, kPartSoloIndex, 0.4f);
    EXPECT_FALSE(rig.slot(0)->soloed);
    EXPECT_EQ(rig.part(0)->lastSetIndex, lastSet) << "pseudo parameters do not reach the part";
    rig.patch->release();
    rig.patch = nullptr;
}

TEST(PatchPartParameters, RelativeAssignmentsOffsetThePartValue)
{
    PatchRig rig;
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    PartSlot* slot = rig.slot(0);
    // A Relative assignment to parameter 0 of part 0, linked both from the patch's chain for
    // controller 3 and from the slot's cache entry.
    auto* a = new Q2Assignment;
    a->destination = slot;
    a->destinationIndex = 0;
    a->mode = Q2Assignment::Relative;
    a->value = 0.75f;
    rig.patch->sourceChain(3) = a;
    slot->valueCache[0].chainHead = a;

    const struct {
        float assignmentValue, received;
    } rows[] = {{0.75f, 1.0f}, {0.25f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}};
    for (const auto& row : rows) {
        a->value = row.assignmentValue;
        rig.patch->setPartParameterAt(0, 0, 0.5f);
        EXPECT_FLOAT_EQ(rig.part(0)->lastSetValue, row.received) << row.assignmentValue;
        EXPECT_FLOAT_EQ(rig.patch->getPartParameter(0, 0), 0.5f) << "the cache keeps the value";
    }
    // Through the chain, as MIDI drives it.
    rig.patch->applyAssignments(a, 0.75f);
    EXPECT_FLOAT_EQ(rig.part(0)->lastSetValue, 1.0f);
}

TEST(PatchPartParameters, HiddenRowsGoStraightToThePart)
{
    PatchRig rig;
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    // Parameter 1 has no assignment and reaches the part directly; values are clamped to 0..1, and
    // NaN becomes 0.
    rig.patch->setPartParameterAt(0, 1, 0.9f);
    EXPECT_EQ(rig.part(0)->lastSetIndex, 1);
    EXPECT_FLOAT_EQ(rig.patch->getPartParameter(0, 1), 0.9f);
    rig.patch->setPartParameterAt(0, 0, 1.5f);
    EXPECT_FLOAT_EQ(rig.part(0)->lastSetValue, 1.0f) << "clamped";
    rig.patch->setPartParameterAt(0, 0, std::nanf(""));
    EXPECT_FLOAT_EQ(rig.part(0)->lastSetValue, 0.0f);
}

TEST(PatchPartParameters, ChildReportsPassThroughTheCache)
{
    PatchRig rig;
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    TestPart* part = rig.part(0);
    // A report from a listed part updates both the cache and the part; a part outside the list
    // still has its value set.
    rig.patch->childParameterChanged(part, 0, 0.3f);
    EXPECT_FLOAT_EQ(rig.patch->getPartParameter(0, 0), 0.3f);
    EXPECT_FLOAT_EQ(part->getParameter(0), 0.3f);

    TestPart stranger(nullptr, &rig.info, 0.0f);
    rig.patch->childParameterChanged(&stranger, 0, 0.6f);
    EXPECT_FLOAT_EQ(stranger.getParameter(0), 0.6f);
}

// The parts array exchange.

TEST(PatchExchange, PublishAdoptRetireFree)
{
    PatchRig rig;
    Q2Patch* patch = rig.patch;
    PartArrayExchange& parts = patch->getParts();
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    // Insert publishes a pending array; the audio thread holds none yet, and latest returns the
    // pending one.
    PartArray* first = parts.getPending();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(parts.getCurrent(), nullptr);
    EXPECT_EQ(parts.latest(), first);
    EXPECT_EQ(rig.part(0)->entryCalls, 0) << "entries are handed out on adoption";
    patch->prepare(nullptr);

    // The block adopts the pending array without allocating and hands each part its entry in it.
    EXPECT_NO_ALLOCATION(rig.block());
    EXPECT_EQ(parts.getCurrent(), first);
    EXPECT_EQ(parts.getPending(), nullptr);
    EXPECT_FALSE(parts.hasRetired());
    EXPECT_EQ(rig.part(0)->entry, &first->entries[0]);
    EXPECT_EQ(rig.part(0)->entrySize, 16u);

    // A new publish leaves the audio thread's array alone until its next block adopts the new one
    // and retires the old.
    ASSERT_TRUE(rig.insert(1, "ProbeEffect"));
    PartArray* second = parts.getPending();
    EXPECT_EQ(parts.getCurrent(), first) << "the audio thread keeps its array until the next block";
    EXPECT_NO_ALLOCATION(rig.block());
    EXPECT_EQ(parts.getCurrent(), second);
    EXPECT_TRUE(parts.hasRetired());
    EXPECT_EQ(rig.part(0)->entry, &second->entries[0]);
    EXPECT_EQ(rig.part(1)->entry, &second->entries[1]);

    const int alive = partsAlive();
    ASSERT_TRUE(patch->removePart(0));
    EXPECT_FALSE(parts.hasRetired()) << "freed before a structural change";
    EXPECT_NO_ALLOCATION(rig.block()); // adopts the removal; frees nothing
    EXPECT_EQ(partsAlive(), alive) << "the removed part lives until the UI thread frees its array";
    patch->idle();
    EXPECT_FALSE(parts.hasRetired());
    EXPECT_EQ(partsAlive(), alive - 1);
}

TEST(PatchExchange, RepublishingBeforeAdoptionKeepsPartsTheAudioThreadUses)
{
    PatchRig rig;
    Q2Patch* patch = rig.patch;
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    ASSERT_TRUE(rig.insert(1, "ProbeTone"));
    patch->prepare(nullptr);
    rig.block(); // the audio thread now uses [A, B]
    const int alive = partsAlive();

    ASSERT_TRUE(rig.insert(2, "ProbeEffect")); // pending [A, B, C], not adopted
    ASSERT_TRUE(patch->removePart(0));       // replaces the pending array: [B, C]
    EXPECT_EQ(partsAlive(), alive + 1) << "A is still in the array the audio thread uses";
    rig.block();
    EXPECT_EQ(partsAlive(), alive + 1);
    patch->idle();
    EXPECT_EQ(partsAlive(), alive) << "A goes with the retired array";

    ASSERT_TRUE(rig.insert(0, "ProbeTone"));  // pending [D, B, C]
    ASSERT_TRUE(patch->removePart(0));       // D was never seen by the audio thread
    EXPECT_EQ(partsAlive(), alive) << "so it goes at once";
    EXPECT_EQ(patch->getPartCount(), 2);
}

TEST(PatchExchange, ReplaceKeepsThePlaceAndTheChildren)
{
    PatchRig rig;
    Q2Patch* patch = rig.patch;
    ASSERT_TRUE(rig.insert(0, "ProbeRouter"));
    ASSERT_TRUE(rig.insert(1, "ProbeTone"));
    patch->setPartChildCount(0, 1);
    patch->prepare(nullptr);
    rig.block();
    TestPart* old = rig.part(0);

    auto* a = new Q2Assignment;
    a->destination = rig.slot(0);
    a->destinationIndex = 0;
    a->mode = Q2Assignment::Relative;
    ASSERT_EQ(patch->sourceChain(3), nullptr) << "controller 3 has no built-in chain";
    patch->sourceChain(3) = a;
    rig.slot(0)->valueCache[0].chainHead = a;

    const int alive = partsAlive();
    // These four replacements fail (unknown type, no type, index past the end, -1), and each keeps
    // the part, its assignments and the count of live parts.
    EXPECT_FALSE(patch->replacePartFromXml(0, "<Q2Part Type=\"Nope\"/>", 21, false, false));
    EXPECT_FALSE(patch->replacePartFromXml(0, "<Q2Part/>", 9, false, false));
    EXPECT_FALSE(patch->replacePartFromXml(2, "<Q2Part Type=\"ProbeTone\"/>", 26, false, false));
    EXPECT_FALSE(patch->replacePartFromXml(-1, "<Q2Part Type=\"ProbeTone\"/>", 26, false, false));
    EXPECT_EQ(rig.part(0), old);
    EXPECT_EQ(patch->sourceChain(3), a) << "a failed replacement keeps the assignments";
    EXPECT_EQ(rig.slot(0)->valueCache[0].chainHead, a);
    EXPECT_EQ(partsAlive(), alive);

    // The new part keeps the old child count, takes Name and id, and is prepared once; the old
    // part stays alive until its array is retired and idle frees it.
    ASSERT_TRUE(patch->replacePartFromXml(0, "<Q2Part Type=\"ProbeArp\" Name=\"Arp\" id=\"n1\"/>", 44, false, true));
    EXPECT_EQ(patch->sourceChain(3), nullptr) << "assignments to the old part are dropped";
    EXPECT_STREQ(patch->getPartType(0), "ProbeArp");
    EXPECT_STREQ(patch->getPartName(0), "Arp");
    EXPECT_EQ(patch->getPartChildCount(0), 1) << "the old child count";
    EXPECT_EQ(rig.part(0)->getName(), "n1");
    EXPECT_EQ(rig.part(0)->prepareCalls, 1);
    EXPECT_EQ(partsAlive(), alive + 1);
    rig.block();
    patch->idle();
    EXPECT_EQ(partsAlive(), alive) << "the old part goes with the old array";
}

TEST(PatchExchange, DestroyingThePatchFreesEveryArray)
{
    // The scope ends with one adopted, one retired and one pending array; leaving it must free all
    // three and the three parts.
    const int alive = partsAlive();
    {
        PatchRig rig;
        ASSERT_TRUE(rig.insert(0, "ProbeTone"));
        rig.block();
        ASSERT_TRUE(rig.insert(1, "ProbeTone"));
        rig.block(); // one retired array
        ASSERT_TRUE(rig.insert(2, "ProbeTone")); // and a pending one
        EXPECT_EQ(partsAlive(), alive + 3);
    }
    EXPECT_EQ(partsAlive(), alive);
}

// Whole patches.

TEST(PatchTransport, PassesTransportAndResyncsLfos)
{
    PatchRig rig;
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    rig.patch->prepare(nullptr);
    // With Mod1Sync on, a tempo change re-derives the LFO rates. At tempo 60, hz is syncCycles ×
    // 60 / 60, the per-sample rate is hz / 44100, and the per-tick rate is 32 times that.
    rig.patch->setParameter(P::Mod1Sync, 1.0f);
    rig.info.setTempo(60.0);
    EXPECT_NO_ALLOCATION(rig.patch->transportChanged(zelPlugin::kTransportTempoChanged, 0.0));
    EXPECT_EQ(rig.part(0)->lastTransport, uint32_t(zelPlugin::kTransportTempoChanged));
    ModulatorParams& lfo = rig.patch->getLfo(0);
    const double hz = 60.0 * lfo._syncCycles / 60.0;
    EXPECT_NEAR(lfo._ratePerTick, hz * 32.0 / 44100.0, 1e-12);
    EXPECT_NEAR(lfo._ratePerSample, hz / 44100.0, 1e-12);
}

TEST(PatchTransport, LfoPhasesAdvancePerBlock)
{
    PatchRig rig;
    rig.patch->prepare(nullptr);
    ModulatorParams& lfo = rig.patch->getLfo(1);
    lfo._freePhase = 0.0;
    // Position 5.25 with the bar at 4.0 puts the block 1.25 past the bar start; the synced phase
    // is the fractional part of 1.25 × syncCycles + 8.
    rig.info.setPosition(5.25);
    rig.info.setBarStart(4.0);
    rig.block();
    EXPECT_NEAR(lfo._syncPhase, std::fmod(1.25 * lfo._syncCycles + 8.0, 1.0), 1e-12);
    rig.block();
    EXPECT_NEAR(lfo._freePhase, std::fmod(512.0 * lfo._ratePerSample, 1.0), 1e-9)
        << "each block adds the increment of the one before";
}

TEST(PatchAux, SendBusPatchRampsItsInputGain)
{
    PatchRig rig;
    Q2Patch* patch = rig.patch;
    ASSERT_TRUE(rig.insert(0, "ProbeEffect"));
    patch->setParameter(P::AuxEffectPatch, 0.4f); // "Send 1"
    patch->prepare(nullptr);
    ASSERT_EQ(patch->getAuxEffectPatch(), 2);
    // The starting input gain; the master send set below makes it ramp towards 0.5 by (0.5 −
    // start) × 32 / 44100 per sample.
    const float start = 2.0f * 0.7072f * 0.7072f;

    auto fillSend = [&] {
        // Fills send bus 0 with ones on two channels after the stream manager's block begins, so
        // the patch reads a non-silent two-channel input.
        Q2StreamManager::SendBus& bus = rig.streams.sendBuses[0];
        bus.channelsUsed = 2;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                bus.channels[c][i] = 1.0f;
    };
    rig.streams.beginBlock(nullptr, rig.hostChannels, 512, 0);
    fillSend();
    patch->setParameter(P::AuxMasterSend, 0.5f);
    uint32_t flags = 0;
    EXPECT_NO_ALLOCATION(patch->process(nullptr, rig.channels, 512, &flags, 0));
    rig.streams.endBlock(512, 0);
    TestPart* probe = rig.part(0);
    const float step = (0.5f - start) * kStep441;
    EXPECT_NEAR(probe->seen[0], start, 1e-5f);
    EXPECT_NEAR(probe->seen[511], start + 511 * step, 1e-4f);
    EXPECT_EQ(probe->seenFlags & 1u, 0u) << "bus input is not silent";
    EXPECT_EQ(probe->seenFlags & Q2Patch::kChannelBits, 0u) << "two channels";
}

TEST(PatchIdle, IdleReachesEveryPart)
{
    PatchRig rig;
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    ASSERT_TRUE(rig.insert(1, "ProbeEffect"));
    rig.patch->idle();
    EXPECT_EQ(rig.part(0)->idleCalls, 1);
    EXPECT_EQ(rig.part(1)->idleCalls, 1);
}

TEST(PatchList, FreeingTheListReleasesEveryDsp)
{
    std::vector<RecordingObserver::Call> calls;
    PatchRig rig;
    rig.patch->setObserver(new RecordingObserver(&calls));
    const int alive = partsAlive();
    // A two-node list holds the patch and then a bare part. Freeing it must release both, leave
    // going-away with index -1 as the patch observer's last call, and leave no part alive.
    auto* second = new PatchListNode{new TestPart(nullptr, &rig.info, 0.0f), nullptr, 1};
    auto* first = new PatchListNode{rig.patch, second, 1};
    rig.patch = nullptr;
    freePatchList(first);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().code, qxObserver::kGoingAway);
    EXPECT_EQ(calls.back().index, -1);
    EXPECT_EQ(partsAlive(), alive);
}

// A part reporting a value from the audio thread while the UI thread keeps
// publishing arrays (and freeing the ones never adopted): the patch finds
// the part in the array the audio thread adopted, never in the UI thread's.
// The ThreadSanitizer and AddressSanitizer builds see any other read.
TEST(PatchStress, PartsReportingOnTheAudioThreadWhileThePartsChange)
{
    PatchRig rig;
    Q2Patch* patch = rig.patch;
    ASSERT_TRUE(rig.insert(0, "ProbeReporter"));
    patch->prepare(nullptr);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done.load(std::memory_order_acquire))
            rig.block(64);
    });
    // Each step publishes two arrays, the audio thread may adopt either or neither, and idle every
    // 16 steps frees retired ones while the reporter writes from the audio thread.
    for (int step = 0; step < 300; ++step) {
        ASSERT_TRUE(rig.insert(1, "ProbeEffect"));
        ASSERT_TRUE(patch->removePart(1));
        if (step % 16 == 0)
            patch->idle();
    }
    done.store(true, std::memory_order_release);
    audio.join();
    EXPECT_EQ(patch->getPartParameter(0, 0), 0.5f) << "the reports reached the part's cache";
}

// One thread changes the parts while another processes blocks.
TEST(PatchStress, PartChangesWhileProcessing)
{
    PatchRig rig;
    Q2Patch* patch = rig.patch;
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    patch->prepare(nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        while (!done.load(std::memory_order_acquire)) {
            rig.block(64);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
        // One more block after done, so the audio thread adopts the last array published before
        // the join.
        rig.block(64);
    });

    zel::Random15 random;
    const char* types[] = {"ProbeTone", "ProbeEffect", "ProbeArp", "ProbeRouter", "Q2Part"};
    for (int step = 0; step < 400; ++step) {
        const int32_t count = patch->getPartCount();
        // Choices 0 and 1 (or an empty patch) insert, 2 removes and 3 replaces, each at a random
        // valid position; afterwards a random part gets a random mute or solo value.
        const int choice = random.next() % 4;
        if (choice <= 1 || count == 0) {
            const std::string xml = partXml(types[random.next() % 5]);
            EXPECT_TRUE(patch->insertPartFromXml(random.next() % (count + 1), xml.c_str(), int32_t(xml.size()), false));
        } else if (choice == 2) {
            EXPECT_TRUE(patch->removePart(random.next() % count));
        } else {
            const std::string xml = partXml(types[random.next() % 5]);
            EXPECT_TRUE(patch->replacePartFromXml(random.next() % count, xml.c_str(), int32_t(xml.size()), false, false));
        }
        if (patch->getPartCount() > 0) {
            const int32_t k = int32_t(random.next() % uint32_t(patch->getPartCount()));
            patch->setPartParameterAt(k, random.next() % 2 ? kPartMuteIndex : kPartSoloIndex,
                                      float(random.next() % 2));
        }
        if (step % 8 == 0)
            patch->idle();
        if (step % 4 == 0) {
            // Let the audio thread adopt some of the arrays: wait for its next block.
            const int seen = blocks.load(std::memory_order_acquire);
            while (blocks.load(std::memory_order_acquire) == seen)
                std::this_thread::yield();
        }
        // Keeps the list short: above 12 parts, removes from the front down to 4.
        if (count > 12)
            while (patch->getPartCount() > 4)
                patch->removePart(0);
    }
    done.store(true, std::memory_order_release);
    audio.join();
    patch->idle();

    EXPECT_GE(blocks.load(), 100);
    PartArray* array = patch->getParts().getCurrent();
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(patch->getParts().getPending(), nullptr) << "the last block adopted the last array";
    // Counts entries up to the null-slot terminator, which must match the part count.
    int32_t used = 0;
    while (used < array->count && array->entries[used].slot)
        ++used;
    EXPECT_EQ(used, patch->getPartCount());
    for (int32_t i = 0; i < used; ++i) {
        if (auto* part = dynamic_cast<TestPart*>(array->entries[i].slot->part)) {
            EXPECT_EQ(part->entry, &array->entries[i]) << "every part knows its current entry";
        }
    }
}

// The patch's mono and glide rows change on the UI thread while the audio
// thread runs instance blocks with notes on a synthesizer part: the patch
// hands its record to the part ('Q2ps') in its pending step, and the synth
// re-reads the mono mode, glide mode and glide time factor there. The
// writer starts once blocks run, writes once per block and ends with the
// rows of `last`: the synth then holds what those rows give without a race.
TEST(PatchThreads, SynthRereadsMonoAndGlideRowsWhileNotesPlay)
{
    synthprobe::raiseVoiceSize(); // before the instance makes its voice manager
    instrumentrig::InstrumentRig rig(&synthprobe::registerProbeSynth, "ProbeSynth", 44100.0f, 192);
    ASSERT_NE(rig.patch, nullptr);
    auto* synth = dynamic_cast<synthprobe::ProbeSynth*>(rig.part);
    ASSERT_NE(synth, nullptr);
    Q2Patch& patch = *rig.patch;
    float* host[2] = {rig.out[0].data(), rig.out[1].data()};
    float peak = 0.0f;
    bool finite = true;
    // Runs one instance block with cleared outputs, then updates the peak and whether every sample
    // stayed finite.
    const auto block = [&](int32_t frames) {
        uint32_t flags = zelPlugin::kProcessClearOutputs;
        rig.instance->process(nullptr, host, frames, &flags, 0);
        for (float* c : host)
            for (int32_t i = 0; i < frames; ++i) {
                finite = finite && std::isfinite(c[i]);
                peak = std::max(peak, std::fabs(c[i]));
            }
    };
    struct Rows {
        float monoMode, glideMode, glideTime;
    };
    const auto set = [&](const Rows& rows) {
        patch.setParameter(P::MonoMode, rows.monoMode);
        patch.setParameter(P::GlideMode, rows.glideMode);
        patch.setParameter(P::GlideTime, rows.glideTime);
    };
    struct Settings {
        bool mono;
        int32_t glideMode;
        float glideCoefficient;
    };
    const auto settings = [&] { return Settings{synth->mono, synth->glideMode, synth->glideCoefficient}; };

    const Rows last = {1.0f, 1.0f, 0.9f};          // "Mono", "On", a long glide
    const Rows start = {0.5f, 1.0f / 3.0f, 0.2f}; // "Poly", "Off", a short glide
    set(last);
    // A block after each row set records the synth's values for both: wanted from last, before
    // from start. The asserts make sure they differ, so the final check can tell them apart.
    block(64);
    const Settings wanted = settings();
    set(start);
    block(64);
    const Settings before = settings();
    ASSERT_TRUE(wanted.mono);
    ASSERT_EQ(wanted.glideMode, 2);
    ASSERT_FALSE(before.mono);
    ASSERT_EQ(before.glideMode, 0);
    ASSERT_NE(before.glideCoefficient, wanted.glideCoefficient);
    peak = 0.0f;

    // Writer rounds cycle mono mode through 0, 0.5 and 1, glide mode through 0, 1/3, 2/3 and 1,
    // and glide time from 0 to 1 in ninths. Each block starts a note from 36 to 83 with velocity 1
    // to 127, ends the note started four blocks earlier, and runs 64, 128 or 192 frames.
    const int n = zeltest::sweepRowsWhilePlaying(
        100,
        [&](int round) { set({float(round % 3) / 2.0f, float(round % 4) / 3.0f, float(round % 10) / 9.0f}); },
        [&] { set(last); },
        [&](int b) {
            rig.note(36 + b % 48, 1 + b % 127);
            if (b >= 4)
                rig.off(36 + (b - 4) % 48);
            block(64 + b % 3 * 64);
        });
    ASSERT_GE(n, 100) << "a round waits for a block: the deadline passed";
    block(64); // takes the writer's last rows

    const Settings after = settings();
    // The synth must end on exactly what the last rows give, with notes started and finite,
    // non-zero output.
    EXPECT_EQ(after.mono, wanted.mono);
    EXPECT_EQ(after.glideMode, wanted.glideMode);
    EXPECT_FLOAT_EQ(after.glideCoefficient, wanted.glideCoefficient);
    EXPECT_GT(synth->notesStarted, 0);
    EXPECT_GT(peak, 0.0f);
    EXPECT_TRUE(finite);
}

} // namespace

} // namespace patch_test
