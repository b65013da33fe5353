/*
 * Exercises the six-section allpass chain in ReverbDelayBank: a unit impulse must keep its energy,
 * the shared write index must count down and wrap, and clear must reset the state. The last test
 * runs each ReverbTail chain beside a bank given the same size, delays and gains, and requires
 * identical samples. setChain sets up the bank for the first two tests.
 */
#include "ReverbDelayBank.h"
#include "ReverbTail.h"
#include "reverb_fixtures.h"

#include <gtest/gtest.h>
#include <vector>

namespace reverb_bank_test {

using namespace Zel::Q2;

namespace {

// Sizes the buffers, then gives section k the delay delays[k] and the gain density times
// ReverbTail::kSectionGains[k], so density scales every gain by the same factor.
void setChain(ReverbDelayBank& bank, int32_t size, const int32_t (&delays)[6], float density = 1.0f)
{
    bank.resize(size);
    for (int32_t k = 0; k < ReverbDelayBank::kSections; ++k) {
        bank.delays[k] = delays[k];
        bank.gains[k] = density * ReverbTail::kSectionGains[k];
    }
}

} // namespace

// Six allpass sections pass every frequency at unit gain: an impulse keeps
// its energy, spread out in time.
TEST(ReverbDelayBank, ImpulseThroughTheChainKeepsItsEnergy)
{
    for (float density : {1.0f, 0.5f}) {
        SCOPED_TRACE(density);
        ReverbDelayBank bank;
        setChain(bank, 64, {3, 5, 7, 11, 13, 17}, density);
        // Zeroed so the energy sum is taken with no anti-denormal term.
        bank.antiDenormal = 0.0f;
        double energy = 0.0;
        float product = 1.0f, midProduct = 1.0f;
        // On the first tick each section passes -g times its input, so the expected output is the
        // product of -g over all six sections; midProduct stops at kMidSection and is the expected
        // midTap.
        for (int32_t k = 0; k < ReverbDelayBank::kSections; ++k) {
            product *= -bank.gains[k];
            if (k <= ReverbDelayBank::kMidSection)
                midProduct *= -bank.gains[k];
        }
        for (int32_t i = 0; i < 20000; ++i) {
            const float y = bank.tick<false>(i == 0 ? 1.0f : 0.0f, 1.0f);
            if (i == 0) {
                EXPECT_FLOAT_EQ(y, product) << "every section passes -g v at once";
                EXPECT_FLOAT_EQ(bank.midTap, midProduct);
            }
            energy += double(y) * y;
        }
        // An allpass chain spreads the impulse in time but keeps its energy of 1, for both
        // densities.
        EXPECT_NEAR(energy, 1.0, 1e-4);
    }
}

TEST(ReverbDelayBank, WriteIndexMovesDownAndWraps)
{
    ReverbDelayBank bank;
    setChain(bank, 8, {1, 2, 3, 4, 5, 7});
    EXPECT_EQ(bank.writeIndex, 0);
    // writeIndex counts down: one tick moves it from 0 to 7, and seven more ticks wrap it back to
    // 0 with size 8.
    bank.tick<false>(0.5f, 1.0f);
    EXPECT_EQ(bank.writeIndex, 7);
    for (int32_t i = 0; i < 7; ++i)
        bank.tick<false>(0.0f, 1.0f);
    EXPECT_EQ(bank.writeIndex, 0);
    // Each buffer holds size + 1 = 9 entries.
    for (int32_t k = 0; k < ReverbDelayBank::kSections; ++k)
        EXPECT_EQ(bank.buffers[k].size(), 9);

    bank.clear();
    EXPECT_EQ(bank.writeIndex, 0);
    for (int32_t k = 0; k < ReverbDelayBank::kSections; ++k)
        for (int32_t i = 0; i < 9; ++i)
            EXPECT_EQ(bank.data[k][i], 0.0f);
}

// Without feedback each tail chain is a bank fed with its channel.
TEST(ReverbDelayBank, TailChainsRunAsBanks)
{
    ReverbTail tail;
    tail.init(48000.0f);
    // With no loop gain, each chain sees only its own channel's input, so a bank fed with that
    // channel must match it.
    tail.setMainDecay(0.0f); // no loop gain: chain input = channel input
    ReverbDelayBank left, right;
    // Chain 0 is paired with the left bank and chain 3 with the right; each bank copies that
    // chain's size, delays and gains.
    for (auto [bank, j] : {std::pair{&left, 0}, std::pair{&right, 3}}) {
        bank->resize(tail.chain(j).size);
        for (int32_t k = 0; k < ReverbDelayBank::kSections; ++k) {
            bank->delays[k] = tail.chain(j).delays[k];
            bank->gains[k] = tail.chain(j).gains[k];
        }
    }
    const std::vector<float> a = reverb_test::noise(12000, 31), b = reverb_test::noise(12000, 32);
    for (size_t i = 0; i < a.size(); ++i) {
        float l = a[i], r = b[i];
        tail.process(&l, &r, 1);
        // ASSERT_EQ requires the bank and the chain to give bit-identical samples, not merely
        // close ones.
        ASSERT_EQ(tail.chainOutput(0), left.tick<false>(a[i], 1.0f)) << i;
        ASSERT_EQ(tail.chainOutput(3), right.tick<false>(b[i], 1.0f)) << i;
        ASSERT_EQ(tail.chain(3).midTap, right.midTap) << i;
    }
}

} // namespace reverb_bank_test
