/*
 * Looks up the segment sinc table for one output sample. The position's fraction picks two
 * neighbouring phase rows of a sub-table. Each row is dotted with 20 input samples starting at the
 * position's integer index, and the two sums are blended linearly. The mono and stereo entries
 * both use sub-table 0. masterChannelMask is separate and only ORs together the channel masks of a
 * clip's region files.
 */
#include "dorvDoc/SincKernels.h"

#include "Doc/ClipDoc.h"
#include "File/AudioFile.h"
#include "dorvBasic/ChannelList.h"
#include "dorvDoc/SegmentSincTable.h"

namespace {

// Taps 0 .. 15 in two steps of 8 into 4-lane partial sums, then taps 16 .. 19
// one at a time.
inline float dot(const float* input, const SincRow& row)
{
    // Two 4-lane accumulators per step keep separate partial sums, and the line after the loop
    // adds them pairwise, so the order of float additions is fixed.
    float low[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float high[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int step = 0; step < 16; step += 8) {
        for (int lane = 0; lane < 4; ++lane) {
            low[lane] += input[step + lane] * row[size_t(step + lane)];
            high[lane] += input[step + 4 + lane] * row[size_t(step + 4 + lane)];
        }
    }
    float sum = (low[0] + high[0]) + (low[1] + high[1]) + (low[2] + high[2]) + (low[3] + high[3]);
    for (int k = 16; k < kSincTaps; ++k)
        sum += input[k] * row[size_t(k)];
    return sum;
}

struct Lookup {
    int phase;    // top 5 bits of the fraction
    float weight; // the other 27, as a share of one phase step
};

inline Lookup lookup(SincPosition position)
{
    const uint32_t fraction = uint32_t(position);
    // Example: fraction 0x8C000000 has top bits 10001, so phase 17, and remainder 2^26, so weight
    // 0.5. The result lies halfway between rows 17 and 18.
    return {int(fraction >> 27), float(fraction & 0x7FFFFFFu) * (1.0f / 134217728.0f)};
}

inline const float* at(const float* input, SincPosition position) { return input + (position >> 32); }

} // namespace

float interpolateSincInTable(int subTable, const float* input, SincPosition position)
{
    const Lookup l = lookup(position);
    const auto& rows = segmentSincTable()[size_t(subTable)];
    const float* x = at(input, position);
    const float a = dot(x, rows[size_t(l.phase)]);
    // The phase is at most 31, so phase + 1 reaches at most row 32, the extra row the table keeps
    // for this blend.
    const float b = dot(x, rows[size_t(l.phase + 1)]);
    return a + (b - a) * l.weight;
}

float interpolateSinc(const float* input, SincPosition position)
{
    return interpolateSincInTable(0, input, position);
}

void interpolateSincStereo(const float* input1, const float* input2, SincPosition position, float* output1,
                           float* output2)
{
    *output1 = interpolateSincInTable(0, input1, position);
    *output2 = interpolateSincInTable(0, input2, position);
}

uint64_t masterChannelMask(const ClipDoc& clip)
{
    uint64_t mask = 0;
    for (int32_t i = 0; i < clip.RegionCount(); ++i) {
        AudioFile* file = clip.Region(i) ? clip.Region(i)->file : nullptr;
        if (!file)
            continue;
        // Up to 1023 characters of the header value fit here. The next step forces the last byte
        // to a terminator in case the file filled the buffer without one.
        char text[1024] = {};
        // All bits set means a file that lists nothing, or whose header read fails, contributes
        // every channel it has once masked below.
        uint64_t listed = ~uint64_t(0);
        if (file->getHeaderValue("MasterChannels", text, int(sizeof text)) == 0) {
            text[sizeof text - 1] = '\0'; // whatever the file wrote
            if (text[0] != '\0')
                listed = channelTextToMask(QByteArray(text));
        }
        mask |= listed & firstChannelsMask(file->Channels());
    }
    return mask;
}
