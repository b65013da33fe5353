/*
 * Checks six delay modules, each listed in kModules with its expected parameter table, row count
 * and the property id that empties its line. Every module is checked both straight from the
 * factory and playing inside a real instance's patch, and every test loops over kModules under
 * SCOPED_TRACE so a failure names the module. The tests cover registration and tables, sound at
 * fully wet and fully dry mix, patch XML round trips of non-default values, limiting of
 * out-of-range and NaN values, and parameter changes from a second thread while blocks run without
 * allocating.
 */
#include "../PatchTestParts.h"
#include "AllocationCounter.h"
#include "Delay.h"
#include "DiffuserDelay.h"
#include "DovrinDelay.h"
#include "DynamicDelay.h"
#include "EffectPatchRig.h"
#include "EffectSignals.h"
#include "EffectsLibrary.h"
#include "FinalDelay.h"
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

namespace delays_in_patch_test {

using namespace Zel::Q2;
using effecttest::InstanceRig;
using effecttest::PatchPtr;
using effecttest::Row;
using effecttest::otherValue;
using effecttest::expectValuesLimited;
using effecttest::stateOf;

namespace {

// NaN marks rows that have no plain range, such as choice rows; because NaN compares equal to
// nothing, these rows also fail the switch test in NonDefaultValuesSurviveThePatchXml.
constexpr float kNoPlain = NAN;

// Row i describes parameter i: id, display name, normalized default, plain minimum and maximum,
// option count and unit, then one more field; expectTable compares the created part against the
// rows in order.
const Row kDelayRows[] = {
    {0, "Mode", "Mode", 0.0f, kNoPlain, kNoPlain, 3, nullptr, 2},
    {1, "Sync", "Sync", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {2, "Time", "Delay", 0.3532f, kNoPlain, kNoPlain, 17, nullptr, 0},
    {3, "Feedback", "Feedback", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {4, "Ratio", "L/R Ratio", 0.5f, 0.0f, 100.0f, 0, nullptr, 0},
    {5, "Width", "Width", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {6, "LowCut", "Low Cut", 0.0f, 20.0f, 1000.0f, 0, "Hz", 0},
    {7, "HighCut", "High Cut", 1.0f, 1000.0f, 20000.0f, 0, "Hz", 0},
    {8, "Mix", "Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0},
};
// Same leading rows as Delay, but three Env rows sit at 8 to 10, so Mix moves to index 11 and
// anything indexing by position must follow this table.
const Row kDynamicDelayRows[] = {
    {0, "Mode", "Mode", 0.0f, kNoPlain, kNoPlain, 3, nullptr, 0},
    {1, "Sync", "Sync", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {2, "Time", "Delay", 0.3532f, kNoPlain, kNoPlain, 17, nullptr, 0},
    {3, "Feedback", "Feedback", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {4, "Ratio", "Ratio", 0.5f, 0.0f, 100.0f, 0, nullptr, 0},
    {5, "Width", "Width", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {6, "LowCut", "Low Cut", 0.0f, 20.0f, 1000.0f, 0, "Hz", 0},
    {7, "HighCut", "High Cut", 1.0f, 1000.0f, 20000.0f, 0, "Hz", 0},
    {8, "EnvFbk", "Env > Fbk", 0.25f, -100.0f, 100.0f, 0, "%", 0},
    {9, "EnvMix", "Env > Mix", 0.0f, -100.0f, 100.0f, 0, "%", 0},
    {10, "EnvRate", "Env Rate", 0.5f, 0.01f, 1.0f, 0, "s", 0},
    {11, "Mix", "Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0},
};
const Row kFinalDelayRows[] = {
    {0, "Ratio", "Ratio", 0.5f, 0.0f, 100.0f, 0, nullptr, 0},
    {1, "Sync", "Delay Sync", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {2, "Time", "Delay Time", 0.44f, kNoPlain, kNoPlain, 20, nullptr, 0},
    {3, "Feedback", "Feedback", 0.4f, 0.0f, 100.0f, 0, "%", 0},
    {4, "FdbkFilterFreq", "Fdbk Damp", 1.0f, 55.0f, 20000.0f, 0, "Hz", 0},
    {5, "FdbkFilterReso", "Fdbk Reso", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {6, "FdbkResoFreq", "Fdbk Reso Freq", 0.5f, 100.0f, 10000.0f, 0, "Hz", 0},
    {7, "LowCut", "Low Cut", 0.0f, 20.0f, 1000.0f, 0, "Hz", 0},
    {8, "Width", "Width", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {9, "Mix", "Delay Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0},
};
const Row kDiffuserRows[] = {
    {0, "Mix", "Mix", 0.4f, 0.0f, 100.0f, 0, "%", 0},
    {1, "Delay", "Delay", 0.4f, kNoPlain, kNoPlain, 17, nullptr, 0},
    {2, "Fdbk", "Feedback", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {3, "HiDamp", "High Damp", 0.35f, 0.0f, 100.0f, 0, "%", 0},
    {4, "Diffusion", "Diffusion", 0.4f, 0.0f, 100.0f, 0, "%", 0},
};
const Row kDiffusorMkiiRows[] = {
    {0, "Mix", "Mix", 0.4f, 0.0f, 100.0f, 0, "%", 0},
    {1, "Sync", "Sync", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {2, "Delay", "Delay", 0.4f, kNoPlain, kNoPlain, 17, nullptr, 0},
    {3, "Fdbk", "Feedback", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {4, "HiDamp", "High Damp", 0.35f, 0.0f, 100.0f, 0, "%", 0},
    {5, "LoCut", "Low Cut", 0.0f, 20.0f, 1000.0f, 0, "Hz", 0},
    {6, "Pan", "Pan", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {7, "Width", "Width", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {8, "Diffusion", "Diffusion", 0.4f, 0.0f, 100.0f, 0, "%", 0},
};
// Here Mode is a 0 to 1 switch, the cut rows are percentages rather than Hz, and Mix defaults to
// 0, so a fresh part passes its input unchanged.
const Row kDovrinRows[] = {
    {0, "Mode", "Delay Ping-Pong", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {1, "Sync", "Delay Sync", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {2, "Time", "Delay Time", 0.44f, kNoPlain, kNoPlain, 20, nullptr, 0},
    {3, "Feedback", "Delay Feedback", 0.4f, 0.0f, 100.0f, 0, "%", 0},
    {4, "LowCut", "Delay Low Cut", 0.1f, 0.0f, 100.0f, 0, "%", 0},
    {5, "HighCut", "Delay High Cut", 0.7f, 0.0f, 100.0f, 0, "%", 0},
    {6, "Mix", "Delay Mix", 0.0f, 0.0f, 100.0f, 0, "%", 0},
};

// One module under test; count must equal the length of its rows array, because the tests read
// rows[i] for every i below it.
struct Module {
    const char* name;
    const Row* rows;
    int32_t count;
    // Property ids that empty the line; 0 for none.
    uint32_t clearProperty;
};
// Only FinalDelay and DovrinDelay carry a clear property id, so
// ParameterChangesFromAnotherThreadDuringProcess sends clears only to those two.
const Module kModules[] = {
    {"Delay", kDelayRows, 9, 0},
    {"DynamicDelay", kDynamicDelayRows, 12, 0},
    {"FinalDelay", kFinalDelayRows, 10, FinalDelay::kClearProperty},
    {"DiffuserDelay", kDiffuserRows, 5, 0},
    {"DiffusorDelayMKII", kDiffusorMkiiRows, 9, 0},
    {"DovrinDelay", kDovrinRows, 7, DovrinDelay::kClearProperty},
};

// Linear search of the factory's built-in names by exact strcmp; returns -1 when the name is
// absent, which the caller's ASSERT_GE turns into a failure.
int32_t builtInIndex(const char* name)
{
    for (int32_t i = 0; i < Q2Factory::getBuiltInCount(); ++i)
        if (std::strcmp(Q2Factory::getBuiltInName(i), name) == 0)
            return i;
    return -1;
}

} // namespace

TEST(DelayModules, RegisteredAsEffectsThatGetNoMidi)
{
    registerEffectModules();
    Q2Factory::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        const int32_t index = builtInIndex(m.name);
        ASSERT_GE(index, 0);
        EXPECT_EQ(Q2Factory::getBuiltInCategory(index), Q2Factory::Effect);
        EXPECT_TRUE(Q2Factory::canCreate(m.name));
        qxStreamInfo info;
        PartSlot slot;
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        // A delay part must not be marked to receive MIDI, and must be a Q2Effect behind its qxDSP
        // interface.
        EXPECT_FALSE(slot.receivesMidi);
        EXPECT_NE(dynamic_cast<Q2Effect*>(slot.part), nullptr);
        // count is passed as both the total and the public row count, so every delay row is
        // expected to be public.
        effecttest::expectTable(*slot.part, m.rows, m.count, m.count, m.name);
    }
}

TEST(DelayModules, ProcessBehindASignalPartInsideAPatch)
{
    // One rig serves all modules; each pass removes its patch before the next module's patch is
    // loaded.
    InstanceRig rig;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        // Fully wet, nothing has come back yet: silence. Fully dry: the tone.
        for (float mix : {1.0f, 0.0f}) {
            PatchPtr made = rig.load(InstanceRig::patchXml(m.name, "<Mix>" + std::to_string(mix) + "</Mix>"));
            ASSERT_TRUE(made);
            // Part 0 is the signal part that feeds the tone; part 1 must be the delay under test.
            ASSERT_EQ(made->getPartCount(), 2);
            EXPECT_STREQ(made->getPartType(1), m.name);
            Q2Patch* patch = rig.play(std::move(made));
            float loudest = 0.0f;
            zel::test::NoAllocationScope noAllocation("instance blocks with the delay");
            for (int32_t i = 0; i < 6; ++i)
                loudest = std::max(loudest, rig.block());
            if (mix == 1.0f)
                EXPECT_LT(loudest, 1e-3f);
            else
                EXPECT_GT(loudest, 0.1f);
            rig.instance->removePatch(patch, true);
        }
    }
}

TEST(DelayModules, NonDefaultValuesSurviveThePatchXml)
{
    InstanceRig rig;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        PatchPtr patch = rig.load(InstanceRig::patchXml(m.name));
        ASSERT_TRUE(patch);
        qxDSP* part = patch->getPart(1);
        // Switches first: they decide the type of the time rows.
        auto isSwitch = [&m](int32_t i) {
            // A switch is a row with no options and a plain range of exactly 0 to 1, such as Sync
            // or Dovrin's Mode; rows with NaN ranges never qualify.
            return m.rows[i].options == 0 && m.rows[i].plainMin == 0.0f && m.rows[i].plainMax == 1.0f;
        };
        // Each switch goes to 1 minus its default, e.g. Sync from 1.0 to 0.0, before any time row
        // is given its other value.
        for (int32_t i = 0; i < m.count; ++i)
            if (isSwitch(i))
                part->setParameter(i, 1.0f - m.rows[i].defaultValue);
        std::vector<float> set(size_t(m.count));
        for (int32_t i = 0; i < m.count; ++i) {
            // otherValue picks a non-default value for every other row; the value the part reports
            // back is what gets stored, since that is what the patch state must reproduce.
            if (!isSwitch(i))
                part->setParameter(i, otherValue(*part, i));
            set[size_t(i)] = part->getParameter(i);
            // A row left at its default would make the round trip prove nothing for it, so each
            // must differ.
            EXPECT_NE(set[size_t(i)], m.rows[i].defaultValue) << m.rows[i].id;
        }
        // The patch is serialized and the text loaded into a fresh patch; each parameter must come
        // back within 1e-5, and the XML is printed with any failure.
        const std::string xml = stateOf(*patch);
        PatchPtr again = rig.load(xml);
        ASSERT_TRUE(again);
        for (int32_t i = 0; i < m.count; ++i)
            EXPECT_NEAR(again->getPart(1)->getParameter(i), set[size_t(i)], 1e-5f) << m.rows[i].id << "\n" << xml;
    }
}

TEST(DelayModules, OutOfRangeValuesAreLimitedAndNaNIsIgnored)
{
    registerEffectModules();
    Q2Factory::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        qxStreamInfo info;
        info.setSampleRate(48000.0f);
        PartSlot slot;
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        qxDSP* part = slot.part;
        part->prepare(&info);
        expectValuesLimited(*part, m.count);
        // After the limited values, a 512-frame block of constant 0.1 on both channels is
        // processed in place, the same arrays given as input and output; only the left channel is
        // checked.
        std::vector<float> l(512, 0.1f), r(512, 0.1f);
        float* channels[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        part->process(channels, channels, 512, &flags, 0);
        for (float v : l)
            ASSERT_TRUE(std::isfinite(v));
    }
}

// The editor thread changes every parameter, switches sync and asks for
// clears while the audio thread runs blocks (run under ThreadSanitizer).
TEST(DelayModules, ParameterChangesFromAnotherThreadDuringProcess)
{
    InstanceRig rig;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        Q2Patch* patch = rig.play(rig.load(InstanceRig::patchXml(m.name, "<Mix>0.5</Mix>")));
        qxDSP* effect = patch->getPart(1);
        rig.block();
        std::atomic<bool> stop{false};
        std::thread editor([&] {
            zel::Random15 random(11);
            while (!stop.load(std::memory_order_relaxed)) {
                // Index in 0 to count minus 1; each loop sets a random row to a random unit value
                // and reads its descriptor, which a switch row may have just retyped.
                const int32_t index = int32_t(random.next() % uint32_t(m.count));
                effect->setParameter(index, random.nextUnit());
                effect->getParameterDescriptor(index);
                // About one loop in 64, modules with a clear property get it with no data, and
                // DynamicDelay gets the PTCC property the same way.
                if (m.clearProperty && random.next() % 64 == 0)
                    effect->setProperty(m.clearProperty, nullptr, 0);
                if (std::strcmp(m.name, "DynamicDelay") == 0 && random.next() % 64 == 0)
                    effect->setProperty(zel::fourCC("PTCC"), nullptr, 0);
            }
        });
        {
            zel::test::NoAllocationScope noAllocation("blocks while another thread changes values");
            for (int i = 0; i < 600; ++i)
                rig.block();
        }
        // The stop flag ends the editor loop, and join waits for it before the last 20 blocks,
        // which must all return finite values.
        stop.store(true);
        editor.join();
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(std::isfinite(rig.block()));
        rig.instance->removePatch(patch, true);
    }
}

} // namespace delays_in_patch_test
