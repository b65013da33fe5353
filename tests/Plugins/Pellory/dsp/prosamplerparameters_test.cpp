/*
 * Checks the sampler parameter table record by record and what a part builds from it. The helpers
 * expectedDefault, expectedKind and expectedMask spell out the expected table as unions of index
 * ranges. The loop tests compare every row against them, so any change to the table must be
 * mirrored there. Further tests cover ids and labels at block edges, the shared value types and
 * formatted texts, and option-list counts. They also cover the convert rules, the start-point and
 * root-key display types, and the descriptors a ProSamplerPart answers per instance from its own
 * sync and matrix settings.
 */
#include "SamplerPartRig.h"

#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"
#include "zelSharedModTypes.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>

namespace prosamplerparameters_test {

namespace {

using namespace samplerrig;
namespace P = SamplerParameters;

// Linear search over the brace list. Together with within below, it lets each expected table be
// written as a union of ranges and single indices.
bool among(int32_t i, std::initializer_list<int32_t> list)
{
    return std::find(list.begin(), list.end(), i) != list.end();
}
bool within(int32_t i, int32_t a, int32_t b) { return i >= a && i <= b; }

// Formats x into a zeroed 64-byte buffer, so a type that writes nothing yields an empty string
// rather than garbage.
std::string valueText(const qxParameterType* type, float x)
{
    char text[64] = {};
    type->getValueText(text, sizeof(text), x);
    return text;
}
std::string unitText(const qxParameterType* type, float x)
{
    char text[64] = {};
    type->getUnitText(text, sizeof(text), x);
    return text;
}
int32_t optionCount(const qxParameterType* type)
{
    // Starts at −1, so a type whose getStrings leaves the count untouched shows up as −1 rather
    // than a plausible count.
    int32_t count = -1;
    type->getStrings(&count);
    return count;
}

// The defaults the table gives, from the sampler's documented list.
float expectedDefault(int32_t i)
{
    // Indices 168 to 247 are sixteen mod-matrix rows of five fields each: source, modifier,
    // modifier amount, destination and depth, as the label cases show. Fields 2 and 4 default to
    // the midpoint. Example: 172 gives (172 − 168) % 5 = 4, so 0.5; 171 gives 3, so 0.
    if (i >= 168 && i <= 247) {
        const int32_t field = (i - 168) % 5;
        return field == 2 || field == 4 ? 0.5f : 0.0f;
    }
    // Groups are checked in order, so an index matched here never reaches a later group. Anything
    // unlisted falls through to 0.
    if (within(i, 1, 3) || within(i, 5, 7) || within(i, 14, 45) || within(i, 68, 70) || within(i, 98, 100) ||
        within(i, 133, 137) ||
        among(i, {50, 51, 54, 57, 58, 61, 64, 65, 72, 73, 77, 78, 80, 83, 84, 87, 90, 91, 94, 96, 105, 106, 151, 161}))
        return 0.5f;
    if (among(i, {9, 10, 47, 59, 63, 67, 74, 85, 89, 93, 120, 122, 126, 138, 148, 158}))
        return 1.0f;
    // Key 60 on a 0..127 scale, which the value-text cases below show as "C3".
    if (i == 49 || i == 79)
        return 60.0f / 127.0f;
    if (among(i, {53, 76, 102, 104}))
        return 0.01f;
    if (i == 75 || i == 101)
        return 0.33f;
    if (i == 95)
        return 0.158f;
    if (i == 141)
        return 0.25f;
    if (i == 143)
        return 0.0625f;
    return 0.0f;
}

int32_t expectedKind(int32_t i)
{
    // Zero means the record has no kind. The offset and text kinds are compared as the integer
    // value of their four-character codes.
    if (within(i, 47, 53) || within(i, 55, 74) || within(i, 77, 78) || within(i, 80, 100) ||
        among(i, {103, 105, 106, 110, 113, 116, 119}))
        return int32_t(zel::fourCC("offs"));
    if (among(i, {248, 249, 250, 252, 254}))
        return int32_t(zel::fourCC("text"));
    return 0;
}

// The change-mask bits of a parameter change, from the documented table.
uint32_t expectedMask(int32_t i)
{
    // Each index gets one whole mask, bits already combined. Indices outside every range expect 0,
    // including negatives and those past the table, and ChangeMaskOfEveryIndex relies on this.
    if (within(i, 5, 7)) return 0x10;
    if (i == 46) return 0x81;
    if (i == 47 || within(i, 49, 54)) return 0x2;
    if (i == 48) return 0x4;
    if (among(i, {56, 60, 64, 67, 69})) return 0x1000;
    if (among(i, {77, 79, 80})) return 0x1;
    if (i == 78) return 0x20;
    if (among(i, {82, 86, 90, 93, 95})) return 0x800;
    if (within(i, 105, 119)) return 0x4000;
    if (within(i, 168, 247)) return 0x40;
    return 0;
}

TEST(SamplerParameterTable, EveryRecordHasItsIndexKindDefaultHelpAndFlags)
{
    // The table is indexed directly by parameter number, so row i must carry index i.
    const qxParameterDescriptor* rows = P::table();
    // The only eleven records with help text; every other row must have a null help pointer.
    const std::set<int32_t> helped = {12, 49, 76, 102, 103, 104, 120, 131, 132, 133, 138};
    std::set<std::string> ids;
    for (int32_t i = 0; i < P::kTotalCount; ++i) {
        SCOPED_TRACE(i);
        const qxParameterDescriptor& row = rows[i];
        EXPECT_EQ(row.index, i);
        EXPECT_EQ(row.flags, 0);
        EXPECT_EQ(row.kind, expectedKind(i));
        EXPECT_FLOAT_EQ(row.defaultValue, expectedDefault(i));
        ASSERT_NE(row.id, nullptr);
        // insert reports false in .second when the id was seen before, so every id must be unique
        // across the table.
        EXPECT_TRUE(ids.insert(row.id).second) << "duplicate id " << row.id;
        EXPECT_EQ(row.help != nullptr, helped.count(i) == 1);
        // Text records have neither label nor type; every other has both.
        EXPECT_EQ(row.label == nullptr, i >= 248);
        EXPECT_EQ(row.type == nullptr, i >= 248);
    }
    EXPECT_STREQ(rows[12].help, "Delay before voice starts playing");
    EXPECT_STREQ(rows[138].help, "Receive pitch bend (range specified in patch)");
    EXPECT_STREQ(rows[103].help, "Release time when a voice is stolen or muted");
}

TEST(SamplerParameterTable, IdsAndLabelsAtTheBlockEdges)
{
    struct Case {
        int32_t index;
        const char* id;
        const char* label;
    };
    // Spot checks at the first and last index of each block, where an off-by-one shift in the
    // table would show.
    const Case cases[] = {
        {0, "Rank", "Rank"},
        {10, "LoopMode", "Loop mode"},
        {13, "ZoneMuteGroup", "Zone Mute Group"},
        {14, "ChannelGain0", "ChannelGain0"},
        {45, "ChannelGain31", "ChannelGain31"},
        {46, "FilterMode", "Filter Mode"},
        {76, "FiltSync", "Filter Sync"},
        {77, "AmpLevel", "Level"},
        {104, "AmpOneShot", "One-Shot"},
        {105, "Level", "Level"},
        {119, "Send4Level", "Send 4 Level"},
        {120, "MidiMute", "Part Active"},
        {143, "Preload", "Sample Preload factor"},
        {147, "NoPerformanceControls", "Ignore Performance Controls"},
        {148, "Mod3On", "Mod3 On"},
        {167, "Mod4RandomStart", "Mod4 Random Start"},
        {168, "ModMatrixSource1", "Mod Matrix Source 1"},
        {169, "ModMatrixModifier1", "Mod Matrix Modifier 1"},
        {170, "ModMatrixLevel1", "Mod Matrix Modifier Amount 1"},
        {171, "ModMatrixDest1", "Mod Matrix Destination 1"},
        {172, "ModMatrixDepth1", "Mod Matrix Depth 1"},
        {243, "ModMatrixSource16", "Mod Matrix Source 16"},
        {247, "ModMatrixDepth16", "Mod Matrix Depth 16"},
        {248, "MultiSampleName", nullptr},
        {251, "Mod3Data", nullptr},
        {254, "MetaData", nullptr},
    };
    const qxParameterDescriptor* rows = P::table();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_STREQ(rows[c.index].id, c.id);
        if (c.label)
            EXPECT_STREQ(rows[c.index].label, c.label);
        else
            EXPECT_EQ(rows[c.index].label, nullptr);
    }
}

TEST(SamplerParameterTable, ValueTypesAreTheSharedObjectsOrOfTheDocumentedKind)
{
    namespace E = EngineTypes;
    namespace M = ModulationTypes;
    const qxParameterDescriptor* rows = P::table();
    // Records bound to the process-wide objects.
    struct Shared {
        std::initializer_list<int32_t> indices;
        const qxParameterType* type;
    };
    // Pointers are compared, so these records must refer to the very objects the accessors return,
    // not to objects with equal settings.
    const Shared shared[] = {
        {{0, 4, 14, 45, 48, 52, 155, 157, 165, 167}, &E::percent()},
        {{1, 2, 77, 105}, &E::level()},
        {{55, 59, 63, 67, 81, 85, 89, 93}, &M::envelopeLevel()},
        {{110, 113, 116, 119}, &E::sendLevel()},
        {{8, 9, 108, 120, 138, 144, 146, 148, 150, 158, 160}, &E::onOff()},
        {{12, 56, 60, 64, 69, 82, 86, 90, 95, 141}, &M::envelopeTimeTo100s()},
        {{5, 134}, &E::octave()},
        {{78, 106}, &E::pan()},
        {{121, 122}, &E::key()},
        {{123, 124, 127, 128}, &E::keyVelocityFade()},
        {{50, 57, 70, 73, 80, 99, 170, 172}, &E::bipolarPercent()},
        {{156, 166}, &E::randomDepth()},
        {{151, 161}, &RateTypes::modulatorRate()},
        {{153, 154, 163, 164}, &RateTypes::modulatorTime()},
        {{152, 162}, &M::lfoKeyTrigger()},
        {{107}, &E::partOutputBus()},
    };
    for (const Shared& s : shared)
        for (int32_t i : s.indices)
            EXPECT_EQ(rows[i].type, s.type) << i;

    // The others, by their settings.
    struct Setting {
        int32_t index;
        float x;
        const char* text; // value and unit
    };
    // Each expected string is the value and the unit joined by a space. List types have an empty
    // unit, hence the trailing space in texts such as "Off ".
    const Setting settings[] = {
        {3, 1.0f, "1.00 s"},          {103, 0.0f, "1.00 ms"},   {47, 0.0f, "20.0 Hz"},
        {6, 0.0f, "-12 semi"},        {135, 1.0f, "+12 semi"},  {7, 1.0f, "+1200 cents"},
        {7, 0.0f, "-1200 cents"},     {13, 0.0f, "Off "},       {13, 1.0f, "8 "},
        {132, 0.0f, "Any "},          {132, 1.0f, "256 "},      {125, 0.0f, "1 "},
        {126, 1.0f, "127 "},          {51, 0.0f, "-200 %"},     {58, 0.0f, "+100 %"},
        {84, 1.0f, "-100 %"},         {136, 1.0f, "+100.00 cents"}, {137, 0.0f, "-100.00 %"},
        {137, 1.0f, "+300.00 %"},     {74, 1.0f, "96.0 dB"},    {145, 0.0f, "1 "},
        {145, 0.5f, "2 "},            {49, 60.0f / 127.0f, "C3 "}, {79, 1.0f, "Zone "},
    };
    for (const Setting& s : settings) {
        char text[64] = {};
        rows[s.index].type->getValueAndUnitText(text, sizeof(text), s.x);
        EXPECT_STREQ(text, s.text) << s.index << " at " << s.x;
    }
}

TEST(SamplerParameterTable, OptionListsHaveTheirCounts)
{
    struct Case {
        std::initializer_list<int32_t> indices;
        int32_t count;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {{10}, 3, "Off", "Loop in Rel"},
        {{11}, 6, "Always", "Never"},
        {{46}, 22, "OFF", "Zone"},
        {{53}, 3, "+", "-"},
        {{54, 76, 102, 104}, 3, "Off", "On"},
        {{75, 101}, 7, "Inverse", "Zone"},
        {{107}, 33, "Patch", "Out 32"},
        {{129, 139}, 2, "Off", "On"},
        {{130}, 4, "Last", "Highest"},
        {{131}, 9, "Any", "8"},
        {{133}, 3, "Low", "High"},
        {{140}, 3, "Off", "On"},
        {{143}, 16, "1", "Inf"},
        {{147}, 3, "Off", "Always"},
        {{149, 159}, 2, "Ramp", "Step"},
        {{152, 162}, 3, "Off", "On"},
        {{168, 243}, 33, "-", "Random"},
        {{169, 244}, 51, "-", "Peak Hold"},
        {{171, 246}, 20, "-", "Sample Start"},
    };
    const qxParameterDescriptor* rows = P::table();
    for (const Case& c : cases) {
        for (int32_t i : c.indices) {
            SCOPED_TRACE(i);
            int32_t count = 0;
            const char* const* options = rows[i].type->getStrings(&count);
            ASSERT_EQ(count, c.count);
            EXPECT_STREQ(options[0], c.first);
            EXPECT_STREQ(options[count - 1], c.last);
            EXPECT_EQ(rows[i].type->getNumSteps(), c.count - 1);
        }
    }
    // Preload's default picks "2", its top "Inf".
    EXPECT_EQ(valueText(rows[143].type, 0.0625f), "2");
    EXPECT_EQ(valueText(rows[143].type, 1.0f), "Inf");
}

TEST(SamplerParameterTable, ChangeMaskOfEveryIndex)
{
    // Runs two past each end, so indices below 0 and at or beyond kTotalCount are checked to give
    // an empty mask.
    for (int32_t i = -2; i <= P::kTotalCount + 1; ++i)
        EXPECT_EQ(P::changeMask(i), expectedMask(i)) << i;
}

TEST(SamplerParameterTable, SettingAParameterRaisesItsBitsAndNothingOutsideTheTable)
{
    SamplerRig rig;
    ProSamplerPart& part = *rig.part;
    for (int32_t i = 0; i < P::kTotalCount; ++i) {
        // Cleared before each write so the mask read back is the one raised by this single call.
        part._cellChangeFlags.store(0);
        // Writes back the current value, so bits must be raised even when the value does not
        // change.
        part.setParameter(i, part.getParameter(i));
        uint32_t expected = expectedMask(i);
        // The part raises more than the table lists: 0x18 for 134 to 138 and 0x40 for 148 to 167,
        // on top of the table's own mask.
        if (within(i, 134, 138))
            expected |= 0x18;
        if (within(i, 148, 167))
            expected |= 0x40;
        EXPECT_EQ(part.pendingChangeMask(), expected) << i;
    }
    part._cellChangeFlags.store(0);
    // Out-of-range indices are ignored: the write raises no bits and the read answers 0.
    for (int32_t i : {-1, 255, 1000}) {
        part.setParameter(i, 0.75f);
        EXPECT_EQ(part.getParameter(i), 0.0f);
    }
    EXPECT_EQ(part.pendingChangeMask(), 0u);
}

// --- convert -------------------------------------------------------------------------------

TEST(SamplerConvert, ConstructorValuesLeaveEveryCellValueButTheVelocityCurves)
{
    SamplerRig rig;
    for (int32_t i = 0; i < P::kZoneCount; ++i) {
        for (double z : {0.0, 0.2, 0.5, 0.8, 1.0}) {
            // At the constructor defaults, only the two velocity-curve indices alter the zone
            // value. For example, z = 0.5 comes back as 0.6.
            const double expected = (i == 75 || i == 101) ? z * 1.2000000000000002 : z;
            EXPECT_DOUBLE_EQ(rig.part->convert(i, z), expected) << i << " " << z;
        }
    }
}

TEST(SamplerConvert, RulesByIndex)
{
    struct Case {
        int32_t index;
        double v, z, expected;
    };
    // Each case is index, parameter value v, zone value z and result. The top value of a list
    // ending in "Zone" (10, 46, 79) hands back z. Index 0 returns z at v = 0.5 but v itself at 0
    // and 1. Index 77 gives 2·v·z, so 0.25 and 0.8 give 0.4. Index 47 gives 0.4 + 2·(0.75 − 0.5) =
    // 0.9.
    const Case cases[] = {
        {10, 1.0, 0.3, 0.3},   {10, 0.999, 0.3, 0.999}, {11, 0.4, 0.9, 0.4},  {46, 1.0, 0.25, 0.25},
        {46, 0.5, 0.25, 0.5},  {49, 0.2, 0.7, 0.2},     {79, 1.0, 0.7, 0.7},  {75, 0.5, 0.1, 0.6000000000000001},
        {101, 1.0, 0.5, 0.6000000000000001},           {77, 0.25, 0.8, 0.4}, {77, 1.0, 0.8, 1.6},
        {0, 0.5, 0.3, 0.3},    {0, 0.0, 0.3, 0.0},      {0, 1.0, 0.3, 1.0},   {47, 0.75, 0.4, 0.9},
        {104, 0.6, 0.9, 1.0},  {12, 0.25, 0.3, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(P::convertZoneValue(c.index, c.v, c.z), c.expected, 1e-12) << c.index;

    // The part's convert uses its own stored value, so after setting 0.25 it matches 2·v·z with v
    // taken as the float 0.25.
    SamplerRig rig;
    rig.part->setParameter(77, 0.25f);
    EXPECT_DOUBLE_EQ(rig.part->convert(77, 0.8), 2.0 * double(0.25f) * 0.8);
}

// --- display types and descriptors ------------------------------------------------------

TEST(SamplerDisplayTypes, StartpointShowsMillisecondsBelowOneAndReadsThem)
{
    const qxParameterType* type = P::table()[P::SampleStart].type;
    // The plain value in seconds fits 0.0002·(10000^x − 1): x = 1 gives 1.9998. halfMs solves the
    // formula for 0.0005 s, which shows as "0.50" in ms.
    const double k = std::log(10000.0);
    const float halfMs = float(std::log(1.0 + 0.0005 / 0.0002) / k);
    EXPECT_EQ(valueText(type, halfMs), "0.50");
    EXPECT_EQ(unitText(type, halfMs), "ms");
    EXPECT_EQ(type->getPlainValue(0.0f), 0.0f);
    EXPECT_NEAR(type->getPlainValue(1.0f), 2.0f - 0.0002f, 1e-6f);
    // From 1 ms on, the exponential type's text.
    EXPECT_EQ(unitText(type, 1.0f), "s");
    // Typed text is read as milliseconds. "500" lands on 0.5 s, "2500" is past the 1.9998 s top
    // and pins to 1, and a negative number pins to 0.
    EXPECT_NEAR(type->getValueFromText("500", 0.0f), std::log(1.0 + 0.5 / 0.0002) / k, 1e-6);
    EXPECT_EQ(type->getValueFromText("2500", 0.0f), 1.0f);
    EXPECT_EQ(type->getValueFromText("-3", 0.5f), 0.0f);
    // No number: the current value stands.
    EXPECT_NEAR(type->getValueFromText("abc", halfMs), halfMs, 1e-5f);
}

TEST(SamplerDisplayTypes, NoteZoneShowsZoneOnlyAtTheTop)
{
    // Below the top the text is the shared key type's, so only x = 1 reads "Zone".
    const qxParameterType* type = P::table()[P::FilterRootKey].type;
    EXPECT_EQ(valueText(type, 1.0f), "Zone");
    EXPECT_EQ(valueText(type, 0.99f), valueText(&EngineTypes::key(), 0.99f));
    EXPECT_NE(valueText(type, 0.99f), "Zone");
}

TEST(SamplerDescriptors, EnvelopeTimesFollowTheirSyncSwitchPerPart)
{
    // Two parts share one stream info. Descriptors must come from per-part state, or b's answer
    // would replace a's.
    qxStreamInfo info;
    ProSamplerPart a(nullptr, &info);
    ProSamplerPart b(nullptr, &info);
    // With the sync switch "On", the four envelope times take the synced type; "Zone" at 0.5 keeps
    // plain seconds.
    a.setParameter(P::FiltSync, 1.0f); // "On"
    b.setParameter(P::FiltSync, 0.5f); // "Zone"
    const qxParameterType* synced = &P::syncedEnvelopeTime();
    const qxParameterType* seconds = &P::envelopeTime();
    for (int32_t i : {56, 60, 64, 69}) {
        EXPECT_EQ(a.getParameterDescriptor(i)->type, synced) << i;
        EXPECT_EQ(b.getParameterDescriptor(i)->type, seconds) << i;
        // The other part's answer did not change this one's.
        EXPECT_EQ(a.getParameterDescriptor(i)->type, synced) << i;
    }
    EXPECT_NE(valueText(a.getParameterDescriptor(56)->type, 0.5f), valueText(b.getParameterDescriptor(56)->type, 0.5f));
    // Each envelope has its own sync switch: AmpSync moves index 82 of part a only, and b keeps
    // seconds.
    a.setParameter(P::AmpSync, 1.0f);
    EXPECT_EQ(a.getParameterDescriptor(82)->type, synced);
    EXPECT_EQ(b.getParameterDescriptor(82)->type, seconds);
    // The shared table keeps its own types.
    EXPECT_EQ(P::table()[56].type, seconds);
}

TEST(SamplerDescriptors, LfoSyncSwitchesTheRateToTempoDivisions)
{
    qxStreamInfo info;
    ProSamplerPart part(nullptr, &info);
    EXPECT_EQ(part.getParameterDescriptor(151)->type, &P::lfoRate());
    // Setting 150 switches only 151. Index 161 follows its own switch at 160, and setting 150 back
    // to 0 restores the free rate type.
    part.setParameter(150, 1.0f);
    const qxParameterType* divisions = part.getParameterDescriptor(151)->type;
    EXPECT_EQ(divisions, &P::syncedLfoRate());
    EXPECT_EQ(optionCount(divisions), 16);
    EXPECT_EQ(part.getParameterDescriptor(161)->type, &P::lfoRate());
    part.setParameter(160, 1.0f);
    EXPECT_EQ(part.getParameterDescriptor(161)->type, &P::syncedLfoRate());
    part.setParameter(150, 0.0f);
    EXPECT_EQ(part.getParameterDescriptor(151)->type, &P::lfoRate());
}

TEST(SamplerDescriptors, MatrixAmountsShowTheMatrixTypeAndOutsideIsNull)
{
    qxStreamInfo info;
    ProSamplerPart part(nullptr, &info);
    // Row 1's destination "Pitch" gives its depth the pitch display.
    part.setParameter(171, 2.0f / 19.0f);
    const qxParameterDescriptor* depth = part.getParameterDescriptor(172);
    EXPECT_EQ(depth->type, part.getModMatrixParameterType(4));
    EXPECT_NE(depth->type, P::table()[172].type);
    EXPECT_EQ(part.getParameterDescriptor(170)->type, part.getModMatrixParameterType(2));
    // 255 and −1 lie outside the table and give null, while 254, the last text record, still
    // answers.
    EXPECT_EQ(part.getParameterDescriptor(255), nullptr);
    EXPECT_EQ(part.getParameterDescriptor(-1), nullptr);
    ASSERT_NE(part.getParameterDescriptor(254), nullptr);
    EXPECT_STREQ(part.getParameterDescriptor(254)->id, "MetaData");
}

} // namespace

} // namespace prosamplerparameters_test
