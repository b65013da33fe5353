// The signal kit: real FFT layout and scaling, round trip, windows, memory.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "RealFft.h"
#include "SignalMemory.h"
#include "SignalWindow.h"

namespace realfft_test {

using namespace zel::signal;

namespace {

// Releases the spec on scope exit; a failed create leaves it null, which releaseRealFft accepts.
struct Spec {
    explicit Spec(int32_t order) : spec(createRealFft(order)) {}
    ~Spec() { releaseRealFft(spec); }
    RealFftSpec* spec;
};

TEST(RealFft, CosineAtBinGivesHalfThereAndNothingElsewhere)
{
    const int32_t order = 6;
    const int32_t n = 1 << order;
    Spec s(order);
    ASSERT_NE(s.spec, nullptr);
    EXPECT_EQ(realFftLength(s.spec), n);
    // The DC end, two interior bins and the Nyquist end.
    for (int32_t b : {0, 1, 5, n / 2}) {
        std::vector<double> x(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k)
            x[size_t(k)] = std::cos(2.0 * std::numbers::pi * b * k / n);
        // n/2 + 1 complex bins as re, im pairs need n + 2 doubles; the -7 fill exposes any slot
        // left unwritten.
        std::vector<double> bins(size_t(n + 2), -7.0);
        realFftForward(s.spec, x.data(), bins.data());
        for (int32_t k = 0; k <= n / 2; ++k) {
            // Bins 0 and n/2 hold the whole cosine (no mirror half).
            const double expected = k != b ? 0.0 : (b == 0 || b == n / 2 ? 1.0 : 0.5);
            // Output is scaled by 1/n, so a unit cosine at interior bin 5 puts 0.5 at bins[10],
            // and the other 0.5 goes to its mirror.
            EXPECT_NEAR(bins[size_t(2 * k)], expected, 1e-12) << "bin " << k << " of cosine " << b;
            EXPECT_NEAR(bins[size_t(2 * k + 1)], 0.0, 1e-12) << "bin " << k << " of cosine " << b;
        }
    }
}

TEST(RealFft, SineGivesNegativeImaginaryHalf)
{
    const int32_t n = 32;
    Spec s(5);
    std::vector<double> x(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        x[size_t(k)] = std::sin(2.0 * std::numbers::pi * 3 * k / n);
    std::vector<double> bins(size_t(n + 2));
    realFftForward(s.spec, x.data(), bins.data());
    // Bin 3 is bins[6] (real) and bins[7] (imaginary); a unit sine there gives -0.5i.
    EXPECT_NEAR(bins[6], 0.0, 1e-12);
    EXPECT_NEAR(bins[7], -0.5, 1e-12);
}

TEST(RealFft, InverseOfForwardIsTheInputInPlaceToo)
{
    for (int32_t order : {1, 4, 11}) {
        const int32_t n = 1 << order;
        Spec s(order);
        ASSERT_NE(s.spec, nullptr);
        std::vector<double> x(static_cast<size_t>(n));
        uint32_t state = 12345;
        for (double& v : x) {
            // A fixed-seed linear congruential generator, so the values in [-1, 1) are the same on
            // every run.
            state = state * 214013u + 2531011u;
            v = double((state >> 16) & 0x7fff) / 16384.0 - 1.0;
        }
        // One buffer for input and output tests in-place use; it needs the forward output's n + 2
        // doubles.
        std::vector<double> work(size_t(n + 2));
        std::copy(x.begin(), x.end(), work.begin());
        realFftForward(s.spec, work.data(), work.data());
        realFftInverse(s.spec, work.data(), work.data());
        for (int32_t k = 0; k < n; ++k)
            EXPECT_NEAR(work[size_t(k)], x[size_t(k)], 1e-12) << "order " << order << " frame " << k;
    }
}

TEST(RealFft, RefusesOrdersOutsideItsRangeAndReportsNoWorkBuffer)
{
    size_t work = 99;
    // The work size is written as 0 even when creation fails.
    EXPECT_EQ(createRealFft(0, &work), nullptr);
    EXPECT_EQ(work, 0u);
    EXPECT_EQ(createRealFft(25), nullptr);
    EXPECT_EQ(createRealFft(-3), nullptr);
    releaseRealFft(nullptr);
    EXPECT_EQ(realFftLength(nullptr), 0);
}

TEST(RealFft, SpecsMadeOnSeveralThreadsAtOnceAllTransform)
{
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (size_t t = 0; t < ok.size(); ++t)
        threads.emplace_back([&ok, t] {
            for (int round = 0; round < 20; ++round) {
                // Orders 4 to 9 vary by thread and round, so specs of different sizes are created
                // concurrently.
                Spec s(int32_t(4 + (t + size_t(round)) % 6));
                const int32_t n = realFftLength(s.spec);
                std::vector<double> x(size_t(n + 2), 0.0);
                // An impulse at frame 1; after the round trip, frame 0 must stay 0.
                x[1] = 1.0;
                realFftForward(s.spec, x.data(), x.data());
                realFftInverse(s.spec, x.data(), x.data());
                if (std::abs(x[1] - 1.0) > 1e-12 || std::abs(x[0]) > 1e-12)
                    return;
            }
            // Reached only when all 20 rounds pass; each thread writes only its own slot.
            ok[t] = 1;
        });
    for (auto& th : threads)
        th.join();
    for (int v : ok)
        EXPECT_EQ(v, 1);
}

TEST(SignalWindow, HannOverLPointsOnOnes)
{
    // L = n + 1 on ones, as the spectral editor uses it: 0 at both ends, 1 in the middle.
    std::vector<double> w(9, 1.0);
    // w[k] = 0.5 - 0.5 cos(2 pi k / 8), so k = 2 gives 0.5 and k = 4 gives 1.
    applyHann(w.data(), 9);
    const double expected[] = {0.0, 0.1464466094067262, 0.5, 0.8535533905932737, 1.0,
                               0.8535533905932737, 0.5, 0.1464466094067262, 0.0};
    for (size_t k = 0; k < 9; ++k)
        EXPECT_NEAR(w[k], expected[k], 1e-15) << k;
    std::vector<double> scaled{2.0, 4.0, 6.0};
    // Three points weigh 0, 1, 0, so 2, 4, 6 become 0, 4, 0.
    applyHann(scaled.data(), 3);
    EXPECT_EQ(scaled, (std::vector<double>{0.0, 4.0, 0.0}));
    double one = 3.0;
    applyHann(&one, 1);
    EXPECT_EQ(one, 3.0);
}

TEST(SignalMemory, AlignedFillAndRelease)
{
    double* p = allocDoubles(1001);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    fill(p, 1001, 0.25);
    EXPECT_EQ(p[0], 0.25);
    EXPECT_EQ(p[1000], 0.25);
    freeDoubles(p);
    // A zero count gives null.
    EXPECT_EQ(allocDoubles(0), nullptr);
    freeDoubles(nullptr);
}

} // namespace

} // namespace realfft_test
