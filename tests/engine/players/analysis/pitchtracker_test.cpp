// The pitch tracker on live frames and the pitch curve of whole signals.
#include "AllocationCounter.h"
#include "PitchCurve.h"
#include "PitchTracker.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace pitchtracker_test {

using namespace Zel::Q2;
using voicetest::voice;

// One tracker sized once with resize(270, 240) is reused for every voice. The voices are decimated
// by 6 from 44100 frames to 7350, so the expected period is in decimated frames: 150 Hz gives 49
// and 300 Hz gives 24.5, each within 1%.
TEST(PitchTracker, FindsThePeriodOfDecimatedVoicesWithoutAllocating)
{
    struct Case {
        double f0;
        std::vector<double> formants;
    };
    const Case cases[] = {{150, {700, 1220, 2600}}, {220, {300, 870, 2240}}, {110, {500, 1500}}, {300, {640, 1190}}};
    PitchTracker tracker;
    tracker.resize(270, 240);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f0);
        const std::vector<float> x = voice(c.f0, 44100.0, 44100, c.formants);
        const std::vector<float> y = decimateForPitch(x.data(), int32_t(x.size()), 6);
        ASSERT_EQ(y.size(), 7350u);
        float confidence = -1.0f, period = 0.0f;
        // Analysis starts 2000 decimated frames in, clear of the signal's start, and analyse()
        // must not allocate.
        EXPECT_NO_ALLOCATION(period = tracker.analyse(y.data() + 2000, 240, &confidence));
        EXPECT_NEAR(period, 7350.0 / c.f0, 0.01 * 7350.0 / c.f0);
        EXPECT_GT(confidence, 0.5f);
        EXPECT_LE(confidence, 1.0f);
    }
}

// The buffers hold 85 + 75 frames, the two sizes given to resize().
TEST(PitchTracker, NoPeakAnswersTheLagCountWithConfidenceZero)
{
    PitchTracker tracker;
    tracker.resize(85, 75);
    std::vector<float> silence(85 + 75, 0.0f);
    float confidence = -1.0f;
    // When no peak is found, the period is the lag count passed to analyse() and the confidence is
    // 0.
    EXPECT_EQ(tracker.analyse(silence.data(), 75, &confidence), 75.0f);
    EXPECT_EQ(confidence, 0.0f);
    // A rising ramp never turns negative: the search is never armed.
    std::vector<float> ramp(85 + 75);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i) / 100.0f;
    EXPECT_EQ(tracker.analyse(ramp.data(), 60, &confidence), 60.0f);
    EXPECT_EQ(confidence, 0.0f);
    // A null confidence pointer is accepted, and the period is still returned.
    EXPECT_EQ(tracker.analyse(ramp.data(), 60, nullptr), 60.0f);
}

namespace {

std::unique_ptr<PitchAnalysis> curveOf(const std::vector<float>& x, float rate)
{
    // The unique_ptr takes the raw pointer returned by computePitchAnalysis and deletes it when
    // the test ends.
    return std::unique_ptr<PitchAnalysis>(computePitchAnalysis(x.data(), int32_t(x.size()), rate));
}

} // namespace

// There is one point per 256 frames plus one, for example 44100 / 256 + 1 = 173. The expected
// period is in input frames (44100 / 150 = 294). The low rates 11025 and 8000 are included as
// well.
TEST(PitchAnalysis, CurvePeriodsMatchTheVoiceAtBothPaths)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 11025.0f, 8000.0f}) {
        for (double f0 : {150.0, 220.0}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, f0 " << f0);
            const std::vector<float> x = voice(f0, rate, int32_t(rate));
            const auto curve = curveOf(x, rate);
            EXPECT_EQ(curve->pointCount, int32_t(rate) / 256 + 1);
            const double expected = rate / f0;
            // Away from the ends, where the windows run out of signal.
            for (int32_t i = 2; i < curve->pointCount / 2; ++i) {
                ASSERT_NEAR(curve->points[size_t(i)].period, expected, 0.01 * expected) << i;
                ASSERT_GT(curve->points[size_t(i)].confidence, 0.3f) << i;
            }
            // The frame 10.5 × 256 lies halfway between points 10 and 11.
            EXPECT_NEAR(curve->periodAt(10.5 * 256.0), expected, 0.01 * expected);
        }
    }
}

// The loop reads index pointCount as well: the points array holds one entry past pointCount, and
// getData counts it too. For example, 1000 frames give 4 points, and 5 entries of 8 bytes make 40.
TEST(PitchAnalysis, SilenceAndShortSignalsGiveTheirDefaultPoints)
{
    struct Case {
        float rate;
        int32_t frames;
        float period;
    };
    const Case cases[] = {
        {44100.0f, 44100, 3.0f},   // silence: no confidence, first period 3
        {44100.0f, 1000, 450.0f},  // too short for a step: {75 D, 0}
        {96000.0f, 3000, 975.0f},  // D = 13
        {11025.0f, 600, 157.0f},   // low rate, too short: {Q, 0}
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.frames);
        const std::vector<float> silence(size_t(c.frames), 0.0f);
        const auto curve = curveOf(silence, c.rate);
        for (int32_t i = 0; i <= curve->pointCount; ++i) {
            EXPECT_EQ(curve->points[size_t(i)].period, c.period) << i;
            EXPECT_EQ(curve->points[size_t(i)].confidence, 0.0f) << i;
        }
    }
    const std::vector<float> short1000(1000, 0.0f);
    const auto curve = curveOf(short1000, 44100.0f);
    int tag = 0, size = 0;
    EXPECT_NE(curve->getData(&tag, &size), nullptr);
    EXPECT_EQ(size, 40); // 1000 / 256 + 1 = 4 points, plus the repeat
    EXPECT_EQ(curve->pointCount, 4);
}

// The voice jumps from 150 Hz to 220 Hz at frame 22050. Marked points carry a negative confidence.
TEST(PitchAnalysis, AJumpIsMarkedAndNotInterpolated)
{
    const float rate = 44100.0f;
    std::vector<float> x = voice(150.0, rate, 22050);
    const std::vector<float> high = voice(220.0, rate, 22050);
    x.insert(x.end(), high.begin(), high.end());
    const auto curve = curveOf(x, rate);
    // Marks only around the change (its windows straddle both halves).
    std::vector<int32_t> marks;
    for (int32_t i = 0; i < curve->pointCount; ++i)
        if (curve->points[size_t(i)].confidence < 0.0f)
            marks.push_back(i);
    ASSERT_FALSE(marks.empty());
    for (int32_t i : marks) {
        // Marks may begin up to two 1620-frame spans early (i ≥ 74) and must end before the step
        // after the change (i ≤ 87).
        EXPECT_GE(i * 256, 22050 - 2 * 1620) << i;
        EXPECT_LT(i * 256, 22050 + 256) << i;
    }
    const int32_t markAt = marks.front();
    const PitchAnalysis::PitchPoint& p = curve->points[size_t(markAt)];
    // q is the point just after the last mark, which must already carry the new period (44100 /
    // 220, about 200).
    const PitchAnalysis::PitchPoint& q = curve->points[size_t(marks.back()) + 1];
    EXPECT_NEAR(p.period, rate / 150.0, 0.02 * rate / 150.0);
    EXPECT_NEAR(q.period, rate / 220.0, 0.02 * rate / 220.0);
    for (size_t k = 0; k + 1 < marks.size(); ++k)
        EXPECT_EQ(marks[k] + 1, marks[k + 1]) << "one run of marks";
    // Held over the marked step, interpolated over an ordinary one.
    EXPECT_EQ(curve->periodAt(markAt * 256.0 + 200.0), double(p.period));
    const PitchAnalysis::PitchPoint& a = curve->points[20];
    const PitchAnalysis::PitchPoint& b = curve->points[21];
    // The frame 64 into the 256-frame step between points 20 and 21 gives a quarter of the way,
    // with linear interpolation.
    EXPECT_NEAR(curve->periodAt(20 * 256.0 + 64.0), a.period + 0.25 * (b.period - a.period), 1e-3);
}

// Three points plus their trailing repeat give a curve covering frames 0 to 767.
TEST(PitchAnalysis, PeriodAtReadsPointZeroOutsideTheCurve)
{
    auto points = std::make_unique<PitchAnalysis::PitchPoint[]>(4);
    points[0] = {100.0f, 0.5f};
    points[1] = {200.0f, 0.5f};
    points[2] = {300.0f, 0.5f};
    points[3] = {300.0f, 0.5f};
    const PitchAnalysis curve(std::move(points), 3);
    // The frame 128 is halfway between 100 and 200. The frame 576 lies in the last step, where
    // both ends are 300.
    EXPECT_DOUBLE_EQ(curve.periodAt(128.0), 150.0);
    EXPECT_DOUBLE_EQ(curve.periodAt(512.0 + 64.0), 300.0);
    // Negative frames, frame 768 (pointCount × 256) and anything beyond it, and NaN all fall back
    // to point 0.
    for (double frame : {-1.0, -1e9, 768.0, 1e12, double(NAN)})
        EXPECT_DOUBLE_EQ(curve.periodAt(frame), 100.0) << frame;
}

} // namespace pitchtracker_test
