#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "File/ErrorCode.h"

// Multi-channel float buffer in which documents pass audio: one array of
// frames samples per channel. The list of arrays never shrinks; only the
// first channels() arrays are in use. Every operation except setChannels and
// setFrames works in place without allocating. Callers keep start and count
// within frames().
class ChannelBuffer {
public:
    explicit ChannelBuffer(int32_t frames = 0);
    ~ChannelBuffer();
    ChannelBuffer(const ChannelBuffer&) = delete;
    ChannelBuffer& operator=(const ChannelBuffer&) = delete;

    int32_t frames() const { return _frames; }
    int32_t channels() const { return _channels; }
    // Per-channel sample pointers, as audio-file reads and renderers take them.
    float** data() { return _data; }
    float* channel(int c) { return _arrays[size_t(c)]; }
    const float* channel(int c) const { return _arrays[size_t(c)]; }

    // Adds zeroed arrays until there are n; then uses n channels. Lowering n
    // keeps the arrays (and their contents) for later use.
    ErrorCode setChannels(int32_t n);
    // Grows every array to count zeroed frames (contents dropped); a count
    // not above frames() changes nothing. -998 when memory runs out.
    ErrorCode setFrames(int32_t count);

    void clear(int32_t start, int32_t count);
    void scale(int32_t start, int32_t count, float factor);
    // Copies channel 0 into channels fromChannel .. channels()-1.
    void copyChannel0(int32_t fromChannel, int32_t start, int32_t count);
    // Channel-wise copy; channels src lacks get its channel 0 when the
    // fillMissingChannels switch is on, else zeros. src may be this buffer
    // (overlapping ranges are moved correctly).
    void copyFrom(int32_t dstStart, const ChannelBuffer& src, int32_t srcStart, int32_t count);
    // Channel-wise mix; with fillMissingChannels src's channel 0 is also added
    // into the channels it lacks.
    void add(int32_t dstStart, const ChannelBuffer& src, int32_t srcStart, int32_t count);
    void addFrom(int32_t dstStart, const ChannelBuffer& src, int32_t count) { add(dstStart, src, 0, count); }

private:
    void refreshData() { _data = _arrays.empty() ? nullptr : _arrays.data(); }

    int32_t _frames;
    int32_t _channels = 0;
    float** _data = nullptr;
    std::vector<float*> _arrays;
};

// The same kind of buffer with 16-bit samples, for waveform display data.
class ShortChannelBuffer {
public:
    explicit ShortChannelBuffer(int32_t frames = 0);
    ~ShortChannelBuffer();
    ShortChannelBuffer(const ShortChannelBuffer&) = delete;
    ShortChannelBuffer& operator=(const ShortChannelBuffer&) = delete;

    int32_t frames() const { return _frames; }
    int32_t channels() const { return _channels; }
    int16_t** data() { return _data; }
    int16_t* channel(int c) { return _arrays[size_t(c)]; }

    ErrorCode setChannels(int32_t n);
    void clear(int32_t start, int32_t count);

private:
    int32_t _frames;
    int32_t _channels = 0;
    int16_t** _data = nullptr;
    std::vector<int16_t*> _arrays;
};
