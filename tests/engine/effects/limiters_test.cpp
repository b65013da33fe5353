/*
 * Tests two dynamics effects run through EffectRig. SafetyLimiter limits peaks, and its gain ramp
 * looks ahead only within the current block. Maximizer's look-ahead delay is latched to 104
 * samples at the first latency request and afterwards follows the LookAhead parameter. Local
 * helpers read four-byte properties and find peaks. Tests push stereo buffers through process,
 * directly or through StereoRun in fixed blocks, and compare against levels derived from the
 * defaults, such as the -5 dB FS ceiling. Call order matters: a latency query latches before
 * setParameter, and prepare follows a LookAhead change before any audio runs.
 */
#include "EqDynamicsSignals.h"
#include "Limiters.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace limiters_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace S = Zel::Q2::SafetyLimiterParameters;
namespace M = Zel::Q2::MaximizerParameters;

namespace {

using Safety = EffectRig<SafetyLimiter>;
using Max = EffectRig<Maximizer>;

// Reads a float property by its four-character id. The reported size must be 4 bytes, and a null
// pointer leaves the result at -1, so a missing property fails the caller's comparison.
float floatProperty(qxDSP& fx, const char* id)
{
    int32_t size = 0;
    const void* p = fx.getProperty(zel::fourCC(id[0], id[1], id[2], id[3]), &size);
    EXPECT_EQ(size, 4) << id;
    float v = -1.0f;
    if (p)
        std::memcpy(&v, p, 4);
    return v;
}

// Returns the reported latency in samples as a four-byte integer. On a Maximizer the query itself
// changes state, because the first one latches the look-ahead.
int32_t latency(Maximizer& fx)
{
    int32_t size = 0;
    const void* p = fx.getProperty(zel::fourCC("ltcy"), &size);
    EXPECT_EQ(size, 4);
    int32_t v = -1;
    std::memcpy(&v, p, 4);
    return v;
}

// The first index of the largest magnitude.
size_t peakIndex(const std::vector<float>& x)
{
    size_t at = 0;
    // Strict greater-than keeps the earliest of equal peaks; an empty or one-element vector gives
    // 0.
    for (size_t i = 1; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[at]))
            at = i;
    return at;
}

// 2.3026 is ln 10, so this is 0.99 × 10^-0.25, about 0.557. The Ceiling default of 0.75 across
// -20..0 dB is -5 dB, and the 0.99 factor is part of every expected output level below.
const float kCeiling = 0.99f * std::exp(-0.25f * 2.3026f); // -5 dB FS

} // namespace

// Compares each parameter's descriptor row with expectTable, with the Count enumerator as the
// expected total.
TEST(Limiters, Tables)
{
    const float nan = NAN;
    const Row safety[] = {
        {S::Attack, "Attack", "Attack", 0.5f, 0.00001f, 1.0f, 0, "s", 0},
        {S::Release, "Release", "Release", 0.75f, 0.001f, 10.0f, 0, "s", 0},
    };
    Safety s;
    expectTable(*s.fx, safety, S::Count, S::Count, "SafetyLimiter");
    // Knee's row has NaN for both bounds and differs in the two integer fields from every other
    // row.
    const Row maximizer[] = {
        {M::Threshold, "Threshold", "Threshold", 0.5f, -40.0f, 0.0f, 0, "dB", 0},
        {M::Ceiling, "Ceiling", "Ceiling", 0.75f, -20.0f, 0.0f, 0, "dB FS", 0},
        {M::LookAhead, "LookAhead", "LookAhead", 0.0f, 0.0f, 20.0f, 0, "ms", 0},
        {M::Release, "Release", "Release", 0.5f, 0.01f, 10.0f, 0, "s", 0},
        {M::Knee, "Knee", "Knee", 0.0f, nan, nan, 2, nullptr, 2},
        {M::LowMono, "LowMono", "LF Mono", 0.0f, 10.0f, 1000.0f, 0, "Hz", 0},
    };
    Max m;
    expectTable(*m.fx, maximizer, M::Count, M::Count, "Maximizer");
}

// A right-channel 2.0 at the end of a block leaves at 1.0; the frames before
// it ride the attack ramp; a peak in the next block reduces nothing here.
TEST(Limiters, SafetyLimiterLooksAheadWithinTheBlockOnly)
{
    // 64-frame blocks make the whole 64-sample signal a single block.
    Safety r(44100.0f, 64);
    // attackPole is the per-sample factor of the backward ramp before a peak; the check on frame
    // 62 needs 2 × pole to exceed 1.
    const float pole = r.fx->design().attackPole;
    std::vector<float> l(64, 0.0f), rr(64, 0.5f);
    // Only the last right-channel frame exceeds full scale, and it must come out at exactly 1.0.
    rr[63] = 2.0f;
    float* ch[2] = {l.data(), rr.data()};
    uint32_t flags = 0;
    r.fx->process(ch, ch, 64, &flags, 0);
    EXPECT_FLOAT_EQ(rr[63], 1.0f);
    for (int32_t k = 1; k < 64; ++k) {
        // The envelope k frames before the peak is 2 × pole^k, floored at the 0.5 signal level.
        // Where it exceeds 1, the sample is scaled by 1/e; for example, k = 1 gives 0.5 / (2 ×
        // pole).
        const float e = std::max(0.5f, 2.0f * std::pow(pole, float(k)));
        if (e > 1.0f)
            EXPECT_NEAR(rr[size_t(63 - k)], 0.5f / e, 1e-5) << k;
        else
            EXPECT_EQ(rr[size_t(63 - k)], 0.5f) << k;
    }
    EXPECT_LT(rr[62], 0.5f);

    // A peak at frame 0 of the next block must leave every frame of the previous block untouched,
    // so the limiter does not see across block edges.
    Safety fresh(44100.0f, 64);
    std::vector<float> a(64, 0.5f), b(64, 0.5f), z(64, 0.0f);
    float* first[2] = {z.data(), a.data()};
    fresh.fx->process(first, first, 64, &flags, 0);
    for (float v : a)
        ASSERT_EQ(v, 0.5f) << "no anticipation of the next block";
    b[0] = 2.0f;
    float* second[2] = {z.data(), b.data()};
    fresh.fx->process(second, second, 64, &flags, 0);
    // Within its own block, that peak is still limited to exactly 1.0.
    EXPECT_FLOAT_EQ(b[0], 1.0f);
}

TEST(Limiters, SafetyLimiterLeftChannelCarriesTheMargin)
{
    struct Case {
        int channel;
        bool reduced;
    };
    // The same 0.995 sample is placed on one channel at a time. On the left it is divided by
    // 1.005; on the right it passes unchanged.
    for (const Case c : {Case{0, true}, Case{1, false}}) {
        Safety r(44100.0f, 64);
        std::vector<float> ch0(64, 0.0f), ch1(64, 0.0f);
        (c.channel == 0 ? ch0 : ch1)[10] = 0.995f;
        float* ch[2] = {ch0.data(), ch1.data()};
        uint32_t flags = 0;
        r.fx->process(ch, ch, 64, &flags, 0);
        const float out = (c.channel == 0 ? ch0 : ch1)[10];
        if (c.reduced)
            EXPECT_FLOAT_EQ(out, 0.995f / 1.005f);
        else
            EXPECT_EQ(out, 0.995f);
    }
}

TEST(Limiters, SafetyLimiterKeepsALoudSineInsideFullScale)
{
    Safety r;
    // One second of a 440 Hz sine at amplitude 2, which is 6 dB over full scale.
    const std::vector<float> x = sine(440.0, 44100.0, 44100, 2.0);
    StereoRun run(x, x);
    run.through(*r.fx, 512);
    EXPECT_LE(peakOf(run.left), 1.0f);
    EXPECT_LE(peakOf(run.right), 1.0f);
    // From half a second on, the right peak stays above 0.9, so the limiter lowers the signal only
    // down to full scale.
    EXPECT_GT(peakOf(run.right, 22050), 0.9f);
}

TEST(Limiters, MaximizerLatencyRequestLatchesTheLookAhead)
{
    // A fresh maximizer uses the 8-sample short look-ahead. The first latency query switches to
    // 104 samples and sets LookAhead to 0.35, since 0.35² × 20 ms = 2.45 ms = 108 samples, rounded
    // down to a multiple of 8. It also clears the short flag.
    Max r;
    EXPECT_EQ(r.fx->design().lookAhead, 8);
    EXPECT_TRUE(r.fx->design().shortLookAhead);
    EXPECT_EQ(latency(*r.fx), 104);
    EXPECT_TRUE(r.fx->latched());
    EXPECT_FALSE(r.fx->design().shortLookAhead);
    EXPECT_FLOAT_EQ(r.fx->getParameter(M::LookAhead), 0.35f);
    // Once latched, the LAH5 request is refused, but the parameter still moves the delay.
    EXPECT_FALSE(r.fx->setProperty(zel::fourCC("LAH5"), nullptr, 0));
    r.fx->setParameter(M::LookAhead, 1.0f);
    EXPECT_EQ(latency(*r.fx), 880) << "the parameter still moves it";

    Max other;
    // On a fresh maximizer, LAH5 is accepted once, refused on repeat, and gives the same 104
    // samples.
    EXPECT_TRUE(other.fx->setProperty(zel::fourCC("LAH5"), nullptr, 0));
    EXPECT_FALSE(other.fx->setProperty(zel::fourCC("LAH5"), nullptr, 0));
    EXPECT_EQ(latency(*other.fx), 104);
}

// The latch happens once, at the first latency request: a later prepare (a
// new block size or rate, a re-activation) keeps the user's LookAhead and
// the latency it gives.
TEST(Limiters, MaximizerPrepareKeepsTheLookAheadSetAfterTheLatch)
{
    struct Case {
        float rate;
        int32_t block;
    };
    // Each case prepares at a new rate and block size after the latch. The expected delay comes
    // from a separate maximizer at that rate, latched and then set to 0.8.
    for (const Case c : {Case{44100.0f, 512}, Case{44100.0f, 64}, Case{44100.0f, 4096}, Case{48000.0f, 512},
                         Case{96000.0f, 128}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, block " << c.block);
        // What 0.8 gives at this rate: a fresh maximizer, latched, then set.
        Max fresh(c.rate, c.block);
        // Latching first keeps the latch from overriding the LookAhead set on the next line.
        latency(*fresh.fx);
        fresh.fx->setParameter(M::LookAhead, 0.8f);
        const int32_t expected = latency(*fresh.fx);
        EXPECT_GT(expected, 104) << "0.8 is longer than the latched 2.45 ms";

        Max r(44100.0f, 512);
        EXPECT_EQ(latency(*r.fx), 104); // latches
        r.fx->setParameter(M::LookAhead, 0.8f);
        setStream(r.info, c.rate, c.block);
        r.fx->prepare(&r.info);
        EXPECT_TRUE(r.fx->latched());
        EXPECT_FLOAT_EQ(r.fx->getParameter(M::LookAhead), 0.8f);
        EXPECT_EQ(r.fx->design().lookAhead, expected);
        EXPECT_EQ(latency(*r.fx), expected);
        // The audio is delayed by what is reported.
        std::vector<float> x(size_t(300 + expected + 2 * c.block), 0.0f);
        x[300] = 0.01f;
        StereoRun run(x, x);
        run.through(*r.fx, c.block);
        EXPECT_EQ(peakIndex(run.left), size_t(300 + expected));
        // A second prepare (a re-activation) changes nothing either.
        r.fx->prepare(&r.info);
        EXPECT_FLOAT_EQ(r.fx->getParameter(M::LookAhead), 0.8f);
        EXPECT_EQ(latency(*r.fx), expected);
    }
}

// An impulse leaves L samples late, L = 8 max(1, int(0.02 sr x^2) / 8).
TEST(Limiters, MaximizerDelaysByTheLookAhead)
{
    struct Case {
        float x; // < 0: the latched 2.45 ms
        size_t delay;
    };
    // Each case traces L = 8 × max(1, int(0.02 × 44100 × x²) / 8). x = 0.3 gives int(79.38) = 79,
    // 79/8 = 9, L = 72. x = 0.5 gives 220/8 = 27, L = 216. x = 1 gives 882/8 = 110, L = 880. x = 0
    // floors to 8, and the latch gives 104.
    for (const Case c : {Case{0.0f, 8}, Case{-1.0f, 104}, Case{0.3f, 72}, Case{0.5f, 216}, Case{1.0f, 880}}) {
        for (const int32_t block : {64, 512}) {
            Max r(44100.0f, block);
            if (c.x < 0.0f)
                r.fx->setProperty(zel::fourCC("LAH5"), nullptr, 0);
            else
                r.fx->setParameter(M::LookAhead, c.x);
            // prepare puts the new look-ahead in effect before audio, and both block sizes must
            // give the same delay.
            r.fx->prepare(&r.info);
            EXPECT_EQ(r.fx->design().lookAhead, int32_t(c.delay));
            std::vector<float> x(4096, 0.0f);
            x[300] = 0.01f;
            StereoRun run(x, x);
            run.through(*r.fx, block);
            EXPECT_EQ(peakIndex(run.left), 300 + c.delay) << c.x << " block " << block;
            // The impulse leaves with the gain used as reference in the LowMono test, 0.01 × 20 ×
            // kCeiling.
            EXPECT_NEAR(run.left[300 + c.delay], 0.01f * 10.0f * 2.0f * kCeiling, 1e-5);
        }
    }
}

// -20 dB threshold drives a 0 dBFS burst (500 whole cycles of 1 kHz) 20 dB
// over the hard knee; the output stays at the ceiling (the short path
// within what its release moves in the 8 samples of delay).
TEST(Limiters, MaximizerHoldsTheCeiling)
{
    struct Case {
        float lookAhead;
        double tolerance;
    };
    // LookAhead 0 takes the 8-sample short path, which may pass the ceiling slightly, hence the
    // 0.2 % tolerance. Longer look-aheads must hold the ceiling within 1e-5.
    for (const Case c : {Case{0.0f, 0.002}, Case{0.3f, 1e-5}, Case{0.5f, 1e-5}, Case{0.7f, 1e-5}}) {
        Max r;
        r.fx->setParameter(M::LookAhead, c.lookAhead);
        r.fx->prepare(&r.info);
        // A quiet 997 Hz bed carries a half-second full-scale 1 kHz burst from frame 5000. The
        // right copy of the burst is scaled by 0.7, so the two channels differ in level.
        std::vector<float> x = sine(997.0, 44100.0, 32000, 0.01);
        const std::vector<float> loud = sine(1000.0, 44100.0, 22050, 1.0);
        for (size_t i = 0; i < loud.size(); ++i)
            x[5000 + i] = loud[i];
        std::vector<float> y(x);
        for (size_t i = 5000; i < 5000 + loud.size(); ++i)
            y[i] *= 0.7f;
        StereoRun run(x, y);
        run.through(*r.fx, 512);
        EXPECT_LE(peakOf(run.left), kCeiling * (1.0 + c.tolerance)) << c.lookAhead;
        EXPECT_LE(peakOf(run.right), kCeiling * (1.0 + c.tolerance)) << c.lookAhead;
        // The left output must also come within 1 % of the ceiling, so heavy over-reduction fails
        // the test.
        EXPECT_GT(peakOf(run.left), kCeiling * 0.99f) << "driven up to it";
    }
}

// With look-ahead, the gain stays down after a peak until the mono sum
// changes sign.
TEST(Limiters, MaximizerReleaseWaitsForAZeroCrossing)
{
    Max r;
    r.fx->setParameter(M::LookAhead, 0.5f);
    r.fx->prepare(&r.info);
    // The level is a constant 0.02 with a 100-frame 0.5 peak at 1000. The sign flips to -0.02 at
    // 12000, the only zero crossing of the mono sum.
    std::vector<float> x(20000, 0.02f);
    std::fill(x.begin() + 1000, x.begin() + 1100, 0.5f);
    std::fill(x.begin() + 12000, x.end(), -0.02f);
    StereoRun run(x, x);
    run.through(*r.fx, 256);
    // LookAhead 0.5 at 44100 Hz gives 216 samples, as traced in the delay test.
    const size_t delay = 216;
    const float held = run.left[3000 + delay];
    // Without reduction the output would be 0.02 × 20 × kCeiling, and the held value must be under
    // half of that.
    EXPECT_LT(held, 0.02f * 20.0f * kCeiling * 0.5f) << "reduced";
    EXPECT_FLOAT_EQ(run.left[11000 + delay], held) << "frozen without a crossing";
    // Well after the crossing, the output magnitude is more than 1.5 times its level just after
    // it, so release has resumed.
    EXPECT_GT(std::fabs(run.left[19000 + delay]), std::fabs(run.left[12100 + delay]) * 1.5f) << "released after it";
}

TEST(Limiters, MaximizerLowMonoRemovesTheLowSide)
{
    struct Case {
        double frequency;
        float mono;
        double minDb, maxDb;
    };
    // LowMono 1 is the top of its 10–1000 Hz range, so the 100 Hz side is removed and the 5 kHz
    // side is kept. At 0, the 100 Hz side passes.
    const Case cases[] = {
        {100.0, 0.0f, -0.5, 0.5},   // side passes
        {100.0, 1.0f, -200.0, -35.0}, // removed below 1 kHz
        {5000.0, 1.0f, -1.0, 1.0},  // kept above
    };
    for (const Case& c : cases) {
        Max r;
        r.fx->setParameter(M::LowMono, c.mono);
        r.fx->prepare(&r.info);
        const std::vector<float> s = sine(c.frequency, 44100.0, 44100, 0.01);
        std::vector<float> minus(s);
        for (float& v : minus)
            v = -v;
        // The two channels are opposite, so the mid is zero and the whole signal is side.
        StereoRun run(s, minus);
        run.through(*r.fx, 512);
        // This is the side level with nothing removed: the 0.01 input times 20 × kCeiling.
        const double reference = 0.01 * 20.0 * double(kCeiling);
        const double db = toDb(amplitudeAt(run.left, c.frequency, 44100.0, 22050) / reference);
        EXPECT_GE(db, c.minDb) << c.frequency << " " << c.mono;
        EXPECT_LE(db, c.maxDb) << c.frequency << " " << c.mono;
    }
}

TEST(Limiters, MaximizerMetersAndSilence)
{
    Max r;
    // Left at 0.5 and right at 0.25 keep the two per-channel output meters apart.
    const std::vector<float> x = sine(997.0, 44100.0, 4096, 0.5);
    const std::vector<float> quiet = sine(997.0, 44100.0, 4096, 0.25);
    StereoRun run(x, quiet);
    run.through(*r.fx, 512);
    EXPECT_NEAR(floatProperty(*r.fx, "omtl"), 0.5f, 1e-3);
    EXPECT_NEAR(floatProperty(*r.fx, "omtr"), 0.25f, 1e-3);
    // Reading "metr" changes it: the first read returns the held 0.5, and the next returns 0.45, a
    // factor of 0.9 lower.
    EXPECT_NEAR(floatProperty(*r.fx, "metr"), 0.5f, 1e-3);
    EXPECT_NEAR(floatProperty(*r.fx, "metr"), 0.45f, 1e-3) << "each read relaxes the held peak";
    // met2 drops below 1 under gain reduction. "rmtr" reads as its complement, and reading met2
    // resets it to 1.
    const float reduction = floatProperty(*r.fx, "met2");
    EXPECT_LT(reduction, 0.9f);
    EXPECT_GT(reduction, 0.0f);
    EXPECT_FLOAT_EQ(floatProperty(*r.fx, "rmtr"), 1.0f - reduction);
    EXPECT_FLOAT_EQ(floatProperty(*r.fx, "met2"), 1.0f) << "reset by the read";

    // Thirty silent blocks run out the tail, so the output-silent flag is set and the meters
    // settle at their rest values.
    const uint32_t flags = silentBlocks(*r.fx, 30);
    EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent);
    EXPECT_EQ(floatProperty(*r.fx, "metr"), 0.0f);
    EXPECT_EQ(floatProperty(*r.fx, "met2"), 1.0f);
    EXPECT_EQ(floatProperty(*r.fx, "rmtl"), 0.0f);
}

} // namespace limiters_test
