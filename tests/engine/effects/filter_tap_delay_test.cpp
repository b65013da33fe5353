// The filter tap delay: tap and feedback times against the master delay,
// the pitch shifter, the tap filters, the 'Q2zz' limit, per-instance
// display types and a seeded sample-and-hold.
#include "DelayTestRig.h"
#include "EffectSignals.h"
#include "FilterTapDelay.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Zel::Q2;
using delaytest::DelayRig;
using delaytest::Signal;

namespace {

using Rig = DelayRig<FilterTapDelay>;
using F = FilterTapDelay;

constexpr float kFilterOff = 0.0f, kLowpass = 1.0f / 3.0f, kBandpass = 2.0f / 3.0f, kHighpass = 1.0f;

// Free, no feedback, fully wet, only `tap` sounding with its filter `filter`.
void oneTap(Rig& rig, int32_t tap, float filter, std::initializer_list<std::pair<int32_t, float>> more = {})
{
    rig.fx->setParameter(F::Sync, 0.0f);
    rig.fx->setParameter(F::Feedback, 0.0f);
    rig.fx->setParameter(F::Mix, 1.0f);
    for (int32_t t = 0; t < F::kTaps; ++t) {
        rig.fx->setParameter(F::tapRow(t, F::On), t == tap ? 1.0f : 0.0f);
        rig.fx->setParameter(F::tapRow(t, F::Filter), filter);
    }
    for (auto [index, value] : more)
        rig.fx->setParameter(index, value);
    rig.fx->prepare(&rig.info);
    rig.settle(20);
}

// Gain of the wet path for a sine at `hz`, measured after a second.
double gainAt(Rig& rig, double hz)
{
    Signal l = effecttest::sine(hz, 48000.0, 96000, 0.5), r = l;
    rig.run(l, r);
    return effecttest::amplitudeAt(l, hz, 48000.0, 60000) / 0.5;
}

} // namespace

TEST(FilterTapDelay, UnfilteredTapsReturnAtTheirShareOfTheMaster)
{
    const float master = 0.5f;
    const double base = 0.05 * std::exp(std::log(80.0) * master) * 48000.0;
    for (int32_t tap = 0; tap < F::kTaps; ++tap) {
        SCOPED_TRACE(tap + 1);
        Rig rig;
        oneTap(rig, tap, kFilterOff, {{F::MasterDelay, master}});
        const float share = rig.fx->getParameter(F::tapRow(tap, F::Delay));
        const int32_t expected = int32_t(float(share) * float(base));
        Signal l = delaytest::click(expected + 4000), r(l.size(), 0.0f);
        rig.run(l, r);
        const int32_t left = delaytest::firstAbove(l, 1e-3f, 1), right = delaytest::firstAbove(r, 1e-3f, 1);
        EXPECT_EQ(std::max(left, right), expected);
    }
}

TEST(FilterTapDelay, LinkedFeedbackDelayFollowsTheMaster)
{
    struct Case {
        float sync;
        float master;
    };
    for (const Case c : {Case{0.0f, 0.2f}, Case{0.0f, 0.9f}, Case{1.0f, 0.3f}, Case{1.0f, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << "sync " << c.sync << " master " << c.master);
        Rig rig;
        rig.preset({{F::Sync, c.sync}, {F::MasterDelay, c.master}, {F::FeedbackDelay, 1.0f}});
        EXPECT_EQ(rig.fx->feedbackDelayTarget(), int32_t(rig.fx->baseDelay()));
        rig.fx->setParameter(F::MasterDelay, c.master * 0.5f);
        EXPECT_EQ(rig.fx->feedbackDelayTarget(), int32_t(rig.fx->baseDelay()));
    }
    // Not linked: its own time.
    Rig rig;
    rig.preset({{F::Sync, 0.0f}, {F::FeedbackDelay, 0.0f}});
    EXPECT_EQ(rig.fx->feedbackDelayTarget(), int32_t(0.05f * 48000.0f));
}

TEST(FilterTapDelay, SyncedDelaysAreHalvedToFourSecondsAndKeptWithoutTempo)
{
    Rig slow(48000.0f, 512, 20.0); // 8/4 at 20 bpm is 24 s
    slow.preset({{F::Sync, 1.0f}, {F::MasterDelay, 1.0f}, {F::FeedbackDelay, 16.0f / 17.0f}});
    EXPECT_FLOAT_EQ(slow.fx->baseDelay(), 3.0f * 48000.0f);
    EXPECT_EQ(slow.fx->feedbackDelayTarget(), 3 * 48000);

    Rig rig;
    rig.preset({{F::Sync, 1.0f}, {F::MasterDelay, 0.5f}});
    const float before = rig.fx->baseDelay();
    EXPECT_GT(before, 0.0f);
    rig.info.setTempo(0.0);
    rig.fx->transportChanged(zelPlugin::kTransportTempoChanged, 0.0);
    rig.fx->setParameter(F::MasterDelay, 0.9f);
    EXPECT_EQ(rig.fx->baseDelay(), before);
}

TEST(FilterTapDelay, PitchModeShiftsASineByAnOctave)
{
    struct Case {
        float depth;
        double hz;
    };
    for (const Case c : {Case{1.0f, 880.0}, Case{0.0f, 220.0}, Case{0.5f, 440.0}}) {
        SCOPED_TRACE(c.depth);
        Rig rig;
        oneTap(rig, 0, kFilterOff,
               {{F::ModMode, 1.0f}, {F::ModRate, 0.0f}, {F::ModDepth, c.depth}, {F::tapRow(0, F::Pan), 0.5f}});
        Signal l = effecttest::sine(440.0, 48000.0, 96000, 0.5), r = l;
        rig.run(l, r);
        const double wanted = effecttest::amplitudeAt(l, c.hz, 48000.0, 48000);
        for (double other : {220.0, 440.0, 880.0}) {
            if (other != c.hz) {
                EXPECT_GT(wanted, 4.0 * effecttest::amplitudeAt(l, other, 48000.0, 48000)) << other;
            }
        }
    }
}

TEST(FilterTapDelay, UnmodulatedLineCarriesTheOppositePolarityOfModeOff)
{
    Signal out[2];
    const float modes[2] = {0.0f, 0.2f}; // Off, Sine
    for (int32_t m = 0; m < 2; ++m) {
        Rig rig;
        oneTap(rig, 0, kFilterOff, {{F::ModMode, modes[m]}, {F::ModRate, 0.7f}, {F::ModDepth, 0.5f}});
        out[m] = effecttest::noise(20000, 7);
        Signal r = out[m];
        rig.run(out[m], r);
    }
    double worst = 0.0, loudest = 0.0;
    for (size_t i = 0; i < out[0].size(); ++i) {
        worst = std::max(worst, double(std::fabs(out[0][i] + out[1][i])));
        loudest = std::max(loudest, double(std::fabs(out[0][i])));
    }
    EXPECT_GT(loudest, 0.05);
    EXPECT_LT(worst, 1e-5);
}

TEST(FilterTapDelay, TapFiltersPassAndCutTwoOctavesAway)
{
    const float cutoff = float(std::log(25.0) / std::log(400.0)); // 1000 Hz on 40..16000
    auto gain = [&](float filter, double hz) {
        Rig rig;
        oneTap(rig, 0, filter,
               {{F::tapRow(0, F::Cutoff), cutoff}, {F::tapRow(0, F::Reso), 0.0f}, {F::tapRow(0, F::Pan), 0.5f},
                {F::tapRow(0, F::Delay), 0.01f}});
        return effecttest::toDb(gainAt(rig, hz));
    };
    EXPECT_GE(gain(kLowpass, 250.0) - gain(kLowpass, 4000.0), 18.0);
    EXPECT_GE(gain(kHighpass, 4000.0) - gain(kHighpass, 250.0), 18.0);
    const double peak = gain(kBandpass, 1000.0);
    EXPECT_GT(peak, gain(kBandpass, 500.0));
    EXPECT_GT(peak, gain(kBandpass, 2000.0));
}

TEST(FilterTapDelay, FadeOutPropertyLimitsOnlyHighFeedback)
{
    struct Case {
        float feedback;
        float limited;
    };
    for (const Case c : {Case{1.0f, 0.9f}, Case{0.95f, 0.9f}, Case{0.5f, 0.5f}}) {
        Rig rig;
        rig.fx->setParameter(F::Feedback, c.feedback);
        EXPECT_TRUE(rig.fx->setProperty(zel::fourCC("Q2zz"), nullptr, 0));
        EXPECT_FLOAT_EQ(rig.fx->feedbackTargetValue(), c.limited);
    }
    Rig rig;
    EXPECT_FALSE(rig.fx->setProperty(zel::fourCC("Q2yy"), nullptr, 0));
}

TEST(FilterTapDelay, DisplayTypesBelongToEachInstance)
{
    Rig synced, free;
    synced.preset({{F::Sync, 1.0f}, {F::ModMode, 1.0f}});
    free.preset({{F::Sync, 0.0f}});
    int32_t options = 0;
    synced.fx->getParameterDescriptor(F::MasterDelay)->type->getStrings(&options);
    EXPECT_EQ(options, 17);
    synced.fx->getParameterDescriptor(F::FeedbackDelay)->type->getStrings(&options);
    EXPECT_EQ(options, 18);
    options = 0;
    free.fx->getParameterDescriptor(F::MasterDelay)->type->getStrings(&options);
    EXPECT_EQ(options, 0);

    char text[32], unit[32];
    const qxParameterType* fbk = free.fx->getParameterDescriptor(F::FeedbackDelay)->type;
    fbk->getValueText(text, sizeof text, 0.995f);
    fbk->getUnitText(unit, sizeof unit, 0.995f);
    EXPECT_STREQ(text, "Linked");
    EXPECT_STREQ(unit, "");
    fbk->getUnitText(unit, sizeof unit, 0.0f);
    EXPECT_STREQ(unit, "ms");
    const qxParameterType* master = free.fx->getParameterDescriptor(F::MasterDelay)->type;
    master->getValueText(text, sizeof text, 0.567f);
    master->getUnitText(unit, sizeof unit, 0.567f);
    EXPECT_STREQ(text, "600");
    EXPECT_STREQ(unit, "ms");

    const qxParameterType* pitch = synced.fx->getParameterDescriptor(F::ModDepth)->type;
    pitch->getValueText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "+12.00");
    const qxParameterType* percent = free.fx->getParameterDescriptor(F::ModDepth)->type;
    EXPECT_NE(percent, pitch);
}

TEST(FilterTapDelay, SampleAndHoldInstancesFedAlikeMatch)
{
    Signal out[2];
    for (Signal& o : out) {
        Rig rig;
        oneTap(rig, 0, kFilterOff, {{F::ModMode, 0.6f}, {F::ModRate, 0.9f}, {F::ModDepth, 0.9f}});
        o = effecttest::noise(48000, 3);
        Signal r = o;
        rig.run(o, r);
    }
    EXPECT_EQ(out[0], out[1]);
    EXPECT_GT(delaytest::peak(out[0], 0, 48000), 0.05f);
}
