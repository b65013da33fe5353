/*
 * Tests for the FMSynth and TestSynth parts, each hosted in an InstrumentRig. The checks cover the
 * parameter tables, how FMSynth's coarse and fine parameters become modulator ratios, and the
 * spectrum with and without modulation. They also cover the forms of note release, voice stealing
 * at the instance's user limit, the patch XML round trip, TestSynth's render-count property and
 * observer notices, and allocation-free event handling and rendering. The helpers read part state
 * through the qxDSP interface, and reach the voice list by casting the part to Q2VoiceUser.
 */
#include "../InstrumentRig.h"

#include "AllocationCounter.h"
#include "FMSynth.h"
#include "Q2VoiceManager.h"
#include "SynthTypes.h"
#include "SynthsLibrary.h"
#include "qxSharedTypes.h"
#include "zelMonoNoteStack.h"

#include <gtest/gtest.h>

#include <set>

namespace fmsynth_test {

using namespace Zel::Q2;
using instrumentrig::InstrumentRig;

namespace {

// One expected descriptor row. A null help skips the help-text check, as TestSynth's row does.
struct Row {
    int32_t index;
    const char* id;
    const char* label;
    float defaultValue;
    const qxParameterType* type;
    const char* help;
};

// Checks the public count (false) and the total count including hidden parameters (true), then
// every listed row field by field. Every row must have zero flags and a current value equal to its
// default, so call this before any setParameter on the part.
void expectRows(qxDSP* part, const std::vector<Row>& rows, int32_t publicCount, int32_t total)
{
    EXPECT_EQ(part->getNumParameters(false), publicCount);
    EXPECT_EQ(part->getNumParameters(true), total);
    for (const Row& r : rows) {
        const qxParameterDescriptor* d = part->getParameterDescriptor(r.index);
        ASSERT_NE(d, nullptr) << r.index;
        EXPECT_STREQ(d->id, r.id);
        EXPECT_STREQ(d->label, r.label);
        EXPECT_EQ(d->defaultValue, r.defaultValue) << r.id;
        EXPECT_EQ(d->type, r.type) << r.id;
        if (r.help) {
            EXPECT_STREQ(d->help, r.help);
        }
        EXPECT_EQ(d->flags, 0);
        EXPECT_EQ(part->getParameter(r.index), r.defaultValue) << r.id;
    }
}

// Needs a part that derives from Q2VoiceUser; count is the number of voices the part currently
// holds.
int voices(const qxDSP* part) { return dynamic_cast<const Q2VoiceUser*>(part)->count; }

std::set<int> fmNotes(qxDSP* part)
{
    std::set<int> notes;
    // Walks the part's intrusive voice list from head through nextInUser. The static_cast treats
    // every voice as an FMSynthVoice, so this helper suits FMSynth parts only.
    for (Q2Voice* v = dynamic_cast<Q2VoiceUser*>(part)->head; v; v = v->nextInUser)
        notes.insert(static_cast<FMSynthVoice*>(v)->note);
    return notes;
}

TEST(FMSynth, Table)
{
    InstrumentRig rig(&registerSynths, "FMSynth");
    // The remaining tests cast without checking, so this one asserts that the registered type
    // really is FMSynth.
    ASSERT_NE(dynamic_cast<FMSynth*>(rig.part), nullptr);
    const auto* ratio = &ModuleTypes::fmSynthRatio();
    const auto* pc = &ModuleTypes::fmSynthPercent();
    expectRows(rig.part,
               {{0, "M1Ratio", "Mod1 Ratio", 0.05f, ratio, "Modulator 1 coarse tune"},
                {1, "M1Fine", "Mod1 Fine", 0.0f, pc, "Modulator 1 fine tune"},
                {2, "M1Depth", "Mod1 Depth", 0.2f, pc, "Modulator 1 level"},
                {3, "M1VelSens", "Mod1 Vel Sens", 0.5f, pc, "Modulator 1 velocity to level"},
                {4, "M2Ratio", "Mod2 Ratio", 0.5f, ratio, "Modulator 2 coarse tune"},
                {5, "M2Fine", "Mod2 Fine", 0.0f, pc, "Modulator 2 fine tune"},
                {6, "M2Depth", "Mod2 Depth", 0.5f, pc, "Modulator 2 level"},
                {7, "M2VelSens", "Mod2 Vel Sens", 0.5f, pc, "Modulator 2 velocity to level"}},
               8, 8);
}

TEST(FMSynth, RatiosFromCoarseAndFine)
{
    InstrumentRig rig(&registerSynths, "FMSynth");
    auto* fm = dynamic_cast<FMSynth*>(rig.part);
    EXPECT_EQ(fm->ratio1(), 2.0f); // 0.05 × 32 rounds to 2
    // The default of 0.5 scales the same way: 0.5 × 32 = 16.
    EXPECT_EQ(fm->ratio2(), 16.0f);
    // A coarse value of 3/32 gives ratio 3, and fine 0.5 adds 0.25 to make 3.25. A NaN coarse
    // value then yields ratio 0 rather than NaN.
    rig.part->setParameter(0, 3.0f / 32.0f);
    rig.part->setParameter(1, 0.5f);
    EXPECT_EQ(fm->ratio1(), 3.25f);
    rig.part->setParameter(4, std::nanf(""));
    EXPECT_EQ(fm->ratio2(), 0.0f);
}

TEST(FMSynth, RatiosZeroPlayTheCarrierAlone)
{
    InstrumentRig rig(&registerSynths, "FMSynth");
    // With both ratios at 0, key 69 sounds the bare 440 Hz carrier. Its 2nd and 3rd harmonics must
    // stay below a tenth of the fundamental.
    rig.part->setParameter(0, 0.0f);
    rig.part->setParameter(4, 0.0f);
    rig.note(69, 127);
    const std::vector<float> s = rig.collect(8192);
    EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(s, 44100.0), 440.0, 0.2);
    const double f = instrumentrig::componentAt(s, 440.0, 44100.0);
    EXPECT_GT(f, 0.1);
    for (double h : {880.0, 1320.0})
        EXPECT_LT(instrumentrig::componentAt(s, h, 44100.0), f * 0.1) << h;

    // Modulation adds sidebands.
    InstrumentRig modulated(&registerSynths, "FMSynth");
    // Modulator 2 stays off while modulator 1 runs at full depth and its default ratio 2 (880 Hz).
    // That puts a sideband at 440 + 880 = 1320 Hz, which the bare carrier lacked.
    modulated.part->setParameter(4, 0.0f);
    modulated.part->setParameter(2, 1.0f);
    modulated.note(69, 127);
    const std::vector<float> m = modulated.collect(8192);
    EXPECT_GT(instrumentrig::componentAt(m, 1320.0, 44100.0), f * 0.1);
}

TEST(FMSynth, NoteOffsAndVelocityZeroRelease)
{
    // Three ways to release key 60: note-on with velocity 0, a 0x80 note-off, and status 0x10 with
    // velocity 0. Each must remove only key 60 within 4096 frames and leave key 64 sounding.
    const uint8_t offs[][3] = {{0x90, 60, 0}, {0x80, 60, 64}, {0x10, 60, 0}};
    for (const auto& off : offs) {
        InstrumentRig rig(&registerSynths, "FMSynth");
        rig.note(60);
        rig.note(64);
        rig.collect(4096);
        EXPECT_EQ(voices(rig.part), 2);
        EXPECT_TRUE(rig.part->midiEvent(off, 0, 0));
        rig.collect(4096);
        EXPECT_EQ(fmNotes(rig.part), std::set<int>{64}) << int(off[0]);
    }
    InstrumentRig rig(&registerSynths, "FMSynth");
    // Controller 123 and pitch bend are not handled by FMSynth, so midi() reports false.
    EXPECT_FALSE(rig.midi(0xB0, 123, 0));
    EXPECT_FALSE(rig.midi(0xE0, 0, 64));
}

TEST(FMSynth, TheInstanceLimitStealsTheQuietestVoice)
{
    InstrumentRig rig(&registerSynths, "FMSynth");
    // Sixteen notes fill the limit of 16. Key 45 (k = 5) has velocity 20 and is the quietest, so
    // the 17th note, key 70, must take its voice.
    rig.instance->getVoiceManager()->setUserLimit(16);
    for (int k = 0; k < 16; ++k)
        rig.note(40 + k, k == 5 ? 20 : 100);
    // Rendering before the 17th note gives the voices a level for the steal to compare.
    rig.render(64);
    rig.note(70, 100);
    std::set<int> expected;
    for (int k = 0; k < 16; ++k)
        if (k != 5)
            expected.insert(40 + k);
    expected.insert(70);
    EXPECT_EQ(fmNotes(rig.part), expected);
}

TEST(FMSynth, PatchXmlKeepsValues)
{
    InstrumentRig rig(&registerSynths, "FMSynth");
    rig.part->setParameter(0, 0.25f);
    rig.part->setParameter(7, 0.125f);
    const std::string xml = rig.partState();
    InstrumentRig copy(&registerSynths, "FMSynth");
    // The XML from one part loaded into a fresh part must restore both changed values exactly.
    ASSERT_TRUE(copy.patch->setPartState(0, xml.data(), int32_t(xml.size()), false, false, false)) << xml;
    EXPECT_EQ(copy.part->getParameter(0), 0.25f);
    EXPECT_EQ(copy.part->getParameter(7), 0.125f);
}

TEST(TestSynth, TableLevelAndRenderCount)
{
    InstrumentRig rig(&registerSynths, "TestSynth");
    auto* test = dynamic_cast<TestSynth*>(rig.part);
    ASSERT_NE(test, nullptr);
    expectRows(rig.part, {{0, "Level", "Level", 0.5f, &SynthTypes::levelTo12dB(), nullptr}}, 1, 1);
    char text[32];
    SynthTypes::levelTo12dB().getValueText(text, sizeof text, 0.0f);
    // Level 0 on this type reads as "-Inf" rather than a number.
    EXPECT_STREQ(text, "-Inf");
    const struct {
        float value, gain;
    } levels[] = {{0.5f, 1.0f}, {1.0f, 4.0f}, {0.0f, 0.0f}, {2.0f, 4.0f}};
    for (const auto& l : levels) {
        rig.part->setParameter(0, l.value);
        EXPECT_EQ(test->getGain(), l.gain) << l.value;
    }

    // Reads the render counter through the property interface. The size must come back as 4 bytes
    // (one int32), and -1 stands for a missing property.
    auto count = [&] {
        int32_t size = 0;
        const auto* n = static_cast<const int32_t*>(rig.part->getProperty(TestSynth::kRenderCountId, &size));
        EXPECT_EQ(size, 4);
        return n ? *n : -1;
    };
    // Records only the code and index of each observer notification, in order.
    struct Recorder : qxObserver {
        std::vector<std::pair<int32_t, int32_t>>* calls;
        void notify(qxDSP*, int32_t code, int32_t index, float, void*, int32_t) override
        {
            calls->push_back({code, index});
        }
    };
    std::vector<std::pair<int32_t, int32_t>> calls;
    auto* recorder = new Recorder;
    recorder->calls = &calls;
    rig.part->setObserver(recorder);
    const int32_t before = count();
    // Each render(32) must add exactly one to the counter and send one notice.
    for (int i = 1; i <= 3; ++i) {
        rig.render(32);
        EXPECT_EQ(count(), before + i);
    }
    const std::pair<int32_t, int32_t> notice = {qxObserver::kUserNotification, int32_t(TestSynth::kRenderCountId)};
    // Three renders give three identical notices, each a kUserNotification whose index is the
    // render-count property id.
    EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>(3, notice)));
}

TEST(TestSynth, EngineNoteRecordsSetThePitch)
{
    InstrumentRig rig(&registerSynths, "TestSynth");
    MonoNoteStack::Note e = {};
    e.status = 0x10;
    e.key = 60;
    e.velocity = 100;
    // Key 60 with keyOffset 9 lands on key 69 (440 Hz), and pitchOffset 12 raises it an octave to
    // the 880 Hz the check expects.
    e.keyOffset = 9;
    e.pitchOffset = 12.0f;
    EXPECT_TRUE(rig.part->midiEvent(reinterpret_cast<const uint8_t*>(&e), 0, 0));
    const std::vector<float> s = rig.collect(8192);
    EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(s, 44100.0), 880.0, 0.5);

    // 0x90 releases (it never starts a voice here); 120 releases all.
    EXPECT_TRUE(rig.midi(0x90, 60, 100));
    rig.collect(8192);
    EXPECT_EQ(voices(rig.part), 0);
    // Controller 7 and status 0x30 are accepted, while pitch bend is refused.
    EXPECT_TRUE(rig.midi(0xB0, 7, 100));
    EXPECT_TRUE(rig.midi(0x30, 0, 0));
    EXPECT_FALSE(rig.midi(0xE0, 0, 0));
}

TEST(VoiceInstruments, ProcessAndEventsAllocateNothing)
{
    for (const char* type : {"FMSynth", "TestSynth"}) {
        InstrumentRig rig(&registerSynths, type);
        // The first render runs outside the checks, so one-time setup is not counted.
        rig.render();
        MonoNoteStack::Note e = {};
        e.status = 0x10;
        e.velocity = 90;
        // Twenty engine note records on keys 40–59, the renders, their note-offs and the renders
        // after them must all run without a heap allocation.
        EXPECT_NO_ALLOCATION(for (int k = 0; k < 20; ++k) {
            e.key = uint8_t(40 + k);
            rig.part->midiEvent(reinterpret_cast<const uint8_t*>(&e), 0, 0);
        });
        EXPECT_NO_ALLOCATION(for (int i = 0; i < 20; ++i) rig.render());
        EXPECT_NO_ALLOCATION(for (int k = 0; k < 20; ++k) rig.off(40 + k));
        EXPECT_NO_ALLOCATION(for (int i = 0; i < 20; ++i) rig.render());
    }
}

} // namespace

} // namespace fmsynth_test
