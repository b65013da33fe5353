#pragma once
#include "qxDSP.h"

#include <cstdint>

// The piano's eight parameters: their records, the group words that choose
// their mapping and the value steps the mapping takes from them.
namespace brevando {

enum Parameter : int32_t {
    Level = 0,
    Model,
    Room,
    RoomMix,
    Tuning,
    DynamicResponse,
    EcoMode,
    MaxPolyphony,
    kParameterCount
};

// Group high halves: an engine instance parameter (low half = its index) or
// the product's own mapping by parameter index.
constexpr uint32_t kInstanceGroup = 0;
constexpr uint32_t kProductGroup = 1;

constexpr int32_t kModels = 7;  // "Atmo" .. "Dance"
constexpr int32_t kRooms = 6;   // "Soft" .. "Ambient"
constexpr int32_t kTunings = 2; // "Equal", "Stretched"

// kParameterCount records, no help texts.
const qxParameterDescriptor* parameterTable();
// The record's group word (high half << 16 | low half); 0 outside the table.
uint32_t parameterGroup(int32_t index);
// The patch parameter type of the polyphony mapping (0..256 voices).
const qxParameterType& polyphonyMappingType();

// Option indexes of the normalised values (outside 0..1 the nearest end, NaN 0).
int32_t modelIndex(float v);  // min(6, trunc(6v + 0.5))
int32_t roomIndex(float v);   // min(5, trunc(5v + 0.5))
int32_t tuningIndex(float v); // min(1, trunc(v + 0.5))
// The patch's "MaxPoly" value for Max Polyphony v: p = 2 + min(62,
// trunc(62v + 0.5)) voices as p / 256 (0 at or below 0, 1 at or above 256).
float maxPolyValue(float v);

// The two fixed patches: "Master" (indexed slot 0) and "AuxFX" (slot 1,
// the reverb in its part slot 0); handed over with their terminating zero.
inline constexpr char kMasterPatchText[] =
    "<?xml version='1.0'?><Q2Patch><Name>Master</Name><Keywords>FX</Keywords>"
    "<Q2Part Type='Q2Part' Name='Empty'></Q2Part><Q2Part Type='Q2Part' Name='Empty'></Q2Part>"
    "<Q2Part Type='Q2Part' Name='Empty'></Q2Part><Q2Part Type='Q2Part' Name='Empty'></Q2Part>"
    "<AuxEffectPatch>Master</AuxEffectPatch><MidiBus>FX</MidiBus></Q2Patch>";
inline constexpr char kAuxFxPatchText[] =
    "<?xml version='1.0'?><Q2Patch><Name>AuxFX</Name><Keywords>FX</Keywords>"
    "<Q2Part Type='Q2Part' Name='Empty'></Q2Part><Q2Part Type='Q2Part' Name='Empty'></Q2Part>"
    "<Q2Part Type='Q2Part' Name='Empty'></Q2Part><Q2Part Type='Q2Part' Name='Empty'></Q2Part>"
    "<OutputBus>Out 1</OutputBus><AuxEffectPatch>Send 1</AuxEffectPatch><MidiBus>FX</MidiBus>"
    "<Send1On>1.0</Send1On></Q2Patch>";

} // namespace brevando
