// BeatCutter: live slices at unity with 1 ms crossfades, gated slices on the
// tempo grid from any song position and block size, the groove, the bar's
// sixteenths, reorders after silence, freeze grain lengths, the backwards
// scratch, and long blocks in pieces.
#include "BeatCutter.h"
#include "../EffectSignals.h"
#include "RhythmRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace beatcutter_test {

using namespace Zel::Q2;
using namespace BeatCutterParameters;
using rhythmtest::TempoRig;

namespace {

constexpr double kRate = 44100.0;
// At 120 bpm a quarter note is 22050 samples, so a sixteenth is 5512.5 samples.
constexpr double kSixteenth = 5512.5; // samples at 120 bpm
// One millisecond at 44.1 kHz, truncated to whole samples.
constexpr int32_t kMs = 44;

// Both ends are inclusive.
struct Slice {
    int32_t first, last; // first and last sample with output
};

// The stretches of non-zero output.
std::vector<Slice> soundingStretches(const std::vector<float>& out)
{
    std::vector<Slice> slices;
    for (int32_t i = 0; i < int32_t(out.size()); ++i) {
        if (out[size_t(i)] == 0.0f)
            continue;
        // Any exact zero sample ends a stretch, so a single zero between non-zero samples splits
        // it in two.
        if (slices.empty() || i > slices.back().last + 1)
            slices.push_back({i, i});
        else
            slices.back().last = i;
    }
    return slices;
}

void gateSetting(BeatCutter& fx)
{
    fx.setParameter(GateNow, 1.0f);
    fx.setParameter(GateTime, 0.5f);
    fx.setParameter(AutoPan, 0.0f);
    fx.setParameter(Speed, 1.0f / 3.0f); // "1/16 note"
}

} // namespace

TEST(BeatCutter, LiveSlicesPassTheInputAtUnityWithCrossfadesAtEachSlice)
{
    TempoRig<BeatCutter> rig;
    // A full-length gate, so the output stays continuous across slices.
    rig.fx->setParameter(GateTime, 1.0f);
    const int32_t frames = int32_t(kRate);
    std::vector<float> left = effecttest::sine(1000.0, kRate, frames);
    std::vector<float> right = effecttest::sine(1000.0, kRate, frames, 0.5);
    const std::vector<float> inLeft = left, inRight = right;
    int32_t lastVoice = rig.fx->playingVoice(), changes = 0;
    for (int32_t at = 0; at < frames; at += 441) {
        std::vector<float> l(left.begin() + at, left.begin() + at + 441), r(right.begin() + at, right.begin() + at + 441);
        // Each 441-sample piece starts at song position at / 22050 quarters, so the grid follows
        // the samples.
        rig.run(l, r, double(at) / kSixteenth / 4.0, 441);
        std::copy(l.begin(), l.end(), left.begin() + at);
        std::copy(r.begin(), r.end(), right.begin() + at);
        changes += rig.fx->playingVoice() != lastVoice;
        lastVoice = rig.fx->playingVoice();
    }
    // One second holds about eight sixteenth boundaries; at least six voice changes are required.
    EXPECT_GE(changes, 6); // a slice every 5512.5 samples
    EXPECT_NEAR(effecttest::amplitudeAt(left, 1000.0, kRate, 2000), 1.0, 0.01);
    EXPECT_NEAR(effecttest::amplitudeAt(right, 1000.0, kRate, 2000), 0.5, 0.005);
    // Each 441-sample window around the slice changes keeps the level.
    for (int32_t k = 1; k < 7; ++k) {
        // A 441-sample window centred on the k-th slice start, 220 samples either side.
        const int32_t at = int32_t(k * kSixteenth) - 220;
        const std::vector<float> window(left.begin() + at, left.begin() + at + 441);
        EXPECT_NEAR(effecttest::amplitudeAt(window, 1000.0, kRate, 0), 1.0, 0.02) << k;
    }
}

TEST(BeatCutter, GatedSlicesStartOneMillisecondBeforeEachSixteenthFromAnyPosition)
{
    const struct {
        double start;
        int32_t block;
    } cases[] = {{0.0, 512}, {3.7, 512}, {-1.0, 512}, {0.0, 1}, {3.7, 1}, {-1.0, 1}, {-0.3, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.start << " in blocks of " << c.block);
        TempoRig<BeatCutter> rig;
        gateSetting(*rig.fx);
        // Six sixteenths of noise, 6 x 5513 = 33078 samples.
        std::vector<float> left = effecttest::noise(6 * 5513, 3), right = effecttest::noise(6 * 5513, 4);
        rig.run(left, right, c.start, c.block);
        const std::vector<Slice> slices = soundingStretches(left);
        ASSERT_GE(slices.size(), 5u);
        // The first slice starts at once (and may run into the second);
        // the others follow the grid.
        int32_t checked = 0;
        for (int32_t k = int32_t(std::floor(c.start * 4.0)) + 1; k < int32_t(c.start * 4.0) + 8; ++k) {
            // Sixteenth k lies at k x 0.25 quarters, measured from the start and converted at
            // 22050 samples per quarter, less 1 ms of lead. From 3.7, k = 16 gives (4.0 - 3.7) x
            // 22050 - 44 = 6571.
            const double expected = (double(k) * 0.25 - c.start) * 22050.0 - kMs;
            // Skips a slice too close to the start, where the first slice may run into it, and
            // slices within 3000 samples of the end, which may be cut off.
            if (expected < 2900.0 || expected > double(left.size()) - 3000.0)
                continue;
            const auto found = std::find_if(slices.begin(), slices.end(),
                                            [&](const Slice& s) { return std::fabs(s.first - expected) <= 1.0; });
            ASSERT_NE(found, slices.end()) << "sixteenth " << k << " at " << expected;
            // Half a sixteenth of gate plus the 1 ms lead, less 2: 2756 + 44 - 2 = 2798 samples.
            EXPECT_NEAR(found->last - found->first, int32_t(0.5 * kSixteenth) + kMs - 2, 2.0) << "sixteenth " << k;
            ++checked;
        }
        EXPECT_GE(checked, 3);
        EXPECT_GE(rig.fx->slicePosition(), 0);
        EXPECT_LT(rig.fx->slicePosition(), 16);
    }
}

TEST(BeatCutter, GrooveFromTheOwnerMovesOddSixteenths)
{
    rhythmtest::GrooveOwner owner;
    // Each odd sixteenth is delayed by 0.05 quarters, which is 0.05 x 22050 = 1102.5 samples.
    for (int32_t i = 1; i < 16; i += 2)
        owner.table[i] = 0.05f;
    TempoRig<BeatCutter> rig(44100.0f, 512, 120.0, &owner);
    gateSetting(*rig.fx);
    rig.fx->idle(); // the first idle call asks the owner
    std::vector<float> left = effecttest::noise(8 * 5513, 3), right = left;
    rig.run(left, right, 0.0, 512);
    const std::vector<Slice> slices = soundingStretches(left);
    ASSERT_GE(slices.size(), 7u);
    for (size_t k = 1; k < 7; ++k) {
        // Odd slices start 1102.5 samples late; even slices stay on the grid, each with the 1 ms
        // lead.
        const double shift = k % 2 ? 1102.5 : 0.0;
        EXPECT_NEAR(slices[k].first, double(k) * kSixteenth - kMs + shift, 1.0) << k;
    }
}

TEST(BeatCutter, BarLengthChangeSetsTheSixteenthsPerBar)
{
    TempoRig<BeatCutter> rig;
    EXPECT_EQ(rig.fx->steps, 16);
    rig.info.setBarLength(3.0);
    // A tempo-only notification must not re-read the bar length.
    rig.fx->transportChanged(zelPlugin::kTransportTempoChanged, 0.0);
    EXPECT_EQ(rig.fx->steps, 16);
    rig.fx->transportChanged(zelPlugin::kTransportBarLengthChanged, 0.0);
    // A 3-quarter bar holds 12 sixteenths.
    EXPECT_EQ(rig.fx->steps, 12);
    // A position jump starts a slice at the new position.
    rig.info.setPosition(7.5);
    rig.fx->transportChanged(zelPlugin::kTransportPositionJumped, 2.0);
    EXPECT_DOUBLE_EQ(rig.fx->nextSliceTime(), 7.5);
}

TEST(BeatCutter, ReorderAfterSilencePlaysFromItsJumpInFramesThenFromRecordedSlices)
{
    bool sawJump = false;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        TempoRig<BeatCutter> rig;
        // Each seed makes the reorder choice repeatable; twelve seeds make it likely that at least
        // one picks a non-zero jump.
        rig.fx->seedRandom(seed);
        rig.fx->setParameter(ReorderNow, 1.0f);
        std::vector<float> silent(2048, 0.0f), silentRight = silent;
        uint32_t flags = 0;
        // 2048 samples marked as silent input must come back marked as silent output.
        rig.run(silent, silentRight, 0.0, 512, zelPlugin::kProcessInputSilent, &flags);
        EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent);
        std::vector<float> left = effecttest::noise(256, seed), right = left;
        // Continues at 2048 / 22050 quarters, where the silence ended.
        double at = rig.run(left, right, 2048.0 / 22050.0, 256);
        // With nothing yet recorded, the offset equals the jump count itself, at most 7.
        EXPECT_EQ(rig.fx->lastOffset(), rig.fx->lastJump());
        EXPECT_LE(rig.fx->lastJump(), 7);
        sawJump |= rig.fx->lastJump() > 0;
        // Eight more slices recorded: a jump of h now reaches h slices back.
        std::vector<float> more = effecttest::noise(8 * 5513, seed), moreRight = more;
        at = rig.run(more, moreRight, at, 512);
        if (rig.fx->lastJump() > 0) {
            // After eight more sixteenths have been recorded, the offset is the jump times 5512.5
            // samples, within one sample.
            EXPECT_NEAR(rig.fx->lastOffset(), rig.fx->lastJump() * kSixteenth, 1.0);
        }
    }
    EXPECT_TRUE(sawJump);
}

TEST(BeatCutter, FreezeGrainLengthsFollowRateAndLastAtLeastOneMillisecond)
{
    const struct {
        float rate, randomRate;
        int32_t shortest, longest;
    } cases[] = {
        {0.0f, 0.0f, 2998, 2998}, // 68 ms
        {1.0f, 0.0f, 88, 88},     // 2 ms
        {1.0f, 1.0f, 44, 176},    // down to 0, lengthened to 1 ms
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.randomRate);
        TempoRig<BeatCutter> rig;
        rig.fx->setParameter(FreezeNow, 1.0f);
        rig.fx->setParameter(Rate, c.rate);
        rig.fx->setParameter(RandomRate, c.randomRate);
        int32_t shortest = 1 << 30, longest = 0;
        double at = 0.0;
        // Forty runs of 2756 samples, about half a sixteenth each, so the playing voice is sampled
        // twice per slice.
        for (int32_t slice = 0; slice < 40; ++slice) {
            std::vector<float> left = effecttest::noise(2756, uint32_t(slice + 1)), right = left;
            at = rig.run(left, right, at, 2756);
            const BeatCutter::VoiceView v = rig.fx->voice(rig.fx->playingVoice());
            // The freeze mode must hold for every sampled voice.
            EXPECT_EQ(v.mode, -1);
            shortest = std::min(shortest, v.grainLength);
            longest = std::max(longest, v.grainLength);
        }
        EXPECT_GE(shortest, c.shortest);
        EXPECT_LE(longest, c.longest);
        // Without a random rate, every grain has the same length.
        if (c.randomRate == 0.0f) {
            EXPECT_EQ(shortest, longest);
        }
    }
}

TEST(BeatCutter, ScratchTypeThreeRunsTheSpeedDownToPlayBackwardsAtTheSliceEnd)
{
    TempoRig<BeatCutter> rig;
    rig.fx->setParameter(ScratchNow, 1.0f);
    rig.fx->setParameter(ScratchType, 2.0f / 8.0f); // "3"
    rig.fx->setParameter(GateTime, 1.0f);
    // The starting extremes lie outside any expected speed, so the first voice replaces both.
    float fastest = 0.0f, slowest = 2.0f;
    double at = 0.0;
    // 300 blocks of 64 samples make 19200 samples, about 3.5 sixteenths.
    for (int32_t i = 0; i < 300; ++i) {
        std::vector<float> left = effecttest::noise(64, uint32_t(i + 7)), right = left;
        at = rig.run(left, right, at, 64);
        const BeatCutter::VoiceView v = rig.fx->voice(rig.fx->playingVoice());
        ASSERT_EQ(v.mode, 3);
        fastest = std::max(fastest, v.speed);
        slowest = std::min(slowest, v.speed);
        for (float x : left)
            ASSERT_TRUE(std::isfinite(x));
    }
    EXPECT_GT(fastest, 0.98f);
    // The speed must fall to about half speed backwards, between -0.53 and -0.49.
    EXPECT_LT(slowest, -0.49f);
    EXPECT_GE(slowest, -0.53f);
}

TEST(BeatCutter, BlocksLongerThanThePreparedSizeGiveTheSameOutputInPieces)
{
    // Both are prepared for 64-frame blocks; the second then receives 1536-frame blocks, larger
    // than it was prepared for.
    TempoRig<BeatCutter> small(44100.0f, 64), pieces(44100.0f, 64);
    for (auto* fx : {small.fx.get(), pieces.fx.get()}) {
        fx->setParameter(Reorder, 0.8f);
        fx->setParameter(Gate, 0.6f);
        fx->setParameter(Freeze, 0.5f);
        // The same seed in both, so their random choices match and the outputs can be compared
        // sample by sample.
        fx->seedRandom(11);
    }
    std::vector<float> a = effecttest::noise(3 * 1536, 2), b = effecttest::noise(3 * 1536, 5);
    std::vector<float> c = a, d = b;
    small.run(a, b, 1.0, 64);
    pieces.run(c, d, 1.0, 1536);
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i], c[i], 1e-6f) << i;
        ASSERT_NEAR(b[i], d[i], 1e-6f) << i;
    }
}

TEST(BeatCutter, ZeroActivityAllowsNoRandomEventOnlyPressedButtons)
{
    const struct {
        bool pressGate;
        bool live;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pressGate);
        TempoRig<BeatCutter> rig;
        const uint8_t none[16] = {};
        // Sixteen zero activity steps, one for each sixteenth of the bar.
        ASSERT_TRUE(rig.fx->setProperty(Steps, none, 16));
        // Every event amount is at its highest, to show that zero activity still holds all of them
        // back.
        for (int32_t p : {Repeat, Reorder, Gate, Scratch, Freeze})
            rig.fx->setParameter(p, 1.0f);
        rig.fx->setParameter(GateTime, 0.5f);
        rig.fx->setParameter(GateNow, c.pressGate ? 1.0f : 0.0f);
        double at = 0.0;
        int32_t gaps = 0;
        for (int32_t slice = 0; slice < 12; ++slice) {
            std::vector<float> left = effecttest::noise(2756, uint32_t(slice + 1)), right = left;
            at = rig.run(left, right, at, 2756);
            const BeatCutter::VoiceView v = rig.fx->voice(rig.fx->playingVoice());
            EXPECT_EQ(v.mode, 0) << slice;
            EXPECT_EQ(rig.fx->lastJump(), 0) << slice;
            // A slice counts as gapped if its output has more than one sounding stretch or ends on
            // a zero.
            gaps += soundingStretches(left).size() > 1 || left.back() == 0.0f;
        }
        // Without the gate press the output stays live with no gaps; pressing it must create gaps
        // even though random events are blocked.
        EXPECT_EQ(gaps == 0, c.live);
    }
}

} // namespace beatcutter_test
