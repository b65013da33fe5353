// The utility and analysis modules inside a real engine instance: made by
// name, their tables, patch XML, value limits, refused property calls, no
// allocation while processing and editor calls from a second thread.
#include "AllocationCounter.h"
#include "AudioRecorder.h"
#include "EffectPatchRig.h"
#include "EffectSignals.h"
#include "EffectsLibrary.h"
#include "FileFixtures.h"
#include "Oscilloscope.h"
#include "Q2Instance.h"
#include "zelFourCC.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace utility_inpatch_test {

using namespace Zel::Q2;
using effecttest::InstanceRig;
using effecttest::PatchPtr;
using effecttest::Row;

namespace {

// Combined flags that the recorder's rows give for every one of its parameters.
constexpr int32_t kNotAutomatable = kParameterNotAutomatable | kParameterRouting;

// Only the recorder's rows carry kNotAutomatable; NAN range ends are taken as they stand by
// expectTable.
const Row kRecorderRows[] = {
    {0, "Bars", "Bars", 0.5f, NAN, NAN, 3, nullptr, kNotAutomatable},
    {1, "Mode", "Mode", 0.0f, NAN, NAN, 3, nullptr, kNotAutomatable},
    {2, "CompensateVolume", "internal use only!", 0.5f, NAN, NAN, 0, "dB", kNotAutomatable},
    {3, "OverviewScrollMode", "Scroll Mode", 0.0f, NAN, NAN, 2, nullptr, kNotAutomatable},
};
const Row kInputRows[] = {
    {0, "Level", "Level", 0.5f, NAN, NAN, 0, "dB", 0},
};
const Row kMetronomeRows[] = {
    {0, "On", "On", 0.0f, NAN, NAN, 0, nullptr, 0},
    {1, "Level", "Level", 0.5f, NAN, NAN, 0, "dB", 0},
    {2, "Decay", "Decay", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {3, "Pitch", "Pitch", 0.5f, 250.0f, 4000.0f, 0, "Hz", 0},
    {4, "Accent", "Accent Level", 0.2f, 0.0f, 100.0f, 0, "%", 0},
    {5, "AccentPitch", "Accent Pitch", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {6, "OutputBus", "Output Bus", 0.0f, NAN, NAN, 0, nullptr, 0},
};
const Row kTuningRows[] = {
    {0, "Reference", "Reference", 0.5f, NAN, NAN, 0, "Hz", 0},
    {1, "Note", "Note", 69.0f / 127.0f, NAN, NAN, 0, nullptr, 0},
    {2, "Level", "Level", 0.5f, NAN, NAN, 0, "dB", 0},
    {3, "On", "Tone", 0.0f, NAN, NAN, 0, nullptr, 0},
};
const Row kLeslieRows[] = {
    {0, "Speed", "Speed", 0.5f, 0.0f, 100.0f, 0, "%", 0},
};

// name drives the factory and the patch XML; rows and count describe the parameter table, with
// nullptr and 0 for modules that have no parameters.
struct Module {
    const char* name;
    int32_t category;
    const Row* rows;
    int32_t count;
    std::string body; // patch XML values that make the module work
};
// Metronome and TuningReference get <On>1</On> in their XML so they make sound inside a patch.
const Module kModules[] = {
    {"AudioRecorder", 4, kRecorderRows, 4, ""},
    {"AudioInput", 4, kInputRows, 1, ""},
    {"Metronome", 4, kMetronomeRows, 7, "<On>1</On>"},
    {"TuningReference", 2, kTuningRows, 4, "<On>1</On>"},
    {"ConvolutionLeslie", 4, kLeslieRows, 1, ""},
    {"Oscilloscope", 4, nullptr, 0, ""},
    {"ChordDisplay", 4, nullptr, 0, ""},
};

// What an editor does with each module from its own thread.
void editorCall(const char* name, qxDSP& m, zel::Random15& random, const std::string& file)
{
    const std::string n = name;
    int32_t size = 0;
    if (n == "AudioRecorder") {
        m.getProperty(AudioRecorder::kChangeCounter, &size);
        m.getProperty(AudioRecorder::kOverview, &size);
        m.getProperty(AudioRecorder::kPlaybackPosition, &size);
        // 1 + next() % 320 gives 1..320, a range the recorder accepts; 321 is refused elsewhere.
        const int32_t points = 1 + random.next() % 320;
        m.setProperty(AudioRecorder::kPointsPerBar, &points, 4);
        // The write-file request happens in about one call in 32, with its terminating null
        // counted in the length.
        if (random.next() % 32 == 0)
            m.setProperty(AudioRecorder::kWriteFile, file.c_str(), uint32_t(file.size() + 1));
    } else if (n == "AudioInput") {
        m.getProperty(AudioInput::kMeter, &size);
    } else if (n == "Oscilloscope") {
        std::vector<int16_t> pairs(2000);
        // At most 1000 points, each needing a pair of int16 values, which fits the 2000-value
        // buffer.
        Oscilloscope::Request request{1 + random.next() % 1000, 0, pairs.data()};
        m.setProperty(0, &request, sizeof request);
    } else if (n == "ChordDisplay") {
        m.idle();
    } else if (n == "TuningReference") {
        // About one call in 16 sends an unknown four-character id with no data.
        if (random.next() % 16 == 0)
            m.setProperty(zel::fourCC("Q2zz"), nullptr, 0);
    }
}

} // namespace

TEST(UtilityModules, CreatedByNameWithTheirTables)
{
    // Both registrations must run before canCreate and create find the modules.
    registerEffectModules();
    Q2Factory::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(Q2Factory::canCreate(m.name));
        qxStreamInfo info;
        PartSlot slot;
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        EXPECT_NE(dynamic_cast<Q2Effect*>(slot.part), nullptr);
        // Modules with rows must match their table; those without must report zero parameters.
        if (m.rows)
            effecttest::expectTable(*slot.part, m.rows, m.count, m.count, m.name);
        else
            EXPECT_EQ(slot.part->getNumParameters(true), 0);
    }
}

TEST(UtilityModules, ProcessInsideAPatchWithoutAllocating)
{
    InstanceRig rig;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        // The loaded patch must have two parts, with the module second.
        PatchPtr made = rig.load(InstanceRig::patchXml(m.name, m.body));
        ASSERT_TRUE(made);
        ASSERT_EQ(made->getPartCount(), 2);
        EXPECT_STREQ(made->getPartType(1), m.name);
        Q2Patch* patch = rig.play(std::move(made));
        float loudest = 0.0f;
        {
            // Every block runs inside NoAllocationScope, so processing must not allocate.
            zel::test::NoAllocationScope noAllocation("instance blocks with the module");
            for (int32_t i = 0; i < 40; ++i)
                loudest = std::max(loudest, rig.block());
        }
        // Every module lets the tone through (the generators add to it).
        EXPECT_GT(loudest, 0.05f);
        EXPECT_TRUE(std::isfinite(loudest));
        // The patch is removed so the next module starts in an empty instance.
        rig.instance->removePatch(patch, true);
    }
}

// The instance hands the host's inputs to the stream manager; the audio
// input of a patch plays them.
TEST(UtilityModules, AudioInputPlaysTheHostInputsThroughTheInstance)
{
    InstanceRig rig;
    // This patch holds only the audio input part, so any sound must come from the host inputs.
    const std::string xml = "<Q2Patch><Q2Part Type=\"AudioInput\"/></Q2Patch>";
    Q2Patch* patch = rig.play(rig.load(xml));
    ASSERT_NE(patch, nullptr);
    std::vector<float> hostIn[2];
    for (auto& c : hostIn)
        c = effecttest::sine(1000.0, 48000.0, InstanceRig::kBlock, 0.5);
    float* inputs[2] = {hostIn[0].data(), hostIn[1].data()};
    float* outputs[2] = {rig.host[0].data(), rig.host[1].data()};
    float loudest = 0.0f;
    {
        zel::test::NoAllocationScope noAllocation("instance blocks with host inputs");
        for (int32_t i = 0; i < 20; ++i) {
            uint32_t flags = 0;
            rig.instance->process(inputs, outputs, InstanceRig::kBlock, &flags, 0);
            for (const auto& c : rig.host)
                for (float v : c)
                    loudest = std::max(loudest, std::fabs(v));
        }
    }
    // The output must stay near the input's 0.5 amplitude, between 0.3 and 0.7.
    EXPECT_GT(loudest, 0.3f);
    EXPECT_LT(loudest, 0.7f);
    // Without host inputs the patch stays silent.
    float quiet = 0.0f;
    for (int32_t i = 0; i < 20; ++i)
        quiet = std::max(quiet, rig.block());
    EXPECT_LT(quiet, 1e-3f);
    rig.instance->removePatch(patch, true);
}

TEST(UtilityModules, NonDefaultValuesSurviveThePatchXml)
{
    InstanceRig rig;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        if (m.rows)
            effecttest::expectNonDefaultsSurviveXml(rig, m.name);
    }
}

TEST(UtilityModules, OutOfRangeValuesAreLimitedAndNaNIsIgnored)
{
    registerEffectModules();
    Q2Factory::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        qxStreamInfo info;
        effecttest::setStream(info, 44100.0f, 512);
        PartSlot slot;
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        qxDSP* part = slot.part;
        for (int32_t i = 0; i < m.count; ++i) {
            SCOPED_TRACE(m.rows[i].id);
            // -1 must come back as 0 and 2 as 1.
            part->setParameter(i, -1.0f);
            EXPECT_EQ(part->getParameter(i), 0.0f);
            part->setParameter(i, 2.0f);
            EXPECT_EQ(part->getParameter(i), 1.0f);
            part->setParameter(i, 0.375f);
            // The value read back is kept instead of 0.375 itself, since a stepped parameter may
            // hold a nearby step.
            const float kept = part->getParameter(i);
            part->setParameter(i, std::numeric_limits<float>::quiet_NaN());
            // NaN must leave the previous value in place.
            EXPECT_EQ(part->getParameter(i), kept);
        }
        // Index -1 and count are past the table; setting them must change nothing, and reading
        // count gives 0.
        part->setParameter(-1, 0.5f);
        part->setParameter(m.count, 0.5f);
        EXPECT_EQ(part->getParameter(m.count), 0.0f);
        std::vector<float> l(512, 0.1f), r(512, 0.1f);
        // 50 blocks of constant 0.1 after the extreme settings; every sample must stay finite.
        for (int32_t b = 0; b < 50; ++b) {
            float* channels[2] = {l.data(), r.data()};
            uint32_t flags = 0;
            part->process(channels, channels, 512, &flags, 0);
            for (size_t i = 0; i < l.size(); ++i)
                ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
        }
    }
}

TEST(UtilityModules, UnknownIdsAndMalformedRequestsAreRefused)
{
    registerEffectModules();
    Q2Factory::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        qxStreamInfo info;
        PartSlot slot;
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        // size starts at 99, so the check below shows getProperty wrote 0 for the unknown id.
        int32_t size = 99;
        EXPECT_EQ(slot.part->getProperty(1234, &size), nullptr);
        EXPECT_EQ(size, 0);
        const int32_t word = 5;
        EXPECT_FALSE(slot.part->setProperty(1234, &word, 4));
    }

    qxStreamInfo info;
    effecttest::setStream(info, 44100.0f, 512);
    AudioRecorder recorder(nullptr, &info);
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    // A name without a terminating null is refused, and so is a null pointer with length 0.
    EXPECT_FALSE(recorder.setProperty(AudioRecorder::kWriteFile, unterminated, sizeof unterminated));
    EXPECT_FALSE(recorder.setProperty(AudioRecorder::kWriteFile, nullptr, 0));
    // Points per bar: another length changes nothing; beyond the storage is refused.
    const int32_t points = 200, tooMany = 321, none = 0;
    // A 3-byte value is accepted but ignored: points per bar stays at its default of 160.
    EXPECT_TRUE(recorder.setProperty(AudioRecorder::kPointsPerBar, &points, 3));
    EXPECT_EQ(recorder.pointsPerBar(), 160);
    // 321 points and 0 points are refused, leaving 160.
    EXPECT_FALSE(recorder.setProperty(AudioRecorder::kPointsPerBar, &tooMany, 4));
    EXPECT_FALSE(recorder.setProperty(AudioRecorder::kPointsPerBar, &none, 4));
    EXPECT_EQ(recorder.pointsPerBar(), 160);
    EXPECT_TRUE(recorder.setProperty(AudioRecorder::kPointsPerBar, &points, 4));
    EXPECT_EQ(recorder.pointsPerBar(), 200);

    Oscilloscope scope(nullptr, &info);
    // The pairs are filled with 7 so an untouched buffer can be told apart from a written one.
    std::vector<int16_t> pairs(2 * 1001, 7);
    Oscilloscope::Request request{1001, 0, pairs.data()};
    // 1001 points is refused, and the buffer is not touched.
    EXPECT_FALSE(scope.setProperty(0, &request, sizeof request));
    EXPECT_EQ(pairs[0], 7);
    request.points = 10;
    // A length of 8 bytes, id 1 and null pairs are each refused.
    EXPECT_FALSE(scope.setProperty(0, &request, 8));
    EXPECT_FALSE(scope.setProperty(1, &request, sizeof request));
    request.pairs = nullptr;
    EXPECT_FALSE(scope.setProperty(0, &request, sizeof request));
    request.pairs = pairs.data();
    EXPECT_TRUE(scope.setProperty(0, &request, sizeof request));
    // The valid request fills the buffer, and pairs[0] becomes 0.
    EXPECT_EQ(pairs[0], 0);
}

// The editor thread calls properties and changes values while the audio
// thread runs blocks (run under ThreadSanitizer).
TEST(UtilityModules, EditorCallsFromAnotherThreadDuringProcess)
{
    InstanceRig rig;
    fixtures::TempFolder folder;
    // The file the recorder writes when editorCall sends kWriteFile.
    const std::string file = folder.file("take.wav");
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        Q2Patch* patch = rig.play(rig.load(InstanceRig::patchXml(m.name, m.body)));
        qxDSP* module = patch->getPart(1);
        // One block before the editor thread starts.
        rig.block();
        std::atomic<bool> stop{false};
        // The editor thread repeats editorCall until stopped and, in about one loop in eight, sets
        // a random parameter to a random unit value.
        std::thread editor([&] {
            zel::Random15 random(41);
            while (!stop.load(std::memory_order_relaxed)) {
                editorCall(m.name, *module, random, file);
                if (m.count > 0 && random.next() % 8 == 0)
                    module->setParameter(int32_t(random.next() % uint32_t(m.count)), random.nextUnit());
            }
        });
        // 300 audio blocks run while the editor thread calls the module.
        for (int i = 0; i < 300; ++i)
            rig.block();
        // join after the stop flag is set, so the module is no longer called before the patch is
        // removed.
        stop.store(true);
        editor.join();
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(std::isfinite(rig.block()));
        rig.instance->removePatch(patch, true);
    }
}

} // namespace utility_inpatch_test
