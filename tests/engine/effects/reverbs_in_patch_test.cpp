/*
 * Checks four reverb modules, each listed in kModules with its expected parameter table. They are
 * tested both as bare parts made by Q2Factory and as the second part of a patch loaded through
 * effecttest::InstanceRig. Every test walks kModules and labels failures with SCOPED_TRACE. The
 * tests cover creation and the descriptor table, allocation-free processing behind a signal part,
 * survival of non-default values through the patch XML, limiting of out-of-range and NaN values
 * followed by 200 blocks of finite output, and parameter changes made from another thread while
 * blocks run.
 */
#include "AllocationCounter.h"
#include "EconomyReverb.h"
#include "EffectPatchRig.h"
#include "EffectSignals.h"
#include "EffectsLibrary.h"
#include "NonLinearReverb.h"
#include "Q2Instance.h"
#include "zelFourCC.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace reverbs_in_patch_test {

using namespace Zel::Q2;
using effecttest::InstanceRig;
using effecttest::PatchPtr;
using effecttest::Row;
using effecttest::otherValue;
using effecttest::expectValuesLimited;
using effecttest::expectNonDefaultsSurviveXml;
using effecttest::stateOf;

namespace {

const Row kEconomyRows[] = {
    {0, "PreDelay", "Pre-Delay", 0.0f, 0.0f, 250.0f, 0, "ms", 0},
    {1, "RevTime", "Time", 0.5f, 0.5f, 10.0f, 0, "s", 0},
    {2, "LowCut", "Low Cut", 0.5f, 20.0f, 1000.0f, 0, "Hz", 0},
    {3, "HighCut", "High Cut", 0.75f, 1000.0f, 20000.0f, 0, "Hz", 0},
    {4, "Damping", "Damping", 0.75f, 1000.0f, 20000.0f, 0, "Hz", 0},
    {5, "Size", "Size", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {6, "Width", "Width", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {7, "Mix", "Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0},
};

// Expected NonLinearReverb descriptors. Shape is the only row here with NAN bounds, a null unit
// and 2 in the seventh field, unlike the ranged rows.
const Row kNonLinearRows[] = {
    {0, "DryDelay", "Dry Delay", 0.0f, 0.0f, 1500.0f, 0, "ms", 0},
    {1, "PreDelay", "Pre-Delay", 0.0f, 0.0f, 250.0f, 0, "ms", 0},
    {2, "RevTime", "Time", 0.5f, 0.0f, 1000.0f, 0, "ms", 0},
    {3, "Diffusion", "Diffusion", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {4, "LowCut", "Low Cut", 0.5f, 20.0f, 1000.0f, 0, "Hz", 0},
    {5, "HighCut", "High Cut", 0.75f, 1000.0f, 20000.0f, 0, "Hz", 0},
    {6, "Width", "Width", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {7, "Shape", "Shape", 0.0f, NAN, NAN, 2, nullptr, 0},
    {8, "Mix", "Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0},
};

const Row kSpringRows[] = {
    {0, "PreDelay", "Pre Delay", 0.1f, 0.0f, 250.0f, 0, "ms", 0},
    {1, "RevTime", "Time", 0.6f, 1.0f, 10.0f, 0, "s", 0},
    {2, "LowCut", "Low Cut", 0.5f, 20.0f, 1000.0f, 0, "Hz", 0},
    {3, "Diffusion", "Diffusion", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {4, "Width", "Width", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {5, "Mix", "Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0},
};

// Expected SurroundReverb descriptors. All 17 rows are listed, but kModules gives this module a
// public count of 8, so expectTable receives both numbers and indices 8..16 lie outside the public
// count.
const Row kSurroundRows[] = {
    {0, "PreDelay", "Pre-Delay", 0.0f, 0.0f, 250.0f, 0, "ms", 0},
    {1, "ERGain", "ER/Tail Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {2, "RoomSize", "Room Size", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {3, "RTimeMain", "Rev Time", 0.5f, 0.45f, 144.0f, 0, "s", 0},
    {4, "RTimeHigh", "Rev Time High", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {5, "RTFreqHigh", "Rev Freq High", 0.5f, 2000.0f, 20000.0f, 0, "Hz", 0},
    {6, "HighCut", "High Cut", 0.75f, 1000.0f, 20000.0f, 0, "Hz", 0},
    {7, "Mix", "Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {8, "InWidth", "Input Width", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {9, "ERType", "ER Type", 0.0f, NAN, NAN, 16, nullptr, 0},
    {10, "ERSpread", "ER Length", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {11, "ReverbDelay", "Reverb Delay", 0.0f, 0.0f, 250.0f, 0, "ms", 0},
    {12, "Density", "Density", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {13, "Ambience", "Ambience", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {14, "RTimeLow", "Rev Time Low", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {15, "RTFreqLow", "Rev Freq Low", 0.5f, 20.0f, 2000.0f, 0, "Hz", 0},
    {16, "OutWidth", "Output Width", 0.5f, -100.0f, 100.0f, 0, "%", 0},
};

// Ties a module name to its table. count must equal the table's length, because the tests pass it
// as the number of rows and pick parameter indices in 0..count-1. publicCount only goes to
// expectTable, and it is below count only for SurroundReverb.
struct Module {
    const char* name;
    const Row* rows;
    int32_t count;
    int32_t publicCount;
};
const Module kModules[] = {
    {"EconomyReverb", kEconomyRows, 8, 8},
    {"NonLinearReverb", kNonLinearRows, 9, 9},
    {"SpringReverb", kSpringRows, 6, 6},
    {"SurroundReverb", kSurroundRows, 17, 8},
};

} // namespace

// Each name must be known to the factory and must yield a non-null part that is a Q2Effect, takes
// no MIDI and matches its table.
TEST(ReverbModules, CreatedByNameWithTheirTables)
{
    registerEffectModules();
    Q2Factory::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(Q2Factory::canCreate(m.name));
        qxStreamInfo info;
        PartSlot slot;
        // The part is made with a null third argument and a default qxStreamInfo. No prepare call
        // follows, so the table check sees an unprepared part.
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        EXPECT_FALSE(slot.receivesMidi);
        EXPECT_NE(dynamic_cast<Q2Effect*>(slot.part), nullptr);
        effecttest::expectTable(*slot.part, m.rows, m.count, m.publicCount, m.name);
    }
}

// Each module runs fully wet and fully dry behind the signal part. The loudest of 24 blocks must
// exceed a threshold chosen by the mix.
TEST(ReverbModules, ProcessBehindASignalPartInsideAPatch)
{
    InstanceRig rig;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        for (float mix : {1.0f, 0.0f}) {
            PatchPtr made = rig.load(InstanceRig::patchXml(m.name, "<Mix>" + std::to_string(mix) + "</Mix>"));
            ASSERT_TRUE(made);
            ASSERT_EQ(made->getPartCount(), 2);
            EXPECT_STREQ(made->getPartType(1), m.name);
            Q2Patch* patch = rig.play(std::move(made));
            float loudest = 0.0f;
            {
                // Any heap allocation during these 24 blocks fails the test, including allocations
                // in the first blocks after play.
                zel::test::NoAllocationScope noAllocation("instance blocks with the reverb");
                for (int32_t i = 0; i < 24; ++i)
                    loudest = std::max(loudest, rig.block());
            }
            // Dry: the tone itself; wet: the reverberated tone.
            EXPECT_GT(loudest, mix == 0.0f ? 0.1f : 1e-3f);
            EXPECT_TRUE(std::isfinite(loudest));
            rig.instance->removePatch(patch, true);
        }
    }
}

TEST(ReverbModules, NonDefaultValuesSurviveThePatchXml)
{
    InstanceRig rig;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        expectNonDefaultsSurviveXml(rig, m.name);
    }
}

// Bare parts are created at 48000 Hz with 512-frame blocks. Values are first checked for limiting,
// then 200 blocks of constant input must stay finite on every channel.
TEST(ReverbModules, OutOfRangeValuesAreLimitedAndNaNIsIgnored)
{
    registerEffectModules();
    Q2Factory::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        qxStreamInfo info;
        info.setSampleRate(48000.0f);
        info.setBlockSize(512);
        PartSlot slot;
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        qxDSP* part = slot.part;
        part->prepare(&info);
        expectValuesLimited(*part, m.count);
        // A patch hands every part all of its channel buffers.
        std::vector<float> buffers[kMaxProcessChannels];
        float* channels[kMaxProcessChannels];
        // Buffers are refilled with 0.1 before each block. process receives the same arrays as
        // input and output, so without the refill each block's output would become the next
        // block's input.
        for (int32_t b = 0; b < 200; ++b) {
            for (int32_t c = 0; c < kMaxProcessChannels; ++c) {
                buffers[c].assign(512, 0.1f);
                channels[c] = buffers[c].data();
            }
            uint32_t flags = 0;
            part->process(channels, channels, 512, &flags, 0);
            for (const std::vector<float>& channel : buffers)
                for (float v : channel)
                    ASSERT_TRUE(std::isfinite(v));
        }
    }
}

// The editor thread changes every parameter and now and then asks for fully
// wet while the audio thread runs blocks (run under ThreadSanitizer).
TEST(ReverbModules, ParameterChangesFromAnotherThreadDuringProcess)
{
    InstanceRig rig;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        Q2Patch* patch = rig.play(rig.load(InstanceRig::patchXml(m.name, "<Mix>0.5</Mix>")));
        qxDSP* effect = patch->getPart(1);
        // One block runs before the editor thread starts, so the random changes land on a part
        // that has already processed audio.
        rig.block();
        std::atomic<bool> stop{false};
        std::thread editor([&] {
            // The fixed seed 23 gives the same sequence of indices and values on every run.
            zel::Random15 random(23);
            while (!stop.load(std::memory_order_relaxed)) {
                // The index lies in 0..count-1, so for SurroundReverb all 17 parameters are
                // touched, not only the 8 public ones.
                const int32_t index = int32_t(random.next() % uint32_t(m.count));
                effect->setParameter(index, random.nextUnit());
                // About one iteration in 64 also sends PTCC, with no data and size 0.
                if (random.next() % 64 == 0)
                    effect->setProperty(zel::fourCC("PTCC"), nullptr, 0);
            }
        });
        {
            zel::test::NoAllocationScope noAllocation("blocks while another thread changes values");
            for (int i = 0; i < 400; ++i)
                rig.block();
        }
        stop.store(true);
        editor.join();
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(std::isfinite(rig.block()));
        rig.instance->removePatch(patch, true);
    }
}

} // namespace reverbs_in_patch_test
