#pragma once
// The REX shared library's records and entry points: one declaration of
// each, shared by the engine's binding and our stand-in, so every call
// through a bound pointer has the exported function's own type.
#include <cstdint>

namespace zel::rex {

// Records exchanged with the library (int32 fields, host order).
struct Info {
    int32_t channels;
    int32_t sampleRate;
    int32_t sliceCount;
    int32_t tempo;         // beats per minute × 1000
    int32_t originalTempo; // the loop's recorded tempo, same unit
    int32_t ppqLength;     // pulses, 15360 per quarter note
    int32_t timeSignNumerator;
    int32_t timeSignDenominator;
    int32_t bitDepth;
};
static_assert(sizeof(Info) == 36);

struct SliceInfo {
    int32_t ppqPosition; // pulses, 15360 per quarter note
    int32_t sampleLength;
};
static_assert(sizeof(SliceInfo) == 8);

// Function types of the exports.
using Initialize = bool();
using Uninitialize = void();
using Create = int(void** handle, const char* buffer, int32_t size, void* callback, void* userData);
using Delete = void(void** handle);
using GetInfo = int(void* handle, int32_t infoSize, Info* info);
using GetInfoFromBuffer = int(int32_t size, const char* buffer, int32_t infoSize, Info* info);
using GetCreatorInfo = int(void* handle, int32_t infoSize, void* info);
using GetSliceInfo = int(void* handle, int32_t slice, int32_t infoSize, SliceInfo* info);
using SetOutputSampleRate = int(void* handle, int32_t rate);
using RenderSlice = int(void* handle, int32_t slice, int32_t frames, float* outputs[2]);
using StartPreview = int(void* handle);
using StopPreview = int(void* handle);
using RenderPreviewBatch = int(void* handle, int32_t frames, float* outputs[2]);
using SetPreviewTempo = int(void* handle, int32_t tempo);
using FileVersion = uint64_t();

} // namespace zel::rex
