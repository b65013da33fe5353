#include "EqDynamicsSignals.h"
#include "StereoSurroundPan.h"
#include "SurroundRig.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace stereosurroundpan_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = Zel::Q2::StereoSurroundParameters;

namespace {
using Rig = EffectRig<StereoSurroundPan>;
} // namespace

TEST(StereoSurroundPan, Table)
{
    const float nan = NAN;
    const Row rows[] = {
        {P::InputWidth, "InputWidth", "Input Width", 0.5f, 0.0f, 100.0f, 0, "%", 0},
        {P::LeftRight, "LeftRight", "Left to Right Position", 0.5f, -100.0f, 100.0f, 0, "%", 0},
        {P::FrontRear, "FrontRear", "Front to Rear Position", 0.5f, -100.0f, 100.0f, 0, "%", 0},
        {P::Center, "Center", "Center Level", 1.0f, 0.0f, 100.0f, 0, "%", 0},
        {P::Divergence, "Divergence", "Divergence", 1.0f, 0.0f, 100.0f, 0, "%", 0},
        {P::RearOrder, "RearOrder", "Rear Channel Order", 0.0f, nan, nan, 2, nullptr, 0},
        {P::LFELevel, "LFELevel", "LFE Level", 0.0f, nan, nan, 0, "dB", 0},
        {P::Rotate, "Rotate", "Rotate", 0.5f, -100.0f, 100.0f, 0, "%", 0},
        {P::Auto, "Auto", "Auto", 0.0f, nan, nan, 3, nullptr, 0},
        {P::Sync, "Sync", "Sync", 0.0f, nan, nan, 0, nullptr, 0},
        {P::Rate, "Rate", "Rate", 0.5f, 0.01f, 10.0f, 0, "Hz", 0},
    };
    Rig r;
    expectTable(*r.fx, rows, P::Count, P::Count, "StereoSurroundPan");
    r.fx->setParameter(P::Sync, 1.0f);
    int32_t options = 0;
    r.fx->getParameterDescriptor(P::Rate)->type->getStrings(&options);
    EXPECT_EQ(options, 16);
    Rig other;
    other.fx->getParameterDescriptor(P::Rate)->type->getStrings(&options);
    EXPECT_EQ(options, 0);
}

TEST(StereoSurroundPan, Settings)
{
    const Measured base = measure<StereoSurroundPan>({});
    // Defaults are mirror images: left input to L as right input to R.
    EXPECT_NEAR(base.gains[kL][kL], base.gains[kR][kR], 1e-5);
    EXPECT_NEAR(base.gains[kL][kC], base.gains[kR][kC], 1e-5);
    EXPECT_NEAR(base.gains[kL][kLs], base.gains[kR][kRs], 1e-5);
    EXPECT_GT(base.gains[kL][kL], base.gains[kL][kR] + 0.1f);
    EXPECT_NEAR(base.gains[kL][kLfe], 0.0f, 1e-6);

    // Divergence 0: every gain 0.5 but the LFE.
    const Measured even = measure<StereoSurroundPan>({{P::Divergence, 0.0f}});
    for (int32_t in : {kL, kR}) {
        for (int32_t out = 0; out < kLfe; ++out)
            EXPECT_NEAR(even.gains[in][out], 0.5f, 1e-6) << in << " -> " << out;
        EXPECT_NEAR(even.gains[in][kLfe], 0.0f, 1e-6);
    }

    // Center 0: nothing to C, each input's centre share reaches L and R at 0.7087.
    const Measured noCentre = measure<StereoSurroundPan>({{P::Center, 0.0f}});
    for (int32_t in : {kL, kR}) {
        EXPECT_NEAR(noCentre.gains[in][kC], 0.0f, 1e-6) << in;
        EXPECT_GT(base.gains[in][kC], 0.1f) << in;
        for (int32_t out : {kL, kR})
            EXPECT_NEAR(noCentre.gains[in][out] - base.gains[in][out], 0.7087f * base.gains[in][kC], 1e-4)
                << in << " -> " << out;
    }

    // Front/rear below 0 moves the source back; rear order "RL" exchanges
    // the rear outputs.
    const Measured swapped = measure<StereoSurroundPan>({{P::RearOrder, 1.0f}, {P::FrontRear, 0.2f}});
    const Measured rear = measure<StereoSurroundPan>({{P::FrontRear, 0.2f}});
    for (int32_t in : {kL, kR}) {
        EXPECT_NEAR(swapped.gains[in][kLs], rear.gains[in][kRs], 1e-6) << in;
        EXPECT_NEAR(swapped.gains[in][kRs], rear.gains[in][kLs], 1e-6) << in;
        EXPECT_GT(rear.gains[in][kLs] + rear.gains[in][kRs], base.gains[in][kLs] + base.gains[in][kRs] + 0.1f);
    }

    // Fully left: the right input is heard from the left.
    const Measured left = measure<StereoSurroundPan>({{P::LeftRight, 0.0f}});
    EXPECT_GT(left.gains[kR][kL], 10.0f * left.gains[kR][kR]);
    EXPECT_GT(left.gains[kL][kL], 10.0f * left.gains[kL][kR]);

    // LFE at its maximum: (L + R) x 2 added to the LFE input.
    const Measured lfe = measure<StereoSurroundPan>({{P::LFELevel, 1.0f}});
    EXPECT_NEAR(lfe.gains[kL][kLfe], 2.0f, 1e-6);
    EXPECT_NEAR(lfe.gains[kR][kLfe], 2.0f, 1e-6);
    EXPECT_NEAR(lfe.gains[kLfe][kLfe], 1.0f, 1e-6);
}

// Channels 2 to 5 pass, with the panned source added.
TEST(StereoSurroundPan, SurroundChannelsPassPlusTheSource)
{
    Rig r;
    Six s(1024);
    for (int32_t c = 0; c < kChannels; ++c)
        s.ch[c] = noise(1024, uint32_t(c + 40));
    const Six before = s;
    s.through(*r.fx, 256);
    Six silentSource = before;
    std::fill(silentSource.ch[kL].begin(), silentSource.ch[kL].end(), 0.0f);
    std::fill(silentSource.ch[kR].begin(), silentSource.ch[kR].end(), 0.0f);
    Rig q;
    silentSource.through(*q.fx, 256);
    for (size_t n = 0; n < 1024; ++n) {
        for (int32_t c = kLs; c < kChannels; ++c)
            ASSERT_FLOAT_EQ(silentSource.ch[c][n], before.ch[c][n]) << c << " " << n;
        ASSERT_EQ(silentSource.ch[kL][n], 0.0f);
    }
    // Out Ls = in Ls + in L G3 + in R G8, the gains measured on their own.
    const Measured m = measure<StereoSurroundPan>({});
    for (size_t n = 0; n < 1024; ++n)
        for (int32_t c = kLs; c < kLfe; ++c)
            ASSERT_NEAR(s.ch[c][n],
                        before.ch[c][n] + before.ch[kL][n] * m.gains[kL][c] + before.ch[kR][n] * m.gains[kR][c], 1e-5)
                << c << " " << n;
}

// Auto "Right", synced to "4": one turn per quarter note, locked to the bar.
TEST(StereoSurroundPan, SyncedTurnLocksToTheBar)
{
    const auto at = [](double position) {
        Rig r;
        r.info.setBarStart(4.0);
        r.info.setPosition(position);
        r.fx->setParameter(P::Auto, 1.0f);
        r.fx->setParameter(P::Sync, 1.0f);
        r.fx->setParameter(P::Rate, 9.0f / 15.0f); // "4"
        Six s(64);
        std::fill(s.ch[kL].begin(), s.ch[kL].end(), 1.0f);
        s.through(*r.fx, 64);
        std::vector<float> out;
        for (int32_t c = 0; c < kLfe; ++c)
            out.push_back(s.ch[c][63]);
        return out;
    };
    const std::vector<float> a = at(4.1), b = at(5.1), c = at(6.1), half = at(4.6);
    float apart = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i], b[i], 1e-4) << i;
        EXPECT_NEAR(a[i], c[i], 1e-4) << i;
        apart = std::max(apart, std::fabs(a[i] - half[i]));
    }
    EXPECT_GT(apart, 0.2f) << "half a quarter is half a turn";
}

// The free LFO: "Right" and "Left" at 1 Hz turn the left input around the
// ring in opposite directions, back where it started after one second.
TEST(StereoSurroundPan, AutoTurnsBothWays)
{
    const auto run = [](float autoValue) {
        Rig r;
        r.fx->setParameter(P::Auto, autoValue);
        r.fx->setParameter(P::Center, 0.999f);
        Six s(44100 + 512);
        std::fill(s.ch[kL].begin(), s.ch[kL].end(), 1.0f);
        s.through(*r.fx, 512);
        return s;
    };
    const Six right = run(1.0f), left = run(0.5f);
    // A quarter second in, "Right" has moved the left input toward R and
    // "Left" toward the rear.
    EXPECT_GT(right.ch[kR][11025], right.ch[kLs][11025]);
    EXPECT_GT(left.ch[kLs][11025] + left.ch[kRs][11025], left.ch[kR][11025]);
    const Measured still = measure<StereoSurroundPan>({{P::Center, 0.999f}});
    for (int32_t c = 0; c < kLfe; ++c) {
        EXPECT_NEAR(right.ch[c][44100], still.gains[kL][c], 0.02f) << c;
        EXPECT_NEAR(left.ch[c][44100], still.gains[kL][c], 0.02f) << c;
    }
}

} // namespace stereosurroundpan_test
