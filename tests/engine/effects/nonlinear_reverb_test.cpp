/*
 * Checks how NonLinearReverb picks its gated or reverse layout from Time and the sample rate, that
 * the layout's taps stay inside the delay line, and the shape of its impulse responses, measured
 * as 10 ms energy envelopes. It also covers the dry delay, the mutes that Time and DryDelay
 * changes cause, and the per-instance fully-wet property. NonLinearRig applies its parameters and
 * then prepares once, so each case reads the layout built from its constructor values. The mute
 * tests call process directly so they can change a parameter partway through a noise run.
 */
#include "EffectSignals.h"
#include "NonLinearReverb.h"
#include "ReverbMeasures.h"
#include "reverb_fixtures.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace nonlinear_reverb_test {

using namespace Zel::Q2;
using reverb_test::Stereo;

namespace {

// Shared by the rig and by levelsWithChange, where 48000 / 512 = 93 puts the mid-run change at
// block 93, which starts at frame 47616.
constexpr int32_t kBlock = 512;

// The fx member binds to *rig.fx, so it must stay declared after rig: members are initialised in
// declaration order.
struct NonLinearRig {
    effecttest::EffectRig<NonLinearReverb> rig;
    NonLinearReverb& fx = *rig.fx;
    float rate;

    // Every value is set before prepare, so the layout the tests inspect reflects all of them. A
    // repeated index keeps the last value given.
    NonLinearRig(std::initializer_list<std::pair<int32_t, float>> values, float rate = 48000.0f)
        : rig(rate, kBlock), rate(rate)
    {
        for (const auto& [index, value] : values)
            fx.setParameter(index, value);
        fx.prepare(&rig.info);
    }
    // The signal is moved into the run and the processed buffers are moved back out, so the
    // caller's copy is consumed.
    Stereo run(Stereo signal)
    {
        effecttest::StereoRun run(std::move(signal.left), std::move(signal.right));
        run.through(fx, kBlock);
        return {std::move(run.left), std::move(run.right)};
    }
    // Response to a unit impulse on both inputs.
    Stereo impulse(double seconds)
    {
        // The length is truncated to whole frames; for example, 2.0 s at 48 kHz gives 96000
        // frames.
        const int32_t n = int32_t(seconds * rate);
        return run({reverb_test::impulse(n), reverb_test::impulse(n)});
    }
};

// Energy of 10 ms windows every millisecond, in dB.
std::vector<double> envelope(const Stereo& s, float rate)
{
    // At 48 kHz a window is 480 frames and the hop is 48. Windows never run past the end, so entry
    // i starts at i ms. The 1e-30 keeps log10 finite on silence.
    const size_t window = size_t(0.01 * rate), hop = size_t(0.001 * rate);
    std::vector<double> out;
    for (size_t at = 0; at + window <= s.left.size(); at += hop)
        out.push_back(10.0 * std::log10(reverb_test::energy(s.left, at, at + window) +
                                        reverb_test::energy(s.right, at, at + window) + 1e-30));
    return out;
}

// The tests treat a Time value x as x² seconds; for example, 0.5 gives 0.25 s.
double shownSeconds(float x) { return double(x) * x; }

// Passed as Mix so the dry path cannot mask the wet response.
const float kWet = 1.0f;

} // namespace

// Each case gives the row and multiplier expected for that rate and Time. The t values in the
// comments are what the choice turns on.
TEST(NonLinearReverb, GatedLayoutPicksItsTableRow)
{
    struct Case {
        float rate, time;
        int32_t row, multiplier;
    };
    const Case cases[] = {
        {44100.0f, 0.5f, 2, 3},  // t = 7894 > 7560
        {48000.0f, 0.1f, 0, 1},  // t = 343
        {48000.0f, 0.3f, 2, 1},  // t = 3093
        {48000.0f, 0.4f, 4, 2},  // t = 5499
        {48000.0f, 0.44f, 6, 3}, // t = 6653
        {48000.0f, 1.0f, 2, 13}, // t = 34368
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, time " << c.time);
        NonLinearRig r({{NonLinearReverb::RevTime, c.time}}, c.rate);
        EXPECT_FALSE(r.fx.reverse());
        EXPECT_EQ(r.fx.gateRow(), c.row);
        EXPECT_EQ(r.fx.gateMultiplier(), c.multiplier);
        const int32_t* p = r.fx.reverbPositions();
        // The first gap scales with rate and is floored at 0.005. For example, multiplier 13 at 48
        // kHz gives h = 1.3, so p[1] − p[0] = int(1.3 × 659) = 856.
        const float h = std::max(float(c.multiplier) * c.rate / 480000.0f, 0.005f);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1] - p[0], int32_t(h * 659.0f));
        // Later gaps are the table entries times the multiplier, with no rate scaling.
        EXPECT_EQ(p[7] - p[6], c.multiplier * NonLinearReverb::kGateTable[c.row][1]);
        EXPECT_EQ(p[11] - p[10], c.multiplier * NonLinearReverb::kGateTable[c.row][5]);
    }
}

// At high rates the long gated layouts would run past the line; the
// multiplier is lowered until the section fits.
// Short reverse times at low rates would stack positions on one sample.
TEST(NonLinearReverb, EveryLayoutFitsTheLine)
{
    for (float rate : {22050.0f, 48000.0f, 96000.0f, 192000.0f}) {
        for (float shape : {0.0f, 1.0f}) {
            for (float time : {0.0f, 0.5f, 1.0f}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, shape " << shape << ", time " << time);
                NonLinearRig r({{NonLinearReverb::Shape, shape},
                                {NonLinearReverb::RevTime, time},
                                {NonLinearReverb::Mix, kWet}},
                               rate);
                // The gated layout uses 12 positions and the reverse layout uses 18.
                const int32_t used = shape > 0.5f ? 18 : 12;
                const int32_t* p = r.fx.reverbPositions();
                // Positions wrap modulo the line length plus one.
                const int32_t e = r.fx.lineLength() + 1;
                int32_t span = 0;
                for (int32_t k = 1; k < used; ++k) {
                    ASSERT_TRUE(p[k] >= 0 && p[k] < e) << k;
                    // The modulo lets a tap wrap past the end of the line. A zero step would put
                    // two taps on one sample, and a span of e or more would lap the line.
                    const int32_t step = (p[k] - p[k - 1] + e) % e;
                    ASSERT_GT(step, 0) << k;
                    span += step;
                }
                ASSERT_LT(span, e);
                // A two-second impulse then checks that each layout also runs without producing
                // NaN or infinity.
                const Stereo out = r.impulse(2.0);
                for (size_t i = 0; i < out.left.size(); ++i)
                    ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i]));
            }
        }
    }
}

TEST(NonLinearReverb, ReverseAtTimeZeroKeepsTheMinimumSpacing)
{
    // b = 0.04² x rate / 19200 at Time 0 and at Time 0.04 alike.
    NonLinearRig zero({{NonLinearReverb::Shape, 1.0f}, {NonLinearReverb::RevTime, 0.0f}});
    NonLinearRig small({{NonLinearReverb::Shape, 1.0f}, {NonLinearReverb::RevTime, 0.04f}});
    ASSERT_TRUE(zero.fx.reverse());
    const std::vector<int32_t> a(zero.fx.reverbPositions(), zero.fx.reverbPositions() + 18);
    const std::vector<int32_t> b(small.fx.reverbPositions(), small.fx.reverbPositions() + 18);
    EXPECT_EQ(a, b);
    // 48000 / 12000000 × 4603 = 18.41, truncated to 18 frames.
    EXPECT_EQ(a[17] - a[16], int32_t(48000.0f / 12000000.0f * 4603.0f));
}

TEST(NonLinearReverb, GatedBurstHoldsThenStops)
{
    for (float time : {0.3f, 0.5f}) {
        SCOPED_TRACE(time);
        NonLinearRig r({{NonLinearReverb::RevTime, time}, {NonLinearReverb::Mix, kWet}});
        const double shown = shownSeconds(time);
        // For Time 0.5 the shown time is 0.25 s, so 0.6 s of response is rendered.
        const std::vector<double> env = envelope(r.impulse(2.0 * shown + 0.1), 48000.0f);
        const double top = *std::max_element(env.begin(), env.end());
        size_t longest = 0, run = 0;
        for (double v : env) {
            // Counts consecutive 1 ms windows within 6 dB of the peak; the longest such run is the
            // plateau length in milliseconds.
            run = v >= top - 6.0 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        // For Time 0.5 the window loop below starts at 375 ms, and every later window must sit at
        // least 40 dB under the peak.
        EXPECT_GE(double(longest) * 0.001, 0.4 * shown);
        // Windows that start at 1.5 x the time.
        for (size_t ms = size_t(1500.0 * shown); ms < env.size(); ++ms)
            ASSERT_LE(env[ms], top - 40.0) << ms << " ms";
    }
}

TEST(NonLinearReverb, ReverseSwellsToALatePeak)
{
    for (float time : {0.5f, 1.0f}) {
        SCOPED_TRACE(time);
        NonLinearRig r(
            {{NonLinearReverb::Shape, 1.0f}, {NonLinearReverb::RevTime, time}, {NonLinearReverb::Mix, kWet}});
        const double shown = shownSeconds(time);
        const std::vector<double> env = envelope(r.impulse(1.5 * shown + 0.1), 48000.0f);
        // This is the index of the loudest window, which is also its start in ms.
        const size_t at = size_t(std::max_element(env.begin(), env.end()) - env.begin());
        // The window centre, in seconds.
        const double peakTime = (double(at) + 5.0) * 0.001;
        // The peak must fall between 60 % and 100 % of the shown time and rise at least 40 dB
        // above the first window.
        EXPECT_GE(peakTime, 0.6 * shown);
        EXPECT_LE(peakTime, 1.0 * shown);
        EXPECT_GE(env[at] - env[0], 40.0);
    }
}

TEST(NonLinearReverb, ReverseRightWetIsLouderAtWidthZero)
{
    NonLinearRig r({{NonLinearReverb::Shape, 1.0f}, {NonLinearReverb::Width, 0.0f}, {NonLinearReverb::Mix, kWet}});
    const int32_t n = 48000;
    // Two independent noise signals one second long; only the ratio of right to left RMS is
    // checked.
    const Stereo out = r.run({reverb_test::noise(n, 5), reverb_test::noise(n, 6)});
    const double ratio = reverb_test::rms(out.right, 0, size_t(n)) / reverb_test::rms(out.left, 0, size_t(n));
    EXPECT_NEAR(ratio, 1.155, 1e-4);
}

TEST(NonLinearReverb, DryDelayDelaysTheDryPath)
{
    struct Case {
        float x;
        int32_t frames; // int(1500 x² ms at 48 kHz)
    };
    // For example, x = 0.2 gives 1500 × 0.04 = 60 ms, which is 2880 frames.
    for (const Case c : {Case{0.0f, 0}, Case{0.2f, 2880}, Case{0.5f, 18000}, Case{1.0f, 72000}}) {
        SCOPED_TRACE(c.x);
        NonLinearRig r({{NonLinearReverb::DryDelay, c.x}, {NonLinearReverb::Mix, 0.0f}});
        const int32_t n = c.frames + 2000;
        const std::vector<float> l = reverb_test::noise(n, 1), rr = reverb_test::noise(n, 2);
        const Stereo out = r.run({l, rr});
        // With Mix 0 the output must be the input shifted bit for bit, with exact zeros before the
        // delay.
        for (int32_t i = 0; i < n; ++i) {
            const float wantL = i >= c.frames ? l[size_t(i - c.frames)] : 0.0f;
            const float wantR = i >= c.frames ? rr[size_t(i - c.frames)] : 0.0f;
            ASSERT_EQ(out.left[size_t(i)], wantL) << i;
            ASSERT_EQ(out.right[size_t(i)], wantR) << i;
        }
    }
}

namespace {

// Block levels (left channel) of a noise run with one change at 1 s.
std::vector<double> levelsWithChange(std::initializer_list<std::pair<int32_t, float>> values, int32_t index, float to,
                                     double seconds = 3.0)
{
    NonLinearRig r(values);
    const int32_t n = int32_t(seconds * 48000.0);
    Stereo signal{reverb_test::noise(n, 7), reverb_test::noise(n, 8)};
    std::vector<double> levels;
    // Only whole blocks are processed. The parameter changes before block 93 is processed.
    for (int32_t b = 0; b * kBlock + kBlock <= n; ++b) {
        if (b == 48000 / kBlock)
            r.fx.setParameter(index, to);
        float* channels[2] = {signal.left.data(), signal.right.data()};
        uint32_t flags = 0;
        r.fx.process(channels, channels, kBlock, &flags, b * kBlock);
        // The level is read from the left channel after the block has been processed in place.
        levels.push_back(reverb_test::rms(signal.left, size_t(b * kBlock), size_t(b * kBlock + kBlock)));
    }
    return levels;
}

// Seconds from the change until the level is back at half its steady value
// after a dip below 1 %; -1 without a dip, 1e9 when it never comes back.
double muteSeconds(const std::vector<double>& levels)
{
    // The steady level is the mean of blocks 83 to 92, just before the change.
    const size_t change = size_t(48000 / kBlock);
    double steady = 0.0;
    for (size_t b = change - 10; b < change; ++b)
        steady += levels[b] / 10.0;
    bool dipped = false;
    for (size_t b = change; b < levels.size(); ++b) {
        // The dip latches, so a later return above half the steady level counts only after the
        // level first fell under 1 %.
        dipped = dipped || levels[b] < 0.01 * steady;
        if (dipped && levels[b] > 0.5 * steady)
            return double(b - change) * kBlock / 48000.0;
    }
    return dipped ? 1e9 : -1.0;
}

} // namespace

TEST(NonLinearReverb, TimeChangesMuteTheWetPathForTheirHold)
{
    struct Case {
        float shape, from, to;
    };
    for (const Case c : {Case{1.0f, 0.5f, 0.8f}, Case{1.0f, 0.8f, 0.4f}, Case{0.0f, 0.3f, 0.6f}}) {
        SCOPED_TRACE(testing::Message() << c.shape << ": " << c.from << " -> " << c.to);
        const double muted = muteSeconds(levelsWithChange(
            {{NonLinearReverb::Shape, c.shape}, {NonLinearReverb::RevTime, c.from}, {NonLinearReverb::Mix, kWet}},
            NonLinearReverb::RevTime, c.to));
        // The hold scales with the new Time value itself, not its square; for example, a change to
        // 0.8 must mute for at least 0.96 s. The default 3 s run leaves 2 s after the change to
        // see the return.
        EXPECT_GE(muted, 1.2 * c.to);
        EXPECT_LT(muted, 1.2 * c.to + 0.5);
    }
}

TEST(NonLinearReverb, DryDelayChangesMuteOnlyTheDryPath)
{
    // Fully dry, the dry path dips and comes back.
    const double muted =
        muteSeconds(levelsWithChange({{NonLinearReverb::Mix, 0.0f}}, NonLinearReverb::DryDelay, 0.3f));
    // Fully dry, the level must dip and come back within half a second.
    EXPECT_GT(muted, 0.0);
    EXPECT_LT(muted, 0.5);
    // Fully wet, nothing changes at all.
    const auto wetOnly = {std::pair<int32_t, float>{NonLinearReverb::Mix, kWet}};
    // Both runs use the same noise seeds, so fully wet the block levels must match exactly whether
    // or not DryDelay moves.
    EXPECT_EQ(levelsWithChange(wetOnly, NonLinearReverb::DryDelay, 0.3f),
              levelsWithChange(wetOnly, NonLinearReverb::DryDelay, 0.0f));
}

TEST(NonLinearReverb, NewGatedLayoutStaysSilentUntilTheGateOpens)
{
    NonLinearRig r({{NonLinearReverb::RevTime, 0.3f}, {NonLinearReverb::Mix, kWet}});
    EXPECT_TRUE(r.fx.gateActive());
    // Time changes after prepare, so a new layout is pending when processing starts.
    r.fx.setParameter(NonLinearReverb::RevTime, 0.35f);
    std::vector<float> l(kBlock), rr(kBlock);
    int32_t closedBlocks = 0;
    bool opened = false;
    for (int32_t b = 0; b < 400 && !opened; ++b) {
        std::fill(l.begin(), l.end(), 0.3f);
        std::fill(rr.begin(), rr.end(), -0.2f);
        float* channels[2] = {l.data(), rr.data()};
        uint32_t flags = 0;
        r.fx.process(channels, channels, kBlock, &flags, 0);
        // A block counts as closed once the new layout is in place and the gate is shut. Fully
        // wet, its output must then be exact zeros.
        if (!r.fx.layoutPending() && !r.fx.gateActive()) {
            ++closedBlocks;
            for (float v : l)
                ASSERT_EQ(v, 0.0f); // dry 0, gate outputs 0
        }
        // The loop stops when the gate opens after at least one closed block, or after 400 blocks
        // (about 4.3 s).
        opened = closedBlocks > 0 && r.fx.gateActive();
    }
    EXPECT_TRUE(opened);
    EXPECT_GT(closedBlocks, 0);
}

TEST(NonLinearReverb, FullyWetPropertyChangesThisInstanceOnly)
{
    NonLinearRig a({}), b({});
    // An unknown code is refused. "PTCC" is accepted with no data and size 0.
    EXPECT_FALSE(a.fx.setProperty(zel::fourCC("Q2zz"), nullptr, 0));
    EXPECT_TRUE(a.fx.setProperty(zel::fourCC("PTCC"), nullptr, 0));
    // The property moves both Mix and its default on this instance only. Neither an existing
    // instance nor one built afterwards sees the change.
    EXPECT_EQ(a.fx.getParameter(NonLinearReverb::Mix), 1.0f);
    EXPECT_EQ(a.fx.getParameterDescriptor(NonLinearReverb::Mix)->defaultValue, 1.0f);
    EXPECT_EQ(b.fx.getParameterDescriptor(NonLinearReverb::Mix)->defaultValue, 0.5f);
    NonLinearRig later({});
    EXPECT_EQ(later.fx.getParameter(NonLinearReverb::Mix), 0.5f);
    // No dry signal any more once the level has moved.
    const int32_t n = 48000;
    // The left input has a click 100 frames before the end; with no dry signal, the output at that
    // frame stays near zero.
    const Stereo out = a.run({reverb_test::impulse(n, 1.0f, n - 100), std::vector<float>(size_t(n), 0.0f)});
    EXPECT_LT(std::fabs(out.left[size_t(n - 100)]), 1e-3f);
}

} // namespace nonlinear_reverb_test
