/*
 * Tests small DSP building blocks in isolation: the warped half-band splitter's sum and difference
 * paths and its cutoff limits, the peaking biquad's centre gain, the Hilbert transformer's init,
 * reflection coefficients from computeLpcCoefficients and the lattice filter that runs them,
 * groove template decoding in both byte orders, and the LatestValue hand-off between two threads.
 * Each test builds a fresh object and compares it against a value the test works out itself, such
 * as a transfer function evaluated on the unit circle or a direct-form recursion.
 */
#include "AllocationCounter.h"
#include "EffectSignals.h"
#include "GrooveTemplate.h"
#include "HilbertTransformer.h"
#include "LatestValue.h"
#include "LatticeFilter.h"
#include "PeakingBiquad.h"
#include "WarpedHalfbandFilter.h"
#include "zelByteOrder.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <thread>
#include <vector>

namespace filterblocks_test {

using namespace Zel::Q2;
using namespace effecttest;

namespace {

// Sum and difference amplitudes of a sine through a half-band filter.
struct Split {
    double sum, difference;
};

// Feeds a 48 kHz sine sample by sample through tickPair and measures the chosen frequency in both
// outputs, so a caller can check which path passes it and which stops it.
Split split(float cutoff, double frequency)
{
    WarpedHalfbandFilter f;
    f.setCutoff(cutoff);
    const std::vector<float> x = sine(frequency, 48000.0, 16384);
    std::vector<float> sum(x.size()), difference(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const WarpedHalfbandFilter::Pair p = f.tickPair(x[i]);
        sum[i] = p.sum;
        difference[i] = p.difference;
    }
    return {amplitudeAt(sum, frequency, 48000.0, 4096), amplitudeAt(difference, frequency, 48000.0, 4096)};
}

// memcpy reads an unaligned float from the decoded blob without breaking aliasing rules.
float readFloat(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

TEST(WarpedHalfbandFilter, SumKeepsLowSinesAndDifferenceKeepsHighOnes)
{
    struct Case {
        float cutoff;
        double frequency;
        bool low;
    };
    // Each case names the path that should carry the sine: the sum for low sines and the
    // difference for high ones, at cutoffs below, at and above 0.5.
    const Case cases[] = {
        {0.5f, 1000.0, true},   // the prototype: band edge at 12 kHz
        {0.5f, 23000.0, false}, // near Nyquist
        {0.1f, 500.0, true},    // warped down to 2.4 kHz
        {0.1f, 8000.0, false},
        {0.9f, 19000.0, true},
    };
    for (const Case& c : cases) {
        const Split s = split(c.cutoff, c.frequency);
        const double pass = c.low ? s.sum : s.difference;
        const double stop = c.low ? s.difference : s.sum;
        EXPECT_NEAR(pass, 1.0, 0.02) << c.cutoff << " " << c.frequency;
        EXPECT_LT(stop, 0.05) << c.cutoff << " " << c.frequency;
    }
}

TEST(WarpedHalfbandFilter, CutoffIsLimitedAndInitRestoresTheHalfBand)
{
    struct Case {
        float given, used;
    };
    // Out-of-range and NaN cutoffs must land on the same coefficients as the limit values, so the
    // test compares lambda and two coefficients from a second filter set directly to 0.0004 or
    // 0.999.
    for (const Case c : {Case{0.0f, 0.0004f}, Case{-1.0f, 0.0004f}, Case{2.0f, 0.999f}, Case{NAN, 0.0004f}}) {
        WarpedHalfbandFilter a, b;
        a.setCutoff(c.given);
        b.setCutoff(c.used);
        EXPECT_EQ(a.lambda, b.lambda) << c.given;
        EXPECT_EQ(a.cA, b.cA) << c.given;
        EXPECT_EQ(a.dB, b.dB) << c.given;
    }
    WarpedHalfbandFilter f;
    f.setCutoff(0.2f);
    // One tick leaves non-zero state, so the checks below prove that init clears it as well as the
    // warp.
    f.tick(1.0f);
    f.init();
    EXPECT_NEAR(f.lambda, 0.0, 1e-7);
    EXPECT_EQ(f.x1 + f.p1 + f.q1 + f.r, 0.0);
    EXPECT_EQ(f.offset, -1e-10);
    // lambda 0: the prototype's polyphase coefficients.
    EXPECT_NEAR(f.dA, -0.1489, 1e-7);
    EXPECT_NEAR(f.dB, -0.6017, 1e-7);
}

TEST(PeakingBiquad, CentreGainIsTheGivenLinearGain)
{
    for (float G : {0.25f, 1.0f, 4.0f}) {
        PeakingBiquad p;
        p.state1 = p.state2 = 0.5f;
        // Designing with reset false must leave the states as they were; the same design with
        // reset true then zeroes them.
        p.design(1000.0f, G, 48000.0f, false);
        EXPECT_EQ(p.state1, 0.5f) << "states kept without reset";
        p.design(1000.0f, G, 48000.0f, true);
        EXPECT_EQ(p.state1 + p.state2, 0.0f);
        // The response is evaluated at z = e^{-jw} for w = 2π·1000/48000, which should give back
        // the linear gain G; b1 == a1 is checked as a property of the designed coefficients.
        const double w = 2.0 * kPi * 1000.0 / 48000.0;
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
        const double gain = std::abs((double(p.b0) + double(p.b1) * z1 + double(p.b2) * z2) /
                                     (1.0 + double(p.a1) * z1 + double(p.a2) * z2));
        EXPECT_NEAR(gain, G, 1e-4 * G);
        EXPECT_EQ(p.b1, p.a1);
    }
}

TEST(HilbertTransformer, InitSetsTheChainsAndClearsTheStates)
{
    HilbertTransformer h;
    // The states and the first sequence entry are dirtied before init so that the checks prove
    // init overwrites them.
    h.states[5] = 3.0f;
    h.sequence[0] = 9.0f;
    h.init();
    for (float s : h.states)
        EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(h.sequence[0], 1.0f);
    EXPECT_EQ(h.sequence[1], -1.0f);
    EXPECT_EQ(h.sequence[2], -1.0f);
    EXPECT_EQ(h.sequence[3], 1.0f);
    EXPECT_EQ(h.inputOffset, -1e-10f);
    EXPECT_EQ(h.coefficientsA[0], 0.0638359487f);
    EXPECT_EQ(h.coefficientsB[5], 0.99672395f);
    // Both coefficient chains must rise strictly from section to section.
    for (int i = 1; i < HilbertTransformer::kSections; ++i) {
        EXPECT_GT(h.coefficientsA[i], h.coefficientsA[i - 1]);
        EXPECT_GT(h.coefficientsB[i], h.coefficientsB[i - 1]);
    }
}

TEST(LinearPrediction, ZeroAutocorrelationAnswersZero)
{
    // With all lags zero there is nothing to predict: the call answers 0, writes 0 into k[0] and
    // stops, leaving the 7s seeded in the later slots.
    float R[49] = {};
    float k[48];
    for (float& v : k)
        v = 7.0f;
    EXPECT_EQ(computeLpcCoefficients(k, R), 0.0f);
    EXPECT_EQ(k[0], 0.0f);
    EXPECT_EQ(k[1], 7.0f) << "later coefficients are left as they were";
}

// A synthesised AR(2) process x = -a1 x1 - a2 x2 + e: its reflection
// coefficients are a1 / (1 + a2) and a2, the rest near 0.
TEST(LinearPrediction, ArProcessGivesItsReflectionCoefficients)
{
    // With a1 = -1.2 and a2 = 0.5 the expected k0 is -1.2 / 1.5 = -0.8 and k1 is 0.5, the same
    // pair the lattice test below uses.
    const double a1 = -1.2, a2 = 0.5;
    zel::Random15 random(3);
    std::vector<double> x(200000);
    double x1 = 0, x2 = 0;
    for (double& v : x) {
        const double e = random.nextBipolar();
        v = -a1 * x1 - a2 * x2 + e;
        x2 = x1;
        x1 = v;
    }
    float R[49];
    // Biased autocorrelation: every lag is divided by the full length, and lags 0..48 fill the 49
    // entries the call reads.
    for (int lag = 0; lag <= 48; ++lag) {
        double acc = 0;
        for (size_t i = size_t(lag); i < x.size(); ++i)
            acc += x[i] * x[i - size_t(lag)];
        R[lag] = float(acc / double(x.size()));
    }
    float k[48];
    const float residual = computeLpcCoefficients(k, R);
    EXPECT_NEAR(k[0], a1 / (1 + a2), 0.01);
    EXPECT_NEAR(k[1], a2, 0.01);
    for (int i = 2; i < 48; ++i)
        EXPECT_NEAR(k[i], 0.0, 0.02) << i;
    // The error power of a uniform -1..1 excitation is 1/3.
    EXPECT_NEAR(residual * residual, 1.0 / 3.0, 0.01);
}

// The lattice with reflection coefficients k0, k1 is the all-pole filter
// 1 / (1 + k0 (1 + k1) z^-1 + k1 z^-2).
TEST(LatticeFilter, IsTheAllPoleFilterOfItsReflectionCoefficients)
{
    const float k[2] = {-0.8f, 0.5f};
    const float gain = 0.5f;
    LatticeFilter lattice;
    lattice.resize(k, 2, &gain, 1);
    std::vector<float> block(LatticeFilter::kBlock);
    zel::Random15 random(11);
    for (float& v : block)
        v = random.nextBipolar();
    std::vector<float> input = block;
    EXPECT_NO_ALLOCATION(lattice.processBlock(block.data()));
    // For k = {-0.8, 0.5}, alpha1 = -0.8 × 1.5 = -1.2 and alpha2 = 0.5, so the reference recursion
    // is y = 0.5x + 1.2 y1 - 0.5 y2.
    const double alpha1 = double(k[0]) * (1.0 + double(k[1])), alpha2 = k[1];
    double y1 = 0, y2 = 0;
    for (size_t n = 0; n < input.size(); ++n) {
        const double y = double(gain) * input[n] - alpha1 * y1 - alpha2 * y2;
        ASSERT_NEAR(block[n], y, 1e-4) << n;
        y2 = y1;
        y1 = y;
    }
}

TEST(LatticeFilter, ResizeKeepsStatesUnlessOrderOrRowsChange)
{
    const float k[3] = {0.3f, -0.2f, 0.1f};
    float gain = 1.0f;
    LatticeFilter lattice;
    lattice.resize(k, 3, &gain, 1);
    // A block of ones leaves non-zero state in row 0, which the resize calls below either keep or
    // clear.
    std::vector<float> block(LatticeFilter::kBlock, 1.0f);
    lattice.processBlock(block.data());
    const float s0 = lattice.row(0)[0];
    ASSERT_NE(s0, 0.0f);

    float otherGain = 2.0f;
    lattice.resize(k, 3, &otherGain, 1);
    EXPECT_EQ(lattice.row(0)[0], s0) << "same order and rows: states kept";
    std::fill(block.begin(), block.end(), 0.0f);
    block[0] = 1.0f;
    lattice.processBlock(block.data());
    EXPECT_NE(block[0], 2.0f) << "the old states still ring";

    // Dropping the order from 3 to 2 clears the states, and extraRows then point at rows 1 and 2.
    lattice.resize(k, 2, &otherGain, 1);
    EXPECT_EQ(lattice.row(0)[0], 0.0f);
    EXPECT_EQ(lattice.extraRows[0], lattice.row(1));
    EXPECT_EQ(lattice.extraRows[1], lattice.row(2));
}

TEST(LatticeFilter, RowsFilterInterleavedStreamsAndTheCounterRunsOn)
{
    const float k[1] = {-0.5f}; // y = x + 0.5 y1 per stream
    const float gain = 1.0f;
    LatticeFilter lattice;
    lattice.resize(k, 1, &gain, 3);
    std::vector<float> block(LatticeFilter::kBlock, 0.0f);
    // With three rows the samples interleave three streams, so sample 0's echo at 0.5 per step
    // lands at index 3 as 0.5 and at index 6 as 0.25, while the other streams stay silent.
    block[0] = 1.0f; // stream of row 1 (the counter steps first)
    lattice.processBlock(block.data());
    EXPECT_EQ(block[3], 0.5f);
    EXPECT_EQ(block[6], 0.25f);
    EXPECT_EQ(block[1] + block[2] + block[4] + block[5], 0.0f);
    EXPECT_EQ(lattice.getRowCounter(), 0); // 720 steps from 0 with three rows
}

TEST(GrooveTemplate, DecodesBothByteOrders)
{
    struct Entry {
        int32_t start, end, target;
        uint8_t velocity;
    };
    const Entry entries[3] = {{0, 96000, 48000, 127}, {-9600, 480000, 960000, 64}, {123, 456, 789, 0}};
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        // The blob is an 86-byte header, then 5 more bytes, then three 43-byte records, so the
        // records start at byte 91; the 0xEE fill covers every byte the test does not set.
        std::vector<uint8_t> blob(86 + 5 + 3 * 43, 0xEE);
        blob[39] = 'G';
        blob[40] = 'T';
        blob[72] = 5; // records from byte 91
        blob[68] = big ? 3 : 0;
        if (big)
            zel::storeBE32(&blob[57], 1920000);
        else {
            blob[61] = 3;
            zel::storeLE32(&blob[53], 1920000);
        }
        for (int i = 0; i < 3; ++i) {
            uint8_t* r = &blob[91 + 43 * size_t(i)];
            // In big-endian blobs each 32-bit field is written 4 bytes further into its 8-byte
            // slot and the velocity one byte later, so both layouts must decode to the same
            // values.
            const int at = big ? 4 : 0;
            auto put = [&](uint8_t* p, int32_t v) {
                if (big)
                    zel::storeBE32(p, uint32_t(v));
                else
                    zel::storeLE32(p, uint32_t(v));
            };
            put(r + at, entries[i].start);
            put(r + 8 + at, entries[i].end);
            put(r + 16 + at, entries[i].target);
            r[big ? 33 : 32] = entries[i].velocity;
        }
        // decode rewrites the blob in place: a header at bytes 0..11, then one 16-byte record of
        // four floats per entry.
        ASSERT_TRUE(GrooveTemplate::decode(blob.data(), blob.size()));
        EXPECT_EQ(blob[0], 'G');
        EXPECT_EQ(blob[1], 'T');
        EXPECT_FLOAT_EQ(readFloat(&blob[4]), 2.0f);
        int32_t count;
        std::memcpy(&count, &blob[8], 4);
        EXPECT_EQ(count, 3);
        for (int i = 0; i < 3; ++i) {
            const uint8_t* e = &blob[12 + 16 * size_t(i)];
            // The factor is 1/960000, the same scale that turns the header's 1920000 into 2.0 and
            // 960000 into 1.0; velocity is divided by 127.
            EXPECT_FLOAT_EQ(readFloat(e), float(entries[i].start) * 1.0416667e-6f) << i;
            EXPECT_FLOAT_EQ(readFloat(e + 4), float(entries[i].target) * 1.0416667e-6f) << i;
            EXPECT_FLOAT_EQ(readFloat(e + 8), float(entries[i].end) * 1.0416667e-6f) << i;
            EXPECT_FLOAT_EQ(readFloat(e + 12), float(entries[i].velocity) / 127.0f) << i;
        }
    }
}

TEST(GrooveTemplate, EmptyTemplateDecodesTheHeaderOnlyAndShortBlobsAreRefused)
{
    // 0x55 fill marks every byte, so the check below can prove that nothing past the 12-byte
    // header was rewritten when there are no records.
    std::vector<uint8_t> blob(86, 0x55);
    blob[68] = 0;
    blob[61] = 0;
    zel::storeLE32(&blob[53], 960000);
    std::vector<uint8_t> before = blob;
    ASSERT_TRUE(GrooveTemplate::decode(blob.data(), blob.size()));
    EXPECT_FLOAT_EQ(readFloat(&blob[4]), 1.0f);
    EXPECT_EQ(blob[8] | blob[9] | blob[10] | blob[11], 0);
    EXPECT_TRUE(std::equal(blob.begin() + 12, blob.end(), before.begin() + 12)) << "no record touched";

    // 85 bytes is one short of the header. The second blob announces two records but holds one,
    // and must be refused without any byte changing.
    std::vector<uint8_t> shortBlob(85, 0);
    EXPECT_FALSE(GrooveTemplate::decode(shortBlob.data(), shortBlob.size()));
    std::vector<uint8_t> truncated(86 + 43, 0);
    truncated[61] = 2; // two records announced, one present
    const std::vector<uint8_t> untouched = truncated;
    EXPECT_FALSE(GrooveTemplate::decode(truncated.data(), truncated.size()));
    EXPECT_EQ(truncated, untouched);
}

// The writer publishes numbered records while the reader takes them: the
// reader only ever sees whole records, in order, and finally the last one.
TEST(LatestValue, HandsWholeRecordsOverInOrder)
{
    struct Record {
        int32_t a = 0, b = 0, c = 0;
    };
    LatestValue<Record> value;
    // After reset nothing has been published, so take answers false.
    value.reset(Record{});
    EXPECT_FALSE(value.take());
    constexpr int32_t kLast = 200000;
    // Each write fills three fields tied to n before publish, so a torn record would break b == -a
    // or c == 2a on the reader's side.
    std::thread writer([&] {
        for (int32_t n = 1; n <= kLast; ++n) {
            Record& r = value.write();
            r.a = n;
            r.b = -n;
            r.c = 2 * n;
            value.publish();
        }
    });
    int32_t seen = 0;
    bool ok = true;
    // The reader spins until it has seen the last number; take answers false when nothing new was
    // published, and r.a > seen checks that records never go backwards.
    while (seen < kLast) {
        if (!value.take())
            continue;
        const Record& r = value.read();
        ok = ok && r.b == -r.a && r.c == 2 * r.a && r.a > seen;
        seen = r.a;
    }
    writer.join();
    EXPECT_TRUE(ok);
    EXPECT_FALSE(value.take()) << "nothing after the last";
    EXPECT_EQ(value.read().a, kLast);
}

} // namespace filterblocks_test
