/*
 * Holds per-channel sample arrays for float and 16-bit audio and works on ranges of frames in
 * place: clearing, scaling, copying and mixing. setChannels allocates zeroed arrays and setFrames
 * replaces them with larger zeroed ones. Both renew the data() pointer table, which points at the
 * array list's storage. The fillMissingChannels library switch decides whether a source with fewer
 * channels feeds its channel 0 into the channels it lacks.
 */
#include "File/ChannelBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "File/FileContext.h"

// Negative frame counts become 0, so array allocations are never given a negative size.
ChannelBuffer::ChannelBuffer(int32_t frames) : _frames(std::max(frames, 0)) {}

ChannelBuffer::~ChannelBuffer()
{
    for (float* a : _arrays)
        delete[] a;
}

ErrorCode ChannelBuffer::setChannels(int32_t n)
{
    n = std::max(n, 0);
    // New arrays get the current frame count, so every array in the list has the same length.
    _arrays.reserve(size_t(n));
    while (int32_t(_arrays.size()) < n)
        _arrays.push_back(new float[size_t(_frames)]());
    _channels = n;
    // push_back may have moved the vector's storage, so the pointer table handed out by data()
    // must be renewed.
    refreshData();
    return 0;
}

ErrorCode ChannelBuffer::setFrames(int32_t count)
{
    // Arrays never shrink: with 1024 frames, a count of 512 returns 0 and keeps the contents.
    if (_frames >= count)
        return 0;
    // Every array in the list is grown, including those beyond channels(), so a later setChannels
    // can reuse them at the new length.
    for (float*& a : _arrays) {
        float* grown = new (std::nothrow) float[size_t(count)]();
        if (!grown)
            return Err::OutOfMemory;
        delete[] a;
        a = grown;
    }
    _frames = count;
    refreshData();
    return 0;
}

void ChannelBuffer::clear(int32_t start, int32_t count)
{
    if (count <= 0)
        return;
    for (int c = 0; c < _channels; ++c)
        std::memset(_arrays[size_t(c)] + start, 0, size_t(count) * sizeof(float));
}

void ChannelBuffer::scale(int32_t start, int32_t count, float factor)
{
    for (int c = 0; c < _channels; ++c) {
        float* p = _arrays[size_t(c)] + start;
        for (int32_t i = 0; i < count; ++i)
            p[i] *= factor;
    }
}

void ChannelBuffer::copyChannel0(int32_t fromChannel, int32_t start, int32_t count)
{
    if (count <= 0 || _channels == 0)
        return;
    const float* src = _arrays[0] + start;
    // Channel 0 is never its own target, so a fromChannel of 0 or less starts at 1.
    for (int c = std::max(fromChannel, 1); c < _channels; ++c)
        std::memcpy(_arrays[size_t(c)] + start, src, size_t(count) * sizeof(float));
}

void ChannelBuffer::copyFrom(int32_t dstStart, const ChannelBuffer& src, int32_t srcStart, int32_t count)
{
    if (count <= 0)
        return;
    // Only channels both buffers have are copied one to one. For example, a 2-channel destination
    // taking from a mono source copies channel 0, and channel 1 is then filled as the switch
    // decides.
    const int n = std::min(_channels, src._channels);
    // With no common channel (either buffer has none), the destination range is zeroed instead.
    if (n == 0) {
        clear(dstStart, count);
        return;
    }
    const size_t bytes = size_t(count) * sizeof(float);
    for (int c = 0; c < n; ++c)
        std::memmove(_arrays[size_t(c)] + dstStart, src._arrays[size_t(c)] + srcStart, bytes);
    // The switch is read once per call, so all filled channels follow the same setting.
    const bool fill = LibrarySwitches::fillMissingChannels.load(std::memory_order_relaxed);
    for (int c = n; c < _channels; ++c) {
        if (fill)
            std::memmove(_arrays[size_t(c)] + dstStart, src._arrays[0] + srcStart, bytes);
        else
            std::memset(_arrays[size_t(c)] + dstStart, 0, bytes);
    }
}

namespace {
// Frame by frame from the front, so that an overlapping range within one
// array gives the same result as a plain loop; the compiler vectorises the
// loop when the ranges do not overlap.
void addRun(float* dst, const float* src, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        dst[i] += src[i];
}
} // namespace

void ChannelBuffer::add(int32_t dstStart, const ChannelBuffer& src, int32_t srcStart, int32_t count)
{
    if (count <= 0)
        return;
    const int n = std::min(_channels, src._channels);
    for (int c = 0; c < n; ++c)
        addRun(_arrays[size_t(c)] + dstStart, src._arrays[size_t(c)] + srcStart, count);
    // Unlike copyFrom, channels src lacks are left unchanged when the switch is off, and a source
    // with no channels adds nothing.
    if (src._channels > 0 && LibrarySwitches::fillMissingChannels.load(std::memory_order_relaxed)) {
        for (int c = n; c < _channels; ++c)
            addRun(_arrays[size_t(c)] + dstStart, src._arrays[0] + srcStart, count);
    }
}

ShortChannelBuffer::ShortChannelBuffer(int32_t frames) : _frames(std::max(frames, 0)) {}

ShortChannelBuffer::~ShortChannelBuffer()
{
    for (int16_t* a : _arrays)
        delete[] a;
}

ErrorCode ShortChannelBuffer::setChannels(int32_t n)
{
    n = std::max(n, 0);
    _arrays.reserve(size_t(n));
    while (int32_t(_arrays.size()) < n)
        _arrays.push_back(new int16_t[size_t(_frames)]());
    _channels = n;
    // Renewed as in the float buffer, since push_back may move the array list.
    _data = _arrays.empty() ? nullptr : _arrays.data();
    return 0;
}

void ShortChannelBuffer::clear(int32_t start, int32_t count)
{
    if (count <= 0)
        return;
    for (int c = 0; c < _channels; ++c)
        std::memset(_arrays[size_t(c)] + start, 0, size_t(count) * sizeof(int16_t));
}
