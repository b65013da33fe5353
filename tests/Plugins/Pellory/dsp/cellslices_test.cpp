#include "AllocationCounter.h"
#include "OscillatorFixtures.h"

#include <gtest/gtest.h>

namespace Pellory::test {
namespace {

constexpr int32_t kStretch = 1536;

// A note at this rate and base key has a 512-frame release crossfade.
constexpr int32_t kRate = 33872;
constexpr int32_t kBaseKey = 96;

enum class Loop { Crossfade, Wrapping, JumpingBack };

// A stereo noise sample with a short loop and a release region, so that
// 1536 frames see window moves, loop ends, the release crossfade, the tail
// and the end. Crossfade steps are powers of two at the increments used,
// so that a position restarted from frames done equals one summed frame
// by frame.
SegmentRanges slicedRanges(Loop loop)
{
    Ranges r;
    r.attack[0] = 0, r.attack[1] = 200;
    r.sustain[0] = 200, r.sustain[1] = 2000;
    r.loop[0] = loop == Loop::JumpingBack ? 300.25 : 300.5;
    r.loop[1] = 700.5;
    r.loopXFade = loop == Loop::Crossfade ? 128 : 0;
    r.release[0] = 2100, r.release[1] = 2900;
    r.baseKey = kBaseKey;
    return r;
}

std::vector<float> noise(int channels, int32_t frames)
{
    zel::Random15 random(29);
    return sampleData(channels, frames, [&](int32_t, int) { return float(int(random.next()) - 16384) / 16384.0f; });
}

// Renders the note: a stretch, key-up, a stretch, key-up again (ignored),
// then the rest; `slice` gives the next call's length.
template <class F, Route R, class Slice>
void playNote(OscillatorRig& o, Slice&& slice)
{
    int32_t at = 0;
    for (int part = 0; part < 3; ++part) {
        const int32_t end = at + kStretch;
        while (at < end) {
            const int32_t n = std::min(slice(), end - at);
            ASSERT_EQ((o.render<F, R>(at, n)), n);
            at += n;
        }
        o.osc.keyUp();
    }
}

template <class F, Route R>
void expectSlicesEqualOneStretch(const ref_ptr<StreamSegment>& s, double increment, uint32_t seed)
{
    OscillatorRig whole(3 * kStretch), sliced(3 * kStretch);
    for (OscillatorRig* o : {&whole, &sliced}) {
        o->buses.feedSends(o->voice, {0.5f});
        o->voice.moveRamps = true;
        startFilters<F>(o->voice, 1, 0.3f, 0.2f);
        ASSERT_TRUE(o->start(s, true, 1.0f, kRate));
        o->osc._increment = fixedFromDouble(increment);
    }
    zel::Random15 random(seed);
    {
        zel::test::NoAllocationScope audioThread("the oscillator's render");
        playNote<F, R>(whole, [] { return kStretch; });
        playNote<F, R>(sliced, [&] { return 1 + int32_t(random.next() % 97); });
    }
    EXPECT_EQ(whole.osc.state(), sliced.osc.state());
    EXPECT_EQ(whole.voice.stepLog(), sliced.voice.stepLog());
    EXPECT_TRUE(whole.buses.all() == sliced.buses.all());
    EXPECT_EQ(whole.osc._releaseReader.absolute(), sliced.osc._releaseReader.absolute());
}

TEST(CellOscillatorSlices, OneStretchEqualsSeededRandomSlicesBitForBit)
{
    SegmentRig rig;
    for (Loop loop : {Loop::Crossfade, Loop::Wrapping, Loop::JumpingBack}) {
        auto s = rig.segment(2, noise(2, 4000), slicedRanges(loop));
        for (double increment : {1.0, 0.75, 1.625}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(loop) << ", increment " << increment);
            expectSlicesEqualOneStretch<F0, Route::Main>(s, increment, 5);
            expectSlicesEqualOneStretch<F1, Route::Sends>(s, increment, 6);
            expectSlicesEqualOneStretch<F4, Route::Main>(s, increment, 7);
            expectSlicesEqualOneStretch<FV, Route::Sends>(s, increment, 8);
        }
    }
}

TEST(CellOscillatorSlices, TheNotePassesEveryPlaybackState)
{
    SegmentRig rig;
    auto s = rig.segment(2, noise(2, 4000), slicedRanges(Loop::Crossfade));
    OscillatorRig o(3 * kStretch);
    ASSERT_TRUE(o.start(s, true, 1.0f, kRate));
    o.osc._increment = kFixedOne;
    bool seen[10] = {};
    int32_t at = 0;
    auto play = [&](int32_t frames) {
        for (int32_t end = at + frames; at < end; ++at) {
            seen[o.osc.state()] = true;
            ASSERT_EQ(o.render(at, 1), 1);
        }
    };
    play(1100); // the attack, the loop crossfade twice
    o.osc.keyUp();
    play(kStretch);
    seen[o.osc.state()] = true;
    for (int32_t state : {1, 2, 5, 4, 8, 9})
        EXPECT_TRUE(seen[state]) << state;
}

} // namespace
} // namespace Pellory::test
