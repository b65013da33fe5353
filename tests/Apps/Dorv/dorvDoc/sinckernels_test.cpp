// The segment sinc table and the interpolation kernels over it; the master
// channels of a clip's files.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "AllocationCounter.h"
#include "Doc/ClipDoc.h"
#include "dorvDoc/SegmentSincTable.h"
#include "dorvDoc/SincKernels.h"
#include "testsamplefile.h"

namespace sinckernels_test {

namespace {

// The one shared table all these tests read; interpolateSinc is checked against its sub-table 0.
const SegmentSincTable& table = segmentSincTable();

// A row with a single tap of 1.0, that is, a pure delay by that tap.
SincRow impulse(int tap)
{
    SincRow row{};
    row[size_t(tap)] = 1.0f;
    return row;
}

// Reference convolution in double of the row's taps against the input from index at onward.
double dotWith(const std::vector<float>& input, size_t at, const SincRow& row)
{
    double sum = 0.0;
    for (size_t k = 0; k < row.size(); ++k)
        sum += double(input[at + k]) * double(row[k]);
    return sum;
}

// A signal with no simple structure, so that every tap counts.
std::vector<float> signal(size_t n, double shift = 0.0)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = float(std::sin(0.37 * double(i) + shift) + 0.25 * std::cos(1.9 * double(i)));
    return x;
}

// 32.32 fixed point: the frame index in the high word, the fraction of a frame in the low word.
SincPosition position(uint32_t index, uint32_t fraction) { return (SincPosition(index) << 32) | fraction; }

TEST(SegmentSincTable, LayoutImpulsesAndUnitSums)
{
    // 16 sub-tables × 33 phases × 20 float taps × 4 bytes = 42240.
    EXPECT_EQ(sizeof(SegmentSincTable), 42240u);
    EXPECT_EQ(table[0][0], impulse(9));
    // Phase 32 is one whole frame on, so the impulse has moved from tap 9 to tap 10.
    EXPECT_EQ(table[0][32], impulse(10));
    EXPECT_NE(table[1][0], impulse(9)); // a lower cutoff: no pure delay
    EXPECT_NE(table[0][16], table[1][16]);
    for (int i = 0; i < kSincSubTables; ++i)
        for (int j = 0; j < kSincPhases; ++j) {
            const SincRow& row = table[size_t(i)][size_t(j)];
            // Every row sums to 1, so a constant input comes out unchanged.
            EXPECT_NEAR(std::accumulate(row.begin(), row.end(), 0.0), 1.0, 1e-6) << i << " " << j;
        }
    // Phase 16 lies halfway: its row is symmetric about taps 9 and 10.
    for (int k = 0; k < 10; ++k)
        EXPECT_NEAR(table[3][16][size_t(k)], table[3][16][size_t(19 - k)], 1e-7) << k;
}

TEST(SincKernels, FractionsPickAndBlendRows)
{
    const std::vector<float> x = signal(64);
    const size_t i = 7;
    // Fraction 0: the impulse at tap 9, exactly.
    EXPECT_EQ(interpolateSinc(x.data(), position(i, 0)), x[i + 9]);
    // One half: row 16 alone.
    EXPECT_NEAR(interpolateSinc(x.data(), position(i, 0x80000000u)), dotWith(x, i, table[0][16]), 1e-6);
    // 3 * 2^26: halfway between rows 1 and 2.
    const double mean = (dotWith(x, i, table[0][1]) + dotWith(x, i, table[0][2])) / 2.0;
    // 3 << 26 is 1.5 × 2^27; with 32 phases a row spans 2^27 of fraction, so this lies halfway
    // between rows 1 and 2.
    EXPECT_NEAR(interpolateSinc(x.data(), position(i, 3u << 26)), mean, 1e-6);
    // Other sub-tables, last phase blending into row 32.
    for (int s : {1, 8, 15}) {
        const double last = 0.75 * dotWith(x, i, table[size_t(s)][31]) + 0.25 * dotWith(x, i, table[size_t(s)][32]);
        // (31 << 27) | (1 << 25) picks row 31 with a remainder of 2^25, a quarter of a row step,
        // hence the weights 0.75 and 0.25.
        EXPECT_NEAR(interpolateSincInTable(s, x.data(), position(i, (31u << 27) | (1u << 25))), last, 1e-6) << s;
    }
    // A sine far below the cutoff comes out at the fractional position.
    std::vector<float> slow(64);
    for (size_t n = 0; n < slow.size(); ++n)
        slow[n] = float(std::sin(0.05 * double(n)));
    // Index 20 plus tap 9 is frame 29, and a fraction of 0x40000000 adds a quarter frame, so the
    // result lies near sin(0.05 × 29.25).
    EXPECT_NEAR(interpolateSinc(slow.data(), position(20, 0x40000000u)), std::sin(0.05 * 29.25), 2e-3);
}

TEST(SincKernels, StereoIsTwoMonoReads)
{
    const std::vector<float> left = signal(40);
    const std::vector<float> right = signal(40, 1.0);
    // Fractions from 0 up to the top of the range, where the blend is nearly all row 32.
    for (uint32_t fraction : {0u, 0x12345678u, 0x80000000u, 0xFFFFFFFFu}) {
        float a = 0.0f;
        float b = 0.0f;
        interpolateSincStereo(left.data(), left.data(), position(3, fraction), &a, &b);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a, interpolateSinc(left.data(), position(3, fraction)));
        // With distinct channels the stereo call must not allocate, and each output must equal the
        // mono read of its own channel.
        EXPECT_NO_ALLOCATION(interpolateSincStereo(left.data(), right.data(), position(3, fraction), &a, &b));
        EXPECT_EQ(b, interpolateSinc(right.data(), position(3, fraction)));
    }
}

TEST(MasterChannelMask, GathersTheListedChannelsEachFileHas)
{
    dorvtest::TestSamples samples;
    struct Case {
        const char* name;
        std::vector<QByteArray> files; // the lines of each region's file
        uint64_t mask;
    } cases[] = {
        {"no regions", {}, 0},
        {"stereo without a list, four channels listing 1 and 3",
         {"Channels=2\nLength=100\n", "Channels=4\nLength=100\nMasterChannels=1,3\n"}, 11},
        {"a listed channel the file lacks adds nothing", {"Channels=2\nLength=100\nMasterChannels=5\n"}, 0},
        {"an empty list means every channel", {"Channels=3\nLength=100\nMasterChannels=\n"}, 7},
        {"a list stops at an item that is no number", {"Channels=8\nLength=100\nMasterChannels=2,x,4\n"}, 4},
        {"a negative channel counts from the top", {"Channels=64\nLength=100\nMasterChannels=-1\n"}, uint64_t(1) << 63},
    };
    // made keeps file names unique across all cases; n is the region index within each clip.
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ref_ptr<ClipDoc> clip(new ClipDoc);
        int n = 0;
        for (const QByteArray& lines : c.files) {
            const QString path = samples.write(QString("f%1").arg(made++), lines);
            ASSERT_EQ(clip->_insertRegion(n++, path, 0, -1), 0);
        }
        // Masks of all regions are ORed: in the second case the stereo file gives bits 0 and 1,
        // and the listed 1 and 3 give bits 1 and 3, so 11; list numbers are zero-based bit
        // indexes, and −1 on 64 channels is bit 63.
        EXPECT_EQ(masterChannelMask(*clip), c.mask);
    }
}

} // namespace

} // namespace sinckernels_test
