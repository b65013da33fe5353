// Our stand-in for the REX shared library. It exports the entry points the
// engine binds and serves loops from a small test format of ours
// (little-endian int32 fields):
//   0 "ZRXL", 4 channels, 8 sample rate, 12 tempo (bpm × 1000),
//   16 recorded tempo, 20 time-signature numerator, 24 denominator,
//   28 bit depth, 32 slice count, 36 result of REXCreate,
//   40 result of REXGetInfoFromBuffer, 44 failing slice (-1 none),
//   48 what fails there (1 slice info, 2 rendering), 52 its result code,
//   56 per slice: position in pulses, length in frames.
// Slice j renders the constant (j + 1) / 100 on the left channel and its
// negation on the right. Variants are built with these definitions:
//   ZEL_REX_VERSION (the 64-bit file version), ZEL_REX_OPEN_CLOSE (exports
//   "Open"/"Close" for the initialise pair), ZEL_REX_INCOMPLETE (lacks
//   "REXSetPreviewTempo"), ZEL_REX_INIT_FAILS, ZEL_REX_NO_VERSION.
#include "RexEntryPoints.h"

#include <cstdint>
#include <cstring>
#include <new>

#define REX_EXPORT extern "C" __attribute__((visibility("default")))

// Every export declared with the shared function type: a definition that
// differs does not compile.
REX_EXPORT zel::rex::Initialize REXInitializeDLL, Open;
REX_EXPORT zel::rex::Uninitialize REXUninitializeDLL, Close;
REX_EXPORT zel::rex::Create REXCreate;
REX_EXPORT zel::rex::Delete REXDelete;
REX_EXPORT zel::rex::GetInfo REXGetInfo;
REX_EXPORT zel::rex::GetInfoFromBuffer REXGetInfoFromBuffer;
REX_EXPORT zel::rex::GetCreatorInfo REXGetCreatorInfo;
REX_EXPORT zel::rex::GetSliceInfo REXGetSliceInfo;
REX_EXPORT zel::rex::SetOutputSampleRate REXSetOutputSampleRate;
REX_EXPORT zel::rex::RenderSlice REXRenderSlice;
REX_EXPORT zel::rex::StartPreview REXStartPreview;
REX_EXPORT zel::rex::StopPreview REXStopPreview;
REX_EXPORT zel::rex::RenderPreviewBatch REXRenderPreviewBatch;
REX_EXPORT zel::rex::SetPreviewTempo REXSetPreviewTempo;
REX_EXPORT zel::rex::FileVersion ZelRexFileVersion;

namespace {

constexpr int kOk = 1;
constexpr int kFileCorrupt = 106;
constexpr int kHeaderBytes = 56;

using zel::rex::Info;
using zel::rex::SliceInfo;

struct Loop {
    int32_t field[14];
    int32_t* slices; // position, length pairs
};

int g_initCount = 0;
int g_uninitCount = 0;
int g_liveHandles = 0;

int32_t field(const char* buffer, int index)
{
    uint8_t b[4];
    std::memcpy(b, buffer + 4 * index, 4);
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

bool parse(const char* buffer, int32_t size, Loop& loop)
{
    if (!buffer || size < kHeaderBytes || std::memcmp(buffer, "ZRXL", 4) != 0)
        return false;
    for (int i = 0; i < 14; ++i)
        loop.field[i] = field(buffer, i);
    int32_t count = loop.field[8];
    if (count < 0 || count > (size - kHeaderBytes) / 8)
        return false;
    loop.slices = new (std::nothrow) int32_t[size_t(count) * 2 + 1];
    if (!loop.slices)
        return false;
    for (int i = 0; i < count * 2; ++i)
        loop.slices[i] = field(buffer, 14 + i);
    return true;
}

void fillInfo(const Loop& loop, Info* info)
{
    info->channels = loop.field[1];
    info->sampleRate = loop.field[2];
    info->sliceCount = loop.field[8];
    info->tempo = loop.field[3];
    info->originalTempo = loop.field[4];
    info->ppqLength = 0;
    info->timeSignNumerator = loop.field[5];
    info->timeSignDenominator = loop.field[6];
    info->bitDepth = loop.field[7];
}

bool fails(const Loop& loop, int slice, int what) { return loop.field[11] == slice && loop.field[12] == what; }

} // namespace

#ifdef ZEL_REX_OPEN_CLOSE
REX_EXPORT bool Open()
#else
REX_EXPORT bool REXInitializeDLL()
#endif
{
    ++g_initCount;
#ifdef ZEL_REX_INIT_FAILS
    return false;
#else
    return true;
#endif
}

#ifdef ZEL_REX_OPEN_CLOSE
REX_EXPORT void Close()
#else
REX_EXPORT void REXUninitializeDLL()
#endif
{
    ++g_uninitCount;
}

REX_EXPORT int REXCreate(void** handle, const char* buffer, int32_t size, void*, void*)
{
    if (!handle)
        return kFileCorrupt;
    *handle = nullptr;
    Loop loop{};
    if (!parse(buffer, size, loop))
        return kFileCorrupt;
    if (loop.field[9] != kOk) {
        delete[] loop.slices;
        return loop.field[9];
    }
    *handle = new Loop(loop);
    ++g_liveHandles;
    return kOk;
}

REX_EXPORT void REXDelete(void** handle)
{
    if (!handle || !*handle)
        return;
    auto* loop = static_cast<Loop*>(*handle);
    delete[] loop->slices;
    delete loop;
    *handle = nullptr;
    --g_liveHandles;
}

REX_EXPORT int REXGetInfo(void* handle, int32_t infoSize, Info* info)
{
    if (!handle || infoSize != int32_t(sizeof(Info)) || !info)
        return 200;
    fillInfo(*static_cast<Loop*>(handle), info);
    return kOk;
}

REX_EXPORT int REXGetInfoFromBuffer(int32_t size, const char* buffer, int32_t infoSize, Info* info)
{
    if (infoSize != int32_t(sizeof(Info)) || !info)
        return 200;
    Loop loop{};
    if (!parse(buffer, size, loop))
        return kFileCorrupt;
    int result = loop.field[10];
    if (result == kOk)
        fillInfo(loop, info);
    delete[] loop.slices;
    return result;
}

REX_EXPORT int REXGetCreatorInfo(void*, int32_t, void*) { return 200; }

REX_EXPORT int REXGetSliceInfo(void* handle, int32_t slice, int32_t infoSize, SliceInfo* info)
{
    auto* loop = static_cast<Loop*>(handle);
    if (!loop || infoSize != int32_t(sizeof(SliceInfo)) || !info || slice < 0 || slice >= loop->field[8])
        return 200;
    if (fails(*loop, slice, 1))
        return loop->field[13];
    info->ppqPosition = loop->slices[2 * slice];
    info->sampleLength = loop->slices[2 * slice + 1];
    return kOk;
}

REX_EXPORT int REXSetOutputSampleRate(void*, int32_t) { return kOk; }

REX_EXPORT int REXRenderSlice(void* handle, int32_t slice, int32_t frames, float* outputs[2])
{
    auto* loop = static_cast<Loop*>(handle);
    if (!loop || slice < 0 || slice >= loop->field[8] || !outputs || !outputs[0])
        return 200;
    if (frames != loop->slices[2 * slice + 1])
        return 200;
    if (fails(*loop, slice, 2)) {
        outputs[0][0] = 99.0f; // a partial write the caller must not keep
        return loop->field[13];
    }
    float level = float(slice + 1) / 100.0f;
    for (int32_t i = 0; i < frames; ++i) {
        outputs[0][i] = level;
        if (loop->field[1] == 2 && outputs[1])
            outputs[1][i] = -level;
    }
    return kOk;
}

REX_EXPORT int REXStartPreview(void*) { return kOk; }
REX_EXPORT int REXStopPreview(void*) { return kOk; }
REX_EXPORT int REXRenderPreviewBatch(void*, int32_t, float*[2]) { return kOk; }
#ifndef ZEL_REX_INCOMPLETE
REX_EXPORT int REXSetPreviewTempo(void*, int32_t) { return kOk; }
#endif

#ifndef ZEL_REX_NO_VERSION
REX_EXPORT uint64_t ZelRexFileVersion() { return uint64_t(ZEL_REX_VERSION); }
#endif

// Counters for the tests: initialisations, uninitialisations, live handles.
REX_EXPORT void ZelRexStandInCounters(int* init, int* uninit, int* handles)
{
    *init = g_initCount;
    *uninit = g_uninitCount;
    *handles = g_liveHandles;
}
