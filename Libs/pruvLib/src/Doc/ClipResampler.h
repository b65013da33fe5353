#pragma once
#include <array>
#include <cstdint>

#include "File/ErrorCode.h"

class ChannelBuffer;

// Windowed-sinc interpolation coefficients for the pitch change of region
// reads: 33 phases of 8 taps. Row p interpolates at the fraction p/32 between
// two input frames; tap k weighs the input frame k - 3 places from the frame
// before that position. Each row is an 8-point sinc under the window
// 0.52 + 0.48 cos(pi x / 4), normalised to a sum of 1; rows 0 and 32 are the
// pure delays by 0 and by 1 frame. Built once, read-only afterwards, read by
// every thread without a lock.
using SincTable = std::array<std::array<float, 8>, 33>;
const SincTable& sincTable();

// Where a region reads its frames from: an audio file's frames.
class ClipFrameSource {
public:
    virtual ~ClipFrameSource() = default;
    virtual int32_t sourceChannels() const = 0;
    virtual int32_t sourceLength() const = 0;
    // Fills count frames from start into data[c] + offset for each source
    // channel; answers the frames read (a negative answer counts as none).
    virtual int32_t sourceRead(int32_t start, int32_t count, float* const* data, int32_t offset) = 0;
};

// Any file type with Channels(), Length() and read(start, count, data,
// offset) as a frame source.
template <class File>
class FileFrameSource final : public ClipFrameSource {
public:
    explicit FileFrameSource(File& file) : _file(file) {}
    int32_t sourceChannels() const override { return _file.Channels(); }
    int32_t sourceLength() const override { return _file.Length(); }
    int32_t sourceRead(int32_t start, int32_t count, float* const* data, int32_t offset) override
    {
        return _file.read(start, count, data, offset);
    }

private:
    File& _file;
};

// The values of a region that its read uses.
struct RegionPlayback {
    int32_t firstsample = 0;
    int32_t length = 0;
    float gain = 1.0f;
    float pitch = 1.0f; // playback-rate factor, 0.5 .. 2.0
    bool reverse = false;
};

// Reads count frames of a region, position being a frame of the file (the
// region's first frame plus the offset into the region), into dst from frame
// index on. Reversed regions mirror the range inside the region and play it
// backwards; a pitch other than 1.0 resamples through the sinc table with a
// 32.32 fixed-point phase; the region gain is applied last. Answers the
// frames produced (silence padded where a reversed range leaves the file
// included). A dst with fewer channels than the source gets its first
// channels only.
int32_t readRegionFrames(ClipFrameSource* source, const RegionPlayback& region, int32_t position, int32_t count,
                         ChannelBuffer* dst, int32_t index);

// The playback rate as a 32.32 fixed-point phase step.
uint64_t pitchPhaseStep(float pitch);

// The interpolation core: count output frames from the source frames in
// src (channels channels; output frame i reads src frames k .. k+7 with
// k = phase >> 32), the phase growing by step per frame. Row = the top 5
// fraction bits, blend = the low 27 bits between that row and the next.
// Reverse writes frame i at index + count - 1 - i. src must hold
// (phase + (count - 1) * step >> 32) + 8 frames.
void resampleFrames(const ChannelBuffer& src, int32_t channels, uint64_t phase, uint64_t step, int32_t count,
                    ChannelBuffer* dst, int32_t index, bool reverse);

// The crossfade curve between two neighbouring regions: the lengths left and
// right of the border (as far as they fit) and the shape values of the left
// region's crossfade record.
struct XFade {
    enum Direction { In, Out };

    int32_t rightLength = 0;
    int32_t leftLength = 0;
    double equalPower = 0.0; // 0 linear, 1 equal power
    double steep = 0.0;      // 0 straight, larger values bend towards a sine
    double offCenter = 0.0;  // moves the centre into the right (> 0) or left (< 0) part

    // Writes count frames of src (srcIndex on), each channel of src times the
    // curve's gain at positions p .. p + count - 1 of total T, to dst
    // (dstIndex on); src and dst may be the same buffer. Steep, off-centre or
    // unequal lengths use applyShaped. Answers count, or 0 when T <= 0.
    int32_t apply(Direction direction, const ChannelBuffer& src, ChannelBuffer& dst, int32_t p, int32_t T,
                  int32_t count, int32_t srcIndex, int32_t dstIndex) const;
    // The bent curve around the (possibly moved) centre. 0 when T < 1.
    int32_t applyShaped(Direction direction, const ChannelBuffer& src, ChannelBuffer& dst, int32_t p, int32_t T,
                        int32_t count, int32_t srcIndex, int32_t dstIndex) const;

    // The gain for the curve value e (0 .. 1) in the direction.
    double gainFor(Direction direction, double e) const;
};
