/*
 * Checks that the effect modules listed in kModules register as built-in effects and behave inside
 * a patch, with every check driven by the table's names and parameter counts. The first test looks
 * each module up by name and creates it through the factory. The other two build a PatchRig with a
 * ProbeTone source in slot 0 and the effect in slot 1. They run blocks to check the tail length
 * and that no block allocates, and that output stays finite while a second thread changes
 * parameters.
 */
#include "../PatchTestParts.h"
#include "AllocationCounter.h"
#include "Compressor.h"
#include "EffectsLibrary.h"
#include "Enhancer.h"
#include "ParametricEQ.h"
#include "zelFourCC.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace effectsinpatch_test {

using namespace Zel::Q2;

namespace {

// publicCount is what getNumParameters(false) must report and totalCount what
// getNumParameters(true) reports, so Compressor has three parameters beyond its nine public ones.
struct Module {
    const char* name;
    int32_t publicCount;
    int32_t totalCount;
};
constexpr Module kModules[] = {
    {"ParametricEQ", 25, 25},
    {"SurroundParametricEQ", 25, 25},
    {"Enhancer", 7, 7},
    {"Compressor", 9, 12},
};

// Linear search of the factory's built-in names; -1 when the name is absent, which the caller's
// ASSERT_GE turns into a failure.
int32_t builtInIndex(const char* name)
{
    for (int32_t i = 0; i < Q2Factory::getBuiltInCount(); ++i)
        if (std::strcmp(Q2Factory::getBuiltInName(i), name) == 0)
            return i;
    return -1;
}

} // namespace

TEST(EffectModules, RegisteredInTheirBuiltInPlacesAsEffects)
{
    registerEffectModules();
    registerEffectModules(); // a second call changes nothing
    Q2Factory::registerAll();
    const auto& registry = Q2Factory::getRegistry();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        const int32_t index = builtInIndex(m.name);
        ASSERT_GE(index, 0);
        EXPECT_EQ(Q2Factory::getBuiltInCategory(index), Q2Factory::Effect);
        // The built-in index must also be a valid registry position holding the same name, so
        // registering does not reorder entries.
        ASSERT_LT(size_t(index), registry.size());
        EXPECT_STREQ(registry[size_t(index)].name, m.name) << "keeps its place";
        EXPECT_TRUE(Q2Factory::canCreate(m.name));

        qxStreamInfo info;
        PartSlot slot;
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        EXPECT_EQ(slot.category, Q2Factory::Effect);
        EXPECT_FALSE(slot.receivesMidi);
        EXPECT_EQ(slot.part->getNumParameters(false), m.publicCount);
        EXPECT_EQ(slot.part->getNumParameters(true), m.totalCount);
        EXPECT_NE(dynamic_cast<Q2Effect*>(slot.part), nullptr);
    }
}

// A sounding instrument before the effect is muted: once it has faded out
// the effect's tail runs for 0.2 s, then the effect reports silence. The
// patch's blocks allocate nothing.
TEST(EffectModules, InsideAPatchSilenceFollowsTheTail)
{
    registerEffectModules();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        patchtest::PatchRig rig(512, 44100.0f);
        ASSERT_TRUE(rig.insert(0, "ProbeTone"));
        ASSERT_TRUE(rig.insert(1, m.name));
        for (int i = 0; i < 8; ++i)
            rig.block();
        EXPECT_EQ(rig.patch->getPartsOutputting(), 2);
        rig.patch->setPartParameterAt(0, kPartMuteIndex, 1.0f);
        int32_t guard = 0;
        // guard caps the wait at 200 blocks so a fade that never ends fails the assertion below
        // instead of looping forever.
        while (rig.fadeState(0) != PartSlot::FadedOut && ++guard < 200)
            rig.block();
        ASSERT_EQ(rig.fadeState(0), PartSlot::FadedOut);
        int32_t tailBlocks = 0;
        {
            zel::test::NoAllocationScope noAllocation("patch blocks with the effect");
            for (int i = 0; i < 40; ++i) {
                rig.block();
                // Once the instrument has faded out only the effect can be outputting, so the sum
                // counts the blocks in which the effect's tail still ran.
                tailBlocks += rig.patch->getPartsOutputting();
            }
        }
        EXPECT_EQ(rig.patch->getPartsOutputting(), 0);
        // 0.2 s at 44100 Hz is 8820 samples, about 17.2 blocks of 512, so the tail shows in 17 to
        // 19 blocks depending on where it starts and ends within a block.
        EXPECT_GE(tailBlocks, 17) << "8820 samples of tail";
        EXPECT_LE(tailBlocks, 19);
    }
}

// The editor thread changes every parameter and reads meters and curves
// while the audio thread runs blocks (run under ThreadSanitizer locally).
TEST(EffectModules, ParameterChangesFromAnotherThreadDuringProcess)
{
    registerEffectModules();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        patchtest::PatchRig rig(256, 48000.0f);
        ASSERT_TRUE(rig.insert(0, "ProbeTone"));
        ASSERT_TRUE(rig.insert(1, m.name));
        rig.block();
        qxDSP* effect = rig.patch->getPart(1);
        std::atomic<bool> stop{false};
        // The fixed seed 9 makes the editor thread repeat the same sequence of parameter writes
        // and property reads on every run.
        std::thread editor([&] {
            zel::Random15 random(9);
            int32_t size = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const uint32_t index = uint32_t(random.next() % m.publicCount);
                rig.patch->setPartParameterAt(1, index, random.nextUnit());
                effect->getProperty(27, &size);
                effect->getProperty(28, &size);
                effect->getProperty(zel::fourCC("omtl"), &size);
                effect->getProperty(zel::fourCC("metr"), &size);
            }
        });
        for (int i = 0; i < 1500; ++i)
            rig.block();
        stop.store(true);
        editor.join();
        // Forty more blocks after the thread has stopped let values from whatever state the editor
        // left reach the buffers checked below.
        for (int i = 0; i < 40; ++i)
            rig.block();
        for (int c = 0; c < 2; ++c)
            for (float v : rig.buffers[c])
                ASSERT_TRUE(std::isfinite(v));
    }
}

} // namespace effectsinpatch_test
