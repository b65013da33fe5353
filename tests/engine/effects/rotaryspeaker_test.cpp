// The rotary speaker measured on its output: the horn's and the drum's turn
// in the level of a high and a low sine, parking in Stop, the cabinet
// lattice per rate and the balance display.

#include "EffectSignals.h"
#include "RotarySpeaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace rotaryspeaker_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace R = RotarySpeakerParameters;

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kHop = 48; // level measured per millisecond

// Maps a speed option to its parameter value: option 0 gives 0, option 1 gives 0.5 and option 2
// gives 1.0.
float speedValue(int32_t option) { return float(option) * 0.5f; }

// Mean power of both outputs per hop.
std::vector<double> levelCurve(const StereoRun& run, size_t from)
{
    // Only whole hops count. Starting at 4800 in 96000 frames gives (96000-4800)/48 = 1900 values,
    // and a trailing partial hop is dropped.
    std::vector<double> level;
    for (size_t at = from; at + kHop <= run.left.size(); at += kHop) {
        double s = 0.0;
        for (size_t i = at; i < at + kHop; ++i)
            s += double(run.left[i]) * run.left[i] + double(run.right[i]) * run.right[i];
        level.push_back(s / kHop);
    }
    return level;
}

// The period (in hops) of a curve: the lag in minLag..maxLag of the highest
// normalised autocorrelation, refined by a parabola.
double repeatPeriod(std::vector<double> c, int32_t minLag, int32_t maxLag)
{
    // Removing the mean makes the score measure how level changes correlate, not the constant
    // power.
    double mean = 0.0;
    for (double v : c)
        mean += v;
    mean /= double(c.size());
    for (double& v : c)
        v -= mean;
    std::vector<double> score;
    // Scores run one lag past each end of minLag..maxLag, so the best interior lag always has two
    // neighbours for the parabola. score[i] belongs to lag minLag-1+i.
    for (int32_t lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double s = 0.0, e = 0.0;
        for (size_t i = size_t(lag); i < c.size(); ++i) {
            s += c[i] * c[i - size_t(lag)];
            e += c[i] * c[i];
        }
        score.push_back(s / e);
    }
    size_t best = 1;
    for (size_t i = 1; i + 1 < score.size(); ++i)
        if (score[i] > score[best])
            best = i;
    const double a = score[best - 1], b = score[best], d = score[best + 1];
    const double den = a - 2.0 * b + d;
    // Takes the vertex of the parabola through the three scores, but only when it opens downward.
    // For example, a=0.8, b=1 and d=0.9 give den=-0.3 and an offset of +0.17 toward the higher
    // neighbour.
    return double(minLag - 1) + double(best) + (den < 0.0 ? 0.5 * (a - d) / den : 0.0);
}

// Speed is set before prepare. The stream uses 256-frame blocks, the block size every run below
// also uses.
std::unique_ptr<RotarySpeaker> speaker(float rate, int32_t speed)
{
    qxStreamInfo info;
    setStream(info, rate, 256);
    auto fx = std::make_unique<RotarySpeaker>(nullptr, &info);
    fx->setParameter(R::Speed, speedValue(speed));
    fx->prepare(&info);
    return fx;
}

} // namespace

// For each speed and sine, the level's repeat period must lie within 2% of 1000/turnHz hops. At
// 6.52 Hz that is 153.4 hops, searched over lags 122..184. The first 4800 frames are skipped.
TEST(RotarySpeaker, TheOutputLevelRepeatsWithTheRotorsTurn)
{
    struct Case {
        int32_t speed;
        double sineHz;
        double turnHz;
        double seconds;
    };
    const Case cases[] = {
        {R::FastSpeed, 5000.0, 6.52, 2.0},
        {R::SlowSpeed, 5000.0, 0.85, 6.0},
        {R::FastSpeed, 100.0, 5.77, 2.0},
        {R::SlowSpeed, 100.0, 1.42, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " sine " << c.sineHz);
        auto fx = speaker(float(kRate), c.speed);
        const int32_t frames = int32_t(c.seconds * kRate);
        const std::vector<float> in = sine(c.sineHz, kRate, frames, 0.1);
        StereoRun run(in, in);
        run.through(*fx, 256);
        const double hops = kRate / kHop / c.turnHz;
        const double period = repeatPeriod(levelCurve(run, 4800), int32_t(hops * 0.8), int32_t(hops * 1.2));
        EXPECT_NEAR(period, hops, hops * 0.02);
    }
}

TEST(RotarySpeaker, StopParksTheRotorsAndTheOutputStopsMoving)
{
    for (int32_t model : {0, 1}) {
        SCOPED_TRACE(model);
        auto fx = speaker(float(kRate), R::FastSpeed);
        fx->setParameter(R::Model, float(model));
        // Half a second runs at fast speed first, so the rotors are moving when Stop is set.
        StereoRun fast(sine(3000.0, kRate, 24000, 0.1), sine(3000.0, kRate, 24000, 0.1));
        fast.through(*fx, 256);
        fx->setParameter(R::Speed, speedValue(R::Stop));
        // The horn goes forward through the top: its phase only grows
        // (mod 16) while it brakes.
        float previous = fx->hornPhase();
        // A starting phase at or below 2.3 counts as already past the wrap. That skips the
        // forward-only check and removes the need for a later wrap.
        bool wrapped = previous <= 2.3f;
        // 2000 blocks of 256 frames, about 10.7 s, give the brake time to finish.
        for (int32_t b = 0; b < 2000; ++b) {
            StereoRun block(sine(3000.0, kRate, 256, 0.1), sine(3000.0, kRate, 256, 0.1));
            block.through(*fx, 256);
            const float now = fx->hornPhase();
            // A drop of more than 8, half the range of 16, is taken as the wrap back toward 0.
            // Before that wrap, any drop larger than 1e-4 fails.
            if (now < previous - 8.0f) {
                wrapped = true;
            } else if (!wrapped) {
                ASSERT_GE(now, previous - 1e-4f) << "block " << b;
            }
            previous = now;
        }
        EXPECT_TRUE(wrapped);
        EXPECT_NEAR(fx->hornPhase(), 2.2f, 0.01f);
        EXPECT_NEAR(fx->drumPhase(), 0.33f, 0.01f);
        const std::vector<float> in = sine(3000.0, kRate, 48000, 0.1);
        StereoRun parked(in, in);
        parked.through(*fx, 256);
        const std::vector<double> level = levelCurve(parked, 12000); // after the new sine's start
        double lo = 1e30, hi = 0.0;
        for (double v : level) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // Over the parked run, the peak-to-peak level must stay under 1% of the highest level.
        EXPECT_LT(hi - lo, 0.01 * hi) << "a parked speaker no longer modulates";
    }
}

// Lattice sets are 3 for each 44.1 or 48 kHz multiple (3, 6, 12). highRateCabinet is true only for
// the 48 kHz family among these cases. Model 1 output on noise must stay finite and below 50.
TEST(RotarySpeaker, CabinetLatticeSetsFollowTheRate)
{
    struct Case {
        float rate;
        int32_t sets;
        bool high;
    };
    for (const Case c : {Case{44100.0f, 3, false}, Case{48000.0f, 3, true}, Case{96000.0f, 6, true},
                         Case{88200.0f, 6, false}, Case{192000.0f, 12, true}}) {
        auto fx = speaker(c.rate, R::FastSpeed);
        EXPECT_EQ(fx->latticeSets(), c.sets) << c.rate;
        EXPECT_EQ(fx->highRateCabinet(), c.high) << c.rate;
        fx->setParameter(R::Model, 1.0f);
        const std::vector<float> in = noise(8192, 5);
        StereoRun run(in, in);
        run.through(*fx, 256);
        for (float v : run.left)
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 50.0f) << c.rate;
    }
}

TEST(RotarySpeaker, BalanceMovesTheLevelBetweenDrumAndHorn)
{
    // Returns the level (dB) of a sine through the speaker at a balance.
    auto level = [](double hz, float balance) {
        auto fx = speaker(float(kRate), R::FastSpeed);
        fx->setParameter(R::Balance, balance);
        fx->setParameter(R::Drive, 0.0f);
        fx->prepare(nullptr);
        const std::vector<float> in = sine(hz, kRate, 48000, 0.1);
        StereoRun run(in, in);
        run.through(*fx, 256);
        double power = 0.0;
        // Power is summed from frame 9600 (0.2 s) to the end of one second, leaving out the onset.
        for (size_t i = 9600; i < run.left.size(); ++i)
            power += double(run.left[i]) * run.left[i] + double(run.right[i]) * run.right[i];
        return 10.0 * std::log10(power);
    };
    // 0 (100:0): no horn path; 100 (0:100): the drum gains fall to 0.05.
    EXPECT_LT(level(5000.0, 0.0f), level(5000.0, 1.0f) - 20.0);
    // The low sine must be more than 12 dB weaker at balance 1 than at balance 0.
    EXPECT_LT(level(100.0, 1.0f), level(100.0, 0.0f) - 12.0);
}

TEST(RotarySpeaker, WidthZeroIsMono)
{
    for (float width : {0.0f, 1.0f}) {
        auto fx = speaker(float(kRate), R::FastSpeed);
        fx->setParameter(R::Width, width);
        const std::vector<float> in = noise(9600, 4);
        StereoRun run(in, in);
        run.through(*fx, 256);
        // Takes the largest left-right gap over the run. Both inputs are identical, so any gap
        // comes from the effect.
        double difference = 0.0;
        for (size_t i = 0; i < in.size(); ++i)
            difference = std::max(difference, std::fabs(double(run.left[i]) - run.right[i]));
        if (width == 0.0f)
            EXPECT_LT(difference, 1e-6);
        else
            EXPECT_GT(difference, 1e-2);
    }
}

TEST(RotarySpeaker, MixZeroPassesTheInput)
{
    auto fx = speaker(float(kRate), R::FastSpeed);
    fx->setParameter(R::Mix, 0.0f);
    fx->prepare(nullptr);
    const std::vector<float> in = noise(4096, 1);
    StereoRun run(in, in);
    run.through(*fx, 256);
    // A bit-exact comparison: at mix 0 the output must equal the input sample for sample, with no
    // gain change or delay.
    EXPECT_EQ(run.left, in);
    EXPECT_EQ(run.right, in);
}

TEST(RotarySpeaker, BalanceShowsTheTwoShares)
{
    auto fx = speaker(float(kRate), R::FastSpeed);
    const qxParameterType* type = fx->getParameterDescriptor(R::Balance)->type;
    struct Case {
        float x;
        const char* text;
    };
    // The text gives the drum share, then the horn share, as 100*(1-x) and 100*x, so 0.25 shows
    // 75:25.
    for (const Case c : {Case{0.5f, "50:50"}, Case{0.0f, "100:0"}, Case{1.0f, "0:100"}, Case{0.25f, "75:25"}}) {
        char text[32];
        type->getValueText(text, sizeof text, c.x);
        EXPECT_STREQ(text, c.text);
    }
}

} // namespace rotaryspeaker_test
