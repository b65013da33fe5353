// The per-sample pieces the voice effects share: the lattice tick, the
// half-band high band and the splicing ring reader.
#include "AllocationCounter.h"
#include "LatticeFilter.h"
#include "SpliceRead.h"
#include "WarpedHalfbandFilter.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace signal_pieces_test {

using namespace Zel::Q2;

TEST(LatticeTick, OrderZeroIsTheGainAndStoresTheResult)
{
    float gain = 0.75f;
    LatticeFilter lattice;
    lattice.resize(nullptr, 0, &gain, 1);
    for (float x : {1.0f, -2.0f, 0.5f}) {
        EXPECT_FLOAT_EQ(lattice.tick(x), x * gain);
        EXPECT_FLOAT_EQ(lattice.row(0)[0], x * gain);
    }
    gain = 2.0f; // read on every tick
    EXPECT_FLOAT_EQ(lattice.tick(1.0f), 2.0f);
}

// With R rows every unit delay spans R samples: the impulse response is the
// one-row response with z replaced by z^3, zero on the other two phases.
TEST(LatticeTick, ThreeRowsStretchTheOneRowResponseByThree)
{
    float k[4] = {-0.6f, 0.4f, -0.2f, 0.1f};
    const float gain = 0.5f;
    LatticeFilter one, three;
    one.resize(k, 4, &gain, 1);
    three.resize(k, 4, &gain, 3);
    std::vector<float> h1(40), h3(120);
    for (size_t n = 0; n < h1.size(); ++n)
        h1[n] = one.tick(n == 0 ? 1.0f : 0.0f);
    EXPECT_NO_ALLOCATION(for (size_t n = 0; n < h3.size(); ++n) h3[n] = three.tick(n == 0 ? 1.0f : 0.0f));
    for (size_t n = 0; n < h3.size(); ++n) {
        if (n % 3 == 0)
            ASSERT_FLOAT_EQ(h3[n], h1[n / 3]) << n;
        else
            ASSERT_EQ(h3[n], 0.0f) << n;
    }
    // New coefficients take effect on the next tick, states kept.
    LatticeFilter a, b;
    a.resize(k, 4, &gain, 1);
    b.resize(k, 4, &gain, 1);
    a.tick(1.0f);
    b.tick(1.0f);
    k[0] = 0.3f;
    const float after = a.tick(0.0f);
    EXPECT_NE(after, 0.0f);
    EXPECT_FLOAT_EQ(after, b.tick(0.0f)) << "both read the same array";
}

TEST(WarpedHalfbandTick, HighBandIsTheBranchDifferenceOfTheSameTick)
{
    WarpedHalfbandFilter f;
    f.setCutoff(0.3f);
    zel::Random15 random(5);
    for (int i = 0; i < 200; ++i) {
        const WarpedHalfbandFilter::Pair p = f.tickPair(random.nextBipolar());
        ASSERT_FLOAT_EQ(f.highBand(), p.difference) << i;
    }
    // Silence after init settles at the offset's response: finite, not denormal.
    f.init();
    float y = 0.0f;
    for (int i = 0; i < 100000; ++i)
        y = f.tick(0.0f);
    EXPECT_TRUE(std::isnormal(y) || y == 0.0f);
    EXPECT_LT(std::fabs(y), 1e-9f);
}

namespace {

// A ring of n + 1 samples written backwards at writeIndex, the sample of age
// k holding value(k), with its two guards.
std::vector<float> ageRing(int32_t n, int32_t writeIndex, float (*value)(int32_t))
{
    std::vector<float> ring(size_t(n + 3));
    for (int32_t k = 0; k <= n; ++k)
        ring[size_t((writeIndex + k) % (n + 1))] = value(k);
    refreshSpliceGuards(ring.data(), n);
    return ring;
}

} // namespace

TEST(SpliceRead, ConstantReadsTwiceAndRampReadsTwiceTheCentreOnBothBranches)
{
    constexpr int32_t n = 64;
    for (int32_t writeIndex : {0, 10, 40, 63, 64}) {
        SCOPED_TRACE(writeIndex);
        const std::vector<float> flat = ageRing(n, writeIndex, [](int32_t) { return 0.25f; });
        const std::vector<float> ramp = ageRing(n, writeIndex, [](int32_t k) { return float(k); });
        // (p, w): f + w below, at and above 1, and delays across the wrap.
        const float cases[][2] = {{3.25f, 0.5f}, {3.75f, 0.5f}, {3.5f, 0.5f}, {10.9f, 0.3f},
                                  {10.2f, 0.95f}, {30.0f, 1.0f}, {61.6f, 0.7f}, {61.1f, 0.45f}};
        for (const auto& c : cases) {
            const float p = c[0], w = c[1];
            SCOPED_TRACE(p);
            EXPECT_NEAR(spliceRead(p, w, writeIndex, flat.data(), n), 0.5f, 1e-6f);
            EXPECT_NEAR(spliceRead(p, w, writeIndex, ramp.data(), n), 2.0f * (p + w / 2.0f), 1e-4f);
        }
    }
}

} // namespace signal_pieces_test
