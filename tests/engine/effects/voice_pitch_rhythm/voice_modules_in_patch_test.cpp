// The voice and pitch effect modules inside a real instance's patch: created
// by name with their tables, processed in blocks of any size at several
// rates without allocating, stored in patch XML, limited values, and
// blocks while another thread changes values.
#include "AllocationCounter.h"
#include "VoiceEffectRig.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace voice_modules_in_patch_test {

using namespace Zel::Q2;
using effecttest::Row;
using effecttest::PatchPtr;
using voicefx::VoiceInstance;

namespace {

// NaN in the plain low and high places marks rows with no plain range, which here are the stepped
// choice rows and the dB rows. Each row gives, in order: index, id, display label, default as a
// 0..1 value, plain low, plain high, option count, unit and a final zero. VOICE_ROWS fills the
// same order.
constexpr float kNoPlain = NAN;

// Each table lists a part's rows in index order. expectTable checks the created part against it,
// so ids, labels, defaults and ranges here must match what the part reports.
const Row kPitchShifterRows[] = {
    {0, "Shift", "Shift", 0.5f, -48.0f, 48.0f, 0, nullptr, 0},
    {1, "Mode", "Mode", 0.0f, kNoPlain, kNoPlain, 7, nullptr, 0},
    {2, "Mix", "Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
};

const Row kVocalDoublerRows[] = {
    {0, "Pitch", "Pitch Vari", 0.15f, 0.0f, 250.0f, 0, nullptr, 0},
    {1, "PitchSpeed", "Pitch Vari Speed", 0.75f, 0.0f, 100.0f, 0, "%", 0},
    {2, "Delay", "Timing Vari", 0.28f, 0.0f, 800.0f, 0, nullptr, 0},
    {3, "Spread", "Stereo Spread", 0.7f, 0.0f, 100.0f, 0, "%", 0},
    {4, "VoiceNum", "Voice Num", 0.3f, kNoPlain, kNoPlain, 9, nullptr, 0},
    {5, "LeadVol", "Lead Vol", 0.7071f, kNoPlain, kNoPlain, 0, "dB", 0},
    {6, "DoubVol", "Doubler Vol", 0.7071f, kNoPlain, kNoPlain, 0, "dB", 0},
};

const Row kTalkBoxRows[] = {
    {0, "Vowel", "Vowel", 0.3f, 0.0f, 1.0f, 0, nullptr, 0},
    {1, "Formant", "Formant Shift", 0.5f, -12.0f, 12.0f, 0, nullptr, 0},
    {2, "LfoSync", "LFO Sync", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {3, "LfoRate", "LFO Rate", 0.5f, 0.01f, 10.0f, 0, nullptr, 0},
    {4, "LfoWave", "LFO Wave", 0.0f, kNoPlain, kNoPlain, 6, nullptr, 0},
    {5, "LfoDepth", "LFO Depth", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {6, "EnvThresh", "Env Thresh", 0.5f, -60.0f, 0.0f, 0, "dB", 0},
    {7, "EnvAttack", "Env Attack", 0.33f, 0.1f, 10.0f, 0, "s", 0},
    {8, "EnvRelease", "Env Release", 0.33f, 0.1f, 10.0f, 0, "s", 0},
    {9, "EnvDepth", "Env Depth", 0.5f, -100.0f, 100.0f, 0, "%", 0},
    {10, "Mix", "Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
};

const Row kVocoderRows[] = {
    {0, "Modulator", "Modulator", 0.0f, kNoPlain, kNoPlain, 2, nullptr, 0},
    {1, "Mode", "Mode", 1.0f, kNoPlain, kNoPlain, 2, nullptr, 0},
    {2, "Bands", "Bands", 0.5f, 4.0f, 24.0f, 0, nullptr, 0},
    {3, "LowBand", "Low Band", 0.25f, 50.0f, 800.0f, 0, "Hz", 0},
    {4, "HighBand", "High Band", 0.793f, 2.0f, 8.0f, 0, "kHz", 0},
    {5, "LogLin", "Log / Lin", 0.0f, 0.0f, 100.0f, 0, "%", 0},
    {6, "Resonance", "Resonance", 0.5f, 0.0f, 100.0f, 0, "%", 0},
    {7, "Attack", "Attack", 0.2f, 0.0f, 100.0f, 0, "%", 0},
    {8, "Release", "Release", 0.2f, 0.0f, 100.0f, 0, "%", 0},
    {9, "Formant", "Formant Shift", 0.5f, -12.0f, 12.0f, 0, nullptr, 0},
    {10, "ModMix", "Modulator Mix", 0.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {11, "ModHigh", "Modulator Hi", 0.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {12, "VocMix", "Vocoder Mix", 0.5f, kNoPlain, kNoPlain, 0, "dB", 0},
    {13, "VocHigh", "Vocoder Hi", 0.5f, kNoPlain, kNoPlain, 0, "dB", 0},
    {14, "CarMix", "Carrier Mix", 0.0f, kNoPlain, kNoPlain, 0, "dB", 0},
};

const Row kHarmonizerRows[] = {
    {0, "Thru", "Thru", 0.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {1, "Mode", "Mode", 0.0f, kNoPlain, kNoPlain, 2, nullptr, 0},
    {2, "Poly", "Polyphonic", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {3, "Formant", "Formant", 0.5f, -12.0f, 12.0f, 0, nullptr, 0},
    {4, "KeyFormant", "Key>Formant", 1.0f, 0.0f, 100.0f, 0, "%", 0},
    {5, "Test", "Test", 0.0f, 0.0f, 100.0f, 0, "%", 0},
};

const Row kAutoTuneRows[] = {
    {0, "RetuneTime", "Retune Time", 0.5f, 1.0f, 1000.0f, 0, "ms", 0},
    {1, "Detection", "Detection", 0.33f, kNoPlain, kNoPlain, 5, nullptr, 0},
    {2, "Range", "Voice Range", 0.5f, kNoPlain, kNoPlain, 5, nullptr, 0},
    {3, "Key", "Key", 0.0f, kNoPlain, kNoPlain, 12, nullptr, 0},
    {4, "Scale", "Scale", 0.08f, kNoPlain, kNoPlain, 14, nullptr, 0},
    {5, "Reference", "Reference", 0.5f, 420.0f, 460.0f, 0, "Hz", 0},
};

// Expands to four rows numbered first to first+3 that share range, options and unit but each take
// their own default. Literal string joining builds the ids and labels, so VOICE_ROWS(11, "On",
// "On", ...) yields rows 11 to 14 with ids On1..On4 and labels "On 1".."On 4".
#define VOICE_ROWS(first, id, label, d0, d1, d2, d3, lo, hi, options, unit)                                      \
    {first, id "1", label " 1", d0, lo, hi, options, unit, 0}, {first + 1, id "2", label " 2", d1, lo, hi, options, unit, 0}, \
        {first + 2, id "3", label " 3", d2, lo, hi, options, unit, 0},                                          \
        {first + 3, id "4", label " 4", d3, lo, hi, options, unit, 0}

// Eleven single rows, seven four-voice groups starting at 11, 15, 19, 23, 27, 31 and 35, and seven
// EQ rows at 39 to 45 make the 46 rows kModules gives for VocalHarmonizer. The group starts must
// step by four or their indices would overlap.
const Row kVocalHarmonizerRows[] = {
    {0, "Range", "Voice Range", 0.5f, kNoPlain, kNoPlain, 5, nullptr, 0},
    {1, "Key", "Key", 0.64f, kNoPlain, kNoPlain, 12, nullptr, 0},
    {2, "Scale", "Scale", 0.08f, kNoPlain, kNoPlain, 14, nullptr, 0},
    {3, "TimeHumanize", "Timing Humanize", 0.4f, 0.0f, 100.0f, 0, "%", 0},
    {4, "TuneHumanize", "Tuning Humanize", 0.2f, 0.0f, 100.0f, 0, "%", 0},
    {5, "Smooth", "Smooth", 0.5f, 5.0f, 200.0f, 0, "ms", 0},
    {6, "Reference", "Reference", 0.5f, 420.0f, 460.0f, 0, "Hz", 0},
    {7, "Sync", "Delay Sync", 1.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {8, "RootOctSplit", "Root Mode Split", 0.64f, kNoPlain, kNoPlain, 12, nullptr, 0},
    {9, "LeadVol", "LeadVol", 1.0f, kNoPlain, kNoPlain, 0, "dB", 0},
    {10, "HarmVol", "HarmVol", 0.7f, kNoPlain, kNoPlain, 0, "dB", 0},
    VOICE_ROWS(11, "On", "On", 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0, nullptr),
    VOICE_ROWS(15, "Mode", "Mode", 0.0f, 0.0f, 0.0f, 0.0f, kNoPlain, kNoPlain, 6, nullptr),
    VOICE_ROWS(19, "Note", "Note", 0.36f, 0.36f, 0.72f, 0.72f, kNoPlain, kNoPlain, 15, nullptr),
    VOICE_ROWS(23, "Vol", "Vol", 1.0f, 1.0f, 1.0f, 1.0f, kNoPlain, kNoPlain, 0, "dB"),
    VOICE_ROWS(27, "Pan", "Pan", 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 200.0f, 0, nullptr),
    VOICE_ROWS(31, "Formant", "Formant", 0.5f, 0.5f, 0.5f, 0.5f, -7.0f, 7.0f, 0, nullptr),
    VOICE_ROWS(35, "Delay", "Delay", 0.0f, 0.0f, 0.0f, 0.0f, kNoPlain, kNoPlain, 21, nullptr),
    {39, "EQOn", "EQ On", 0.0f, 0.0f, 1.0f, 0, nullptr, 0},
    {40, "EQHigh", "EQ High", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
    {41, "EQHighF", "EQ High F", 0.5f, 1000.0f, 20000.0f, 0, "Hz", 0},
    {42, "EQMid", "EQ Mid", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
    {43, "EQMidF", "EQ Mid Freq", 0.5f, 200.0f, 4000.0f, 0, "Hz", 0},
    {44, "EQLow", "EQ Low", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
    {45, "EQLowF", "EQ Low Freq", 0.5f, 20.0f, 800.0f, 0, "Hz", 0},
};

#undef VOICE_ROWS

const Row kPitchDetectorRows[] = {
    {0, "Range", "Voice Range", 0.5f, kNoPlain, kNoPlain, 5, nullptr, 0},
};

// Ties a factory name to its row table. count must equal the table's length, because the tests
// index rows up to count - 1 and pass count to expectTable.
struct Module {
    const char* name;
    const Row* rows;
    int32_t count;
};
// Every test loops over this list. Vocoder and MIDIVocoder share one table, so both parts must
// report identical rows.
const Module kModules[] = {
    {"PitchShifter", kPitchShifterRows, 3},
    {"VocalDoubler", kVocalDoublerRows, 7},
    {"TalkBox", kTalkBoxRows, 11},
    {"Vocoder", kVocoderRows, 15},
    {"MIDIVocoder", kVocoderRows, 15},
    {"Harmonizer", kHarmonizerRows, 6},
    {"AutoTune", kAutoTuneRows, 6},
    {"VocalHarmonizer", kVocalHarmonizerRows, 46},
    {"PitchDetector", kPitchDetectorRows, 1},
};

} // namespace

// registerAll comes before canCreate and create so each name resolves. Each part is made straight
// into a PartSlot at 48 kHz, outside any patch, and must leave a non-null part there before its
// rows are checked.
TEST(VoiceModules, CreatedByNameWithTheirTables)
{
    voicefx::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(Q2Factory::canCreate(m.name));
        qxStreamInfo info;
        info.setSampleRate(48000.0f);
        PartSlot slot;
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        effecttest::expectTable(*slot.part, m.rows, m.count, m.count, m.name);
    }
}

// For each rate, a fresh instance plays each module in turn from a one-patch XML, where part 1
// must be the module itself. Twelve rounds of mixed block sizes then run under an allocation
// check. Every block's peak must be finite, and the loudest must land between 0.01 and 8.
TEST(VoiceModules, ProcessBlocksOfAnySizeAtEveryRateWithoutAllocating)
{
    // Single frames, odd counts and lengths of 1000 and 1536 come in unsorted order, so each
    // length is followed by a different one.
    const int32_t sizes[] = {1, 7, 32, 100, 512, 1536, 3, 1000};
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        VoiceInstance rig(rate);
        // The shared source is set before any module loads: a voice-like signal on the left and a
        // 330 Hz tone on the right. Each is one second long, since the frame count equals the
        // rate.
        voicefx::source().left = voicetest::voice(180.0, rate, int32_t(rate));
        voicefx::source().right = voicetest::tone(330.0, rate, int32_t(rate));
        for (const Module& m : kModules) {
            SCOPED_TRACE(testing::Message() << m.name << " at " << rate);
            PatchPtr made = rig.load(VoiceInstance::patchXml(m.name));
            ASSERT_TRUE(made);
            EXPECT_STREQ(made->getPartType(1), m.name);
            Q2Patch* patch = rig.play(std::move(made));
            const uint8_t note[3] = {0x90, 64, 100}; // the keyed modules play it
            patch->midiEvent(note, 0, 0);
            float loudest = 0.0f;
            {
                // Only the blocks are inside the scope; loading, play and the note above may
                // allocate.
                zel::test::NoAllocationScope noAllocation("instance blocks with the voice effect");
                for (int round = 0; round < 12; ++round)
                    for (int32_t frames : sizes) {
                        const float peak = rig.block(frames);
                        ASSERT_TRUE(std::isfinite(peak)) << frames;
                        loudest = std::max(loudest, peak);
                    }
            }
            // Across all 96 blocks (12 rounds of 8 sizes), the module must have made sound from
            // its input and stayed below a bounded level.
            EXPECT_GT(loudest, 0.01f);
            EXPECT_LT(loudest, 8.0f);
            // idle runs the instance's non-audio work before the patch is removed at once, so the
            // next module plays alone on the same instance.
            rig.instance->idle();
            rig.instance->removePatch(patch, true);
        }
    }
}

// Each row is moved off its default with otherValue and the stored value is read back. The patch
// is then written as XML and loaded again, and the reloaded patch must hold every stored value
// within 1e-5; the XML is printed with any failure.
TEST(VoiceModules, NonDefaultValuesSurviveThePatchXml)
{
    VoiceInstance rig;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        PatchPtr patch = rig.load(VoiceInstance::patchXml(m.name));
        ASSERT_TRUE(patch);
        qxDSP* part = patch->getPart(1);
        std::vector<float> set(size_t(m.count));
        for (int32_t i = 0; i < m.count; ++i) {
            part->setParameter(i, effecttest::otherValue(*part, i));
            // The stored value is what gets compared, not the value asked for, because a stepped
            // row may keep a value other than the one given.
            set[size_t(i)] = part->getParameter(i);
            // A row left at its default would make the round trip prove nothing for it.
            EXPECT_NE(set[size_t(i)], m.rows[i].defaultValue) << m.rows[i].id;
        }
        const std::string xml = effecttest::stateOf(*patch);
        PatchPtr again = rig.load(xml);
        ASSERT_TRUE(again);
        for (int32_t i = 0; i < m.count; ++i)
            EXPECT_NEAR(again->getPart(1)->getParameter(i), set[size_t(i)], 1e-5f) << m.rows[i].id << "\n" << xml;
    }
}

// The part is made and prepared directly at 44.1 kHz with 512-frame blocks. For every row, -1 and
// 2 must clamp to 0 and 1, with a finite block after each, and a NaN must leave the previous
// value. Indices -1 and count must be ignored and have no descriptor.
TEST(VoiceModules, OutOfRangeValuesAreLimited)
{
    voicefx::registerAll();
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        qxStreamInfo info;
        info.setSampleRate(44100.0f);
        info.setBlockSize(512);
        PartSlot slot;
        Q2Factory::create(&slot, m.name, nullptr, &info);
        ASSERT_NE(slot.part, nullptr);
        qxDSP* part = slot.part;
        part->prepare(&info);
        // Fresh input for every block (processing is in place).
        std::vector<float> buffers[kMaxProcessChannels];
        float* channels[kMaxProcessChannels];
        // Each channel gets its own tone, 200 Hz plus 50 Hz per channel. The pointers are taken
        // again after every fill because the new vector may hold its samples elsewhere.
        auto refill = [&] {
            for (int32_t c = 0; c < kMaxProcessChannels; ++c) {
                buffers[c] = voicetest::tone(200.0 + 50.0 * c, 44100.0, 512);
                channels[c] = buffers[c].data();
            }
        };
        for (int32_t i = 0; i < m.count; ++i) {
            SCOPED_TRACE(m.rows[i].id);
            for (float extreme : {-1.0f, 2.0f}) {
                part->setParameter(i, extreme);
                EXPECT_EQ(part->getParameter(i), extreme < 0.0f ? 0.0f : 1.0f);
                refill();
                uint32_t flags = 0;
                part->process(channels, channels, 512, &flags, 0);
                // idle between blocks gives the part its non-audio step after each change of
                // value.
                part->idle();
                // Only the first two channels are checked here, at their first and last frames.
                for (int32_t c = 0; c < 2; ++c)
                    ASSERT_TRUE(std::isfinite(buffers[c][0]) && std::isfinite(buffers[c][511])) << extreme;
            }
            // 0.375 is set first so the NaN that follows has a known value to keep.
            part->setParameter(i, 0.375f);
            part->setParameter(i, std::numeric_limits<float>::quiet_NaN());
            EXPECT_EQ(part->getParameter(i), 0.375f);
            refill();
            uint32_t flags = 0;
            part->process(channels, channels, 512, &flags, 0);
        }
        // Indices just outside both ends must be ignored without touching the part.
        part->setParameter(-1, 0.5f);
        part->setParameter(m.count, 0.5f);
        EXPECT_EQ(part->getParameterDescriptor(-1), nullptr);
        EXPECT_EQ(part->getParameterDescriptor(m.count), nullptr);
        // A full scan of the last processed block on both checked channels.
        for (int32_t c = 0; c < 2; ++c)
            for (float v : buffers[c])
                ASSERT_TRUE(std::isfinite(v));
    }
}

// The editor thread changes every value while the audio thread runs blocks,
// then also calls idle (which may reallocate, so outside the allocation
// check). Run under ThreadSanitizer.
TEST(VoiceModules, ParameterChangesFromAnotherThreadDuringProcess)
{
    // Blocks of 512 at 44.1 kHz, with the same 150 Hz voice on both source channels.
    VoiceInstance rig(44100.0f, 512);
    voicefx::source().left = voicetest::voice(150.0, 44100.0, 44100);
    voicefx::source().right = voicefx::source().left;
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        Q2Patch* patch = rig.play(rig.load(VoiceInstance::patchXml(m.name)));
        qxDSP* effect = patch->getPart(1);
        // One block runs first so the patch is already playing when the editor thread starts.
        rig.block(512);
        std::atomic<bool> stop{false}, idle{false};
        std::thread editor([&] {
            // The fixed seed gives the same sequence of rows and values on each run. Taking the
            // index modulo count keeps it in 0..count-1.
            zel::Random15 random(29);
            while (!stop.load(std::memory_order_relaxed)) {
                const int32_t index = int32_t(random.next() % uint32_t(m.count));
                effect->setParameter(index, random.nextUnit());
                effect->getParameterDescriptor(index);
                // idle joins the editor's calls only once the flag is set, which happens after the
                // allocation-checked blocks.
                if (idle.load(std::memory_order_relaxed))
                    effect->idle();
                int32_t size = 0;
                effect->getProperty(12, &size);
                // About one round in 32 also sends a transport change.
                if (random.next() % 32 == 0)
                    effect->transportChanged(0, 0.0);
            }
        });
        {
            zel::test::NoAllocationScope noAllocation("blocks while another thread changes values");
            // 1 + (i * 37) % 512 gives sizes from 1 to 512 in scattered order; for i = 14 it is 1
            // + 518 % 512 = 7.
            for (int i = 0; i < 400; ++i)
                ASSERT_TRUE(std::isfinite(rig.block(1 + (i * 37) % 512)));
        }
        idle.store(true);
        // A second run uses step 41 while the editor also calls idle; for i = 13 the size is 1 +
        // 533 % 512 = 22.
        for (int i = 0; i < 400; ++i)
            ASSERT_TRUE(std::isfinite(rig.block(1 + (i * 41) % 512)));
        // The editor stops and is joined before the patch is removed, so it never touches a
        // removed part.
        stop.store(true);
        editor.join();
        rig.instance->removePatch(patch, true);
    }
}

} // namespace voice_modules_in_patch_test
