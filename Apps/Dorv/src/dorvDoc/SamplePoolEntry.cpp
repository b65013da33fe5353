/*
 * Loads one sample's audio into per-channel arrays of 16-bit samples from one of three sources: a
 * canonical WAVE file (readWave), a mono type-3 sample file (readTypeThree), or the first bytes of
 * a WAVE file left in readBuffer by a stream read (readCompleted). Each loader sets channels,
 * frames, the root key, the rate, and the start, end and loop positions. Positions are
 * framePosition values: the frame is in the high 32 bits and the fraction is in the low 32.
 * readWave and readTypeThree release the entry before reading, so a failed read leaves it empty.
 * readCompleted replaces only the arrays and the descriptor, and it relies on channels already
 * being set.
 */
#include "dorvDoc/SamplePoolEntry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "zelByteOrder.h"

namespace {

// Closes the FILE when a File handle goes out of scope, so every early return in the readers
// closes the file.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Finds the size by seeking to the end, then restores the earlier position. It returns -1 when the
// seek fails, and the readers' size checks then refuse any file.
int64_t fileSize(FILE* f)
{
    const long here = std::ftell(f);
    if (std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return size;
}

// True only when all count bytes were read, so a short file fails.
bool readBytes(FILE* f, void* into, size_t count) { return std::fread(into, 1, count, f) == count; }

// The last playable frame: 16 frames before the end, never negative.
int64_t lastFrame(int64_t frames) { return std::max<int64_t>(frames - 16, 0); }

} // namespace

SamplePoolEntry::SamplePoolEntry() = default;

SamplePoolEntry::~SamplePoolEntry() { release(); }

void SamplePoolEntry::release()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    // Each freed array is set to null, so a later release, including the destructor's, deletes
    // nothing twice.
    for (int16_t*& d : _data) {
        delete[] d;
        d = nullptr;
    }
    frames = allocatedFrames = 0;
    path.clear();
    readBuffer.clear();
    readBuffer.shrink_to_fit();
}

// Every _data slot below channels must be null on entry. readWave clears them through release, and
// readCompleted deletes them first. Sample k of channel c is at byte 2*(k*channels+c); with 2
// channels, frame 3 of channel 1 is at byte 14.
void SamplePoolEntry::takeInterleaved(const uint8_t* bytes)
{
    for (int32_t c = 0; c < channels; ++c)
        _data[c] = new int16_t[size_t(frames)];
    allocatedFrames = frames;
    for (int32_t k = 0; k < frames; ++k)
        for (int32_t c = 0; c < channels; ++c)
            _data[c][k] = int16_t(zel::loadLE16(bytes + 2 * (size_t(k) * size_t(channels) + size_t(c))));
}

bool SamplePoolEntry::readWave(const QByteArray& file)
{
    release();
    File f(std::fopen(file.constData(), "rb"));
    uint8_t h[44];
    if (!f || !readBytes(f.get(), h, sizeof h))
        return false;
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 || std::memcmp(h + 12, "fmt ", 4) != 0 ||
        std::memcmp(h + 36, "data", 4) != 0 || zel::loadLE16(h + 20) != 1 || zel::loadLE16(h + 34) != 16)
        return false;
    const int32_t n = zel::loadLE16(h + 22);
    const uint32_t bytes = zel::loadLE32(h + 40);
    // The header's sizes are checked against the file before they size
    // anything.
    if (n < 1 || n > kMaxChannels || int64_t(bytes) > fileSize(f.get()) - 44)
        return false;
    std::vector<uint8_t> data(bytes);
    if (!readBytes(f.get(), data.data(), bytes))
        return false;
    dataOffset = 44;
    channels = n;
    // For example, 4000 data bytes and 2 channels give 1000 frames, and an odd trailing byte is
    // dropped.
    frames = int32_t(bytes / 2 / uint32_t(n));
    rootKey = 64;
    sampleRate = int32_t(zel::loadLE32(h + 24));
    start = 0;
    // With 1000 frames the end is frame 984; 16 or fewer frames put the end at frame 0.
    end = framePosition(lastFrame(frames));
    loopStart = loopEnd = 0;
    takeInterleaved(data.data());
    path = file;
    return true;
}

bool SamplePoolEntry::readTypeThree(const QByteArray& file)
{
    release();
    File f(std::fopen(file.constData(), "rb"));
    uint8_t h[150];
    if (!f || !readBytes(f.get(), h, sizeof h) || h[0] != 3)
        return false;
    const uint32_t count = zel::loadLE32(h + 26);
    // The product is formed in 64 bits, so a huge count cannot wrap before the comparison.
    if (int64_t(count) * 2 > fileSize(f.get()) - 150 || count > uint32_t(INT32_MAX))
        return false;
    // At least one element is allocated, so a count of 0 still leaves a non-null channel 0.
    auto* samples = new int16_t[std::max<size_t>(count, 1)];
    std::vector<uint8_t> raw(size_t(count) * 2);
    if (!readBytes(f.get(), raw.data(), raw.size())) {
        delete[] samples;
        return false;
    }
    for (uint32_t k = 0; k < count; ++k)
        samples[k] = int16_t(zel::loadLE16(raw.data() + 2 * k));
    _data[0] = samples;
    channels = 1;
    frames = allocatedFrames = int32_t(count);
    rootKey = h[2];
    sampleRate = zel::loadLE16(h + 138);
    dataOffset = 150;

    // Header positions are kept within the frames.
    const int64_t e = std::min<int64_t>(zel::loadLE32(h + 34), lastFrame(count));
    const int64_t s = std::min<int64_t>(zel::loadLE32(h + 30), e);
    start = framePosition(s);
    end = framePosition(e);
    if (h[16] == 0) {
        loopStart = loopEnd = 0;
    } else {
        const int64_t le = zel::loadLE32(h + 38);
        const uint32_t lf = zel::loadLE16(h + 42);
        const int64_t ll = zel::loadLE32(h + 44);
        // The loop start is the loop end minus the loop length, one frame earlier when the end has
        // a fraction. An end of 1000 with fraction 0x8000 and length 200 gives 799.
        const int64_t ls = le - (lf != 0 ? 1 : 0) - ll;
        const int64_t loopFrom = ls >= s ? std::min(ls, e) : s;
        loopStart = framePosition(loopFrom);
        if (le < loopFrom)
            loopEnd = loopStart;
        else if (le < e)
            loopEnd = framePosition(le, lf << 16);
        else
            loopEnd = framePosition(e); // a fraction past the end would leave the frames
    }
    path = file;
    return true;
}

void SamplePoolEntry::readCompleted(int64_t bytes)
{
    const int64_t n = std::min<int64_t>(std::max<int64_t>(bytes, 0), int64_t(readBuffer.size()));
    const uint8_t* b = readBuffer.data();
    // Only a buffer longer than the canonical 44-byte header is scanned for chunks.
    if (n > 44 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0) {
        int64_t pos = 12;
        // Every step needs a whole chunk header.
        while (pos + 8 <= n && std::memcmp(b + pos, "data", 4) != 0) {
            const uint32_t size = zel::loadLE32(b + pos + 4);
            // Chunks are padded to an even size. A 16-byte "fmt " chunk at 12 moves pos to 36, and
            // "data" found there gives dataOffset 44.
            pos += 8 + int64_t(size) + (size & 1);
        }
        if (pos + 8 <= n && std::memcmp(b + pos, "data", 4) == 0 && channels >= 1 && channels <= kMaxChannels) {
            for (int16_t*& d : _data) {
                delete[] d;
                d = nullptr;
            }
            dataOffset = int32_t(pos + 8);
            // Frames come only from the bytes in the buffer. For example, 1044 bytes with "data"
            // at 36 and 2 channels give 250 frames.
            frames = int32_t(((n - pos - 8) / 2) / channels);
            takeInterleaved(b + pos + 8);
        }
    }
    readBuffer.clear();
    readBuffer.shrink_to_fit();
    // The new descriptor replaces the old one only when open succeeds; otherwise the old one
    // stays.
    const int fd = path.isEmpty() ? -1 : ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (_fd >= 0)
            ::close(_fd);
        _fd = fd;
    }
}
