/*
 * Tests GraphicEQ: its parameter table, the row chosen for each sample rate, a near-flat default
 * response, the 1 kHz band's boost and cut range, and the neighbour compensation. It also checks
 * the per-sample glide and the handling of silent input. Tests read design() targets and
 * normalisations, which parameter changes update immediately, and compare them with the bank gains
 * that processing moves toward them. Each bank holds the gains of one channel.
 */
#include "EqDynamicsSignals.h"
#include "GraphicEQ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace graphiceq_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = Zel::Q2::GraphicParameters;

namespace {
using Rig = EffectRig<GraphicEQ>;
} // namespace

TEST(GraphicEQ, Table)
{
    const char* ids[] = {"Band31", "Band63", "Band125", "Band250", "Band500", "Band1k",
                         "Band2k", "Band4k", "Band8k",  "Band16k", "Output"};
    const char* labels[] = {"31 Hz", "63 Hz", "125 Hz", "250 Hz", "500 Hz", "1 kHz",
                            "2 kHz", "4 kHz", "8 kHz",  "16 kHz", "Output"};
    std::vector<Row> rows;
    for (int32_t i = 0; i < P::Count; ++i) {
        // The ten bands span ±12 dB, and the Output row alone spans ±20 dB.
        const float range = i == P::Output ? 20.0f : 12.0f;
        rows.push_back({i, ids[i], labels[i], 0.5f, -range, range, 0, "dB", 0});
    }
    Rig r;
    expectTable(*r.fx, rows.data(), P::Count, P::Count, "GraphicEQ");
}

TEST(GraphicEQ, RateRowsFromTheHalvedRate)
{
    struct Case {
        float rate;
        int32_t row;
    };
    // Each standard rate maps to its own row, from 0 at 44.1 kHz up to 5 at 192 kHz.
    for (const Case c : {Case{44100.0f, 0}, Case{48000.0f, 1}, Case{88200.0f, 2}, Case{96000.0f, 3},
                         Case{176400.0f, 4}, Case{192000.0f, 5}})
        EXPECT_EQ(GraphicEQ::rateRow(c.rate), c.row) << c.rate;
}

TEST(GraphicEQ, DefaultsStayNearUnityAcrossTheBands)
{
    for (const float rate : {44100.0f, 96000.0f}) {
        Rig r(rate);
        for (const double f : {31.0, 45.0, 63.0, 90.0, 125.0, 180.0, 250.0, 355.0, 500.0, 710.0, 1000.0, 1400.0,
                               2000.0, 2800.0, 4000.0, 5600.0, 8000.0, 11000.0, 16000.0}) {
            // Frequencies below 100 Hz get the longer measurement value of 2.0 instead of 0.5, and
            // every band must stay within 2.5 dB of unity.
            const double db = gainDbAt(*r.fx, f, rate, 0.25, f < 100.0 ? 2.0 : 0.5);
            EXPECT_NEAR(db, 0.0, 2.5) << rate << " Hz rate, " << f << " Hz";
        }
    }
}

TEST(GraphicEQ, OneKilohertzBandBoostAndCut)
{
    struct Case {
        float x;
        double db;
    };
    for (const Case c : {Case{1.0f, 12.8}, Case{0.0f, -11.8}}) {
        Rig r;
        r.fx->setParameter(P::Band1k, c.x);
        // Preparing again makes the gains start at their targets rather than gliding toward them
        // during the measurement.
        r.fx->prepare(&r.info); // the gains start at their targets
        EXPECT_NEAR(gainDbAt(*r.fx, 1000.0, 44100.0), c.db, 1.0) << c.x;
    }
}

// A cut lowers both neighbours' targets through the compensation; a boost
// changes no neighbour.
TEST(GraphicEQ, CutsPullTheirNeighboursDownBoostsDoNot)
{
    Rig r;
    float defaults[GraphicEQ::kSlots];
    // At defaults each target equals its normalisation, and the low path gain is -4.
    std::copy(r.fx->design().targets, r.fx->design().targets + GraphicEQ::kSlots, defaults);
    for (int32_t k = 0; k < GraphicEQ::kSlots; ++k)
        EXPECT_FLOAT_EQ(defaults[k], r.fx->normalisations()[k]) << "G is 1 at defaults";
    EXPECT_EQ(r.fx->design().lowPathGain, -4.0f);

    // A boost on slot 5 (1 kHz) raises only that slot's target.
    r.fx->setParameter(P::Band1k, 0.9f);
    const float* t = r.fx->design().targets;
    EXPECT_GT(t[5], defaults[5]);
    EXPECT_EQ(t[4], defaults[4]);
    EXPECT_EQ(t[6], defaults[6]);

    // The pointer t keeps pointing into design(), so it sees the new targets. A cut on slot 5 also
    // lowers slots 4 and 6 but not 3 or 7.
    r.fx->setParameter(P::Band1k, 0.1f);
    EXPECT_LT(t[5], defaults[5]);
    EXPECT_LT(t[4], defaults[4]);
    EXPECT_LT(t[6], defaults[6]);
    EXPECT_EQ(t[3], defaults[3]);
    EXPECT_EQ(t[7], defaults[7]);

    r.fx->setParameter(P::Band31, 0.2f);
    // The low path gain follows slot 0's target relative to its normalisation.
    EXPECT_FLOAT_EQ(r.fx->design().lowPathGain, -4.0f * t[0] / r.fx->normalisations()[0]);
}

// The glide moves one slot per sample, from slot 10 down, restarting at 10
// with every block.
TEST(GraphicEQ, GlideMovesOneSlotPerSampleFromTheOutputDown)
{
    Rig r;
    // Setting every parameter, Output included, moves all 11 targets.
    for (int32_t i = 0; i < P::Count; ++i)
        r.fx->setParameter(i, 0.8f);
    const GraphicEQ::Bank before = r.fx->bank(0);
    std::vector<float> l(6, 0.1f), rr(6, 0.1f);
    float* ch[2] = {l.data(), rr.data()};
    uint32_t flags = 0;
    r.fx->process(ch, ch, 6, &flags, 0);
    const float* t = r.fx->design().targets;
    // Six samples move slots 10 down to 5 by one glide step each, and slots 4 to 0 keep their old
    // gains; both banks match.
    for (int32_t k = 0; k < GraphicEQ::kSlots; ++k) {
        const float expected = k >= 5 ? before.gains[k] + before.glide * (t[k] - before.gains[k]) : before.gains[k];
        EXPECT_EQ(r.fx->bank(0).gains[k], expected) << k;
        EXPECT_EQ(r.fx->bank(1).gains[k], expected) << k;
    }
    r.fx->process(ch, ch, 1, &flags, 0);
    // A one-sample block steps slot 10 again, so slot 4 stays unchanged.
    EXPECT_EQ(r.fx->bank(0).gains[4], before.gains[4]) << "a new block starts again at slot 10";
}

TEST(GraphicEQ, SilenceAfterTheTailSnapsTheGainsOnceAndWritesNothing)
{
    Rig r;
    r.fx->setParameter(P::Band500, 0.9f);
    std::vector<float> l(512, 0.0f), rr(512, 0.0f);
    float* ch[2] = {l.data(), rr.data()};
    uint32_t sounding = 0;
    // A single sounding block leaves slot 4 short of its target.
    r.fx->process(ch, ch, 512, &sounding, 0);
    EXPECT_NE(r.fx->bank(0).gains[4], r.fx->design().targets[4]) << "still gliding";
    // Twenty silent-flagged blocks snap the gains to their targets.
    for (int b = 0; b < 20; ++b) {
        uint32_t flags = zelPlugin::kProcessInputSilent;
        r.fx->process(ch, ch, 512, &flags, 0);
    }
    EXPECT_EQ(r.fx->bank(0).gains[4], r.fx->design().targets[4]);
    std::fill(l.begin(), l.end(), 0.7f);
    uint32_t flags = zelPlugin::kProcessInputSilent;
    // With the input flagged silent, the buffers are not written (the 0.7 stays) and the
    // output-silent flag is set.
    r.fx->process(ch, ch, 512, &flags, 0);
    EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent);
    EXPECT_EQ(l[0], 0.7f) << "outputs left alone";
}

} // namespace graphiceq_test
