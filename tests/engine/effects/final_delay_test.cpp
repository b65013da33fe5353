/*
 * Checks FinalDelay through a DelayRig, mostly at 48 kHz: ping-pong timing when the ratio is
 * centred, the resonance lift in the feedback filter, the limiter on full feedback, clear
 * requests, tempo-synced time and a lower output gain on the longer side. Each test builds a rig,
 * presets parameters and then either reads the effect's target offsets and gains or runs signals
 * through it and measures the output. The finalDelay helper turns sync off and states the time in
 * displayed milliseconds, so the free Time type parses the text.
 */
#include "DelayTestRig.h"
#include "DelayTimeTypes.h"
#include "FinalDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace final_delay_test {

using namespace Zel::Q2;
using namespace delaytest;

namespace {

using F = FinalDelay;

// Free time of `shownMs` (the delay), ratio, feedback and mix.
std::unique_ptr<DelayRig<F>> finalDelay(float shownMs, float ratio, float feedback, float mix = 0.5f)
{
    auto rig = std::make_unique<DelayRig<F>>();
    // The number is parsed through the Time type's own text parser, so callers give the displayed
    // delay and never the normalized value; 0.0f is the value passed alongside the text.
    const float time = DelayTypes::finalDelayTime().getValueFromText(std::to_string(shownMs).c_str(), 0.0f);
    rig->preset({{F::Sync, 0.0f}, {F::Time, time}, {F::Ratio, ratio}, {F::Feedback, feedback}, {F::Mix, mix}});
    // Settling before returning means each test starts from the rig's settled state after the
    // preset.
    rig->settle();
    return rig;
}

} // namespace

TEST(FinalDelay, CentredRatioIsPingPong)
{
    // 0.49 and 0.51 must still give equal offsets on both sides; the 0.52 check after the loop
    // shows where that window ends.
    for (float ratio : {0.49f, 0.5f, 0.51f}) {
        SCOPED_TRACE(ratio);
        auto rig = finalDelay(100.0f, ratio, 0.5f);
        EXPECT_EQ(rig->fx->targetLeftOffset(), rig->fx->targetRightOffset()) << "both 2n - 1";
        // Each offset is 2n - 1, so n = (offset + 1) / 2; at ratio 0.5 and 100 ms, an offset of
        // 9599 gives n = 4800, which is 100 ms at 48 kHz.
        const int32_t n = (rig->fx->targetRightOffset() + 1) / 2;
        if (ratio == 0.5f) {
            EXPECT_NEAR(n, 4800, 1) << "the shown time is the delay";
        }
        // The click goes into the left input only, and the buffers are 3n + 100 long so that three
        // crossings fit.
        Signal l = click(3 * n + 100), r(size_t(3 * n + 100), 0.0f);
        rig->run(l, r);
        // The echoes alternate: right at n - 1, left at 2n - 1, then right again at 3n - 2.
        EXPECT_EQ(firstAbove(r, 1e-2f, 1), n - 1);
        EXPECT_EQ(firstAbove(l, 1e-2f, 1), 2 * n - 1);
        // Starting the search at n + 100 skips past the first right echo at n - 1.
        EXPECT_EQ(firstAbove(r, 1e-2f, n + 100), 3 * n - 2) << "and back to the right";
    }
    auto unequal = finalDelay(100.0f, 0.52f, 0.5f);
    EXPECT_NE(unequal->fx->targetLeftOffset(), unequal->fx->targetRightOffset());
}

TEST(FinalDelay, FullResonanceLiftsItsFrequencyByTwelveDecibels)
{
    // Feedback 0 and mix 1 leave only the first wet pass of a 1 kHz sine. It is measured from
    // frame 12000, long after the 2400-frame (50 ms) delay has filled.
    auto level = [](float reso) {
        auto rig = finalDelay(50.0f, 0.5f, 0.0f, 1.0f);
        rig->fx->setParameter(F::FdbkFilterReso, reso);
        rig->settle(4);
        const int32_t frames = 24000;
        Signal l = effecttest::sine(1000.0, 48000.0, frames, 0.1), r = l;
        rig->run(l, r);
        return effecttest::amplitudeAt(r, 1000.0, 48000.0, 12000);
    };
    // The ratio of the level at full resonance to the level with none, in dB; 12 dB is roughly a
    // 4x amplitude.
    const double lifted = effecttest::toDb(level(1.0f) / level(0.0f));
    EXPECT_NEAR(lifted, 12.0, 0.3);
}

TEST(FinalDelay, LimiterKeepsFullFeedbackAndResonanceFromGrowing)
{
    // Feedback 1 with mix 1 and full resonance is the case most likely to grow without a limiter.
    auto rig = finalDelay(100.0f, 0.5f, 1.0f, 1.0f);
    rig->fx->setParameter(F::FdbkFilterReso, 1.0f);
    rig->fx->setParameter(F::FdbkResoFreq, 0.5f);
    rig->settle(4);
    const int32_t n = (rig->fx->targetRightOffset() + 1) / 2;
    // Three seconds of noise per channel, doubled for the first 2000 frames and silent after that,
    // so every later peak comes from the repeats.
    Signal l = effecttest::noise(48000 * 3, 5), r = effecttest::noise(48000 * 3, 6);
    for (size_t i = 0; i < l.size(); ++i) {
        const bool burst = i < 2000;
        l[i] = burst ? 2.0f * l[i] : 0.0f; // full scale
        r[i] = burst ? 2.0f * r[i] : 0.0f;
    }
    rig->run(l, r);
    // The window [n - 100, 2n - 100) holds the first repeat, and the assert makes sure it actually
    // got through.
    float first = peak(r, n - 100, 2 * n - 100);
    ASSERT_GT(first, 0.1f);
    // Windows k = 2..27 are each n wide and reach 28n - 100, which is 134300 frames for n = 4800,
    // inside the 144000-frame buffer. Each window's peak on either side may exceed the first by at
    // most 2 %.
    for (int32_t k = 2; k < 28; ++k) {
        const float p = std::max(peak(l, k * n - 100, (k + 1) * n - 100), peak(r, k * n - 100, (k + 1) * n - 100));
        EXPECT_LE(p, first * 1.02f) << "repeat " << k;
    }
}

TEST(FinalDelay, ClearRequestsEmptyTheLineAtTheNextBlock)
{
    struct Case {
        const char* name;
        uint8_t status;
        bool property;
        bool clears;
    };
    // Status 0xB0 is a MIDI control change on channel 1 and 0xB1 one on channel 2; controller 0x78
    // is All Sound Off. Only the channel-1 message and property 11 are expected to clear, yet
    // midiEvent returns true for both MIDI messages.
    const Case cases[] = {
        {"All Sound Off, channel 1", 0xB0, false, true},
        {"All Sound Off, channel 2", 0xB1, false, false},
        {"property 11", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = finalDelay(100.0f, 0.5f, 0.5f);
        Signal l = click(1024), r(1024, 0.0f);
        rig->run(l, r);
        if (c.property) {
            EXPECT_TRUE(rig->fx->setProperty(F::kClearProperty, nullptr, 0));
        } else {
            const uint8_t bytes[3] = {c.status, 0x78, 0};
            EXPECT_TRUE(rig->fx->midiEvent(bytes, 0, 0));
        }
        // An unknown property id such as 12 is refused.
        EXPECT_FALSE(rig->fx->setProperty(12, nullptr, 0));
        Signal a(20000, 0.0f), b(20000, 0.0f);
        rig->run(a, b);
        // With 100 ms and feedback 0.5, the echoes of the earlier click are still above 0.1 in
        // these 20000 silent frames unless the line was cleared.
        EXPECT_EQ(peak(b, 0, 20000) > 0.1f, !c.clears);
    }
}

TEST(FinalDelay, SyncedEightQuartersAtSixtyBpmAreHalvedToTheWholeLine)
{
    // Sample rate 48 kHz, blocks of 512 and 60 BPM; Sync keeps its default here.
    DelayRig<F> rig(48000.0f, 512, 60.0);
    rig.preset({{F::Time, 1.0f}});
    // Time 1.0 is eight quarters, which is 8 s or 384000 frames at 60 BPM. That is halved to n =
    // 192000, so the offset is 2n - 1.
    EXPECT_EQ(rig.fx->targetRightOffset(), 2 * 192000 - 1);
    // An infinite number of samples per quarter stands for a tempo of 0; the transport change must
    // then keep the last offset.
    rig.info.setSamplesPerQuarter(std::numeric_limits<double>::infinity());
    rig.fx->transportChanged(0, 0.0);
    EXPECT_EQ(rig.fx->targetRightOffset(), 2 * 192000 - 1) << "a tempo of 0 leaves the delay";
    const qxParameterDescriptor* d = rig.fx->getParameterDescriptor(F::Time);
    int32_t options = 0;
    // The synced Time type reports its option count through getStrings.
    d->type->getStrings(&options);
    EXPECT_EQ(options, 20);
    rig.fx->setParameter(F::Sync, 0.0f);
    // Turning sync off swaps the descriptor's type to the very object the helper parses free times
    // with.
    EXPECT_EQ(rig.fx->getParameterDescriptor(F::Time)->type, &DelayTypes::finalDelayTime());
}

TEST(FinalDelay, UnequalTimesTurnTheLongerSideDown)
{
    struct Case {
        float ratio, width, feedback;
        bool leftDown, rightDown;
    };
    // The longer side is turned down only with width and with feedback below 1: ratio 0.2 makes
    // the right longer, ratio 0.8 the left, and ratio 0.5 turns neither down.
    const Case cases[] = {
        {0.2f, 1.0f, 0.4f, false, true},  // right longer
        {0.8f, 1.0f, 0.4f, true, false},  // left longer
        {0.2f, 0.0f, 0.4f, false, false}, // no width
        {0.2f, 1.0f, 1.0f, false, false}, // full feedback
        {0.5f, 1.0f, 0.4f, false, false}, // ping-pong
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ratio << " " << c.width << " " << c.feedback);
        DelayRig<F> rig;
        rig.preset({{F::Ratio, c.ratio}, {F::Width, c.width}, {F::Feedback, c.feedback}});
        EXPECT_EQ(rig.fx->leftOutputGain() < 1.0f, c.leftDown);
        EXPECT_EQ(rig.fx->rightOutputGain() < 1.0f, c.rightDown);
    }
}

} // namespace final_delay_test
