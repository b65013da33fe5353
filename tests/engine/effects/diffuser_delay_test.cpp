/*
 * Exercises DiffuserDelay and DiffusorDelayMKII, aliased P and M, through DelayRig, which is built
 * from a sample rate, block size and tempo, takes presets of index and value pairs and runs stereo
 * signals. Tests read the long and short tap offsets that the delay and diffusion rows produce,
 * where a click comes back, the high damp bypass, which changes start a fade that clears the line,
 * mono streams, and tap placement by pan and width.
 */
#include "DelayTestRig.h"
#include "DelayTimeTypes.h"
#include "DiffuserDelay.h"
#include "DiffusorDelayMKII.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace diffuser_delay_test {

using namespace Zel::Q2;
using namespace delaytest;

namespace {

using P = DiffuserDelay;
using M = DiffusorDelayMKII;

// Runs blocks of `level` until the fade that a change started is over.
template <class E>
int32_t blocksUntilSteady(DelayRig<E>& rig)
{
    int32_t blocks = 0;
    do {
        Signal l(512, 0.0f), r(512, 0.0f);
        rig.run(l, r);
        ++blocks;
    } while (rig.fx->fading() && blocks < 1000);
    return blocks;
}

} // namespace

TEST(DiffuserDelay, WholeNoteAtSixtyBpmIsHalvedTwiceToOneSecond)
{
    DelayRig<P> rig(48000.0f, 512, 60.0);
    // Delay 1.0 with no diffusion: at 60 bpm a whole note is 192000 frames, halved twice to 48000,
    // which fits the 1.51 s line.
    rig.preset({{P::Delay, 1.0f}, {P::Diffusion, 0.0f}});
    EXPECT_EQ(rig.fx->lineLength(), int32_t(1.51f * 48000.0f));
    EXPECT_EQ(rig.fx->targetLongOffset(), 48000);
    EXPECT_EQ(rig.fx->targetShortOffset(), 48000);

    DelayRig<M> mk2(48000.0f, 512, 60.0);
    mk2.preset({{M::Delay, 1.0f}, {M::Diffusion, 0.0f}});
    EXPECT_EQ(mk2.fx->targetLongOffset(), 48000);
    // Infinite samples per quarter stands for a tempo of 0; after transportChanged re-reads the
    // info, the offset must stay at 48000.
    mk2.info.setSamplesPerQuarter(std::numeric_limits<double>::infinity());
    mk2.fx->transportChanged(0, 0.0);
    EXPECT_EQ(mk2.fx->targetLongOffset(), 48000) << "a tempo of 0 leaves the delay";
}

TEST(DiffuserDelay, DiffusionSpreadsTheTapsAroundTheDelay)
{
    struct Case {
        float diffusion;
        int32_t spread;
    };
    const Case cases[] = {{0.0f, 0}, {0.4f, 307}, {1.0f, 1920}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.diffusion);
        DelayRig<P> rig; // "1/16D" at 120 bpm: 24000 / 2.666667, just below 9000 frames
        rig.preset({{P::Diffusion, c.diffusion}});
        // Long and short taps sit symmetrically around the base: diffusion 0.4 gives 9306 and
        // 8692, and 1.0 gives 10919 and 7079.
        EXPECT_EQ(rig.fx->targetLongOffset(), 8999 + c.spread);
        EXPECT_EQ(rig.fx->targetShortOffset(), 8999 - c.spread);
    }
}

TEST(DiffuserDelay, WithoutDiffusionAClickReturnsAtTheTapTime)
{
    for (bool mk2 : {false, true}) {
        SCOPED_TRACE(mk2);
        Signal l = click(20000), r = click(20000);
        if (mk2) {
            DelayRig<M> rig;
            // No diffusion, fully wet, no feedback and HiDamp 1.0, which leaves the loop
            // unfiltered, so only the single tap comes back.
            rig.preset({{M::Diffusion, 0.0f}, {M::Mix, 1.0f}, {M::Fdbk, 0.0f}, {M::HiDamp, 1.0f}});
            rig.settle(2);
            rig.run(l, r);
        } else {
            DelayRig<P> rig;
            rig.preset({{P::Diffusion, 0.0f}, {P::Mix, 1.0f}, {P::Fdbk, 0.0f}, {P::HiDamp, 1.0f}});
            rig.settle(2);
            rig.run(l, r);
        }
        // Tap 8999; the four stages, one frame apart, end four frames ahead
        // of the write index, so the diffused click starts four frames early.
        EXPECT_EQ(firstAbove(l, 0.05f, 1), 8999 - 4);
        EXPECT_EQ(firstAbove(r, 0.05f, 1), 8999 - 4);
        EXPECT_LT(peak(l, 1, 8995), 1e-6f) << "nothing before";
        EXPECT_LT(peak(l, 9010, 20000), 0.05f) << "and little after: no spread";
    }
}

TEST(DiffuserDelay, HighDampFromNinetyEightPercentLeavesTheLoopUnfiltered)
{
    auto render = [](float damp) {
        DelayRig<P> rig;
        rig.preset({{P::HiDamp, damp}, {P::Mix, 1.0f}});
        rig.settle(2);
        // Fixed noise seeds 3 and 4 give every render the same input, so outputs can be compared
        // sample for sample.
        Signal l = effecttest::noise(30000, 3), r = effecttest::noise(30000, 4);
        rig.run(l, r);
        return l;
    };
    const Signal open = render(1.0f);
    // 0.98 must match 1.0 exactly and 0.97 must not, so the bypass begins between the two.
    EXPECT_EQ(render(0.98f), open);
    EXPECT_NE(render(0.97f), open);
}

TEST(DiffuserDelay, DelayAndDiffusionChangesFadeOutClearAndFadeIn)
{
    struct Case {
        int32_t index;
        float value;
        bool fades;
    };
    const Case cases[] = {
        {M::Delay, 0.2f, true}, {M::Diffusion, 0.9f, true}, {M::Sync, 0.0f, true},
        {M::Mix, 0.9f, false},  {M::Fdbk, 0.9f, false},     {M::HiDamp, 0.1f, false},
        {M::LoCut, 0.5f, false}, {M::Pan, 0.1f, false},     {M::Width, 0.3f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        DelayRig<M> rig;
        // Feedback 0.9 keeps the click circulating, so the silent second after the fade shows
        // whether the line was really cleared.
        rig.preset({{M::Mix, 1.0f}, {M::Fdbk, 0.9f}});
        rig.settle(2);
        Signal l = click(2048), r = click(2048);
        rig.run(l, r);
        rig.fx->setParameter(c.index, c.value);
        Signal a(512, 0.3f), b(512, 0.3f);
        rig.run(a, b);
        EXPECT_EQ(rig.fx->fading(), c.fades);
        if (!c.fades)
            continue;
        // The tolerance is 0.3 * (1 - 511 * 32 / 48000) + 1e-3, about 0.199, so a[511] must lie
        // between about 0.10 and 0.50.
        EXPECT_NEAR(a[511], 0.3f, 0.3f * (1.0f - 511.0f * 32.0f / 48000.0f) + 1e-3f) << "wet fading to dry";
        const int32_t blocks = blocksUntilSteady(rig);
        // Integer arithmetic: 3000 / 512 is 5, minus 1, so the fade must take at least 4 blocks.
        EXPECT_GE(blocks, 2 * 1500 / 512 - 1);
        Signal e(48000, 0.0f), f(48000, 0.0f);
        rig.run(e, f);
        EXPECT_LT(peak(e, 0, 48000), 1e-6f) << "the old echoes were cleared";
    }
    DelayRig<P> plain;
    // On the plain model a feedback change starts no fade, while a Delay change reports fading
    // only after a block has run.
    plain.fx->setParameter(P::Fdbk, 0.1f);
    EXPECT_FALSE(plain.fx->fading());
    plain.fx->setParameter(P::Delay, 0.9f);
    Signal a(512, 0.0f), b(512, 0.0f);
    plain.run(a, b);
    EXPECT_TRUE(plain.fx->fading());
}

TEST(DiffuserDelay, MonoStreamLeavesTheOutputsAlone)
{
    // The last argument makes a one-channel stream; both models must leave the outputs, prefilled
    // with 0.25 and 0.5, untouched.
    DelayRig<M> rig(48000.0f, 512, 120.0, 1);
    DelayRig<P> plain(48000.0f, 512, 120.0, 1);
    Signal l = effecttest::noise(4096, 1), r = effecttest::noise(4096, 2);
    Signal outL(4096, 0.25f), outR(4096, 0.5f);
    for (int32_t at = 0; at < 4096; at += 512) {
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {outL.data(), outR.data()};
        uint32_t flags = 0;
        rig.fx->process(in, out, 512, &flags, at);
        plain.fx->process(in, out, 512, &flags, at);
    }
    EXPECT_EQ(outL, Signal(4096, 0.25f));
    EXPECT_EQ(outR, Signal(4096, 0.5f));
}

TEST(DiffuserDelay, PanAndWidthPlaceTheTaps)
{
    auto render = [](float pan, float width) {
        DelayRig<M> rig;
        rig.preset({{M::Mix, 1.0f}, {M::Fdbk, 0.0f}, {M::Pan, pan}, {M::Width, width}, {M::HiDamp, 1.0f}});
        rig.settle(2);
        Signal l = click(12000), r = click(12000);
        rig.run(l, r);
        return std::make_pair(peak(l, 1, 12000), peak(r, 1, 12000));
    };
    const auto centre = render(0.5f, 1.0f);
    EXPECT_NEAR(centre.first, centre.second, 0.05f * centre.first);
    const auto hardLeft = render(0.0f, 1.0f);
    EXPECT_LT(hardLeft.second, 1e-6f);
    EXPECT_GT(hardLeft.first, 0.1f);
    const auto hardRight = render(1.0f, 1.0f);
    EXPECT_LT(hardRight.first, 1e-6f);
    const qxParameterDescriptor* d = DelayRig<M>().fx->getParameterDescriptor(M::Delay);
    EXPECT_EQ(d->type, &DelayTypes::diffusorMkiiNotes());
}

} // namespace diffuser_delay_test
