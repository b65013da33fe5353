// Track document: the clip list and its events, entry values, overlaps and
// crossfades, the mix, volume, XML, and events sent with the mutex free.

#include <gtest/gtest.h>

#include <QBuffer>
#include <cfloat>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "Doc/ClipVolume.h"
#include "Doc/ClipXml.h"
#include "Doc/LibraryContext.h"
#include "Doc/SequenceClipDoc.h"
#include "Doc/TrackDoc.h"
#include "cliptestsupport.h"
#include "markertestsupport.h"
#include "mutexprobe.h"

namespace trackdoc_test {

namespace {

using Events = std::vector<std::string>;

using ProbeTrack = MutexProbe<TrackDoc>;

// Names every event of a track; with a probe, checks that the mutex is free
// and reads the track from inside the handler.
class TrackEvents : public Observer {
public:
    // Attaches in the constructor, so only events sent after the log exists are recorded. In the
    // mutex test the same object is passed as both the track and the probe.
    explicit TrackEvents(TrackDoc* track, ProbeTrack* probe = nullptr) : track(track), probe(probe)
    {
        track->attach(this);
    }
    // Each test declares the log after its track, so locals are destroyed in reverse order and the
    // log detaches while the track it points to still exists.
    ~TrackEvents()
    {
        if (track)
            track->detach(this);
    }

    // Records the event's name. With a probe, it also notes whether the mutex was free and then
    // calls back into the track's reading methods from inside the handler. Always returns 0, so
    // the handler never reports an error to the sender.
    ErrorCode handle(ObservedSubject*, Event* event) override
    {
        events.push_back(describe(event));
        if (probe) {
            // The reads below run only when the mutex is free, so a held mutex is recorded as a
            // failure in allFree instead of being exercised.
            const bool free = probe->mutexFree();
            // Once one event arrives with the mutex held, allFree stays false for all later
            // events.
            allFree = allFree && free;
            if (free) {
                // A 64-frame stereo buffer is the destination for one read at track position 0.
                // The results are thrown away, because only the calls themselves matter here.
                ChannelBuffer buffer(64);
                buffer.setChannels(2);
                probe->read(0, 64, &buffer, 0);
                probe->VolumeAt(0, 64);
            }
        }
        return 0;
    }

    // The casts are tried in this order and the first match names the event. A clip event gets its
    // index plus a suffix: "added 0 null" for an AddedClipEvent at index 0 with no clip, or "moved
    // 0 1 3000" for old index, new index and locator. Anything unmatched is named "other".
    static std::string describe(Event* event)
    {
        // Turns an index or locator into decimal text for the names built below.
        auto n = [](int32_t v) { return std::to_string(v); };
        if (dynamic_cast<TrackLengthChangedEvent*>(event))
            return "length";
        if (dynamic_cast<TrackChannelsChangedEvent*>(event))
            return "channels";
        if (dynamic_cast<TrackNameChangedEvent*>(event))
            return "name";
        if (dynamic_cast<TrackGainChangedEvent*>(event))
            return "gain";
        if (dynamic_cast<TrackPanChangedEvent*>(event))
            return "pan";
        if (dynamic_cast<TrackMuteChangedEvent*>(event))
            return "mute";
        if (dynamic_cast<TrackSoloChangedEvent*>(event))
            return "solo";
        if (auto* e = dynamic_cast<DuckingTrackEvent*>(event))
            return std::string("ducking ") + (e->ducking ? "on" : "off");
        if (auto* e = dynamic_cast<AddedClipEvent*>(event))
            return "added " + n(e->index) + (e->clip ? "" : " null");
        if (auto* e = dynamic_cast<RemoveClipEvent*>(event))
            return "remove " + n(e->index) + (e->clip ? "" : " null");
        if (auto* e = dynamic_cast<RemovedClipEvent*>(event))
            return "removed " + n(e->index);
        if (auto* e = dynamic_cast<ClipMovedEvent*>(event))
            return "moved " + n(e->oldIndex) + " " + n(e->newIndex) + " " + n(e->locator);
        if (auto* e = dynamic_cast<DuckingClipEvent*>(event))
            return "duckclip " + n(e->index) + (e->value ? " on" : " off");
        if (auto* e = dynamic_cast<FreezeClipEvent*>(event))
            return "freeze " + n(e->index) + (e->value ? " on" : " off");
        if (auto* e = dynamic_cast<TrackClipFadeinChangedEvent*>(event))
            return "fadein " + n(e->index);
        if (auto* e = dynamic_cast<TrackClipFadeoutChangedEvent*>(event))
            return "fadeout " + n(e->index);
        if (auto* e = dynamic_cast<TrackClipDuckinChangedEvent*>(event))
            return "duckin " + n(e->index);
        if (auto* e = dynamic_cast<TrackClipDuckoutChangedEvent*>(event))
            return "duckout " + n(e->index);
        if (auto* e = dynamic_cast<TrackClipDuckDepthChangedEvent*>(event))
            return "duckdepth " + n(e->index);
        // The generic child event is tested after every specific type, so an event that matches
        // one of those types earlier is named by that type instead.
        if (dynamic_cast<ChildChangedEvent*>(event))
            return "child";
        return "other";
    }

    // Not owned. It is null-checked before detaching.
    TrackDoc* track;
    // Optional, and null when no mutex check is wanted.
    ProbeTrack* probe;
    // Event names in the order the handlers ran. Tests clear this vector between steps so they can
    // compare exact lists.
    Events events;
    // Stays true when no probe is set or when no event ever arrived.
    bool allFree = true;
};

// Fixture that builds clips backed by in-memory files, so that clip audio and lengths are known
// exactly.
class TrackDocTest : public ::testing::Test {
protected:
    // A clip playing a whole memory file of channels x length frames.
    ref_ptr<ClipDoc> makeClip(int32_t channels, int32_t length,
                              const std::function<float(int32_t c, int32_t i)>& value)
    {
        // The counter is incremented before use, so the files are named f1.mem, f2.mem and so on,
        // and no two clips in one test share a file.
        const QString name = memory.make(QString("f%1.mem").arg(++fileCount), channels, length, value);
        ref_ptr<ClipDoc> clip(new ClipDoc);
        // Uses EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a
        // function that returns a value. A failure is reported and the clip is still returned.
        EXPECT_EQ(clip->_insertRegion(0, name, 0, length), 0);
        return clip;
    }
    // Every frame of every channel holds the same value. The clip is mono unless channels is
    // given.
    ref_ptr<ClipDoc> constantClip(int32_t length, float value, int32_t channels = 1)
    {
        return makeClip(channels, length, [value](int32_t, int32_t) { return value; });
    }

    cliptest::MemoryFiles memory;
    int fileCount = 0;
};

} // namespace

// A new track is empty and unnamed, has unit gain, centre pan and no flags set, and its text
// markers are unbounded.
TEST_F(TrackDocTest, NewTrackAndNewEntry)
{
    ref_ptr<TrackDoc> track(new TrackDoc);
    EXPECT_EQ(track->Length(), 0);
    EXPECT_EQ(track->Channels(), 0);
    EXPECT_EQ(track->Gain(), 1.0f);
    EXPECT_EQ(track->Pan(), 0.0f);
    EXPECT_FALSE(track->Muted());
    EXPECT_FALSE(track->Solo());
    EXPECT_FALSE(track->DuckingTrack());
    EXPECT_TRUE(track->Name().isEmpty());
    EXPECT_STREQ(track->elementName(), "Track");
    EXPECT_FALSE(track->TextMarkers()->isBounded());

    // An entry with no clip shows the defaults: full-share fades, a duck depth of 0.5, and duck-in
    // and duck-out lengths of half the default sample rate (for example 24000 frames at 48000).
    const ClipData data(nullptr, 5);
    EXPECT_EQ(data.fadeinLen, 1.0f);
    EXPECT_EQ(data.fadeoutLen, 1.0f);
    EXPECT_EQ(data.duckDepth, 0.5f);
    EXPECT_EQ(data.duckinLength, FileContext::instance().settings->defaultSampleRate / 2);
    EXPECT_EQ(data.duckoutLength, FileContext::instance().settings->defaultSampleRate / 2);
}

// Length is the end of the last clip and Channels is the widest clip. For example, a clip of 1000
// frames at 500 gives a length of 1500.
TEST_F(TrackDocTest, ClipListMutatorsKeepOrderAndAnnounce)
{
    ref_ptr<TrackDoc> track(new TrackDoc);
    TrackEvents log(track.get());
    ref_ptr<ClipDoc> a = constantClip(1000, 1.0f);
    ref_ptr<ClipDoc> b = constantClip(1000, 1.0f, 2);

    // The first add makes the length 500 + 1000 = 1500.
    ASSERT_EQ(track->_addClip(a, 500), 0);
    EXPECT_EQ(track->Length(), 1500);
    EXPECT_EQ(track->Channels(), 1);
    // b also ends at 1500, so the second add leaves the length unchanged. The log then holds one
    // "length" and two "added 0" events, because b is placed ahead of a.
    ASSERT_EQ(track->_addClip(b, 500), 0);
    EXPECT_EQ(track->indexOfClip(b.get()), 0); // before the clip at the same position
    EXPECT_EQ(track->Channels(), 2);
    EXPECT_EQ(log.events, (Events{"length", "added 0", "added 0"}));

    // Refusals change nothing and say nothing.
    log.events.clear();
    // Each refusal returns its error code, leaves the entries alone and sends no event. "Ending at
    // the limit" means INT32_MAX - 1000 + 1000 = INT32_MAX, which is refused, while one frame
    // earlier is accepted below. Index 2 is invalid because only indices 0 and 1 exist.
    const struct {
        const char* name;
        std::function<ErrorCode()> call;
        ErrorCode rc;
    } refused[] = {
        {"add null", [&] { return track->_addClip(nullptr, 0); }, Err::InvalidArgument},
        {"add before 0", [&] { return track->_addClip(a, -1); }, Err::OutOfRange},
        {"add ending at the limit", [&] { return track->_addClip(a, INT32_MAX - 1000); }, Err::OutOfRange},
        {"move bad index", [&] { return track->_moveClip(2, 0); }, Err::InvalidArgument},
        {"move negative index", [&] { return track->_moveClip(-1, 0); }, Err::InvalidArgument},
        {"move before 0", [&] { return track->_moveClip(0, -1); }, Err::OutOfRange},
        {"move to the limit", [&] { return track->_moveClip(0, INT32_MAX - 1000); }, Err::OutOfRange},
    };
    for (const auto& c : refused)
        EXPECT_EQ(c.call(), c.rc) << c.name;
    // Out-of-range removals return null instead of an error code.
    EXPECT_EQ(track->_removeClip(2), nullptr);
    EXPECT_EQ(track->_removeClip(-1), nullptr);
    EXPECT_EQ(track->childCount(), 2);
    EXPECT_TRUE(log.events.empty());
    // A start of INT32_MAX - 1001 ends at INT32_MAX - 1, which is accepted. That entry sorts last,
    // at index 2, and removing it restores the two-clip state. The log is cleared because the add
    // and the removal both announced.
    EXPECT_EQ(track->_addClip(a, INT32_MAX - 1001), 0); // ends just below the limit
    ASSERT_NE(track->_removeClip(2), nullptr);
    log.events.clear();

    // A move behind the later clip changes the index.
    ASSERT_EQ(track->_moveClip(0, 3000), 0);
    EXPECT_EQ(track->indexOfClip(b.get()), 1);
    EXPECT_EQ(track->Clip(1)->Locator, 3000);
    EXPECT_EQ(track->Length(), 4000);
    EXPECT_EQ(log.events, (Events{"length", "moved 0 1 3000"}));

    log.events.clear();
    // The removal is announced before and after the length change. Only mono a remains, so the
    // length returns to 1500 and Channels to 1.
    ref_ptr<ClipDoc> removed = track->_removeClip(1);
    EXPECT_EQ(removed, b);
    EXPECT_EQ(track->Length(), 1500);
    EXPECT_EQ(track->Channels(), 1);
    EXPECT_EQ(log.events, (Events{"remove 1", "length", "removed 1"}));
    // The removed clip is no longer observed.
    EXPECT_EQ(b->observerCount(), 0);
    // Changing the detached clip reaches no track observer.
    log.events.clear();
    b->_setGain(0.5f);
    EXPECT_TRUE(log.events.empty());

    // Out-of-range accessors give null, and a clip that is not held gives index -1.
    EXPECT_EQ(track->child(0), a);
    EXPECT_EQ(track->child(1), nullptr);
    EXPECT_EQ(track->Clip(-1), nullptr);
    EXPECT_EQ(track->indexOfClip(b.get()), -1);
}

// Setters return 0 and announce only a real change. A NaN gain or fade share is ignored silently,
// which is why the gain is still 0.5 at the end. The ducking flag is the exception: setting it to
// false twice announces both times. The track holds one clip, so index 1 or -1 is refused with
// InvalidArgument and no event.
TEST_F(TrackDocTest, SettersAnnounceOnlyChanges)
{
    ref_ptr<TrackDoc> track(new TrackDoc);
    ASSERT_EQ(track->_addClip(constantClip(100, 1.0f), 0), 0);
    TrackEvents log(track.get());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        std::function<ErrorCode()> call;
        ErrorCode rc;
        Events events;
    } cases[] = {
        {"name", [&] { return track->_setName("Bass"); }, 0, {"name"}},
        {"same name", [&] { return track->_setName("Bass"); }, 0, {}},
        {"gain", [&] { return track->_setGain(0.5f); }, 0, {"gain"}},
        {"same gain", [&] { return track->_setGain(0.5f); }, 0, {}},
        {"NaN gain", [&] { return track->_setGain(nan); }, 0, {}},
        {"pan", [&] { return track->_setPan(-1.0f); }, 0, {"pan"}},
        {"mute", [&] { return track->_setMuted(true); }, 0, {"mute"}},
        {"same mute", [&] { return track->_setMuted(true); }, 0, {}},
        {"solo", [&] { return track->_setSolo(true); }, 0, {"solo"}},
        {"ducking", [&] { return track->_setDuckingTrack(false); }, 0, {"ducking off"}},
        {"same ducking again", [&] { return track->_setDuckingTrack(false); }, 0, {"ducking off"}},
        {"duck clip", [&] { return track->_setDuckingClip(0, true); }, 0, {"duckclip 0 on"}},
        {"same duck clip", [&] { return track->_setDuckingClip(0, true); }, 0, {}},
        {"freeze", [&] { return track->_setFreezeClip(0, true); }, 0, {"freeze 0 on"}},
        {"fadein", [&] { return track->_setClipFadein(0, 0.5f, 0.0f, 0.0f); }, 0, {"fadein 0"}},
        {"same fadein", [&] { return track->_setClipFadein(0, 0.5f, 0.0f, 0.0f); }, 0, {}},
        {"NaN fadein", [&] { return track->_setClipFadein(0, nan, 0.0f, 0.0f); }, 0, {}},
        {"fadeout stretch", [&] { return track->_setClipFadeout(0, 1.0f, 0.0f, 0.25f); }, 0, {"fadeout 0"}},
        {"duck depth", [&] { return track->_setClipDuckDepth(0, 0.75f); }, 0, {"duckdepth 0"}},
        {"duckin", [&] { return track->_setClipDuckin(0, 10, 24000, 0.0f, 0.0f); }, 0, {"duckin 0"}},
        {"same duckin", [&] { return track->_setClipDuckin(0, 10, 24000, 0.0f, 0.0f); }, 0, {}},
        {"duckout", [&] { return track->_setClipDuckout(0, 0, 100, 0.0f, 0.0f); }, 0, {"duckout 0"}},
        {"duck clip bad index", [&] { return track->_setDuckingClip(1, true); }, Err::InvalidArgument, {}},
        {"freeze negative index", [&] { return track->_setFreezeClip(-1, true); }, Err::InvalidArgument, {}},
        {"fadein bad index", [&] { return track->_setClipFadein(1, 0.5f, 0, 0); }, Err::InvalidArgument, {}},
        {"fadeout bad index", [&] { return track->_setClipFadeout(7, 0.5f, 0, 0); }, Err::InvalidArgument, {}},
        {"depth bad index", [&] { return track->_setClipDuckDepth(-1, 0.1f); }, Err::InvalidArgument, {}},
        {"duckin bad index", [&] { return track->_setClipDuckin(1, 0, 0, 0, 0); }, Err::InvalidArgument, {}},
        {"duckout bad index", [&] { return track->_setClipDuckout(1, 0, 0, 0, 0); }, Err::InvalidArgument, {}},
    };
    // The log is cleared before each call, so each case is compared against exactly the events
    // that one call produced.
    for (const auto& c : cases) {
        log.events.clear();
        EXPECT_EQ(c.call(), c.rc) << c.name;
        EXPECT_EQ(log.events, c.events) << c.name;
    }
    // The final values show the ordering of the fade arguments: the third argument is the
    // horizontal stretch and the fourth is the vertical one.
    EXPECT_EQ(track->Gain(), 0.5f);
    EXPECT_EQ(track->Clip(0)->fadeinLen, 0.5f);
    EXPECT_EQ(track->Clip(0)->fadeoutStretchVer, 0.25f);
    EXPECT_EQ(track->Clip(0)->duckinStart, 10);
    EXPECT_EQ(track->Clip(0)->duckoutLength, 100);
}

// A clip change is first turned into the track's own length and channel events and only then
// passed on as a child event. Any further events are child events only.
TEST_F(TrackDocTest, ClipChangesReachObserversAfterTheTracksOwnEvents)
{
    ref_ptr<TrackDoc> track(new TrackDoc);
    ref_ptr<ClipDoc> clip = constantClip(100, 1.0f);
    ASSERT_EQ(track->_addClip(clip, 50), 0);
    TrackEvents log(track.get());
    // A stereo region makes the clip longer and wider.
    const QString wide = memory.make("wide.mem", 2, 100, [](int32_t, int32_t) { return 0.0f; });
    // Appending a 100-frame stereo region makes the clip 200 frames long. At locator 50 it now
    // ends at 250 and is two channels wide.
    ASSERT_EQ(clip->_insertRegion(1, wide, 0, 100), 0);
    EXPECT_EQ(track->Length(), 250);
    EXPECT_EQ(track->Channels(), 2);
    ASSERT_GE(log.events.size(), 3u);
    EXPECT_EQ((Events{log.events[0], log.events[1], log.events[2]}), (Events{"length", "channels", "child"}));
    for (size_t i = 3; i < log.events.size(); ++i)
        EXPECT_EQ(log.events[i], "child");

    // Keeps the child pointer from the last child event and whether the event it wraps is a title
    // change. This checks that the original clip event travels inside the track's event.
    struct ChildOf : Observer {
        ObservedSubject* child = nullptr;
        bool titleEvent = false;
        ErrorCode handle(ObservedSubject*, Event* event) override
        {
            if (auto* e = dynamic_cast<ChildChangedEvent*>(event)) {
                child = e->child;
                titleEvent = dynamic_cast<ClipTitleChangedEvent*>(e->childEvent) != nullptr;
            }
            return 0;
        }
    } childOf;
    track->attach(&childOf);
    clip->_setTitle("new");
    EXPECT_EQ(childOf.child, clip.get());
    EXPECT_TRUE(childOf.titleEvent);
    track->detach(&childOf);
}

// Overlap codes as the cases show: 3 when the other clip lies within the span, 4 when it covers
// the span's start, 5 when it covers the span's end, 2 when it covers the whole span, and 0 when
// ends only touch. Ends are exclusive, so 600 + 400 = 1000 exactly meets the span and does not
// overlap it.
TEST_F(TrackDocTest, OverlapKinds)
{
    // The span: a 1000-frame clip at 1000. The other clip: 400 frames.
    const struct {
        int32_t other;
        int32_t kind;
    } cases[] = {
        {1200, 3}, // within
        {1000, 3}, // within, same start
        {1600, 3}, // within, same end
        {700, 4},  // over the start
        {1700, 5}, // over the end
        {600, 0},  // ends where the span starts
        {2000, 0}, // starts where the span ends
    };
    for (const auto& c : cases) {
        // A fresh track for each case, so only the span and one other clip are ever present.
        ref_ptr<TrackDoc> track(new TrackDoc);
        ref_ptr<ClipDoc> span = constantClip(1000, 1.0f);
        ASSERT_EQ(track->_addClip(span, 1000), 0);
        ASSERT_EQ(track->_addClip(constantClip(400, 1.0f), c.other), 0);
        int32_t at = -1;
        EXPECT_EQ(track->_findOverlap(at, span.get(), 1000), c.kind) << c.other;
        // When an overlap is found, at is the index of the other clip. Locators are unique here,
        // so checking the locator identifies that clip.
        if (c.kind != 0) {
            EXPECT_EQ(track->Clip(at)->Locator, c.other) << c.other;
        }
    }
    // A longer clip covering the span.
    ref_ptr<TrackDoc> track(new TrackDoc);
    ref_ptr<ClipDoc> span = constantClip(100, 1.0f);
    ASSERT_EQ(track->_addClip(constantClip(1000, 1.0f), 0), 0);
    ASSERT_EQ(track->_addClip(span, 200), 0);
    int32_t at = -1;
    // The 1000-frame clip at 0 covers the span's 200..300, so the result is 2 with at = 0.
    EXPECT_EQ(track->_findOverlap(at, span.get(), 200), 2);
    EXPECT_EQ(at, 0);
    // The walk goes on after the found entry and skips the span's own clip.
    EXPECT_EQ(track->_findOverlap(at, span.get(), 200), 0);
}

// The clips overlap from 800 to 1000, which is 200 frames. With the default share of 1.0, clip 0
// gets a 200-frame fade-out and clip 1 a 200-frame fade-in, each only on the overlapping side.
TEST_F(TrackDocTest, OverlappingClipsGetCrossfades)
{
    ref_ptr<TrackDoc> track(new TrackDoc);
    ASSERT_EQ(track->_addClip(constantClip(1000, 1.0f), 0), 0);
    ASSERT_EQ(track->_addClip(constantClip(1000, 1.0f), 800), 0);

    ref_ptr<FadeClipDoc> a = track->_fadeClip(0);
    ref_ptr<FadeClipDoc> b = track->_fadeClip(1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Length(), 1000);
    EXPECT_EQ(a->FadeoutLength, 200);
    EXPECT_EQ(a->FadeinLength, 0);
    EXPECT_EQ(b->FadeinLength, 200);
    EXPECT_EQ(b->FadeoutLength, 0);

    // A share of 0.5 of the 200-frame overlap gives 100 frames. The stretch values pass through
    // unchanged.
    ASSERT_EQ(track->_setClipFadein(1, 0.5f, 0.25f, -0.5f), 0);
    b = track->_fadeClip(1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->FadeinLength, 100);
    EXPECT_EQ(b->FadeinStretchHor, 0.25f);
    EXPECT_EQ(b->FadeinStretchVer, -0.5f);

    // With both shares at 0 neither clip has any fade, so no fade clip is made for either.
    ASSERT_EQ(track->_setClipFadein(1, 0.0f, 0.0f, 0.0f), 0);
    ASSERT_EQ(track->_setClipFadeout(0, 0.0f, 0.0f, 0.0f), 0);
    EXPECT_EQ(track->_fadeClip(0), nullptr);
    EXPECT_EQ(track->_fadeClip(1), nullptr);

    // Shares that are no positive number give no fade, never garbage.
    ASSERT_EQ(track->_setClipFadeout(0, std::numeric_limits<float>::infinity(), 0.0f, 0.0f), 0);
    a = track->_fadeClip(0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->FadeoutLength, 0); // refused by the clip: longer than the clip
    ASSERT_EQ(track->_setClipFadeout(0, -2.0f, 0.0f, 0.0f), 0);
    a = track->_fadeClip(0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->FadeoutLength, 0);
    EXPECT_EQ(track->_fadeClip(2), nullptr);
}

// The short clip lies entirely inside 0..1000, so neither clip gets a crossfade.
TEST_F(TrackDocTest, ClipWithinAnotherGetsNoCrossfadeFromIt)
{
    ref_ptr<TrackDoc> track(new TrackDoc);
    ASSERT_EQ(track->_addClip(constantClip(1000, 1.0f), 0), 0);
    ASSERT_EQ(track->_addClip(constantClip(200, 1.0f), 100), 0);
    EXPECT_EQ(track->_fadeClip(0), nullptr);
    EXPECT_EQ(track->_fadeClip(1), nullptr);
}

// The mix adds onto what the buffer already holds. Mono audio goes to both channels. At t = 600,
// for example, the value is 0.5 + mono(0, 500) = 501.5. For the stereo clip at t = 2300 on channel
// 1, it is 0.5 + 2·10000 + 300 = 20300.5.
TEST_F(TrackDocTest, MixAddsClipsAtTheirPositions)
{
    ref_ptr<TrackDoc> track(new TrackDoc);
    // A mono clip at 100 and a stereo clip at 2000, apart.
    auto mono = [](int32_t, int32_t i) { return float(i + 1); };
    auto stereo = [](int32_t c, int32_t i) { return float((c + 1) * 10000 + i); };
    ASSERT_EQ(track->_addClip(makeClip(1, 1000, mono), 100), 0);
    ASSERT_EQ(track->_addClip(makeClip(2, 500, stereo), 2000), 0);
    ASSERT_EQ(track->Channels(), 2);

    // Frames 50 .. 2549 of the track into a buffer holding 0.5, from frame 10.
    cliptest::Frames out(2600, 2, 0.5f);
    // Track frame t lands at buffer frame t - 50 + 10. Frames 10 through 2509 are written.
    ASSERT_EQ(track->read(50, 2500, &out.buffer, 10), 2500);
    for (int32_t t : {50, 99, 100, 600, 1099, 1100, 1999, 2000, 2300, 2499, 2549}) {
        for (int c = 0; c < 2; ++c) {
            float expected = 0.5f;
            if (t >= 100 && t < 1100)
                expected += mono(0, t - 100); // one channel on both
            if (t >= 2000 && t < 2500)
                expected += stereo(c, t - 2000);
            EXPECT_EQ(out.at(c, t - 50 + 10), expected) << c << " " << t;
        }
    }
    // Frame 9 is just before the written block and frame 2510 is just after it, so both still hold
    // the fill value.
    EXPECT_EQ(out.at(0, 9), 0.5f);
    EXPECT_EQ(out.at(0, 2510), 0.5f);

    // A range that no clip touches: the length, nothing changed.
    cliptest::Frames quiet(100, 2, 7.0f);
    // Nothing plays at 1200..1300. The full count is still returned and the buffer is left
    // untouched.
    EXPECT_EQ(track->read(1200, 100, &quiet.buffer, 0), 100);
    EXPECT_EQ(quiet.at(0, 0), 7.0f);
    EXPECT_EQ(quiet.at(1, 99), 7.0f);
    // A range that does not fit the destination is refused.
    EXPECT_EQ(track->read(0, 101, &quiet.buffer, 0), 0);
    EXPECT_EQ(track->read(0, 10, &quiet.buffer, 95), 0);
    EXPECT_EQ(track->read(0, 10, nullptr, 0), 0);
    EXPECT_EQ(quiet.at(0, 99), 7.0f);

    ref_ptr<TrackDoc> empty(new TrackDoc);
    // An empty track behaves like a silent range: it returns the full count and writes nothing.
    EXPECT_EQ(empty->read(0, 100, &quiet.buffer, 0), 100);
    EXPECT_EQ(quiet.at(0, 50), 7.0f);
}

// Clip 0 (value 1) and clip 1 (value 2) overlap from 800 to 1000. The expected values come from
// the same fade functions that the track's fades use: the fade-out is taken in clip 0's positions
// and the fade-in in clip 1's, which is t - 800.
TEST_F(TrackDocTest, MixCrossfadesOverlappingClips)
{
    ref_ptr<TrackDoc> track(new TrackDoc);
    ASSERT_EQ(track->_addClip(constantClip(1000, 1.0f), 0), 0);
    ASSERT_EQ(track->_addClip(constantClip(1000, 2.0f), 800), 0);
    cliptest::Frames out(1800, 1, 0.0f);
    // Read in two blocks that split the overlap, so local positions count.
    ASSERT_EQ(track->read(0, 900, &out.buffer, 0), 900);
    ASSERT_EQ(track->read(900, 900, &out.buffer, 900), 900);

    const ClipFade fade{0, 200, 0, 0.0f, 0.0f};
    for (int32_t t = 0; t < 1800; ++t) {
        float expected;
        if (t < 800)
            expected = 1.0f;
        else if (t < 1000)
            expected = clipFadeOutAt(fade, 1000, t, 1.0f) + clipFadeInAt(fade, t - 800, 2.0f);
        else
            expected = 2.0f;
        ASSERT_NEAR(out.at(0, t), expected, 1e-6f) << t;
    }
    // The crossfade really moves from one clip to the other.
    EXPECT_NEAR(out.at(0, 800), 1.0f, 0.05f);
    EXPECT_NEAR(out.at(0, 999), 2.0f, 0.05f);
    EXPECT_GT(out.at(0, 900), 1.2f);
    EXPECT_LT(out.at(0, 900), 1.8f);
}

// read ignores both the clip gain and the track envelope, so every frame stays 1.0. readEx
// multiplies in the clip gain of 0.5 and the envelope value. For example, at frame 200 the
// marker's 0.25 gives 0.125.
TEST_F(TrackDocTest, ReadExAppliesClipVolumeAndTrackEnvelope)
{
    ref_ptr<TrackDoc> track(new TrackDoc);
    ref_ptr<ClipDoc> clip = constantClip(1000, 1.0f);
    ASSERT_EQ(clip->_setGain(0.5f), 0);
    ASSERT_EQ(track->_addClip(clip, 0), 0);
    ASSERT_GE(track->VolMarkers()->_addMarker(200, 0.25f, 0), 0);

    cliptest::Frames plain(1000, 1, 0.0f);
    ASSERT_EQ(track->read(0, 1000, &plain.buffer, 0), 1000);
    cliptest::Frames shaped(1000, 1, 0.0f);
    ASSERT_EQ(track->readEx(0, 1000, &shaped.buffer, 0), 1000);
    for (int32_t t : {0, 100, 200, 600, 999}) {
        EXPECT_EQ(plain.at(0, t), 1.0f) << t;
        EXPECT_NEAR(shaped.at(0, t), 0.5f * track->VolMarkers()->ValueAt(t), 1e-6f) << t;
    }
    EXPECT_LT(shaped.at(0, 200), 0.2f);
}

// VolumeAt takes the highest clip volume in the range and multiplies it by the track envelope. The
// soft clip covers 0..1000 at 0.5 and the loud clip covers 1500..2500 at 2.0. A range such as
// 500..2000 touches both and gives 2.0. Gaps and ranges past the end give 0.
TEST_F(TrackDocTest, VolumeAtIsTheLoudestClipTimesTheTrackEnvelope)
{
    ref_ptr<TrackDoc> track(new TrackDoc);
    EXPECT_EQ(track->VolumeAt(0, 100), 0.0f); // no clips: silence, not -FLT_MAX

    ref_ptr<ClipDoc> soft = constantClip(1000, 1.0f);
    ref_ptr<ClipDoc> loud = constantClip(1000, 1.0f);
    ASSERT_EQ(soft->_setGain(0.5f), 0);
    ASSERT_EQ(loud->_setGain(2.0f), 0);
    ASSERT_EQ(track->_addClip(soft, 0), 0);
    ASSERT_EQ(track->_addClip(loud, 1500), 0);

    EXPECT_FLOAT_EQ(track->VolumeAt(0, 500), 0.5f);
    EXPECT_FLOAT_EQ(track->VolumeAt(500, 1500), 2.0f);
    EXPECT_EQ(track->VolumeAt(1100, 300), 0.0f); // between the clips
    EXPECT_EQ(track->VolumeAt(5000, 300), 0.0f);

    // The loud clip's fade-in: asked in its own positions.
    ASSERT_EQ(loud->_setFadeinLength(400), 0);
    // The track passes clip-local positions to the clip, so track range 1500..1600 is the loud
    // clip's 0..100, which lies inside its 400-frame fade-in.
    EXPECT_FLOAT_EQ(track->VolumeAt(1500, 100), loud->VolumeAt(0, 100));
    EXPECT_LT(track->VolumeAt(1500, 100), 2.0f);

    ASSERT_GE(track->VolMarkers()->_addMarker(1200, 0.5f, 0), 0);
    // Calling MarkerListParent::VolumeAt directly gives the envelope alone. With the marker's 0.5
    // it falls below 1, and the track's value is that result times the loud clip's 2.0.
    EXPECT_FLOAT_EQ(track->VolumeAt(2000, 400), 2.0f * track->MarkerListParent::VolumeAt(2000, 400));
    EXPECT_LT(track->MarkerListParent::VolumeAt(2000, 400), 1.0f);
}

// Every kind of mutation runs with a probe that checks the mutex inside each handler. allFree
// being true means no event was sent while the track held its mutex.
TEST_F(TrackDocTest, EventsAreSentWithTheMutexFree)
{
    ref_ptr<ProbeTrack> track(new ProbeTrack);
    TrackEvents log(track.get(), track.get());
    ref_ptr<ClipDoc> a = constantClip(1000, 1.0f);
    ref_ptr<ClipDoc> b = constantClip(1000, 1.0f);
    ASSERT_EQ(track->_addClip(a, 0), 0);
    ASSERT_EQ(track->_addClip(b, 500), 0);
    // b sits at 500 and is already index 1. Moving it to 3000 keeps that index, which gives "moved
    // 1 1 3000".
    ASSERT_EQ(track->_moveClip(1, 3000), 0);
    ASSERT_EQ(track->_setClipFadein(1, 0.5f, 0, 0), 0);
    ASSERT_EQ(track->_setDuckingClip(0, true), 0);
    ASSERT_EQ(a->_setGain(0.25f), 0);             // child event
    ASSERT_EQ(a->_setRegionLength(0, 500), 0);    // child events with a length change
    ASSERT_NE(track->_removeClip(1), nullptr);
    ASSERT_NE(track->_removeClip(0), nullptr);
    EXPECT_TRUE(log.allFree);
    // Only checks that these names occur. The exact order and count depend on how the clip
    // announces its own changes.
    for (const char* kind : {"length", "added 0", "moved 1 1 3000", "child", "remove 0", "removed 0"})
        EXPECT_NE(std::find(log.events.begin(), log.events.end(), kind), log.events.end()) << kind;
}

// Destroying the track removes its entries from the front with the usual events. Removing a
// (0..100) leaves the length alone because b ends later at 300. Removing b then drops the length.
TEST_F(TrackDocTest, DestructionRemovesTheClipsWithTheirEvents)
{
    ref_ptr<ClipDoc> a = constantClip(100, 1.0f);
    ref_ptr<ClipDoc> b = constantClip(100, 1.0f);
    Events seen;
    struct Log : Observer {
        Events* out;
        ErrorCode handle(ObservedSubject*, Event* event) override
        {
            // Filters out the subject-removal notice so that only the track's clip events are
            // compared.
            if (!dynamic_cast<RemoveObservedSubjectEvent*>(event))
                out->push_back(TrackEvents::describe(event));
            return 0;
        }
    } log;
    log.out = &seen;
    {
        ref_ptr<TrackDoc> track(new TrackDoc);
        ASSERT_EQ(track->_addClip(a, 0), 0);
        ASSERT_EQ(track->_addClip(b, 200), 0);
        // Attached after both adds, so only the events sent during destruction are logged.
        track->attach(&log);
    }
    // The first removal leaves the length (the second clip ends later).
    EXPECT_EQ(seen, (Events{"remove 0", "removed 0", "remove 0", "length", "removed 0"}));
    // After destruction neither clip is observed, and a's only remaining reference is the test's
    // own.
    EXPECT_EQ(a->observerCount(), 0);
    EXPECT_EQ(b->observerCount(), 0);
    EXPECT_EQ(a->refCount(), 1);
}

// A clip held by two entries is observed once. It stays observed until its last entry is removed,
// and each of its changes reaches the track's observers as a single child event.
TEST_F(TrackDocTest, ClipHeldTwiceStaysObservedUntilItsLastEntryGoes)
{
    ref_ptr<TrackDoc> track(new TrackDoc);
    ref_ptr<ClipDoc> clip = constantClip(100, 1.0f);
    ASSERT_EQ(track->_addClip(clip, 0), 0);
    ASSERT_EQ(track->_addClip(clip, 500), 0);
    EXPECT_EQ(clip->observerCount(), 1);
    ASSERT_NE(track->_removeClip(0), nullptr);
    EXPECT_EQ(clip->observerCount(), 1);
    TrackEvents log(track.get());
    clip->_setGain(0.5f);
    EXPECT_EQ(log.events, Events{"child"});
    ASSERT_NE(track->_removeClip(0), nullptr);
    EXPECT_EQ(clip->observerCount(), 0);
}

namespace {

// Reads XML text holding a "Track" element into the track.
void readTrack(TrackDoc& track, const QByteArray& xml)
{
    // QBuffer takes a pointer to a modifiable QByteArray, so the const input is copied first.
    QByteArray text = xml;
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    XmlReader reader(&buffer, true);
    // The table sends a "Track" element to the track's readObjectXml. end() closes the table.
    const XML::Handler table[] = {XML::Handler::call("Track", &DocumentObject::readObjectXml, &track),
                                  XML::Handler::end()};
    reader.read(table, &track);
}

void registerClipCreators()
{
    // Lets the track's reader build a clip from either a "Clip" or a "WritableClip" element.
    // Without this, the entries in the XML tests have no clip and are skipped.
    registerDocumentType("Clip", &createClipDocFromXml);
    registerDocumentType("WritableClip", &createClipDocFromXml);
}

} // namespace

// Sets every entry value to something other than its default, uses a name containing XML special
// characters, and adds all three marker lists. It then checks that reading the written XML
// reproduces each value, the uids and the sound.
TEST_F(TrackDocTest, XmlRoundTrip)
{
    registerClipCreators();
    ref_ptr<TrackDoc> track(new TrackDoc);
    ref_ptr<ClipDoc> a = makeClip(2, 800, [](int32_t c, int32_t i) { return float(c * 1000 + i); });
    ref_ptr<ClipDoc> b = constantClip(300, 0.5f);
    a->_setTitle("first");
    b->_setGain(0.25f);
    ASSERT_EQ(track->_addClip(a, 100), 0);
    ASSERT_EQ(track->_addClip(b, 700), 0);
    ASSERT_EQ(track->_setClipFadein(1, 0.75f, 0.125f, -0.25f), 0);
    ASSERT_EQ(track->_setClipFadeout(1, 0.5f, 0.375f, 0.625f), 0);
    ASSERT_EQ(track->_setClipDuckin(1, 12, 3456, 0.5f, -0.5f), 0);
    ASSERT_EQ(track->_setClipDuckout(1, 78, 9012, 0.25f, -0.75f), 0);
    ASSERT_EQ(track->_setClipDuckDepth(1, 0.875f), 0);
    ASSERT_EQ(track->_setDuckingClip(1, true), 0);
    ASSERT_EQ(track->_setFreezeClip(0, true), 0);
    track->_setName("Bass & <Drums> \"live\"");
    track->_setGain(0.7f);
    track->_setPan(-0.3f);
    track->_setMuted(true);
    track->_setDuckingTrack(true);
    ASSERT_GE(track->TextMarkers()->_insertMarker(50, "cue"), 0);
    ASSERT_GE(track->VolMarkers()->_addMarker(400, 0.5f, 0), 0);
    ASSERT_GE(track->PanMarkers()->_addMarker(600, 1.5f, 0), 0);

    const QByteArray xml = markertest::xmlOf(*track);
    ref_ptr<TrackDoc> copy(new TrackDoc);
    TrackEvents log(copy.get());
    readTrack(*copy, xml);

    EXPECT_EQ(copy->uid, track->uid);
    EXPECT_EQ(copy->Name(), track->Name());
    EXPECT_EQ(copy->Gain(), 0.7f);
    EXPECT_EQ(copy->Pan(), -0.3f);
    EXPECT_TRUE(copy->Muted());
    EXPECT_FALSE(copy->Solo());
    EXPECT_TRUE(copy->DuckingTrack());
    EXPECT_EQ(copy->Length(), track->Length());
    EXPECT_EQ(copy->Channels(), 2);
    ASSERT_EQ(copy->childCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        const ClipData& x = *track->Clip(i);
        const ClipData& y = *copy->Clip(i);
        EXPECT_TRUE(y.clip->equals(x.clip)) << i;
        EXPECT_EQ(y.clip->uid, x.clip->uid) << i;
        EXPECT_EQ(y.Locator, x.Locator) << i;
        EXPECT_EQ(y.DuckMaster, x.DuckMaster) << i;
        EXPECT_EQ(y.Frozen, x.Frozen) << i;
        EXPECT_EQ(y.fadeinLen, x.fadeinLen) << i;
        EXPECT_EQ(y.fadeinStretchVer, x.fadeinStretchVer) << i;
        EXPECT_EQ(y.fadeinStretchHor, x.fadeinStretchHor) << i;
        EXPECT_EQ(y.fadeoutLen, x.fadeoutLen) << i;
        EXPECT_EQ(y.fadeoutStretchVer, x.fadeoutStretchVer) << i;
        EXPECT_EQ(y.fadeoutStretchHor, x.fadeoutStretchHor) << i;
        EXPECT_EQ(y.duckDepth, x.duckDepth) << i;
        EXPECT_EQ(y.duckinStart, x.duckinStart) << i;
        EXPECT_EQ(y.duckinLength, x.duckinLength) << i;
        EXPECT_EQ(y.duckinStretchVer, x.duckinStretchVer) << i;
        EXPECT_EQ(y.duckinStretchHor, x.duckinStretchHor) << i;
        EXPECT_EQ(y.duckoutEnd, x.duckoutEnd) << i;
        EXPECT_EQ(y.duckoutLength, x.duckoutLength) << i;
        EXPECT_EQ(y.duckoutStretchVer, x.duckoutStretchVer) << i;
        EXPECT_EQ(y.duckoutStretchHor, x.duckoutStretchHor) << i;
    }
    EXPECT_TRUE(copy->TextMarkers()->equals(track->TextMarkers()));
    EXPECT_TRUE(copy->VolMarkers()->equals(track->VolMarkers()));
    EXPECT_TRUE(copy->PanMarkers()->equals(track->PanMarkers()));
    // Reading adds entries without sending "added" events.
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "added 0"), 0);

    // The copy sounds like the original.
    cliptest::Frames x(1000, 2, 0.0f);
    cliptest::Frames y(1000, 2, 0.0f);
    ASSERT_EQ(track->readEx(0, 1000, &x.buffer, 0), 1000);
    ASSERT_EQ(copy->readEx(0, 1000, &y.buffer, 0), 1000);
    for (int32_t t = 0; t < 1000; t += 37)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(y.at(c, t), x.at(c, t)) << c << " " << t;

    // Values written in the table's order, each clip's element inside.
    const int at = int(xml.indexOf("<ClipData>"));
    ASSERT_GE(at, 0);
    const QByteArray entry = xml.mid(at, xml.indexOf("</ClipData>", at) - at);
    int last = -1;
    for (const char* name : {"<Locator>", "<DuckMaster>", "<Frozen>", "<fadeinLen>", "<fadeinStretchVer>",
                             "<fadeinStretchHor>", "<fadeoutLen>", "<fadeoutStretchVer>", "<fadeoutStretchHor>",
                             "<duckDepth>", "<duckinStart>", "<duckinLength>", "<duckinStretchVer>",
                             "<duckinStretchHor>", "<duckoutEnd>", "<duckoutLength>", "<duckoutStretchVer>",
                             "<duckoutStretchHor>", "<Clip>"}) {
        const int pos = int(entry.indexOf(name));
        EXPECT_GT(pos, last) << name;
        last = pos;
    }
}

// Each entry that cannot be placed is skipped. These include entries with no clip, the one with
// only an unknown element, and those with a start below 0. The 2147483600 entry is skipped too,
// because 2147483600 + 100 passes INT32_MAX. Only the entry at 30 is kept, so the length is 30 +
// 100 = 130.
TEST_F(TrackDocTest, XmlReadingSkipsEntriesItCannotPlace)
{
    registerClipCreators();
    ref_ptr<ClipDoc> clip = constantClip(100, 1.0f);
    clip->_setTitle("kept");
    ref_ptr<ClipDoc> other = constantClip(100, 1.0f);
    other->_setTitle("replaced");
    // The clip's own element is cut out of its written XML, from "<Clip>" to the end, so it can be
    // nested inside the hand-written entries.
    const QByteArray clipXml = markertest::xmlOf(*clip).mid(int(markertest::xmlOf(*clip).indexOf("<Clip>")));
    const QByteArray otherXml = markertest::xmlOf(*other).mid(int(markertest::xmlOf(*other).indexOf("<Clip>")));
    const QByteArray xml = "<Track>\n<name>T</name>\n"
                           "<ClipData><Locator>10</Locator></ClipData>\n"                       // no clip
                           "<ClipData><Locator>20</Locator><Unknown/></ClipData>\n"             // unknown element
                           "<ClipData><Locator>-5</Locator>" + clipXml + "</ClipData>\n"        // before 0
                           "<ClipData><Locator>2147483600</Locator>" + clipXml + "</ClipData>\n" // past the limit
                           "<ClipData><Locator>30</Locator>" + otherXml + clipXml + "</ClipData>\n"
                           "</Track>\n";
    ref_ptr<TrackDoc> track(new TrackDoc);
    readTrack(*track, xml);
    ASSERT_EQ(track->childCount(), 1);
    EXPECT_EQ(track->Clip(0)->Locator, 30);
    // The entry holds two clip elements, and the one read last replaces the first.
    EXPECT_EQ(track->Clip(0)->clip->Title(), "kept"); // the later clip element wins
    EXPECT_EQ(track->Clip(0)->fadeinLen, 1.0f);         // missing values keep their defaults
    EXPECT_EQ(track->Length(), 130);
    EXPECT_EQ(track->Name(), "T");
}

} // namespace trackdoc_test
