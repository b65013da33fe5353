// The rhythm effect modules (BeatCutter, TranceGate, GrainCloud, Slicer,
// Stutter, HalfTime, Spectral) inside a
// real instance's patch: created by name with their tables, processed in
// blocks of any size at several rates without allocating, stored in patch
// XML with their pattern properties as hexadecimal text, limited values,
// refused property blobs, and blocks while another thread edits them.
#include "AllocationCounter.h"
#include "VoiceEffectRig.h"
#include "zelFourCC.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace rhythm_modules_in_patch_test {

using namespace Zel::Q2;
using effecttest::PatchPtr;
using effecttest::Row;
using voicefx::VoiceInstance;

namespace {

// NaN marks the plain ends of rows that are lists of steps. Every row that uses it also gives a
// nonzero seventh field (4, 9, 15, 5, 21, 7, 20, 11, 13, 19, 3).
constexpr float kNoPlain = NAN;
// Packs the four characters with the first one in the top byte. Only BeatCutter's rows whose id
// contains "Now" are expected to carry this kind.
constexpr int32_t kButton = int32_t('b' << 24 | 'u' << 16 | 't' << 8 | 'n');

// Row i describes parameter index i; the first field always equals the row's position. BeatCutter
// has 18 public rows, and its module entry counts one hidden row more ("Steps", index 18).
const Row kBeatCutterRows[] = {
    {0, "Speed", "Speed", 0.33f, kNoPlain, kNoPlain, 4, nullptr, 2},
    {1, "Repeat", "Repeat Probability", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {2, "RepeatNow", "Repeat", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {3, "Reorder", "Re-order Probability", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {4, "ReorderNow", "Re-order", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {5, "Gate", "Gate Probability", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {6, "GateNow", "Gate", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {7, "GateTime", "Gate Time", 0.33f, 0.0f, 100.0f, 0, "%", 0},
    {8, "AutoPan", "Auto Pan", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {9, "Scratch", "Scratch Probability", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {10, "ScratchNow", "Scratch", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {11, "ScratchType", "Scratch Type", 0.75f, kNoPlain, kNoPlain, 9, nullptr, 2},
    {12, "Freeze", "Freeze Probability", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {13, "FreezeNow", "Freeze", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {14, "Rate", "Rate", 0.5f, 68.0f, 2.0f, 0, "ms", 0},
    {15, "RandomRate", "Random Rate", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {16, "Sweep", "Sweep", 0.5f, -12.0f, 12.0f, 0, "semi", 0},
    {17, "RandomSweep", "Random Sweep", 0.0f, 0.0f, 100.0f, 0, "%", 0},
};

// The 13 public TranceGate rows; the module's count of 45 adds 32 hidden rows, Pattern1 at index
// 13 through Pattern32 at index 44.
const Row kTranceGateRows[] = {
    {0, "Pattern", "Pattern", 0.0f, 1.0f, 32.0f, 0, nullptr, 2},
    {1, "Rate", "Rate", 0.58f, kNoPlain, kNoPlain, 15, nullptr, 2},
    {2, "Swing", "Swing", 0.0f, 50.0f, 66.6667f, 0, "%", 0},
    {3, "Attack", "Attack", 0.25f, 0.0f, 100.0f, 0, "%", 0},
    {4, "Gate", "Hold", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {5, "Release", "Release", 0.25f, 0.0f, 100.0f, 0, "%", 0},
    {6, "FilterMode", "Filter Mode", 0.25f, kNoPlain, kNoPlain, 5, nullptr, 2},
    {7, "Cutoff", "Cutoff", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {8, "Reso", "Resonance", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {9, "EnvMod", "Env Mod", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {10, "LfoMod", "LFO Mod", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {11, "LfoSteps", "LFO Wave", 0.0f, kNoPlain, kNoPlain, 21, nullptr, 2},
    {12, "Mix", "Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
};

// GrainCloud has no hidden rows, so its public and full counts are both 19.
const Row kGrainCloudRows[] = {
    {0, "RateSync", "Sync", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {1, "Rate", "Rate", 0.5f, 1.0f, 100.0f, 0, "Hz", 0},
    {2, "Length", "Length", 0.5f, 0.0f, 800.0f, 0, "%", 0},
    {3, "Attack", "Attack", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {4, "Direction", "Direction", 0.0f, kNoPlain, kNoPlain, 4, nullptr, 0},
    {5, "Probability", "Probability", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {6, "RandomPan", "Random Pan", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {7, "Pitch", "Pitch", 0.5f, -12.0f, 12.0f, 0, "semi", 0},
    {8, "RandomPitch", "Random Pitch", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {9, "PitchQuantize", "Pitch Quantize", 0.0f, kNoPlain, kNoPlain, 7, nullptr, 0},
    {10, "DelaySync", "Sync", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {11, "Delay", "Delay", 0.0f, 0.0f, 4000.0f, 0, "ms", 0},
    {12, "RandomDelay", "Random Delay", 0.0f, 0.0f, 2000.0f, 0, "ms", 0},
    {13, "AltDelay", "Alternating Delay", 0.0f, 0.0f, 2000.0f, 0, "ms", 0},
    {14, "Feedback", "Feedback", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {15, "FeedbackDelay", "Feedback Delay", 0.0f, 0.0f, 4000.0f, 0, "ms", 0},
    {16, "LowCut", "Low Cut", 0.0f, 20.0f, 1000.0f, 0, "Hz", 0},
    {17, "HighCut", "High Cut", 1.0f, 1000.0f, 20000.0f, 0, "Hz", 0},
    {18, "Mix", "Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
};

// Pattern has 20 steps here.
const Row kSlicerRows[] = {
    {0, "Pattern", "Pattern", 0.0f, kNoPlain, kNoPlain, 20, nullptr, 0},
    {1, "StepLength", "IntervalLength", 0.25f, kNoPlain, kNoPlain, 11, nullptr, 0},
    {2, "Mix", "Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
};

const Row kStutterRows[] = {
    {0, "On", "On", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {1, "IntervalLength", "IntervalLength", 0.5f, kNoPlain, kNoPlain, 13, nullptr, 0},
    {2, "NumSteps", "NumSteps", 0.18f, kNoPlain, kNoPlain, 19, nullptr, 0},
    {3, "Width", "Width", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {4, "Length", "Length", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {5, "Sweep", "Sweep", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {6, "Decay", "Freeze Decay", 0.65f, 0.05f, 100.0f, 0, "s", 0},
    {7, "Freeze", "Freeze", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {8, "FreezeVol", "Freeze Vol", 0.6f, -12.0f, 6.0f, 0, "dB", 0},
    {9, "Mix", "Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {10, "Sync", "Sync", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
};

const Row kHalfTimeRows[] = {
    {0, "On", "On", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {1, "LoopLength", "LoopLength", 0.5f, kNoPlain, kNoPlain, 15, nullptr, 0},
    {2, "Mode", "Mode", 0.58f, kNoPlain, kNoPlain, 3, nullptr, 0},
    {3, "FadeInTime", "Fade In", 0.0f, kNoPlain, kNoPlain, 9, nullptr, 0},
    {4, "FadeOutTime", "Fade Out", 0.0f, kNoPlain, kNoPlain, 9, nullptr, 0},
    {5, "Smooth", "Xfade", 0.3f, 1.0f, 200.0f, 0, "ms", 0},
    {6, "HPF", "HPF", 0.0f, 20.0f, 20000.0f, 0, "Hz", 0},
    {7, "LPF", "LPF", 1.0f, 20.0f, 20000.0f, 0, "Hz", 0},
    {8, "Band", "Band", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {9, "Mix", "Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
};

const Row kSpectralRows[] = {
    {0, "MinFreq", "Min Freq", 0.0f, 20.0f, 20000.0f, 0, "Hz", 0},
    {1, "MaxFreq", "Max Freq", 1.0f, 20.0f, 20000.0f, 0, "Hz", 0},
    {2, "MinLev", "Min Level", 0.0f, -100.0f, 0.0f, 0, "dB", 0},
    {3, "MaxLev", "Max Level", 1.0f, -100.0f, 0.0f, 0, "dB", 0},
    {4, "Attack", "Attack", 0.0f, 0.01f, 10.0f, 0, "s", 0},
    {5, "Release", "Release", 0.0f, 0.01f, 10.0f, 0, "s", 0},
    {6, "Dissolve", "Dissolve", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {7, "Sync", "Sync", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {8, "Rate", "Rate", 0.0f, 0.01f, 10.0f, 0, "s", 0},
    {9, "Stereo", "Stereo", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {10, "StereoLP", "Stereo LowPass", 0.0f, 20.0f, 20000.0f, 0, "Hz", 0},
    {11, "Harm", "Harmonize", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {12, "HarmOn", "HarmonizeOn", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {13, "Mix", "Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {14, "Gain", "Gain", 0.5f, -24.0f, 24.0f, 0, "dB", 0},
};

// One entry per rhythm module: its public row table and two counts. The indices from publicCount
// up to count are hidden pattern rows, and their indices also serve as property ids.
struct Module {
    const char* name;
    const Row* rows;
    // Expected from getNumParameters(false), which gives the rows the table lists.
    int32_t publicCount;
    // Expected from getNumParameters(true), which includes the hidden pattern rows.
    int32_t count;
};
// Only BeatCutter (1 hidden) and TranceGate (32 hidden) have count above publicCount; the other
// five expose every row.
const Module kModules[] = {
    {"BeatCutter", kBeatCutterRows, 18, 19},
    {"TranceGate", kTranceGateRows, 13, 45},
    {"GrainCloud", kGrainCloudRows, 19, 19},
    {"Slicer", kSlicerRows, 3, 3},
    {"Stutter", kStutterRows, 11, 11},
    {"HalfTime", kHalfTimeRows, 10, 10},
    {"Spectral", kSpectralRows, 15, 15},
};

// Creates one module alone, outside any patch, at the given rate and block size. Made never
// releases the part: every test calls release() and then clears slot.part itself.
struct Made {
    explicit Made(const char* name, float rate = 44100.0f, int32_t block = 512)
    {
        // Registered before each create so the factory can resolve the module name.
        voicefx::registerAll();
        info.setSampleRate(rate);
        info.setBlockSize(block);
        // Fills the slot; tests later read part, category and receivesMidi from it, and part is
        // null if creation failed, hence the ASSERT_NE checks.
        Q2Factory::create(&slot, name, nullptr, &info);
    }
    // Forwards to the created part so tests can write made->setProperty(...) or made->release().
    qxDSP* operator->() const { return slot.part; }
    qxStreamInfo info;
    PartSlot slot;
};

// Upper-case hex, two digits per byte, high nibble first, so the text is always 2*n characters.
// For example, byte 22 becomes "16" and byte 7 becomes "07", matching the text the patch XML is
// expected to hold.
std::string hex(const uint8_t* bytes, size_t n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// Copies the bytes the part reports for a property id. A null result becomes an empty vector, so
// an id with no data compares equal to an empty vector.
std::vector<uint8_t> property(qxDSP& part, uint32_t id)
{
    int32_t size = 0;
    const auto* data = static_cast<const uint8_t*>(part.getProperty(id, &size));
    // The size written by getProperty bounds the copy; the pointer is only read, never kept.
    return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

} // namespace

TEST(RhythmModules, CreatedByNameWithTheirTables)
{
    voicefx::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(Q2Factory::canCreate(m.name));
        Made made(m.name, 48000.0f);
        ASSERT_NE(made.slot.part, nullptr);
        qxDSP& part = *made.slot.part;
        EXPECT_EQ(part.getNumParameters(true), m.count);
        EXPECT_EQ(part.getNumParameters(false), m.publicCount);
        // The public rows as a table of their own, then the hidden ones.
        effecttest::expectRows(part, m.rows, m.publicCount, m.name);
        for (int32_t i = 0; i < m.publicCount; ++i) {
            // strstr yields a pointer, so this is true for RepeatNow, ReorderNow, GateNow,
            // ScratchNow and FreezeNow only; every other public row, in every module, must have
            // kind 0.
            const bool button = std::strcmp(m.name, "BeatCutter") == 0 && std::strstr(m.rows[i].id, "Now");
            EXPECT_EQ(part.getParameterDescriptor(i)->kind, button ? kButton : 0) << m.rows[i].id;
        }
        // Loops only for BeatCutter and TranceGate. BeatCutter's one hidden row is "Steps";
        // TranceGate's are numbered from 1, so index 13 is Pattern1 and index 44 is Pattern32.
        for (int32_t i = m.publicCount; i < m.count; ++i) {
            const qxParameterDescriptor* d = part.getParameterDescriptor(i);
            ASSERT_NE(d, nullptr);
            const std::string id = std::strcmp(m.name, "BeatCutter") == 0
                                       ? "Steps"
                                       : "Pattern" + std::to_string(i - m.publicCount + 1);
            EXPECT_EQ(d->id, id);
            // Hidden rows carry no type, label or kind, unlike the public rows checked by
            // expectRows.
            EXPECT_EQ(d->type, nullptr) << id;
            EXPECT_EQ(d->label, nullptr) << id;
            EXPECT_EQ(d->kind, 0) << id;
        }
        // Both one past the last hidden row and -1 must give null rather than read outside the
        // table.
        EXPECT_EQ(part.getParameterDescriptor(m.count), nullptr);
        EXPECT_EQ(part.getParameterDescriptor(-1), nullptr);
        // Released inside the loop so each module is freed before the next Made is built.
        part.release();
        made.slot.part = nullptr;
    }
}

TEST(RhythmModules, FilterEndsReadOffAndSpectralTakesMidi)
{
    Made halfTime("HalfTime");
    ASSERT_NE(halfTime.slot.part, nullptr);
    const struct {
        int32_t index;
        float x;
        const char* value;
        const char* unit;
    } texts[] = {{6, 0.0f, "Off", ""}, {7, 1.0f, "Off", ""}, {6, 1.0f, nullptr, "kHz"}, {7, 0.0f, nullptr, "Hz"}};
    for (const auto& t : texts) {
        const qxParameterType* type = halfTime->getParameterDescriptor(t.index)->type;
        char value[32], unit[16];
        type->getValueText(value, sizeof value, t.x);
        type->getUnitText(unit, sizeof unit, t.x);
        if (t.value)
            EXPECT_STREQ(value, t.value) << t.index;
        else
            EXPECT_STRNE(value, "Off") << t.index;
        EXPECT_STREQ(unit, t.unit) << t.index;
    }
    halfTime->release();
    halfTime.slot.part = nullptr;

    // All four are effects, and only Spectral is flagged as receiving MIDI.
    for (const char* name : {"Spectral", "Slicer", "Stutter", "HalfTime"}) {
        Made made(name);
        ASSERT_NE(made.slot.part, nullptr) << name;
        EXPECT_EQ(made.slot.category, Q2Factory::Effect) << name;
        EXPECT_EQ(bool(made.slot.receivesMidi), std::strcmp(name, "Spectral") == 0) << name;
        made->release();
        made.slot.part = nullptr;
    }
}

TEST(RhythmModules, ProcessBlocksOfAnySizeAtEveryRateWithoutAllocating)
{
    // One round is 3191 frames; eight rounds make 25528 frames, about 0.58 s at 44.1 kHz, within
    // the one-second source below. Sizes of 1 and 3 test tiny blocks, and 1536 is three times 512.
    const int32_t sizes[] = {1, 7, 32, 100, 512, 1536, 3, 1000};
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        VoiceInstance rig(rate);
        rig.info.setTempoValue(120.0);
        rig.info.setTempo(125.0);
        // One second of input per channel, with different material left and right so the stereo
        // paths differ.
        voicefx::source().left = voicetest::voice(180.0, rate, int32_t(rate));
        voicefx::source().right = voicetest::tone(330.0, rate, int32_t(rate));
        for (const Module& m : kModules) {
            SCOPED_TRACE(testing::Message() << m.name << " at " << rate);
            // The patch holds the module as part 1, which getPartType(1) must name.
            PatchPtr made = rig.load(VoiceInstance::patchXml(m.name));
            ASSERT_TRUE(made);
            EXPECT_STREQ(made->getPartType(1), m.name);
            // play takes the loaded patch and hands back a plain pointer; the patch is removed
            // through the instance at the end of each module.
            Q2Patch* patch = rig.play(std::move(made));
            // Every random event and the phaser on.
            qxDSP* part = patch->getPart(1);
            if (std::strcmp(m.name, "BeatCutter") == 0) {
                // Starts at 1 so Speed keeps its default while every probability and "Now" row
                // goes to 0.7.
                for (int32_t i = 1; i < m.publicCount; ++i)
                    part->setParameter(i, 0.7f);
            }
            if (std::strcmp(m.name, "TranceGate") == 0)
                part->setParameter(6, 1.0f);
            if (std::strcmp(m.name, "HalfTime") == 0) {
                // HalfTime defaults to off, so On is set and both filters are moved off their
                // "Off" ends.
                part->setParameter(0, 1.0f);
                part->setParameter(6, 0.3f);
                part->setParameter(7, 0.8f);
            }
            if (std::strcmp(m.name, "Stutter") == 0)
                part->setParameter(7, 1.0f); // Freeze
            if (std::strcmp(m.name, "Spectral") == 0) {
                part->setParameter(6, 0.5f);  // Dissolve
                part->setParameter(9, 1.0f);  // Stereo
                part->setParameter(12, 1.0f); // HarmOn
            }
            float loudest = 0.0f;
            // Song position in quarters, moved on by each block's length so tempo-synced modules
            // see a steady grid.
            double position = 0.0;
            {
                // Only the blocks run inside the scope; loading and parameter changes above may
                // allocate.
                zel::test::NoAllocationScope noAllocation("instance blocks with the rhythm effect");
                for (int round = 0; round < 8; ++round)
                    for (int32_t frames : sizes) {
                        rig.info.setPosition(position);
                        const float peak = rig.block(frames);
                        position += double(frames) * rig.info.getQuartersPerSample();
                        ASSERT_TRUE(std::isfinite(peak)) << frames;
                        loudest = std::max(loudest, peak);
                    }
            }
            // The output must be audible but bounded, so a module that goes silent or blows up
            // fails here.
            EXPECT_GT(loudest, 0.01f);
            EXPECT_LT(loudest, 8.0f);
            // idle runs before removal, then the patch goes before the next module loads.
            rig.instance->idle();
            rig.instance->removePatch(patch, true);
        }
    }
}

TEST(RhythmModules, ValuesAndPatternPropertiesSurviveThePatchXml)
{
    VoiceInstance rig;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        effecttest::expectNonDefaultsSurviveXml(rig, m.name);
    }
    // The patterns travel as hexadecimal text under their rows' keys.
    const struct {
        const char* module;
        uint32_t id;
        const char* key;
        size_t bytes;
    } properties[] = {{"BeatCutter", 18, "Steps", 16}, {"TranceGate", 17, "Pattern5", 161}};
    for (const auto& c : properties) {
        SCOPED_TRACE(c.key);
        PatchPtr patch = rig.load(VoiceInstance::patchXml(c.module));
        ASSERT_TRUE(patch);
        std::vector<uint8_t> blob(c.bytes);
        for (size_t i = 0; i < c.bytes; ++i)
            blob[i] = uint8_t(i * 15 + 7);
        blob[0] = 7; // a step count of TranceGate
        ASSERT_TRUE(patch->getPart(1)->setProperty(c.id, blob.data(), uint32_t(blob.size())));
        const std::string xml = effecttest::stateOf(*patch);
        const std::string text = hex(blob.data(), blob.size());
        EXPECT_EQ(text.size(), 2 * c.bytes);
        const std::string key = c.key;
        // The whole blob must appear as one element named by the row's key, with exactly 2 * bytes
        // hex digits.
        EXPECT_NE(xml.find("<" + key + ">" + text + "</" + key + ">"), std::string::npos) << xml;
        EXPECT_EQ(xml.find("<Pattern6>"), std::string::npos) << xml; // not given by the user
        PatchPtr again = rig.load(xml);
        ASSERT_TRUE(again);
        // Reloading the written XML must give back the same bytes under the same id.
        EXPECT_EQ(property(*again->getPart(1), c.id), blob);
    }
}

TEST(RhythmModules, OutOfRangeValuesAreLimited)
{
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        Made made(m.name);
        ASSERT_NE(made.slot.part, nullptr);
        qxDSP& part = *made.slot.part;
        // Checks every row, hidden ones included.
        effecttest::expectValuesLimited(part, m.count);
        // Every row at its ends, then blocks stay finite.
        for (int32_t i = 0; i < m.publicCount; ++i)
            part.setParameter(i, i % 2 ? 1.0f : 0.0f);
        std::vector<float> left = effecttest::sine(440.0, 44100.0, 4096), right = effecttest::noise(4096, 5);
        effecttest::StereoRun run(left, right);
        run.through(part, 256);
        for (int32_t i = 0; i < m.publicCount; ++i)
            part.setParameter(i, i % 2 ? 0.0f : 1.0f);
        run.through(part, 256);
        for (size_t i = 0; i < run.left.size(); ++i)
            ASSERT_TRUE(std::isfinite(run.left[i]) && std::isfinite(run.right[i])) << i;
        part.release();
        made.slot.part = nullptr;
    }
}

TEST(RhythmModules, PropertyBlobsOfWrongShapeAreRefusedOrReset)
{
    Made cutter("BeatCutter");
    const std::vector<uint8_t> steps = property(*cutter.slot.part, 18);
    // BeatCutter's Steps starts as 16 bytes of 0xF0.
    ASSERT_EQ(steps, std::vector<uint8_t>(16, 0xF0));
    // First byte 5, the other 199 zero.
    const uint8_t bytes[200] = {5};
    // Every size but exactly 16 is refused, whether or not data is given.
    for (uint32_t size : {0u, 1u, 15u, 17u, 200u}) {
        EXPECT_FALSE(cutter->setProperty(18, bytes, size)) << size;
        EXPECT_FALSE(cutter->setProperty(18, nullptr, size)) << size;
    }
    // Id 19 is one past BeatCutter's only hidden row.
    EXPECT_FALSE(cutter->setProperty(19, bytes, 16));
    // The refused writes must leave the default steps untouched.
    EXPECT_EQ(property(*cutter.slot.part, 18), steps);
    EXPECT_EQ(property(*cutter.slot.part, 20).size(), 4u);
    EXPECT_TRUE(property(*cutter.slot.part, 21).empty());
    cutter->release();
    cutter.slot.part = nullptr;

    Made gate("TranceGate");
    uint8_t pattern[162];
    std::memset(pattern, 0x30, sizeof pattern);
    // A 161-byte pattern whose first byte is 0, 33 or 255 is refused; the comment below gives
    // 1..32 as the accepted step counts.
    for (uint8_t first : {uint8_t(0), uint8_t(33), uint8_t(255)}) {
        pattern[0] = first;
        EXPECT_FALSE(gate->setProperty(13, pattern, 161)) << int(first);
    }
    pattern[0] = 4;
    // A valid first byte (4) does not save a blob one byte too long.
    EXPECT_FALSE(gate->setProperty(13, pattern, 162));
    EXPECT_FALSE(gate->setProperty(13, nullptr, 20));
    // Pattern1 reports no data while every write so far has been refused.
    EXPECT_TRUE(property(*gate.slot.part, 13).empty());
    // A short pattern overwrites its first bytes only.
    EXPECT_TRUE(gate->setProperty(13, pattern, 6));
    const std::vector<uint8_t> p1 = property(*gate.slot.part, 13);
    ASSERT_EQ(p1.size(), 161u);
    // The six copied bytes are 4 followed by 0x30s; byte 6 onward keeps the 0x4B already stored.
    EXPECT_EQ(p1[0], 4);
    EXPECT_EQ(p1[5], 0x30);
    EXPECT_EQ(p1[6], 0x4B);
    // Step counts outside 1..32 never reach the step arithmetic.
    for (uint8_t count : {uint8_t(0), uint8_t(33)}) {
        // Id 48 takes a single step count byte.
        EXPECT_FALSE(gate->setProperty(48, &count, 1)) << int(count);
    }
    EXPECT_FALSE(gate->setProperty(48, nullptr, 0));
    // Id 12 is the public Mix row and id 45 is one past Pattern32, so neither takes a pattern
    // blob; 45 and 82 report no data.
    EXPECT_FALSE(gate->setProperty(12, pattern, 161));
    EXPECT_FALSE(gate->setProperty(45, pattern, 161));
    EXPECT_TRUE(property(*gate.slot.part, 45).empty());
    EXPECT_TRUE(property(*gate.slot.part, 82).empty());
    gate->release();
    gate.slot.part = nullptr;
}

// The editor thread changes every value and pattern property while the
// audio thread runs blocks. Run under ThreadSanitizer.
TEST(RhythmModules, ParameterAndPropertyChangesFromAnotherThreadDuringProcess)
{
    VoiceInstance rig(44100.0f, 512);
    voicefx::source().left = voicetest::voice(150.0, 44100.0, 44100);
    voicefx::source().right = voicefx::source().left;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        Q2Patch* patch = rig.play(rig.load(VoiceInstance::patchXml(m.name)));
        qxDSP* effect = patch->getPart(1);
        // One block runs before the editor starts, so the patch is already playing.
        rig.block(512);
        std::atomic<bool> stop{false};
        std::thread editor([&] {
            zel::Random15 random(29);
            uint8_t bytes[161];
            // A relaxed load is enough here; join() below orders everything after the loop ends.
            while (!stop.load(std::memory_order_relaxed)) {
                const int32_t index = int32_t(random.next() % m.publicCount);
                effect->setParameter(index, random.nextUnit());
                effect->getParameterDescriptor(index);
                for (uint8_t& b : bytes)
                    b = uint8_t(random.next());
                // Keeps the first byte in 1..32, a step count TranceGate accepts.
                bytes[0] = uint8_t(1 + random.next() % 32);
                // At least 1, so the modulo below never divides by zero; for modules without
                // hidden rows the id is always publicCount.
                const int32_t hidden = std::max(m.count - m.publicCount, 1);
                const uint32_t id = uint32_t(m.publicCount + random.next() % hidden);
                // 16-byte blobs go to modules whose count is 19, and 161-byte blobs to the rest.
                effect->setProperty(id, bytes, m.count == 19 ? 16 : 161);
                effect->setProperty(48, bytes, 1);
                // About one pass in 64 also sends this empty property.
                if (random.next() % 64 == 0)
                    effect->setProperty(zel::fourCC("PTCC"), nullptr, 0);
                int32_t size = 0;
                effect->getProperty(46, &size);
                effect->getProperty(20, &size);
                effect->idle();
            }
        });
        double position = 0.0;
        {
            zel::test::NoAllocationScope noAllocation("blocks while another thread changes values");
            for (int i = 0; i < 400; ++i) {
                // Frames run from 1 to 512 and vary: i = 0 gives 1, i = 1 gives 38, i = 14 gives
                // 7.
                const int32_t frames = 1 + (i * 37) % 512;
                rig.info.setPosition(position);
                position += double(frames) * rig.info.getQuartersPerSample();
                ASSERT_TRUE(std::isfinite(rig.block(frames)));
                if (i % 50 == 0)
                    effect->transportChanged(zelPlugin::kTransportBarLengthChanged | zelPlugin::kTransportStarted, 0.0);
            }
        }
        // The editor is stopped and joined before the patch is removed, so it never touches a
        // freed effect.
        stop.store(true);
        editor.join();
        rig.instance->removePatch(patch, true);
    }
}

} // namespace rhythm_modules_in_patch_test
