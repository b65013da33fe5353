// Every modulation module inside a real instance's patch: creation by name,
// the parameter tables, patch XML, limits, allocation and a second thread.

#include "../PatchTestParts.h"
#include "AllocationCounter.h"
#include "EffectSignals.h"
#include "EffectsLibrary.h"
#include "Q2Instance.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace modulation_modules_test {

using namespace Zel::Q2;
using namespace effecttest;

namespace {

// Expected parameter counts for each module. publicCount is what getNumParameters(false) reports
// and totalCount is what getNumParameters(true) reports. The two differ only for VintageChorus (3
// of 4) and RotarySpeaker (9 of 12), whose extra parameters sit at the end of the index range.
struct Module {
    const char* name;
    int32_t publicCount;
    int32_t totalCount;
};
// Every loop over kModules below walks this list, so a module added here is covered at once by the
// creation, patch XML, range limiting, allocation and threading tests.
constexpr Module kModules[] = {
    {"Chorus", 7, 7},   {"Flanger", 11, 11},      {"MultiChorus", 8, 8},
    {"Ensemble", 6, 6}, {"VintageChorus", 3, 4}, {"VintageFlanger", 5, 5},
    {"Phaser", 10, 10}, {"FrequencyShifter", 4, 4}, {"VintageTremolo", 6, 6}, {"VintagePhaser", 7, 7},
    {"RotarySpeaker", 9, 12},
};

// An instance whose patch holds a tone part followed by the effect.
struct PatchFixture {
    // Builds a two-in, two-out instance at the given block size and rate, then a patch from XML
    // naming ProbeTone first and the effect second. The effect is therefore part index 1 and
    // receives the tone. If createPatch fails, patch and effect stay null, which the tests assert
    // on before using them.
    explicit PatchFixture(const char* type, int32_t block = 256, float rate = 48000.0f) : blockSize(block)
    {
        Q2Factory::registerAll();
        registerEffectModules();
        patchtest::registerTestParts();
        info.setSampleRate(rate);
        info.setBlockSize(block);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        const std::string xml =
            std::string("<Q2Patch><Q2Part Type=\"ProbeTone\"/><Q2Part Type=\"") + type + "\"/></Q2Patch>";
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        if (patch) {
            instance->addPatch(patch);
            effect = patch->getPart(1);
        }
        // Each host buffer holds one block of zeros, and channels points at both. The tests read
        // the instance's output from these buffers after every block.
        for (auto& c : host)
            c.assign(size_t(block), 0.0f);
        channels[0] = host[0].data();
        channels[1] = host[1].data();
    }
    // Runs one block with no input array and the clear-outputs flag set, so what lands in host
    // comes from the patch itself: the tone part through the effect.
    void block()
    {
        uint32_t flags = zelPlugin::kProcessClearOutputs;
        instance->process(nullptr, channels, blockSize, &flags, 0);
    }

    // Kept because process takes the sample count on every call.
    int32_t blockSize;
    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    // Non-owning pointer to part 1 of patch; it stays null when the patch could not be built.
    qxDSP* effect = nullptr;
    std::vector<float> host[2];
    float* channels[2] = {};
};

} // namespace

TEST(ModulationModules, CreatedByNameInAPatchTheyProcessTheTonePartsAudio)
{
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        PatchFixture rig(m.name);
        ASSERT_NE(rig.patch, nullptr);
        ASSERT_NE(rig.effect, nullptr);
        EXPECT_STREQ(rig.patch->getPartType(1), m.name);
        EXPECT_NE(dynamic_cast<Q2Effect*>(rig.effect), nullptr);
        // Both counts are read through the effect's own interface, in addition to the patch
        // reporting the right type name for part 1.
        EXPECT_EQ(rig.effect->getNumParameters(false), m.publicCount);
        EXPECT_EQ(rig.effect->getNumParameters(true), m.totalCount);
        // 200 blocks of 256 frames on two channels is 102400 samples. Energy above 100 therefore
        // means a mean square above about 0.001, and every sample must also be finite.
        double energy = 0.0;
        for (int i = 0; i < 200; ++i) {
            rig.block();
            for (int c = 0; c < 2; ++c)
                for (float v : rig.host[c]) {
                    ASSERT_TRUE(std::isfinite(v));
                    energy += double(v) * v;
                }
        }
        EXPECT_GT(energy, 100.0) << "the tone reaches the outputs through the effect";
    }
}

TEST(ModulationModules, Tables)
{
    const float nan = NAN;
    struct Table {
        const char* name;
        std::vector<Row> rows;
        int32_t publicCount;
        std::vector<int32_t> kinds;
    };
    // The kind expected for Flanger's Trigger is the fourCC code of this tag; every other
    // parameter in the tables expects kind 0.
    const int32_t butn = int32_t(zel::fourCC("butn"));
    // Each entry gives the rows checked by expectTable, the public count, and one expected kind
    // per index. Rows past publicCount are the non-public ones: VintageChorus index 3 and
    // RotarySpeaker 9 to 11.
    const Table tables[] = {
        {"Chorus",
         {{0, "Rate", "Rate", 0.5f, 0.01f, 10.0f, 0, "Hz", 0},
          {1, "Depth", "Depth", 0.25f, 0.0f, 24.0f, 0, "ms", 0},
          {2, "PreDelay", "Delay", 0.5f, 0.0f, 24.0f, 0, "ms", 0},
          {3, "Feedback", "Feedback", 0.0f, 0.0f, 100.0f, 0, "%", 0},
          {4, "LfoWave", "LFO Wave", 1.0f, nan, nan, 2, nullptr, 0},
          {5, "LfoPhase", "Offset", 0.75f, -180.0f, 180.0f, 0, "deg", 0},
          {6, "Mix", "Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0}},
         7,
         {0, 0, 0, 0, 0, 0, 0}},
        {"Flanger",
         {{0, "Trigger", "Trigger", 0.0f, nan, nan, 0, nullptr, 0},
          {1, "Sync", "Sync", 0.0f, nan, nan, 0, nullptr, 0},
          {2, "Rate", "Rate", 0.5f, 0.01f, 10.0f, 0, "Hz", 0},
          {3, "Depth", "Depth", 0.5f, 0.0f, 12.0f, 0, "ms", 0},
          {4, "PreDelay", "Delay", 0.25f, 0.0f, 12.0f, 0, "ms", 0},
          {5, "Feedback", "Feedback", 0.5f, -100.0f, 100.0f, 0, "%", 0},
          {6, "Invert", "Invert", 0.0f, nan, nan, 0, nullptr, 0},
          {7, "LowCut", "Low Cut", 0.0f, 20.0f, 1000.0f, 0, "Hz", 0},
          {8, "LfoWave", "LFO Wave", 0.0f, 0.0f, 100.0f, 0, "%", 0},
          {9, "LfoPhase", "Offset", 0.5f, -180.0f, 180.0f, 0, "deg", 0},
          {10, "Mix", "Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0}},
         11,
         {butn, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"MultiChorus",
         {{0, "Rate", "Rate", 0.5f, 0.01f, 10.0f, 0, "Hz", 0},
          {1, "Depth", "Depth", 0.5f, 0.0f, 24.0f, 0, "ms", 0},
          {2, "PreDelay", "Delay", 0.5f, 0.0f, 24.0f, 0, "ms", 0},
          {3, "Width", "Width", 1.0f, 0.0f, 100.0f, 0, "%", 0},
          {4, "LowCut", "Low Cut", 0.0f, 20.0f, 1000.0f, 0, "Hz", 0},
          {5, "Mode", "Voices", 0.5f, nan, nan, 3, nullptr, 0},
          {6, "LfoWave", "LFO Wave", 1.0f, nan, nan, 2, nullptr, 0},
          {7, "Mix", "Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0}},
         8,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"Ensemble",
         {{0, "Rate", "Rate", 0.5f, 0.01f, 10.0f, 0, "Hz", 0},
          {1, "Depth", "Depth", 0.5f, 0.0f, 24.0f, 0, "ms", 0},
          {2, "Delay", "Delay", 0.0f, 0.0f, 24.0f, 0, "ms", 0},
          {3, "Shimmer", "Shimmer", 0.5f, 0.0f, 100.0f, 0, "%", 0},
          {4, "Width", "Width", 1.0f, 0.0f, 100.0f, 0, "%", 0},
          {5, "Mix", "Mix", 0.75f, 0.0f, 100.0f, 0, "%", 0}},
         6,
         {0, 0, 0, 0, 0, 0}},
        {"VintageChorus",
         {{0, "Rate", "Rate", 0.5f, 0.4f, 3.2f, 0, "Hz", 0},
          {1, "Depth", "Depth", 0.5f, 0.0f, 10.0f, 0, "ms", 0},
          {2, "Mix", "Mix/Width", 0.5f, 0.0f, 100.0f, 0, "%", 0},
          {3, "Feedback", "Feedback", 0.0f, 0.0f, 100.0f, 0, "%", 0}},
         3,
         {0, 0, 0, 0}},
        {"VintageFlanger",
         {{0, "Rate", "Rate", 0.5f, 0.016f, 10.0f, 0, "Hz", 0},
          {1, "Depth", "Depth", 0.5f, 0.0f, 100.0f, 0, "%", 0},
          {2, "Feedback", "Feedback", 0.5f, 0.0f, 100.0f, 0, "%", 0},
          {3, "Headroom", "Headroom", 0.5f, -20.0f, 0.0f, 0, "dB FS", 0},
          {4, "Mix", "Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0}},
         5,
         {0, 0, 0, 0, 0}},
        {"Phaser",
         {{0, "Sync", "Sync", 0.0f, nan, nan, 0, nullptr, 0},
          {1, "Rate", "Rate", 0.5f, 0.01f, 10.0f, 0, "Hz", 0},
          {2, "Depth", "Depth", 0.5f, 0.0f, 100.0f, 0, "%", 0},
          {3, "Feedback", "Feedback", 0.5f, 0.0f, 100.0f, 0, "%", 0},
          {4, "LowCut", "Low Cut", 0.0f, 20.0f, 1000.0f, 0, "Hz", 0},
          {5, "Centre", "Center", 0.5f, 100.0f, 10000.0f, 0, "Hz", 0},
          {6, "Poles", "Poles", 2.0f / 3.0f, nan, nan, 4, nullptr, 2},
          {7, "LfoWave", "LFO Wave", 0.0f, 0.0f, 100.0f, 0, "%", 0},
          {8, "Offset", "Offset", 0.5f, -180.0f, 180.0f, 0, "deg", 0},
          {9, "Mix", "Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0}},
         10,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"FrequencyShifter",
         {{0, "Mode", "Mode", 0.0f, nan, nan, 4, nullptr, 0},
          {1, "Freq", "Freq", 0.25f, 0.01f, 10000.0f, 0, "Hz", 0},
          {2, "Feedback", "Feedback", 0.0f, 0.0f, 100.0f, 0, "%", 0},
          {3, "Mix", "Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0}},
         4,
         {0, 0, 0, 0}},
        {"VintageTremolo",
         {{0, "Depth", "Depth", 0.75f, 0.0f, 100.0f, 0, "%", 0},
          {1, "Sync", "Sync", 0.0f, nan, nan, 0, nullptr, 0},
          {2, "Rate", "Rate", 0.78f, 0.25f, 13.0f, 0, "Hz", 0},
          {3, "Shape", "Shape", 1.0f, nan, nan, 2, nullptr, 0},
          {4, "SyncPhase", "Sync Phase", 0.5f, -180.0f, 180.0f, 0, "deg", 0},
          {5, "Mode", "Mode", 0.0f, nan, nan, 2, nullptr, 0}},
         6,
         {0, 0, 0, 0, 0, 0}},
        {"VintagePhaser",
         {{0, "Rate", "Rate", 0.5f, 0.1f, 10.0f, 0, "Hz", 0},
          {1, "Depth", "Depth", 0.5f, 0.0f, 100.0f, 0, "%", 0},
          {2, "Feedback", "Feedback", 0.0f, 0.0f, 100.0f, 0, "%", 0},
          {3, "Offset", "Offset", 0.5f, -180.0f, 180.0f, 0, "deg", 0},
          {4, "OffsetType", "Offset Type", 0.0f, nan, nan, 2, nullptr, 0},
          {5, "Model", "Model", 0.67f, nan, nan, 4, nullptr, 0},
          {6, "Mix", "Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0}},
         7,
         {0, 0, 0, 0, 0, 0, 0}},
        {"RotarySpeaker",
         {{0, "Speed", "Speed", 1.0f, nan, nan, 3, nullptr, 0},
          {1, "Slow", "Slow Speed", 0.5f, 0.5f, 1.5f, 0, "Hz", 0},
          {2, "Fast", "Fast Speed", 0.5f, 3.0f, 9.0f, 0, "Hz", 0},
          {3, "Xover", "Crossover", 0.5f, 400.0f, 1600.0f, 0, "Hz", 0},
          {4, "Balance", "Lo/Hi Balance", 0.5f, 0.0f, 100.0f, 0, nullptr, 0},
          {5, "Drive", "Overdrive", 0.2f, 0.0f, 100.0f, 0, "%", 0},
          {6, "Width", "Width", 1.0f, 0.0f, 100.0f, 0, "%", 0},
          {7, "Mix", "Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
          {8, "Model", "Model", 0.0f, nan, nan, 2, nullptr, 0},
          {9, "Chorus", "Chorus", 0.5f, 0.0f, 100.0f, 0, "%", 0},
          {10, "FlaDepth", "Fla Mix", 0.45f, 0.0f, 100.0f, 0, "%", 0},
          {11, "ChoDepth", "Cho Mix", 0.5f, 0.0f, 100.0f, 0, "%", 0}},
         9,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // Each table gets a fresh fixture, so the defaults are read before anything has been set.
    for (const Table& t : tables) {
        PatchFixture rig(t.name);
        ASSERT_NE(rig.effect, nullptr) << t.name;
        expectTable(*rig.effect, t.rows.data(), int32_t(t.rows.size()), t.publicCount, t.name);
        for (size_t i = 0; i < t.kinds.size(); ++i)
            EXPECT_EQ(rig.effect->getParameterDescriptor(int32_t(i))->kind, t.kinds[i]) << t.name << " " << i;
    }
    // Shown values the players read off the defaults.
    struct Shown {
        const char* name;
        int32_t index;
        const char* text;
    };
    // Display text of each default, formatted by the descriptor's type. For example, Chorus
    // LfoPhase defaults to 0.75 on −180..180 deg and shows +90. Chorus PreDelay 0.5 on 0..24 ms
    // shows 6.00, and Depth 0.25 shows 1.50, both matching 24·x² ms.
    const Shown shown[] = {
        {"Chorus", 0, "1.00"},         {"Chorus", 1, "1.50"},        {"Chorus", 2, "6.00"},
        {"Chorus", 4, "Sine"},         {"Chorus", 5, "+90"},         {"Flanger", 3, "3.00"},
        {"Flanger", 4, "0.75"},        {"Flanger", 5, "0"},          {"MultiChorus", 5, "4"},
        {"MultiChorus", 1, "6.00"},    {"Ensemble", 1, "6.00"},      {"VintageChorus", 0, "1.80"},
        {"VintageChorus", 1, "2.50"},  {"VintageFlanger", 0, "0.40"}, {"VintageFlanger", 3, "-10.0"},
        {"Phaser", 1, "1.00"},         {"Phaser", 6, "6"},           {"Phaser", 8, "0"},
        {"FrequencyShifter", 0, "Up"}, {"VintageTremolo", 2, "5.45"}, {"VintageTremolo", 3, "Square"},
        {"VintageTremolo", 4, "0"},   {"VintageTremolo", 5, "Trem"}, {"VintagePhaser", 0, "1.00"},
        {"VintagePhaser", 5, "Ninety"}, {"VintagePhaser", 4, "Phase"}, {"RotarySpeaker", 0, "Fast"},
        {"RotarySpeaker", 2, "6.0"},   {"RotarySpeaker", 4, "50:50"}, {"RotarySpeaker", 8, "A"},
    };
    for (const Shown& s : shown) {
        PatchFixture rig(s.name);
        char text[32];
        const qxParameterDescriptor* d = rig.effect->getParameterDescriptor(s.index);
        d->type->getValueText(text, sizeof text, d->defaultValue);
        EXPECT_STREQ(text, s.text) << s.name << " " << s.index;
    }
    PatchFixture flanger("Flanger");
    EXPECT_STREQ(flanger.effect->getParameterDescriptor(8)->help, "Adjust from triangle to sine wave modulation");
    PatchFixture phaser("Phaser");
    // A null entry expects a null help pointer for that Phaser parameter; the others must match
    // the text exactly.
    const char* phaserHelp[] = {nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                "Reduce bass boost caused by feedback",
                                "Centre frequency for Depth control",
                                "Each pair of poles produces one notch",
                                "Adjust from Triangle to Sine wave modulation",
                                "LFO phase offset between left/right channels",
                                nullptr};
    for (int32_t i = 0; i < 10; ++i) {
        const char* help = phaser.effect->getParameterDescriptor(i)->help;
        if (phaserHelp[i])
            EXPECT_STREQ(help, phaserHelp[i]) << i;
        else
            EXPECT_EQ(help, nullptr) << i;
    }
    // The frequency shifter's default shows 0.316 Hz.
    PatchFixture shifter("FrequencyShifter");
    // 0.25 on the 0.01..10000 Hz range gives 0.316, which matches 0.01·(10⁶)^0.25 = 0.01·10^1.5 ≈
    // 0.316.
    EXPECT_NEAR(shifter.effect->getParameterDescriptor(1)->type->getPlainValue(0.25f), 0.316, 0.001);
}

TEST(ModulationModules, NonDefaultValuesSurviveThePatchXml)
{
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        PatchFixture rig(m.name);
        std::vector<float> set;
        // Every parameter, non-public ones included, is moved off its default. For example, a
        // stepped default of 0.25 goes to 1 and a default of 1 goes to 0, while continuous
        // defaults of 0.25 and 0.75 become 0.5625 and 0.4375.
        for (int32_t i = 0; i < m.totalCount; ++i) {
            const qxParameterDescriptor* d = rig.effect->getParameterDescriptor(i);
            // Lists and switches take their other end; values a step away elsewhere.
            const float v = d->type->getNumSteps() > 0 ? (d->defaultValue < 0.5f ? 1.0f : 0.0f)
                                                       : (d->defaultValue < 0.5f ? d->defaultValue + 0.3125f
                                                                                 : d->defaultValue - 0.3125f);
            // Flanger index 0 is not set, and the copy is expected to read 0 there.
            if (i == 0 && std::string(m.name) == "Flanger") {
                set.push_back(0.0f); // the momentary button is not a stored setting
                continue;
            }
            rig.patch->setPartParameterAt(1, uint32_t(i), v);
            set.push_back(v);
        }
        int32_t length = 0;
        // getState returns the patch XML and its length, and the copy is built from that text by
        // the same instance. A value lost on the way shows up as a mismatch, with the XML printed.
        const char* text = rig.patch->getState(&length);
        ASSERT_NE(text, nullptr);
        const std::string xml(text, size_t(length));
        Q2Patch* copy = rig.instance->createPatch(xml.data(), uint32_t(xml.size()));
        ASSERT_NE(copy, nullptr);
        qxDSP* read = copy->getPart(1);
        ASSERT_NE(read, nullptr);
        for (int32_t i = 0; i < m.totalCount; ++i)
            EXPECT_NEAR(read->getParameter(i), set[size_t(i)], 1e-5) << i << "\n" << xml;
        // The copy is never added to the instance and is released at the end of each module.
        copy->release();
    }
}

TEST(ModulationModules, ValuesOutsideTheRangeAreLimitedAndNaNKeepsTheValue)
{
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        PatchFixture rig(m.name);
        for (int32_t i = 0; i < m.totalCount; ++i) {
            struct Case {
                float set;
                float expected;
            };
            // The order matters. NaN comes right after 0.3, so it checks that the stored 0.3 is
            // kept, while −1 and 2 are clamped to 0 and 1. Stepped parameters are also expected to
            // keep 0.3 as set.
            const Case cases[] = {{-1.0f, 0.0f}, {2.0f, 1.0f}, {0.3f, 0.3f}, {NAN, 0.3f}};
            for (const Case& c : cases) {
                rig.effect->setParameter(i, c.set);
                EXPECT_FLOAT_EQ(rig.effect->getParameter(i), c.expected) << "index " << i << " set " << c.set;
            }
        }
        // After the last setting (0.3 on every index), twenty blocks must still give finite
        // output.
        for (int i = 0; i < 20; ++i)
            rig.block();
        for (int c = 0; c < 2; ++c)
            for (float v : rig.host[c])
                ASSERT_TRUE(std::isfinite(v));
        // Outside the table nothing is stored.
        rig.effect->setParameter(-1, 0.5f);
        // Neither index −1 nor totalCount may store anything; reading totalCount afterwards must
        // give 0.
        rig.effect->setParameter(m.totalCount, 0.5f);
        EXPECT_EQ(rig.effect->getParameter(m.totalCount), 0.0f);
    }
}

TEST(ModulationModules, ProcessAllocatesNothingEvenWhileParametersChange)
{
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        PatchFixture rig(m.name);
        // One block runs before the scope opens, so only the later blocks and parameter changes
        // are checked for allocation.
        rig.block();
        // Fixed seed, so every module gets the same reproducible sequence of indices and values.
        zel::Random15 random(3);
        zel::test::NoAllocationScope noAllocation("modulation effect blocks");
        for (int i = 0; i < 300; ++i) {
            // The index is reduced modulo totalCount, so non-public parameters are changed too.
            rig.effect->setParameter(int32_t(random.next() % uint32_t(m.totalCount)), random.nextUnit());
            rig.block();
        }
    }
}

// The editor thread changes every parameter and asks for descriptors and
// properties while the audio thread runs blocks (ThreadSanitizer locally);
// nothing allocates meanwhile.
TEST(ModulationModules, ParameterChangesFromAnotherThreadDuringProcess)
{
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        PatchFixture rig(m.name);
        rig.block();
        std::atomic<bool> stop{false};
        // Until stop is raised, the editor thread loops: it sets a parameter through the patch,
        // reads that parameter's descriptor and formats a value, and queries one property. On
        // about one pass in 64 it also sets another property with no data.
        std::thread editor([&] {
            zel::Random15 random(9);
            int32_t size = 0;
            // A relaxed load is enough here: stop only ends the loop, and the join below orders
            // everything that follows it.
            while (!stop.load(std::memory_order_relaxed)) {
                const uint32_t index = uint32_t(random.next() % uint32_t(m.totalCount));
                rig.patch->setPartParameterAt(1, index, random.nextUnit());
                const qxParameterDescriptor* d = rig.effect->getParameterDescriptor(int32_t(index));
                if (d && d->type) {
                    char text[32];
                    d->type->getValueText(text, sizeof text, 0.5f);
                }
                rig.effect->getProperty(zel::fourCC("lfo "), &size);
                if (random.next() % 64 == 0)
                    rig.effect->setProperty(zel::fourCC("Q2zz"), nullptr, 0);
            }
        });
        {
            // Neither thread allocates: the editor's calls are allocation-free too.
            zel::test::NoAllocationScope noAllocation("blocks while the editor changes parameters");
            // The audio thread runs 1500 blocks while the editor keeps going, calling
            // transportChanged on blocks 0, 50, 100 and so on.
            for (int i = 0; i < 1500; ++i) {
                rig.block();
                if (i % 50 == 0)
                    rig.effect->transportChanged(0, 0.0);
            }
            noAllocation.finish(); // before the thread ends and frees its state
        }
        // The thread is stopped only after the allocation scope has finished.
        stop.store(true);
        editor.join();
        // Whatever values the editor left behind, twenty more blocks must give finite output.
        for (int i = 0; i < 20; ++i)
            rig.block();
        for (int c = 0; c < 2; ++c)
            for (float v : rig.host[c])
                ASSERT_TRUE(std::isfinite(v));
    }
}

} // namespace modulation_modules_test
