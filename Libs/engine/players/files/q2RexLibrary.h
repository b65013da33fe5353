#pragma once
#include "rex/RexEntryPoints.h"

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

using RexInfo = zel::rex::Info;
using RexSliceInfo = zel::rex::SliceInfo;

constexpr int kRexPulsesPerQuarter = 15360;

struct RexEntryPoints {
    zel::rex::Initialize* initialize;
    zel::rex::Uninitialize* uninitialize;
    zel::rex::Create* create;
    zel::rex::Delete* destroy;
    zel::rex::GetInfo* getInfo;
    zel::rex::GetInfoFromBuffer* getInfoFromBuffer;
    zel::rex::GetCreatorInfo* getCreatorInfo;
    zel::rex::GetSliceInfo* getSliceInfo;
    zel::rex::SetOutputSampleRate* setOutputSampleRate;
    zel::rex::RenderSlice* renderSlice;
    zel::rex::StartPreview* startPreview;
    zel::rex::StopPreview* stopPreview;
    zel::rex::RenderPreviewBatch* renderPreviewBatch;
    zel::rex::SetPreviewTempo* setPreviewTempo;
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
