/*
 * Checks the transient shaper: its parameter table and one-second tail, exact pass-through scaled
 * only by the output gain, the attack and sustain controls measured on a synthetic drum hit, the
 * limiter, and silence detection that restarts the peak envelope. The helpers build the hit,
 * measure RMS over sample windows and find when the hit has fallen by 20 dB. shaped runs a fresh
 * rig with Limit off, so the levels it returns are not clipped.
 */
#include "EqDynamicsSignals.h"
#include "Transient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace transient_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = Zel::Q2::TransientParameters;

namespace {

using Rig = EffectRig<Transient>;

// A drum-like hit: silence (long enough for the peak envelope to fall from
// its start at 1), then a 1.5 kHz tone with a 3 ms rise and a 60 ms
// exponential decay.
constexpr size_t kHit = 100000;

std::vector<float> hit()
{
    // 100000 silent samples followed by 20050 samples of tone, about 0.45 s at 44.1 kHz.
    std::vector<float> x(kHit + 20050, 0.0f);
    for (size_t i = kHit; i < x.size(); ++i) {
        const double t = double(i - kHit) / 44100.0;
        // std::min holds the rise factor at 1 once t passes 3 ms, so the peak amplitude is 0.4
        // times the decay.
        x[i] = float(0.4 * std::min(1.0, t / 0.003) * std::exp(-t / 0.06) * std::sin(2.0 * kPi * 1500.0 * t));
    }
    return x;
}

double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += double(x[i]) * double(x[i]);
    // Divides by to - from, so callers must pass a window with from below to.
    return std::sqrt(s / double(to - from));
}

std::vector<float> shaped(float attack, float sustain)
{
    Rig r;
    // Limit off so the full boost of the attack is measured rather than clipped.
    r.fx->setParameter(P::Limit, 0.0f);
    r.fx->setParameter(P::Attack, attack);
    r.fx->setParameter(P::Sustain, sustain);
    const std::vector<float> x = hit();
    StereoRun run(x, x);
    run.through(*r.fx, 256);
    return run.left;
}

// The first sample after the hit's start where its 5 ms level stays below
// a tenth (-20 dB) of the level in its first 5 ms.
size_t fallTime(const std::vector<float>& y)
{
    // 220 samples are 5 ms at 44.1 kHz; the scan steps by 55 samples (1.25 ms), so the result is
    // exact only to that step, and y.size() means the level never fell.
    const double start = rms(y, kHit, kHit + 220);
    for (size_t i = kHit + 220; i + 220 < y.size(); i += 55)
        if (rms(y, i, i + 220) < 0.1 * start)
            return i;
    return y.size();
}

} // namespace

TEST(Transient, Table)
{
    const float nan = NAN;
    const Row rows[] = {
        {P::Attack, "Attack", "Attack", 0.5f, -100.0f, 100.0f, 0, "%", 0},
        {P::AttackLength, "AttackLength", "Attack Shape", 0.5f, 0.0f, 100.0f, 0, "%", 0},
        {P::Sustain, "Sustain", "Sustain", 0.5f, -100.0f, 100.0f, 0, "%", 0},
        {P::Output, "Output", "Output", 0.5f, -20.0f, 20.0f, 0, "dB", 0},
        {P::Limit, "Limit", "Limit", 1.0f, nan, nan, 0, nullptr, 0},
        {P::FastEnv, "FastEnv", "Fast Env", 0.5f, 0.00001f, 0.1f, 0, "s", 0},
        {P::SlowEnv, "SlowEnv", "Slow Env", 0.8f, 0.00001f, 0.1f, 0, "s", 0},
        {P::Smooth, "Smooth", "Smooth", 0.8f, 0.00001f, 0.1f, 0, "s", 0},
        {P::HPFilterCutoff, "HPFilterCutoff", "HP Filter", 0.5f, 0.0f, 200.0f, 0, "Hz", 0},
        {P::Curve, "Curve", "Curve", 0.35f, 0.0f, 100.0f, 0, "%", 0},
    };
    Rig r;
    expectTable(*r.fx, rows, P::Count, P::PublicCount, "Transient");
    // 44100 samples is one second at 44.1 kHz.
    EXPECT_EQ(r.fx->tailLength, 44100);
}

TEST(Transient, DefaultsGiveTheInputTimesTheOutputGain)
{
    for (const float output : {0.5f, 0.8f}) {
        Rig r;
        r.fx->setParameter(P::Output, output);
        r.fx->setParameter(P::Limit, 0.0f);
        r.fx->prepare(&r.info);
        // 4.60517 is ln 100, so x from 0 to 1 gives a factor from 0.1 to 10 (-20..+20 dB); at 0.8
        // the factor is exp(1.3816), about 3.98 (+12 dB).
        const float g = std::exp((output - 0.5f) * 4.60517f);
        const std::vector<float> l = noise(8192, 1), rr = hit();
        // The right channel gets the last 8192 samples of the hit, its decaying tail, while the
        // left gets noise.
        StereoRun run(l, std::vector<float>(rr.end() - 8192, rr.end()));
        run.through(*r.fx, 512);
        for (size_t i = 0; i < l.size(); ++i) {
            ASSERT_NEAR(run.left[i], l[i] * g, 1e-6) << i;
            ASSERT_NEAR(run.right[i], rr[rr.size() - 8192 + i] * g, 1e-6) << i;
        }
    }
}

// Attack at +100 % raises the first 5 ms of the hit against its decay,
// -100 % lowers it; the late decay is left nearly alone.
TEST(Transient, AttackRaisesOrLowersTheStartOfAHit)
{
    const std::vector<float> plain = shaped(0.5f, 0.5f);
    const std::vector<float> up = shaped(1.0f, 0.5f);
    const std::vector<float> down = shaped(0.0f, 0.5f);
    const double base = rms(plain, kHit, kHit + 220);
    EXPECT_GT(rms(up, kHit, kHit + 220), 1.5 * base);
    EXPECT_LT(rms(down, kHit, kHit + 220), base / 1.5);
    // Samples 6000..8000 after the onset are about 136 to 181 ms in, late in the decay; both
    // shaped versions must stay within 10% of plain there.
    const double late = rms(plain, kHit + 6000, kHit + 8000);
    EXPECT_NEAR(rms(up, kHit + 6000, kHit + 8000) / late, 1.0, 0.1);
    EXPECT_NEAR(rms(down, kHit + 6000, kHit + 8000) / late, 1.0, 0.1);
}

TEST(Transient, SustainCutShortensTheDecay)
{
    const size_t plain = fallTime(shaped(0.5f, 0.5f));
    const size_t cut = fallTime(shaped(0.5f, 0.0f));
    const size_t boost = fallTime(shaped(0.5f, 1.0f));
    EXPECT_LT(cut + 441, plain) << "at least 10 ms shorter";
    EXPECT_GT(boost, plain);
}

TEST(Transient, LimitKeepsFullScale)
{
    Rig r;
    // +20 dB of output with a full attack boost drives the 0.4 hit far past 1, while Limit stays
    // at its default of 1.
    r.fx->setParameter(P::Output, 1.0f);
    r.fx->setParameter(P::Attack, 1.0f);
    r.fx->prepare(&r.info);
    const std::vector<float> x = hit();
    StereoRun run(x, x);
    run.through(*r.fx, 256);
    EXPECT_LE(peakOf(run.left), 1.0f);
    EXPECT_EQ(peakOf(run.left), 1.0f) << "the hit is driven into the limit";
}

TEST(Transient, OneSecondOfSilenceReportsSilenceAndRestartsTheEnvelope)
{
    Rig r;
    std::vector<float> l(512, 0.3f), rr(512, 0.3f);
    float* ch[2] = {l.data(), rr.data()};
    uint32_t flags = 0;
    r.fx->process(ch, ch, 512, &flags, 0);
    EXPECT_NE(r.fx->peakEnvelope(), 1.0f);
    int32_t blocks = 0;
    do {
        flags = zelPlugin::kProcessInputSilent;
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(rr.begin(), rr.end(), 0.0f);
        r.fx->process(ch, ch, 512, &flags, 0);
        ++blocks;
    } while (!(flags & zelPlugin::kProcessOutputSilent) && blocks < 200);
    // 44100 / 512 is 86 in integer division, so the silent-output flag is expected in the 88th
    // silent block.
    EXPECT_EQ(blocks, 44100 / 512 + 2);
    EXPECT_EQ(r.fx->peakEnvelope(), 1.0f);
}

} // namespace transient_test
