#pragma once
#include <QByteArray>
#include <cstdint>
#include <vector>

#include "File/RefCount.h"
#include "dorvDoc/SegmentStreamSource.h"
#include "dorvDoc/SincKernels.h"

// One sample file's audio held in memory as 16-bit samples per channel,
// with its root key, rate and start, end and loop positions. Filled on the
// thread that reads a merged segment, then shared by counted reference
// without a lock.
class SamplePoolEntry : public ref_base, public StreamReadCompletion {
public:
    static constexpr int32_t kMaxChannels = 16;

    SamplePoolEntry();
    ~SamplePoolEntry() override;
    SamplePoolEntry(const SamplePoolEntry&) = delete;
    SamplePoolEntry& operator=(const SamplePoolEntry&) = delete;

    // A canonical 16-bit PCM WAVE file ("data" right after a 16-byte "fmt "
    // chunk). False, and the entry released, for anything else, for 0 or
    // more than 16 channels, or when the data is shorter than its header
    // says.
    bool readWave(const QByteArray& path);
    // A mono sample file with the 150-byte little-endian header of type 3.
    // False, released, for another type or short data.
    bool readTypeThree(const QByteArray& path);
    // Takes the frames of a WAVE file from the first bytes now in the read
    // buffer (channels as already known), drops the buffer and keeps a
    // read-only descriptor of the file at path.
    void readCompleted(int64_t bytes) override;
    // Closes the descriptor, frees the channels and the read buffer, clears
    // the path; frames 0.
    void release();

    const int16_t* channel(int32_t c) const { return c >= 0 && c < kMaxChannels ? _data[c] : nullptr; }
    int descriptor() const { return _fd; }

    QByteArray path;
    int32_t channels = 0;
    int32_t frames = 0;
    int32_t allocatedFrames = 0;
    int32_t rootKey = 64;
    int32_t sampleRate = 44100;
    SincPosition start = 0;
    SincPosition end = 0;
    SincPosition loopStart = 0;
    SincPosition loopEnd = 0;
    int32_t dataOffset = 0;
    std::vector<uint8_t> readBuffer; // the file's first bytes, for readCompleted

private:
    // Deinterleaves frames frames of channels channels of little-endian
    // 16-bit samples into new arrays.
    void takeInterleaved(const uint8_t* bytes);

    int _fd = -1;
    int16_t* _data[kMaxChannels] = {};
};

// A frame position with integer part frame and the given fraction.
inline SincPosition framePosition(int64_t frame, uint32_t fraction = 0)
{
    return (SincPosition(uint32_t(int32_t(frame))) << 32) | fraction;
}
