// The five-tap delay on its own stream: where and how loud each tap and
// its repeats come back, the From/To routing, the master delay's limits,
// the tap fades, the presets and the delay display type.
#include "DelayTestRig.h"
#include "MultiTapDelay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace multitap_delay_test {

using namespace Zel::Q2;
using delaytest::DelayRig;
using delaytest::Signal;

namespace {

using Rig = DelayRig<MultiTapDelay>;
// Per-side gain expected for a centred tap, about 1/√2. A centred arrival has g × kCentre on each
// side, while a hard-panned one has g on one side only.
constexpr float kCentre = 0.70711f;
// The wet gain at Mix x is (2x − x²) × 0.6675. At x = 0.25 that is 0.4375 × 0.6675 = 0.29203, and
// at x = 1 it is 0.6675. The dry levels the tests expect at Mix 0, 0.25 and 1 are 1, 0.9375 and 0,
// which fit 1 − x².
constexpr float kWetAtDefaultMix = 0.29203f; // (2 x - x²) 0.6675 at x = 0.25

// Free master of 1 s (48000 frames), the input faded in.
void makeFree(Rig& rig, std::initializer_list<std::pair<int32_t, float>> more = {})
{
    // Sync goes off first, so the extra values, Delay included, are read on the free scale.
    rig.fx->setParameter(MultiTapDelay::Sync, 0.0f);
    for (auto [index, value] : more)
        rig.fx->setParameter(index, value);
    // prepare comes after the values, and settle comes after prepare, because prepare starts the
    // input fade-in.
    rig.fx->prepare(&rig.info);
    rig.settle();
}

void onlyTaps(Rig& rig, std::initializer_list<int32_t> on)
{
    // Each tap owns four consecutive parameters starting at Tap1 (on, delay, level, pan), so Tap1
    // + 4t is tap t's switch.
    for (int32_t t = 0; t < MultiTapDelay::kTaps; ++t) {
        bool wanted = false;
        for (int32_t o : on)
            wanted = wanted || o == t;
        // Taps that are not listed are switched off, not left as they were.
        rig.fx->setParameter(MultiTapDelay::Tap1 + 4 * t, wanted ? 1.0f : 0.0f);
    }
}

std::string text(const qxParameterDescriptor* d, float x)
{
    // Both buffers start zeroed, so the strings are terminated even if a type writes nothing.
    char value[32] = {}, unit[16] = {};
    d->type->getValueText(value, sizeof value, x);
    d->type->getUnitText(unit, sizeof unit, x);
    return std::string(value) + " " + unit;
}

} // namespace

TEST(MultiTapDelay, DefaultTapsReturnAnImpulseAtTheirFramesWithTheirPans)
{
    Rig rig;
    makeFree(rig);
    Signal l = delaytest::click(100000), r(l.size(), 0.0f);
    rig.run(l, r);
    EXPECT_NEAR(l[0], 0.9375f, 1e-6f); // dry at Mix 0.25
    // Searching from frame 1, the first frame above 1e-3 is tap 1 at 0.25 × 48000 = 12000.
    EXPECT_EQ(delaytest::firstAbove(l, 1e-3f, 1), 12000);

    struct Arrival {
        int32_t frame;
        float left, right;
    };
    const float g = kWetAtDefaultMix;
    // The frames are tap delays of 0.25, 0.375, 0.625, 0.75 and 1 times the 48000-frame master.
    // Taps 3 and 4 are panned hard left and hard right; the others are centred.
    const Arrival arrivals[] = {
        {12000, g * kCentre, g * kCentre}, {18000, g * kCentre, g * kCentre}, {30000, g, 0.0f},
        {36000, 0.0f, g},                  {48000, g * kCentre, g * kCentre},
    };
    for (const Arrival& a : arrivals) {
        SCOPED_TRACE(a.frame);
        const size_t at = size_t(a.frame);
        // Each arrival is measured as the jump between neighbouring frames. The frame before it
        // must be flat, so nothing earlier is mistaken for the arrival.
        EXPECT_NEAR(l[at] - l[at - 1], a.left, 2e-3f);
        EXPECT_NEAR(r[at] - r[at - 1], a.right, 2e-3f);
        EXPECT_LT(std::fabs(l[at - 1] - l[at - 2]), 1e-4f);
    }
    // Tap 5 feeds back into the input: every tap comes again a second later.
    for (const Arrival& a : arrivals) {
        SCOPED_TRACE(a.frame);
        const size_t at = size_t(a.frame), again = at + 48000;
        // The hard-right tap 4 is measured on the right channel, and every other tap on the left.
        const float direct = a.left != 0.0f ? l[at] - l[at - 1] : r[at] - r[at - 1];
        const float repeat = a.left != 0.0f ? l[again] - l[again - 1] : r[again] - r[again - 1];
        // Each repeat must come back at 0.495 of its direct level, within 1 %.
        EXPECT_NEAR(repeat / direct, 0.495f, 0.495f * 0.01f);
    }
}

TEST(MultiTapDelay, MixSetsDryAndWetLevels)
{
    struct Case {
        float mix, dry, tap1;
    };
    // Mix 0 leaves only the dry click. Mix 1 removes the click and brings tap 1 back centred, at
    // the full wet gain of 0.6675.
    for (const Case c : {Case{0.0f, 1.0f, 0.0f}, Case{1.0f, 0.0f, 0.6675f * kCentre}}) {
        SCOPED_TRACE(c.mix);
        Rig rig;
        makeFree(rig, {{MultiTapDelay::Mix, c.mix}});
        Signal l = delaytest::click(13000), r(l.size(), 0.0f);
        rig.run(l, r);
        EXPECT_NEAR(l[0], c.dry, 1e-6f);
        EXPECT_NEAR(l[12000] - l[11999], c.tap1, 1e-3f);
        if (c.tap1 == 0.0f) {
            EXPECT_LT(delaytest::peak(l, 1, 13000), 1e-6f);
        }
    }
}

// From "Tap 1" into "Tap 3" forms no loop: the fed-back signal lands behind
// tap 3, so only the taps beyond it hear it.
TEST(MultiTapDelay, FeedbackInsertedAtATapReachesOnlyLaterTaps)
{
    for (int32_t tap = 0; tap < MultiTapDelay::kTaps; ++tap) {
        SCOPED_TRACE(tap + 1);
        Rig rig;
        rig.fx->setParameter(MultiTapDelay::From, 0.0f); // Tap 1
        rig.fx->setParameter(MultiTapDelay::To, 0.6f);   // Tap 3
        onlyTaps(rig, {tap});
        makeFree(rig);
        int32_t size = -1;
        // This routing forms no loop, so the loop property answers with null.
        EXPECT_EQ(rig.fx->getProperty(MultiTapDelay::kLoopProperty, &size), nullptr);
        Signal l = delaytest::click(100000), r = delaytest::click(100000);
        rig.run(l, r);
        // The tap's own arrival frame is its delay value times the 48000-frame free master.
        const int32_t direct = int32_t(rig.fx->getParameter(MultiTapDelay::Tap1Delay + 4 * tap) * 48000.0f);
        float elsewhere = 0.0f;
        // Only samples more than 64 frames from that arrival are counted, on both channels, since
        // both inputs carry the click.
        for (int32_t i = 1; i < 100000; ++i)
            if (std::abs(i - direct) > 64)
                elsewhere = std::max({elsewhere, std::fabs(l[size_t(i)]), std::fabs(r[size_t(i)])});
        // Only taps 4 and 5 (indices 3 and 4) lie beyond the insertion point at tap 3, so only
        // they produce repeats.
        if (tap >= 3)
            EXPECT_GT(elsewhere, 0.05f);
        else
            EXPECT_LT(elsewhere, 5e-3f);
    }
    Rig loop;
    int32_t size = 0;
    // With default values the loop property is present and reports a size of 4.
    EXPECT_NE(loop.fx->getProperty(MultiTapDelay::kLoopProperty, &size), nullptr);
    EXPECT_EQ(size, 4);
}

TEST(MultiTapDelay, ShortestFreeDelayIsFourHundredMicroseconds)
{
    Rig rig;
    onlyTaps(rig, {4});
    makeFree(rig, {{MultiTapDelay::Delay, 0.0f}});
    // Delay 0 gives the shortest free master: 0.0004 s × 48000 = 19.2 frames. Tap 5 alone sits at
    // the whole master, and the first frame above the threshold is 19.
    EXPECT_NEAR(rig.fx->baseDelay(), 0.0004f * 48000.0f, 1e-3f);
    Signal l = delaytest::click(4000), r(l.size(), 0.0f);
    rig.run(l, r);
    EXPECT_EQ(delaytest::firstAbove(l, 1e-3f, 1), 19);
}

TEST(MultiTapDelay, SyncedDelayIsHalvedUntilItFitsFourSeconds)
{
    struct Case {
        double bpm;
        float delay;
        float frames;
        bool fits;
    };
    // At 120 BPM a whole note is 2 s, or 96000 frames. At 30 BPM it is 8 s, halved once to 4 s
    // (192000 frames). At 20 BPM it is 12 s, halved twice to 3 s (144000 frames). The fits
    // property is present only when no halving was needed.
    const Case cases[] = {
        {120.0, 1.0f, 96000.0f, true},   // a whole note, 2 s
        {120.0, 0.5f, 48000.0f, true},   // 8 sixteenths
        {30.0, 1.0f, 192000.0f, false},  // 8 s halved once
        {20.0, 1.0f, 144000.0f, false},  // 12 s halved twice
        {0.0, 1.0f, 48000.0f, true},     // no tempo: the delay stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        Rig rig(48000.0f, 512, 120.0);
        // Delay 0.5 at 120 BPM first sets a base of 48000 frames, which the no-tempo case expects
        // to stay unchanged.
        rig.fx->setParameter(MultiTapDelay::Delay, 0.5f);
        rig.info.setTempo(c.bpm);
        rig.fx->setParameter(MultiTapDelay::Delay, c.delay);
        EXPECT_FLOAT_EQ(rig.fx->baseDelay(), c.frames);
        int32_t size = 0;
        EXPECT_EQ(rig.fx->getProperty(MultiTapDelay::kFitsProperty, &size) != nullptr, c.fits);
    }
    // A tempo change through the transport recomputes the synced taps.
    Rig rig(48000.0f, 512, 120.0);
    onlyTaps(rig, {4});
    // At 60 BPM the default master of 8 sixteenths lasts 2 s, so tap 5 arrives at 96000 frames.
    // The tempo reaches the effect through transportChanged before prepare.
    rig.info.setTempo(60.0);
    rig.fx->transportChanged(0, 60.0);
    rig.fx->prepare(&rig.info);
    rig.settle();
    Signal l = delaytest::click(100000), r(l.size(), 0.0f);
    rig.run(l, r);
    EXPECT_EQ(delaytest::firstAbove(l, 1e-3f, 1), 96000);
}

TEST(MultiTapDelay, PanOnlyChangeCrossfadesTheTap)
{
    Rig rig;
    onlyTaps(rig, {0});
    // Tap 1 is panned hard left, so the right channel stays near silent before the change.
    makeFree(rig, {{MultiTapDelay::Tap1Pan, 0.0f}});
    Signal l = effecttest::sine(500.0, 48000.0, 30000), r(l.size(), 0.0f);
    rig.run(l, r);
    const float before = delaytest::peak(r, 13000, 30000);
    EXPECT_LT(before, 1e-3f);
    rig.fx->setParameter(MultiTapDelay::Tap1Pan, 1.0f);
    // A pan-only change starts no tap fade, as the flag read right after setParameter shows.
    EXPECT_FALSE(rig.fx->tapFading(0));
    Signal l2 = effecttest::sine(500.0, 48000.0, 512 * 12), r2(l2.size(), 0.0f);
    rig.run(l2, r2);
    const float full = delaytest::peak(r2, 512 * 8, 512 * 12);
    const float first = delaytest::peak(r2, 0, 512);
    EXPECT_NEAR(full, kWetAtDefaultMix, 0.01f);
    // The first block must land between 5 % and 60 % of the settled level, so the pan moves across
    // that block instead of jumping. The step check keeps every sample-to-sample change below
    // 0.05.
    EXPECT_GT(first, 0.05f * full);
    EXPECT_LT(first, 0.6f * full);
    EXPECT_LT(delaytest::largestStep(r2, 0, 512 * 12), 0.05f);
}

TEST(MultiTapDelay, PresetIsAnsweredAsARecordAndChangesNoTap)
{
    Rig rig;
    rig.fx->setParameter(MultiTapDelay::Preset, 2.0f / 16.0f); // "Ping Pong"
    // Picking a preset leaves every parameter from Tap1 up to, but not including, Preset at its
    // table default.
    for (int32_t i = MultiTapDelay::Tap1; i < MultiTapDelay::Preset; ++i)
        EXPECT_EQ(rig.fx->getParameter(i), MultiTapDelay::parameterTable()[i].defaultValue) << i;
    int32_t size = 0;
    // The preset's values come back as a float row through the preset property instead of being
    // applied.
    const float* row = static_cast<const float*>(rig.fx->getProperty(MultiTapDelay::kPresetProperty, &size));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(size, 80);
    const float pingPong[8] = {1, 0.5f, 1, 0, 1, 1, 1, 1};
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(row[i], pingPong[i]) << i;
    // The first eight entries follow the ping-pong pattern, and the ninth is 0.
    EXPECT_EQ(row[8], 0.0f);
}

TEST(MultiTapDelay, InputFadesInAfterPrepare)
{
    Rig rig;
    makeFree(rig);
    // A second prepare after makeFree's settle restarts the fade-in. Tap 1 at frame 12000 then
    // stays below 0.01 instead of about 0.29203 × 0.70711 ≈ 0.2065.
    rig.fx->prepare(&rig.info);
    Signal l = delaytest::click(13000), r(l.size(), 0.0f);
    rig.run(l, r);
    EXPECT_LT(l[12000] - l[11999], 0.01f);
}

TEST(MultiTapDelayType, TextsOfMasterAndTapDelays)
{
    Rig rig;
    MultiTapDelay& fx = *rig.fx;
    // When synced, the master at 0.5 reads 8 sixteenths, and a tap at 0.25 reads a quarter of it:
    // 2 sixteenths.
    EXPECT_EQ(text(fx.getParameterDescriptor(MultiTapDelay::Delay), 0.5f), "8.00 /16th");
    EXPECT_EQ(text(fx.getParameterDescriptor(MultiTapDelay::Tap1Delay), 0.25f), "2.00 /16th");
    fx.setParameter(MultiTapDelay::Sync, 0.0f);
    const qxParameterDescriptor* master = fx.getParameterDescriptor(MultiTapDelay::Delay);
    // When free, the master lasts 4x² seconds: 0.5 gives 1 s, and 0.1 gives 0.04 s, shown as 40
    // ms. The tap at 0.25 is a quarter of 1 s.
    EXPECT_EQ(text(master, 0.5f), "1.00 s");
    EXPECT_EQ(text(master, 0.1f), "40 ms");
    EXPECT_EQ(text(fx.getParameterDescriptor(MultiTapDelay::Tap1Delay), 0.25f), "250 ms");

    struct Typed {
        const char* text;
        float seconds;
    };
    // Typed text maps back through the same 4x² curve. "500" reads as 0.5 s and "2" as 2 s, while
    // "-3" and "9000" are held to 0 and 4 s.
    for (const Typed t : {Typed{"500", 0.5f}, Typed{"2", 2.0f}, Typed{"-3", 0.0f}, Typed{"9000", 4.0f}}) {
        SCOPED_TRACE(t.text);
        const float x = master->type->getValueFromText(t.text, 0.5f);
        EXPECT_NEAR(x * x * 4.0f, t.seconds, 1e-5f);
    }
    // Text that holds no number returns the fallback value passed in.
    EXPECT_EQ(master->type->getValueFromText("none", 0.3f), 0.3f);
}

// Each instance shows its own scale, whatever the other asked for last.
TEST(MultiTapDelayType, InstancesKeepTheirOwnScales)
{
    Rig synced, free;
    free.fx->setParameter(MultiTapDelay::Sync, 0.0f);
    const qxParameterDescriptor* a = synced.fx->getParameterDescriptor(MultiTapDelay::Delay);
    const qxParameterDescriptor* b = free.fx->getParameterDescriptor(MultiTapDelay::Delay);
    EXPECT_EQ(text(a, 0.5f), "8.00 /16th");
    EXPECT_EQ(text(b, 0.5f), "1.00 s");
}

} // namespace multitap_delay_test
