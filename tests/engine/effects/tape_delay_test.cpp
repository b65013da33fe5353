// The tape echo: echo times against tape speed and sample rate, the tail of
// a stopped tape, the saturated feedback loop and its 'Q2zz' limit, and the
// preset records.
#include "DelayTestRig.h"
#include "TapeDelay.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

namespace tape_delay_test {

using namespace Zel::Q2;
using delaytest::DelayRig;
using delaytest::Signal;

namespace {

using Rig = DelayRig<TapeDelay>;

// Head 4 alone, no flutter, no wow, no feedback unless asked.
void steadyHeadFour(Rig& rig, std::initializer_list<std::pair<int32_t, float>> more = {})
{
    rig.fx->setParameter(TapeDelay::Flutter, 0.0f);
    rig.fx->setParameter(TapeDelay::Wow, 0.0f);
    rig.fx->setParameter(TapeDelay::Feedback, 0.0f);
    for (auto [index, value] : more)
        rig.fx->setParameter(index, value);
    rig.fx->prepare(&rig.info);
    rig.settle(20);
}

// Frame of the largest magnitude in s[from, to).
int32_t loudestFrame(const Signal& s, int32_t from, int32_t to)
{
    int32_t at = from;
    for (int32_t i = from; i < to; ++i)
        if (std::fabs(s[size_t(i)]) > std::fabs(s[size_t(at)]))
            at = i;
    return at;
}

} // namespace

TEST(TapeDelay, EchoTimeFollowsTapeSpeedNotSampleRate)
{
    struct Case {
        float rate;
        float speed;
        double seconds;
    };
    for (const Case c : {Case{48000.0f, 1.0f, 0.251}, Case{48000.0f, 0.5f, 0.502}, Case{96000.0f, 1.0f, 0.251}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, speed " << c.speed);
        Rig rig(c.rate);
        steadyHeadFour(rig, {{TapeDelay::Speed, c.speed}});
        const int32_t frames = int32_t(0.7 * c.rate);
        Signal l = delaytest::click(frames, 0, 0.5f), r(l.size(), 0.0f);
        rig.run(l, r);
        const int32_t echo = loudestFrame(l, int32_t(0.05 * c.rate), frames);
        EXPECT_NEAR(double(echo) / c.rate, c.seconds, 0.0002);
        EXPECT_GT(std::fabs(l[size_t(echo)]), 0.01f);
    }
}

TEST(TapeDelay, StoppedTapeKeepsTheTailAlive)
{
    for (float speed : {0.0f, 1.0f}) {
        SCOPED_TRACE(speed);
        Rig rig;
        steadyHeadFour(rig, {{TapeDelay::Speed, speed}});
        std::vector<float> l(512, 0.0f), r(512, 0.0f);
        float* ch[2] = {l.data(), r.data()};
        bool skipped = false;
        for (int32_t block = 0; block < 500 && !skipped; ++block) { // beyond the 4 s tail
            std::fill(l.begin(), l.end(), 0.0f); // the block works in place
            std::fill(r.begin(), r.end(), 0.0f);
            uint32_t flags = zelPlugin::kProcessInputSilent;
            rig.fx->process(ch, ch, 512, &flags, 0);
            skipped = flags & zelPlugin::kProcessOutputSilent;
        }
        EXPECT_EQ(skipped, speed != 0.0f);
    }
}

TEST(TapeDelay, FullFeedbackRunsAwayBoundedAndTheFadeOutLimitStopsIt)
{
    Rig rig;
    steadyHeadFour(rig, {{TapeDelay::Feedback, 1.0f}});
    Signal burst = effecttest::noise(4800, 3);
    burst.resize(size_t(48000 * 12), 0.0f);
    Signal r = burst;
    rig.run(burst, r);
    const float late = delaytest::peak(burst, 48000 * 10, 48000 * 12);
    EXPECT_GT(late, 0.05f);
    EXPECT_LT(delaytest::peak(burst, 0, 48000 * 12), 8.0f);

    EXPECT_TRUE(rig.fx->setProperty(zel::fourCC("Q2zz"), nullptr, 0));
    EXPECT_FALSE(rig.fx->setProperty(zel::fourCC("Q2zy"), nullptr, 0));
    Signal l2(size_t(48000 * 10), 0.0f), r2 = l2;
    rig.run(l2, r2);
    EXPECT_LT(delaytest::peak(l2, 48000 * 8, 48000 * 10), 1e-3f * late);
}

TEST(TapeDelay, PresetRecordAndHeadFeedbackShare)
{
    Rig rig;
    rig.fx->setParameter(TapeDelay::Preset, 1.0f); // "Space Echo"
    int32_t size = 0;
    const float* row = static_cast<const float*>(rig.fx->getProperty(TapeDelay::kPresetProperty, &size));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(size, 80);
    EXPECT_FLOAT_EQ(row[1], 0.362f);
    EXPECT_EQ(row[15], 0.0f);
    EXPECT_EQ(rig.fx->getProperty(TapeDelay::kPresetProperty + 1, &size), nullptr);
    EXPECT_EQ(size, 0);
    // The default free time of 0.25 puts head 4 at about 251 ms.
    EXPECT_NEAR(rig.fx->headDelayTarget(3) / 48000.0f, 0.251f, 0.0005f);
}

TEST(TapeDelay, SyncedTimeHalvesToFitAndKeepsItsPlaceWithoutTempo)
{
    Rig rig(48000.0f, 512, 120.0);
    rig.fx->setParameter(TapeDelay::Sync, 1.0f);
    rig.fx->setParameter(TapeDelay::Time, 1.0f); // 8 quarters = 4 s at 120 bpm: halved to 2 s
    EXPECT_NEAR(rig.fx->headDelayTarget(3), 96000.0f - 2.0f, 0.5f);
    rig.fx->setParameter(TapeDelay::Time, 0.375f); // option 6: a quarter, 0.5 s
    const float quarter = rig.fx->headDelayTarget(3);
    EXPECT_NEAR(quarter, 24000.0f - 2.0f, 0.5f);
    rig.info.setTempo(0.0);
    rig.fx->transportChanged(zelPlugin::kTransportTempoChanged, 0.0);
    EXPECT_EQ(rig.fx->headDelayTarget(3), quarter);
}

// Wow at 1 Hz runs its phase over -1..1, so the echo's pitch swings with a
// period of 2 s.
TEST(TapeDelay, WowBendsTheEchoWithATwoSecondPeriod)
{
    Rig rig;
    steadyHeadFour(rig, {{TapeDelay::Wow, 1.0f}, {TapeDelay::WowRate, 0.5f}, {TapeDelay::Mix, 1.0f}});
    const int32_t frames = 48000 * 10;
    Signal l = effecttest::sine(1000.0, 48000.0, frames, 0.3), r = l;
    rig.run(l, r);
    // Rising zero crossings per 0.1 s window from 1 s on: the echo's pitch.
    std::vector<double> pitch;
    for (int32_t w = 10; w < 100; ++w) {
        int32_t crossings = 0;
        for (int32_t i = w * 4800 + 1; i < (w + 1) * 4800; ++i)
            crossings += l[size_t(i - 1)] < 0.0f && l[size_t(i)] >= 0.0f;
        pitch.push_back(crossings * 10.0);
    }
    double mean = 0.0;
    for (double p : pitch)
        mean += p / double(pitch.size());
    auto correlation = [&](size_t lag) {
        double c = 0.0;
        for (size_t i = 0; i + lag < pitch.size(); ++i)
            c += (pitch[i] - mean) * (pitch[i + lag] - mean);
        return c / double(pitch.size() - lag);
    };
    const double spread = correlation(0);
    EXPECT_GT(std::sqrt(spread), 5.0); // a swing of several hertz
    EXPECT_GT(correlation(20), 0.6 * spread);
    EXPECT_LT(correlation(10), -0.3 * spread);
}

} // namespace tape_delay_test
