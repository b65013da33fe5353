#include "AllocationCounter.h"
#include "EffectSignals.h"
#include "Pumper.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pumper_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = PumperParameters;

namespace {

constexpr float kNaN = NAN;

// A pumper at 44.1 kHz, 120 bpm, with the transport started at the bar
// start; a constant 1 on both inputs, so the output is the gain. Runs frame
// by frame and keeps the editor's elapsed time after each frame, which
// falls back at every trigger.
struct PumpRig {
    PumpRig()
    {
        rig.info.setTempo(120.0);
        rig.info.setPlaying(true);
        rig.fx->transportChanged(4, 0.0);
    }
    void run(int32_t frames)
    {
        for (int32_t i = 0; i < frames; ++i) {
            float l = 1.0f, r = 1.0f;
            float* ch[2] = {&l, &r};
            uint32_t flags = 0;
            rig.fx->process(ch, ch, 1, &flags, 0);
            rig.info.advance(1);
            int32_t size = 0;
            const float t = *static_cast<float*>(rig.fx->getProperty(11, &size));
            if (t <= elapsed)
                triggers.push_back(int32_t(out.size()));
            elapsed = t;
            out.push_back(l);
            phases.push_back(rig.fx->phase());
        }
    }
    // Frames where the gain starts to fall from 1.
    std::vector<int32_t> falls() const
    {
        std::vector<int32_t> t;
        for (size_t i = 1; i < out.size(); ++i)
            if (out[i] < out[i - 1] - 1e-6f && out[i - 1] == 1.0f)
                t.push_back(int32_t(i));
        return t;
    }
    EffectRig<Pumper> rig;
    std::vector<float> out;
    std::vector<int32_t> phases;
    std::vector<int32_t> triggers;
    float elapsed = -1.0f;
};

void expectEvery(const std::vector<int32_t>& t, int32_t first, int32_t spacing, size_t count)
{
    ASSERT_GE(t.size(), count);
    for (size_t k = 0; k < count; ++k)
        EXPECT_NEAR(t[k], first + int32_t(k) * spacing, 2) << k;
}

} // namespace

TEST(Pumper, TableMatchesTheModule)
{
    EffectRig<Pumper> r;
    const Row rows[] = {
        {P::Depth, "Depth", "Depth", 0.8f, 0.0f, 100.0f, 0, "%", 0},
        {P::AttackTime, "AttackTime", "Attack Time", 0.05f, 0.0f, 100.0f, 0, "%", 0},
        {P::HoldTime, "HoldTime", "Hold Time", 0.1f, 0.0f, 100.0f, 0, "%", 0},
        {P::ReleaseTime, "ReleaseTime", "Release Time", 0.6f, 0.0f, 100.0f, 0, "%", 0},
        {P::ReleaseShape, "ReleaseShape", "Release Shape", 0.1f, 0.0f, 100.0f, 0, "%", 0},
        {P::AutoOn, "AutoOn", "Auto Trigger", 1.0f, kNaN, kNaN, 2, nullptr, 2},
        {P::Shift, "Shift", "Trigger Offset", 0.5f, -100.0f, 100.0f, 0, "ms", 0},
        {P::Speed, "Speed", "Speed", 0.3f, kNaN, kNaN, 11, nullptr, 2},
        {P::Trigger, "Trigger", "Manual Trigger", 0.0f, kNaN, kNaN, 0, nullptr, 0},
    };
    expectTable(*r.fx, rows, P::Count, P::Count, "Pumper");
    char text[32];
    r.fx->getParameterDescriptor(P::Speed)->type->getValueText(text, sizeof text, 0.3f);
    EXPECT_STREQ(text, "1/4");
    r.fx->getParameterDescriptor(P::Shift)->type->getValueText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "0.0");
}

// Defaults at 120 bpm: a trigger every quarter note (22050 frames); the
// phases last 6, 5.5 and 370 ms; the hold sits at the floor 0.04 plus a
// hundredth of the span.
TEST(Pumper, DefaultsDuckOncePerQuarterWithTheirPhaseTimes)
{
    PumpRig p;
    {
        std::vector<float> l(512, 1.0f), r(512, 1.0f);
        float* ch[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        EffectRig<Pumper> other;
        zel::test::NoAllocationScope noAllocation("process");
        other.fx->process(ch, ch, 512, &flags, 0);
    }
    p.run(22050);
    int32_t frames[4] = {};
    for (int32_t ph : p.phases)
        ++frames[ph];
    EXPECT_NEAR(frames[Pumper::Attack], 0.006 * 44100, 2);
    EXPECT_NEAR(frames[Pumper::Hold], 0.0055 * 44100, 2);
    EXPECT_NEAR(frames[Pumper::Release], 0.37 * 44100, 2);
    p.run(22050 * 3);
    expectEvery(p.falls(), 2, 22050, 4);
    expectEvery(p.triggers, 1, 22050, 4);
    const float floor = 0.04f;
    EXPECT_NEAR(p.out[400], floor + 0.01f * (1.0f - floor), 2e-4f) << "hold";
    EXPECT_FLOAT_EQ(p.out[22049], 1.0f) << "idle before the next trigger";
    // The release rises monotonically.
    for (int32_t i = 520; i < 16800; ++i)
        ASSERT_GE(p.out[size_t(i)], p.out[size_t(i - 1)] - 1e-6f) << i;
}

// "Trigger Offset" moves every automatic trigger: +50 ms by 2205 frames,
// -100 ms earlier by 4410 frames, still once per quarter.
TEST(Pumper, TriggerOffsetMovesTheGrid)
{
    struct Case {
        float shift;
        int32_t move;
    };
    const Case cases[] = {{0.5f + 0.5f * std::sqrt(0.5f), 2205}, {0.0f, -4410}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.move);
        PumpRig p;
        p.rig.fx->setParameter(P::Shift, c.shift);
        p.run(22050 * 4 + 100);
        const std::vector<int32_t>& t = p.triggers;
        ASSERT_GE(t.size(), 3u);
        // The downbeat at the start cannot be early: it triggers at once.
        const size_t from = c.move < 0 ? 1 : 0;
        expectEvery(std::vector<int32_t>(t.begin() + long(from), t.end()), 22050 * int32_t(from) + c.move + 1, 22050,
                    3);
    }
}

// Note-ons trigger whatever "Auto Trigger" says; velocity 0 and other
// messages do not.
TEST(Pumper, NoteOnsWithVelocityTrigger)
{
    PumpRig p;
    p.rig.fx->setParameter(P::AutoOn, 0.0f);
    p.run(30000);
    EXPECT_TRUE(p.triggers.empty()) << "no grid without Auto";
    const uint8_t silentOn[3] = {0x93, 60, 0}, off[3] = {0x83, 60, 64}, cc[3] = {0xb0, 1, 99};
    for (const uint8_t* m : {silentOn, off, cc})
        EXPECT_FALSE(p.rig.fx->midiEvent(m, 0, 0));
    p.run(1000);
    EXPECT_TRUE(p.triggers.empty());
    const uint8_t on[3] = {0x95, 61, 1};
    EXPECT_TRUE(p.rig.fx->midiEvent(on, 0, 0));
    p.run(1000);
    ASSERT_EQ(p.triggers.size(), 1u);
    EXPECT_EQ(p.triggers[0], 31000);
    const uint8_t status1[3] = {0x10, 61, 5};
    PumpRig q;
    q.run(5000);
    EXPECT_TRUE(q.rig.fx->midiEvent(status1, 0, 0)) << "with Auto on as well";
    q.run(1000);
    ASSERT_EQ(q.triggers.size(), 2u);
    EXPECT_EQ(q.triggers[1], 5000);
}

// A trigger in the release keeps the envelope value reached: the gain drops
// at once to floor + u (g - floor) and falls from there; from idle there is
// no step.
TEST(Pumper, TriggerInTheReleaseKeepsTheValueReached)
{
    PumpRig p;
    p.rig.fx->setParameter(P::AutoOn, 0.0f);
    p.run(100);
    p.rig.fx->setParameter(P::Trigger, 1.0f);
    EXPECT_EQ(p.rig.fx->getParameter(P::Trigger), 0.0f) << "the switch falls back";
    p.run(2);
    EXPECT_FLOAT_EQ(p.out[100], 1.0f) << "no step from idle";
    EXPECT_LT(p.out[101], 1.0f);
    p.run(10000 - 102);
    ASSERT_EQ(p.rig.fx->phase(), Pumper::Release);
    const float floor = 0.04f;
    const float g = p.out.back();
    const float u = (g - floor) / (1.0f - floor);
    ASSERT_GT(u, 0.05f);
    ASSERT_LT(u, 0.95f);
    const uint8_t on[3] = {0x90, 60, 100};
    p.rig.fx->midiEvent(on, 0, 0);
    p.run(300);
    EXPECT_NEAR(p.out[10000], floor + u * (g - floor), 1e-5f);
    EXPECT_LE(p.out[10001], p.out[10000]);
    EXPECT_LT(p.out[10280], p.out[10000]);
    const float lowest = *std::min_element(p.out.begin() + 10000, p.out.begin() + 10270);
    EXPECT_NEAR(lowest, floor + 0.01f * (g - floor), 1e-4f) << "the attack ends a hundredth above the floor";
}

// A trigger closer than a tenth of a step to the last one is dropped, but
// the grid re-arms for the point after it.
TEST(Pumper, CloseTriggersDropButTheGridReArms)
{
    PumpRig p;
    p.run(21000);
    const uint8_t on[3] = {0x90, 60, 100};
    p.rig.fx->midiEvent(on, 0, 0);
    p.run(22050 * 2 + 2000);
    const std::vector<int32_t>& t = p.triggers;
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1], 21000);
    EXPECT_NEAR(t[2], 44100, 2) << "the grid point at 22050 dropped, the next one sounds";
    EXPECT_NEAR(t[3], 66150, 2);
}

// Start, stop and a position jump restart the grid from the new position;
// small position moves do not.
TEST(Pumper, TransportChangesRestartTheGrid)
{
    struct Case {
        uint32_t flags;
        double amount;
        bool restarts;
    };
    const Case cases[] = {{2, 0.0, true}, {4, 0.0, true}, {0, -3.0, true}, {0, 0.005, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.amount);
        PumpRig p;
        p.run(10000);
        p.rig.info.setPosition(8.5); // half a quarter after a bar line
        p.rig.fx->transportChanged(c.flags, c.amount);
        p.run(22050 * 2);
        const std::vector<int32_t>& t = p.triggers;
        ASSERT_GE(t.size(), 2u);
        if (c.restarts)
            EXPECT_NEAR(t[1], 10000 + 11025, 2);
        else
            EXPECT_NEAR(t[1], 22050, 2);
    }
}

// Silent input still runs: the output-silent flag is never set. The change
// counter moves with the envelope shape, the elapsed time with the blocks.
TEST(Pumper, NeverReportsSilenceAndAnswersItsProperties)
{
    EffectRig<Pumper> r;
    std::vector<float> l(64, 0.0f), rr(64, 0.0f);
    float* ch[2] = {l.data(), rr.data()};
    for (int i = 0; i < 200; ++i) {
        uint32_t flags = zelPlugin::kProcessInputSilent | zelPlugin::kProcessOutputSilent;
        r.fx->process(ch, ch, 64, &flags, 0);
        ASSERT_EQ(flags & zelPlugin::kProcessOutputSilent, 0u);
    }
    int32_t size = 0;
    const int32_t before = *static_cast<int32_t*>(r.fx->getProperty(10, &size));
    EXPECT_EQ(size, 4);
    r.fx->setParameter(P::ReleaseShape, 0.7f);
    r.fx->setParameter(P::Speed, 0.9f); // not a shape change
    EXPECT_EQ(*static_cast<int32_t*>(r.fx->getProperty(zel::fourCC("chgd"), &size)), before + 1);
    const float elapsed = *static_cast<float*>(r.fx->getProperty(zel::fourCC("crps"), &size));
    EXPECT_EQ(size, 4);
    const float* again = static_cast<float*>(r.fx->getProperty(11, &size));
    EXPECT_NEAR(*again, elapsed, 1e-6f);
    EXPECT_GT(elapsed, 0.0f);
    EXPECT_EQ(r.fx->getProperty(12, &size), nullptr);
    EXPECT_EQ(size, 0);
}

} // namespace pumper_test
