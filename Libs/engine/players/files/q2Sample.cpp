/*
 * Implements the sample item: its info text, tempo and pitch-curve chunks kept as metadata
 * records, a metadata chain published with release stores and read with acquire loads, loop
 * clamping, WAV writing and the pitch curve's interpolation.
 */
#include "q2Sample.h"

#include <atomic>

#include "q2WavWriter.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelNumberText.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Zel::Q2 {
namespace {
// The rate rounded to whole hertz; a rate from a damaged file that no int
// holds is limited rather than converted out of range.
int wholeHertz(float rate)
{
    // Example: 44100.4 becomes 44100; NaN fails both comparisons and gives INT_MIN.
    double r = double(rate) + 0.5;
    return r >= double(INT_MAX) ? INT_MAX : r > double(INT_MIN) ? int(r) : INT_MIN;
}
} // namespace

void swapBytes32(void* words, int count)
{
    // Reverses each 4-byte group in place.
    auto* p = static_cast<uint8_t*>(words);
    for (int i = 0; i < count; ++i, p += 4) {
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
    }
}

Sample::Metadata::~Metadata()
{
    // Unlink the chain first so that a long chain is not destroyed recursively.
    Metadata* rest = next;
    next = nullptr;
    while (rest) {
        Metadata* following = rest->next;
        rest->next = nullptr;
        delete rest;
        rest = following;
    }
}

const void* Sample::Metadata::getData(int* tag, int* size) const
{
    if (tag)
        *tag = id;
    if (size)
        *size = 0;
    return nullptr;
}

Sample::Sample(const char* text, void* bytes, int32_t byteCount) : SampleMap(text, bytes, byteCount)
{
    isSample = true;
    // The sample's own zone plays the sample itself with root key 60.
    zone.sample = this;
    zone.rootKey = 60;
}

Sample::~Sample() { delete metadata; }

void Sample::getInfoText(char** text) const
{
    // Example: 88200 frames with none left out at 44100 Hz give 2.0 sec.
    double seconds = sampleRate > 0.0f ? (double(frames) + framesLeftOut) / sampleRate : 0.0;
    std::string info = zel::formatC("%d bit, %d channel, %d Hz, %.1f sec (%d frames)", int(bitDepth), int(channels),
                                    wholeHertz(sampleRate), seconds, int(frames));
    if (tempo > 0.0f)
        info += zel::formatC(", %.1f bpm", double(tempo));
    // The previous text is freed and replaced by a strdup copy that the caller frees.
    std::free(*text);
    *text = strdup(info.c_str());
}

void Sample::addChunkData(int32_t tag, int size, const void* bytes, bool swap)
{
    if (!bytes || size <= 0)
        return;
    if (uint32_t(tag) == zel::fourCC("B3ta")) {
        // Only the first tempo chunk counts; its 4 bytes are taken as a float, swapped first when
        // asked.
        if (tempo == 0.0f && size >= 4) {
            uint8_t word[4];
            std::memcpy(word, bytes, 4);
            if (swap)
                swapBytes32(word, 1);
            std::memcpy(&tempo, word, 4);
        }
        return;
    }
    if (uint32_t(tag) != zel::fourCC("PitA") || findMetadata(tag))
        return;
    // Each point is 8 bytes and there must be frames / 256 + 2 of them. Example: 1000 frames need
    // 5 points (40 bytes) and give pointCount 4.
    int n = size / 8;
    if (n < 1 || n != frames / 256 + 2)
        return;
    auto points = std::make_unique<PitchAnalysis::PitchPoint[]>(size_t(n));
    std::memcpy(points.get(), bytes, size_t(n) * 8);
    // Swapped as two 32-bit words per point.
    if (swap)
        swapBytes32(points.get(), n * 2);
    addMetadata(new PitchAnalysis(std::move(points), n - 1));
}

Sample::Metadata* Sample::metadataHead() const
{
    // The acquire load pairs with the release store in addMetadata, so a reader that sees a record
    // also sees its next link.
    return std::atomic_ref<Metadata*>(const_cast<Metadata*&>(metadata)).load(std::memory_order_acquire);
}

Sample::Metadata* Sample::findMetadata(int32_t tag) const
{
    for (Metadata* m = metadataHead(); m; m = m->next)
        if (m->id == tag)
            return m;
    return nullptr;
}

void Sample::addMetadata(Metadata* record)
{
    record->next = metadataHead();
    std::atomic_ref<Metadata*>(metadata).store(record, std::memory_order_release);
}

void Sample::allocateMarkers(int count)
{
    markerCount = count;
    // count + 1 entries are allocated while markerCount records count.
    markers = std::make_unique<Marker[]>(size_t(count) + 1);
}

const char* Sample::clampLoop()
{
    const char* cut = nullptr;
    // Example: frames 1000, loopEnd 1200 and loopLength 1500 end as 1000 and 1000, and the first
    // message, "Invalid loop end", is returned.
    if (loopEnd < 0 || loopLength < 0)
        loopEnd = loopLength = 0;
    if (loopEnd > frames) {
        loopEnd = frames;
        cut = "Invalid loop end";
    }
    if (loopLength > loopEnd) {
        loopLength = loopEnd;
        cut = cut ? cut : "Invalid loop length";
    }
    return cut;
}

bool Sample::writeWav(const char* filePath, int, bool reduce32To24)
{
    setPath(filePath);
    int width = dataFormat;
    if (width != 16 && width != 32)
        return false;
    int64_t samples = int64_t(frames) * channels;
    int64_t bytes = samples * (width / 8);
    // The payload must fit in the stored buffer and in a 32-bit chunk size.
    if (!data || frames <= 0 || channels <= 0 || bytes > size || bytes > INT32_MAX)
        return false;
    if (width == 32 && reduce32To24)
        width = 24;

    WavWriter writer;
    if (!writer.open(filePath, wholeHertz(sampleRate), width, channels))
        return false;
    bool ok;
    if (width == 24)
        ok = writer.write24(static_cast<const float*>(data), int(samples));
    else
        ok = writer.writeChunk(zel::fourCC("data"), data, int(bytes));

    // The acid chunk is written only when there are markers.
    if (ok && markers && markerCount > 0) {
        ok = writer.writeAcid(tempo);
    }
    // close is called whatever the write result, and both must succeed.
    return writer.close() && ok;
}

PitchAnalysis::PitchAnalysis(std::unique_ptr<PitchPoint[]> curve, int32_t count, Metadata* following)
    : Metadata(int32_t(zel::fourCC("PitA")), following), points(std::move(curve)), pointCount(count)
{
}

double PitchAnalysis::periodAt(double frame) const
{
    const double position = frame / 256.0;
    // Outside the curve, NaN included, the first period is used; a point with negative confidence
    // keeps its period without interpolation.
    if (!(position >= 0.0 && position < double(pointCount)))
        return points[0].period;
    const int32_t i = int32_t(position);
    const PitchPoint& p = points[size_t(i)];
    if (p.confidence < 0.0f)
        return p.period;
    // Example: frame 600 is position 2.34, so the period lies 34% of the way from point 2 to point
    // 3; i is below pointCount, so point i + 1 exists.
    return p.period + (position - double(i)) * (points[size_t(i) + 1].period - p.period);
}

const void* PitchAnalysis::getData(int* tag, int* size) const
{
    if (tag)
        *tag = id;
    // pointCount + 1 points of 8 bytes: all n points read from the chunk.
    if (size)
        *size = (pointCount + 1) * 8;
    return points.get();
}

} // namespace Zel::Q2
