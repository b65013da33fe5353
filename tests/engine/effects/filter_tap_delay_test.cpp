// The filter tap delay: tap and feedback times against the master delay,
// the pitch shifter, the tap filters and their type switch, tap restart,
// the feedback-delay cross-fade, the 'Q2zz' limit, per-instance display
// types, a seeded sample-and-hold and changes from a second thread.
#include "DelayTestRig.h"
#include "EffectSignals.h"
#include "FilterTapDelay.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

namespace filter_tap_delay_test {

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

// Pitch mode, ModRate 0, no feedback: a 440 Hz sine comes back at 880 Hz
// for ModDepth 1 and at 220 Hz for 0 (within 1 %), unshifted at 0.5. The
// strongest line near the wanted pitch is found by a fine scan.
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
        // The head cross-fade modulates the level, which puts side lines
        // around the shifted pitch: the power-weighted centre of the lines
        // within 10 % of it is the pitch.
        double moment = 0.0, power = 0.0, strongest = 0.0;
        for (double f = 0.9 * c.hz; f <= 1.1 * c.hz; f += 0.5) {
            const double a = effecttest::amplitudeAt(l, f, 48000.0, 48000);
            moment += a * a * f;
            power += a * a;
            strongest = std::max(strongest, a);
        }
        EXPECT_NEAR(moment / power / c.hz, 1.0, 0.01) << moment / power;
        EXPECT_GT(strongest, 0.1);
        for (double other : {220.0, 440.0, 880.0}) {
            if (other != c.hz) {
                EXPECT_GT(strongest, 4.0 * effecttest::amplitudeAt(l, other, 48000.0, 48000)) << other;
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

// Resonance 0, cutoff 1 kHz: two octaves below, Lowpass passes (against the
// unfiltered tap) and Highpass cuts at least 18 dB; two octaves above, the
// reverse; Bandpass is loudest at the cutoff.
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
    for (double hz : {250.0, 4000.0}) {
        SCOPED_TRACE(hz);
        const double plain = gain(kFilterOff, hz);
        const double passing = gain(hz < 1000.0 ? kLowpass : kHighpass, hz);
        const double cutting = gain(hz < 1000.0 ? kHighpass : kLowpass, hz);
        EXPECT_NEAR(passing, plain, 3.0);
        EXPECT_LE(cutting, plain - 18.0);
    }
    double peak = -1000.0;
    int32_t peakAt = 0;
    for (int32_t k = -12; k <= 12; k += 2) {
        const double g = gain(kBandpass, 1000.0 * std::pow(2.0, k / 12.0));
        if (g > peak) {
            peak = g;
            peakAt = k;
        }
    }
    EXPECT_LE(std::abs(peakAt), 2) << "semitones from the cutoff";
    EXPECT_LE(gain(kBandpass, 250.0), peak - 10.0);
    EXPECT_LE(gain(kBandpass, 4000.0), peak - 10.0);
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

// A filter type change ramps the tap's level down and switches the type
// only once the level is below 0.01; then the level comes back. The output
// has no step.
TEST(FilterTapDelay, FilterTypeSwitchesOnlyAtNearZeroLevel)
{
    Rig rig;
    oneTap(rig, 0, kLowpass, {{F::tapRow(0, F::Pan), 0.5f}, {F::tapRow(0, F::Delay), 0.01f}});
    Signal l = effecttest::sine(200.0, 48000.0, 512 * 80, 0.5), r = l;
    const FilterTapState& tap = rig.fx->tapState(0);
    float steadyLevel = 0.0f, lastLevel = 0.0f, lowest = 1.0f;
    bool switched = false;
    for (int32_t b = 0; b < 80; ++b) {
        if (b == 20) {
            steadyLevel = tap.level;
            rig.fx->setParameter(F::tapRow(0, F::Filter), kHighpass);
        }
        float* ch[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        rig.fx->process(ch, ch, 512, &flags, 512 * b);
        if (b >= 20 && !switched) {
            if (tap.type == 3) {
                switched = true;
                EXPECT_LT(std::fabs(lastLevel), 0.01f) << "the level before the block that switched";
            } else {
                EXPECT_EQ(tap.type, 1) << b;
                EXPECT_LE(std::fabs(tap.level), std::fabs(lastLevel) + 1e-7f) << "falling " << b;
            }
        }
        if (b >= 20)
            lowest = std::min(lowest, std::fabs(tap.level));
        lastLevel = tap.level;
    }
    ASSERT_GT(steadyLevel, 0.1f);
    EXPECT_TRUE(switched);
    EXPECT_LT(lowest, 0.01f);
    EXPECT_GT(std::fabs(tap.level), 0.1f) << "the level came back";
    EXPECT_LT(delaytest::largestStep(l, 512 * 18, 512 * 80), 0.05f);
}

// A tap turned off runs down to level 0 and stops; turned on again it
// restarts from level 0 at its new delay, with no cross-fade from the old
// one: a click heard during the restart comes back only at the new delay.
TEST(FilterTapDelay, TapRestartsSilentlyAtItsNewDelayAfterZeroLevel)
{
    Rig rig;
    oneTap(rig, 0, kFilterOff, {{F::tapRow(0, F::Pan), 0.5f}, {F::tapRow(0, F::Delay), 0.1f}});
    const int32_t oldDelay = rig.fx->tapDelayTarget(0);
    rig.fx->setParameter(F::tapRow(0, F::On), 0.0f);
    rig.settle(80);
    EXPECT_EQ(rig.fx->tapState(0).level, 0.0f);
    EXPECT_TRUE(rig.fx->tapState(0).restart);
    // The click enters now; the tap comes back two blocks before its echo
    // at the old delay would sound.
    Signal l = delaytest::click((oldDelay * 6 / 512 + 1) * 512), r(l.size(), 0.0f);
    const int32_t back = (oldDelay / 512 - 2) * 512;
    ASSERT_GT(back, 0);
    rig.fx->setParameter(F::tapRow(0, F::Delay), 0.5f);
    const int32_t newDelay = rig.fx->tapDelayTarget(0);
    for (int32_t at = 0; at < int32_t(l.size()); at += 512) {
        if (at == back)
            rig.fx->setParameter(F::tapRow(0, F::On), 1.0f);
        float* ch[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        rig.fx->process(ch, ch, 512, &flags, at);
    }
    EXPECT_LT(delaytest::peak(l, 1, newDelay - 1), 1e-6f) << "nothing from the old delay";
    EXPECT_GT(delaytest::peak(l, newDelay, newDelay + 1), 0.1f);
    EXPECT_EQ(rig.fx->tapState(0).delayTo, newDelay);
    EXPECT_EQ(rig.fx->tapState(0).delayFrom, newDelay);
}

// A new feedback delay cross-fades the feedback read from the old time to
// the new one: a click recirculates at both times during the fade, partly at
// each, and only at the new time afterwards.
TEST(FilterTapDelay, FeedbackDelayChangeCrossFades)
{
    const float d3000 = float(std::log(1.25) / std::log(80.0)); // 3000 samples, free
    Rig rig;
    oneTap(rig, 0, kFilterOff,
           {{F::tapRow(0, F::Pan), 0.5f}, {F::tapRow(0, F::Delay), 0.0f}, {F::Feedback, 0.5f},
            {F::FeedbackDelay, d3000}});
    ASSERT_EQ(rig.fx->feedbackDelayTarget(), 3000);
    // The direct click and one recirculation at full weight, for scale.
    Signal l = delaytest::click(8192), r = l;
    rig.run(l, r);
    const float direct = l[0], echo = l[3000];
    ASSERT_GT(direct, 0.1f);
    ASSERT_GT(echo, 0.1f * direct);
    rig.settle(120);

    l = delaytest::click(8192);
    r = l;
    for (int32_t at = 0; at < 8192; at += 512) {
        if (at == 1024)
            rig.fx->setParameter(F::FeedbackDelay, 0.0f); // 2400 samples
        float* ch[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        rig.fx->process(ch, ch, 512, &flags, at);
    }
    const float atNew = l[2400], atOld = l[3000];
    EXPECT_GT(atNew, 0.1f * echo);
    EXPECT_LT(atNew, 0.95f * echo);
    EXPECT_GT(atOld, 0.05f * echo);
    EXPECT_LT(atOld, 0.9f * echo);
    rig.settle(120);

    l = delaytest::click(8192);
    r = l;
    rig.run(l, r);
    EXPECT_NEAR(l[2400], echo, 0.02f * echo);
    EXPECT_LT(std::fabs(l[3000]), 0.01f * echo) << "only the low cut's tail";
}

// Parameters change on another thread while this one runs blocks (run under
// ThreadSanitizer): filter types, modes, delays and feedback all move.
TEST(FilterTapDelay, ParameterChangesFromAnotherThread)
{
    Rig rig;
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        zel::Random15 random(41);
        while (!stop.load(std::memory_order_relaxed)) {
            const int32_t index = int32_t(random.next() % uint32_t(F::kParameterCount));
            rig.fx->setParameter(index, random.nextUnit());
            rig.fx->getParameterDescriptor(index);
            if (random.next() % 64 == 0)
                rig.fx->setProperty(zel::fourCC("Q2zz"), nullptr, 0);
        }
    });
    Signal l = effecttest::noise(512 * 300, 5), r = l;
    rig.run(l, r);
    stop.store(true);
    editor.join();
    for (float v : l)
        ASSERT_TRUE(std::isfinite(v));
}

} // namespace filter_tap_delay_test
