// Parameter changes of the parametric EQ, the compressor and the limiters
// come from two writers at once: the editor thread and the patch's
// assignments on the audio thread. The audio thread alone derives what it
// uses; these runs show it under ThreadSanitizer and check that the last
// values set reach the sound.
#include "AllocationCounter.h"
#include "Compressor.h"
#include "EffectSignals.h"
#include "Limiters.h"
#include "ParametricEQ.h"
#include "realtime/PendingChanges.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace dynamics_handover_test {

using namespace Zel::Q2;
using namespace effecttest;

namespace {

constexpr int32_t kBlock = 64;
constexpr int kEditorRounds = 1500;
constexpr int kLeastBlocks = 1500;

// A value in 0..1 that differs from round to round.
float roundValue(int round, int salt) { return float((round * 37 + salt * 11) % 101) / 100.0f; }

// The test's thread is the audio thread: it processes blocks and sets
// parameters between them as assignments do, while a second thread acts as
// the editor, until the editor has done its rounds and at least
// kLeastBlocks blocks have run.
template <class E, class Assign, class Edit>
void runTwoWriters(E& fx, Assign assign, Edit edit)
{
    std::atomic<bool> editorDone{false};
    std::thread editor([&] {
        for (int round = 0; round < kEditorRounds; ++round)
            edit(fx, round);
        editorDone.store(true, std::memory_order_release);
    });
    std::vector<float> l(kBlock), r(kBlock);
    for (int block = 0; block < kLeastBlocks || !editorDone.load(std::memory_order_acquire); ++block) {
        assign(fx, block);
        for (int32_t i = 0; i < kBlock; ++i) {
            l[size_t(i)] = 0.5f * std::sin(0.05f * float(block * kBlock + i));
            r[size_t(i)] = -l[size_t(i)];
        }
        float* channels[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        fx.process(channels, channels, kBlock, &flags, 0);
    }
    editor.join();
}

// Blocks of a constant input; the last output sample of the left channel.
float settle(qxDSP& fx, int blocks, float level)
{
    float l[kBlock], r[kBlock];
    for (int b = 0; b < blocks; ++b) {
        std::fill(l, l + kBlock, level);
        std::fill(r, r + kBlock, level);
        float* channels[2] = {l, r};
        uint32_t flags = 0;
        fx.process(channels, channels, kBlock, &flags, 0);
    }
    return l[kBlock - 1];
}

} // namespace

TEST(DynamicsHandover, MarksFromTwoThreadsAreAllTaken)
{
    zel::PendingChanges changes;
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < 20000; ++i)
            changes.mark(1u << (16 + i % 16));
        done.store(true, std::memory_order_release);
    });
    uint32_t seen = 0;
    for (int i = 0; i < 20000; ++i) {
        changes.mark(1u << (i % 16));
        seen |= changes.take();
    }
    while (!done.load(std::memory_order_acquire))
        seen |= changes.take();
    other.join();
    seen |= changes.take();
    EXPECT_EQ(seen, 0xFFFFFFFFu);
    EXPECT_FALSE(changes.pending());
    EXPECT_EQ(changes.take(), 0u);
}

TEST(DynamicsHandover, ParametricEqBandsTakeTheLastSettingsOfEitherWriter)
{
    namespace P = EqParameters;
    EffectRig<ParametricEQ> rig(44100.0f, kBlock);
    ParametricEQ& eq = *rig.fx;
    runTwoWriters(
        eq, [](ParametricEQ& fx, int block) { fx.setParameter((block * 7) % P::Count, roundValue(block, 1)); },
        [](ParametricEQ& fx, int round) {
            fx.setParameter(round % P::Count, roundValue(round, 2));
            int32_t size = 0;
            fx.getProperty(ParametricEQ::kCurveProperty, &size);
            fx.getParameterDescriptor(P::LowGain)->type->getPlainValue(0.5f);
            fx.getProperty(zel::fourCC("omtl"), &size);
        });

    // Final values from the editor; the next block applies them.
    for (int32_t i = 0; i < P::Count; ++i)
        eq.setParameter(i, i == P::LowType || i == P::HighType ? 1.0f : roundValue(i, 3));
    settle(eq, 1, 0.1f);
    for (int32_t b = 0; b < ParametricEQ::kBands; ++b) {
        const EQBandFilter::Settings s = eq.settings(b);
        EXPECT_EQ(eq.band(b).type, s.type) << b;
        EXPECT_EQ(eq.band(b).frequency, s.frequency) << b;
        EXPECT_EQ(eq.band(b).damping, s.damping) << b;
        EXPECT_EQ(eq.band(b).gainDb, s.gainDb) << b;
        EXPECT_EQ(eq.band(b).latestActive, s.active) << b;
    }
    EXPECT_EQ(eq.band(2).type, EQBandFilter::Peak);
}

TEST(DynamicsHandover, CompressorPlaysTheLastValuesOfEitherWriter)
{
    namespace P = CompressorParameters;
    EffectRig<Compressor> rig(44100.0f, kBlock);
    Compressor& c = *rig.fx;
    runTwoWriters(
        c, [](Compressor& fx, int block) { fx.setParameter((block * 5) % P::Count, roundValue(block, 4)); },
        [](Compressor& fx, int round) {
            fx.setParameter(round % P::PublicCount, roundValue(round, 5));
            int32_t size = 0;
            fx.getProperty(Compressor::kCurveProperty, &size);
            fx.getProperty(zel::fourCC("metr"), &size);
        });

    // No compression (ratio 0) and +10 dB output: a quiet input leaves at
    // about 3.16 times its level once the gains have settled.
    c.setParameter(P::Ratio, 0.0f);
    c.setParameter(P::Output, 0.75f);
    c.setParameter(P::Attack, 0.5f);
    c.setParameter(P::Release, 0.0f);
    const float out = settle(c, 2000, 0.01f);
    EXPECT_NEAR(out / 0.01f, std::exp(0.25f * 4.60517f), 0.02f);
    EXPECT_EQ(c.design().outputTarget, std::exp(0.25f * 4.60517f));
}

TEST(DynamicsHandover, MaximizerLatencyRequestAndSettingsRaceNoMore)
{
    namespace P = MaximizerParameters;
    EffectRig<Maximizer> rig(44100.0f, kBlock);
    Maximizer& m = *rig.fx;
    runTwoWriters(
        m,
        [](Maximizer& fx, int block) {
            const int32_t index = (block * 3) % P::Count;
            fx.setParameter(index, index == P::LookAhead ? 0.5f * roundValue(block, 6) : roundValue(block, 6));
        },
        [](Maximizer& fx, int round) {
            int32_t size = 0;
            if (round % 100 == 0)
                fx.getProperty(zel::fourCC("ltcy"), &size);
            fx.setProperty(zel::fourCC("LAH5"), nullptr, 0);
            fx.setParameter(round % P::Count, roundValue(round, 7));
            fx.getProperty(zel::fourCC("metr"), &size);
            fx.getProperty(zel::fourCC("met2"), &size);
        });
    EXPECT_TRUE(m.latched());

    // The editor asks for the latency: the answer is the delay the audio
    // thread then plays (8 * int(0.00245 * rate) / 8).
    m.setParameter(P::LookAhead, 0.0f);
    m.setParameter(P::Threshold, 1.0f);
    m.setParameter(P::LowMono, 0.0f);
    m.setParameter(P::LookAhead, Maximizer::kLatchedLookAhead);
    int32_t size = 0;
    const int32_t latency = *static_cast<const int32_t*>(m.getProperty(zel::fourCC("ltcy"), &size));
    EXPECT_EQ(latency, 104);
    EXPECT_EQ(m.design().lookAhead, latency);
    // A quiet signal with zero crossings: the read heads cross over to the
    // new delay, the gain recovers from the race's reductions and the 1 Hz
    // low mono filter forgets the race's side signal.
    std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
    for (int b = 0; b < 3000; ++b) {
        for (int32_t i = 0; i < kBlock; ++i)
            l[size_t(i)] = r[size_t(i)] = i % 2 ? 0.001f : -0.001f;
        float* channels[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        m.process(channels, channels, kBlock, &flags, 0);
    }
    l.assign(kBlock * 8, 0.0f);
    r.assign(kBlock * 8, 0.0f);
    l[10] = r[10] = 0.1f;
    for (int32_t at = 0; at < int32_t(l.size()); at += kBlock) {
        float* channels[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        m.process(channels, channels, kBlock, &flags, at);
    }
    const auto peak = std::max_element(l.begin(), l.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(int32_t(peak - l.begin()), 10 + latency);
}

TEST(DynamicsHandover, SafetyLimiterTakesTheLastValuesOfEitherWriter)
{
    namespace P = SafetyLimiterParameters;
    EffectRig<SafetyLimiter> rig(44100.0f, kBlock);
    SafetyLimiter& s = *rig.fx;
    runTwoWriters(
        s, [](SafetyLimiter& fx, int block) { fx.setParameter(block % P::Count, roundValue(block, 8)); },
        [](SafetyLimiter& fx, int round) { fx.setParameter(round % P::Count, roundValue(round, 9)); });
    s.setParameter(P::Attack, 0.0f); // no anticipation
    s.setParameter(P::Release, 0.0f);
    EXPECT_EQ(s.design().attackPole, 0.0f);
    // A lone peak of 2 in a quiet block: halved at its frame only.
    std::vector<float> l(kBlock, 0.1f), r(kBlock, 0.1f);
    settle(s, 200, 0.1f);
    r[20] = 2.0f;
    float* channels[2] = {l.data(), r.data()};
    uint32_t flags = 0;
    s.process(channels, channels, kBlock, &flags, 0);
    EXPECT_EQ(l[19], 0.1f);
    EXPECT_FLOAT_EQ(r[20], 1.0f);
}

TEST(DynamicsHandover, ApplyingChangesAllocatesNothing)
{
    EffectRig<ParametricEQ> eq(44100.0f, kBlock);
    EffectRig<Compressor> compressor(44100.0f, kBlock);
    EffectRig<Maximizer> maximizer(44100.0f, kBlock);
    EXPECT_NO_ALLOCATION({
        for (int round = 0; round < 20; ++round) {
            eq.fx->setParameter(round % EqParameters::Count, roundValue(round, 1));
            compressor.fx->setParameter(round % CompressorParameters::Count, roundValue(round, 2));
            maximizer.fx->setParameter(round % MaximizerParameters::Count, roundValue(round, 3));
            settle(*eq.fx, 1, 0.1f);
            settle(*compressor.fx, 1, 0.1f);
            settle(*maximizer.fx, 1, 0.1f);
        }
    });
}

} // namespace dynamics_handover_test
