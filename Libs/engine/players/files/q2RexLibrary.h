#pragma once
#include <cstdint>
#include <string>

namespace Zel::Q2 {

// Result codes shared by the loader and the REX shared library.
namespace RexResult {
constexpr int kOk = 1;
constexpr int kNotEnoughMemory = 100;
constexpr int kLibraryCorrupt = 101;
constexpr int kLibraryTooOld = 102;
constexpr int kLibraryNotFound = 103;
constexpr int kLibraryTooNew = 104;
constexpr int kOutOfMemory = 105;
constexpr int kFileCorrupt = 106;
constexpr int kFileTooNew = 107;
constexpr int kBarsBeatsUndefined = 108;
constexpr int kOsNotSupported = 109;
constexpr int kNotAvailable = 200;
constexpr int kAlreadyLoaded = 201;
} // namespace RexResult

// Records exchanged with the library (int32 fields, host order).
struct RexInfo {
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
static_assert(sizeof(RexInfo) == 36);

struct RexSliceInfo {
    int32_t ppqPosition; // pulses, 15360 per quarter note
    int32_t sampleLength;
};
static_assert(sizeof(RexSliceInfo) == 8);

constexpr int kRexPulsesPerQuarter = 15360;

struct RexEntryPoints {
    bool (*initialize)();
    void (*uninitialize)();
    int (*create)(void** handle, const char* buffer, int32_t size, void* callback, void* userData);
    void (*destroy)(void** handle);
    int (*getInfo)(void* handle, int32_t infoSize, RexInfo* info);
    int (*getInfoFromBuffer)(int32_t size, const char* buffer, int32_t infoSize, RexInfo* info);
    int (*getCreatorInfo)(void* handle, int32_t infoSize, void* info);
    int (*getSliceInfo)(void* handle, int32_t slice, int32_t infoSize, RexSliceInfo* info);
    int (*setOutputSampleRate)(void* handle, int32_t rate);
    int (*renderSlice)(void* handle, int32_t slice, int32_t frames, float* outputs[2]);
    int (*startPreview)(void* handle);
    int (*stopPreview)(void* handle);
    int (*renderPreviewBatch)(void* handle, int32_t frames, float* outputs[2]);
    int (*setPreviewTempo)(void* handle, int32_t tempo);
};

// The REX shared library, loaded once per process from explicit folders:
// the folder set with setFolder() first, then defaultFolder(). Its file
// version comes from the export "ZelRexFileVersion" (the 64-bit file
// version, most significant part in the high half); a library without it
// counts as version 0.
class RexLibrary {
public:
    static constexpr const char* kFileNames[3] = {"REX Shared Library Debugging.so", "REX Shared Library Testing.so",
                                                  "REX Shared Zel Library.so"};

    // 1 when loaded now, 201 when already loaded (one more user), else the
    // failure code; a failure leaves nothing loaded.
    static int load();
    // One user less; at 0 (or when already 0) uninitialises and frees the library.
    static void release();
    static bool isLoaded();
    static int useCount();
    // Valid while loaded; all null otherwise.
    static const RexEntryPoints& entries();

    static void setFolder(const std::string& folder);
    static std::string folder();
    // The program-files folder + "/REX Shared Library".
    static std::string defaultFolder();
};

} // namespace Zel::Q2
