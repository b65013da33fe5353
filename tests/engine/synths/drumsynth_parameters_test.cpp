// The drum synthesizer's parameter table as an engine instance shows it.
#include "DrumFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace drumsynth_parameters_test {

using namespace Zel::Q2;
using namespace drumfixtures;
namespace P = DrumParams;

namespace {

// Formats x through the type's value text or unit text into a 64-byte buffer and returns it as a
// string.
std::string text(const qxParameterType* type, float x, bool unit = false)
{
    char out[64];
    if (unit)
        type->getUnitText(out, sizeof out, x);
    else
        type->getValueText(out, sizeof out, x);
    return out;
}

// n starts at 0 and receives the count that getStrings reports; the returned list itself is
// dropped.
int32_t options(const qxParameterType* type)
{
    int32_t n = 0;
    type->getStrings(&n);
    return n;
}

} // namespace

TEST(DrumSynthParameters, TableRows)
{
    DrumRig rig;
    ASSERT_NE(rig.drum, nullptr);
    // 16 rows are counted without the flag and 281 with it; 16 is also where the second group
    // starts in starts below.
    EXPECT_EQ(rig.part->getNumParameters(false), 16);
    EXPECT_EQ(rig.part->getNumParameters(true), 281);

    // Every row: its index, no help, no flags, a unique id found by name,
    // and the group of its layer.
    std::set<std::string> ids;
    // The first index of each group. The trailing 281 is an end marker, so starts[layer + 1]
    // exists for every index below 281.
    const int32_t starts[] = {0, 16, 44, 79, 109, 144, 174, 193, 212, 231, 253, 281};
    const int32_t groups[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (int32_t i = 0; i < 281; ++i) {
        const qxParameterDescriptor* d = rig.part->getParameterDescriptor(i);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->index, i);
        EXPECT_STREQ(d->help, "");
        EXPECT_EQ(d->flags, 0);
        EXPECT_NE(d->type, nullptr);
        // insert returns false for an id already seen, which flags duplicates.
        EXPECT_TRUE(ids.insert(d->id).second) << d->id;
        EXPECT_EQ(rig.part->findParameterIndex(d->id, 0), i) << d->id;
        int32_t layer = 0;
        // Walks forward to the group holding i. For i = 100: 100 ≥ 16, 44 and 79 but < 109, so
        // layer 3.
        while (i >= starts[layer + 1])
            ++layer;
        // Row 44, the first row of its group, is the one exception: it belongs to group 1.
        EXPECT_EQ(P::group(i), i == 44 ? 1 : groups[layer]) << i;
        // A new rig holds every row at its default.
        EXPECT_EQ(rig.value(i), d->defaultValue) << i;
    }

    // Rows as spelt, with defaults and value ranges.
    const struct {
        int32_t index;
        const char* id;
        const char* label;
        float defaultValue;
        float low, high; // plain values at 0 and 1 (option rows: option count, -1)
    } rows[] = {
        {0, "Instrument", "Instrument", 0.0f, 8, -1},
        {2, "Volume", "Volume", 0.7f, 0, 100},
        {4, "Velo2", "Velo2", 0.5f, -100, 100},
        {5, "Velo2Target", "Velo2Target", 0.0f, 9, -1},
        {7, "GlideTime", "GlideTime", 0.3f, 1, 2000},
        {15, "Macro8", "Macro8", 0.5f, 0, 100},
        {17, "KLevel", "Kick Level", 0.7f, -100, 12},
        {21, "KFreq", "Kick Freq", 0.3f, 30, 80},
        {22, "KStartFreq", "Kick Start Pitch", 1.0f, 80, 14000},
        {25, "KAttack", "Kick Attach", 0.6f, 0, 100},
        {33, "KClickNoizLev", "Kick Click-Noize Level", 0.5f, 0, 100},
        {41, "KStartDec", "KStartDec", 0.0f, 0, 50},
        {44, "MKtOn", "MKtOn", 0.0f, 0, 1},
        {54, "MKtHarmDamp", "MKtHarmDecay", 0.7f, 0, 100},
        {58, "MKtHarmonizeSpeed", "Harmonize Speed", 0.0f, 0, 100},
        {62, "MKtFMModFreq", "MKtFMModFreq", 0.2f, 0.125f, 100},
        {81, "MGnWidth", "MGnLevel", 1.0f, 0, 100},
        {92, "MGnGrainSpeed", "MGnGrainSpeed", 1.0f, 2, 1000},
        {104, "MGnSpektrum", "MGnSpektrum", 0.0f, 6, -1},
        {106, "MGnBandpass", "MGnBandpass", 0.0f, 6, -1},
        {108, "MGnGrainMode", "MGnGrainMode", 1.0f, 3, -1},
        {111, "MKt2Freq", "MKt2Freq", 0.1f, 30, 1000},
        {119, "MKt2HarmDamp", "MKt2HarmDecay", 0.7f, 0, 100},
        {123, "MKt2HarmonizeSpeed", "MKt2HarmonizeSpeed", 0.0f, 0, 100},
        {139, "MKt2Hold", "MKtHold", 0.0f, 0, 500},
        {146, "MGn2Width", "MGn2Level", 1.0f, 0, 100},
        {173, "MGn2GrainMode", "MGn2GrainMode", 1.0f, 3, -1},
        {175, "MSm1Sample", "MSm1Sample", 0.0f, 16, -1},
        {178, "MSm1FadeIn", "MSm1FadeIn", 0.0f, 0.1f, 500},
        {187, "MSm1FilterReso", "MSm2FilterReso", 0.0f, 0, 100},
        {191, "MSm1ClipLPMode", "MSm1ClipLPMode", 1.0f, 4, -1},
        {206, "MSm2FilterReso", "MSm2FilterReso", 0.0f, 0, 100},
        {225, "MSm3FilterReso", "MSm3FilterReso", 0.0f, 0, 100},
        {230, "MSm3ClipLPReso", "MSm31ClipLPReso", 1.0f, 0, 100},
        {232, "MRmFreq1", "MRmFreq1", 0.0305f, 100, 4000},
        {233, "MRmFreq2", "MRmFreq2", 0.067f, 1, 20},
        {251, "MRmReserved6", "MRmReserved5", 0.5f, 0, 100},
        {254, "MK9Level", "MK9Level", 0.7f, -100, 12},
        {272, "MK9NoiseAtt", "MK9NoiseAtt", 0.4f, 0, 5000},
        {279, "MK9NineMode", "MK9NineMode", 1.0f, 4, -1},
        {280, "MK9PostSatUnbalanced", "MK9PostSatUnbalanced", 0.0f, 0, 100},
    };
    for (const auto& r : rows) {
        const qxParameterDescriptor* d = rig.part->getParameterDescriptor(r.index);
        EXPECT_STREQ(d->id, r.id);
        EXPECT_STREQ(d->label, r.label) << r.index;
        EXPECT_EQ(d->defaultValue, r.defaultValue) << r.index;
        // A negative high marks an option row, whose low field holds the option count.
        if (r.high < 0) {
            EXPECT_EQ(options(d->type), int32_t(r.low)) << r.index;
        } else if (r.index != 17 && r.index != 254) {
            EXPECT_NEAR(d->type->getPlainValue(0.0f), r.low, 1e-3f) << r.index;
            EXPECT_NEAR(d->type->getPlainValue(1.0f), r.high, r.high * 1e-5f) << r.index;
        } else {
            EXPECT_EQ(text(d->type, 0.0f), "-Inf");
            EXPECT_EQ(text(d->type, 1.0f), "+12.0");
        }
    }

    // The repeated layers copy their first layer's defaults and types.
    const struct {
        // Each entry compares count rows starting at from with those starting at to: {44, 109, 35}
        // pairs 44..78 with 109..143.
        int32_t from, to, count;
    } copies[] = {{44, 109, 35}, {79, 144, 30}, {174, 193, 19}, {174, 212, 19}};
    for (const auto& c : copies)
        for (int32_t k = 0; k < c.count; ++k) {
            const qxParameterDescriptor* a = rig.part->getParameterDescriptor(c.from + k);
            const qxParameterDescriptor* b = rig.part->getParameterDescriptor(c.to + k);
            EXPECT_EQ(a->defaultValue, b->defaultValue) << c.to + k;
            // Equal pointers mean each repeated row uses the same type object as its source row.
            EXPECT_EQ(a->type, b->type) << c.to + k;
        }
}

TEST(DrumSynthParameters, OptionListsAndGlideText)
{
    // Model list lengths per instrument, in instrument order.
    const int32_t modelCounts[8] = {10, 7, 3, 7, 4, 5, 4, 14};
    EXPECT_EQ(options(&P::instrumentList()), 8);
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(options(&P::modelList(i)), modelCounts[i]) << i;
    // Model list 3 has 7 options, so normalized values step by 1/6: 1.0 is the last option and 0.5
    // × 6 = 3 is the fourth.
    EXPECT_EQ(text(&P::modelList(3), 1.0f), "Bandpass");
    EXPECT_EQ(text(&P::modelList(3), 3.0f / 6.0f), "Ninish 2");
    const qxParameterType* samples = P::table()[175].type;
    int32_t n = 0;
    const char* const* list = samples->getStrings(&n);
    ASSERT_EQ(n, 16);
    EXPECT_STREQ(list[6], "909-CR");
    EXPECT_STREQ(list[15], "");

    // The glide text is not linear: the midpoint reads 45 ms, not 1000. At 0 it reads "Off" and
    // has no unit.
    const qxParameterType* glide = P::table()[P::GlideTime].type;
    EXPECT_EQ(text(glide, 0.0f), "Off");
    EXPECT_EQ(text(glide, 0.0f, true), "");
    EXPECT_EQ(text(glide, 1.0f), "2000");
    EXPECT_EQ(text(glide, 1.0f, true), "ms");
    EXPECT_EQ(text(glide, 0.5f), "45");
}

TEST(DrumSynthParameters, PatchXmlRoundTrip)
{
    DrumRig rig;
    // Eight instruments step by 1/7, so 2/7 is index 2. Model 1.0 is the last of that instrument's
    // three models.
    rig.part->setParameter(P::Instrument, 2.0f / 7.0f); // Clap
    rig.part->setParameter(P::Model, 1.0f);             // Clicky
    rig.part->setParameter(P::KFreq, 0.5f);
    rig.part->setParameter(150, 0.25f);
    rig.part->setParameter(P::Macro1 + 3, 0.125f);
    const std::string xml = rig.partState();
    EXPECT_NE(xml.find("Clicky"), std::string::npos) << xml;
    DrumRig copy;
    // Each value restored from the saved XML must match the source rig across all P::kCount rows.
    ASSERT_TRUE(copy.patch->setPartState(0, xml.data(), int32_t(xml.size()), false, false, false)) << xml;
    for (int32_t i = 0; i < P::kCount; ++i)
        EXPECT_FLOAT_EQ(copy.value(i), rig.value(i)) << i;
    // The copy's Model row must offer three options, so restoring the Instrument also switched the
    // model list.
    EXPECT_EQ(options(copy.part->getParameterDescriptor(P::Model)->type), 3);
}

} // namespace drumsynth_parameters_test
