/*
 * Checks the LFO and its shared ModulatorParams. A test sets the timing and numbered parameters,
 * loads a breakpoint shape as a binary blob through setData, starts an Lfo per note against the
 * block and ticks it. Local helpers build those blobs, with an 8-byte header followed by one
 * time/value float pair per breakpoint, and read them back through getData. The tests cover rate
 * and time encodings, trigger modes, delay and fade-in, random spreads, loop and release handling,
 * refusal of malformed blobs, allocation-free running, and changes made on a control thread while
 * a voice runs.
 */
#include "AllocationCounter.h"
#include "zelLfo.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace lfo_test {

using Zel::Q2::Lfo;
using Zel::Q2::LfoPoint;
using Zel::Q2::ModulatorParams;

namespace {

// A breakpoint shape, together with the loop and quantise values that go into the blob header.
struct Shape {
    std::vector<LfoPoint> points;
    int loopStart = 0;
    int loopEnd = 0;
    int quantize = 0;
};

void putFloat(std::vector<uint8_t>& out, float f, bool bigEndian)
{
    uint8_t b[4];
    // The float's raw bytes are copied; when bigEndian is set they are written in reverse order.
    std::memcpy(b, &f, 4);
    if (bigEndian)
        out.insert(out.end(), {b[3], b[2], b[1], b[0]});
    else
        out.insert(out.end(), b, b + 4);
}

// A saved step-data blob, exactly 8 + 8 * N bytes long.
std::vector<uint8_t> blobOf(const Shape& s, bool bigEndian = false)
{
    // Header bytes are: version 1, the endianness flag, 33 (the capacity the default blob also
    // carries), the breakpoint count, loop start, loop end, quantise and a zero byte. The reader
    // takes the count byte as signed, so 0x80 reads as -128.
    std::vector<uint8_t> b = {1,
                              uint8_t(bigEndian ? 1 : 0),
                              33,
                              uint8_t(s.points.size()),
                              uint8_t(s.loopStart),
                              uint8_t(s.loopEnd),
                              uint8_t(s.quantize),
                              0};
    for (const LfoPoint& p : s.points) {
        putFloat(b, p.time, bigEndian);
        putFloat(b, p.value, bigEndian);
    }
    return b;
}

std::vector<uint8_t> dataOf(const ModulatorParams& p)
{
    int length = 0;
    // getData reports the blob length through its out-parameter.
    const uint8_t* d = p.getData(&length);
    return std::vector<uint8_t>(d, d + length);
}

// The default blob is what reset and every refused setData must leave behind.
std::vector<uint8_t> defaultData() { return dataOf(ModulatorParams()); }

class LfoTest : public ::testing::Test {
protected:
    void SetUp() override { p.setTiming(32000.0f, 1000.0f); } // 1 Hz = 1000 ticks per cycle

    void setShape(const Shape& s)
    {
        const std::vector<uint8_t> b = blobOf(s);
        // setData returns the number of breakpoints it accepted, and returns 0 when it refuses the
        // blob.
        ASSERT_EQ(p.setData(b.data(), int(b.size())), int(s.points.size()));
    }
    // Phase at which the LFO stands (from its segment and remaining phase).
    double phase() const { return p._stepData.points[lfo._segment + 1].time - lfo._remaining; }
    float run(int ticks)
    {
        float v = 0.0f;
        for (int i = 0; i < ticks; ++i)
            v = lfo.tick();
        return v;
    }

    ModulatorParams p;
    Lfo lfo;
};

// The value is 1 throughout, so the output shows the gain applied to the shape, such as depth and
// fade.
const Shape kConstantOne{{{0.0f, 1.0f}, {1.0f, 1.0f}}, 0, 1, 0};

} // namespace

TEST(ModulatorParamsTest, DefaultShapeIsOneTriangleCycle)
{
    ModulatorParams p;
    const std::vector<uint8_t> d = dataOf(p);
    // The default blob is 8 + 8 × 4 = 40 bytes.
    ASSERT_EQ(d.size(), 40u);
    const uint8_t header[8] = {1, 0, 33, 4, 0, 3, 0, 0};
    EXPECT_EQ(std::memcmp(d.data(), header, 8), 0);
    const LfoPoint expected[4] = {{0, 0}, {0.25f, 1}, {0.75f, -1}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p._stepData.points[i].time, expected[i].time);
        EXPECT_EQ(p._stepData.points[i].value, expected[i].value);
    }
    // Unused slots up to the capacity of 33 hold time 1 and value 0.
    for (int i = 4; i < 33; ++i) {
        EXPECT_EQ(p._stepData.points[i].time, 1.0f);
        EXPECT_EQ(p._stepData.points[i].value, 0.0f);
    }
}

TEST(ModulatorParamsTest, ParameterEncodingsAndCurves)
{
    ModulatorParams p;
    p.setTiming(44100.0f, 1378.125f);
    const int before = p._changeCount;

    const struct {
        float x;
        double hz;
    } rates[] = {{0.0f, 0.01}, {0.25f, 0.505}, {0.5f, 1.0}, {0.75f, 1.0 + 0.25 * (144.08 * 0.0625 + 1.98)}, {1.0f, 20.0}};
    for (const auto& r : rates) {
        p.setParameter(3, r.x);
        EXPECT_NEAR(p._ratePerTick * 1378.125, r.hz, 1e-4) << "rate x=" << r.x;
        // The same rate is also kept per sample, scaled by the sample rate passed to setTiming.
        EXPECT_NEAR(p._ratePerSample * 44100.0, r.hz, 1e-4);
    }

    const struct {
        float x;
        float seconds;
    } times[] = {{0.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, 1.0f}, {1.0f, 10.0f}};
    for (const auto& t : times) {
        p.setParameter(5, t.x);
        EXPECT_NEAR(p._delayTicks, t.seconds * 1378.125f, 0.01f);
        p.setParameter(6, t.x);
        // The +1 keeps a zero fade time finite: it becomes a rate of 1, a full fade-in on the
        // first tick.
        EXPECT_NEAR(p._fadeRate, 1.0f / (t.seconds * 1378.125f + 1.0f), 1e-7f);
    }

    const struct {
        float x;
        int trigger;
    } triggers[] = {{0.0f, 0}, {0.24f, 0}, {0.25f, 1}, {0.74f, 1}, {0.75f, 2}, {1.0f, 2}};
    for (const auto& t : triggers) {
        p.setParameter(4, t.x);
        EXPECT_EQ(p._trigger, t.trigger) << "x=" << t.x;
    }

    p.setParameter(7, 0.5f);
    // Random rate is 1.1513 × x²; random depth is 2x; random start is stored as is.
    EXPECT_FLOAT_EQ(p._randomRate, 1.1513f * 0.25f);
    p.setParameter(8, 0.75f);
    EXPECT_FLOAT_EQ(p._randomDepth, 1.5f);
    p.setParameter(9, 0.3f);
    EXPECT_FLOAT_EQ(p._randomStart, 0.3f);
    p.setParameter(0, 0.4f);
    EXPECT_FALSE(p._on);
    p.setParameter(1, 0.5f);
    EXPECT_TRUE(p._stepMode);
    p.setParameter(10, 1.0f); // unknown: counted only
    p.setParameter(-3, 1.0f);

    // 5 rates, 8 time writes, 6 triggers and 7 single calls, the two ignored indices among them,
    // make 26 counted changes.
    const int calls = 5 + 8 + 6 + 7;
    EXPECT_EQ(p._changeCount, before + calls);
}

TEST(ModulatorParamsTest, SyncedRateFollowsTheTempoAndTheDivision)
{
    qxStreamInfo info;
    info.setTempo(90.0);
    ModulatorParams p;
    p.setTiming(48000.0f, 1500.0f);
    // The block reads the tempo through this pointer, so info must outlive its use.
    p._streamInfo = &info;
    p.setParameter(2, 1.0f);
    const struct {
        int division; // index into "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16"
        double cyclesPerQuarter;
    } cases[] = {{0, 0.125}, {1, 1.0 / 6.0}, {5, 0.375}, {9, 1.0}, {12, 2.0}, {14, 3.0}, {15, 4.0}};
    for (const auto& c : cases) {
        // Dividing the index by 15 spreads the 16 divisions over 0 to 1.
        p.setParameter(3, c.division / 15.0f);
        EXPECT_DOUBLE_EQ(p._syncCycles, c.cyclesPerQuarter);
        // At 90 BPM there are 1.5 quarters per second, so the rate in Hz is cycles per quarter ×
        // 1.5. For division 9 that is 1.5 Hz, or 0.001 per tick at 1500 ticks per second.
        EXPECT_NEAR(p._ratePerTick * 1500.0 / (c.cyclesPerQuarter * 1.5), 1.0, 1e-6) << "division " << c.division;
    }
    // Leaving sync re-derives the free rate from the stored value.
    p.setParameter(3, 0.5f);
    p.setParameter(2, 0.0f);
    // The stored 0.5 is turned back into the free rate of 1 Hz.
    EXPECT_NEAR(p._ratePerTick * 1500.0, 1.0, 1e-6);
}

TEST_F(LfoTest, DefaultTriangleHitsItsQuarterPoints)
{
    p.setParameter(4, 1.0f); // key trigger On: every note starts at phase 0
    // Trigger On ignores the stored free phase.
    p._freePhase = 0.4;
    EXPECT_NEAR(lfo.start(p, false), 0.0f, 1e-6f);
    // 250 ticks is a quarter of the 1000-tick cycle, which reaches the breakpoint at 0.25 with
    // value 1.
    EXPECT_NEAR(run(250), 1.0f, 1e-3f);
    EXPECT_NEAR(run(250), 0.0f, 1e-3f);
    EXPECT_NEAR(run(250), -1.0f, 1e-3f);
    EXPECT_NEAR(run(250), 0.0f, 1e-3f);
    EXPECT_NEAR(run(250), 1.0f, 1e-3f); // and around again
    // 500 ticks runs from the peak at 0.25 to the trough at 0.75.
    EXPECT_NEAR(run(500), -1.0f, 1e-3f);

    // Twice the phase step runs twice as fast.
    lfo.start(p, false);
    float v = 0.0f;
    for (int i = 0; i < 125; ++i)
        v = lfo.tickScaled(2.0f);
    EXPECT_NEAR(v, 1.0f, 1e-3f);
}

TEST_F(LfoTest, StepModeHoldsEachBreakpointThroughItsSegment)
{
    p.setParameter(1, 1.0f);
    p.setParameter(4, 1.0f);
    EXPECT_EQ(lfo.start(p, true), 0.0f);
    // In step mode the value stays 0 until phase 0.25, and then jumps to the next breakpoint's
    // value.
    EXPECT_EQ(run(240), 0.0f);
    EXPECT_EQ(run(20), 1.0f);
    EXPECT_EQ(run(480), 1.0f);
    EXPECT_EQ(run(20), -1.0f);
    EXPECT_EQ(run(220), -1.0f);
}

TEST_F(LfoTest, OffStaysSilentForTheWholeNoteUntilSwitchedOn)
{
    p.setParameter(0, 0.0f);
    p.setParameter(4, 1.0f);
    EXPECT_EQ(lfo.start(p, true), 0.0f);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(lfo.tick(), 0.0f);
    // While the LFO is off, applySettings returns false and the output stays 0.
    EXPECT_FALSE(lfo.applySettings());

    p.setParameter(0, 1.0f);
    EXPECT_TRUE(lfo.applySettings());
    // Switching on mid-note gives full gain at once, with no fade-in.
    EXPECT_EQ(lfo._fade, 1.0f);
    EXPECT_NE(run(100), 0.0f);
}

TEST_F(LfoTest, DelayThenLinearFadeIn)
{
    p.setTiming(44100.0f, 1378.125f);
    setShape(kConstantOne); // the output is the fade gain
    p.setParameter(5, 0.5f); // 1 s delay
    p.setParameter(6, 0.5f); // 1 s fade
    p.setParameter(4, 1.0f);
    EXPECT_EQ(lfo.start(p, true), 0.0f);
    // The 1 s delay is 1378.125 ticks; all 1378 whole ticks output 0.
    for (int i = 1; i <= 1378; ++i)
        ASSERT_EQ(lfo.tick(), 0.0f) << "tick " << i;
    const float step = 1.0f / 1379.125f;
    float previous = lfo.tick();
    // The 0.125 tick of delay that is left uses up part of the first fade tick, so it advances
    // 0.875 of a step.
    EXPECT_NEAR(previous, 0.875f * step, 2e-5f);
    for (int i = 1380; i < 2758; ++i) {
        const float v = lfo.tick();
        ASSERT_NEAR(v - previous, step, 1e-5f) << "tick " << i;
        previous = v;
    }
    // The fade reaches exactly 1 and stays there.
    EXPECT_EQ(lfo.tick(), 1.0f); // tick 2758
    EXPECT_EQ(run(500), 1.0f);
}

TEST_F(LfoTest, RandomDepthAndRateSpreadPerNote)
{
    p.setParameter(4, 1.0f);
    const struct {
        float x;
        float lo, hi;
    } cases[] = {{1.0f, -1.0f, 1.0f}, {0.5f, 0.0f, 1.0f}, {0.0f, 1.0f, 1.0f}};
    for (const auto& c : cases) {
        p.setParameter(8, c.x);
        float lo = 2.0f, hi = -2.0f;
        for (int n = 0; n < 400; ++n) {
            lfo.start(p, true);
            lo = std::fmin(lo, lfo._depth);
            hi = std::fmax(hi, lfo._depth);
        }
        EXPECT_GE(lo, c.lo) << "x=" << c.x;
        EXPECT_LE(hi, c.hi);
        EXPECT_LT(lo, c.lo + 0.05f); // the whole range is used
        EXPECT_GT(hi, c.hi - 0.05f);
    }

    p.setParameter(8, 0.0f);
    p.setParameter(7, 1.0f); // ln range 1.1513: factors 0.316 .. 3.16
    double lo = 10.0, hi = 0.0;
    for (int n = 0; n < 400; ++n) {
        lfo.start(p, true);
        lo = std::fmin(lo, lfo._rateSpread);
        hi = std::fmax(hi, lfo._rateSpread);
        // The per-note phase step is the note's rate spread times the shared rate per tick.
        EXPECT_FLOAT_EQ(lfo._phaseStep, float(lfo._rateSpread * p._ratePerTick));
    }
    EXPECT_GE(lo, std::exp(-1.1513) - 1e-6);
    EXPECT_LE(hi, std::exp(1.1513) + 1e-6);
    EXPECT_LT(lo, 0.4);
    EXPECT_GT(hi, 2.5);
}

TEST_F(LfoTest, RandomDepthIsDrawnAgainAtEveryLoopWrap)
{
    setShape(kConstantOne);
    p.setParameter(4, 1.0f);
    p.setParameter(8, 1.0f);
    const float first = lfo.start(p, true);
    // 999 ticks stay within the first 1000-tick cycle, so the depth is not drawn again.
    EXPECT_EQ(run(999), first); // one cycle: no wrap yet
    std::set<float> seen{first};
    for (int cycle = 0; cycle < 5; ++cycle)
        seen.insert(run(1000));
    // Six values are drawn, one at the start and one at each of five wraps, and at least five of
    // them must differ.
    EXPECT_GE(seen.size(), 5u);
}

TEST_F(LfoTest, StartPhaseByTriggerMode)
{
    const struct {
        float triggerX;
        bool sync, firstNote;
        double freePhase, syncPhase;
        double phase, freePhaseAfter;
    } cases[] = {
        {1.0f, false, false, 0.3, 0.6, 0.0, 0.3}, // On
        {0.5f, false, true, 0.3, 0.6, 0.0, 0.0},  // 1st, first note: the free phase restarts
        {0.5f, false, false, 0.3, 0.6, 0.3, 0.3}, // 1st, later notes follow it
        {0.0f, false, true, 0.3, 0.6, 0.3, 0.3},  // Off: free phase
        {0.0f, true, true, 0.3, 0.6, 0.6, 0.3},   // Off with sync: song position
        {0.0f, false, false, 0.8, 0.0, 0.8, 0.8},
    };
    for (const auto& c : cases) {
        p.setParameter(4, c.triggerX);
        p._syncOn = c.sync;
        p._freePhase = c.freePhase;
        p._syncPhase = c.syncPhase;
        lfo.start(p, c.firstNote);
        EXPECT_NEAR(phase(), c.phase, 1e-6) << "trigger " << c.triggerX << " sync " << c.sync;
        EXPECT_DOUBLE_EQ(p._freePhase, c.freePhaseAfter);
    }
}

TEST_F(LfoTest, LoopStartAboveZeroAlwaysStartsAtPhaseZeroAndLoopsWithoutTheIntro)
{
    // The loop runs from breakpoint 1 (0.25) to breakpoint 3 (1.0), which is 750 ticks.
    setShape({{{0.0f, 0.0f}, {0.25f, 1.0f}, {0.75f, -1.0f}, {1.0f, 0.0f}}, 1, 3, 0});
    p.setParameter(4, 0.0f); // Off: would start at the free phase
    p._freePhase = 0.6;
    EXPECT_NEAR(lfo.start(p, false), 0.0f, 1e-6f);
    EXPECT_NEAR(phase(), 0.0, 1e-6);
    EXPECT_NEAR(run(250), 1.0f, 1e-3f);  // intro done
    EXPECT_NEAR(run(500), -1.0f, 1e-3f); // loop 0.25 .. 1
    EXPECT_NEAR(run(250), 0.0f, 1e-3f);
    // At the wrap the phase returns to 0.25, and one tick into the 500-tick descent the value is 1
    // - 2 / 500.
    EXPECT_NEAR(run(1), 1.0f - 1.0f / 250.0f, 2e-3f); // back at breakpoint 1, not at 0
}

TEST_F(LfoTest, RandomStartInStepModeIsQuantised)
{
    // Quantise 4 in the header puts the random start on quarters of the cycle in step mode.
    setShape({{{0.0f, 0.0f}, {0.25f, 0.25f}, {0.5f, 0.5f}, {0.75f, 0.75f}, {1.0f, 1.0f}}, 0, 4, 4});
    p.setParameter(1, 1.0f); // Step
    p.setParameter(4, 1.0f);
    p.setParameter(9, 1.0f);
    std::set<int> quarters;
    for (int n = 0; n < 200; ++n) {
        lfo.start(p, true);
        const double ph = phase();
        const double q = ph * 4.0;
        ASSERT_NEAR(q, std::round(q), 1e-6) << "phase " << ph;
        ASSERT_LT(ph, 1.0);
        quarters.insert(int(std::round(q)));
    }
    EXPECT_EQ(quarters, (std::set<int>{0, 1, 2, 3}));

    // A draw of exactly 32767 gives q = 1, which wraps to phase 0.
    uint32_t seed = 0;
    // The search finds a seed whose first draw is the maximum.
    for (;; ++seed) {
        zel::Random15 r(seed);
        if (r.next() == zel::Random15::kMax)
            break;
    }
    // The block's generator supplies the per-note random draws, so seeding it fixes the next start
    // phase.
    p._random.seed(seed);
    lfo.start(p, true);
    EXPECT_NEAR(phase(), 0.0, 1e-9);

    // In Ramp mode the start phase is not quantised.
    p.setParameter(1, 0.0f);
    bool offGrid = false;
    for (int n = 0; n < 50; ++n) {
        lfo.start(p, true);
        const double q = phase() * 4.0;
        // At least one of 50 ramp-mode starts must fall more than 1e-3 off the quarter grid.
        offGrid |= std::fabs(q - std::round(q)) > 1e-3;
    }
    EXPECT_TRUE(offGrid);
}

TEST_F(LfoTest, ReleaseLeavesTheLoopOnlyWhenBreakpointsFollowIt)
{
    const Shape withTail{{{0.0f, 0.0f}, {0.25f, 1.0f}, {0.5f, -1.0f}, {0.75f, 0.5f}, {1.0f, 0.25f}}, 0, 2, 0};
    setShape(withTail);
    p.setParameter(4, 1.0f);
    lfo.start(p, true);
    run(100);
    lfo.release();
    // With loop end L = 2, release jumps to breakpoint 3, whose value is 0.5.
    EXPECT_EQ(lfo.value(), 0.5f); // breakpoint L + 1
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(run(1000), 0.5f);

    Shape noTail = withTail;
    noTail.loopEnd = 4; // L = N - 1
    setShape(noTail);
    lfo.start(p, true);
    run(100);
    const float before = lfo.value();
    lfo.release();
    // With no breakpoints after the loop, release changes nothing and the shape keeps looping.
    EXPECT_EQ(lfo.value(), before);
    EXPECT_NEAR(run(150), 1.0f, 1e-3f); // still running the shape
}

TEST_F(LfoTest, ShapeWithoutLoopHoldsItsLastValue)
{
    // Loop start and end are equal, so there is no loop, and the last value is held after phase 1.
    setShape({{{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.5f}}, 2, 2, 0});
    p.setParameter(4, 1.0f);
    lfo.start(p, true);
    EXPECT_NEAR(run(500), 1.0f, 1e-3f);
    EXPECT_NEAR(run(500), 0.5f, 1e-3f);
    EXPECT_EQ(run(3000), 0.5f);
}

TEST_F(LfoTest, LoopWithoutLengthHoldsInsteadOfSpinning)
{
    // The looped breakpoints 1 to 3 all sit at phase 0.5, so the loop has zero length. Ticking
    // must stay finite and within [-1, 1].
    setShape({{{0.0f, 0.2f}, {0.5f, 0.7f}, {0.5f, -0.3f}, {0.5f, 0.1f}}, 1, 3, 0});
    p.setParameter(4, 1.0f);
    lfo.start(p, true);
    for (int i = 0; i < 3000; ++i) {
        const float v = lfo.tick();
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_GE(v, -1.0f);
        ASSERT_LE(v, 1.0f);
    }
}

TEST_F(LfoTest, RateChangeReachesRunningVoices)
{
    p.setParameter(4, 1.0f);
    p.setParameter(7, 0.5f);
    lfo.start(p, true);
    const double spread = lfo._rateSpread;
    p.setParameter(3, 1.0f); // 20 Hz
    lfo.applySettings();
    // 20 Hz over 1000 ticks per second is 0.02 per tick, scaled by the spread the note already
    // has.
    EXPECT_FLOAT_EQ(lfo._phaseStep, float(0.02 * spread));
    EXPECT_EQ(lfo._rateSpread, spread); // the note keeps its own spread
}

TEST(LfoStepData, RoundTripsThroughSetDataAndGetData)
{
    const Shape shape{{{0.0f, -0.5f}, {0.1f, 0.9f}, {0.3f, 0.0f}, {0.6f, -1.0f}, {0.8f, 0.25f}, {1.0f, -0.5f}}, 1, 4, 3};
    ModulatorParams p;
    const int before = p._changeCount;
    const std::vector<uint8_t> blob = blobOf(shape);
    EXPECT_EQ(p.setData(blob.data(), int(blob.size())), 6);
    // Loading a blob counts exactly one change.
    EXPECT_EQ(p._changeCount, before + 1);
    EXPECT_EQ(dataOf(p), blob);

    // The same shape written big-endian reads back as the little-endian blob.
    ModulatorParams q;
    const std::vector<uint8_t> swapped = blobOf(shape, true);
    EXPECT_EQ(q.setData(swapped.data(), int(swapped.size())), 6);
    // getData always writes the endianness flag as 0, so a big-endian input reads back as the
    // little-endian blob.
    EXPECT_EQ(dataOf(q), blob);

    // A longer buffer than the shape needs is fine.
    std::vector<uint8_t> padded = blob;
    // Trailing 0xEE bytes beyond the declared breakpoints are ignored.
    padded.resize(300, 0xEE);
    ModulatorParams r;
    EXPECT_EQ(r.setData(padded.data(), int(padded.size())), 6);
    EXPECT_EQ(dataOf(r), blob);

    // Breakpoints dropped by a shorter shape get time 1.0.
    const Shape shorter{{{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}}, 0, 2, 0};
    const std::vector<uint8_t> b3 = blobOf(shorter);
    EXPECT_EQ(p.setData(b3.data(), int(b3.size())), 3);
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ(p._stepData.points[i].time, 1.0f) << i;
    EXPECT_EQ(dataOf(p), b3);

    // reset restores the default and counts a change.
    const int count = p._changeCount;
    // reset returns 0 and the default shape is back.
    EXPECT_EQ(p.reset(), 0);
    EXPECT_EQ(p._changeCount, count + 1);
    EXPECT_EQ(dataOf(p), defaultData());
}

TEST(LfoStepData, RefusesBadBlobsWithoutReadingPastThem)
{
    const Shape five{{{0, 0}, {0.25f, 1}, {0.5f, 0}, {0.75f, -1}, {1, 0}}, 0, 4, 0};
    struct Case {
        const char* what;
        std::vector<uint8_t> blob;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> b = blobOf(five);
        // A blob must hold at least 24 bytes, which is the header plus two breakpoints.
        b.resize(23);
        cases.push_back({"shorter than 24 bytes", b});
    }
    {
        std::vector<uint8_t> b = blobOf(five);
        b[0] = 2;
        cases.push_back({"version 2", b});
    }
    {
        Shape many;
        for (int i = 0; i < 34; ++i)
            many.points.push_back({i / 33.0f, 0.0f});
        many.loopEnd = 33;
        std::vector<uint8_t> b = blobOf(many);
        // A loop end of 3 keeps that byte valid, so only the count of 34, one above the 33 slots,
        // is wrong.
        b[5] = 3;
        cases.push_back({"34 breakpoints", b});
    }
    {
        std::vector<uint8_t> b = blobOf(five);
        b[3] = 0x80; // N = -128
        cases.push_back({"negative count", b});
    }
    {
        std::vector<uint8_t> b = blobOf(five);
        b[3] = 100;
        cases.push_back({"count beyond the capacity", b});
    }
    {
        std::vector<uint8_t> b = blobOf(five);
        // The blob is one byte short of its fifth breakpoint.
        b.resize(8 + 8 * 5 - 1);
        cases.push_back({"blob shorter than its breakpoints", b});
    }
    {
        std::vector<uint8_t> b = blobOf(five);
        b[3] = 1;
        cases.push_back({"one breakpoint", b});
    }
    {
        std::vector<uint8_t> b = blobOf(five);
        // Loop end 33 lies outside slots 0 to 32.
        b[5] = 33;
        cases.push_back({"loop end beyond the storage", b});
    }

    for (const Case& c : cases) {
        ModulatorParams p;
        const std::vector<uint8_t> good = blobOf(five);
        // A good shape is loaded first, so a refusal is seen to restore the default rather than
        // keep the previous shape.
        ASSERT_EQ(p.setData(good.data(), int(good.size())), 5);
        const int before = p._changeCount;
        // Exactly sized heap copy: reading past it is a heap overflow.
        std::vector<uint8_t> exact(c.blob);
        // shrink_to_fit is requested so that the heap buffer ends where the blob ends.
        exact.shrink_to_fit();
        EXPECT_EQ(p.setData(exact.data(), int(exact.size())), 0) << c.what;
        EXPECT_EQ(dataOf(p), defaultData()) << c.what;
        // A refused blob still counts a change, because the shape has been reset.
        EXPECT_GT(p._changeCount, before) << c.what;
    }

    ModulatorParams p;
    // A null pointer is refused even with a positive length.
    EXPECT_EQ(p.setData(nullptr, 100), 0);
    EXPECT_EQ(dataOf(p), defaultData());
}

TEST_F(LfoTest, PerNoteAndPerTickWorkDoesNotAllocate)
{
    p.setParameter(7, 0.5f);
    p.setParameter(8, 0.5f);
    p.setParameter(9, 0.5f);
    EXPECT_NO_ALLOCATION({
        for (int note = 0; note < 20; ++note) {
            // Only the first note counts as the first note, which exercises the 1st trigger path.
            lfo.start(p, note == 0);
            for (int i = 0; i < 300; ++i)
                lfo.tickScaled(1.5f);
            p.setParameter(3, 0.6f);
            lfo.applySettings();
            lfo.release();
            lfo.tick();
        }
    });
}

// Settings and shapes change on a control thread while voices run: every
// shared field is atomic (ThreadSanitizer), and values stay finite.
TEST_F(LfoTest, SettingsChangeWhileVoicesRun)
{
    const std::vector<uint8_t> shapes[2] = {
        blobOf({{{0.0f, -0.5f}, {0.1f, 0.9f}, {0.3f, 0.0f}, {0.6f, -1.0f}, {0.8f, 0.25f}, {1.0f, -0.5f}}, 1, 4, 3}),
        blobOf({{{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}}, 0, 2, 0}),
    };
    std::atomic<bool> done{false};
    // The control thread alternates between the two shapes, switches step mode on and off through
    // (i & 2) × 0.5, steps the rate through 0 to 0.9 and resets the block on every seventh pass.
    std::thread control([&] {
        for (int i = 0; !done.load(); ++i) {
            const std::vector<uint8_t>& b = shapes[i & 1];
            p.setData(b.data(), int(b.size()));
            p.setParameter(1, float(i & 2) * 0.5f);
            p.setParameter(3, float(i % 10) * 0.1f);
            p.setParameter(9, 0.5f);
            if (i % 7 == 0)
                p.reset();
        }
    });
    bool finite = true;
    // The voice side starts notes, ticks, applies settings and releases while the control thread
    // keeps writing. Any non-finite output clears the flag.
    for (int note = 0; note < 2000; ++note) {
        finite = finite && std::isfinite(lfo.start(p, note % 3 == 0));
        for (int t = 0; t < 50; ++t)
            finite = finite && std::isfinite(lfo.tick());
        lfo.applySettings();
        lfo.release();
        finite = finite && std::isfinite(lfo.tick());
    }
    // The control thread is stopped and joined before the result is checked.
    done = true;
    control.join();
    EXPECT_TRUE(finite);
}

} // namespace lfo_test
