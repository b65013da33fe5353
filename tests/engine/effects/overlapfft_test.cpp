// The radix-2 transform and the overlap-add frame processor: against a
// direct DFT, the round trip, the phase spread, and the frame's latency,
// gain, spacing and lifecycle.

#include "AllocationCounter.h"
#include "EffectSignals.h"
#include "OverlapFFT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace overlapfft_test {

using namespace Zel::Q2;
using namespace effecttest;

namespace {

// n complex points of noise, interleaved.
std::vector<float> interleavedNoise(int32_t n, uint32_t seed) { return noise(2 * n, seed); }

// Largest absolute sample, used to scale the error tolerances below.
double peakOf(const std::vector<float>& x)
{
    double p = 0.0;
    for (float v : x)
        p = std::max(p, std::fabs(double(v)));
    return p;
}

// Leaves the spectrum as it is; counts frames and where they completed.
class IdentityFrames : public OverlapFFT {
public:
    // Reserving 64 entries lets processSpectrum record completions without reallocating. That
    // keeps the no-allocation checks valid.
    explicit IdentityFrames(Transform t = Transform::Kit) : OverlapFFT(t) { completions.reserve(64); }
    std::vector<int64_t> completions;
    // Set by runThrough to each block's start, so with one-sample blocks it is the exact sample at
    // which a frame completes.
    int64_t sample = 0;

protected:
    void processSpectrum(float*, int32_t n) override
    {
        EXPECT_EQ(n, 2048);
        // Completions beyond the reserved 64 are dropped rather than grown.
        if (completions.size() < completions.capacity())
            completions.push_back(sample);
    }
};

// Runs x through the processor one sample at a time (for the completion
// sample index) or in blocks.
std::vector<float> runThrough(IdentityFrames& frames, const std::vector<float>& x, int32_t block)
{
    std::vector<float> a(x.size(), 0.0f), b(x.size(), 0.0f);
    for (size_t at = 0; at < x.size(); at += size_t(block)) {
        const int32_t n = int32_t(std::min(size_t(block), x.size() - at));
        // The input is only read, but process takes non-const pointers.
        float* in[1] = {const_cast<float*>(x.data()) + at};
        float* out[2] = {a.data() + at, b.data() + at};
        frames.sample = int64_t(at);
        frames.process(in, out, n);
    }
    // Both output channels must carry identical samples.
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(a[i], b[i]) << "both outputs carry the same sample " << i;
    return a;
}

} // namespace

TEST(FftInPlace, OnePointIsLeftAsItIs)
{
    float point[2] = {0.25f, -3.0f};
    // A one-point transform is left unchanged in both directions; the inverse applies no 1/n
    // scaling.
    fftInPlace(point, 1, false);
    EXPECT_EQ(point[0], 0.25f);
    EXPECT_EQ(point[1], -3.0f);
    fftInPlace(point, 1, true);
    EXPECT_EQ(point[0], 0.25f);
    EXPECT_EQ(point[1], -3.0f);
}

TEST(FftInPlace, ForwardMatchesADirectDftAndTheRoundTripScalesByN)
{
    // Every power of two from 2 to 4096.
    for (int32_t n = 2; n <= 4096; n *= 2) {
        SCOPED_TRACE(n);
        const std::vector<float> x = interleavedNoise(n, uint32_t(n));
        std::vector<float> y = x;
        EXPECT_NO_ALLOCATION(fftInPlace(y.data(), n, false));
        // Direct DFT, kernel e^(-2 pi i k t / n), in double.
        double worst = 0.0;
        const int32_t checked = std::min(n, 64); // every bin up to 64 points, a spread above
        for (int32_t c = 0; c < checked; ++c) {
            // Above 64 points, 64 bins are spread by multiples of 7919 modulo n; for example, n =
            // 128 and c = 1 gives bin 111.
            const int32_t k = n <= 64 ? c : int32_t((int64_t(c) * 7919) % n);
            std::complex<double> sum = 0.0;
            for (int32_t t = 0; t < n; ++t)
                sum += std::complex<double>(x[size_t(2 * t)], x[size_t(2 * t + 1)]) *
                       std::polar(1.0, -2.0 * kPi * double(k) * double(t) / double(n));
            worst = std::max(worst, std::abs(sum - std::complex<double>(y[size_t(2 * k)], y[size_t(2 * k + 1)])));
        }
        EXPECT_LT(worst, 1e-5 * peakOf(y)) << "against the direct DFT";

        // The inverse is unnormalised, so forward followed by inverse returns n times the input.
        fftInPlace(y.data(), n, true);
        double error = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
            error = std::max(error, std::fabs(double(y[i]) - double(n) * x[i]));
        EXPECT_LT(error, 1e-5 * double(n) * peakOf(x)) << "inverse of forward is n times the input";
    }
}

TEST(FftInPlace, NoPhaseChangeWithoutOffsetsOrWithoutAmount)
{
    constexpr int32_t n = 64;
    std::vector<float> spectrum = interleavedNoise(n, 5);
    std::vector<float> offsets(size_t(n), 1.0f);
    std::vector<float> plain = spectrum;
    fftInPlace(plain.data(), n, true);
    struct Case {
        const float* offsets;
        float amount;
    };
    // Null offsets, a zero amount and a negative amount must all leave the inverse identical to
    // the plain one.
    const Case cases[] = {{nullptr, 1.0f}, {offsets.data(), 0.0f}, {offsets.data(), -0.5f}};
    for (const Case& c : cases) {
        std::vector<float> y = spectrum;
        fftInPlace(y.data(), n, true, c.offsets, c.amount, 0);
        EXPECT_EQ(y, plain) << "amount " << c.amount;
    }
    // A forward transform never turns phases.
    std::vector<float> f1 = spectrum, f2 = spectrum;
    fftInPlace(f1.data(), n, false);
    fftInPlace(f2.data(), n, false, offsets.data(), 1.0f, 0);
    EXPECT_EQ(f1, f2);
}

// The phase advance turns bin k by amount x offsets[2k] and its mirror the
// other way: a real frame stays real, every magnitude stays, bins at or
// below the start index keep their phase.
TEST(FftInPlace, PhaseAdvanceSpreadsPhasesOfARealFrameAndKeepsMagnitudes)
{
    constexpr int32_t n = 256;
    std::vector<float> frame(size_t(2 * n), 0.0f);
    const std::vector<float> real = noise(n, 11);
    for (int32_t t = 0; t < n; ++t)
        frame[size_t(2 * t)] = real[size_t(t)];
    fftInPlace(frame.data(), n, false);
    std::vector<float> offsets(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        offsets[size_t(i)] = float(-kPi + 2.0 * kPi * double((i * 37) % n) / double(n));
    const float amount = 0.8f;
    // The start counts interleaved floats, two per bin, so only bins with 2 × bin > 40 turn, that
    // is bins 21 and up.
    const int32_t start = 40; // elements: bins 0..20 keep their phase

    std::vector<float> turned = frame;
    fftInPlace(turned.data(), n, true, offsets.data(), amount, start);
    double imaginary = 0.0;
    for (int32_t t = 0; t < n; ++t)
        imaginary = std::max(imaginary, std::fabs(double(turned[size_t(2 * t + 1)])));
    EXPECT_LT(imaginary, 1e-4 * peakOf(turned)) << "the turned frame is still real";

    // Back to the spectrum: same magnitudes, phases turned above the start.
    fftInPlace(turned.data(), n, false);
    for (int32_t k = 0; k < n; ++k) {
        const std::complex<double> a(frame[size_t(2 * k)], frame[size_t(2 * k + 1)]);
        // Dividing by n undoes the unnormalised round trip so magnitudes compare directly.
        const std::complex<double> b(turned[size_t(2 * k)] / n, turned[size_t(2 * k + 1)] / n);
        ASSERT_NEAR(std::abs(b), std::abs(a), 1e-4 * (1.0 + std::abs(a))) << k;
        const int32_t bin = k <= n / 2 ? k : n - k;
        double expected = 0.0;
        // DC and Nyquist never turn. A mirror bin k > n/2 turns by the negative of its partner's
        // angle, which keeps the frame real.
        if (bin > 0 && bin < n / 2 && 2 * bin > start)
            expected = (k == bin ? 1.0 : -1.0) * amount * offsets[size_t(2 * bin)];
        const double turn = std::arg(b * std::conj(a));
        // The remainder wraps the angle difference into ±π before comparing.
        EXPECT_NEAR(std::remainder(turn - expected, 2.0 * kPi), 0.0, 1e-3) << "bin " << k;
    }
}

TEST(OverlapFFT, InitLaysOutTheWindowAndTheStaggeredFrames)
{
    IdentityFrames frames;
    // Before init nothing is allocated and the frame length is 0.
    EXPECT_EQ(frames.frameLength(), 0);
    frames.init();
    EXPECT_EQ(frames.frameLength(), 2048);
    EXPECT_EQ(frames.frameCount(), 3);
    EXPECT_EQ(frames.writePosition(0), 0);
    // The three frames are staggered by 2048 / 3 ≈ 682.7 samples, truncated to 682 and 1365.
    EXPECT_EQ(frames.writePosition(1), 682);
    EXPECT_EQ(frames.writePosition(2), 1365);
    const float* w = frames.window();
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_NEAR(w[1024], 2.0 * 0.707099974155426 / std::sqrt(2048.0), 1e-7);
    // The window is zero at its first sample, and its value at 512 is half its value at the
    // centre.
    EXPECT_NEAR(w[512], 0.707099974155426 / std::sqrt(2048.0), 1e-7);
}

TEST(OverlapFFT, UnchangedSpectrumDelaysByTheFrameAndScalesBy2_25)
{
    // Block sizes include 1000, which does not divide the frame, to show that output does not
    // depend on block boundaries.
    for (int32_t block : {1, 64, 512, 1000}) {
        SCOPED_TRACE(block);
        IdentityFrames frames;
        frames.init();
        const std::vector<float> x = noise(8192, 21);
        const std::vector<float> y = runThrough(frames, x, block);
        // Silence up to rounding of the transforms (the input peaks at 0.5).
        for (size_t i = 0; i < 2048; ++i)
            ASSERT_LT(std::fabs(y[i]), 1e-6f) << i;
        double worst = 0.0;
        for (size_t i = 2048; i < y.size(); ++i)
            worst = std::max(worst, std::fabs(double(y[i]) - 2.25 * x[i - 2048]));
        // After the 2048-sample latency the output is 2.25 times the input, within 0.2 % of the
        // scaled peak.
        EXPECT_LT(worst, 0.002 * 2.25 * peakOf(x));
    }
}

TEST(OverlapFFT, FramesCompleteSixHundredEightyTwoOrThreeSamplesApart)
{
    IdentityFrames frames;
    frames.init();
    runThrough(frames, noise(12000, 3), 1);
    ASSERT_GT(frames.completions.size(), 10u);
    // The frame written from 1365 needs 2048 − 1365 = 683 samples, so it completes at index 682.
    EXPECT_EQ(frames.completions.front(), 682); // the last frame fills first
    for (size_t i = 1; i < frames.completions.size(); ++i) {
        const int64_t gap = frames.completions[i] - frames.completions[i - 1];
        // Since 2048 / 3 is not an integer, gaps alternate between 682 and 683.
        EXPECT_TRUE(gap == 682 || gap == 683) << gap;
    }
}

TEST(OverlapFFT, InitTwiceAllocatesOnceAndClearsTheHistory)
{
    IdentityFrames frames;
    zel::test::AllocationCounter::arm();
    frames.init();
    const size_t first = zel::test::AllocationCounter::allocations();
    frames.init();
    const size_t second = zel::test::AllocationCounter::allocations() - first;
    zel::test::AllocationCounter::disarm();
    EXPECT_GT(first, 0u);
    // A second init reuses the buffers from the first.
    EXPECT_EQ(second, 0u);

    runThrough(frames, noise(5000, 8), 256);
    frames.init();
    // Re-init restores the stagger, and 2048 zeros afterwards must give exact zeros, so no earlier
    // input survives in the frames.
    EXPECT_EQ(frames.writePosition(1), 682);
    const std::vector<float> y = runThrough(frames, std::vector<float>(2048, 0.0f), 256);
    for (float v : y)
        ASSERT_EQ(v, 0.0f) << "nothing of the earlier signal is left";
}

TEST(OverlapFFT, ZeroFramesWritesNothingAndProcessAllocatesNothing)
{
    IdentityFrames frames;
    frames.init();
    float in = 1.0f, a = 7.0f, b = 9.0f;
    float* inputs[1] = {&in};
    float* outputs[2] = {&a, &b};
    frames.process(inputs, outputs, 0);
    // Zero and negative counts write nothing and leave the write position at 0.
    frames.process(inputs, outputs, -3);
    EXPECT_EQ(a, 7.0f);
    EXPECT_EQ(b, 9.0f);
    EXPECT_EQ(frames.writePosition(0), 0);
    const std::vector<float> x = noise(4096, 2);
    std::vector<float> l(x.size()), r(x.size());
    float* in2[1] = {const_cast<float*>(x.data())};
    float* out2[2] = {l.data(), r.data()};
    // A 4096-sample block, two full frames, must process without allocating.
    EXPECT_NO_ALLOCATION(frames.process(in2, out2, int32_t(x.size())));
}

namespace {

// Changes every frame: a gain slope over the bins, a non-Hermitian touch on
// a few bins, and the owner's phase spread.
class ShapedFrames : public OverlapFFT {
public:
    explicit ShapedFrames(Transform t) : OverlapFFT(t) {}

protected:
    void processSpectrum(float* frame, int32_t n) override
    {
        for (int32_t k = 0; k < n; ++k) {
            const int32_t bin = k <= n / 2 ? k : n - k;
            // Gain falls with the folded bin index; for example, bin 64 gets 0.5.
            const float g = 1.0f / (1.0f + float(bin) / 64.0f);
            frame[2 * k] *= g;
            frame[2 * k + 1] *= g;
        }
        // Scaling bin 40 without bin 2008, and touching only bin 300, breaks the mirror symmetry,
        // so the output is not purely real.
        frame[2 * 40] *= 3.0f; // bin 40 without its mirror
        frame[2 * 300 + 1] += 0.5f;
    }
};

} // namespace

TEST(OverlapFFT, KitFramesEqualTheRadix2Path)
{
    std::vector<float> offsets(2048);
    for (size_t i = 0; i < offsets.size(); ++i)
        offsets[i] = float(-kPi + 2.0 * kPi * double((i * 53) % 2048) / 2048.0);
    for (float amount : {0.0f, 0.7f}) {
        SCOPED_TRACE(amount);
        ShapedFrames kit(OverlapFFT::Transform::Kit);
        ShapedFrames radix2(OverlapFFT::Transform::Radix2);
        for (OverlapFFT* f : {static_cast<OverlapFFT*>(&kit), static_cast<OverlapFFT*>(&radix2)}) {
            f->init();
            // The phase fields are set after init, before any processing.
            f->phaseOffsets = offsets.data();
            f->phaseAmount = amount;
            f->phaseStartIndex = 30;
        }
        const std::vector<float> x = noise(12000, 17);
        std::vector<float> a(x.size()), b(x.size()), c(x.size()), d(x.size());
        float* in[1] = {const_cast<float*>(x.data())};
        float* outKit[2] = {a.data(), b.data()};
        float* outRadix2[2] = {c.data(), d.data()};
        kit.process(in, outKit, int32_t(x.size()));
        radix2.process(in, outRadix2, int32_t(x.size()));
        double worst = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
            worst = std::max(worst, std::fabs(double(a[i]) - c[i]));
        // Both transform paths must agree within 1e-5 of the output peak, with and without the
        // phase spread.
        EXPECT_LT(worst, 1e-5 * peakOf(c));
        // The output must also be clearly non-silent, so the agreement check is not trivial.
        EXPECT_GT(peakOf(c), 0.1);
    }
}

} // namespace overlapfft_test
