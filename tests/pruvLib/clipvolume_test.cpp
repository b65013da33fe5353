#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <vector>

#include "Doc/ClipVolume.h"
#include "File/ChannelBuffer.h"
#include "cliptestsupport.h"
#include "markertestsupport.h"

namespace clipvolume_test {

using markertest::LibrarySettingsScope;
using markertest::TestParent;

namespace {

struct Ones {
    Ones(int32_t frames, int32_t channels, float value = 1.0f) : buffer(frames)
    {
        buffer.setChannels(channels);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.channel(c)[i] = value;
    }
    float at(int c, int i) const { return buffer.channel(c)[i]; }
    ChannelBuffer buffer;
};

// The fade-in curves from 0 to 1 and the fade-out curves from 1 to 0 over
// the normalised position f.
double fadeInCurve(int type, double f)
{
    switch (type) {
    case 0: return f;
    case 2: return 1.0 - (1.0 - f) * (1.0 - f);
    case 3: return f * f;
    case 4: return 1.0 - std::pow(1.0 - f, 4.0);
    case 5: return std::pow(f, 4.0);
    case 6: return 0.5 - 0.5 * std::cos(M_PI * f);
    }
    return NAN;
}

double fadeOutCurve(int type, double f)
{
    switch (type) {
    case 0: return 1.0 - f;
    case 2: return (1.0 - f) * (1.0 - f);
    case 3: return 1.0 - f * f;
    case 4: return std::pow(1.0 - f, 4.0);
    case 5: return 1.0 - std::pow(f, 4.0);
    case 6: return 0.5 + 0.5 * std::cos(M_PI * f);
    }
    return NAN;
}

TEST(ClipFades, FadeInFollowsItsCurveWithSilenceBefore)
{
    // Fade-in from 10 to 50 over a block of frames 0 .. 63 held at buffer
    // frame 4.
    for (int type : {0, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(type);
        Ones block(70, 2);
        EXPECT_EQ(applyClipFadeIn({10, 40, type}, 0, 64, &block.buffer, 4, 2), 0);
        for (int x = 0; x < 64; ++x) {
            const double expected = x < 10 ? 0.0 : x >= 50 ? 1.0 : fadeInCurve(type, (x - 10) / 40.0);
            ASSERT_NEAR(block.at(0, 4 + x), expected, 1e-6) << x;
            ASSERT_NEAR(block.at(1, 4 + x), expected, 1e-6) << x;
        }
        EXPECT_EQ(block.at(0, 3), 1.0f);
        EXPECT_EQ(block.at(0, 68), 1.0f);
    }

    // The exponential curve rises linearly out of silence to 0.02, then
    // exponentially, without a step.
    Ones block(64, 1);
    EXPECT_EQ(applyClipFadeIn({10, 40, 1}, 0, 64, &block.buffer, 0, 1), 0);
    EXPECT_EQ(block.at(0, 10), 0.0f);
    for (int x = 11; x < 50; ++x) {
        ASSERT_GT(block.at(0, x), block.at(0, x - 1)) << x;
        ASSERT_LT(block.at(0, x) - block.at(0, x - 1), 0.12f) << x;
    }
    EXPECT_NEAR(block.at(0, 11) - block.at(0, 10), block.at(0, 12) - block.at(0, 11), 1e-6);
    EXPECT_GT(block.at(0, 49), 0.85f);
    EXPECT_EQ(block.at(0, 50), 1.0f);
}

TEST(ClipFades, FadeOutFollowsItsCurveWithSilenceAfter)
{
    // Clip of 100 frames, fade-out 40 frames long ending 10 frames before the
    // end: from 50 to 90, silent from 90 on.
    for (int type : {0, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(type);
        Ones block(60, 1);
        EXPECT_EQ(applyClipFadeOut({10, 40, type}, 100, 40, 60, &block.buffer, 0, 1), 0);
        for (int x = 40; x < 100; ++x) {
            const double expected = x < 50 ? 1.0 : x >= 90 ? 0.0 : fadeOutCurve(type, (x - 50) / 40.0);
            ASSERT_NEAR(block.at(0, x - 40), expected, 1e-6) << x;
        }
    }
}

TEST(ClipFades, StretchesBendTheFadeCurve)
{
    // Linear fade-in over 100 frames: half-way it is 0.5; the horizontal
    // stretch 1 gives f^3, the vertical stretch -0.5 gives 1 - (1 - m)^2.
    struct Case {
        float stretchHor, stretchVer;
        float expected;
    };
    for (const Case& k : {Case{0.0f, 0.0f, 0.5f}, Case{1.0f, 0.0f, 0.125f}, Case{0.0f, -0.5f, 0.75f}}) {
        Ones frame(1, 1);
        EXPECT_EQ(applyClipFadeIn({0, 100, 0, k.stretchHor, k.stretchVer}, 50, 1, &frame.buffer, 0, 1), 0);
        EXPECT_NEAR(frame.at(0, 0), k.expected, 1e-6) << k.stretchHor << " " << k.stretchVer;
    }
}

TEST(ClipFades, BlocksAroundTheFadesAreClearedFadedOrLeftAlone)
{
    // Fade-in 20 .. 30, fade-out 60 .. 80 of a clip of 100 (ten frames of
    // silence at the end). Each block holds 1.0; the expectation is per frame.
    const ClipFade fadein{20, 10, 0};
    const ClipFade fadeout{20, 20, 0};
    auto inAt = [](int x) { return x < 20 ? 0.0 : x >= 30 ? 1.0 : (x - 20) / 10.0; };
    auto outAt = [](int x) { return x < 60 ? 1.0 : x >= 80 ? 0.0 : 1.0 - (x - 60) / 20.0; };
    struct Case {
        bool in;
        int32_t start, length;
    };
    const Case cases[] = {
        {true, 0, 10},  // wholly before the fade-in: cleared
        {true, 15, 10}, // straddles its start
        {true, 25, 10}, // straddles its end
        {true, 30, 10}, // at its end: untouched
        {true, 0, 40},  // across all of it
        {false, 40, 10}, // before the fade-out: untouched
        {false, 55, 10}, // straddles its start
        {false, 75, 10}, // straddles the start of the silence
        {false, 85, 10}, // wholly in the silence: cleared
        {false, 50, 50}, // across all of it
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.in ? "in " : "out ") << k.start << "+" << k.length);
        Ones block(k.length + 2, 1);
        const ErrorCode rc = k.in ? applyClipFadeIn(fadein, k.start, k.length, &block.buffer, 1, 1)
                                  : applyClipFadeOut(fadeout, 100, k.start, k.length, &block.buffer, 1, 1);
        EXPECT_EQ(rc, 0);
        for (int j = 0; j < k.length; ++j)
            ASSERT_NEAR(block.at(0, 1 + j), k.in ? inAt(k.start + j) : outAt(k.start + j), 1e-6) << j;
        EXPECT_EQ(block.at(0, 0), 1.0f);
        EXPECT_EQ(block.at(0, k.length + 1), 1.0f);
    }

    // Fades of length 0 only silence what lies outside them.
    Ones block(10, 1);
    EXPECT_EQ(applyClipFadeIn({5, 0, 0}, 0, 10, &block.buffer, 0, 1), 0);
    EXPECT_EQ(applyClipFadeOut({2, 0, 0}, 10, 0, 10, &block.buffer, 0, 1), 0);
    const std::vector<float> expected = {0, 0, 0, 0, 0, 1, 1, 1, 0, 0};
    for (int j = 0; j < 10; ++j)
        EXPECT_EQ(block.at(0, j), expected[size_t(j)]) << j;
}

TEST(ClipFades, StoredFadesBeyondTheNumberRangeStayOutsideTheClip)
{
    // A stored clip's fade values are taken as read; sums past the 32-bit
    // range must not wrap round into the clip.
    const int32_t far = INT32_MAX - 5;
    struct Case {
        const char* what;
        ClipFade fadein, fadeout;
        float expected; // every frame of a block of 1.0 at 0 .. 99
    };
    const Case cases[] = {
        {"fade-in starting near the end of the range: silence before it", {far, 100, 0}, {}, 0.0f},
        {"fade-in ending past the range: silence before it", {500, far, 0}, {}, 0.0f},
        {"fade-out ending before the clip starts: silence", {}, {far, 100, 0}, 0.0f},
        {"fade-out lying past the clip's end: no effect", {}, {INT32_MIN + 5, -100, 0}, 1.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ClipLevels levels;
        levels.fadein = k.fadein;
        levels.fadeout = k.fadeout;
        levels.length = 1000;
        Ones block(100, 1);
        ASSERT_EQ(applyClipFadeIn(levels.fadein, 0, 100, &block.buffer, 0, 1), 0);
        ASSERT_EQ(applyClipFadeOut(levels.fadeout, levels.length, 0, 100, &block.buffer, 0, 1), 0);
        for (int j = 0; j < 100; ++j)
            ASSERT_EQ(block.at(0, j), k.expected) << j;
        EXPECT_EQ(clipVolumeAt(levels, 1.0f, 0, 100), k.expected);
    }
}

TEST(ClipFades, UnknownCurveTypeIsRefused)
{
    Ones block(10, 1);
    EXPECT_EQ(applyClipFadeIn({0, 100, 9}, 20, 10, &block.buffer, 0, 1), Err::BadMarkerType);
    EXPECT_EQ(applyClipFadeOut({0, 100, 7}, 100, 20, 10, &block.buffer, 0, 1), Err::BadMarkerType);
    EXPECT_EQ(block.at(0, 5), 1.0f);
}

// ------------------------------------------------------------------ whole clip level

struct ClipVolumeTest : testing::Test {
    LibrarySettingsScope settings{0, 0}; // no corner rounding, linear default curve
    ref_ptr<TestParent> lists{new TestParent(200)};
    ClipLevels levels{{}, {}, 1.0f, 0.0f, 200};
};

TEST_F(ClipVolumeTest, NothingSetLeavesTheBlockAlone)
{
    Ones block(50, 1, 0.25f);
    EXPECT_EQ(applyClipVolume(*lists, levels, 0, 50, &block.buffer, 0, 1, true, true, true), 0);
    EXPECT_EQ(applyClipVolume(*lists, levels, 0, 50, &block.buffer, 0, 1, false, false, false), 0);
    for (int j = 0; j < 50; ++j)
        ASSERT_EQ(block.at(0, j), 0.25f);

    // Pan and envelopes switched off: only the gain remains.
    levels.pan = 0.5f;
    levels.gain = 2.0f;
    levels.fadein = {0, 100, 0};
    ASSERT_GE(lists->VolMarkers()->_addMarker(0, 0.5f, 0), 0);
    EXPECT_EQ(applyClipVolume(*lists, levels, 0, 50, &block.buffer, 0, 1, false, false, false), 0);
    EXPECT_EQ(block.at(0, 10), 0.5f);
}

TEST_F(ClipVolumeTest, EveryLevelChangeMultipliesIn)
{
    // Volume envelope 0.5 at 0 rising linearly to 1.0 at 100; fade-in 0 .. 40;
    // fade-out 150 .. 190; pan 0.5 (left channel halved); gain 0.8.
    ASSERT_GE(lists->VolMarkers()->_addMarker(0, 0.5f, 0), 0);
    ASSERT_GE(lists->VolMarkers()->_addMarker(100, 1.0f, 0), 0);
    levels.fadein = {0, 40, 0};
    levels.fadeout = {10, 40, 0};
    levels.pan = 0.5f;
    levels.gain = 0.8f;

    auto envelope = [](int x) { return x >= 100 ? 1.0 : 0.5 + 0.5 * x / 100.0; };
    auto fadein = [](int x) { return x >= 40 ? 1.0 : x / 40.0; };
    auto fadeout = [](int x) { return x < 150 ? 1.0 : x >= 190 ? 0.0 : 1.0 - (x - 150) / 40.0; };

    Ones block(200, 2);
    EXPECT_EQ(applyClipVolume(*lists, levels, 0, 200, &block.buffer, 0, 2, true, true, true), 0);
    for (int x = 0; x < 200; ++x) {
        const double mono = envelope(x) * fadein(x) * fadeout(x) * 0.8;
        ASSERT_NEAR(block.at(0, x), mono * 0.5, 1e-5) << x;
        ASSERT_NEAR(block.at(1, x), mono, 1e-5) << x;
    }

    // Each switch leaves its own step out; a mono layout is not panned.
    Ones mono(200, 1);
    EXPECT_EQ(applyClipVolume(*lists, levels, 0, 200, &mono.buffer, 0, 1, false, true, false), 0);
    for (int x : {0, 20, 60, 170})
        EXPECT_NEAR(mono.at(0, x), fadein(x) * 0.8, 1e-6) << x;
}

TEST_F(ClipVolumeTest, FirstFailingStepEndsTheSequence)
{
    levels.fadein = {0, 100, 9}; // no such curve
    levels.gain = 0.5f;
    Ones block(10, 1);
    EXPECT_EQ(applyClipVolume(*lists, levels, 20, 10, &block.buffer, 0, 1, true, true, true), Err::BadMarkerType);
    EXPECT_EQ(block.at(0, 0), 1.0f); // the gain was never applied
    EXPECT_EQ(applyClipVolume(*lists, levels, 20, 10, &block.buffer, 0, 1, true, false, true), 0);
    EXPECT_EQ(block.at(0, 0), 0.5f);
}

TEST_F(ClipVolumeTest, NeedsVolumeWhenAnythingChangesTheLevel)
{
    EXPECT_FALSE(clipNeedsVolume(*lists, levels));
    const std::vector<std::function<void(ClipLevels&)>> changes = {
        [](ClipLevels& l) { l.gain = 0.5f; },
        [](ClipLevels& l) { l.pan = 0.1f; },
        [](ClipLevels& l) { l.fadein.length = 1; },
        [](ClipLevels& l) { l.fadein.position = 1; },
        [](ClipLevels& l) { l.fadeout.length = 1; },
        [](ClipLevels& l) { l.fadeout.position = 1; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        ClipLevels changed = levels;
        changes[i](changed);
        EXPECT_TRUE(clipNeedsVolume(*lists, changed)) << i;
    }
    {
        ref_ptr<TestParent> withPan(new TestParent(200));
        ASSERT_GE(withPan->PanMarkers()->_addMarker(10, 1.0f, 0), 0);
        EXPECT_TRUE(clipNeedsVolume(*withPan, levels));
    }
    {
        ref_ptr<TestParent> withExtra(new TestParent(200));
        ref_ptr<TmpVolumeMarkerList> extra(new TmpVolumeMarkerList());
        withExtra->setExtraVolumeMarkers(extra);
        EXPECT_FALSE(clipNeedsVolume(*withExtra, levels)); // present but empty
        ASSERT_GE(extra->_addMarker(10, 0.5f, 0), 0);
        EXPECT_TRUE(clipNeedsVolume(*withExtra, levels));
    }
    ASSERT_GE(lists->VolMarkers()->_addMarker(10, 1.0f, 0), 0);
    EXPECT_TRUE(clipNeedsVolume(*lists, levels));
}

TEST_F(ClipVolumeTest, VolumeAtScalesTheEnvelopeMaximumByGainAndFades)
{
    levels.gain = 0.5f;
    levels.fadein = {10, 40, 0};  // 10 .. 50
    levels.fadeout = {20, 40, 0}; // 140 .. 180
    // Range ending inside the fade-in: factor at its last frame (29: 0.475).
    EXPECT_NEAR(clipVolumeAt(levels, 2.0f, 0, 30), 2.0 * 0.5 * 19.0 / 40.0, 1e-6);
    // Range starting inside the fade-out: factor at its first frame.
    EXPECT_NEAR(clipVolumeAt(levels, 2.0f, 150, 10), 2.0 * 0.5 * 0.75, 1e-6);
    // Wholly after the fade-out: silence.
    EXPECT_EQ(clipVolumeAt(levels, 2.0f, 185, 10), 0.0f);
    // Between the fades, and a range that only ends past the fade-in: no fade.
    EXPECT_FLOAT_EQ(clipVolumeAt(levels, 2.0f, 60, 10), 1.0f);
    EXPECT_FLOAT_EQ(clipVolumeAt(levels, 2.0f, 0, 100), 1.0f);
}

TEST_F(ClipVolumeTest, RenderedEnvelopesFollowTheAppliedLevel)
{
    // Display windows of two frames per entry (steps of 1/1, unit 1).
    levels.fadein = {20, 40, 0};  // 20 .. 60
    levels.fadeout = {30, 50, 0}; // 120 .. 170, silent after
    levels.gain = 0.5f;
    std::vector<float> left(100, 1.0f);
    std::vector<float> right(100, 1.0f);
    float* outputs[] = {left.data(), right.data()};
    EXPECT_EQ(renderClipEnvelopes(*lists, levels, 1, 1, 0, 100, outputs, 2, 0, 0, 1), 0);

    Ones applied(200, 1);
    ASSERT_EQ(applyClipVolume(*lists, levels, 0, 200, &applied.buffer, 0, 1, true, true, true), 0);
    for (int e = 0; e < 100; ++e) {
        // Each entry holds the largest factor over its two frames (and the
        // position where the next window starts).
        const float a = applied.at(0, 2 * e);
        const float b = applied.at(0, std::min(2 * e + 2, 199));
        ASSERT_GE(left[size_t(e)], std::min(a, b) - 1e-6f) << e;
        ASSERT_LE(left[size_t(e)], std::max({a, b, applied.at(0, 2 * e + 1)}) + 1e-6f) << e;
        ASSERT_EQ(left[size_t(e)], right[size_t(e)]) << e;
    }
    EXPECT_EQ(left[5], 0.0f);   // before the fade-in
    EXPECT_EQ(left[45], 0.5f);  // between the fades: the gain
    EXPECT_EQ(left[90], 0.0f);  // in the silence after the fade-out

    // The pan value renders only into more than one channel.
    levels = ClipLevels{{}, {}, 1.0f, 0.5f, 200};
    std::vector<float> one(10, 1.0f);
    float* mono[] = {one.data()};
    renderClipEnvelopes(*lists, levels, 1, 1, 0, 10, mono, 1, 0, 0, 1);
    EXPECT_EQ(one[3], 1.0f);
    std::vector<float> l2(10, 1.0f), r2(10, 1.0f);
    float* stereo[] = {l2.data(), r2.data()};
    renderClipEnvelopes(*lists, levels, 1, 1, 0, 10, stereo, 2, 0, 0, 1);
    EXPECT_EQ(l2[3], 0.5f);
    EXPECT_EQ(r2[3], 1.0f);
}

TEST(FadeTmpVolumeMarkerList, AnswersItsOwnStartAndEndValues)
{
    ref_ptr<SimpleMarkerListParent> parent(new SimpleMarkerListParent(100));
    EXPECT_EQ(parent->Length(), 100);
    EXPECT_STREQ(parent->elementName(), "SimpleMarkerListParent");
    ref_ptr<FadeTmpVolumeMarkerList> list(new FadeTmpVolumeMarkerList(parent.get(), 0.0f, 1.0f));
    EXPECT_EQ(list->StartValue(), 0.0f);
    EXPECT_EQ(list->EndValue(), 1.0f);
    // Without points the envelope runs from the start value to the end value.
    LibrarySettingsScope settings(0, 0);
    Ones block(100, 1);
    EXPECT_EQ(list->applyVolume(0, 100, &block.buffer, 0, 1), 0);
    EXPECT_EQ(block.at(0, 0), 0.0f);
    EXPECT_NEAR(block.at(0, 50), 0.5f, 1e-6);
}

// ------------------------------------------------------------------ the clip's own values

TEST(ClipDocLevels, TheClipAppliesItsOwnFadesGainAndPan)
{
    LibrarySettingsScope settings(0, 0);
    cliptest::MemoryFiles files;
    const QString name = files.make("a.mem", 1, 200, [](int32_t, int32_t) { return 1.0f; });
    ref_ptr<ClipDoc> clip(new ClipDoc());
    EXPECT_FALSE(clip->needsVolume());
    ASSERT_EQ(clip->_insertRegion(0, name, 0, 200), 0);
    EXPECT_FALSE(clip->needsVolume());
    ASSERT_EQ(clip->_setFadeinPosition(10), 0);
    ASSERT_EQ(clip->_setFadeinLength(40), 0);
    ASSERT_EQ(clip->_setFadeinType(6), 0);
    ASSERT_EQ(clip->_setFadeoutLength(30), 0);
    ASSERT_EQ(clip->_setFadeoutPosition(20), 0);
    ASSERT_EQ(clip->_setFadeoutType(2), 0);
    ASSERT_EQ(clip->_setGain(0.8f), 0);
    ASSERT_EQ(clip->_setPan(0.5f), 0);
    EXPECT_TRUE(clip->needsVolume());
    ASSERT_EQ(clip->Channels, 2); // a panned mono clip plays in stereo

    const ClipLevels levels{{10, 40, 6}, {20, 30, 2}, 0.8f, 0.5f, 200};
    Ones mine(200, 2);
    Ones expected(200, 2);
    EXPECT_EQ(clip->applyVolume(0, 200, &mine.buffer, 0, 2, true, true, true), 0);
    EXPECT_EQ(applyClipVolume(*clip, levels, 0, 200, &expected.buffer, 0, 2, true, true, true), 0);
    for (int c = 0; c < 2; ++c)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(mine.at(c, x), expected.at(c, x)) << c << "," << x;
    EXPECT_EQ(mine.at(0, 100), 0.4f); // gain, left side halved by the pan
    EXPECT_EQ(mine.at(1, 100), 0.8f);

    Ones fadeIn(200, 1);
    Ones fadeOut(200, 1);
    EXPECT_EQ(clip->_applyFadeIn(0, 200, &fadeIn.buffer, 0, 1), 0);
    EXPECT_EQ(clip->_applyFadeOut(0, 200, &fadeOut.buffer, 0, 1), 0);
    EXPECT_EQ(fadeIn.at(0, 5), 0.0f);
    EXPECT_NEAR(fadeIn.at(0, 30), 0.5f, 1e-6);
    EXPECT_NEAR(fadeOut.at(0, 165), 0.25f, 1e-6); // (1 - 15/30)^2
    EXPECT_EQ(fadeOut.at(0, 185), 0.0f);

    EXPECT_NEAR(clip->VolumeAt(0, 31), 0.8f * 0.5f, 1e-6); // envelope 1.0, fade-in at 30
    EXPECT_FLOAT_EQ(clip->VolumeAt(60, 10), 0.8f);

    std::vector<float> left(100, 1.0f), right(100, 1.0f), refLeft(100, 1.0f), refRight(100, 1.0f);
    float* outputs[] = {left.data(), right.data()};
    float* reference[] = {refLeft.data(), refRight.data()};
    EXPECT_EQ(clip->_renderEnvelopes(1, 1, 0, 100, outputs, 2, 0, 0, 1), 0);
    renderClipEnvelopes(*clip, levels, 1, 1, 0, 100, reference, 2, 0, 0, 1);
    EXPECT_EQ(left, refLeft);
    EXPECT_EQ(right, refRight);
    EXPECT_EQ(left[50], 0.4f);
}

} // namespace

} // namespace clipvolume_test
