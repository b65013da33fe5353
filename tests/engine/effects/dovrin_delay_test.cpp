/*
 * Tests DovrinDelay through DelayRig at 48 kHz: echo times in stereo and ping-pong modes, input
 * passing unchanged at Mix 0, All Sound Off keeping the line while the clear property empties it,
 * synced time that stays put when the tempo is unusable, and a click-free mode switch. secondDelay
 * builds and settles the shared preset most tests start from.
 */
#include "DelayTestRig.h"
#include "DovrinDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace dovrin_delay_test {

using namespace Zel::Q2;
using namespace delaytest;

namespace {

using D = DovrinDelay;

// Plain Time of 1000 ms, free, fully wet, a little feedback.
std::unique_ptr<DelayRig<D>> secondDelay(bool pingPong)
{
    auto rig = std::make_unique<DelayRig<D>>();
    rig->preset({{D::Mode, pingPong ? 1.0f : 0.0f}, {D::Sync, 0.0f}, {D::Time, squaredTime(1000.0f)},
                 {D::Feedback, 0.5f}, {D::LowCut, 0.0f}, {D::HighCut, 1.0f}, {D::Mix, 1.0f}});
    rig->settle();
    return rig;
}

} // namespace

TEST(DovrinDelay, StereoEchoesAlternateSidesEveryHalfDelay)
{
    auto rig = secondDelay(false);
    Signal l = click(100000), r(100000, 0.0f);
    rig->run(l, r);
    // A click on the left alone returns on the right about 24000 frames later, half the 1 s delay,
    // then on the left at about 48000.
    EXPECT_NEAR(firstAbove(r, 1e-2f, 1), 23999, 1);
    EXPECT_NEAR(firstAbove(l, 1e-2f, 1), 47999, 1);
    // Searching from 30000 skips past the first right echo.
    EXPECT_NEAR(firstAbove(r, 1e-2f, 30000), 71999, 2) << "and on, side by side";
}

TEST(DovrinDelay, PingPongRepeatsLeftEveryDelayAndRightHalfADelayEarlier)
{
    for (bool fromLeft : {true, false}) {
        SCOPED_TRACE(fromLeft);
        auto rig = secondDelay(true);
        Signal l = fromLeft ? click(150000) : Signal(150000, 0.0f);
        Signal r = fromLeft ? Signal(150000, 0.0f) : click(150000);
        rig->run(l, r);
        // From either side, the first echo lands on the right at exactly 24000; each later search
        // starts past the echo before it, and echoes follow 24000 frames apart.
        EXPECT_EQ(firstAbove(r, 1e-2f, 1), 24000);
        EXPECT_EQ(firstAbove(l, 1e-2f, 1), 48000);
        EXPECT_EQ(firstAbove(r, 1e-2f, 30000), 72000);
        EXPECT_EQ(firstAbove(l, 1e-2f, 50000), 96000);
        EXPECT_EQ(firstAbove(r, 1e-2f, 80000), 120000);
        EXPECT_EQ(firstAbove(l, 1e-2f, 100000), 144000);
    }
}

TEST(DovrinDelay, MixZeroPassesTheInput)
{
    DelayRig<D> rig;
    rig.settle();
    Signal l = effecttest::noise(60000, 1), r = effecttest::noise(60000, 2);
    const Signal inL = l, inR = r;
    rig.run(l, r);
    EXPECT_EQ(l, inL);
    EXPECT_EQ(r, inR);
}

TEST(DovrinDelay, AllSoundOffKeepsTheLineAndPropertyEightClearsIt)
{
    struct Case {
        const char* name;
        bool property;
        uint8_t status;
        bool echo;
    };
    // All Sound Off is status 0xB0 with controller 120; kClearProperty is the property eight named
    // in the test.
    const Case cases[] = {
        {"All Sound Off", false, 0xB0, true},
        {"property 8", true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = secondDelay(true);
        Signal l = click(2048), r(2048, 0.0f);
        rig->run(l, r);
        if (c.property) {
            EXPECT_TRUE(rig->fx->setProperty(D::kClearProperty, nullptr, 0));
        } else {
            const uint8_t bytes[3] = {c.status, 120, 0};
            EXPECT_TRUE(rig->fx->midiEvent(bytes, 0, 0));
        }
        EXPECT_FALSE(rig->fx->setProperty(9, nullptr, 0));
        Signal a(30000, 0.0f), b(30000, 0.0f);
        rig->run(a, b);
        // Ping-pong from a left click puts the first echo on the right at 24000, inside these
        // 30000 frames, so a peak above 0.1 shows the line survived.
        EXPECT_EQ(peak(b, 0, 30000) > 0.1f, c.echo);
    }
}

TEST(DovrinDelay, AllSoundOffRestartsTheFiltersAndStopsTheTail)
{
    auto rig = secondDelay(false);
    rig->fx->setParameter(D::LowCut, 1.0f);
    rig->settle(2);
    Signal l(4096, 0.5f), r(4096, 0.5f); // the low cut's state charges
    rig->run(l, r);
    const uint8_t bytes[3] = {0xB0, 120, 0};
    rig->fx->midiEvent(bytes, 0, 0);
    Signal a(512, 0.0f), b(512, 0.0f);
    float* channels[2] = {a.data(), b.data()};
    // The input-silent flag goes in, and the output-silent flag must come back on the first block
    // after the message.
    uint32_t flags = zelPlugin::kProcessInputSilent;
    rig->fx->process(channels, channels, 512, &flags, 0);
    EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent) << "the tail counter was reset";
}

TEST(DovrinDelay, SyncedTimeIsTwiceTheNoteAndHalvedToFitTheLine)
{
    DelayRig<D> rig(48000.0f, 512, 60.0);
    // No feedback, so only the first echo is looked for.
    rig.preset({{D::Mode, 0.0f}, {D::Time, 1.0f}, {D::Feedback, 0.0f}, {D::Mix, 1.0f}});
    rig.settle();
    // "8/4" = 16 eighths = 8 s: b = 16 quarters (16 s) halved to 8 s; echoes every 4 s.
    Signal l = click(200000), r(200000, 0.0f);
    rig.run(l, r);
    EXPECT_NEAR(firstAbove(r, 1e-2f, 1), 192000, 1);
    // NaN samples per quarter gives no usable tempo; the echo must still come at 192000 frames.
    rig.info.setSamplesPerQuarter(std::numeric_limits<double>::quiet_NaN());
    rig.fx->transportChanged(0, 0.0);
    rig.settle(2);
    Signal c = click(200000), d(200000, 0.0f);
    rig.run(c, d);
    EXPECT_NEAR(firstAbove(d, 1e-2f, 1), 192000, 1) << "no usable tempo: the delay stays";
    int32_t options = 0;
    // Synced, the Time row lists 20 options; once Sync is 0 its type gives no strings, so the
    // row's type follows the switch at once.
    rig.fx->getParameterDescriptor(D::Time)->type->getStrings(&options);
    EXPECT_EQ(options, 20);
    rig.fx->setParameter(D::Sync, 0.0f);
    EXPECT_EQ(rig.fx->getParameterDescriptor(D::Time)->type->getStrings(&options), nullptr);
}

TEST(DovrinDelay, ModeSwitchCrossfadesWithoutAClick)
{
    auto rig = secondDelay(false);
    rig->fx->setParameter(D::Mix, 0.5f);
    const int32_t frames = 96000;
    Signal l = effecttest::sine(330.0, 48000.0, frames, 0.5), r = l;
    rig->run(l, r);
    // sineStep is the largest change per sample of a 0.5-amplitude 330 Hz sine at 48 kHz, about
    // 0.0216; after each mode switch, steps must stay under four times that.
    const float sineStep = float(0.5 * 2.0 * effecttest::kPi * 330.0 / 48000.0);
    for (float mode : {1.0f, 0.0f}) {
        Signal a = effecttest::sine(330.0, 48000.0, frames, 0.5), b = a;
        rig->fx->setParameter(D::Mode, mode);
        rig->run(a, b);
        EXPECT_LT(largestStep(a, 1, frames), 4.0f * sineStep) << mode;
        EXPECT_LT(largestStep(b, 1, frames), 4.0f * sineStep) << mode;
    }
}

} // namespace dovrin_delay_test
