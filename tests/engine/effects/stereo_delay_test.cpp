/*
 * Checks the stereo Delay and its DynamicDelay variant through DelayRig. The delay checks cover
 * echo timing and feedback decay, Ratio splitting the two times, cross routing, tempo-synced
 * times, width, crossfade length after changes, time changes on a sine, and silent input. The
 * DynamicDelay checks cover equality with Delay at neutral envelope settings, the envelope-driven
 * mix and feedback factors, and the fully-wet property. freeDelay builds and settles an unsynced
 * rig, and echoFrames finds the echo onsets in a click response.
 */
#include "AllocationCounter.h"
#include "DelayTestRig.h"
#include "Delay.h"
#include "DynamicDelay.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace stereo_delay_test {

using namespace Zel::Q2;
using namespace delaytest;

namespace {

// Mode values: 0.5 picks the middle of three options and 1.0 the last.
constexpr float kStereo = 0.5f; // option 1 of "Mono|Stereo|Cross"
constexpr float kCross = 1.0f;

// A free-time delay in Stereo with the given ratio, dry off.
template <class E = Delay>
std::unique_ptr<DelayRig<E>> freeDelay(float time, float feedback, float ratio = 0.5f, float mode = kStereo)
{
    auto rig = std::make_unique<DelayRig<E>>();
    // Sync 0 makes Time a free time. The default ratio of 0.5 sits in the centre dead zone, so
    // both sides get the full delay.
    rig->preset({{Delay::Mode, mode}, {Delay::Sync, 0.0f}, {Delay::Time, time}, {Delay::Feedback, feedback},
                {Delay::Ratio, ratio}});
    rig->settle();
    return rig;
}

// Frames of the echoes of a click, in order, on one output.
std::vector<int32_t> echoFrames(const Signal& s, int32_t count, float threshold = 1e-2f)
{
    std::vector<int32_t> at;
    // Searching from frame 1 skips the click at frame 0.
    int32_t from = 1;
    while (int32_t(at.size()) < count) {
        const int32_t i = firstAbove(s, threshold, from);
        if (i < 0)
            break;
        at.push_back(i);
        // Skipping 1000 frames after each onset keeps later samples of the same echo from counting
        // again, so echoes must be more than 1000 frames apart. The result is shorter than count
        // when no further echo crosses the threshold.
        from = i + 1000;
    }
    return at;
}

} // namespace

TEST(StereoDelay, ClickReturnsAtTheDelayAndDecaysByTheFeedback)
{
    auto rig = freeDelay(0.3532f, 0.5f);
    // A Time of 0.3532 gives 23994 frames, which is 0.499875 s at 48 kHz. The length leaves room
    // for four echoes.
    Signal l = click(5 * 23994 + 100), r = click(5 * 23994 + 100);
    rig->run(l, r);
    for (const Signal* out : {&l, &r}) {
        const std::vector<int32_t> at = echoFrames(*out, 4);
        ASSERT_EQ(at.size(), 4u);
        for (size_t k = 0; k < at.size(); ++k)
            EXPECT_EQ(at[k], int32_t(k + 1) * 23994);
        for (size_t k = 1; k < at.size(); ++k) {
            const float ratio = (*out)[size_t(at[k])] / (*out)[size_t(at[k - 1])];
            // Each echo must be 0.475 of the one before, within 1 %.
            EXPECT_NEAR(ratio, 0.475f, 0.475f * 0.01f) << "echo " << k;
        }
    }
}

TEST(StereoDelay, RatioSplitsTheTimesWithADeadZoneAtTheCentre)
{
    struct Case {
        float ratio;
        float leftShare;  // of the full delay
        float rightShare;
    };
    // The full delay is 4800 frames, 100 ms at 48 kHz. Ratio 0 halves the left time to 2400, ratio
    // 1 halves the right, and 0.495 to 0.5049 all keep both sides at the full time.
    const Case cases[] = {
        {0.0f, 0.5f, 1.0f}, {0.495f, 1.0f, 1.0f}, {0.5f, 1.0f, 1.0f},
        {0.5049f, 1.0f, 1.0f}, {1.0f, 1.0f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        auto rig = freeDelay(squaredTime(100.0f), 0.0f, c.ratio);
        Signal l = click(12000), r = click(12000);
        rig->run(l, r);
        const float full = 4800.0f;
        EXPECT_NEAR(firstAbove(l, 1e-3f, 1), c.leftShare * full, 1.0f);
        EXPECT_NEAR(firstAbove(r, 1e-3f, 1), c.rightShare * full, 1.0f);
    }
}

TEST(StereoDelay, UnequalTimesLoseTheSameLevelPerSecondOnBothSides)
{
    auto rig = freeDelay(squaredTime(100.0f), 0.8f, 0.25f);
    Signal l = click(48000), r = click(48000);
    rig->run(l, r);
    auto decayPerSecond = [](const Signal& s) {
        const std::vector<int32_t> at = echoFrames(s, 4);
        EXPECT_EQ(at.size(), 4u);
        // The decay is measured between the second and fourth echoes, as dB over the seconds
        // between them. Both sides must lose over 1 dB/s and agree within 1 %, even though Ratio
        // 0.25 makes their times differ.
        const double dB = 20.0 * std::log10(std::fabs(s[size_t(at[3])]) / std::fabs(s[size_t(at[1])]));
        return dB / (double(at[3] - at[1]) / 48000.0);
    };
    const double left = decayPerSecond(l);
    const double right = decayPerSecond(r);
    EXPECT_LT(left, -1.0);
    EXPECT_NEAR(left / right, 1.0, 0.01) << left << " " << right;
}

TEST(StereoDelay, CrossRoutingAnswersALeftInputOnTheRightFirst)
{
    auto rig = freeDelay(squaredTime(100.0f), 0.5f, 0.25f, kCross);
    Signal l = click(20000), r(20000, 0.0f);
    rig->run(l, r);
    // Offsets count two floats per frame, as the synced test shows: an offset of 2 * 192000 puts
    // the echo at frame 192000. The right offset is rounded up when halved.
    const int32_t nR = (rig->fx->targetRightOffset() + 1) / 2;
    const int32_t nL = rig->fx->targetLeftOffset() / 2;
    EXPECT_EQ(firstAbove(r, 1e-3f, 1), nR);
    // A left click is heard on the right first, then on the left after the left delay more.
    EXPECT_EQ(firstAbove(l, 1e-3f, 1), nR + nL) << "then on the left after the left delay more";
}

TEST(StereoDelay, SyncedEightQuartersAtSixtyBpmFillTheWholeLine)
{
    DelayRig<Delay> rig(48000.0f, 512, 60.0);
    rig.preset({{Delay::Mode, kStereo}, {Delay::Time, 1.0f}, {Delay::Feedback, 0.0f}});
    rig.settle();
    // At 60 bpm a quarter is 48000 frames, so eight quarters are 192000 frames.
    EXPECT_EQ(rig.fx->targetLeftOffset(), 2 * 192000);
    Signal l = click(200000), r = click(200000);
    rig.run(l, r);
    EXPECT_EQ(firstAbove(l, 1e-3f, 1), 192000);
    EXPECT_EQ(firstAbove(r, 1e-3f, 1), 192000);
}

TEST(StereoDelay, SyncedTimeStaysWhereItWasAtATempoOfZero)
{
    DelayRig<Delay> rig;
    rig.settle();
    const int32_t before = rig.fx->targetLeftOffset();
    // An infinite number of samples per quarter is a tempo of 0. The synced target must keep its
    // earlier value, and four more settle blocks run with it in place.
    rig.info.setSamplesPerQuarter(std::numeric_limits<double>::infinity());
    rig.fx->transportChanged(0, 0.0);
    EXPECT_EQ(rig.fx->targetLeftOffset(), before);
    rig.settle(4);
}

TEST(StereoDelay, WidthZeroGivesBothOutputsTheirMean)
{
    auto rig = freeDelay(squaredTime(20.0f), 0.3f, 0.3f);
    rig->fx->setParameter(Delay::Width, 0.0f);
    rig->fx->setParameter(Delay::Mix, 1.0f);
    rig->settle();
    Signal l = effecttest::noise(8192, 3), r = effecttest::noise(8192, 4);
    rig->run(l, r);
    // The line is 20 ms, or 960 frames, so from frame 2000 on the wet signal must be present. That
    // makes the equality check below meaningful.
    EXPECT_GT(peak(l, 2000, 8192), 0.05f);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_NEAR(l[i], r[i], 1e-6f) << i;
}

TEST(StereoDelay, EveryChangeCrossfadesOverAtLeastASixtiethOfASecond)
{
    struct Case {
        int32_t index;
        float value;
        int32_t block;
    };
    const Case cases[] = {
        {Delay::Time, 0.2f, 512}, {Delay::Mode, 0.0f, 512}, {Delay::Mix, 0.9f, 512},
        {Delay::Width, 0.2f, 256}, {Delay::Time, 0.2f, 2048}, {Delay::LowCut, 0.3f, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " block " << c.block);
        DelayRig<Delay> rig(48000.0f, c.block);
        // Settling for 4 + 20000 / block blocks (43 blocks of 512) lets earlier ramps finish
        // before the change.
        rig.settle(4 + 20000 / c.block);
        rig.fx->setParameter(c.index, c.value);
        int32_t frames = 0;
        do {
            Signal l(size_t(c.block), 0.1f), r(size_t(c.block), 0.1f);
            rig.run(l, r);
            frames += c.block;
        } while (rig.fx->crossfading() && frames < 48000);
        // 48000 / 32 = 1500 frames. The crossfade must last at least that long, and at least one
        // block, and must end within one block after it. A block of 1000 therefore needs two
        // blocks (2000 frames), while a block of 2048 fits in one.
        EXPECT_GE(frames, std::max(48000 / 32, c.block));
        EXPECT_LE(frames, 48000 / 32 + c.block) << "ends on the first block boundary after 1/s";
    }
}

TEST(StereoDelay, TimeChangeOnARunningSineDoesNotClick)
{
    auto rig = freeDelay(squaredTime(300.0f), 0.4f);
    const int32_t frames = 48000;
    Signal l = effecttest::sine(440.0, 48000.0, frames, 0.5), r = l;
    // 0.5 * 2π * 440 / 48000 ≈ 0.0288 is the largest step between samples of the dry sine. With
    // gainSum = 1.575, the limit is about 0.0907.
    const float sineStep = float(0.5 * 2.0 * effecttest::kPi * 440.0 / 48000.0);
    Signal warmL = l, warmR = r;
    rig->run(warmL, warmR); // fill the line with the sine
    for (int32_t k = 0; k < 4; ++k) {
        Signal a = l, b = r;
        // The time alternates between 173 ms and 300 ms over four runs.
        rig->fx->setParameter(Delay::Time, k % 2 ? squaredTime(300.0f) : squaredTime(173.0f));
        rig->run(a, b);
        const float gainSum = 0.75f + 0.75f * 1.1f; // dry and wet (sine plus echoes)
        EXPECT_LT(largestStep(a, 1, frames), 2.0f * gainSum * sineStep) << k;
    }
}

TEST(StereoDelay, SilentInputPastTheTailLeavesTheOutputsAlone)
{
    DelayRig<Delay> rig;
    rig.settle();
    // The tail is the line's length in floats: count it off.
    for (int32_t i = 0; i < 2 * 192000 / 512 + 2; ++i) {
        Signal l(512, 0.0f), r(512, 0.0f);
        rig.run(l, r, zelPlugin::kProcessInputSilent);
    }
    Signal a(512, 0.25f), b(512, 0.25f);
    float* channels[2] = {a.data(), b.data()};
    uint32_t flags = zelPlugin::kProcessInputSilent;
    rig.fx->process(channels, channels, 512, &flags, 0);
    EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent);
    EXPECT_EQ(a[100], 0.25f) << "not written";
}

TEST(DynamicDelay, NeutralEnvelopeAmountsAreSampleIdenticalToDelay)
{
    DelayRig<Delay> plain;
    DelayRig<DynamicDelay> dynamic;
    // The first eight parameters are set alike. With EnvFbk and EnvMix at 0.5, both effects must
    // match bit for bit, including after Time and Mix change between runs.
    for (int32_t i = 0; i < 8; ++i) {
        plain.fx->setParameter(i, 0.1f + 0.1f * float(i));
        dynamic.fx->setParameter(i, 0.1f + 0.1f * float(i));
    }
    dynamic.fx->setParameter(DynamicDelay::EnvFbk, 0.5f);
    dynamic.fx->setParameter(DynamicDelay::EnvMix, 0.5f);
    plain.fx->prepare(&plain.info);
    dynamic.fx->prepare(&dynamic.info);
    Signal a = effecttest::noise(48000, 7), b = effecttest::noise(48000, 8);
    Signal c = a, d = b;
    plain.run(a, b);
    dynamic.run(c, d);
    plain.fx->setParameter(Delay::Time, 0.1f);
    dynamic.fx->setParameter(Delay::Time, 0.1f);
    plain.fx->setParameter(Delay::Mix, 0.7f);
    dynamic.fx->setParameter(DynamicDelay::Mix, 0.7f);
    Signal e = effecttest::noise(48000, 9), f = effecttest::noise(48000, 10);
    Signal g = e, h = f;
    plain.run(e, f);
    dynamic.run(g, h);
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, d);
    EXPECT_EQ(e, g);
    EXPECT_EQ(f, h);
}

TEST(DynamicDelay, EnvelopeFactorsDuckOrOpenTheWetSignal)
{
    DelayRig<DynamicDelay> rig;
    rig.fx->setParameter(DynamicDelay::EnvMix, 0.0f); // -100 %
    // At -100 % the mix factor is 1 at envelope 0, falls to 0 at 0.1, and is still above 0.05 at
    // 0.09. At +100 % the curve is reversed.
    EXPECT_FLOAT_EQ(rig.fx->mixFactor(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(rig.fx->mixFactor(0.1f), 0.0f);
    EXPECT_GT(rig.fx->mixFactor(0.09f), 0.05f);
    rig.fx->setParameter(DynamicDelay::EnvMix, 1.0f); // +100 %
    EXPECT_FLOAT_EQ(rig.fx->mixFactor(0.0f), 0.0f) << "muted in silence";
    EXPECT_FLOAT_EQ(rig.fx->mixFactor(0.11f), 1.0f);
    EXPECT_LT(rig.fx->mixFactor(0.1f), 1.0f);
    rig.fx->setParameter(DynamicDelay::EnvFbk, 0.25f); // -50 %: falls to 0 at 0.4
    // At -50 % the feedback factor falls in a line: 1 at 0, 0.5 at 0.2, 0 at 0.4.
    EXPECT_FLOAT_EQ(rig.fx->feedbackFactor(0.0f), 1.0f);
    EXPECT_NEAR(rig.fx->feedbackFactor(0.2f), 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(rig.fx->feedbackFactor(0.4f), 0.0f);
}

TEST(DynamicDelay, LoudPlayingMutesTheWetSignalAtMinusHundredPercent)
{
    DelayRig<DynamicDelay> rig;
    rig.preset({{Delay::Mode, kStereo}, {Delay::Sync, 0.0f}, {Delay::Time, squaredTime(50.0f)},
                {DynamicDelay::EnvMix, 0.0f}, {DynamicDelay::Mix, 0.5f}});
    rig.settle();
    const int32_t frames = 24000;
    Signal l = effecttest::sine(300.0, 48000.0, frames, 0.5), r = l;
    const Signal dry = l;
    rig.run(l, r);
    // Once the envelope passed 0.1 only the dry part is left.
    for (int32_t i = 4800; i < frames; ++i)
        ASSERT_NEAR(l[size_t(i)], 0.75f * dry[size_t(i)], 1e-6f) << i;
    // With the amount at +100 % the same playing opens the echo.
    rig.fx->setParameter(DynamicDelay::EnvMix, 1.0f);
    Signal a = dry, b = dry;
    rig.run(a, b);
    float differs = 0.0f;
    for (int32_t i = 4800; i < frames; ++i)
        differs = std::max(differs, std::fabs(a[size_t(i)] - 0.75f * dry[size_t(i)]));
    EXPECT_GT(differs, 0.1f);
}

TEST(DynamicDelay, FullyWetPropertyTurnsSyncOffAndJumpsToTheFreeTime)
{
    DelayRig<DynamicDelay> rig;
    rig.settle();
    // A synced "4" at 120 bpm is 24000 frames. After "PTCC", Sync is off and the target is the
    // free time of 23994 frames. "PTCD" is refused, and Time takes the dynamicDelayTime type.
    EXPECT_EQ(rig.fx->targetLeftOffset(), 2 * 24000) << "synced \"4\" at 120 bpm";
    EXPECT_TRUE(rig.fx->setProperty(zel::fourCC("PTCC"), nullptr, 0));
    EXPECT_FALSE(rig.fx->setProperty(zel::fourCC("PTCD"), nullptr, 0));
    EXPECT_EQ(rig.fx->getParameter(Delay::Sync), 0.0f);
    EXPECT_EQ(rig.fx->targetLeftOffset(), 2 * 23994) << "the free time of the stored 0.3532";
    const qxParameterDescriptor* d = rig.fx->getParameterDescriptor(Delay::Time);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type, &ModuleTypes::dynamicDelayTime());
}

} // namespace stereo_delay_test
