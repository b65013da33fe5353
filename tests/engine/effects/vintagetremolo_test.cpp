// The vintage tremolo measured on its output: the default rate, Trem and
// Pan, the square floor, the bar-synced phase and an embedding object.

#include "EffectSignals.h"
#include "ModulationRig.h"
#include "VintageTremolo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vintagetremolo_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace V = VintageTremoloParameters;

namespace {

constexpr float kRate = 48000.0f;

// The gain curves of a constant input of 1 (squared gain for the square).
StereoRun gainCurves(VintageTremolo& fx, int32_t frames, int32_t block = 256)
{
    // A constant input of 1 makes the output equal the gain applied.
    StereoRun run(std::vector<float>(size_t(frames), 1.0f), std::vector<float>(size_t(frames), 1.0f));
    run.through(fx, block);
    return run;
}

std::vector<double> asDouble(const std::vector<float>& x, size_t from)
{
    // from skips warm-up samples; the cast suits iterator arithmetic.
    return std::vector<double>(x.begin() + long(from), x.end());
}

} // namespace

TEST(VintageTremolo, DefaultRateGivesAPeriodOfOneOverFivePointFourFiveSeconds)
{
    for (float shape : {0.0f, 1.0f}) {
        EffectRig<VintageTremolo> rig(kRate, 256);
        rig.fx->setParameter(V::Shape, shape);
        const StereoRun run = gainCurves(*rig.fx, int32_t(kRate) * 3);
        // 4800 samples (0.1 s) are skipped; at 5.45 Hz one period is 48000 / 5.45, about 8807
        // samples, held to within 1 %.
        const double period = modtest::curvePeriod(asDouble(run.left, 4800));
        EXPECT_NEAR(period, kRate / 5.45, kRate / 5.45 * 0.01) << "shape " << shape;
    }
}

TEST(VintageTremolo, TremGivesEqualGainsAndPanPutsTheRightHalfACycleLater)
{
    for (float shape : {0.0f, 1.0f}) {
        SCOPED_TRACE(shape);
        EffectRig<VintageTremolo> trem(kRate, 256);
        trem.fx->setParameter(V::Shape, shape);
        const StereoRun same = gainCurves(*trem.fx, 48000);
        // In the default Trem mode both channels get exactly the same gain.
        EXPECT_EQ(same.left, same.right);

        EffectRig<VintageTremolo> pan(kRate, 256);
        pan.fx->setParameter(V::Shape, shape);
        pan.fx->setParameter(V::Mode, 1.0f);
        const StereoRun run = gainCurves(*pan.fx, 96000);
        // Half a period is lround(48000 / 5.45 / 2) = lround(4403.7) = 4404 samples.
        const int32_t half = int32_t(std::lround(double(kRate) / 5.45 / 2.0));
        double worst = 0.0, swing = 0.0;
        // The comparison starts 1 s in, after the modulation has settled.
        for (size_t i = 48000; i < run.left.size(); ++i) {
            worst = std::max(worst, std::fabs(double(run.right[i]) - run.left[i - size_t(half)]));
            swing = std::max(swing, std::fabs(double(run.right[i]) - run.left[i]));
        }
        EXPECT_LT(worst, 0.01) << "right follows left half a cycle later";
        // Without this swing, a flat gain curve would also pass the shifted comparison.
        EXPECT_GT(swing, 0.3) << "and the two channels alternate";
    }
}

TEST(VintageTremolo, SquareAtFullDepthFloorsTheGainAt1e8)
{
    EffectRig<VintageTremolo> rig(kRate, 64);
    rig.fx->setParameter(V::Depth, 1.0f);
    rig.fx->setParameter(V::Rate, 0.0f); // 0.25 Hz: the off half lasts long enough to settle
    float lowest = 1.0f;
    // Six seconds in 64-frame blocks, 4500 blocks, enough for the 0.25 Hz square to settle in its
    // off half.
    for (int32_t b = 0; b < int32_t(kRate) * 6 / 64; ++b) {
        gainCurves(*rig.fx, 64, 64);
        lowest = std::min(lowest, rig.fx->leftGain());
    }
    // The floor lies between 1e-8 and 1.01e-8, never zero.
    EXPECT_GE(lowest, 1e-8f);
    EXPECT_LT(lowest, 1.01e-8f);
}

TEST(VintageTremolo, SineAtFullDepthReachesItsTroughJustBelowZero)
{
    EffectRig<VintageTremolo> rig(kRate, 64);
    rig.fx->setParameter(V::Shape, 0.0f);
    rig.fx->setParameter(V::Depth, 1.0f);
    rig.fx->setParameter(V::Rate, 0.0f);
    const StereoRun run = gainCurves(*rig.fx, int32_t(kRate) * 8);
    float lowest = 1.0f;
    for (float v : run.left)
        lowest = std::min(lowest, v);
    // 1 - 1.3 * 0.7698 = 1 - 1.0007, about -0.0007: the sine dips just below zero.
    EXPECT_NEAR(lowest, 1.0 - 1.3 * 0.7698, 2e-3);
}

TEST(VintageTremolo, SyncTakesThePhaseFromTheBarAtEveryBlock)
{
    struct Case {
        float syncPhase;  // normalized
        double position;  // quarters
        // At 1.25 quarters with one cycle per quarter, the bar gives phase 0.25; +90 deg moves it
        // to 0.0 and -90 deg to 0.5; at 7.6 quarters the bar gives 0.6.
        double expected;  // unit phase at the block start (one cycle per quarter)
    };
    const Case cases[] = {
        {0.5f, 1.25, 0.25},  // +0 deg
        {0.75f, 1.25, 0.0},  // +90 deg: a quarter cycle
        {0.25f, 1.25, 0.5},  // -90 deg
        {0.5f, 7.6, 0.6},    // a later block follows the bar
    };
    for (const Case& c : cases) {
        EffectRig<VintageTremolo> rig(kRate, 128);
        rig.info.setBarStart(0.0);
        // With no quarters per sample, the position stays put within a block, so the phase can
        // only come from the position.
        rig.info.setQuartersPerSample(0.0);
        rig.fx->setParameter(V::Sync, 1.0f);
        rig.fx->setParameter(V::Rate, 9.0f / 15.0f); // a quarter note: one cycle per quarter
        rig.fx->setParameter(V::SyncPhase, c.syncPhase);
        // The first block runs at 3.1 quarters and the second jumps to the case position, so a
        // phase carried over from the first block would fail.
        rig.info.setPosition(3.1);
        gainCurves(*rig.fx, 128, 128);
        rig.info.setPosition(c.position);
        gainCurves(*rig.fx, 128, 128);
        // remainder with 1 wraps the difference, so 0.99999 and 0.0 count as equal.
        EXPECT_NEAR(std::remainder(rig.fx->lfoPhase() - c.expected, 1.0), 0.0, 1e-5)
            << c.syncPhase << " at " << c.position;
    }
}

TEST(VintageTremolo, AnEmbeddingObjectGetsTheSameOutput)
{
    // The electric piano's way: it owns the module and sets it through the
    // base interface.
    struct Embedder {
        // Holds the tremolo by value and builds it the same way as create, with a null first
        // argument.
        explicit Embedder(qxStreamInfo* info) : tremolo(nullptr, info) {}
        // Sets parameters through a qxDSP reference, as the owner of an embedded module does.
        void set(int32_t index, float x) { static_cast<qxDSP&>(tremolo).setParameter(index, x); }
        VintageTremolo tremolo;
    };
    qxStreamInfo info;
    setStream(info, kRate, 256);
    Embedder embedded(&info);
    std::unique_ptr<qxDSP> created(VintageTremolo::create(nullptr, &info));
    const float settings[][2] = {{V::Depth, 0.9f}, {V::Rate, 0.4f}, {V::Shape, 0.0f}, {V::Mode, 1.0f}};
    for (const auto& s : settings) {
        embedded.set(int32_t(s[0]), s[1]);
        created->setParameter(int32_t(s[0]), s[1]);
    }
    const std::vector<float> in = noise(20000, 3);
    StereoRun a(in, in), b(in, in);
    a.through(embedded.tremolo, 256);
    b.through(*created, 256);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    // Makes sure the shared output really is modulated, so equal outputs mean something.
    EXPECT_NE(a.left, in);
}

TEST(VintageTremolo, FirstBlockStartsAtFullGain)
{
    EffectRig<VintageTremolo> rig(kRate, 256);
    // Before any block the phase is 1.0 and the gain 1.0, so the first output sample is about 1.
    EXPECT_EQ(rig.fx->lfoPhase(), 1.0f);
    EXPECT_EQ(rig.fx->leftGain(), 1.0f);
    const StereoRun run = gainCurves(*rig.fx, 16, 16);
    EXPECT_NEAR(run.left[0], 1.0f, 1e-3f);
}

} // namespace vintagetremolo_test
