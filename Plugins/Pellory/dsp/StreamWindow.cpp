/*
 * Keeps a StreamWindow's buffer filled with the frames around its read position. The region
 * setters clamp their arguments and seek; seek moves the window and recomputes phase and validEnd.
 * moveWindow reuses whatever frames overlap the old window, and fill and readStream pull the rest
 * from the stream segment, wrapping to loopStart when kWrap is set. bufferStart, bufferCount and
 * capacity count frames; buffer offsets multiply them by channels.
 */
#include "StreamWindow.h"

#include "StreamSegment.h"

#include <algorithm>
#include <cstring>

namespace Pellory {

namespace {

FixedPos notNegative(FixedPos p)
{
    // Only the whole part is tested, so any position whose whole part is negative becomes 0.
    return fixedWhole(p) < 0 ? 0 : p;
}

} // namespace

void StreamWindow::clear()
{
    bufferStart = 0;
    bufferCount = 0;
    phase = 0;
    validEnd = 0;
    regionEnd = 0;
    loopStart = 0;
    stream = nullptr;
    flags = 0;
    channels = 2;
    capacity = kCapacityFrames;
}

void StreamWindow::setStream(StreamSegment* segment)
{
    stream = segment;
    if (!segment)
        return;
    // A wider sample plays its first eight channels: the window holds only
    // those, as the 8-channel readers expect.
    channels = std::min(segment->channels(), kMaxChannels);
    // With at most 8 channels, 1152 / channels is at least 144, so capacity stays 96. The channels
    // > 0 test avoids a division when a segment reports no channels.
    capacity = channels > 0 ? std::min(kCapacityFrames, kBufferFloats / channels) : kCapacityFrames;
}

void StreamWindow::setRegion(FixedPos begin, FixedPos end)
{
    flags &= uint8_t(~kWrap);
    regionEnd = notNegative(end);
    seek(notNegative(begin));
}

void StreamWindow::setLoopRegion(FixedPos begin, FixedPos end, FixedPos loopFrom)
{
    flags |= kWrap;
    loopStart = notNegative(loopFrom);
    regionEnd = notNegative(end);
    seek(notNegative(begin));
}

void StreamWindow::seek(FixedPos position)
{
    const int32_t whole = fixedWhole(position);
    const int32_t end = fixedWhole(regionEnd);
    moveWindow(whole);
    phase = position - fixedFromParts(bufferStart, 0);
    // Checked reads stop at the region end or 16 frames before the buffered end, whichever comes
    // first, so the spare frames behind validEnd stay readable.
    validEnd = std::min(end - bufferStart, bufferCount - kSpareFrames);
    // The unsigned comparison sends a negative whole position to the early return, along with any
    // position at or past the region end.
    if (uint32_t(whole) >= uint32_t(end) || fixedWhole(phase) < validEnd)
        return;
    // Run dry: what the window lacks plays as zeros.
    std::fill(buffer + bufferCount * channels, buffer + capacity * channels, 0.0f);
    bufferCount = capacity;
    validEnd = std::min(end - bufferStart, capacity - kSpareFrames);
    if (!(flags & kRegionMoved))
        flags |= kStop;
    flags &= uint8_t(~kRegionMoved);
}

void StreamWindow::moveWindow(int32_t start)
{
    const int32_t n = channels;
    // In this case start lies inside the window, and with 32 or more frames ahead nothing moves.
    // For example, with bufferStart 100, bufferCount 96 and start 180, keep is 16: frames 180..195
    // move to the front and up to 80 more are read from 196.
    if (bufferStart <= start && start < bufferStart + bufferCount) {
        const int32_t keep = bufferCount - (start - bufferStart);
        if (keep >= kKeepFrames)
            return;
        std::memmove(buffer, buffer + (start - bufferStart) * n, size_t(keep * n) * sizeof(float));
        const int32_t delivered = fill(keep, start + keep, capacity - keep);
        bufferCount = keep + delivered;
        bufferStart = start;
    } else if (start < bufferStart && start + capacity >= bufferStart) {
        const int32_t gap = bufferStart - start;
        const int32_t keep = std::min(capacity - gap, bufferCount);
        std::memmove(buffer + gap * n, buffer, size_t(keep * n) * sizeof(float));
        const int32_t delivered = fill(0, start, gap);
        bufferCount = delivered == gap ? gap + keep : delivered;
        bufferStart = start;
    } else {
        // Otherwise the old frames are not used, and the window is read afresh from start.
        bufferCount = readStream(0, start, capacity);
        bufferStart = start;
    }
}

int32_t StreamWindow::fill(int32_t dest, int32_t start, int32_t count)
{
    const int32_t end = fixedWhole(regionEnd);
    // No wrap is needed without kWrap or when the read ends at or before the region end.
    if (!(flags & kWrap) || start + count <= end)
        return readStream(dest, start, count);
    int32_t first = 0;
    if (start < end) {
        first = readStream(dest, start, end - start);
        count -= end - start;
        start = end;
    }
    // Past the end, only kWrapFrames frames are taken from loopStart on. For example, start = end
    // + 4 and count 30 read 12 frames from loopStart + 4.
    const int32_t wrapped = std::min(count, kWrapFrames - (start - end));
    return first + readStream(dest + first, fixedWhole(loopStart) + (start - end), wrapped);
}

int32_t StreamWindow::readStream(int32_t dest, int32_t start, int32_t count)
{
    if (count <= 0)
        return 0;
    // Without a stream the frames are zeroed, but 0 is reported as delivered.
    if (!stream) {
        std::fill(buffer + dest * channels, buffer + (dest + count) * channels, 0.0f);
        return 0;
    }
    return stream->read(buffer, dest, start, count, channels);
}

} // namespace Pellory
