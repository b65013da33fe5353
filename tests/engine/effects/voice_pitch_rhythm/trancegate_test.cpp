// TranceGate: neutral patterns at unity, the default patterns loaded by
// 'PTCC' with names for one instance only, the pattern properties, step
// timing on the tempo grid from any position and block size, short
// patterns, swing, and the low and high pass of a neutral step.
#include "../EffectSignals.h"
#include "RhythmRig.h"
#include "TranceGate.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace trancegate_test {

using namespace Zel::Q2;
using namespace TranceGateParameters;
using rhythmtest::TempoRig;

namespace {

// 22050 samples per quarter note at 120 bpm, divided by 4; song positions in these tests count
// quarter notes, so one sample is 1/22050 of a position unit.
constexpr double kSixteenth = 5512.5; // samples at 120 bpm, 44.1 kHz

// Copies the bytes the module answers; a null answer becomes an empty vector, which is how the
// tests spot an unset slot.
std::vector<uint8_t> property(TranceGate& fx, uint32_t id)
{
    int32_t size = 0;
    const auto* data = static_cast<const uint8_t*>(fx.getProperty(id, &size));
    return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

// Expects exactly 4 bytes; any other size records a failure and returns 0.
int32_t intProperty(TranceGate& fx, uint32_t id)
{
    const std::vector<uint8_t> bytes = property(fx, id);
    EXPECT_EQ(bytes.size(), 4u) << id;
    int32_t v = 0;
    if (bytes.size() == 4)
        std::memcpy(&v, bytes.data(), 4);
    return v;
}

// 161 bytes: a step count (16) and 32 steps of 5 bytes, every step byte 0x4B; the tests address
// step s, byte b at 1 + 5·s + b.
std::vector<uint8_t> neutral()
{
    std::vector<uint8_t> p(161, 0x4B);
    p[0] = 16;
    return p;
}

// x = 0 shows pattern 1 and x = 1 pattern 32, so k/31 picks pattern k + 1.
std::string shown(TranceGate& fx, float x)
{
    char text[64];
    fx.getParameterDescriptor(Pattern)->type->getValueText(text, sizeof text, x);
    return text;
}

struct Step {
    int32_t start; // sample
    int32_t index;
};

// Runs silence-free DC in blocks and answers where each step started.
std::vector<Step> stepStarts(TempoRig<TranceGate>& rig, double start, int32_t block, int32_t frames)
{
    std::vector<Step> steps;
    for (int32_t at = 0; at < frames; at += block) {
        std::vector<float> l(size_t(block), 0.25f), r = l;
        // Each block gets the song position of its first sample: at samples later is at / 22050
        // quarters.
        rig.run(l, r, start + double(at) / 22050.0, block);
        const int32_t end = at + block;
        // The phase grows by stepIncrement per sample, so (end − 1) − stepPhase / stepIncrement is
        // the first sample of the current step. A start counts only when more than 2 samples after
        // the last one, so a step seen again from the next block is not recorded twice; the last
        // block may run past frames.
        const int32_t began = int32_t(std::lround(double(end - 1) - rig.fx->stepPhase() / rig.fx->stepIncrement()));
        if (steps.empty() || began > steps.back().start + 2)
            steps.push_back({began, rig.fx->stepIndex()});
    }
    return steps;
}

} // namespace

TEST(TranceGate, NewPatternsAreNeutralAndPassAtUnityInOffUntilTheHoldPoint)
{
    TempoRig<TranceGate> rig;
    // Ids 50..81 answer the 32 patterns in play and 13..44 the user slots (pattern 5 is 54 and 17
    // below); a new instance has every pattern neutral and no user slot set.
    for (uint32_t id = 50; id < 82; ++id)
        EXPECT_EQ(property(*rig.fx, id), neutral()) << id;
    for (uint32_t id = 13; id < 45; ++id)
        EXPECT_TRUE(property(*rig.fx, id).empty()) << id;
    EXPECT_EQ(intProperty(*rig.fx, ChangeCount), 1);
    EXPECT_EQ(intProperty(*rig.fx, StepCount), 16);
    // With FilterMode 0 the neutral step must pass the 0.5 DC at unity from 150 to 2750 samples
    // into each step, within 1e-5 on the first step and 1e-3 after.
    rig.fx->setParameter(FilterMode, 0.0f);
    std::vector<float> left(size_t(4 * kSixteenth), 0.5f), right = left;
    rig.run(left, right, 0.0, 512);
    for (int32_t step = 0; step < 4; ++step) {
        const int32_t at = int32_t(step * kSixteenth);
        for (int32_t i = at + 150; i < at + 2750; i += 50) {
            EXPECT_NEAR(left[size_t(i)] / 0.5f, 1.0f, step == 0 ? 1e-5f : 1e-3f) << i;
            EXPECT_NEAR(right[size_t(i)] / 0.5f, 1.0f, step == 0 ? 1e-5f : 1e-3f) << i;
        }
        EXPECT_LT(left[size_t(at + 5400)] / 0.5f, 0.05f) << step; // decayed after the hold point
    }
}

TEST(TranceGate, DefaultPatternsLoadWithNamesForThisInstanceOnly)
{
    TempoRig<TranceGate> rig, other;
    rig.fx->setProperty(Pattern1, neutral().data(), 161); // a user pattern, cleared by the load
    const int32_t count = intProperty(*rig.fx, ChangeCount);
    EXPECT_EQ(shown(*rig.fx, 0.0f), "1");
    // Loading the defaults leaves ChangeCount where it was, renames this instance's Pattern list
    // and clears its user slot; the other instance keeps the numbers 1 to 32.
    EXPECT_TRUE(rig.fx->setProperty(zel::fourCC("PTCC"), nullptr, 0));
    EXPECT_EQ(intProperty(*rig.fx, ChangeCount), count);
    EXPECT_EQ(shown(*rig.fx, 0.0f), "Straight");
    EXPECT_EQ(shown(*rig.fx, 1.0f), "Tech 6");
    EXPECT_EQ(shown(*rig.fx, 8.0f / 31.0f), "LL/RR Pan");
    EXPECT_EQ(shown(*other.fx, 0.0f), "1");
    EXPECT_EQ(shown(*other.fx, 1.0f), "32");
    EXPECT_TRUE(property(*rig.fx, Pattern1).empty());
    // Each case gives a pattern number, its step count and one step's 5 bytes at 1 + 5·step;
    // pattern 9 has 4 steps yet step 7 holds bytes, so all 32 step slots are stored whatever the
    // count.
    const struct {
        int32_t pattern, steps, step;
        uint8_t bytes[5];
    } cases[] = {
        {1, 16, 0, {0x4B, 0x4B, 0x4B, 0x4B, 0x4B}},  {4, 16, 0, {0x80, 0x4B, 0x4B, 0x70, 0x4B}},
        {9, 4, 7, {0x4B, 0x4B, 0x00, 0x4B, 0x96}},   {15, 28, 27, {0x68, 0x38, 0x4B, 0x90, 0x4B}},
        {16, 8, 8, {0x4B, 0x4B, 0x4B, 0x4B, 0x4B}},  {19, 12, 0, {0x96, 0x4B, 0x4B, 0x60, 0x70}},
        {28, 16, 1, {0x00, 0x38, 0x00, 0x00, 0x00}}, {32, 16, 15, {0x20, 0x60, 0x4B, 0x4B, 0x4B}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> p = property(*rig.fx, uint32_t(AnyPattern + c.pattern - 1));
        ASSERT_EQ(p.size(), 161u) << c.pattern;
        EXPECT_EQ(p[0], c.steps) << c.pattern;
        for (int32_t b = 0; b < 5; ++b)
            EXPECT_EQ(p[size_t(1 + 5 * c.step + b)], c.bytes[b]) << c.pattern << " step " << c.step << " byte " << b;
    }
}

TEST(TranceGate, PatternPropertiesSetResetAndAnswerAsStated)
{
    TempoRig<TranceGate> rig;
    TranceGate& fx = *rig.fx;
    // A 6-step pattern with every step byte 0x10, in the 161 bytes a slot takes.
    std::vector<uint8_t> p(161, 0x10);
    p[0] = 6;
    // Setting user slot 17 also replaces pattern 5 in play (id 54) and counts one change.
    EXPECT_TRUE(fx.setProperty(17, p.data(), 161)); // pattern 5
    EXPECT_EQ(intProperty(fx, ChangeCount), 2);
    EXPECT_EQ(property(fx, 17), p);
    EXPECT_EQ(property(fx, 54), p);
    const uint8_t one = 9;
    // A 1-byte value clears the slot instead: 17 answers null, 54 goes back to neutral, and one
    // more change is counted.
    EXPECT_TRUE(fx.setProperty(17, &one, 1));
    EXPECT_EQ(intProperty(fx, ChangeCount), 3);
    EXPECT_TRUE(property(fx, 17).empty());
    EXPECT_EQ(property(fx, 54), neutral());
    // The chosen pattern's step count and edited flag.
    fx.setParameter(Pattern, 4.0f / 31.0f);
    EXPECT_EQ(intProperty(fx, ChangeCount), 4);
    // 4/31 + 0.001 still selects pattern 5, so no change is counted.
    fx.setParameter(Pattern, 4.0f / 31.0f + 0.001f); // the same index
    EXPECT_EQ(intProperty(fx, ChangeCount), 4);
    const uint8_t four = 4;
    // A 1-byte StepCount edits the chosen pattern: it counts a change and the edited 4-step
    // pattern is copied into user slot 17.
    EXPECT_TRUE(fx.setProperty(StepCount, &four, 1));
    EXPECT_EQ(intProperty(fx, StepCount), 4);
    EXPECT_EQ(intProperty(fx, ChangeCount), 5);
    EXPECT_EQ(property(fx, 17).size(), 161u); // edited: now the user's
    EXPECT_EQ(property(fx, 17)[0], 4);
    // Edited with no data counts a change, and the step index reads 0 afterwards.
    EXPECT_TRUE(fx.setProperty(Edited, nullptr, 0));
    EXPECT_EQ(intProperty(fx, ChangeCount), 6);
    EXPECT_EQ(intProperty(fx, StepIndex), 0);
    // Pattern 32 is untouched and keeps 16 steps.
    fx.setParameter(Pattern, 1.0f);
    EXPECT_EQ(intProperty(fx, StepCount), 16);
}

TEST(TranceGate, StepsFollowTheSixteenthGridFromAnyPositionAndBlockSize)
{
    // Starts before the bar and off the grid, run in blocks of 64, 1 and 7 samples, must all land
    // on the same sixteenth grid.
    const struct {
        double start;
        int32_t block;
        int32_t firstIndex; // of the step at the first grid point after start
    } cases[] = {{0.0, 64, 1}, {0.0, 1, 1}, {-1.0, 64, 13}, {-1.0, 1, 13}, {3.6, 64, 15}, {-0.4, 7, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.start << " in blocks of " << c.block);
        TempoRig<TranceGate> rig;
        const std::vector<Step> steps = stepStarts(rig, c.start, c.block, int32_t(9 * kSixteenth));
        ASSERT_GE(steps.size(), 8u);
        // steps[0] is the step already running at the first sample.
        EXPECT_EQ(steps[0].start, 0);
        // first is the index of the first grid point after start, floor(4·start + 1): 3.6 gives
        // 15, −1 gives −3 (13 modulo 16) and −0.4 gives −1 (15).
        const double first = std::floor(c.start * 4.0 + 1.0);
        for (size_t i = 1; i < steps.size(); ++i) {
            // For start 3.6 the first grid point lies (15 × 0.25 − 3.6) × 22050 = 3307.5 samples
            // in; the index check wraps modulo 16.
            const double grid = ((first + double(i - 1)) * 0.25 - c.start) * 22050.0;
            EXPECT_NEAR(steps[i].start, grid, 1.01) << "step " << i;
            EXPECT_EQ(steps[i].index, (c.firstIndex + int32_t(i) - 1) % 16) << "step " << i;
        }
    }
}

TEST(TranceGate, FourStepPatternRepeatsEachQuarter)
{
    // With 4 steps the index wraps each quarter: starts at 0, 5512.5, 11025 and 16537.5, then
    // index 0 again at 22050.
    TempoRig<TranceGate> rig;
    const uint8_t four = 4;
    ASSERT_TRUE(rig.fx->setProperty(StepCount, &four, 1));
    const std::vector<Step> steps = stepStarts(rig, 0.0, 32, int32_t(3 * 22050));
    ASSERT_GE(steps.size(), 12u);
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].index, int32_t(i % 4)) << i;
        EXPECT_NEAR(steps[i].start, double(i) * kSixteenth, 1.0) << i;
    }
}

TEST(TranceGate, FullSwingLengthensEvenStepsAndShortensOddOnes)
{
    TempoRig<TranceGate> rig;
    rig.fx->setParameter(Swing, 1.0f);
    const std::vector<Step> steps = stepStarts(rig, 0.0, 1, int32_t(3 * kSixteenth));
    ASSERT_GE(steps.size(), 3u);
    // Full swing makes step 0 last 1.2 sixteenths, 6615 samples; step 1 then gets 6/7 of the 0.8
    // left, about 0.686 sixteenths or 3780 samples.
    EXPECT_NEAR(steps[1].start - steps[0].start, 1.2 * kSixteenth, 1.0);
    // The odd step ends its grid length early, at 6/7 of the time left.
    EXPECT_NEAR(steps[2].start - steps[1].start, (2.0 * kSixteenth - 1.2 * kSixteenth) * 6.0 / 7.0, 1.0);
}

TEST(TranceGate, NeutralStepLowPassKeepsLowsAndHighPassKeepsHighs)
{
    // Mode 0.25 is the low pass (100 Hz passes, 5000 Hz is stopped) and 0.75 the high pass, with
    // the two frequencies swapped.
    const struct {
        float mode;
        double pass, stop;
    } cases[] = {{0.25f, 100.0, 5000.0}, {0.75f, 5000.0, 100.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        double amplitude[2];
        // Each frequency is a one-second sine through a fresh instance; the passed tone must keep
        // about unit amplitude (±0.25) and the stopped one sit at least 20 dB below it.
        for (int32_t k = 0; k < 2; ++k) {
            TempoRig<TranceGate> rig;
            rig.fx->setParameter(FilterMode, c.mode);
            rig.fx->setParameter(Gate, 1.0f);   // hold the whole step
            rig.fx->setParameter(Attack, 0.0f); // rise at once
            const double f = k == 0 ? c.pass : c.stop;
            std::vector<float> left = effecttest::sine(f, 44100.0, 44100), right = left;
            rig.run(left, right, 0.0, 512);
            amplitude[k] = effecttest::amplitudeAt(left, f, 44100.0, 4410);
        }
        EXPECT_NEAR(amplitude[0], 1.0, 0.25);
        EXPECT_LT(effecttest::toDb(amplitude[1] / amplitude[0]), -20.0);
    }
}

TEST(TranceGate, PatternReplacedWhilePlayingAppliesFromTheNextStep)
{
    TempoRig<TranceGate> rig;
    rig.fx->setParameter(FilterMode, 0.0f);
    rig.fx->setParameter(Gate, 1.0f);    // hold the whole step
    rig.fx->setParameter(Release, 0.0f); // and let it fade fast
    std::vector<float> left(1000, 0.5f), right = left;
    // The first 1000 samples lie inside step 0, which ends at 5512.5; at is the song position
    // where the next run continues.
    double at = rig.run(left, right, 0.0, 500);
    EXPECT_NEAR(left[999], 0.5f, 1e-4f);
    std::vector<uint8_t> silent = neutral();
    for (int32_t s = 0; s < 32; ++s)
        silent[size_t(1 + 5 * s + 3)] = 0; // level 0
    // Pattern 1 is the one playing, so replacing it must leave step 0 alone: sample 4000 of the
    // next run is 5000 overall, still step 0, while 5999 is 6999 overall, inside step 1.
    ASSERT_TRUE(rig.fx->setProperty(Pattern1, silent.data(), 161));
    std::vector<float> more(6000, 0.5f), moreRight = more;
    rig.run(more, moreRight, at, 500);
    EXPECT_NEAR(more[4000], 0.5f, 1e-4f); // still the first step (to 5512)
    EXPECT_NEAR(more[5999], 0.0f, 1e-3f); // the second step has level 0
}

TEST(TranceGate, SilentInputKeepsTheStepClockRunningWithoutWritingOutput)
{
    TempoRig<TranceGate> rig;
    std::vector<float> left(512, 0.5f), right = left;
    // A first block of real input.
    rig.run(left, right, 0.0, 512);
    // Past the 0.2 s tail the output is marked silent and left alone.
    std::vector<float> marked(size_t(3 * kSixteenth), 7.0f), markedRight = marked;
    uint32_t flags = 0;
    // 3 × 5512.5 samples flagged as silent input, in blocks of 512, from where the first block
    // ended.
    rig.run(marked, markedRight, 512.0 / 22050.0, 512, zelPlugin::kProcessInputSilent, &flags);
    EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent);
    EXPECT_EQ(marked.back(), 7.0f);
    // after = (512 + 16537.5) / 22050 ≈ 0.773 quarters; the step clock keeps counting through the
    // silence, so it must stand on step floor(3.09) = 3.
    const double after = (512.0 + 3.0 * kSixteenth) / 22050.0;
    EXPECT_EQ(rig.fx->stepIndex(), int32_t(std::floor(after * 4.0)));
    std::vector<float> again(64, 0.5f), againRight = again;
    // Real input resumes at that position and must give finite output.
    rig.run(again, againRight, after, 64);
    EXPECT_TRUE(std::isfinite(again.back()));
}

} // namespace trancegate_test
