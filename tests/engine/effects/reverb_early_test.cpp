#include "AllocationCounter.h"
#include "EarlyReflections.h"
#include "reverb_fixtures.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace reverb_early_test {

using namespace Zel::Q2;
using reverb_test::impulse;

namespace {

struct Block {
    std::vector<float> a, b, c, d;
};

// Runs the whole signal as one block; c and d start filled with `fill`.
Block runOnce(EarlyReflections& er, std::vector<float> left, std::vector<float> right, float fill = 0.0f)
{
    Block out{std::move(left), std::move(right), {}, {}};
    out.c.assign(out.a.size(), fill);
    out.d.assign(out.a.size(), fill);
    er.process(out.a.data(), out.b.data(), out.c.data(), out.d.data(), int32_t(out.a.size()));
    return out;
}

std::vector<size_t> nonZero(const std::vector<float>& signal)
{
    std::vector<size_t> at;
    for (size_t i = 0; i < signal.size(); ++i)
        if (signal[i] != 0.0f)
            at.push_back(i);
    return at;
}

// Early reflections set up at once (no fade) with a room pattern.
void setImmediately(EarlyReflections& er, int32_t type, float spread = 1.0f, float pre = 0.0f, float rev = 0.0f)
{
    er.setDeferred(false);
    er.setType(type);
    er.setSpread(spread);
    er.setPreDelay(pre);
    er.setReverbDelay(rev);
    er.setDeferred(true);
}

// Runs one-sample blocks of a constant input and returns the left tail feed.
struct DcRun {
    EarlyReflections& er;
    float c = 0.0f, d = 0.0f;
    float step()
    {
        float a = 1.0f, b = 1.0f;
        er.process(&a, &b, &c, &d, 1);
        return a;
    }
    void steps(int32_t n)
    {
        for (int32_t i = 0; i < n; ++i)
            step();
    }
    // Samples until the output equals end, checking that it moves towards
    // it at every sample; -1 when it does not get there.
    int32_t samplesUntil(float end)
    {
        float last = end == 0.0f ? 1.0f : 0.0f;
        for (int32_t n = 1; n < 2000; ++n) {
            const float out = step();
            if (out == end)
                return n;
            EXPECT_LT(std::fabs(end - out), std::fabs(end - last)) << n;
            last = out;
        }
        return -1;
    }
};

} // namespace

TEST(EarlyReflections, BoothImpulseGivesThePatternTapsAt44k)
{
    EarlyReflections er;
    er.init(44100.0f);
    setImmediately(er, 1);
    const Block out = runOnce(er, impulse(2048), impulse(2048));

    // Left: all eight taps at trunc(44100 * time), gains doubled.
    const std::vector<size_t> leftAt = {514, 533, 625, 732, 871, 1012, 1082, 1499};
    const float leftGains[] = {0.416268f, 0.3470376f, -0.121492f, 0.15068f,
                               0.127512f, 0.142088f,  -0.175008f, 0.097736f};
    ASSERT_EQ(nonZero(out.c), leftAt);
    for (size_t k = 0; k < leftAt.size(); ++k)
        EXPECT_FLOAT_EQ(out.c[leftAt[k]], 2.0f * leftGains[k]) << k;
    EXPECT_FLOAT_EQ(out.c[514], 0.832536f);

    const std::vector<size_t> rightAt = nonZero(out.d);
    ASSERT_EQ(rightAt.size(), 8u);
    EXPECT_EQ(rightAt.front(), 455u);
    EXPECT_FLOAT_EQ(out.d[455], 0.469448f);

    // Without delays the tail feed is the input itself.
    EXPECT_EQ(nonZero(out.a), std::vector<size_t>{0});
    EXPECT_EQ(out.a[0], 1.0f);
}

TEST(EarlyReflections, VintagePatternsUseFiveTapsAndTheirOwnFactor)
{
    EarlyReflections er;
    er.init(48000.0f);
    setImmediately(er, 15); // "Vintage 2": 100, 130, 162, 174, 184 ms
    const Block out = runOnce(er, impulse(9000), impulse(9000));
    const std::vector<size_t> at = nonZero(out.c);
    ASSERT_EQ(at.size(), 5u);
    EXPECT_NEAR(double(at.front()), 4800.0, 1.0);
    EXPECT_NEAR(double(at.back()), 8832.0, 1.0);
    EXPECT_FLOAT_EQ(out.c[at.front()], 0.2f * 1.41253f);
    EXPECT_EQ(nonZero(out.d).size(), 5u);

    // A room type outside 1..15 is off: the sums are zero.
    for (int32_t type : {0, 16, -1}) {
        EarlyReflections other;
        setImmediately(other, type);
        EXPECT_TRUE(nonZero(runOnce(other, impulse(9000), impulse(9000)).c).empty()) << type;
    }
}

// Line length and times follow the rate, floored at 32 kHz.
TEST(EarlyReflections, RateSetsLineLengthDelaysAndTapTimes)
{
    const struct {
        float rate;
        int32_t lineSize;
        int32_t fullDelay;  // one delay at 100 %
        size_t firstLeft;   // "Booth"
        size_t shortLeft;   // "Booth" at ER Length 0
    } rows[] = {
        {44100.0f, 22052, 10980, 514, 5},
        {48000.0f, 24002, 11952, 560, 5},
        {32000.0f, 16002, 7968, 373, 3},
        {22050.0f, 16002, 7968, 373, 3}, // runs as at 32 kHz
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        EarlyReflections er;
        er.init(row.rate);
        EXPECT_EQ(er.line(0).size, row.lineSize);
        EXPECT_EQ(er.line(1).size, row.lineSize);

        // Both delays at 100 % stay inside the line; the feed is their sum.
        setImmediately(er, 0, 1.0f, 1.0f, 1.0f);
        EXPECT_EQ(er.line(0).preDelay.load(), row.fullDelay);
        EXPECT_EQ(er.line(1).reverbDelay.load(), row.fullDelay);
        EXPECT_LT(2 * row.fullDelay, row.lineSize);
        const Block fed = runOnce(er, impulse(row.lineSize), impulse(row.lineSize));
        EXPECT_EQ(nonZero(fed.a), std::vector<size_t>{size_t(2 * row.fullDelay)});
        EXPECT_EQ(nonZero(fed.b), std::vector<size_t>{size_t(2 * row.fullDelay)});

        EarlyReflections booth;
        booth.init(row.rate);
        setImmediately(booth, 1);
        EXPECT_EQ(nonZero(runOnce(booth, impulse(2048), impulse(2048)).c).front(), row.firstLeft);

        // ER Length 0 keeps 1 % of the times; taps that meet add up.
        EarlyReflections shortRoom;
        shortRoom.init(row.rate);
        setImmediately(shortRoom, 1, 0.0f);
        const Block close = runOnce(shortRoom, impulse(64), impulse(64));
        EXPECT_EQ(nonZero(close.c).front(), row.shortLeft);
    }

    EarlyReflections er;
    setImmediately(er, 1, 0.0f);
    const Block close = runOnce(er, impulse(64), impulse(64));
    EXPECT_FLOAT_EQ(close.c[5], 2.0f * 0.416268f + 2.0f * 0.3470376f);
}

TEST(EarlyReflections, OffLeavesTheSumsUnwrittenAfterASwapAndDelaysTheFeed)
{
    EarlyReflections er;
    er.init(44100.0f);
    // After init the taps are on even for "Off": the sums are written as 0.
    EXPECT_TRUE(er.tapsOn());
    const Block first = runOnce(er, impulse(16), impulse(16), 7.0f);
    EXPECT_EQ(first.c, std::vector<float>(16, 0.0f));

    // A deferred change swaps in the lines' off state.
    er.setType(0);
    for (int32_t i = 0; i < 40; ++i)
        runOnce(er, std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f));
    ASSERT_FALSE(er.hasPendingWork());
    ASSERT_FALSE(er.tapsOn());

    er.setDeferred(false);
    er.setPreDelay(0.01f);    // trunc(44100 * 0.249 * 0.01) = 109
    er.setReverbDelay(0.04f); // 439
    er.setDeferred(true);
    const Block out = runOnce(er, impulse(600), impulse(600, -0.5f), 7.0f);
    EXPECT_EQ(out.c, std::vector<float>(600, 7.0f));
    EXPECT_EQ(out.d, std::vector<float>(600, 7.0f));
    EXPECT_EQ(nonZero(out.a), std::vector<size_t>{548});
    EXPECT_EQ(out.a[548], 1.0f);
    EXPECT_EQ(out.b[548], -0.5f);
}

// A change while running: fade out over 884 samples (44.1 kHz), swap at
// the end of the block that reached silence, fade in over 884.
TEST(EarlyReflections, DeferredChangeFadesOutSwapsAndFadesIn)
{
    EarlyReflections er;
    er.init(44100.0f);
    DcRun run{er};
    run.steps(4000); // the line is full of ones

    er.setPreDelay(0.25f);
    EXPECT_EQ(er.changeFade().requests(), 1);
    EXPECT_EQ(run.step(), 1.0f) << "the fade starts after the block that saw the request";
    ASSERT_TRUE(er.changeFade().isFading());

    // The output moves strictly towards the end value and reaches it
    // exactly, both ways.
    EXPECT_EQ(run.samplesUntil(0.0f), 884);
    EXPECT_EQ(er.changeFade().applied(), 1);
    EXPECT_EQ(er.line(0).tailFeedOffset, 2745);
    EXPECT_EQ(run.samplesUntil(1.0f), 884);
    EXPECT_FALSE(er.changeFade().isFading());
    EXPECT_FALSE(er.hasPendingWork());
}

TEST(EarlyReflections, ChangesDuringAFadeJoinTheSwapOrWaitForTheNextFade)
{
    EarlyReflections er;
    er.init(44100.0f);
    DcRun run{er};
    run.steps(4000);

    er.setPreDelay(0.25f);
    run.steps(300);
    er.setReverbDelay(0.25f); // during the fade-out: same swap
    run.steps(600);
    EXPECT_EQ(er.changeFade().applied(), 2);
    EXPECT_EQ(er.line(0).tailFeedOffset, 2 * 2745);

    run.steps(300);
    er.setSpread(0.5f); // during the fade-in: waits for it to end
    ASSERT_TRUE(er.changeFade().isFading());
    ASSERT_FALSE(er.changeFade().inFadeOut());
    int32_t blocks = 0;
    while (er.changeFade().isFading()) {
        run.step();
        ++blocks;
    }
    EXPECT_EQ(er.changeFade().applied(), 2);
    run.step();
    EXPECT_TRUE(er.changeFade().isFading()) << "the next fade starts at the following block end";
    EXPECT_TRUE(er.changeFade().inFadeOut());
    run.steps(884);
    EXPECT_EQ(er.changeFade().applied(), 3);
}

TEST(EarlyReflections, NoSwapWhileTheParameterSideIsBusy)
{
    EarlyReflections er;
    er.init(44100.0f);
    DcRun run{er};
    run.steps(4000);
    er.setPreDelay(0.25f);
    run.steps(100);
    er.changeFade().busy.store(true);
    run.steps(3000);
    EXPECT_EQ(er.changeFade().applied(), 0);
    EXPECT_EQ(run.step(), 0.0f) << "held silent while the swap waits";
    EXPECT_EQ(er.line(0).tailFeedOffset, 0);

    er.changeFade().busy.store(false);
    EXPECT_EQ(run.step(), 0.0f);
    EXPECT_EQ(er.changeFade().applied(), 1);
    EXPECT_GT(run.step(), 0.0f);
}

TEST(EarlyReflections, ClearEmptiesLinesAndSilencesTheFade)
{
    EarlyReflections er;
    er.init(44100.0f);
    setImmediately(er, 3);
    runOnce(er, reverb_test::noise(3000, 5), reverb_test::noise(3000, 6));
    EXPECT_NO_ALLOCATION(er.clear());
    const Block out = runOnce(er, std::vector<float>(3000, 0.0f), std::vector<float>(3000, 0.0f));
    EXPECT_TRUE(nonZero(out.a).empty());
    EXPECT_TRUE(nonZero(out.c).empty());
    EXPECT_TRUE(nonZero(out.d).empty());
    EXPECT_EQ(er.line(0).writeIndex, er.line(0).size - 3000);
}

} // namespace reverb_early_test
