// The drive and character effects inside a real instance's patch: made by
// name behind a signal part, their tables, patch-state round trips, limited
// values, unknown properties, and blocks that allocate nothing while
// another thread changes values.
#include "AllocationCounter.h"
#include "EffectSignals.h"
#include "EqDynamicsRig.h"
#include "zelFourCC.h"
#include "zelPluginInterfaces.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace drive_in_patch_test {

using namespace Zel::Q2;
using effecttest::Row;
using eqdyntest::builtInIndex;
using eqdyntest::InstanceRig;

namespace {

// NaN marks rows with no plain range: choice lists, rows with no options such as Stereo, Wah or
// Solo, and dB rows such as OutputGain and Level.
constexpr float kNoPlain = NAN;

// Rows are index, id, display name, normalized default, plain minimum and maximum, option count
// and unit, then one more field; row i must match parameter i of the created part.
const Row kDistortionRows[] = {
    {0, "Mode", "Mode", 0.0f, kNoPlain, kNoPlain, 3, nullptr, 2},
    {1, "PreShape", "Pre-Shape", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {2, "Drive", "Drive", 0.5f, 0.0f, 60.0f, 0, "dB", 0},
    {3, "Headroom", "Threshold", 0.5f, -20.0f, 0.0f, 0, "dB FS", 0},
    {4, "Bias", "Edge", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {5, "HighCut", "High Cut", 1.0f, 1000.0f, 20000.0f, 0, "Hz", 0},
    {6, "Output", "Output", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {7, "Stereo", "Stereo", 0.0f, kNoPlain, kNoPlain, 0, nullptr, 0},
    {8, "Mix", "Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
};
// Three choice rows lead, with 2, 23 and 6 options.
const Row kSaturationRows[] = {
    {0, "FilterType", "Filter Mode", 0.0f, kNoPlain, kNoPlain, 2, nullptr, 2},
    {1, "FilterAlgorithm", "Filter Type", 0.0f, kNoPlain, kNoPlain, 23, nullptr, 2},
    {2, "DistortionMode", "Saturation Type", 1.0f, kNoPlain, kNoPlain, 6, nullptr, 2},
    {3, "DistortionGain", "Saturation Drive", 0.0f, 0.0f, 12.0f, 0, "dB", 0},
    {4, "CutoffFrequency", "Cutoff Frequency", 1.0f, 55.0f, 20000.0f, 0, "Hz", 0},
    {5, "ResonanceFactor", "Resonance Factor", 0.1f, 0.707f, 20.0f, 0, nullptr, 0},
    {6, "OutputGain", "Output Gain", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
};
// 24 rows, of which the module entry counts 12 as public; both numbers go to expectTable.
const Row kAmpRows[] = {
    {0, "Drive", "Drive", 0.0f, 0.0f, 11.0f, 0, nullptr, 0},
    {1, "SoftClip", "Soft Clip", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {2, "TopBoost", "Top Boost", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {3, "Bias", "Edge", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {4, "Feedback", "Feedback", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {5, "Bass", "Bass", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
    {6, "Mid", "Mid", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
    {7, "MidFreq", "Mid Freq", 0.5f, 250.0f, 4000.0f, 0, "Hz", 0},
    {8, "Treble", "Treble", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
    {9, "Output", "Output", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
    {10, "CabModel", "Cab Model", 0.1f, kNoPlain, kNoPlain, 11, nullptr, 0},
    {11, "Stereo", "Mode", 0.0f, kNoPlain, kNoPlain, 2, nullptr, 0},
    {12, "LowF", "Low Freq", 0.25f, 0.0f, 100.0f, 0, "%", 0},
    {13, "LowQ", "Low Q", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {14, "MidF", "Mid Freq", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {15, "MidQ", "Mid Q", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {16, "MidG", "Mid Gain", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
    {17, "MidShelf", "Mid Shelf", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
    {18, "Comb1", "Comb 1", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {19, "Comb2", "Comb 2", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {20, "CombMix", "Comb Mix", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
    {21, "HighF", "High Freq", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {22, "HighQ", "High Q", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {23, "Trim", "Trim", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
};
// Four rows, each with a plain range; TubeDrive has no Mix row.
const Row kTubeRows[] = {
    {0, "Drive", "Drive", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {1, "Headroom", "Headroom", 0.5f, -30.0f, 0.0f, 0, "dB", 0},
    {2, "Saturation", "Saturation", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {3, "Output", "Output", 0.5f, -20.0f, 20.0f, 0, "dB", 0},
};
// ModMode at index 15 decides the type of ModRate at 16: RateRowsArePerInstance expects ModRate's
// 16 options to become none once ModMode is set to 1.0.
const Row kFuzzWahRows[] = {
    {0, "Mix", "Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {1, "Order", "Order", 0.0f, kNoPlain, kNoPlain, 2, nullptr, 0},
    {2, "Fuzz", "Fuzz", 0.0f, kNoPlain, kNoPlain, 0, nullptr, 0},
    {3, "FuzzMix", "Fuzz Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {4, "Drive", "Drive", 0.5f, 0.0f, 40.0f, 0, "dB", 0},
    {5, "Tone", "Tone", 0.5f, 1000.0f, 10000.0f, 0, "Hz", 0},
    {6, "Output", "Output", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {7, "Wah", "Wah", 1.0f, kNoPlain, kNoPlain, 0, nullptr, 0},
    {8, "WahMix", "Wah Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {9, "Pedal", "Pedal", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {10, "MinFreq", "Min Freq", 0.49f, 50.0f, 4000.0f, 0, "Hz", 0},
    {11, "MaxFreq", "Max Freq", 0.85f, 50.0f, 4000.0f, 0, "Hz", 0},
    {12, "MinReso", "Min Reso", 0.55f, 0.0f, 100.0f, 0, "%", 0},
    {13, "MaxReso", "Max Reso", 0.33f, 0.0f, 100.0f, 0, "%", 0},
    {14, "FilterMode", "Filter Mode", 0.5f, kNoPlain, kNoPlain, 3, nullptr, 0},
    {15, "ModMode", "Mod Mode", 0.0f, kNoPlain, kNoPlain, 2, nullptr, 0},
    {16, "ModRate", "Rate", 0.75f, kNoPlain, kNoPlain, 16, nullptr, 0},
    {17, "ModDepth", "Depth", 0.5f, -100.0f, 100.0f, 0, "%", 0},
};
// LfoRate at 8 starts with a plain range and no options; setting LfoSync at 9 to 1.0 gives it 16
// options.
const Row kVintageFilterRows[] = {
    {0, "Mode", "Mode", 0.0f, kNoPlain, kNoPlain, 5, nullptr, 2},
    {1, "Cutoff", "Cutoff", 0.5f, 20.0f, 20000.0f, 0, "Hz", 0},
    {2, "Resonance", "Resonance", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {3, "Fat", "Fat", 0.5f, 0.0f, 200.0f, 0, "%", 0},
    {4, "EnvDepth", "Env Depth", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {5, "Attack", "Attack", 0.1f, 0.01f, 10.0f, 0, "s", 0},
    {6, "Release", "Release", 0.25f, 0.01f, 10.0f, 0, "s", 0},
    {7, "LfoDepth", "LFO Depth", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {8, "LfoRate", "LFO Rate", 0.5f, 0.01f, 10.0f, 0, nullptr, 0},
    {9, "LfoSync", "LFO Sync", 0.0f, kNoPlain, kNoPlain, 0, nullptr, 0},
    {10, "Output", "Output", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
};
const Row kVinylRows[] = {
    {0, "Drive", "Drive", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {1, "Freq", "Freq", 0.5f, 50.0f, 5000.0f, 0, "Hz", 0},
    {2, "Reso", "Reso", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {3, "Saturation", "Saturation", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {4, "Wide", "Wide", 1.0f, kNoPlain, kNoPlain, 0, nullptr, 0},
    {5, "Noise", "Noise Level", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {6, "Density", "Density", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {7, "Tone", "Tone", 1.0f, 3500.0f, 14000.0f, 0, "Hz", 0},
    {8, "Pops", "Pops", 0.33f, 0.0f, 100.0f, 0, "%", 0},
    {9, "Hold", "Hold", 0.334f, 0.01f, 10.0f, 0, "s", 0},
    {10, "Release", "Release", 0.667f, 0.01f, 10.0f, 0, "s", 0},
};
const Row kDiodeClipRows[] = {
    {0, "InHP", "Input HP", 0.5f, 200.0f, 800.0f, 0, "Hz", 0},
    {1, "EnvRate", "Env Speed", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {2, "OutHP", "Output HP", 1.0f / 3.0f, 1000.0f, 4000.0f, 0, "Hz", 0},
    {3, "OutLP", "Output LP", 0.4f, 2000.0f, 12000.0f, 0, "Hz", 0},
    {4, "Wide", "Wide", 0.0f, kNoPlain, kNoPlain, 0, nullptr, 0},
    {5, "Solo", "Solo", 0.0f, kNoPlain, kNoPlain, 0, nullptr, 0},
    {6, "Oversampling", "Oversampling", 1.0f, kNoPlain, kNoPlain, 0, nullptr, 0},
    {7, "Level", "Level", 0.5f, kNoPlain, kNoPlain, 0, "dB", 0},
};

// count is every parameter the part has and publicCount how many of them are public; the two
// differ only for AmpSimulator.
struct Module {
    const char* name;
    const Row* rows;
    int32_t count;
    int32_t publicCount;
    // Compared with the factory's built-in category; AmpSimulator is the only KeyedEffect here.
    int32_t category;
};
const Module kModules[] = {
    {"Distortion", kDistortionRows, 9, 9, Q2Factory::Effect},
    {"SaturationFilter", kSaturationRows, 7, 7, Q2Factory::Effect},
    {"AmpSimulator", kAmpRows, 24, 12, Q2Factory::KeyedEffect},
    {"TubeDrive", kTubeRows, 4, 4, Q2Factory::Effect},
    {"FuzzWah", kFuzzWahRows, 18, 18, Q2Factory::Effect},
    {"VintageFilter", kVintageFilterRows, 11, 11, Q2Factory::Effect},
    {"Vinyl", kVinylRows, 11, 11, Q2Factory::Effect},
    {"DiodeClip", kDiodeClipRows, 8, 8, Q2Factory::Effect},
};
} // namespace

TEST(DriveModules, CreatedByNameWithTheirTables)
{
    registerEffectModules();
    Q2Factory::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        // builtInIndex comes from eqdyntest here, not from this file.
        const int32_t index = builtInIndex(m.name);
        ASSERT_GE(index, 0);
        EXPECT_EQ(Q2Factory::getBuiltInCategory(index), m.category);
        qxStreamInfo info;
        PartSlot slot;
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        // Every drive module must be a Q2Effect behind its qxDSP interface.
        EXPECT_NE(dynamic_cast<Q2Effect*>(slot.part), nullptr);
        effecttest::expectTable(*slot.part, m.rows, m.count, m.publicCount, m.name);
    }
}

TEST(DriveModules, ProcessBehindASignalPartInsideAPatch)
{
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        // A fresh rig per module, so nothing from an earlier effect carries over.
        InstanceRig rig;
        Q2Patch* patch = rig.make(m.name);
        ASSERT_NE(patch, nullptr);
        // Part 1 must be the named effect, with part 0 the signal part feeding it.
        ASSERT_STREQ(patch->getPartType(1), m.name);
        rig.runBlock();
        std::vector<float> out;
        // Room for 64 blocks is reserved before the scope, so collecting output inside it needs no
        // new allocation.
        out.reserve(size_t(64 * rig.block));
        {
            zel::test::NoAllocationScope noAllocation("instance blocks through the effect");
            rig.runInto(out, 64);
        }
        // Energy is summed in double, and any NaN or infinite sample fails before the sum is
        // checked.
        double energy = 0.0;
        for (float v : out) {
            ASSERT_TRUE(std::isfinite(v));
            energy += double(v) * double(v);
        }
        // 1e-3 of summed squares over 64 blocks is enough to show the signal part's tone gets
        // through the effect.
        EXPECT_GT(energy, 1e-3) << "the signal reaches the output";
    }
}

// Non-default values survive the patch's state text; two patches loaded
// from it make the same output, sample for sample (the vinyl noise starts
// from the same seed in every instance).
TEST(DriveModules, PatchStateRoundTripKeepsValuesAndOutput)
{
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        // A synced rate is stored as its note text, which the row can only
        // read once the sync switch after it is loaded: keep it free.
        eqdyntest::expectStateRoundTrip(m.name, "LfoSync");
    }
}

// -1 and 2 clamp to the ends; not-a-number keeps the value; indices past the
// table change nothing; unknown property ids answer false; every value at an
// end still processes to finite output.
TEST(DriveModules, ValuesClampIndicesAndPropertiesAreChecked)
{
    registerEffectModules();
    Q2Factory::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        qxStreamInfo info;
        // The part is made for 44.1 kHz and 256-frame blocks; the blocks processed below ask for
        // 700 frames.
        info.setSampleRate(44100.0f);
        info.setBlockSize(256);
        PartSlot slot;
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        qxDSP* effect = slot.part;
        for (int32_t i = 0; i < m.count; ++i) {
            SCOPED_TRACE(m.rows[i].id);
            effect->setParameter(i, -1.0f);
            EXPECT_EQ(effect->getParameter(i), 0.0f);
            effect->setParameter(i, 2.0f);
            EXPECT_EQ(effect->getParameter(i), 1.0f);
            effect->setParameter(i, std::numeric_limits<float>::quiet_NaN());
            EXPECT_EQ(effect->getParameter(i), 1.0f);
        }
        effect->setParameter(-1, 0.5f);
        effect->setParameter(m.count, 0.5f);
        EXPECT_EQ(effect->getParameter(m.count), 0.0f);
        // Reading past the table gives 0 and a null descriptor.
        EXPECT_EQ(effect->getParameterDescriptor(m.count), nullptr);
        const int32_t four = 4;
        // Unknown ids are refused even with a 4-byte payload; the size handed to getProperty
        // starts at 7 and is not checked afterwards.
        EXPECT_FALSE(effect->setProperty(zel::fourCC("zzzz"), &four, 4));
        EXPECT_FALSE(effect->setProperty(9, &four, 4));
        int32_t size = 7;
        EXPECT_EQ(effect->getProperty(zel::fourCC("zzzz"), &size), nullptr);
        // Eight channel buffers, as a patch hands its parts; a block longer
        // than the prepared one, and every value at both ends.
        for (float end : {1.0f, 0.0f}) {
            // Every row goes to the same end at once, so settings such as all levels at maximum
            // are processed together.
            for (int32_t i = 0; i < m.count; ++i)
                effect->setParameter(i, end);
            // One buffer per possible process channel, each a 0.9-amplitude sine 100 Hz above the
            // last and 700 frames long.
            std::vector<float> buffers[kMaxProcessChannels];
            float* channels[kMaxProcessChannels];
            for (int32_t c = 0; c < kMaxProcessChannels; ++c) {
                buffers[c] = effecttest::sine(440.0 + 100.0 * c, 44100.0, 700, 0.9);
                channels[c] = buffers[c].data();
            }
            // Four blocks run in place; only the first two channels are checked for finite
            // samples.
            for (int32_t b = 0; b < 4; ++b) {
                uint32_t flags = 0;
                effect->process(channels, channels, 700, &flags, 0);
            }
            for (int32_t c = 0; c < 2; ++c)
                for (float v : buffers[c])
                    ASSERT_TRUE(std::isfinite(v)) << end;
        }
    }
}

// The editor thread changes every parameter, sends the fade-out notice and
// reads descriptors while the audio thread runs blocks (run under
// ThreadSanitizer).
TEST(DriveModules, ParameterChangesFromAnotherThreadDuringProcess)
{
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        // Each module gets its own rig of 128-frame blocks at 48 kHz.
        InstanceRig rig(128, 48000.0f);
        Q2Patch* patch = rig.make(m.name);
        ASSERT_NE(patch, nullptr);
        qxDSP* effect = patch->getPart(1);
        rig.runBlock();
        std::atomic<bool> stop{false};
        std::atomic<bool> running{false};
        std::thread editor([&] {
            // Seed 11 repeats the same sequence on every run.
            zel::Random15 random(11);
            while (!stop.load(std::memory_order_relaxed)) {
                const int32_t index = int32_t(random.next() % uint32_t(m.count));
                // Values go through the patch's setPartParameterAt on part 1 rather than to the
                // part directly, while descriptors are read from the part itself.
                patch->setPartParameterAt(1, index, random.nextUnit());
                effect->getParameterDescriptor(index);
                // About one loop in 64 sends two properties, Q2zz and PTCC, with no data.
                if (random.next() % 64 == 0) {
                    effect->setProperty(zel::fourCC("Q2zz"), nullptr, 0);
                    effect->setProperty(zel::fourCC("PTCC"), nullptr, 0);
                }
                // Set after every loop; the audio side waits for the first one before opening the
                // allocation scope.
                running.store(true);
            }
        });
        while (!running.load()) // the thread's own start-up may allocate
            std::this_thread::yield();
        {
            zel::test::NoAllocationScope noAllocation("blocks while another thread changes values");
            // 600 audio blocks run while the editor keeps writing; any allocation in them fails
            // the test.
            for (int i = 0; i < 600; ++i)
                rig.runBlock();
        }
        // stop is stored before join so the editor loop can end.
        stop.store(true);
        editor.join();
        for (float v : rig.run(20))
            ASSERT_TRUE(std::isfinite(v));
    }
}

// Rows a module rewrites at run time belong to the instance: switching one
// instance's rate row leaves another's alone.
TEST(DriveModules, RateRowsArePerInstance)
{
    registerEffectModules();
    Q2Factory::registerAll();
    struct Case {
        const char* name;
        int32_t row;
        int32_t switchIndex;
        float switchValue;
        int32_t optionsBefore;
        int32_t optionsAfter;
    };
    // Each case names the rate row, the switch that retypes it, the value written, and the option
    // counts before and after: FuzzWah's rate loses its 16 options, VintageFilter's gains 16.
    for (const Case& c : {Case{"FuzzWah", 16, 15, 1.0f, 16, 0}, Case{"VintageFilter", 8, 9, 1.0f, 0, 16}}) {
        SCOPED_TRACE(c.name);
        qxStreamInfo info;
        PartSlot one, two;
        // Two instances from the same stream info; only the first gets the switch change.
        Q2Factory::create(&one, c.name, nullptr, &info);
        Q2Factory::create(&two, c.name, nullptr, &info);
        ASSERT_TRUE(one.part && two.part);
        one.part->setParameter(c.switchIndex, c.switchValue);
        // options starts at -1, a count neither case expects, so a getStrings call that writes
        // nothing cannot pass.
        int32_t options = -1;
        one.part->getParameterDescriptor(c.row)->type->getStrings(&options);
        EXPECT_EQ(options, c.optionsAfter);
        // The second instance still reports the old count, so the row's type is not shared between
        // instances.
        two.part->getParameterDescriptor(c.row)->type->getStrings(&options);
        EXPECT_EQ(options, c.optionsBefore);
    }
}

// After sound, silent input runs out the tail (the noise of the vinyl
// included); then a block sets the output-silent flag and writes nothing.
TEST(DriveModules, SilentInputStopsWritingAfterTheTail)
{
    registerEffectModules();
    Q2Factory::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        qxStreamInfo info;
        info.setSampleRate(44100.0f);
        info.setBlockSize(512);
        PartSlot slot;
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        // Prepared at 44.1 kHz with 512-frame blocks, then fed 4096 frames of two sines in
        // 512-frame steps to build up a tail.
        slot.part->prepare(&info);
        effecttest::StereoRun sound(effecttest::sine(440.0, 44100.0, 4096, 0.5),
                                    effecttest::sine(660.0, 44100.0, 4096, 0.5));
        sound.through(*slot.part, 512);
        std::vector<float> l(512), r(512);
        int32_t frames = 0;
        bool stopped = false;
        // Silent blocks flagged kProcessInputSilent run until the part answers
        // kProcessOutputSilent, giving up after ten seconds, 441000 frames.
        while (!stopped && frames < 10 * 44100) {
            std::fill(l.begin(), l.end(), 0.0f);
            // Buffers are refilled with zeros each block because processing in place overwrites
            // them.
            std::fill(r.begin(), r.end(), 0.0f);
            float* channels[2] = {l.data(), r.data()};
            uint32_t flags = zelPlugin::kProcessInputSilent;
            slot.part->process(channels, channels, 512, &flags, 0);
            // flags is set afresh for each block, so only this block's output-silent answer
            // counts.
            stopped = flags & zelPlugin::kProcessOutputSilent;
            frames += 512;
        }
        ASSERT_TRUE(stopped);
        // At least 0.2 s, 8820 frames, of tail: with 512-frame blocks that takes at least 18
        // blocks, since 17 give only 8704.
        EXPECT_GE(frames, int32_t(0.2f * 44100.0f)) << "the tail ran";
        // Left is filled with 3.0 as a marker; right still holds the zeros from the last loop
        // block.
        std::fill(l.begin(), l.end(), 3.0f);
        float* channels[2] = {l.data(), r.data()};
        uint32_t flags = zelPlugin::kProcessInputSilent;
        slot.part->process(channels, channels, 512, &flags, 0);
        EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent);
        // The marker surviving at l[0] shows the silent block wrote nothing to the output.
        EXPECT_EQ(l[0], 3.0f) << "nothing written";
    }
}

} // namespace drive_in_patch_test
