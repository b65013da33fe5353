/*
 * Checks that CellOscillator's run-time render switches, which take the channel count as an
 * argument, produce exactly what the renderBlocks or renderSilenceBlocks driver produces when
 * instantiated with that count as N. Each comparison builds two identical SwitchRigs, sends one
 * through the switch and the other through the driver, and compares returned frames, voice frame
 * counts, the phases of all three reader windows and every bus sample. Channel counts above eight
 * or negative must behave like eight. With no channels nothing is rendered, but the crossfade
 * positions and states still advance. The last test pins how the loop and triple crossfades take
 * their equal-power amount.
 */
#include "OscillatorFixtures.h"

#include <gtest/gtest.h>

namespace Pellory::test {
namespace {

// kFrames sizes the buses, and kIncrement is the playback step of 1.1 source frames per output
// frame.
constexpr int32_t kFrames = 160;
constexpr double kIncrement = 1.1;

// The increment as the switches see it: whole part plus fraction times 2^-32.
double incrementOf(const CellOscillator& o)
{
    // A fraction of 2^31, for example, adds 0.5. kIncrement comes back as 1.1 up to the rounding
    // of its 32-bit fraction.
    return double(fixedWhole(o._increment)) + double(fixedFraction(o._increment)) / 4294967296.0;
}

// A voice off the grid, fed to two sends, with its oscillator's three
// windows holding noise of `channels` channels from frame 0, read from 5.25
// on; the regions end far beyond the window, so the switches' seeks keep it.
template <class F>
struct SwitchRig {
    // voice and buses are declared before context, so both are already constructed when
    // buses.context(voice) runs.
    SwitchRig(int32_t mode, int channels) : buses(kFrames), context(buses.context(voice))
    {
        voice._level = 0.75f;
        voice._gainL = 0.5f;
        voice._gainR = 1.25f;
        voice._frameCount = 7;
        buses.feedSends(voice, {0.5f, 0.25f});
        startFilters<F>(voice, mode, 0.2f, 0.4f);
        osc._increment = fixedFromDouble(kIncrement);
        osc._channels = channels;
        uint32_t seed = 3;
        for (StreamWindow* w : {&osc._reader, &osc._loopReader, &osc._releaseReader}) {
            // Seeds 3, 4 and 5 give each window different noise, so swapping the readers would
            // change the output.
            zel::Random15 random(seed++);
            for (float& v : w->buffer)
                v = float(int(random.next()) - 16384) / 16384.0f;
            // The window channel count is kept within 1 to 8 even when the rig is built with 0 or
            // more than 8 channels.
            w->channels = std::max(1, std::min(channels, 8));
            w->bufferStart = 0;
            w->bufferCount = SegmentReader::kCapacityFrames;
            w->phase = fixedFromDouble(5.25);
            w->validEnd = SegmentReader::kCapacityFrames - SegmentReader::kSpareFrames;
            w->regionEnd = fixedFromParts(100000, 0);
        }
        osc._equalPower = 0.5f;
        // Loop crossfade at frame 3 of 200 and release crossfade at 10 of 1000. direct() rebuilds
        // these positions as 3 × step and 10 × releaseStep.
        osc._loopXFadePos = 3;
        osc._loopXFadeLen = 200;
        osc._loopXFadeStep = 1.0f / 200.0f;
        osc._releaseXFadePos = 10;
        osc._releaseXFadeLen = 1000;
        osc._releaseXFadeStep = 1.0f / 1000.0f;
        osc._releaseGain = 0.8f;
    }

    TestVoice voice;
    Buses buses;
    VoiceRenderContext context;
    CellOscillator osc;
};

template <class F, Route R>
int32_t throughSwitch(SwitchRig<F>& s, Kind kind, int32_t count, int32_t channels)
{
    CellOscillator& o = s.osc;
    switch (kind) {
    case Kind::Segment: {
        SegmentReadArgs a{o._reader};
        return o.renderKind<Kind::Segment, F, R, TestVoice>(s.context, 0, count, a, channels);
    }
    case Kind::SegmentGain: {
        SegmentGainReadArgs a{o._releaseReader, o._releaseGain};
        return o.renderKind<Kind::SegmentGain, F, R, TestVoice>(s.context, 0, count, a, channels);
    }
    case Kind::XFade: {
        XFadeReadArgs a{o._reader, o._releaseReader, 0.25f, 0.01f, 1.0f, 0.8f};
        return o.renderKind<Kind::XFade, F, R, TestVoice>(s.context, 0, count, a, channels);
    }
    case Kind::LoopXFade:
        return o.renderLoopXFade<F, R, TestVoice>(s.context, 0, count);
    case Kind::XFade3:
        return o.renderXFade3<F, R, TestVoice>(s.context, 0, count);
    case Kind::Silence:
        return o.renderSilence<F, R, TestVoice>(s.context, 0, count, channels);
    }
    return -1;
}

// The driver for N called directly, with the records the switches build.
template <class F, Route R, int N>
int32_t direct(SwitchRig<F>& s, Kind kind, int32_t count)
{
    CellOscillator& o = s.osc;
    const FixedPos& inc = o._increment;
    switch (kind) {
    case Kind::Segment: {
        SegmentReadArgs a{o._reader};
        return renderBlocks<Kind::Segment, F, R, N, TestVoice>(inc, s.context, 0, count, a);
    }
    case Kind::SegmentGain: {
        SegmentGainReadArgs a{o._releaseReader, o._releaseGain};
        return renderBlocks<Kind::SegmentGain, F, R, N, TestVoice>(inc, s.context, 0, count, a);
    }
    case Kind::XFade: {
        XFadeReadArgs a{o._reader, o._releaseReader, 0.25f, 0.01f, 1.0f, 0.8f};
        return renderBlocks<Kind::XFade, F, R, N, TestVoice>(inc, s.context, 0, count, a);
    }
    case Kind::LoopXFade: {
        // The loop crossfade step scales with the increment, 1.1 / 200 per output frame, and the
        // stored equal-power amount 0.5 is passed as is.
        const float step = float(incrementOf(o) * double(1.0f / 200.0f));
        LoopXFadeReadArgs a{o._reader, o._loopReader, 3.0f * step, step, 0.5f};
        return renderBlocks<Kind::LoopXFade, F, R, N, TestVoice>(inc, s.context, 0, count, a);
    }
    case Kind::XFade3: {
        const float step = float(incrementOf(o) * double(1.0f / 200.0f));
        const float releaseStep = 1.0f / 1000.0f;
        // The triple crossfade gets equal power 1.0, which is what releaseEqualPower gives for the
        // stored 0.5. Its release step is not scaled by the increment.
        XFade3ReadArgs a{o._reader,        o._loopReader,  3.0f * step,         step,       1.0f,
                         o._releaseReader, o._releaseGain, 10.0f * releaseStep, releaseStep};
        return renderBlocks<Kind::XFade3, F, R, N, TestVoice>(inc, s.context, 0, count, a);
    }
    case Kind::Silence:
        return renderSilenceBlocks<F, R, N, TestVoice>(inc, s.context, 0, count);
    }
    return -1;
}

constexpr Kind kKinds[] = {Kind::Segment, Kind::SegmentGain, Kind::XFade,
                           Kind::LoopXFade, Kind::XFade3,    Kind::Silence};

// 60 frames from 7 frames into a period: lead-in, one block, tail. Before
// Silence both rigs render the same 40 frames, so that the filters ring.
template <class F, Route R, int N>
void expectSwitchEqualsDriver(int32_t mode, int32_t channels)
{
    for (Kind kind : kKinds) {
        SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " channels " << channels);
        SwitchRig<F> a(mode, channels), b(mode, channels);
        if (kind == Kind::Silence) {
            // Both rigs render 40 segment frames first, so the filters hold state that Silence
            // must let ring identically.
            ASSERT_EQ((direct<F, R, N>(a, Kind::Segment, 40)), 40);
            ASSERT_EQ((direct<F, R, N>(b, Kind::Segment, 40)), 40);
        }
        const int32_t got = throughSwitch<F, R>(a, kind, 60, channels);
        const int32_t want = direct<F, R, N>(b, kind, 60);
        EXPECT_EQ(got, want);
        EXPECT_EQ(got, 60);
        EXPECT_EQ(a.voice._frameCount, b.voice._frameCount);
        EXPECT_EQ(a.osc._reader.phase, b.osc._reader.phase);
        EXPECT_EQ(a.osc._loopReader.phase, b.osc._loopReader.phase);
        EXPECT_EQ(a.osc._releaseReader.phase, b.osc._releaseReader.phase);
        EXPECT_TRUE(a.buses.all() == b.buses.all());
    }
}

TEST(LayoutSwitches, EverySwitchFamilyRouteAndChannelCountRendersAsItsDriver)
{
    // Every family, route and channel count is covered, with N set equal to the run-time count.
    forEachRenderFamily([](auto family) {
        using F = typename decltype(family)::Type;
        forEachRoute([&](auto route) {
            SCOPED_TRACE(testing::Message() << family.name << " route " << int(decltype(route)::value));
            forEachChannelCount([&](auto n) {
                expectSwitchEqualsDriver<F, decltype(route)::value, decltype(n)::value>(family.mode,
                                                                                          decltype(n)::value);
            });
        });
    });
}

TEST(LayoutSwitches, ChannelCountsAboveEightOrNegativeTakeTheEightChannelCase)
{
    forEachRenderFamily([](auto family) {
        using F = typename decltype(family)::Type;
        SCOPED_TRACE(family.name);
        // 9, 12, -1 and the most negative 32-bit value must each match the driver with N = 8.
        for (int32_t channels : {9, 12, -1, -2147483647 - 1})
            expectSwitchEqualsDriver<F, Route::Sends, 8>(family.mode, channels);
    });
}

TEST(LayoutSwitches, NoChannelsRendersNothingButCountsAndCrossfadesStillMoveOn)
{
    SegmentRig rig;
    Ranges r;
    // Sustain ends at 3000, the loop spans 1000 to 2000 with a 64-frame crossfade, and the release
    // spans 2500 to 2900.
    r.sustain[1] = 3000;
    r.loop[0] = 1000, r.loop[1] = 2000;
    r.loopXFade = 64;
    r.release[0] = 2500, r.release[1] = 2900;
    auto s = rig.segment(1, sampleData(1, 3000, rampAt), r);
    for (Kind kind : kKinds) {
        SCOPED_TRACE(int(kind));
        SwitchRig<F1> o(0, 0);
        o.osc.setupStream(s, 44100, true, 1.0f);
        o.osc._channels = 0;
        o.osc._increment = fixedFromDouble(kIncrement);
        // The triple crossfade kind needs the loop-release crossfade state, and the other kinds
        // use the loop crossfade state.
        o.osc.setState(kind == Kind::XFade3 ? CellOscillator::InLoopReleaseXFade : CellOscillator::InLoopXFade);
        const int32_t frameCount = o.voice._frameCount;
        EXPECT_EQ((throughSwitch<F1, Route::Sends>(o, kind, 50, 0)), 50);
        // With no channels the voice's frame and step counts stay unchanged, and every bus stays
        // silent.
        EXPECT_EQ(o.voice._frameCount, frameCount);
        EXPECT_EQ(o.voice.stepCount, 0);
        for (float v : o.buses.all())
            ASSERT_EQ(v, 0.0f);
        if (kind == Kind::LoopXFade) {
            // The positions still advance by the 50 frames: loop 3 to 53, release 10 to 60.
            EXPECT_EQ(o.osc._loopXFadePos, 53);
        }
        if (kind == Kind::XFade3) {
            EXPECT_EQ(o.osc._loopXFadePos, 53);
            EXPECT_EQ(o.osc._releaseXFadePos, 60);
        }
    }
    {
        SCOPED_TRACE("a loop reader standing at its end ends the crossfade");
        SwitchRig<F0> o(0, 0);
        o.osc.setupStream(s, 44100, true, 1.0f);
        o.osc._channels = 0;
        // A loop reader ending at frame 5 ends the crossfade. The oscillator returns to sustain,
        // and the main reader's region end becomes the loop end, 2000.
        o.osc._loopReader.regionEnd = fixedFromParts(5, 0);
        o.osc.setState(CellOscillator::InLoopXFade);
        EXPECT_EQ((throughSwitch<F0, Route::Main>(o, Kind::LoopXFade, 20, 0)), 20);
        EXPECT_EQ(o.osc.state(), CellOscillator::InSustain);
        EXPECT_EQ(o.osc._reader.regionEnd, fixedFromParts(2000, 0));
    }
    {
        SCOPED_TRACE("the release crossfade's last frames counted give the tail");
        SwitchRig<F0> o(0, 0);
        o.osc.setupStream(s, 44100, true, 1.0f);
        o.osc._channels = 0;
        o.osc._releaseXFadePos = 990;
        o.osc.setState(CellOscillator::InLoopReleaseXFade);
        // From position 990 of 1000, only 10 of the 20 frames are counted before the state becomes
        // the release tail.
        EXPECT_EQ((throughSwitch<F0, Route::Main>(o, Kind::XFade3, 20, 0)), 10);
        EXPECT_EQ(o.osc.state(), CellOscillator::InReleaseTail);
    }
}

TEST(LayoutSwitches, LoopXFadeKeepsTheStoredEqualPowerAndXFade3TakesOneOrZero)
{
    struct Case {
        float stored;
        float loop;
        float xfade3;
    };
    // The triple crossfade takes 1 for any stored nonzero number, including 2 and -1, and 0 for
    // zero or NaN. The loop crossfade keeps the stored value.
    const Case cases[] = {{0.5f, 0.5f, 1.0f}, {2.0f, 2.0f, 1.0f}, {-1.0f, -1.0f, 1.0f}, {0.0f, 0.0f, 0.0f},
                          {std::nanf(""), std::nanf(""), 0.0f}};
    for (const Case& c : cases) {
        CellOscillator o;
        o._equalPower = c.stored;
        EXPECT_EQ(o.releaseEqualPower(), c.xfade3) << c.stored;
    }
    // The loop crossfade's amount reaches its driver as stored: 2.0 doubles
    // the bulge over 1.0.
    auto middle = [](float equalPower) {
        SwitchRig<F0> s(0, 1);
        s.osc._equalPower = equalPower;
        // The main window holds 1s and the loop window holds 0s, so one frame at position 100
        // outputs only the main reader's fading weight.
        s.osc._loopXFadePos = 100;
        s.voice._frameCount = 0;
        for (StreamWindow* w : {&s.osc._reader, &s.osc._loopReader})
            std::fill(std::begin(w->buffer), std::end(w->buffer), w == &s.osc._reader ? 1.0f : 0.0f);
        s.osc.renderLoopXFade<F0, Route::Main, TestVoice>(s.context, 0, 1);
        // Dividing by 0.5 × 0.75 removes the voice's left gain and level, leaving the weight
        // alone.
        return s.buses.main(0)[0] / (0.5f * 0.75f);
    };
    CellOscillator at;
    at._increment = fixedFromDouble(kIncrement);
    // t = 100 × 1.1 / 200, about 0.55, and equal power 0 leaves the linear weight 1 - t.
    const float t = 100.0f * float(incrementOf(at) * double(1.0f / 200.0f));
    EXPECT_FLOAT_EQ(middle(0.0f), 1.0f - t);
    EXPECT_FLOAT_EQ(middle(1.0f), (1.0f - t) + equalPowerTerm(t, 1.0f));
    EXPECT_FLOAT_EQ(middle(2.0f), (1.0f - t) + equalPowerTerm(t, 2.0f));
}

} // namespace
} // namespace Pellory::test
