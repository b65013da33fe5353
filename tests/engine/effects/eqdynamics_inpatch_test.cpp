/*
 * Runs each row of kModules through four checks: the effect is built by name inside a patch and
 * processes blocks without allocating, its state survives a patch round trip, its values clamp and
 * its property calls refuse bad input, and it keeps giving finite output while another thread
 * changes parameters. Every loop is driven by the table's counts and momentary row, so a new
 * module needs only a new row with its public and total parameter counts.
 */
#include "AllocationCounter.h"
#include "EqDynamicsRig.h"
#include "zelFourCC.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace eqdynamics_inpatch_test {

using namespace Zel::Q2;
using eqdyntest::builtInIndex;
using eqdyntest::InstanceRig;

namespace {

// One row per module. publicCount is checked against getNumParameters(false) and totalCount
// against getNumParameters(true), so rows such as Transient (5 of 10) and Decimator (16 of 17)
// have hidden parameters.
struct Module {
    const char* name;
    int32_t publicCount;
    int32_t totalCount;
    int32_t momentary = -1; // a trigger row whose value falls back to 0
};
// SurroundTester has no parameters at all, which is why the threaded test guards its modulo by
// totalCount.
constexpr Module kModules[] = {
    {"ThreeBandEQ", 8, 8},    {"GraphicEQ", 11, 11}, {"KillEQ", 10, 10},       {"Gate", 8, 8},
    {"DeEsser", 4, 4},        {"Transient", 5, 10},  {"SafetyLimiter", 2, 2}, {"Maximizer", 6, 6},
    {"Dyn3Compressor", 6, 6}, {"SurroundDownmix", 12, 12}, {"ChannelRouter", 6, 6}, {"SurroundTester", 0, 0},
    {"StereoPanTrim", 8, 8},  {"SurroundPan", 12, 12},
    {"StereoSurroundPan", 11, 11},
    {"Pumper", 9, 9, 8},        {"Decimator", 16, 17}, {"StereoWidth", 8, 8},
};

} // namespace

TEST(EqDynamicsModules, MadeByNameAsEffectsAndProcessInAPatch)
{
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        // A fresh rig per module, so one module's state never leaks into the next.
        InstanceRig rig;
        const int32_t index = builtInIndex(m.name);
        ASSERT_GE(index, 0);
        EXPECT_EQ(Q2Factory::getBuiltInCategory(index), Q2Factory::Effect);
        // The rig places the named effect as part 1 of the patch; the checks below read its type,
        // parameters and output through that index.
        Q2Patch* patch = rig.make(m.name);
        ASSERT_NE(patch, nullptr);
        ASSERT_STREQ(patch->getPartType(1), m.name);
        qxDSP* effect = patch->getPart(1);
        ASSERT_NE(dynamic_cast<Q2Effect*>(effect), nullptr);
        EXPECT_EQ(effect->getNumParameters(false), m.publicCount);
        EXPECT_EQ(effect->getNumParameters(true), m.totalCount);
        // One block is run before the no-allocation scope opens, so only the 64 blocks after it
        // are checked.
        rig.runBlock();
        std::vector<float> out;
        // Reserving 64 blocks of samples ahead lets runInto fill the vector inside the scope
        // without the vector itself allocating.
        out.reserve(size_t(64 * rig.block));
        {
            zel::test::NoAllocationScope noAllocation("instance blocks through the effect");
            rig.runInto(out, 64);
        }
        // Summing squares only proves that some non-zero sample came out; any non-finite sample
        // stops the loop first.
        double energy = 0.0;
        for (float v : out) {
            ASSERT_TRUE(std::isfinite(v));
            energy += double(v) * double(v);
        }
        EXPECT_GT(energy, 0.0) << "the signal reaches the output";
    }
}

// Non-default values survive the patch's state text; two patches loaded
// from it make the same output, sample for sample.
TEST(EqDynamicsModules, PatchStateRoundTripKeepsValuesAndOutput)
{
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        eqdyntest::expectStateRoundTrip(m.name);
    }
}

// -1 and 2 clamp to the ends; not-a-number keeps the value; indices past the
// table change nothing; unknown property ids and wrong lengths answer
// null or false.
TEST(EqDynamicsModules, ValuesClampIndicesAndPropertiesAreChecked)
{
    // The part is created straight from the factory, not inside a patch, so both registries are
    // filled first.
    registerEffectModules();
    Q2Factory::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        qxStreamInfo info;
        PartSlot slot;
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        qxDSP* effect = slot.part;
        // Each row is pushed below 0, above 1 and then to NaN. A momentary row reads 0 at the top,
        // and because NaN keeps the previous value, the NaN check expects the same top value as
        // the 2.0 check.
        for (int32_t i = 0; i < m.totalCount; ++i) {
            effect->setParameter(i, -1.0f);
            EXPECT_EQ(effect->getParameter(i), 0.0f) << i;
            const float top = i == m.momentary ? 0.0f : 1.0f;
            effect->setParameter(i, 2.0f);
            EXPECT_EQ(effect->getParameter(i), top) << i;
            effect->setParameter(i, std::numeric_limits<float>::quiet_NaN());
            EXPECT_EQ(effect->getParameter(i), top) << i;
        }
        // Both indices lie just outside 0..totalCount-1; the setters must ignore them, and reading
        // the index one past the end answers 0.
        effect->setParameter(-1, 0.5f);
        effect->setParameter(m.totalCount, 0.5f);
        EXPECT_EQ(effect->getParameter(m.totalCount), 0.0f);
        // size starts at 7 so the check below proves that an unknown property id writes 0 into it.
        int32_t size = 7;
        EXPECT_EQ(effect->getProperty(zel::fourCC("zzzz"), &size), nullptr);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(effect->getProperty(77, &size), nullptr);
        const int32_t four = 4;
        EXPECT_FALSE(effect->setProperty(zel::fourCC("zzzz"), &four, 4));
        EXPECT_FALSE(effect->setProperty(9, &four, 2)) << "wrong length";
        // Every value at an end still processes to finite output.
        // (Eight channel buffers, as a patch hands its parts.)
        std::vector<float> buffers[8];
        // All eight buffers are processed in place, alternating 0.5 and -0.25 by channel, with
        // every value left at its top end from the loop above; only channel 0 is checked for
        // finite output.
        float* channels[8];
        for (int c = 0; c < 8; ++c) {
            buffers[c].assign(300, c % 2 ? -0.25f : 0.5f);
            channels[c] = buffers[c].data();
        }
        uint32_t flags = 0;
        effect->process(channels, channels, 300, &flags, 0);
        for (float v : buffers[0])
            ASSERT_TRUE(std::isfinite(v));
    }
}

// The editor thread changes every parameter and reads the meters while the
// audio thread runs blocks (run under ThreadSanitizer locally).
TEST(EqDynamicsModules, ParameterChangesFromAnotherThreadDuringProcess)
{
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        // Blocks of 128 samples at 48 kHz, so 800 blocks run for about two seconds of audio while
        // the editor thread is busy.
        InstanceRig rig(128, 48000.0f);
        Q2Patch* patch = rig.make(m.name);
        ASSERT_NE(patch, nullptr);
        qxDSP* effect = patch->getPart(1);
        rig.runBlock();
        std::atomic<bool> stop{false};
        std::thread editor([&] {
            zel::Random15 random(5);
            int32_t size = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                // Without this guard a module with no parameters would take a modulo by zero.
                if (m.totalCount > 0) {
                    const uint32_t index = uint32_t(random.next() % uint32_t(m.totalCount));
                    patch->setPartParameterAt(1, int32_t(index), random.nextUnit());
                }
                // The editor also reads these property ids over and over, so meter and latency
                // reads race with processing; ids a module does not know just answer null.
                for (uint32_t id : {5u, 9u, 10u, 11u, zel::fourCC("metr"), zel::fourCC("met2"), zel::fourCC("rmtl"),
                                    zel::fourCC("omtl"), zel::fourCC("omtr"), zel::fourCC("ltcy")})
                    effect->getProperty(id, &size);
            }
        });
        for (int i = 0; i < 800; ++i)
            rig.runBlock();
        // The loop reads stop with relaxed order; the editor only has to see it eventually, and
        // join waits until it has.
        stop.store(true);
        editor.join();
        // Twenty more blocks after the editor stops show that no change left the effect in a
        // non-finite state.
        for (float v : rig.run(20))
            ASSERT_TRUE(std::isfinite(v));
    }
}

} // namespace eqdynamics_inpatch_test
