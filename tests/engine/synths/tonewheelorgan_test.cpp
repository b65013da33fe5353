/*
 * Tests the TonewheelOrgan part through the instrument rig. The tests cover its parameter table,
 * the pitch and level of a drawbar tone, and the values that pitch bend and leakage produce. They
 * also cover how wheel-set content is accepted, refused, saved and swapped, and how allocation and
 * threads behave during rendering. OrganRig writes generated wheel-set files into the rig's
 * folder, and a test loads one by setting the content text to its path. A refused file leaves the
 * previously loaded one in place.
 */
#include "../InstrumentRig.h"
#include "../../../tools/wheelset/WheelSetLayout.h"

#include "AllocationCounter.h"
#include "Q2ContentPool.h"
#include "SynthTypes.h"
#include "SynthsLibrary.h"
#include "TonewheelOrgan.h"
#include "zelByteOrder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tonewheelorgan_test {

using namespace Zel::Q2;
using instrumentrig::InstrumentRig;
using O = TonewheelOrgan;

namespace {

struct OrganRig : InstrumentRig {
    OrganRig() : InstrumentRig(&registerSynths, "TonewheelOrgan") { organ = dynamic_cast<TonewheelOrgan*>(part); }
    // `seconds` sets the length passed to makeWheelSet; distinct names let a test keep two files
    // apart.
    std::string wheels(const std::string& name = "wheels.tws", double seconds = 1.0)
    {
        return folder.write(name, wheelset::makeWheelSet(seconds));
    }
    TonewheelOrgan* organ = nullptr;
};

// Returns the largest absolute sample from index `from` on, so the onset samples can be skipped.
double peak(const std::vector<float>& s, size_t from = 0)
{
    float p = 0.0f;
    for (size_t i = from; i < s.size(); ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

TEST(TonewheelOrgan, Table)
{
    OrganRig rig;
    ASSERT_NE(rig.organ, nullptr);
    // Eleven parameters are visible: nine drawbars, Leakage and Key Click. The twelfth, Content,
    // is hidden and has no type.
    EXPECT_EQ(rig.part->getNumParameters(false), 11);
    EXPECT_EQ(rig.part->getNumParameters(true), 12);
    const char* labels[] = {"16'", "5 1/3'", "8'", "4'", "2 2/3'", "2'", "1 3/5'", "1 1/3'", "1'"};
    for (int i = 0; i < 9; ++i) {
        const qxParameterDescriptor* d = rig.part->getParameterDescriptor(i);
        EXPECT_EQ(std::string(d->id), "Drawbar" + std::to_string(i + 1));
        EXPECT_STREQ(d->label, labels[i]);
        // Only the third drawbar, 8', defaults to full.
        EXPECT_EQ(d->defaultValue, i == 2 ? 1.0f : 0.0f);
        EXPECT_EQ(d->type, &SynthTypes::drawbar());
    }
    EXPECT_STREQ(rig.part->getParameterDescriptor(9)->id, "Leakage");
    EXPECT_STREQ(rig.part->getParameterDescriptor(10)->label, "Key Click");
    EXPECT_STREQ(rig.part->getParameterDescriptor(11)->id, "Content");
    EXPECT_EQ(rig.part->getParameterDescriptor(11)->type, nullptr);
    // The drawbar type shows 1.0 as "8".
    char text[16];
    SynthTypes::drawbar().getValueText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "8");
}

TEST(TonewheelOrgan, EightFootA4SoundsAt440AndSixteenFootAdds220)
{
    OrganRig rig;
    ASSERT_TRUE(rig.setText(O::kContentIndex, rig.wheels()));
    // On the default 8' drawbar, key 69 must be within 1 cent of 440 Hz. It must peak near -12 dB
    // after the first 1024 samples and have nothing at 220 Hz.
    rig.note(69);
    const std::vector<float> s = rig.collect(44100);
    const double hz = instrumentrig::zeroCrossingFrequency(s, 44100.0, 1024);
    EXPECT_NEAR(1200.0 * std::log2(hz / 440.0), 0.0, 1.0) << hz;
    EXPECT_NEAR(20.0 * std::log10(peak(s, 1024)), -12.0, 0.2);
    EXPECT_LT(instrumentrig::componentAt(s, 220.0, 44100.0, 1024), 1e-4);

    // Raising the 16' drawbar to full adds a 220 Hz component as strong as the 440 Hz one, within
    // 5%.
    rig.part->setParameter(0, 1.0f); // 16' at 8
    const std::vector<float> both = rig.collect(44100);
    const double low = instrumentrig::componentAt(both, 220.0, 44100.0, 1024);
    const double a4 = instrumentrig::componentAt(both, 440.0, 44100.0, 1024);
    EXPECT_NEAR(low / a4, 1.0, 0.05);
}

TEST(TonewheelOrgan, WithoutContentTheOutputsStayUntouched)
{
    OrganRig rig;
    // The input is filled with 0.3. With no wheel set loaded, the output samples must still read
    // 0.3 after a note and a render.
    std::fill(rig.in[0].begin(), rig.in[0].end(), 0.3f);
    rig.note(60);
    rig.render();
    for (float v : rig.out[0])
        ASSERT_EQ(v, 0.3f);
}

TEST(TonewheelOrgan, BendLeakageAndControllers)
{
    OrganRig rig;
    auto bend = [&](float b, float semitones) {
        // The 12-byte record holds four header bytes, then the bend value at offset 4 and the
        // semitone figure at offset 8, both as raw floats.
        uint8_t r[12] = {0x30, 2, 2, 0};
        std::memcpy(r + 4, &b, 4);
        std::memcpy(r + 8, &semitones, 4);
        EXPECT_TRUE(rig.part->midiEvent(r, 0, 0));
        return rig.organ->getPitchFactor();
    };
    // 0.11552453 is 2·ln2/12, two semitones, and 0.057762265 is ln2/12, one semitone, so the last
    // case expects exp(ln 2) = 2.
    EXPECT_NEAR(bend(-1.0f, 0.0f), std::exp(-0.11552453f) * 0.01f, 1e-8f);
    EXPECT_FLOAT_EQ(bend(1.0f, 0.0f), std::exp(0.11552453f));
    EXPECT_FLOAT_EQ(bend(0.0f, 12.0f), std::exp(12.0f * 0.057762265f));

    const struct {
        float value;
        int32_t gain;
    } leaks[] = {{0.0f, 0}, {0.1f, 1}, {0.5f, 13}, {1.0f, 50}, {std::nanf(""), 0}};
    for (const auto& l : leaks) {
        rig.part->setParameter(O::kLeakage, l.value);
        EXPECT_EQ(rig.organ->getLeakageGain(), l.gain) << l.value;
    }

    ASSERT_TRUE(rig.setText(O::kContentIndex, rig.wheels()));
    rig.note(60);
    rig.note(64);
    rig.render(64);
    // Two notes are held, and gainAt(0, 3) is nonzero while they sound. Controller 123 clears both
    // the notes and that gain, and a pitch-bend status is reported as not handled.
    EXPECT_EQ(rig.organ->getHeldNotes().count, 2);
    EXPECT_GT(rig.organ->gainAt(0, 3), 0);
    EXPECT_TRUE(rig.midi(0xB0, 123, 0));
    EXPECT_EQ(rig.organ->getHeldNotes().count, 0);
    EXPECT_EQ(rig.organ->gainAt(0, 3), 0);
    EXPECT_FALSE(rig.midi(0xE0, 0, 64));
}

TEST(TonewheelOrgan, HighRatesStayInsideTheRing)
{
    OrganRig rig;
    ASSERT_TRUE(rig.setText(O::kContentIndex, rig.wheels()));
    // A full bend with a 48-semitone figure pushes the read rate far up, and twenty blocks must
    // stay finite.
    uint8_t r[12] = {0x30, 2, 2, 0};
    const float b = 1.0f, semitones = 48.0f;
    std::memcpy(r + 4, &b, 4);
    std::memcpy(r + 8, &semitones, 4);
    rig.part->midiEvent(r, 0, 0);
    rig.note(60);
    for (int i = 0; i < 20; ++i) {
        rig.render();
        for (float v : rig.out[0])
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(TonewheelOrgan, BadWheelSetsAreRefusedAndTheOldOneKept)
{
    OrganRig rig;
    const std::string good = rig.wheels();
    ASSERT_TRUE(rig.setText(O::kContentIndex, good));
    std::vector<uint8_t> valid = wheelset::makeWheelSet(0.1);

    // Copies the valid 0.1 s file and overwrites one little-endian 32-bit word at byte offset
    // `at`.
    auto edited = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> b = valid;
        zel::storeLE32(b.data() + at, value);
        return b;
    };
    // The NaN's bit pattern is copied into an integer so that `edited` can store it in the rate
    // field.
    uint32_t nan;
    const float nanValue = std::nanf("");
    std::memcpy(&nan, &nanValue, 4);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"ten bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 10)},
        {"offset past the data", edited(16 + 4 * 5, uint32_t(valid.size()))},
        {"length past the data", edited(64 + 4 * 11, uint32_t(valid.size()))},
        {"negative offset", edited(16, 0xfffffff0u)},
        {"length not whole frames", edited(64, 7)},
        {"rate no number", edited(4, nan)},
        {"header only", std::vector<uint8_t>(valid.begin(), valid.begin() + 112)},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = rig.folder.write("bad" + std::to_string(n++) + ".tws", c.bytes);
        // Every refusal must leave the first path as the content text.
        EXPECT_FALSE(rig.setText(O::kContentIndex, path)) << c.what;
        EXPECT_EQ(rig.getText(O::kContentIndex), good) << c.what;
    }
    EXPECT_FALSE(rig.setText(O::kContentIndex, rig.folder.file("missing.tws")));
    EXPECT_FALSE(rig.setText(O::kContentIndex, ""));
    EXPECT_EQ(rig.getText(O::kContentIndex), good);
    // The kept wheel set still plays: A4 must be within 0.5 Hz of 440.
    rig.note(69);
    const std::vector<float> s = rig.collect(8192);
    EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(s, 44100.0, 1024), 440.0, 0.5);
}

TEST(TonewheelOrgan, PatchXmlKeepsDrawbarsAndContent)
{
    OrganRig rig;
    const std::string path = rig.wheels();
    ASSERT_TRUE(rig.setText(O::kContentIndex, path));
    // Drawbar 5 (2 2/3') is set to 0.5 and Key Click to on before the XML is loaded into a fresh
    // rig.
    rig.part->setParameter(4, 0.5f);
    rig.part->setParameter(O::kKeyClick, 1.0f);
    const std::string xml = rig.partState();
    OrganRig copy;
    ASSERT_TRUE(copy.patch->setPartState(0, xml.data(), int32_t(xml.size()), false, false, false)) << xml;
    EXPECT_EQ(copy.part->getParameter(4), 0.5f);
    EXPECT_EQ(copy.part->getParameter(O::kKeyClick), 1.0f);
    EXPECT_EQ(copy.getText(O::kContentIndex), path);
}

TEST(TonewheelOrgan, ProcessAndEventsAllocateNothingAcrossSwaps)
{
    OrganRig rig;
    ASSERT_TRUE(rig.setText(O::kContentIndex, rig.wheels("a.tws", 0.2)));
    rig.part->setParameter(O::kKeyClick, 1.0f);
    rig.render();
    // Ten notes and ten blocks must not allocate. After a swap to a longer wheel set, rendering
    // and releases still must not.
    EXPECT_NO_ALLOCATION(for (int k = 0; k < 10; ++k) rig.note(50 + k));
    EXPECT_NO_ALLOCATION(for (int i = 0; i < 10; ++i) rig.render());
    ASSERT_TRUE(rig.setText(O::kContentIndex, rig.wheels("b.tws", 0.3)));
    EXPECT_NO_ALLOCATION(for (int i = 0; i < 10; ++i) rig.render());
    EXPECT_NO_ALLOCATION(for (int k = 0; k < 10; ++k) rig.off(50 + k));
}

TEST(TonewheelOrgan, ContentSwapsFromAnotherThreadDuringProcess)
{
    OrganRig rig;
    const std::string paths[2] = {rig.wheels("x.tws", 0.1), rig.wheels("y.tws", 0.15)};
    ASSERT_TRUE(rig.setText(O::kContentIndex, paths[0]));
    rig.note(60);
    rig.note(67);
    std::atomic<bool> stop{false};
    std::thread control([&] {
        // The control thread alternates two files and purges the content pool after each set.
        // Meanwhile the main thread renders 128-sample blocks with two notes held, and every
        // sample must stay finite.
        for (int i = 0; i < 100; ++i) {
            rig.setText(O::kContentIndex, paths[i & 1]);
            rig.instance->getContentPool()->purge();
        }
        stop = true;
    });
    while (!stop) {
        rig.render(128);
        for (int i = 0; i < 128; ++i)
            ASSERT_TRUE(std::isfinite(rig.out[0][size_t(i)]));
    }
    control.join();
}

} // namespace

} // namespace tonewheelorgan_test
