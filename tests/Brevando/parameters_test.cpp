// The piano's parameter records, their group words, the option steps the
// mapping takes from them and the two fixed patch texts.
#include "BrevandoParameters.h"
#include "BrevandoRegistration.h"

#include "Q2Instance.h"
#include "Q2Patch.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace brevando;

std::string valueText(const qxParameterDescriptor& d, float x)
{
    char out[64] = {};
    // The buffer is zeroed first, so the returned string ends at the first terminator even if the
    // type writes nothing.
    d.type->getValueText(out, sizeof out, x);
    return out;
}

std::string unitText(const qxParameterDescriptor& d, float x)
{
    char out[64] = {};
    d.type->getUnitText(out, sizeof out, x);
    return out;
}

TEST(Parameters, TheEightRecords)
{
    const struct {
        const char* id;
        const char* label;
        uint32_t group;
        int32_t steps;
        int32_t flags;
        float defaultValue;
        const char* text;
        const char* unit;
    } rows[kParameterCount] = {
        {"Level", "Level", 0x00000, 0, 0, 0.6494f, "+4.5", "dB"},
        {"Model", "Model", 0x10001, 6, 0, 0.5f, "Real", ""},
        {"Room", "Room Type", 0x10002, 5, 0, 0.6f, "Chamber", ""},
        {"RoomMix", "Room Mix", 0x10003, 0, 0, 0.33f, "33", "%"},
        {"Tuning", "Tuning", 0x10004, 1, 0, 0.0f, "Equal", ""},
        {"Knob1", "Dynamic Response", 0x10005, 0, 0, 0.65f, "65", "%"},
        {"EcoMode", "Eco Mode", 0x10006, 1, 3, 0.0f, "Off", ""},
        {"Polyphony", "Max Polyphony", 0x10003, 62, 3, 1.0f, "64", ""}};
    const qxParameterDescriptor* table = parameterTable();
    for (int32_t i = 0; i < kParameterCount; ++i) {
        SCOPED_TRACE(rows[i].id);
        const qxParameterDescriptor& d = table[i];
        EXPECT_EQ(d.index, i);
        EXPECT_STREQ(d.id, rows[i].id);
        EXPECT_STREQ(d.label, rows[i].label);
        EXPECT_EQ(d.help, nullptr);
        // Groups are checked through parameterGroup rather than the descriptor. Polyphony shares
        // 0x10003 with RoomMix.
        EXPECT_EQ(parameterGroup(i), rows[i].group);
        EXPECT_EQ(d.flags, rows[i].flags);
        // Exactly the records from EcoMode on carry the not-automatable bit, and both of those
        // have flags 3.
        EXPECT_EQ((d.flags & kParameterNotAutomatable) != 0, i >= EcoMode);
        EXPECT_EQ(d.defaultValue, rows[i].defaultValue);
        ASSERT_NE(d.type, nullptr);
        EXPECT_EQ(d.type->getNumSteps(), rows[i].steps);
        EXPECT_EQ(valueText(d, d.defaultValue), rows[i].text);
        EXPECT_EQ(unitText(d, d.defaultValue), rows[i].unit);
    }
    // Pointer equality: Room Mix and Dynamic Response use one shared type object.
    EXPECT_EQ(table[RoomMix].type, table[DynamicResponse].type);
    EXPECT_NE(dynamic_cast<const qxParameterTypedB*>(table[Level].type), nullptr);
    EXPECT_NE(dynamic_cast<const qxParameterTypeOnOff*>(table[EcoMode].type), nullptr);
    EXPECT_EQ(valueText(table[Level], 0.0f), "-Inf");
    EXPECT_EQ(valueText(table[Level], 1.0f), "+12.0");
    EXPECT_EQ(valueText(table[MaxPolyphony], 0.0f), "2");
    // An index just past the table, or negative, gives group 0 rather than a record's group.
    EXPECT_EQ(parameterGroup(kParameterCount), 0u);
    EXPECT_EQ(parameterGroup(-1), 0u);
}

TEST(Parameters, OptionIndexesRoundToTheNearestStepAndStayInRange)
{
    const struct {
        float v;
        int32_t model, room, tuning;
    } cases[] = {{0.0f, 0, 0, 0},   {0.08f, 0, 0, 0}, {0.09f, 1, 0, 0}, {0.5f, 3, 3, 1},
                 {0.49f, 3, 2, 0},  {0.6f, 4, 3, 1},  {1.0f, 6, 5, 1},  {1.5f, 6, 5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(modelIndex(c.v), c.model);
        EXPECT_EQ(roomIndex(c.v), c.room);
        EXPECT_EQ(tuningIndex(c.v), c.tuning);
    }
    // Room Type's default is the Chamber room, Model's the Real piano.
    EXPECT_EQ(roomIndex(parameterTable()[Room].defaultValue), 3);
    EXPECT_EQ(modelIndex(parameterTable()[Model].defaultValue), 3);
}

TEST(Parameters, MaxPolyphonyMapsTwoTo64VoicesOntoThePatchRange)
{
    // The voice count runs from 2 to 64 over the input, divided by the 256 steps of the patch
    // type. An input of 0 gives 2/256, an input of 1 gives 64/256, or 0.25, and 0.5 gives 2 + 31
    // voices. An input of 2.0 clamps to 0.25.
    EXPECT_EQ(maxPolyValue(1.0f), 0.25f);
    EXPECT_EQ(maxPolyValue(0.0f), 2.0f / 256.0f);
    EXPECT_EQ(maxPolyValue(0.5f), 33.0f / 256.0f);
    EXPECT_EQ(maxPolyValue(2.0f), 0.25f);
    // The value is the patch type's index of the voice count.
    EXPECT_EQ(polyphonyMappingType().getNumSteps(), 256);
    EXPECT_EQ(polyphonyMappingType().getIndex(maxPolyValue(1.0f)), 64);
    EXPECT_EQ(polyphonyMappingType().getIndex(maxPolyValue(0.0f)), 2);
}

TEST(Parameters, FixedPatchTextsBuildTheMasterAndAuxPatches)
{
    // sizeof of a char array includes its terminator, and the same size is handed to createPatch
    // below.
    EXPECT_EQ(sizeof kMasterPatchText, 319u);
    EXPECT_EQ(sizeof kAuxFxPatchText, 368u);
    ASSERT_TRUE(registerBrevandoModules());
    qxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(512);
    info.setNumInputs(2);
    info.setNumOutputs(2);
    auto instance = std::make_unique<Zel::Q2::Q2Instance>(nullptr, &info);
    for (const auto& [text, size] : {std::pair{kMasterPatchText, sizeof kMasterPatchText},
                                     std::pair{kAuxFxPatchText, sizeof kAuxFxPatchText}}) {
        Zel::Q2::Q2Patch* patch = instance->createPatch(text, uint32_t(size));
        ASSERT_NE(patch, nullptr);
        EXPECT_EQ(patch->getPartCount(), 4);
        instance->addPatch(patch);
    }
}

} // namespace
