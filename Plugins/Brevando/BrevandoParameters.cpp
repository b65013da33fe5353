/*
 * Builds the eight parameter records over shared, lazily built type objects, packs their group
 * words, and maps normalised values to option indexes and the patch's MaxPoly value.
 */
#include "BrevandoParameters.h"

#include "zelCurves.h"

#include <algorithm>

namespace brevando {
namespace {

// Type objects are function-local statics, built on first use, so the table's pointers to them
// stay valid for the process.
const qxParameterTypedB& levelType()
{
    static const qxParameterTypedB t("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
    return t;
}
const qxParameterTypeString& modelType()
{
    static const qxParameterTypeString t("Atmo|Soft|Ballad|Real|Bright|Hard|Dance");
    return t;
}
const qxParameterTypeString& roomType()
{
    static const qxParameterTypeString t("Soft|Bright|Studio|Chamber|Hall|Ambient");
    return t;
}
const qxParameterTypeString& tuningType()
{
    static const qxParameterTypeString t("Equal|Stretched");
    return t;
}
// Room Mix and Dynamic Response share one type object.
const qxParameterTypeFloat& percentType()
{
    static const qxParameterTypeFloat t("%.0f", "%", 0.0f, 100.0f);
    return t;
}
const qxParameterTypeOnOff& onOffType()
{
    static const qxParameterTypeOnOff t("%d", nullptr, 0, 1, 1);
    return t;
}
const qxParameterTypeInt& voicesType()
{
    static const qxParameterTypeInt t("%d", nullptr, 2, 62, 1);
    return t;
}

// The high half goes into the upper 16 bits: group(1, 3) is 0x10003.
constexpr uint32_t group(uint32_t high, uint32_t low) { return high << 16 | low; }

// Level maps to engine instance parameter 0; Max Polyphony carries low half 3, the same as Room
// Mix.
constexpr uint32_t kGroups[kParameterCount] = {
    group(kInstanceGroup, 0), group(kProductGroup, 1), group(kProductGroup, 2), group(kProductGroup, 3),
    group(kProductGroup, 4),  group(kProductGroup, 5), group(kProductGroup, 6), group(kProductGroup, 3)};

} // namespace

const qxParameterDescriptor* parameterTable()
{
    static const qxParameterDescriptor table[kParameterCount] = {
        {Level, "Level", 0, 0.6494f, "Level", &levelType(), nullptr, 0},
        {Model, "Model", 0, 0.5f, "Model", &modelType(), nullptr, 0},
        {Room, "Room", 0, 0.6f, "Room Type", &roomType(), nullptr, 0},
        {RoomMix, "RoomMix", 0, 0.33f, "Room Mix", &percentType(), nullptr, 0},
        {Tuning, "Tuning", 0, 0.0f, "Tuning", &tuningType(), nullptr, 0},
        {DynamicResponse, "Knob1", 0, 0.65f, "Dynamic Response", &percentType(), nullptr, 0},
        {EcoMode, "EcoMode", 0, 0.0f, "Eco Mode", &onOffType(), nullptr, 3},
        {MaxPolyphony, "Polyphony", 0, 1.0f, "Max Polyphony", &voicesType(), nullptr, 3}};
    return table;
}

uint32_t parameterGroup(int32_t index)
{
    // Outside 0..7 the result 0 equals Level's word group(kInstanceGroup, 0).
    return index >= 0 && index < kParameterCount ? kGroups[index] : 0;
}

const qxParameterType& polyphonyMappingType()
{
    static const qxParameterTypeOff123 t("%d", nullptr, 0, 256, 1);
    return t;
}

// Values outside 0..1 (NaN as 0) take the nearest end: every index is an option.
int32_t modelIndex(float v) { return std::min(kModels - 1, int32_t(float(kModels - 1) * zel::clamp01(v) + 0.5f)); }

// Rounds to the nearest option: the default Room 0.6 gives trunc(3.5) = 3, "Chamber", and the
// default Model 0.5 gives trunc(3.5) = 3, "Real".
int32_t roomIndex(float v) { return std::min(kRooms - 1, int32_t(float(kRooms - 1) * zel::clamp01(v) + 0.5f)); }

// Below 0.5 selects "Equal", and 0.5 or more selects "Stretched".
int32_t tuningIndex(float v) { return std::min(kTunings - 1, int32_t(zel::clamp01(v) + 0.5f)); }

float maxPolyValue(float v)
{
    // p runs from 2 to 64 voices: v = 1 gives 64 / 256 = 0.25, and v = 0 gives 2 / 256 =
    // 0.0078125.
    const int32_t p = 2 + std::min(62, int32_t(62.0f * zel::clamp01(v) + 0.5f));
    if (p <= 0)
        return 0.0f;
    if (p >= 256)
        return 1.0f;
    return float(p) / 256.0f;
}

} // namespace brevando
