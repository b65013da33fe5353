// GrainCloud: dry and wet mix ends, grain starts and the eight-grain limit,
// shortest grains, the pitch quantise table, grain pitch, the delay, the
// feedback repeats and the tail after the input went silent.
#include "../EffectSignals.h"
#include "GrainCloud.h"
#include "RhythmRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace graincloud_test {

using namespace Zel::Q2;
using namespace GrainCloudParameters;
using rhythmtest::TempoRig;

namespace {

// Drives GrainCloud through TempoRig with noise, sines and single-sample clicks, then checks the
// output samples and the effect's grainsStarted and activeGrains counters. Small helpers find the
// loudest sample in a range and the strongest frequency near a guess. The tests use them to time
// the delay and the feedback repeats and to measure grain pitch. The static quantise table is
// checked directly, without running audio. Each test builds a fresh rig, so no grain or delay
// state carries from one case to the next.
constexpr double kRate = 44100.0;

// Index of the largest magnitude in x[from, to).
int32_t peakIn(const std::vector<float>& x, int32_t from, int32_t to)
{
    // Starts at from and replaces only on a strictly larger magnitude, so ties keep the earliest
    // index; an empty range returns from without reading x.
    int32_t best = from;
    for (int32_t i = from; i < to; ++i)
        if (std::fabs(x[size_t(i)]) > std::fabs(x[size_t(best)]))
            best = i;
    return best;
}

// The frequency (0.5 Hz steps within +-5 % of a guess) with the largest amplitude.
double dominantNear(const std::vector<float>& x, double guess, size_t from)
{
    // Begins with level 0, so if every probed amplitude is zero the guess itself comes back. For a
    // guess of 880 the scan runs from 836 to 924 Hz, about 177 probes.
    double best = guess, level = 0.0;
    for (double f = guess * 0.95; f <= guess * 1.05; f += 0.5) {
        const double a = effecttest::amplitudeAt(x, f, kRate, from);
        if (a > level) {
            level = a;
            best = f;
        }
    }
    return best;
}

// One sample of 1.0 at position at and zero elsewhere; at must be below frames.
std::vector<float> click(int32_t frames, int32_t at)
{
    std::vector<float> x(size_t(frames), 0.0f);
    x[size_t(at)] = 1.0f;
    return x;
}

} // namespace

TEST(GrainCloud, MixZeroPassesTheInputExactlyAndMixOneOnlyTheGrains)
{
    TempoRig<GrainCloud> dry;
    // Mix 0 must leave both channels bit-identical to the input, hence EXPECT_EQ on whole vectors
    // rather than a tolerance.
    dry.fx->setParameter(Mix, 0.0f);
    std::vector<float> left = effecttest::noise(8192, 1), right = effecttest::noise(8192, 2);
    const std::vector<float> inLeft = left, inRight = right;
    dry.run(left, right, 0.0, 512);
    EXPECT_EQ(left, inLeft);
    EXPECT_EQ(right, inRight);

    // Grains reading four seconds back hear nothing yet.
    TempoRig<GrainCloud> wet;
    wet.fx->setParameter(Mix, 1.0f);
    wet.fx->setParameter(Delay, std::sqrt(0.5f));
    wet.fx->setParameter(Rate, 1.0f);
    std::vector<float> l = inLeft, r = inRight;
    wet.run(l, r, 0.0, 512);
    // The 8192 samples of noise last under 0.2 s, so every grain reads still-empty history and the
    // output stays silent. A grainsStarted above zero shows the silence is not from grains failing
    // to start.
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_LT(std::fabs(l[i]) + std::fabs(r[i]), 1e-6f) << i;
    EXPECT_GT(wet.fx->grainsStarted(), 0);
}

TEST(GrainCloud, ProbabilityOneStartsAGrainAtEveryFreeTriggerAndNeverMoreThanEight)
{
    for (float length : {0.5f, 1.0f}) {
        SCOPED_TRACE(length);
        TempoRig<GrainCloud> rig;
        rig.fx->setParameter(Rate, 1.0f); // 100 triggers a second
        rig.fx->setParameter(Length, length);
        int32_t most = 0;
        // One second in 49-sample blocks: a trigger every 441 samples is nine blocks, and
        // activeGrains is sampled after every block so the largest overlap is caught.
        for (int32_t i = 0; i < 44100; i += 49) {
            std::vector<float> left = effecttest::noise(49, uint32_t(i + 1)), right = left;
            rig.run(left, right, 0.0, 49);
            most = std::max(most, rig.fx->activeGrains());
        }
        // About 100 starts in one second means every trigger found a free slot, with one either
        // way for where the first trigger falls.
        EXPECT_NEAR(rig.fx->grainsStarted(), 100, 1);
        EXPECT_EQ(most, length == 1.0f ? GrainCloud::kGrains : 2); // grains of 8 or 2 trigger periods
    }
    // Eight grains of eight seconds hold every slot: faster triggers find
    // them busy and are dropped.
    TempoRig<GrainCloud> rig;
    rig.fx->setParameter(Rate, 0.0f);
    rig.fx->setParameter(Length, 1.0f);
    // 7.5 s of noise at Rate 0 fills all eight slots, and the ASSERT stops the test unless every
    // slot is busy before Rate changes.
    std::vector<float> left = effecttest::noise(int32_t(7.5 * kRate), 3), right = left;
    rig.run(left, right, 0.0, 512);
    ASSERT_EQ(rig.fx->activeGrains(), GrainCloud::kGrains);
    const int32_t started = rig.fx->grainsStarted();
    // Half a second at 100 triggers a second would start about 50 grains if any slot were free, so
    // an unchanged grainsStarted shows every trigger was dropped.
    rig.fx->setParameter(Rate, 1.0f);
    std::vector<float> more = effecttest::noise(22050, 4), moreRight = more;
    rig.run(more, moreRight, 0.0, 512);
    EXPECT_EQ(rig.fx->grainsStarted(), started);
    EXPECT_EQ(rig.fx->activeGrains(), GrainCloud::kGrains);
}

TEST(GrainCloud, LengthZeroGivesTwoSampleGrains)
{
    TempoRig<GrainCloud> rig;
    rig.fx->setParameter(Length, 0.0f);
    rig.fx->setParameter(Rate, 1.0f);
    int32_t sounding = 0, started = 0;
    // 4410 one-sample blocks make 0.1 s, so 100 triggers a second give 10 or 11 starts depending
    // on where the first one lands.
    for (int32_t i = 0; i < 4410; ++i) {
        std::vector<float> left(1, 0.5f), right = left;
        rig.run(left, right, 0.0, 1);
        if (rig.fx->grainsStarted() > started) {
            started = rig.fx->grainsStarted();
            EXPECT_EQ(rig.fx->activeGrains(), 1) << i; // sounds on its start and the next sample
        }
        // activeGrains is read once per sample, after the block; a sum equal to started proves
        // each grain was counted active after exactly one block.
        sounding += rig.fx->activeGrains();
    }
    EXPECT_GE(started, 10);
    EXPECT_LE(started, 11);
    EXPECT_EQ(sounding, started);
}

TEST(GrainCloud, QuantiseTableMapsEveryRawSemitone)
{
    const int8_t table[6][25] = {
        {-12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
        {-12, -10, -10, -8, -8, -6, -6, -4, -4, -2, -2, 0, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12},
        {-12, -12, -10, -10, -8, -7, -7, -5, -5, -3, -3, -1, 0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11, 12},
        {-12, -10, -10, -9, -9, -7, -5, -5, -4, -4, -2, -2, 0, 0, 2, 3, 3, 5, 7, 7, 8, 8, 10, 10, 12},
        {-12, -12, -12, -12, -5, -5, -5, -5, -5, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 12, 12, 12, 12},
        {-12, -12, -12, -12, -12, -12, -12, -12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 12, 12, 12, 12, 12, 12, 12},
    };
    for (int32_t option = 1; option <= 6; ++option)
        for (int32_t s = -12; s <= 12; ++s) {
            // Row option - 1, column s + 12: for option 2 and s = -11 the table gives -10.
            EXPECT_EQ(GrainCloud::quantise(option, float(s)), float(table[option - 1][s + 12]))
                << "option " << option << " at " << s;
            // A raw value of s + 0.4 must land on the same entry as s itself.
            EXPECT_EQ(GrainCloud::quantise(option, float(s) + 0.4f), float(table[option - 1][s + 12]));
        }
    EXPECT_EQ(GrainCloud::quantise(5, 3.0f), 0.0f); // "Fifths"
    EXPECT_EQ(GrainCloud::quantise(5, 4.0f), 7.0f);
    EXPECT_FLOAT_EQ(GrainCloud::quantise(0, 3.3f), 3.3f); // "Off"
}

TEST(GrainCloud, ForwardGrainsPitchedAnOctaveUpOrDownDoubleOrHalveTheFrequency)
{
    const struct {
        float pitch;
        double expected;
    } cases[] = {{1.0f, 880.0}, {0.0f, 220.0}, {0.5f, 440.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TempoRig<GrainCloud> rig;
        rig.fx->setParameter(Pitch, c.pitch);
        rig.fx->setParameter(Direction, 0.0f); // "Forwards"
        rig.fx->setParameter(Rate, 0.6f);
        rig.fx->setParameter(Length, 0.6f);
        std::vector<float> left = effecttest::sine(440.0, kRate, 3 * 44100), right = left;
        rig.run(left, right, 0.0, 512);
        // Measured from sample 44100 onward, after the first second, within 1 % of the target: 880
        // must fall between 871.2 and 888.8 Hz.
        const double f = dominantNear(left, c.expected, 44100);
        EXPECT_NEAR(f, c.expected, 0.01 * c.expected);
        // With Pitch 0.5 the target is the input's own 440 Hz, so the four-times check against
        // leftover 440 Hz only applies to the shifted cases.
        if (c.expected != 440.0) {
            EXPECT_GT(effecttest::amplitudeAt(left, c.expected, kRate, 44100),
                      4.0 * effecttest::amplitudeAt(left, 440.0, kRate, 44100));
        }
    }
}

TEST(GrainCloud, DelayOfOneSecondBringsAClickBack44101SamplesLater)
{
    TempoRig<GrainCloud> rig;
    rig.fx->setParameter(Delay, 0.5f);
    rig.fx->setParameter(Rate, 1.0f);
    std::vector<float> left = click(50000, 1000), right = left;
    rig.run(left, right, 0.0, 512);
    // The peak lands one sample after a full second of 44100 samples. With default settings the
    // click's own position is silent, so no dry click shows in the output.
    EXPECT_EQ(peakIn(left, 0, 50000), 1000 + 44101);
    EXPECT_LT(std::fabs(left[1000]), 1e-6f);
}

TEST(GrainCloud, FeedbackRepeatsEveryFeedbackDelayAndDecays)
{
    TempoRig<GrainCloud> rig;
    rig.fx->setParameter(Rate, 1.0f);
    rig.fx->setParameter(Feedback, 0.5f);
    rig.fx->setParameter(FeedbackDelay, std::sqrt(0.125f)); // 500 ms
    std::vector<float> left = click(5 * 22050, 1000), right = left;
    rig.run(left, right, 0.0, 512);
    // Starts far above any sample, so the first repeat only has to be smaller than 10.
    float last = 10.0f;
    int32_t previous = peakIn(left, 900, 1200);
    for (int32_t k = 1; k < 4; ++k) {
        // Windows of ±200 samples around 1000 + k * 22050 absorb the one-sample drift per repeat:
        // the third repeat is expected near 1000 + 3 * 22051 = 67153, inside 66950..67350.
        const int32_t near = 1000 + k * 22050;
        const int32_t p = peakIn(left, near - 200, near + 200);
        EXPECT_NEAR(p - previous, 22051, 2) << k;
        EXPECT_LT(std::fabs(left[size_t(p)]), last) << k;
        EXPECT_GT(std::fabs(left[size_t(p)]), 0.01f) << k;
        last = std::fabs(left[size_t(p)]);
        previous = p;
    }
}

TEST(GrainCloud, SoundingOutputAfterSilentInputKeepsTheTailRunning)
{
    const struct {
        float feedback;
        bool soundsLate;
    } cases[] = {{0.0f, false}, {0.95f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feedback);
        TempoRig<GrainCloud> rig;
        rig.fx->setParameter(Rate, 1.0f);
        rig.fx->setParameter(Feedback, c.feedback);
        rig.fx->setParameter(FeedbackDelay, 1.0f); // 4 s
        std::vector<float> left = click(4096, 10), right = left;
        rig.run(left, right, 0.0, 512);
        // 20 s of input marked silent: the 16 s tail runs out unless the
        // repeats keep it alive.
        uint32_t flags = 0;
        float late = 0.0f;
        // 20 * 86 blocks of 512 samples is 880640 samples, just under 20 s; 86 blocks (44032
        // samples) count as one second.
        for (int32_t block = 0; block < 20 * 86; ++block) {
            std::vector<float> l(512, 0.0f), r = l;
            rig.run(l, r, 0.0, 512, zelPlugin::kProcessInputSilent, &flags);
            // Only blocks past about 17 s that are not flagged silent feed late, so a tail that
            // has run out adds nothing.
            if (block > 17 * 86 && !(flags & zelPlugin::kProcessOutputSilent))
                for (float v : l)
                    late = std::max(late, std::fabs(v));
        }
        // flags keeps the value from the last block. With no feedback the 16 s tail has ended and
        // the output is flagged silent, while 0.95 feedback every 4 s keeps it sounding.
        EXPECT_EQ((flags & zelPlugin::kProcessOutputSilent) == 0, c.soundsLate);
        EXPECT_EQ(late > 1e-6f, c.soundsLate);
    }
}

} // namespace graincloud_test
