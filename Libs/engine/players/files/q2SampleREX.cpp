/*
 * Decodes a REX loop through the REX library into one float sample with a marker per slice. The
 * library is loaded on the first decode and flagged in g_rexLoaded; unloadLibrary clears the flag,
 * and a static object calls it when the program exits. decode reads the file info and every
 * slice's length and beat position, then renders slice by slice into scratch buffers. It copies
 * each slice either end to end or onto a beat grid taken from the loop tempo, with a short fade at
 * each slice end in grid mode. Failure codes become text through errorTextFor, and the constructor
 * then drops any audio.
 */
#include "q2SampleREX.h"

#include "q2FileLog.h"
#include "q2RexLibrary.h"
#include "zelNumberText.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Zel::Q2 {
namespace {

// Whether this code loaded the library and has not yet unloaded it; decode loads it on first use.
std::atomic<bool> g_rexLoaded{false};

// Decoding stops here with a code: the table of errorTextFor() gives the text.
constexpr int kNoSlices = -1;
// Slice counts above 65536 are treated as a corrupt file.
constexpr int kMaxSlices = 1 << 16;

// A static object whose destructor unloads the library at program exit, if it was loaded.
struct ExitAction {
    ~ExitAction() { SampleREX::unloadLibrary(); }
} g_exitAction;

// Deletes the library handle when decoding ends.
struct Handle {
    void* value = nullptr;
    // Frees the library's decoder handle on every return path of decode, error or not.
    ~Handle()
    {
        if (value && RexLibrary::entries().destroy)
            RexLibrary::entries().destroy(&value);
    }
};

} // namespace

int SampleREX::loadLibrary() { return RexLibrary::load(); }

void SampleREX::unloadLibrary()
{
    // Returns at once unless the library was loaded here, so a second call or one before any
    // decode does nothing.
    if (!g_rexLoaded.load())
        return;
    RexLibrary::release();
    fileLayerLog(32, "Unloaded REX dll");
    g_rexLoaded.store(false);
}

bool SampleREX::libraryLoadedFlag() { return g_rexLoaded.load(); }

void SampleREX::errorTextFor(int code, char* text, int capacity)
{
    const char* fixed = nullptr;
    switch (code) {
    case RexResult::kNotEnoughMemory: fixed = "Not enough memory to load REX DLL"; break;
    case RexResult::kLibraryCorrupt: fixed = "REX DLL corrupt. Please re-install"; break;
    case RexResult::kLibraryTooOld: fixed = "REX DLL is too old. Please update it"; break;
    case RexResult::kLibraryNotFound: fixed = "REX DLL not found. Please re-install"; break;
    case RexResult::kLibraryTooNew: fixed = "REX DLL too new for this application"; break;
    case RexResult::kOutOfMemory: fixed = "REX DLL is out of memory"; break;
    case RexResult::kFileCorrupt: fixed = "REX file is corrupt, or unknown format"; break;
    case RexResult::kFileTooNew: fixed = "REX file is too new for this REX DLL"; break;
    case RexResult::kBarsBeatsUndefined: fixed = "REX file bars/beats undefined"; break;
    case RexResult::kOsNotSupported: fixed = "REX DLL does not support this OS"; break;
    case kNoSlices: fixed = "REX file has no unmuted slices to play"; break;
    default: break;
    }
    // Codes without fixed text, including any not listed, are shown with their number.
    if (fixed)
        zel::snprintfC(text, size_t(capacity), "%s", fixed);
    else
        zel::snprintfC(text, size_t(capacity), "REX DLL used incorrectly (error %d)", code);
}

SampleREX::SampleREX(const char* filePath, void* fileBytes, int byteCount, bool slicesBackToBack) : Sample(filePath)
{
    // The file bytes belong to this object and are freed right after decoding, whatever the
    // result.
    int result = decode(static_cast<const char*>(fileBytes), byteCount, slicesBackToBack);
    std::free(fileBytes);
    // On failure the sample keeps only the error text: any audio decode had already allocated is
    // freed and all sizes and loop points are zeroed.
    if (result != RexResult::kOk) {
        errorTextFor(result, errorText, int(sizeof(errorText)));
        std::free(data);
        data = nullptr;
        size = 0;
        frames = 0;
        loopEnd = loopLength = 0;
    }
}

int SampleREX::decode(const char* bytes, int byteCount, bool slicesBackToBack)
{
    if (!g_rexLoaded.load()) {
        int loaded = loadLibrary();
        // kAlreadyLoaded counts as success, so a library already loaded is used; the flag is then
        // set so later decodes skip this step.
        if (loaded != RexResult::kOk && loaded != RexResult::kAlreadyLoaded)
            return loaded;
        fileLayerLog(32, "Loaded REX dll");
        g_rexLoaded.store(true);
    }
    if (!RexLibrary::isLoaded())
        return RexResult::kNotAvailable;
    const RexEntryPoints& rex = RexLibrary::entries();
    if (!bytes || byteCount <= 0)
        return RexResult::kFileCorrupt;

    Handle handle;
    RexInfo info{};
    // If creating the handle or reading its info fails, the info is read straight from the buffer
    // instead; an error from that ends decoding.
    int result = rex.create(&handle.value, bytes, byteCount, nullptr, nullptr);
    if (result == RexResult::kOk)
        result = rex.getInfo(handle.value, int32_t(sizeof info), &info);
    if (result != RexResult::kOk) {
        info = RexInfo{};
        result = rex.getInfoFromBuffer(byteCount, bytes, int32_t(sizeof info), &info);
    }
    if (result != RexResult::kOk)
        return result;
    // Without a handle the slices cannot be read: the loop has none to play.
    if (info.sliceCount < 1 || !handle.value)
        return kNoSlices;
    // Besides the slice cap, only mono or stereo at a positive rate is accepted.
    if (info.sliceCount > kMaxSlices || (info.channels != 1 && info.channels != 2) || info.sampleRate <= 0)
        return RexResult::kFileCorrupt;

    const int sliceCount = info.sliceCount;
    channels = info.channels;
    sampleRate = float(info.sampleRate);
    bitDepth = int8_t(info.bitDepth & 0xff);
    tempo = float(info.tempo) / 1000.0f;
    // Entries 0 through sliceCount are written below: one marker at each slice start plus an end
    // marker.
    allocateMarkers(sliceCount);
    markers[0].frame = 0;

    std::vector<int32_t> lengths(static_cast<size_t>(sliceCount));
    int64_t total = 0;
    int32_t longest = 0;
    for (int j = 0; j < sliceCount; ++j) {
        RexSliceInfo slice{};
        result = rex.getSliceInfo(handle.value, j, int32_t(sizeof slice), &slice);
        if (result != RexResult::kOk)
            return result;
        if (slice.sampleLength < 0)
            return RexResult::kFileCorrupt;
        // Beat positions come from the library's pulse count divided by its pulses per quarter
        // note.
        markers[j].beat = float(slice.ppqPosition) / float(kRexPulsesPerQuarter);
        total += slice.sampleLength;
        longest = std::max(longest, slice.sampleLength);
        // The output and the rendering scratch (one slice per channel) together.
        if ((total + longest) * channels * 4 > kMaxBytes)
            return RexResult::kFileCorrupt;
        // End-to-end start frames: each slice begins where the lengths of the slices before it add
        // up to.
        markers[j + 1].frame = int32_t(total);
        lengths[size_t(j)] = slice.sampleLength;
    }

    // One bar, doubled until it holds the last slice's start.
    int numerator = info.timeSignNumerator;
    int denominator = info.timeSignDenominator;
    if (numerator <= 0 || denominator <= 0)
        numerator = denominator = 4;
    // 4/4 gives 4 beats and 6/8 gives 3; with the last slice at beat 6 under 4/4, one doubling
    // makes 8. A missing signature part falls back to 4/4.
    float endBeat = 4.0f * float(numerator) / float(denominator);
    for (int i = 0; i < 64 && markers[sliceCount - 1].beat > endBeat; ++i)
        endBeat *= 2.0f;
    markers[sliceCount].beat = endBeat;

    // Re-timing needs the recorded tempo (or else the playing tempo).
    int32_t gridTempo = info.originalTempo > 0 ? info.originalTempo : info.tempo;
    // No slice is longer than the whole loop at its tempo and rate.
    const int32_t loopTempo = gridTempo > 0 ? gridTempo : info.tempo;
    if (loopTempo > 0) {
        // Frames in the whole loop: with rate 44100, tempo 120000 and 4 beats, 44100 * 60000 /
        // 120000 * 4 = 88200; a slice longer than that plus one frame is rejected.
        const double loopFrames = double(sampleRate) * 60000.0 / double(loopTempo) * double(endBeat);
        if (double(longest) > std::ceil(loopFrames) + 1.0)
            return RexResult::kFileCorrupt;
    }
    // Without any tempo there is no grid, so slices are laid end to end even when not asked for.
    const bool backToBack = slicesBackToBack || gridTempo <= 0;
    const double quarter = backToBack ? 0.0 : double(sampleRate) * 60000.0 / double(gridTempo);
    // The grid length is the loop's beats in frames, rounded to the nearest frame.
    const double gridFrames = std::floor(quarter * endBeat + 0.5);
    // The grid output plus one slice of scratch per channel must also fit under kMaxBytes.
    if (!backToBack && (gridFrames + double(longest)) * channels * 4 > double(kMaxBytes))
        return RexResult::kFileCorrupt;
    frames = backToBack ? int32_t(total) : int32_t(gridFrames);

    // At least one float is allocated so a zero-frame loop still has a buffer; the zero fill
    // leaves gaps between grid-placed slices silent.
    auto* out = static_cast<float*>(std::calloc(std::max<size_t>(size_t(frames) * size_t(channels), 1), sizeof(float)));
    if (!out)
        return RexResult::kOutOfMemory;
    // Stored before rendering so an error return below leaves the buffer with the sample, where
    // the constructor frees it.
    data = out;

    std::vector<float> left(size_t(std::max(longest, 1)));
    std::vector<float> right(channels == 2 ? left.size() : 0);
    // The fade at the end of grid-placed slices is 0.07% of the rate: 30 frames at 44100.
    const int fade = backToBack ? 0 : int(sampleRate * 0.0007f);
    for (int j = 0; j < sliceCount; ++j) {
        const int32_t length = lengths[size_t(j)];
        if (length == 0)
            continue;
        float* outputs[2] = {left.data(), channels == 2 ? right.data() : nullptr};
        // Scratch is cleared over this slice's length before each render so no samples of an
        // earlier slice remain in the rendered span.
        std::fill(left.begin(), left.begin() + length, 0.0f);
        if (channels == 2)
            std::fill(right.begin(), right.begin() + length, 0.0f);
        result = rex.renderSlice(handle.value, j, length, outputs);
        if (result != RexResult::kOk)
            return result;

        int64_t at;
        int64_t copy;
        // End to end, each slice is copied whole at the start frame computed from the lengths.
        if (backToBack) {
            at = markers[j].frame;
            copy = length;
        } else {
            // Positions and spans from the library are limited in floating
            // point first: beats far off the grid do not fit any integer.
            const double position = std::floor(quarter * markers[j].beat);
            markers[j].frame = int32_t(std::clamp(position, double(INT32_MIN), double(INT32_MAX)));
            const double span = quarter * (double(markers[j + 1].beat) - markers[j].beat);
            // A slice starting outside the loop, or with less than one frame before the next
            // slice's beat, is skipped; the negated tests also drop NaN values.
            if (!(position >= 0.0 && position < double(frames)) || !(span >= 1.0))
                continue;
            at = int64_t(position);
            // The copy is limited by the slice, the distance to the next slice's beat and the loop
            // end: at 22050 frames per beat, a 30000-frame slice with the next slice half a beat
            // later copies 11025 frames.
            copy = std::min<int64_t>(length, int64_t(std::min(span, double(length))));
            copy = std::min<int64_t>(copy, int64_t(frames) - at);
            if (copy <= 0)
                continue;
            // The last fade frames ramp down, from full at copy - fade to 1/fade at the final
            // frame; slices no longer than the fade are left as rendered.
            if (copy > fade && fade > 0) {
                for (int k = 0; k < fade; ++k) {
                    float gain = float(k + 1) / float(fade);
                    left[size_t(copy - 1 - k)] *= gain;
                    if (channels == 2)
                        right[size_t(copy - 1 - k)] *= gain;
                }
            }
        }
        // Output is interleaved: frame i of channel c lands at (at + i) * channels + c.
        float* target = out + at * channels;
        for (int64_t i = 0; i < copy; ++i) {
            target[i * channels] = left[size_t(i)];
            if (channels == 2)
                target[i * channels + 1] = right[size_t(i)];
        }
    }
    if (!backToBack)
        markers[sliceCount].frame = frames;

    // size counts bytes of 4-byte values over all channels, and the loop spans the whole sample.
    size = frames * channels * 4;
    dataFormat = 32;
    loopEnd = loopLength = frames;
    return RexResult::kOk;
}

} // namespace Zel::Q2
