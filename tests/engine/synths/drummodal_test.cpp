// The Modal tone layers: mono width, spectra and their morph, pitch drop,
// FM tracking, pre-attack, the X10 range per module, and the render states.
#include "DrumFixtures.h"
#include "DrumModal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace drummodal_test {

using namespace Zel::Q2;
using namespace drumfixtures;
namespace P = DrumParams;

namespace {

constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 256;

// Modal layer 1's row r (0 = "MKtOn").
constexpr int32_t row(int32_t r) { return P::MKtOn + r; }

struct Rendered {
    std::vector<float> left, right;
    std::vector<int32_t> states; // each distinct state in order
};

// Renders the layer alone in blocks, as the voice does (without the level
// envelope); state < 0 lets the state machine run, else forces that state.
Rendered run(const std::vector<float>& v, int frames, float ratio = 1.0f, int32_t state = -1)
{
    ModalToneLayer m;
    m.start(1.0f / kRate, deriveModalSettings(v.data(), P::MKtOn, kRate), ratio);
    if (state >= 0)
        m.setState(state);
    Rendered r;
    r.states.push_back(m.state());
    for (int i = 0; i < frames; i += kBlock) {
        m.wrapPhases();
        for (int j = 0; j < kBlock; ++j) {
            float a, b;
            m.frame(a, b);
            r.left.push_back(a);
            r.right.push_back(b);
        }
        if (state < 0) {
            m.endBlock();
            if (m.state() != r.states.back())
                r.states.push_back(m.state());
        }
    }
    return r;
}

// A steady tone: no drop, no spike, no shaper, slow partials, no FM.
std::vector<float> steady()
{
    std::vector<float> v = defaultValues();
    v[row(1)] = 1.0f;  // level 0.5
    v[row(2)] = 0.176f; // 200.72 Hz
    v[row(4)] = 1.0f;  // slow decay
    v[row(6)] = 0.0f;  // no pre-attack
    v[row(9)] = 1.0f;  // partial level 1
    v[row(10)] = 1.0f; // slow partial decay
    v[row(11)] = 0.0f; // no tilt
    v[row(12)] = 0.0f; // width 0
    v[row(15)] = 0.0f; // pitch start factor 1
    return v;
}

} // namespace

TEST(DrumModal, WidthZeroGivesEqualOutputsFromTheFirstFrame)
{
    std::vector<float> v = defaultValues();
    v[row(12)] = 0.0f;
    for (float fm : {0.0f, 0.6f}) {
        for (float partials : {0.0f, 0.8f}) {
            v[row(17)] = v[row(22)] = fm;
            v[row(9)] = partials;
            const Rendered r = run(v, 4096);
            EXPECT_NE(r.states[0], ModalToneLayer::kFull);
            EXPECT_NE(r.states[0], ModalToneLayer::kStereoNoFm);
            EXPECT_EQ(r.left, r.right) << fm << " " << partials;
        }
    }
    v[row(12)] = 0.5f;
    v[row(9)] = 0.8f;
    const Rendered wide = run(v, 4096);
    EXPECT_NE(wide.left, wide.right);
}

TEST(DrumModal, SpectraAndTheirMorph)
{
    const struct {
        const char* what;
        float spectrum, harmonize;
        float ratios[6];
    } cases[] = {
        {"Kettle, no morph", 0.0f, 0.0f, {1.0f, 1.5f, 2.0f, 2.44f, 2.9f, 3.35f}},
        {"Kettle, fast morph", 0.0f, 1.0f, {1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f}},
        {"Conga, no morph", 1.0f, 0.0f, {1.0f, 1.62555f, 2.42291f, 3.2511f, 4.27753f, 6.72687f}},
        {"Conga, fast morph", 1.0f, 1.0f, {1.0f, 1.5f, 2.5f, 3.0f, 4.0f, 6.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> v = steady();
        v[row(13)] = c.spectrum;
        v[row(14)] = c.harmonize;
        const float f0 = deriveModalSettings(v.data(), P::MKtOn, kRate).frequency;
        const Rendered r = run(v, 16384 + 2048);
        for (float ratio : c.ratios)
            EXPECT_NEAR(peakNear(r.left, f0 * ratio, kRate, 2048), f0 * ratio, f0 * ratio * 0.01) << ratio;
    }
}

TEST(DrumModal, PitchDropEndsAtTheRatioTimesTheFrequency)
{
    for (int key : {48, 55, 60}) {
        DrumRig rig;
        ASSERT_TRUE(rig.loadNoise());
        rig.part->setParameter(P::KOn, 0.0f);
        rig.part->setParameter(P::MK9On, 0.0f);
        rig.part->setParameter(P::MKtOn, 1.0f);
        rig.part->setParameter(row(4), 1.0f);  // long decay
        rig.part->setParameter(row(9), 0.0f);  // fundamental only
        rig.part->setParameter(row(15), 1.0f); // drop from 8 x
        rig.play(key);
        const std::vector<float> s = rig.collect(int32_t(kRate * 0.6));
        const double expected = std::pow(2.0, (key - 48) / 12.0) * 127.0;
        EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(s, kRate, size_t(kRate * 0.3)), expected, expected * 0.01)
            << key;
    }
}

TEST(DrumModal, FmOneTrackingFollowsTheFallingPitch)
{
    std::vector<float> v = steady();
    v[row(15)] = 1.0f; // start at 8 x
    v[row(16)] = 0.5f;
    v[row(17)] = 0.5f; // FM1 on
    v[row(18)] = 0.5f;
    const ModalSettings s0 = deriveModalSettings(v.data(), P::MKtOn, kRate);
    for (bool track : {false, true}) {
        v[row(21)] = track ? 1.0f : 0.0f;
        ModalToneLayer m;
        m.start(1.0f / kRate, deriveModalSettings(v.data(), P::MKtOn, kRate), 1.0f);
        const float plain = s0.frequency / kRate * s0.fm1Ratio;
        float before = m.fm1Phase();
        for (int i = 0; i < 2000; ++i) {
            const float f = m.frequency();
            float a, b;
            m.frame(a, b);
            const float step = m.fm1Phase() - before;
            before = m.fm1Phase();
            const float expected = track ? f / kRate * s0.fm1Ratio : plain;
            ASSERT_NEAR(step, expected, expected * 1e-3f + 1e-6f) << track << " " << i;
        }
        EXPECT_NEAR(m.frequency(), s0.frequency, s0.frequency * 0.05f);
    }
}

TEST(DrumModal, PreAttack)
{
    std::vector<float> v = steady();
    v[row(6)] = 0.0f;
    const Rendered immediate = run(v, 256);
    EXPECT_GT(std::fabs(immediate.left[0]), 0.1f);

    v[row(6)] = 0.5f; // 0.5 ms of ramp, no oscillation
    const ModalSettings s = deriveModalSettings(v.data(), P::MKtOn, kRate);
    const Rendered ramp = run(v, 256);
    int i = 0;
    for (; float(i) / kRate < 0.0005f; ++i) {
        const float c = 1.0f - float(i) / kRate / 0.0005f;
        ASSERT_NEAR(ramp.left[size_t(i)], (1.0f - c * c) * s.level * s.spikeCompensation, 1e-6f) << i;
    }
    EXPECT_EQ(ramp.left[0], 0.0f);
    // Then the oscillators start where an immediate start began.
    EXPECT_FLOAT_EQ(ramp.left[size_t(i)], immediate.left[0]);
}

TEST(DrumModal, FrequencyTimesTenBelongsToItsModule)
{
    DrumRig a, b;
    ASSERT_TRUE(a.loadNoise());
    a.part->setParameter(P::MKtFreq, 0.0f);
    a.part->setParameter(P::MKtFreqX10, 1.0f);
    b.part->setParameter(P::MKtFreq, 0.0f);
    const qxParameterType* typeA = a.part->getParameterDescriptor(P::MKtFreq)->type;
    const qxParameterType* typeB = b.part->getParameterDescriptor(P::MKtFreq)->type;
    EXPECT_FLOAT_EQ(typeA->getPlainValue(0.0f), 300.0f);
    EXPECT_FLOAT_EQ(typeB->getPlainValue(0.0f), 30.0f);
    EXPECT_FLOAT_EQ(a.part->getParameterDescriptor(P::MKt2Freq)->type->getPlainValue(0.0f), 30.0f);
    EXPECT_FLOAT_EQ(P::table()[P::MKtFreq].type->getPlainValue(0.0f), 30.0f);

    // It sounds at 300 Hz.
    a.part->setParameter(P::KOn, 0.0f);
    a.part->setParameter(P::MK9On, 0.0f);
    a.part->setParameter(P::MKtOn, 1.0f);
    a.part->setParameter(row(4), 1.0f);
    a.part->setParameter(row(9), 0.0f);
    a.part->setParameter(row(15), 0.0f);
    a.play(48);
    const std::vector<float> s = a.collect(8192);
    EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(s, kRate, 1024), 300.0, 3.0);

    // Switching off restores the plain range.
    a.part->setParameter(P::MKtFreqX10, 0.0f);
    EXPECT_FLOAT_EQ(a.part->getParameterDescriptor(P::MKtFreq)->type->getPlainValue(0.0f), 30.0f);
}

TEST(DrumModal, ReducedStatesMatchTheFullComputation)
{
    using M = ModalToneLayer;
    std::vector<float> base = steady();
    base[row(4)] = 0.5f;
    base[row(7)] = 0.5f;  // spike
    base[row(15)] = 0.4f; // a drop
    base[row(16)] = 0.4f;
    base[row(14)] = 0.5f; // a morph
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, float>> set;
        int32_t natural, full;
        float tolerance; // relative to the level of what is dropped
    };
    // Unshaped, the table's peaks beyond +-1 are no longer clamped.
    float excess = 0.0f;
    for (int32_t i = 0; i < DrumDsp::kTableSize; ++i)
        excess = std::max(excess, std::fabs(DrumDsp::skewedSine()[i]) - 1.0f);
    ASSERT_LT(excess, 0.03f);
    const Case cases[] = {
        {"mono at width 0", {{row(17), 0.3f}, {row(22), 0.3f}, {row(28), 0.3f}}, M::kMono, M::kFull, 0.0f},
        {"mono without the shaper", {{row(17), 0.3f}, {row(28), 0.0f}}, M::kMonoUnshaped, M::kMono, 6.0f * excess},
        {"mono without FM", {{row(28), 0.3f}}, M::kMonoNoFm, M::kMono, 0.0f},
        {"stereo without FM", {{row(12), 0.6f}, {row(28), 0.3f}}, M::kStereoNoFm, M::kFull, 0.0f},
        {"fundamental without FM", {{row(9), 0.0f}}, M::kFundamental, M::kFundamentalFm, 0.0f},
        {"fundamental with quiet partials", {{row(9), 0.005f}, {row(17), 0.3f}}, M::kFundamentalFm, M::kMono,
         5 * 0.005f * 0.005f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> v = base;
        for (auto [i, x] : c.set)
            v[size_t(i)] = x;
        const ModalSettings s = deriveModalSettings(v.data(), P::MKtOn, kRate);
        const Rendered reduced = run(v, 4096, 1.0f, -1);
        ASSERT_EQ(reduced.states[0], c.natural);
        const Rendered full = run(v, 4096, 1.0f, c.full);
        // The spike can lift what is dropped by up to 8.75 x at the start.
        const float bound = c.tolerance * s.level * s.spikeCompensation * s.spike;
        // A stereo right channel takes each partial after its decay step.
        const bool toMono = c.full == M::kFull && c.natural != M::kStereoNoFm;
        const float step = toMono ? 5.0f * (1.0f - s.partialDecay) * s.partialLevel * s.level * s.spike : 0.0f;
        for (size_t i = 0; i < full.left.size(); ++i) {
            ASSERT_NEAR(reduced.left[i], full.left[i], bound) << i;
            ASSERT_NEAR(reduced.right[i], full.right[i], bound + step) << i;
        }
    }
}

TEST(DrumModal, StatesMoveOnInOrder)
{
    using M = ModalToneLayer;
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, float>> set;
        std::vector<int32_t> states;
    };
    const Case cases[] = {
        // Stereo with fast FM: FM drops first, then the partials.
        {"stereo", {{row(12), 0.6f}, {row(17), 0.2f}, {row(20), 0.2f}, {row(10), 0.5f}}, {M::kFull, M::kStereoNoFm, M::kFundamental}},
        // Mono with a fast shaper, slow FM: shaper, partials, then FM.
        {"mono",
         {{row(17), 0.05f}, {row(20), 0.5f}, {row(28), 0.5f}, {row(29), 0.0f}, {row(10), 0.5f}},
         {M::kMono, M::kMonoUnshaped, M::kFundamentalFm, M::kFundamental}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> v = steady();
        for (auto [i, x] : c.set)
            v[size_t(i)] = x;
        EXPECT_EQ(run(v, int(kRate * 4)).states, c.states);
    }
}

TEST(DrumModal, NoiseModulationStaysBoundedAtLowRates)
{
    // The noise smoothing's cut-off follows the FM2 rate; at 22050 Hz it could
    // pass half the rate.
    const float rate = 22050.0f;
    std::vector<float> v = defaultValues();
    v[row(3)] = 1.0f;  // X10
    v[row(2)] = 0.5f;  // 5150 Hz
    v[row(22)] = 1.0f; // FM2 depth
    v[row(23)] = 1.0f; // ratio 100
    v[row(24)] = 1.0f; // all noise
    ModalToneLayer m;
    m.start(1.0f / rate, deriveModalSettings(v.data(), P::MKtOn, rate), 1.0f);
    for (int i = 0; i < 8192; ++i) {
        if (i % kBlock == 0)
            m.wrapPhases();
        float a, b;
        m.frame(a, b);
        ASSERT_TRUE(std::isfinite(a) && std::isfinite(b)) << i;
        ASSERT_LT(std::fabs(a), 100.0f) << i;
    }
}

} // namespace drummodal_test
