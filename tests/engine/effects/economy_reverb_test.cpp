/*
 * Tests EconomyReverb by passing impulses and noise through an EffectRig at 48 kHz in 512-frame
 * blocks, then measuring decay times, where the first wet sample falls, the wet and dry gains, the
 * mutes that follow parameter changes, and the silent-tail flag. EconomyRig stores the parameters
 * first and then calls prepare, so every case starts from empty delay lines with its values
 * already in place. runWithChange instead changes one parameter in the middle of a run, to observe
 * how the running reverb reacts. The helper curves reproduce the time and mix mappings the tests
 * expect. The final test builds the effect directly at several sample rates.
 */
#include "EconomyReverb.h"
#include "EffectSignals.h"
#include "ReverbMeasures.h"
#include "reverb_fixtures.h"
#include "zelPluginInterfaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace economy_reverb_test {

using namespace Zel::Q2;
using reverb_test::Stereo;

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 512;

// Wraps an EffectRig and a reference to its effect, so that each test case is one short
// construction.
struct EconomyRig {
    effecttest::EffectRig<EconomyReverb> rig{kRate, kBlock};
    EconomyReverb& fx = *rig.fx;

    // Values applied as a patch load does: stored, then prepared.
    explicit EconomyRig(std::initializer_list<std::pair<int32_t, float>> values)
    {
        for (const auto& [index, value] : values)
            fx.setParameter(index, value);
        // Prepare runs after all the values are stored, so the first processed block already uses
        // them.
        fx.prepare(&rig.info);
    }
    Stereo run(Stereo signal, uint32_t inputFlags = 0)
    {
        // The signal is moved into StereoRun, processed in 512-frame blocks, and the processed
        // buffers are moved back out.
        effecttest::StereoRun run(std::move(signal.left), std::move(signal.right));
        run.through(fx, kBlock, inputFlags);
        return {std::move(run.left), std::move(run.right)};
    }
    // Response to a unit impulse on the left input.
    Stereo impulse(double seconds)
    {
        // Frames for the requested duration, e.g. 0.3 s gives 14400 frames.
        const int32_t n = int32_t(seconds * kRate);
        return run({reverb_test::impulse(n), std::vector<float>(size_t(n), 0.0f)});
    }
};

// The decay time shown for a normalized Time x: 0.5 + 9.5 x² seconds, e.g. 0.5 gives 2.875 s.
float shownTime(float x) { return 0.5f + 9.5f * x * x; }
// The wet gain expected for Mix: 2x² below one half and linear from there up; the two pieces meet
// at 0.5.
float mixCurve(float x) { return x >= 0.5f ? x : 2.0f * x * x; }

// Sums the two channels so the decay is measured on one signal covering both outputs.
std::vector<float> sum(const Stereo& s)
{
    std::vector<float> out(s.left.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = s.left[i] + s.right[i];
    return out;
}

} // namespace

TEST(EconomyReverb, DecayFollowsTheShownTimeAtFullSize)
{
    for (float x : {0.25f, 0.5f, 0.75f, 1.0f}) {
        SCOPED_TRACE(x);
        // Mix 1 removes the dry path, so only the reverb tail is measured.
        EconomyRig r({{EconomyReverb::RevTime, x}, {EconomyReverb::Mix, 1.0f}});
        const double shown = shownTime(x);
        // The impulse runs one second past the shown time, so the tail lasts long enough for the
        // T30 fit; 20 % deviation is accepted.
        const double t = reverb_test::t30(sum(r.impulse(shown + 1.0)), kRate);
        EXPECT_NEAR(t, shown, 0.2 * shown);
    }
}

TEST(EconomyReverb, SmallerSizeDecaysFaster)
{
    // Starts from a huge value so the first size always passes; after that each smaller size must
    // decay in under 90 % of the previous time.
    double previous = 1e9;
    for (float size : {1.0f, 0.5f, 0.0f}) {
        SCOPED_TRACE(size);
        EconomyRig r({{EconomyReverb::Size, size}, {EconomyReverb::Mix, 1.0f}});
        const double t = reverb_test::t30(sum(r.impulse(4.0)), kRate);
        EXPECT_GT(t, 0.0);
        EXPECT_LT(t, 0.9 * previous);
        previous = t;
    }
}

TEST(EconomyReverb, TimeZeroDoesNotRecirculate)
{
    // 0.6 s after the impulse: at least 90 dB down at Time 0, not at 0.25.
    for (float x : {0.0f, 0.25f}) {
        SCOPED_TRACE(x);
        EconomyRig r({{EconomyReverb::RevTime, x}, {EconomyReverb::Mix, 1.0f}});
        const Stereo out = r.impulse(0.8);
        // The late peak after 0.6 s is compared with the overall peak of either channel.
        const float top = std::max(reverb_test::peak(out.left), reverb_test::peak(out.right));
        const size_t at = size_t(0.6 * kRate);
        const float late = std::max(reverb_test::peak(out.left, at), reverb_test::peak(out.right, at));
        ASSERT_GT(top, 0.0f);
        const double down = effecttest::toDb(late / top);
        // Time 0 must be at least 90 dB down by then, and 0.25 must not, which shows the feedback
        // loop is off only at 0.
        if (x == 0.0f)
            EXPECT_LE(down, -90.0);
        else
            EXPECT_GT(down, -90.0);
    }
}

TEST(EconomyReverb, PreDelayPlacesTheFirstWetSample)
{
    struct Case {
        float x;
        int32_t frame; // int(250 x² ms at 48 kHz) + 1
    };
    // Worked example: x = 0.2 gives 250 × 0.04 = 10 ms, which is 480 frames at 48 kHz, so the
    // first wet sample lands at frame 481.
    for (const Case c : {Case{0.0f, 1}, Case{0.2f, 481}, Case{0.5f, 3001}, Case{1.0f, 12001}}) {
        SCOPED_TRACE(c.x);
        EconomyRig r({{EconomyReverb::PreDelay, c.x}, {EconomyReverb::Mix, 1.0f}});
        const Stereo out = r.impulse(0.3);
        size_t first = 0;
        // Mix 1 makes the dry gain 1 - 1 × 1 = 0, so frame 0 is silent and the first sample above
        // 1e-4 is the first wet one.
        while (first < out.left.size() && std::fabs(out.left[first]) < 1e-4f)
            ++first;
        EXPECT_EQ(int32_t(first), c.frame);
    }
}

TEST(EconomyReverb, WidthAndMixSetTheWetAndDryLevels)
{
    // The first wet sample carries the wet gain alone (the network is
    // still empty); the impulse frame carries the dry gain alone.
    auto firstWet = [](float width, float mix) {
        EconomyRig r({{EconomyReverb::Width, width}, {EconomyReverb::Mix, mix}});
        const Stereo out = r.impulse(0.01);
        // Returns the left sample at frame 1 (wet only) and at frame 0 (dry only).
        return std::pair<double, double>(out.left[1], out.left[0]);
    };
    // Width 0 at full mix is the reference that every wet gain is divided by.
    const double reference = firstWet(0.0f, 1.0f).first;
    ASSERT_NE(reference, 0.0);
    struct Case {
        float width, mix;
    };
    for (const Case c : {Case{1.0f, 1.0f}, Case{0.0f, 0.3f}, Case{1.0f, 0.5f}, Case{0.5f, 0.8f}, Case{0.0f, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.mix);
        const auto [wetSample, drySample] = firstWet(c.width, c.mix);
        // Width scales the wet gain by (0.37 - 0.1 w) / 0.37, and mix adds the mix curve; e.g. w =
        // 1, mix = 0.5 gives 0.27 / 0.37 × 0.5 ≈ 0.365.
        const double expected = (0.37 - 0.1 * c.width) / 0.37 * mixCurve(c.mix);
        EXPECT_NEAR(wetSample / reference, expected, 1e-5);
        // The dry gain is 1 - mix², e.g. 0.75 at mix 0.5 and 1 at mix 0.
        EXPECT_NEAR(drySample, 1.0 - double(c.mix) * c.mix, 1e-6);
    }
}

TEST(EconomyReverb, MixZeroPassesTheInputUntouched)
{
    EconomyRig r({{EconomyReverb::Mix, 0.0f}});
    const std::vector<float> l = reverb_test::noise(20000, 3), rr = reverb_test::noise(20000, 4);
    const Stereo out = r.run({l, rr});
    // Exact vector equality: at mix 0 every input sample must come out bit for bit unchanged.
    EXPECT_EQ(out.left, l);
    EXPECT_EQ(out.right, rr);
}

TEST(EconomyReverb, WidthZeroGivesBothOutputsTheSameWetSignal)
{
    for (float width : {0.0f, 1.0f}) {
        SCOPED_TRACE(width);
        EconomyRig r({{EconomyReverb::Width, width}, {EconomyReverb::Mix, 1.0f}});
        const Stereo out = r.impulse(1.0);
        double difference = 0.0;
        for (size_t i = 0; i < out.left.size(); ++i)
            difference = std::max(difference, double(std::fabs(out.left[i] - out.right[i])));
        const double top = reverb_test::peak(out.left);
        if (width == 0.0f)
            EXPECT_LT(difference, 1e-5 * top);
        else
            EXPECT_GT(difference, 0.1 * top);
    }
}

TEST(EconomyReverb, CutsAboveNinetyNinePercentAreOff)
{
    // High cut: the first wet sample scales with the cut coefficient.
    // Damping: acts inside the network only, after the first taps.
    for (int32_t index : {int32_t(EconomyReverb::HighCut), int32_t(EconomyReverb::Damping)}) {
        SCOPED_TRACE(index);
        auto response = [index](float x) {
            EconomyRig r({{index, x}, {EconomyReverb::Mix, 1.0f}});
            return r.impulse(0.5);
        };
        const Stereo off = response(1.0f);
        // A setting above 0.99 must give exactly the same output as 1.0, so the cut is switched
        // off.
        EXPECT_EQ(response(0.995f).left, off.left);
        const Stereo on = response(0.99f);
        EXPECT_NE(on.left, off.left);
        if (index == EconomyReverb::HighCut) {
            // The high cut acts before the network, so it already lowers the first wet sample;
            // damping has no such check because it acts only inside the network.
            EXPECT_LT(on.left[1] / off.left[1], 0.9f);
        }
    }
}

namespace {

// Block levels of a noise run with one change after `changeAt` seconds.
struct ChangeRun {
    // The RMS of the processed left channel, one value for each full block.
    std::vector<double> levels; // one per block
    int32_t changeBlock = 0;
};

ChangeRun runWithChange(int32_t index, float from, float to, double changeAt = 1.0, double seconds = 2.0)
{
    EconomyRig r({{index, from}, {EconomyReverb::Mix, 1.0f}});
    const int32_t n = int32_t(seconds * kRate);
    Stereo signal{reverb_test::noise(n, 7), reverb_test::noise(n, 8)};
    ChangeRun result;
    // The block in which the new value is set, e.g. 1 s gives 48000 / 512 = block 93.
    result.changeBlock = int32_t(changeAt * kRate) / kBlock;
    // Only full blocks are processed; 2 s is 96000 frames, which makes 187 blocks.
    for (int32_t b = 0; b * kBlock + kBlock <= n; ++b) {
        // The new value is set just before that block is processed, as a parameter change during
        // playback would be.
        if (b == result.changeBlock)
            r.fx.setParameter(index, to);
        float* channels[2] = {signal.left.data(), signal.right.data()};
        uint32_t flags = 0;
        // Processing happens in place, so after the call the buffers hold the output that is
        // measured next.
        r.fx.process(channels, channels, kBlock, &flags, b * kBlock);
        result.levels.push_back(reverb_test::rms(signal.left, size_t(b * kBlock), size_t(b * kBlock + kBlock)));
    }
    return result;
}

} // namespace

TEST(EconomyReverb, SizeAndPreDelayChangesMuteTheWetPath)
{
    struct Case {
        int32_t index;
        float from, to;
        double minimumMute; // seconds, 0 for no mute
    };
    // A change of 0.002 in Size still mutes, in contrast to the changes of a thousandth or less in
    // the next test.
    const Case cases[] = {
        {EconomyReverb::Size, 1.0f, 0.6f, 0.5},
        {EconomyReverb::Size, 0.4f, 0.402f, 0.5},
        {EconomyReverb::PreDelay, 0.1f, 0.5f, 0.2},
        {EconomyReverb::PreDelay, 0.5f, 0.3f, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.from << " -> " << c.to);
        const ChangeRun run = runWithChange(c.index, c.from, c.to);
        double steady = 0.0;
        // The steady level is the mean of the ten blocks before the change, so the change block
        // must be at least 10.
        for (int32_t b = run.changeBlock - 10; b < run.changeBlock; ++b)
            steady += run.levels[size_t(b)] / 10.0;
        ASSERT_GT(steady, 0.0);
        double quietest = steady;
        int32_t back = -1; // first block at half the level again, after the dip
        for (size_t b = size_t(run.changeBlock); b < run.levels.size(); ++b) {
            quietest = std::min(quietest, run.levels[b]);
            // back is taken only after the level has dipped below 1 % of steady and has climbed
            // back above half of it.
            if (quietest < 0.01 * steady && run.levels[b] > 0.5 * steady) {
                back = int32_t(b);
                break;
            }
        }
        EXPECT_LT(quietest, 0.01 * steady);
        ASSERT_GE(back, 0) << "the wet path never came back";
        // Blocks are converted to seconds; one block is about 10.7 ms at 48 kHz.
        const double muted = double(back - run.changeBlock) * kBlock / kRate;
        EXPECT_GE(muted, c.minimumMute);
        // The mute must last at least its minimum and end within 0.3 s after that.
        EXPECT_LT(muted, c.minimumMute + 0.3);
    }
}

TEST(EconomyReverb, ChangesOfAThousandthOrLessMoveNothing)
{
    struct Case {
        int32_t index;
        float from, to;
    };
    for (const Case c : {Case{EconomyReverb::Size, 1.0f, 0.999f}, Case{EconomyReverb::Size, 0.5f, 0.5009f},
                         Case{EconomyReverb::PreDelay, 0.3f, 0.3009f}}) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.from << " -> " << c.to);
        // Each run with a change is compared with a run that keeps the old value; the block levels
        // must be identical.
        EXPECT_EQ(runWithChange(c.index, c.from, c.to).levels, runWithChange(c.index, c.from, c.from).levels);
    }
}

TEST(EconomyReverb, SilentInputRunsTheTailThenStops)
{
    // At Time 0.2 the shown decay time is 0.5 + 9.5 × 0.04 = 0.88 s.
    EconomyRig r({{EconomyReverb::RevTime, 0.2f}, {EconomyReverb::Mix, 1.0f}});
    std::vector<float> l(kBlock, 0.0f), rr(kBlock, 0.0f);
    l[0] = 1.0f;
    int32_t silentFrom = -1;
    for (int32_t b = 0; b < 2000 && silentFrom < 0; ++b) {
        float* channels[2] = {l.data(), rr.data()};
        // Only the first block carries the impulse; every later block is flagged as silent input.
        uint32_t flags = b == 0 ? 0u : uint32_t(zelPlugin::kProcessInputSilent);
        r.fx.process(channels, channels, kBlock, &flags, 0);
        if (flags & zelPlugin::kProcessOutputSilent)
            silentFrom = b;
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(rr.begin(), rr.end(), 0.0f);
    }
    // The first block must not report silence, and a silent block must be found within 2000
    // blocks.
    ASSERT_GT(silentFrom, 0);
    // The tail keeps going at least half a second past the audible decay.
    EXPECT_GT(double(silentFrom) * kBlock / kRate, 1.0);
}

// Low rates also put the cuts above the Nyquist frequency, where the
// one-pole rule alone would give an unstable filter.
TEST(EconomyReverb, LinePositionsStayDistinctAndOutputFiniteAtEveryRate)
{
    for (float rate : {8000.0f, 22050.0f, 44100.0f, 96000.0f, 192000.0f}) {
        for (float size : {0.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, size " << size);
            qxStreamInfo info;
            effecttest::setStream(info, rate, kBlock);
            // The effect is built directly from a stream info at each rate, not through EffectRig.
            EconomyReverb fx(nullptr, &info);
            fx.setParameter(EconomyReverb::Size, size);
            fx.setParameter(EconomyReverb::HighCut, 0.98f);
            fx.setParameter(EconomyReverb::Damping, 0.98f);
            fx.setParameter(EconomyReverb::LowCut, 1.0f);
            fx.prepare(&info);
            // All eight delay-line positions must be different at every rate and at both sizes.
            const std::set<int32_t> distinct(fx.linePositions(), fx.linePositions() + 8);
            EXPECT_EQ(distinct.size(), 8u);
            const int32_t n = int32_t(rate);
            effecttest::StereoRun run(reverb_test::impulse(n), std::vector<float>(size_t(n), 0.0f));
            run.through(fx, kBlock);
            // Every sample of a one-second impulse response must be finite.
            for (float v : run.left)
                ASSERT_TRUE(std::isfinite(v));
        }
    }
}

} // namespace economy_reverb_test
