// The analogue oscillator kernels: band-limited edges where the naive
// waveform jumps, sync and restart moments, and bounded outputs.
#include "AnalogueOscillators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace analoguekernels_test {

using namespace Zel::Q2;

namespace {

struct Edge {
    float x;
    float height;
};

// The impulses still waiting in a buffer equal those of the expected edges
// after one read (the kernel reads once per sample).
void expectPending(const BlepBuffer& got, const std::vector<Edge>& edges, const std::string& what)
{
    BlepBuffer want;
    want.clear();
    for (int i = 0; i < (got.readPosition() + BlepBuffer::kTaps - 1) % BlepBuffer::kTaps; ++i)
        want.read();
    for (const Edge& e : edges)
        want.addStep(e.x, e.height);
    want.read();
    for (int k = 0; k < BlepBuffer::kTaps; ++k)
        EXPECT_NEAR(got.slot(k), want.slot(k), 1e-5f) << what << " slot " << k;
}

TEST(AnalogueKernels, EdgesOfOneSample)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<Edge>&, float&)> run; // fills the expected edges, returns the phase
        float phase;
    };
    const Case cases[] = {
        {"saw wraps with a unit jump and no pulse edge",
         [](std::vector<Edge>& e, float& phase) {
             AnalogueOscillatorCore c;
             c.reset();
             c.phase = 0.95f;
             c.high = true;
             AnalogueShape s{1.0f, 0.5f, 0.0f};
             float restart = 0.0f;
             c.render(s, 0.1f, &restart);
             EXPECT_NEAR(restart, 0.5f, 1e-5f);
             e = {{0.5f, 1.0f}};
             expectPending(c.pulseBlep, e, "saw");
             phase = c.phase;
         },
         0.05f},
        {"square falls by 1 at the threshold",
         [](std::vector<Edge>& e, float& phase) {
             AnalogueOscillatorCore c;
             c.reset();
             c.phase = 0.45f;
             c.high = true;
             AnalogueShape s{0.0f, 0.5f, 0.0f};
             float restart = 0.0f;
             c.render(s, 0.1f, &restart);
             EXPECT_EQ(restart, -1.0f);
             e = {{0.5f, -1.0f}};
             expectPending(c.pulseBlep, e, "square fall");
             EXPECT_FALSE(c.high);
             phase = c.phase;
         },
         0.55f},
        {"square rises by 1 at the restart",
         [](std::vector<Edge>& e, float& phase) {
             AnalogueOscillatorCore c;
             c.reset();
             c.phase = 0.95f;
             c.high = false;
             AnalogueShape s{0.0f, 0.5f, 0.0f};
             float restart = 0.0f;
             c.render(s, 0.1f, &restart);
             e = {{0.5f, 1.0f}};
             expectPending(c.pulseBlep, e, "square rise");
             EXPECT_TRUE(c.high);
             phase = c.phase;
         },
         0.05f},
        {"a threshold raised above a low pulse's phase rises at once",
         [](std::vector<Edge>& e, float& phase) {
             AnalogueOscillatorCore c;
             c.reset();
             c.phase = 0.6f;
             c.high = false;
             AnalogueShape s{0.0f, 0.9f, 0.0f};
             float restart = 0.0f;
             c.render(s, 0.01f, &restart);
             e = {{0.0f, 1.0f}};
             expectPending(c.pulseBlep, e, "raised threshold");
             EXPECT_TRUE(c.high);
             phase = c.phase;
         },
         0.61f},
        {"a fall crossed in the restart's sample goes in first",
         [](std::vector<Edge>& e, float& phase) {
             AnalogueOscillatorCore c;
             c.reset();
             c.phase = 0.88f;
             c.high = true;
             AnalogueShape s{0.0f, 0.9f, 0.0f};
             float restart = 0.0f;
             c.render(s, 0.15f, &restart);
             // Phase 1.03: the fall at 0.9 lies 0.13 / 0.15 of the sample before its end.
             e = {{0.13f / 0.15f, -1.0f}, {0.03f / 0.15f, 1.0f}};
             expectPending(c.pulseBlep, e, "fall then restart");
             EXPECT_TRUE(c.high);
             phase = c.phase;
         },
         0.03f},
        {"a slave past 1 at sync wraps before the reset jump",
         [](std::vector<Edge>& e, float& phase) {
             AnalogueSyncCore c;
             c.phase = 0.95f;
             c.high = false;
             AnalogueShape s{0.0f, 0.5f, 0.0f};
             c.render(s, 0.1f, 0.8f);
             // Slave phase 1.03 at the master's restart: its own rise at 0.3, then no reset step
             // (a high square is at 0.5 already); it then runs on from 0.2 of a step.
             e = {{0.3f, 1.0f}};
             expectPending(c.pulseBlep, e, "sync wrap");
             EXPECT_TRUE(c.high);
             phase = c.phase;
         },
         0.02f},
        {"sync from a saw's middle jumps back to 0.5",
         [](std::vector<Edge>& e, float& phase) {
             AnalogueSyncCore c;
             c.phase = 0.3f;
             c.high = true;
             AnalogueShape s{1.0f, 0.5f, 0.0f};
             c.render(s, 0.1f, 0.5f);
             // e = 0.35: the ramp stands at 0.5 - 0.35; the jump back to 0.5 is 0.35.
             e = {{0.5f, 0.35f}};
             expectPending(c.pulseBlep, e, "sync reset");
             phase = c.phase;
         },
         0.05f},
    };
    for (const Case& c : cases) {
        std::vector<Edge> edges;
        float phase = -1.0f;
        c.run(edges, phase);
        EXPECT_NEAR(phase, c.phase, 1e-5f) << c.what;
    }
}

// One second of a kernel at frequency f; the signal from sample `from`.
std::vector<float> run(const std::function<float()>& next, int frames)
{
    std::vector<float> s(static_cast<size_t>(frames));
    for (float& v : s)
        v = next();
    return s;
}

TEST(AnalogueKernels, SawIsAFallingRampWithUnitJumps)
{
    AnalogueOscillator o;
    o.reset();
    o.shape = {1.0f, 0.5f, 0.0f};
    const float f = 0.01f;
    float restart = 0.0f;
    int restarts = 0;
    const auto s = run(
        [&] {
            const float v = o.render(f, &restart);
            restarts += restart >= 0.0f ? 1 : 0;
            return v;
        },
        2050);
    EXPECT_EQ(restarts, 20);
    // Away from the jumps the ramp falls by f per sample; across one it rises by 1 - f.
    int jumps = 0;
    for (size_t i = 1000; i < s.size(); ++i) {
        const float d = s[i] - s[i - 1];
        if (d > 0.1f) {
            ++jumps;
        } else if (std::fabs(std::fmod(float(i) * f + 0.5f, 1.0f) - 0.5f) > 0.15f) {
            EXPECT_NEAR(d, -f, 0.002f) << i;
        }
    }
    float lo = 10.0f, hi = -10.0f;
    for (size_t i = 1000; i < s.size(); ++i) {
        lo = std::min(lo, s[i]);
        hi = std::max(hi, s[i]);
    }
    EXPECT_NEAR(hi - lo, 1.0f, 0.12f);
    EXPECT_GE(jumps, 8);
}

TEST(AnalogueKernels, ShapesStayBoundedAndNoiseFollowsItsRate)
{
    const AnalogueShape shapes[] = {
        {1.0f, 0.5f, 1.0f}, {1.0f, 0.5f, 0.0f}, {0.0f, 0.5f, 0.0f}, {0.0f, 0.995f, 0.0f}, {0.4f, 0.7f, 0.3f}};
    zel::Random15 random(3);
    for (const AnalogueShape& shape : shapes) {
        AnalogueQuadOscillator quad;
        quad.reset();
        quad.shape = shape;
        AnalogueQuadSyncOscillator slave;
        slave.reset();
        slave.shape = shape;
        slave.noise.rate = 0.3f;
        slave.randomizePhases(random);
        for (int i = 0; i < 20000; ++i) {
            float r[4];
            const float f = 0.001f + 0.149f * float(i % 997) / 997.0f;
            const float a = quad.render(f, f * 1.01f, f * 0.99f, f * 1.003f, &r[0], &r[1], &r[2], &r[3]);
            const float b = slave.render(f * 1.5f, f * 1.4f, f * 1.6f, f * 1.45f, random.nextBipolar(), r[0], r[1],
                                         r[2], r[3]);
            ASSERT_TRUE(std::fabs(a) < 40.0f && std::fabs(b) < 40.0f) << shape.sawAmount << " " << i;
        }
    }
    // Full noise mix: the output is the noise interpolated at its rate.
    AnalogueSyncOscillator o;
    o.reset();
    o.shape = {1.0f, 0.5f, 1.0f};
    o.noise.rate = 0.5f;
    const float inputs[] = {1.0f, -1.0f, 1.0f, -1.0f, 1.0f};
    std::vector<float> out;
    for (float n : inputs)
        out.push_back(o.render(0.01f, n, -1.0f));
    // Phase 1 at start: the first sample takes the new value at phase 0.5.
    EXPECT_NEAR(out[0], 0.5f, 1e-6f);
    EXPECT_NEAR(out[1], 1.0f, 1e-6f);
    EXPECT_NEAR(out[2], 0.0f, 1e-6f);
}

} // namespace

} // namespace analoguekernels_test
