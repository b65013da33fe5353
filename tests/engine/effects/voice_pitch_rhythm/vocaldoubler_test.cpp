// The vocal doubler: an in-phase copy without variation, copies that lag by
// the timing variation and renew their delay, and removed copies that keep
// sounding until faded.
#include "AllocationCounter.h"
#include "VocalDoubler.h"
#include "VoiceEffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vocaldoubler_test {

using namespace Zel::Q2;
using namespace VocalDoublerParameters;

namespace {

// Maps a VoiceNum option index onto the normalized parameter by steps of 1/8, so option 0 gives
// 0.0, option 2 gives 0.25 and option 8 gives 1.0.
float voicesValue(int32_t option) { return float(option) / 8.0f; }

// Lag in samples (0..maxLag) at which y best matches x, over y[from..from+length).
int32_t lagOf(const std::vector<float>& x, const std::vector<float>& y, size_t from, size_t length, int32_t maxLag)
{
    // Brute-force cross-correlation: for each lag from 0 to maxLag it sums y[from+k] *
    // x[from+k-lag] and keeps the lag with the largest sum. A copy of x delayed by d samples peaks
    // at lag d.
    double best = -1e30;
    int32_t at = -1;
    // from must be at least maxLag, or from + k - lag wraps below zero as a size_t. The caller
    // starts at 22050 against a maxLag of int32_t(0.21 * 44100) = 9261.
    for (int32_t lag = 0; lag <= maxLag; ++lag) {
        double s = 0;
        // Every second sample is enough for a sharp peak on noise and halves the work. y needs
        // from + length samples.
        for (size_t k = 0; k < length; k += 2)
            s += double(y[from + k]) * x[from + k - size_t(lag)];
        if (s > best) {
            best = s;
            at = lag;
        }
    }
    return at;
}

} // namespace

TEST(VocalDoubler, NoVariationAddsAnInPhaseCopy)
{
    voicefx::Direct<VocalDoubler> rig(44100.0f, 300);
    VocalDoubler& fx = rig.fx();
    fx.setParameter(Pitch, 0.0f);
    fx.setParameter(Delay, 0.0f);
    fx.setParameter(Spread, 0.0f);
    // Option 0 is expected to give one copy, which voiceCount checks below.
    fx.setParameter(VoiceNum, voicesValue(0));
    // prepare runs after the parameters are set, so the copy starts from these values.
    fx.prepare(&rig.rig.info);
    const std::vector<float> in = voicetest::tone(300.0, 44100.0, 8820, 0.4);
    const auto [left, right] = rig.run(in, in);
    EXPECT_EQ(fx.voiceCount(), 1);
    // The first 100 samples are skipped so that any settling at the start does not count.
    for (size_t i = 100; i < in.size(); ++i) {
        // Lead at unity plus the copy at unity, panned to the middle.
        ASSERT_NEAR(left[i], 2.0f * in[i], 0.03f) << i;
        ASSERT_NEAR(right[i], 2.0f * in[i], 0.03f) << i;
    }
    // The spread leans the lead left and the copy right.
    voicefx::Direct<VocalDoubler> wide(44100.0f, 300);
    wide.fx().setParameter(Pitch, 0.0f);
    wide.fx().setParameter(Delay, 0.0f);
    wide.fx().setParameter(Spread, 1.0f);
    wide.fx().setParameter(VoiceNum, voicesValue(0));
    wide.fx().prepare(&wide.rig.info);
    const auto [l2, r2] = wide.run(in, in);
    for (size_t i = 100; i < in.size(); ++i) {
        // With full spread the left side is expected to carry the lead alone at unity.
        ASSERT_NEAR(l2[i], in[i], 0.01f) << i;           // lead only
        ASSERT_NEAR(r2[i], 0.75f * 2.0f * in[i], 0.03f) << i; // copy at g/2 = 0.75 of twice the level
    }
}

TEST(VocalDoubler, TimingVariationDelaysTheCopyAndRenewsTheDelay)
{
    const float rate = 44100.0f;
    voicefx::Direct<VocalDoubler> rig(rate, 441);
    VocalDoubler& fx = rig.fx();
    fx.setParameter(Pitch, 0.0f);
    // sqrt(200/800) = 0.5 is set for 200 ms, so the value is read as its square times 800 ms.
    fx.setParameter(Delay, std::sqrt(200.0f / 800.0f)); // 200 ms
    fx.setParameter(Spread, 0.0f);
    fx.setParameter(VoiceNum, voicesValue(0));
    // With the lead muted the left output is the copy alone, so lagOf can find the copy's delay
    // directly.
    fx.setParameter(LeadVol, 0.0f);
    fx.prepare(&rig.rig.info);
    // A fixed seed makes the random delay choices, and so the test, repeat.
    fx.seedRandom(7);
    const std::vector<float> in = effecttest::noise(int32_t(rate) * 3, 3);
    std::vector<float> copy;
    std::vector<float> targets;
    // Three seconds is 132300 samples, which is exactly 300 blocks of 441 samples, so part never
    // runs past the end of in.
    for (size_t at = 0; at < in.size(); at += 441) {
        std::vector<float> part(in.begin() + long(at), in.begin() + long(at + 441));
        const auto [l, r] = rig.run(part, part);
        copy.insert(copy.end(), l.begin(), l.end());
        // Every 8820 samples (200 ms, each 20th block) the current delay target is sampled, which
        // gives 15 targets.
        if (at % 8820 == 0)
            targets.push_back(fx.delayTarget(0));
    }
    for (float t : targets) {
        // Each target must lie between 1% of 200 ms (88.2 samples) and 200 ms (8820 samples).
        EXPECT_GE(t, 0.01f * 0.2f * rate);
        EXPECT_LE(t, 0.2f * rate);
    }
    int32_t distinct = 0;
    for (size_t i = 1; i < targets.size(); ++i)
        distinct += targets[i] != targets[i - 1];
    // At least half of the 15 targets must differ from the one before, which is 7 changes.
    EXPECT_GE(distinct, int32_t(targets.size()) / 2) << "renewed every 200 ms";
    // The copy lags the input by 2 to 200 ms.
    int32_t lagged = 0;
    // Windows start 0.5 s in and step by 100 ms, each correlating 2048 samples over lags up to 210
    // ms.
    for (size_t from = 22050; from + 4410 < copy.size(); from += 4410) {
        const int32_t lag = lagOf(in, copy, from, 2048, int32_t(0.21f * rate));
        // With int32_t(0.002 * 44100) = 88, the lag must fall within 86..8822 samples, leaving two
        // samples of slack each way.
        EXPECT_GE(lag, int32_t(0.002f * rate) - 2) << from;
        EXPECT_LE(lag, int32_t(0.2f * rate) + 2) << from;
        lagged += lag > 0;
    }
    // At least one window must show a real delay, so a copy that stays in phase fails.
    EXPECT_GT(lagged, 0);
}

TEST(VocalDoubler, FewerVoicesKeepRenderingUntilFadedOut)
{
    const float rate = 44100.0f;
    voicefx::Direct<VocalDoubler> rig(rate, 441);
    VocalDoubler& fx = rig.fx();
    fx.setParameter(VoiceNum, voicesValue(8)); // 32
    fx.prepare(&rig.rig.info);
    const std::vector<float> in = voicetest::voice(200.0, rate, 441);
    // One block is run so the voice count reaches 32 before the voices are cut.
    rig.run(in, in);
    EXPECT_EQ(fx.voiceCount(), 32);
    // Asking for 4 voices leaves the count at 32 until the removed voices have faded out.
    fx.setParameter(VoiceNum, voicesValue(2)); // 4
    int32_t blocks = 0;
    std::vector<float> l(in.size()), r(in.size());
    float* channels[2] = {l.data(), r.data()};
    // The cap of 100 blocks stops the loop if the count never drops.
    while (fx.voiceCount() == 32 && blocks < 100) {
        l = in;
        r = in;
        uint32_t flags = 0;
        // process runs in place on the two buffers and must not allocate while the voices fade.
        EXPECT_NO_ALLOCATION(fx.process(channels, channels, 441, &flags, 0));
        ++blocks;
        if (fx.voiceCount() == 32) {
            // While the count is still 32, the last voice must still be sounding with a gain above
            // zero.
            EXPECT_GT(fx.fadeGain(31), 0.0f);
        }
    }
    EXPECT_EQ(fx.voiceCount(), 4);
    // 58 ms at 44.1 kHz is about 2558 samples, so the fade must end within one 441-sample block of
    // 5.8 blocks.
    EXPECT_NEAR(blocks * 441, 0.058 * rate, 441.0); // a 58 ms fade
    // After the fade, voice 4 (the first removed) is silent and voice 3 (the last kept) is at full
    // gain.
    EXPECT_EQ(fx.fadeGain(4), 0.0f);
    EXPECT_EQ(fx.fadeGain(3), 1.0f);
    // Growing again fades the new voices in.
    fx.setParameter(VoiceNum, voicesValue(8));
    rig.run(in, in);
    // After one block the new voices are counted but still part-way through the fade in, strictly
    // between 0 and 1.
    EXPECT_EQ(fx.voiceCount(), 32);
    EXPECT_GT(fx.fadeGain(31), 0.0f);
    EXPECT_LT(fx.fadeGain(31), 1.0f);
}

} // namespace vocaldoubler_test
