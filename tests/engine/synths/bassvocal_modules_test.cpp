// The bass and vocal instruments as modules: their tables, built from patch
// XML in an engine instance, played there, written back and refusing bad
// input.
#include "BasslineVocalRigs.h"
#include "../midi/MidiPartRigs.h"

#include "AllocationCounter.h"
#include "BasslineMKII.h"
#include "SynthsLibrary.h"
#include "VintageBassline.h"
#include "VocalCords.h"
#include "VocalSynth.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <limits>

namespace bassvocal_modules_test {

using namespace Zel::Q2;
using namespace bassvocal;
using instrumentrig::InstrumentRig;

namespace {

using miditest::RowExpectation;

// Checks a module's parameter table in three ways: the count without hidden parameters
// (getNumParameters(false)), the count with them (true), and the rows through
// miditest::expectRows. It then reads each listed parameter back with getParameter, so a fresh
// module must already hold every row's default.
void expectTable(qxDSP* part, int32_t publicCount, int32_t totalCount, const std::vector<RowExpectation>& rows)
{
    EXPECT_EQ(part->getNumParameters(false), publicCount);
    EXPECT_EQ(part->getNumParameters(true), totalCount);
    miditest::expectRows(*part, rows);
    for (const RowExpectation& r : rows)
        EXPECT_FLOAT_EQ(part->getParameter(r.index), r.defaultValue) << r.id;
}

// Both counts are 13, so this module has no hidden parameters. Every row is continuous except
// DriveType, whose last field is 2.
TEST(BassVocalModules, VintageBasslineTable)
{
    InstrumentRig rig(&registerSynths, "VintageBassline");
    ASSERT_NE(rig.part, nullptr);
    expectTable(rig.part, 13, 13,
                {{0, "Wave", "Waveform", 0.5f, 0}, {1, "Sub", "Sub-Octave", 0.0f, 0}, {2, "Glide", "Glide Time", 0.5f, 0},
                 {3, "Cutoff", "Cutoff", 0.5f, 0}, {4, "Reso", "Reso", 0.5f, 0}, {5, "EnvMod", "Env Mod", 0.5f, 0},
                 {6, "Invert", "Env Invert", 0.0f, 0}, {7, "Decay", "Decay", 0.5f, 0},
                 {8, "AccentDecay", "Accent Decay", 0.35f, 0}, {9, "AccentLevel", "Accent Level", 0.5f, 0},
                 {10, "Drive", "Drive", 0.0f, 0}, {11, "DriveType", "Drive Type", 0.0f, 2},
                 {12, "Level", "Level", 0.7071f, 0}});
    EXPECT_STREQ(rig.part->getParameterDescriptor(0)->help, "Saw Octaves...Saw ... Square");
    EXPECT_EQ(valueText(rig.part, 12, 0.0f), "-Inf");
    int32_t size = 0;
    // The 'CADi' property must come back as 20 bytes, read as five int32 values and compared
    // whole.
    const auto* info = static_cast<const int32_t*>(rig.part->getProperty(zel::fourCC("CADi"), &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<int32_t>(info, info + 5), (std::vector<int32_t>{1, 1, 1, 1, 4}));
    // 'rand' only has to return something. An unknown code such as 'none' returns null and must
    // also set the size to 0.
    EXPECT_NE(rig.part->getProperty(zel::fourCC("rand"), &size), nullptr);
    EXPECT_EQ(rig.part->getProperty(zel::fourCC("none"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

// BasslineMKII has 24 public and 24 total parameters. StartPhaseMode is the only row with 3 in its
// last field, and DriveType the only one with 2.
TEST(BassVocalModules, BasslineMKIITableAndTexts)
{
    InstrumentRig rig(&registerSynths, "BasslineMKII");
    ASSERT_NE(rig.part, nullptr);
    expectTable(rig.part, 24, 24,
                {{0, "Wave", "Waveform", 0.5f, 0},          {1, "Sub", "Sub-Octave", 0.0f, 0},
                 {2, "Fifth", "Fifth", 0.0f, 0},            {3, "StartPhaseMode", "Start Phase", 0.0f, 3},
                 {4, "Glide", "Glide Time", 0.5f, 0},       {5, "EQGain", "Boost", 0.0f, 0},
                 {6, "EQFreq", "Boost Freq", 0.5f, 0},      {7, "EQEnv", "Boost Env", 0.5f, 0},
                 {8, "Cutoff", "Cutoff", 0.5f, 0},          {9, "Reso", "Reso", 0.5f, 0},
                 {10, "EnvMod", "Filter Env", 0.75f, 0},    {11, "HPFCutoff", "HP Cutoff", 0.0f, 0},
                 {12, "Attack", "Attack", 0.5f, 0},         {13, "AmpDecay", "Amp Decay", 0.88413f, 0},
                 {14, "FilterDecay", "Filter Decay", 0.5f, 0}, {15, "PitchAttack", "Pitch Mod", 0.0f, 0},
                 {16, "Drive", "Drive", 0.0f, 0},           {17, "DriveType", "Drive Type", 0.0f, 2},
                 {18, "VeloToAmp", "Velo-Amp", 0.5f, 0},    {19, "VeloToFilter", "Velo-Filter", 0.0f, 0},
                 {20, "VeloToEQ", "Velo-Boost", 0.0f, 0},   {21, "RetriggerEnv", "Env Retrigger", 0.0f, 0},
                 {22, "PitchBendRange", "Bend Range", 0.2f, 0}, {23, "Level", "Level", 0.7071f, 0}});
    // Each case is a parameter index, a normalised value and the text it must display. Boost Env
    // is "Off" at its centre, with one side labelled Freq and the other Gain. Attack is "Neutral"
    // at 0.5 and shows the distance from the centre as a percentage: 0.25 is (0.5 − 0.25) / 0.5 =
    // 50% Soft. Waveform is sampled near its thirds.
    const struct {
        int32_t index;
        float x;
        const char* text;
    } texts[] = {
        {7, 0.5f, "Off"},      {7, 0.75f, "Freq 50%"}, {7, 0.25f, "Gain 50%"},  {12, 0.5f, "Neutral"},
        {12, 1.0f, "100% Hard"}, {12, 0.25f, "50% Soft"}, {0, 0.0f, "Saw Oct"}, {0, 0.335f, "Saw"},
        {0, 0.665f, "Square"}, {0, 1.0f, "Sine"},
    };
    // The index and value are streamed on failure, because several cases share an index.
    for (const auto& t : texts)
        EXPECT_EQ(valueText(rig.part, t.index, t.x), t.text) << t.index << " " << t.x;
}

TEST(BassVocalModules, VocalCordsAndVocalSynthTables)
{
    // VocalCords has 15 parameters and no hidden ones. Mono is the only row with 2 in its last
    // field.
    InstrumentRig cords(&registerSynths, "VocalCords");
    ASSERT_NE(cords.part, nullptr);
    expectTable(cords.part, 15, 15,
                {{0, "Mono", "Mode", 0.0f, 2},           {1, "Octave", "Octave", 0.5f, 0},
                 {2, "Scoop", "Pitch Scoop", 0.5f, 0},   {3, "Jitter", "Pitch Jitter", 0.5f, 0},
                 {4, "VibRate", "Vib Rate", 0.5f, 0},    {5, "VibDepth", "Vib Depth", 0.2f, 0},
                 {6, "VibAT", "AT>Vib", 0.4f, 0},        {7, "Bright", "Bright", 0.5f, 0},
                 {8, "KeyBright", "Key>Bright", 0.5f, 0}, {9, "VelBright", "Vel>Bright", 1.0f, 0},
                 {10, "VelLevel", "Vel>Level", 0.25f, 0}, {11, "Breath", "Breath", 0.5f, 0},
                 {12, "Buzz", "Buzz", 0.5f, 0},          {13, "Nose", "Nose", 0.5f, 0},
                 {14, "Body", "Body", 0.5f, 0}});
    // Octave displays its ends as signed steps: +2 at 1 and −2 at 0.
    EXPECT_EQ(valueText(cords.part, 1, 1.0f), "+2");
    EXPECT_EQ(valueText(cords.part, 1, 0.0f), "-2");

    InstrumentRig vocal(&registerSynths, "VocalSynth");
    ASSERT_NE(vocal.part, nullptr);
    // VocalSynth counts 8 public parameters but 9 in total. The listed rows cover only the public
    // ones.
    expectTable(vocal.part, 8, 9,
                {{0, "Stereo", "Stereo", 0.0f, 0},       {1, "Body", "Body", 0.5f, 0},
                 {2, "Formant", "Formant", 0.5f, 0},     {3, "Fricatives", "Fricatives", 0.5f, 0},
                 {4, "StopLength", "Stop Length", 0.0f, 0}, {5, "Test1", "a", 0.25f, 0},
                 {6, "Test2", "b", 0.25f, 0},            {7, "Test3", "fric filt", 0.25f, 0}});
    // The hidden parameter at index 8 still has a descriptor. Its kind is the 'text' code, and it
    // is read and written through properties rather than as a float.
    const qxParameterDescriptor* text = vocal.part->getParameterDescriptor(8);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->id, "PhonemeSequence");
    EXPECT_EQ(text->kind, int32_t(zel::fourCC("text")));
    EXPECT_EQ(valueText(vocal.part, 3, 0.0f), "-Inf");
    EXPECT_EQ(valueText(vocal.part, 2, 1.0f), "12.00");
}

// VocalSynth is left out of this list. Each of the three other types is built from patch XML by
// InstrumentRig. It must appear in patch slot 0 under its own type name with category 2, and it
// must sound when driven through the engine instance rather than the part.
TEST(BassVocalModules, EachBuildsFromPatchXmlAndSoundsInTheInstance)
{
    for (const char* type : {"VintageBassline", "BasslineMKII", "VocalCords"}) {
        InstrumentRig rig(&registerSynths, type);
        ASSERT_NE(rig.part, nullptr) << type;
        EXPECT_STREQ(rig.patch->getPartSlot(0)->typeName, type);
        EXPECT_EQ(rig.patch->getPartSlot(0)->category, 2) << type;
        // A raw note-on (status 0x90, key 57, velocity 100) is sent to the instance at offset 0.
        const uint8_t on[3] = {0x90, 57, 100};
        rig.instance->midiEvent(on, 0, 0);
        float peak = 0.0f;
        // Twenty blocks of 512 frames, about 0.23 s at 44.1 kHz. Fresh host buffers are made for
        // each block and the clear-outputs flag is passed, so only this block's output is
        // measured. Only the left channel's peak is kept.
        for (int b = 0; b < 20; ++b) {
            std::vector<float> host[2] = {std::vector<float>(512), std::vector<float>(512)};
            float* channels[2] = {host[0].data(), host[1].data()};
            uint32_t flags = zelPlugin::kProcessClearOutputs;
            rig.instance->process(nullptr, channels, 512, &flags, 0);
            peak = std::max(peak, peakOf(host[0]));
        }
        EXPECT_GT(peak, 1e-3f) << type;
    }
}

// Each case lists parameter indices and values that differ from that type's defaults. A value
// equal to its default would pass even if it were never written.
TEST(BassVocalModules, PatchXmlRoundTripKeepsNonDefaultValues)
{
    const struct {
        const char* type;
        std::vector<std::pair<int32_t, float>> set;
    } cases[] = {
        {"VintageBassline", {{0, 0.8f}, {3, 0.25f}, {6, 1.0f}, {11, 1.0f}, {12, 0.4f}}},
        {"BasslineMKII", {{2, 0.6f}, {3, 1.0f}, {7, 0.75f}, {17, 1.0f}, {22, 0.5f}}},
        {"VocalCords", {{0, 1.0f}, {1, 0.75f}, {4, 0.2f}, {14, 0.9f}}},
        {"VocalSynth", {{0, 1.0f}, {2, 0.3f}, {4, 0.5f}}},
    };
    for (const auto& c : cases) {
        InstrumentRig rig(&registerSynths, c.type);
        ASSERT_NE(rig.part, nullptr) << c.type;
        for (const auto& [i, v] : c.set)
            rig.part->setParameter(i, v);
        // For VocalSynth the phoneme text at index 8 is set as well, so the round trip also has to
        // carry the hidden text parameter.
        if (std::string(c.type) == "VocalSynth") {
            ASSERT_TRUE(rig.setText(8, "s 0 100 a 30 0"));
        }
        // The part's state is written out as XML and a second part is rebuilt from it. The XML is
        // streamed on failure to show what was written.
        const std::string xml = rig.partState();
        qxDSP* copy = rebuild(rig, xml);
        ASSERT_NE(copy, nullptr) << xml;
        for (const auto& [i, v] : c.set)
            EXPECT_NEAR(copy->getParameter(i), v, 1e-5f) << c.type << " " << i << "\n" << xml;
        if (std::string(c.type) == "VocalSynth") {
            int32_t size = 0;
            const char* text = static_cast<const char*>(copy->getProperty(8, &size));
            ASSERT_NE(text, nullptr) << xml;
            EXPECT_STREQ(text, "s 0 100 a 30 0");
            // The size counts the terminating zero: "s 0 100 a 30 0" has 14 characters, so 15
            // bytes.
            EXPECT_EQ(size, 15);
        }
    }
}

TEST(BassVocalModules, BadInputIsClampedBoundedOrRefused)
{
    // NaN, values below 0 and above 1, and both infinities.
    const float bad[] = {std::nanf(""), -1.0f, 2.0f, std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const char* type : {"VintageBassline", "BasslineMKII", "VocalCords", "VocalSynth"}) {
        InstrumentRig rig(&registerSynths, type);
        ASSERT_NE(rig.part, nullptr);
        const int32_t count = rig.part->getNumParameters(true);
        for (float value : bad) {
            // The loop runs from −1 to count inclusive, so one index just outside each end of the
            // table is also tried. Whatever the index or value, the read-back must lie in [0, 1].
            for (int32_t i = -1; i <= count; ++i) {
                rig.part->setParameter(i, value);
                const float stored = rig.part->getParameter(i);
                ASSERT_TRUE(stored >= 0.0f && stored <= 1.0f) << type << " " << i << " " << value;
            }
        }
        // Notes at the velocity and key extremes: key 60 at 127, then keys 1 and 0.
        noteRecord(rig.part, 60, 127);
        rig.note(1, 127);
        rig.note(0, 127);
        // Records with fields that are not numbers.
        const float nan = std::nanf("");
        // A note record whose fine pitch and level are NaN, sent straight to the part.
        NoteRecord odd;
        odd.key = 64;
        odd.velocity = 100;
        odd.finePitch = nan;
        odd.level = nan;
        rig.part->midiEvent(odd.bytes(), 0, 0);
        // A 48-byte step event: status 0x60, key 62 and velocity 100. It is followed by eleven NaN
        // floats at byte offsets 4 to 44.
        uint8_t step[48] = {0x60, 62, 100};
        for (int at = 4; at < 48; at += 4)
            std::memcpy(step + at, &nan, 4);
        rig.part->midiEvent(step, 0, 0);
        // The bend amount and its last argument are both NaN.
        bend(rig.part, nan, 12, 12, nan);
        // Eight blocks after all this input must contain only finite samples.
        for (int b = 0; b < 8; ++b) {
            rig.render();
            for (float v : rig.out[0])
                ASSERT_TRUE(std::isfinite(v)) << type;
        }
    }
    // Texts of many steps, high bytes and numbers; a consonant-rich text queues far more than 63 entries.
    InstrumentRig vocal(&registerSynths, "VocalSynth");
    // "s 0 1 " repeated 200 times gives a sequence much longer than the slots can hold.
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += "s 0 1 ";
    // Every byte from 128 to 255, then an oversized number.
    std::string high;
    for (int b = 128; b < 256; ++b)
        high += char(b);
    high += "ah 99999999999999 12";
    // The other two texts are 3000 nines, and control bytes with whitespace. Every text must still
    // be accepted.
    for (const std::string& text : {many, high, std::string(3000, '9'), std::string("\x01\x02 \t")}) {
        ASSERT_TRUE(vocal.setText(8, text));
        const PhonemeSequence* s = static_cast<VocalSynth*>(vocal.part)->latestSequence();
        // Steps are counted up to the first slot with a negative phoneme. There may be at most
        // kSlots − 1 of them, so a terminating slot is always left.
        int32_t steps = 0;
        while (steps < PhonemeSequence::kSlots && s->steps[steps].phoneme >= 0)
            ++steps;
        EXPECT_LE(steps, PhonemeSequence::kSlots - 1);
        // Note 60 plus keys 79 to 127 (49 notes) push the queue. Its pending entries must stay
        // below kQueueSize, keeping one entry free.
        noteRecord(vocal.part, 60, 100);
        for (int k = 79; k <= 127; ++k)
            noteRecord(vocal.part, k, 100);
        EXPECT_LE(static_cast<VocalSynth*>(vocal.part)->pendingEntries(), VocalSynth::kQueueSize - 1);
        for (int b = 0; b < 4; ++b)
            vocal.render();
        // Note 60 is released before the next text is tried.
        vocal.off(60);
    }
    // 'chnk' of the wrong size or magic is refused and leaves the path alone.
    InstrumentRig mk2(&registerSynths, "BasslineMKII");
    auto* module = static_cast<BasslineMKII*>(mk2.part);
    // The block carries the module's own magic but is 261 bytes long. The sizes 0, 261 and 259 and
    // a null pointer with the right size must each be refused.
    std::vector<uint8_t> block(261, 0);
    const int32_t magic = BasslineMKII::kChunkMagic;
    std::memcpy(block.data(), &magic, 4);
    EXPECT_FALSE(module->setProperty(zel::fourCC("chnk"), block.data(), 0));
    EXPECT_FALSE(module->setProperty(zel::fourCC("chnk"), block.data(), 261));
    EXPECT_FALSE(module->setProperty(zel::fourCC("chnk"), block.data(), 259));
    EXPECT_FALSE(module->setProperty(zel::fourCC("chnk"), nullptr, 260));
    // The path is still the untouched "Default" after every refused write.
    EXPECT_EQ(module->getPathText(), "Default");
}

TEST(BassVocalModules, ProcessAndMidiAllocateNothing)
{
    for (const char* type : {"VintageBassline", "BasslineMKII", "VocalCords", "VocalSynth"}) {
        InstrumentRig rig(&registerSynths, type);
        // One block is rendered before the scope opens, so allocations made during the first
        // render are not counted.
        rig.render();
        // From here until the scope ends, any allocation inside process or MIDI handling fails the
        // test for this type.
        zel::test::NoAllocationScope scope(type);
        // Keys 40 to 67 in steps of 3, which is ten notes. Each has its own velocity (90 + k %
        // 30), a short render, a release, a sustain pedal that alternates on and off, and a bend.
        for (int k = 40; k < 70; k += 3) {
            noteRecord(rig.part, k, 90 + k % 30);
            rig.render(100);
            rig.off(k);
            rig.midi(0xB0, 64, k % 2 ? 127 : 0);
            bend(rig.part, 0.5f);
            rig.render();
        }
        // Controller 123 ends the run.
        rig.midi(0xB0, 123, 0);
        rig.render();
    }
}

} // namespace

} // namespace bassvocal_modules_test
