// Track clip commands: the entry setters of a clip on a track, the track's
// ducking flag and the arranger's ducking settings.

#include <gtest/gtest.h>

#include <functional>

#include "clipcommandtestsupport.h"

namespace trackclipcommands_test {

using namespace commandtest;
using namespace clipcommandtest;

namespace {

// Track a holds the clip at locator 100 after SetUp, and track b does not hold it.
// registerClipTypes runs before the clip is added.
class TrackClips : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerClipTypes();
        ASSERT_EQ(a->_addClip(clip, 100), 0);
    }

    ref_ptr<ArrangerDoc> arranger = makeArranger(2);
    ref_ptr<TrackDoc> a = arranger->Track(0);
    ref_ptr<TrackDoc> b = arranger->Track(1);
    ref_ptr<ClipDoc> clip = makeClip(0x100);
    CommandManager manager;
};

// One row per entry setter: a command with the entry's values (same) or
// new ones, and the event the track then posts.
struct EntrySetter {
    const char* name;
    // The function receives the entry's current ClipData. With changed false it copies every
    // field, so the command sets what the entry already has; with true it replaces one field.
    std::function<std::unique_ptr<Command>(ref_ptr<TrackDoc>, ref_ptr<ClipDoc>, const ClipData&, bool changed)> make;
    std::function<int(const EventRecorder&)> events;
};

// The changed values are: fade-in length 0.5, fade-out vertical stretch 0.25, duck-in length 7,
// duck-out end 9 and depth 0.125. The two flags use n != current, so false keeps the flag and true
// flips it.
const EntrySetter kEntrySetters[] = {
    {"fade-in",
     [](auto t, auto c, const ClipData& d, bool n) {
         return std::make_unique<SetTrackClipFadeinCommand>(
             t, c, std::tuple{n ? 0.5f : d.fadeinLen, d.fadeinStretchHor, d.fadeinStretchVer});
     },
     [](const EventRecorder& e) { return e.count<TrackClipFadeinChangedEvent>(); }},
    {"fade-out",
     [](auto t, auto c, const ClipData& d, bool n) {
         return std::make_unique<SetTrackClipFadeoutCommand>(
             t, c, std::tuple{d.fadeoutLen, d.fadeoutStretchHor, n ? 0.25f : d.fadeoutStretchVer});
     },
     [](const EventRecorder& e) { return e.count<TrackClipFadeoutChangedEvent>(); }},
    {"duck-in",
     [](auto t, auto c, const ClipData& d, bool n) {
         return std::make_unique<SetTrackClipDuckinCommand>(
             t, c, std::tuple{d.duckinStart, n ? 7 : d.duckinLength, d.duckinStretchHor, d.duckinStretchVer});
     },
     [](const EventRecorder& e) { return e.count<TrackClipDuckinChangedEvent>(); }},
    {"duck-out",
     [](auto t, auto c, const ClipData& d, bool n) {
         return std::make_unique<SetTrackClipDuckoutCommand>(
             t, c, std::tuple{n ? 9 : d.duckoutEnd, d.duckoutLength, d.duckoutStretchHor, d.duckoutStretchVer});
     },
     [](const EventRecorder& e) { return e.count<TrackClipDuckoutChangedEvent>(); }},
    {"duck depth",
     [](auto t, auto c, const ClipData& d, bool n) {
         return std::make_unique<SetTrackClipDuckDepthCommand>(t, c, std::tuple{n ? 0.125f : d.duckDepth});
     },
     [](const EventRecorder& e) { return e.count<TrackClipDuckDepthChangedEvent>(); }},
    {"freeze",
     [](auto t, auto c, const ClipData& d, bool n) {
         return std::make_unique<SetTrackFreezeClipCommand>(t, c, std::tuple{n != d.Frozen});
     },
     [](const EventRecorder& e) { return e.count<FreezeClipEvent>(); }},
    {"ducking clip",
     [](auto t, auto c, const ClipData& d, bool n) {
         return std::make_unique<SetDuckingTrackClipCommand>(t, c, std::tuple{n != d.DuckMaster});
     },
     [](const EventRecorder& e) { return e.count<DuckingClipEvent>(); }},
};

TEST_F(TrackClips, EntrySettersAnnounceOnlyChangesAndFindTheEntryByItsClip)
{
    for (const EntrySetter& s : kEntrySetters) {
        SCOPED_TRACE(s.name);
        EventRecorder events(a.get());
        const std::string before = settingsOf(*a->Clip(0));
        // A command built with the entry's own values must post no event on either execute or
        // undo.
        std::unique_ptr<Command> same = s.make(a, clip, *a->Clip(0), false);
        ASSERT_EQ(same->execute(), 0);
        ASSERT_EQ(same->undo(), 0);
        EXPECT_EQ(s.events(events), 0);

        std::unique_ptr<Command> changed = s.make(a, clip, *a->Clip(0), true);
        ASSERT_EQ(changed->execute(), 0);
        const std::string after = settingsOf(*a->Clip(0));
        EXPECT_NE(after, before);
        // A clip placed before it: undo finds the entry by its clip.
        ref_ptr<ClipDoc> earlier = makeClip(0x200);
        // Adding a clip at 0 moves the tested entry from index 0 to 1. An undo that went by a
        // stored index would restore the wrong entry, which is why the check reads index 1. The
        // count of 2 is the changed command's execute and undo.
        ASSERT_EQ(a->_addClip(earlier, 0), 0);
        ASSERT_EQ(changed->undo(), 0);
        EXPECT_EQ(settingsOf(*a->Clip(1)), before);
        EXPECT_EQ(s.events(events), 2);
        // Removes the earlier clip so the tested clip is back at index 0.
        ASSERT_TRUE(a->_removeClip(0));

        // Not on the track (or on no track): nothing changes.
        std::unique_ptr<Command> elsewhere = s.make(b, clip, *a->Clip(0), true);
        EXPECT_EQ(elsewhere->execute(), Err::InvalidArgument);
        std::unique_ptr<Command> loose = s.make(a, makeClip(0x300), *a->Clip(0), true);
        EXPECT_EQ(loose->execute(), Err::InvalidArgument);
        std::unique_ptr<Command> empty = s.make(a, nullptr, *a->Clip(0), true);
        EXPECT_EQ(empty->execute(), Err::InvalidArgument);
        // The change runs again, and then the clip is taken off the track, so undo finds no entry
        // and fails. Re-adding the clip at 100 gives an entry equal to before, which the next loop
        // row starts from.
        ASSERT_EQ(changed->execute(), 0);
        ASSERT_TRUE(a->_removeClip(0));
        EXPECT_EQ(changed->undo(), Err::InvalidArgument);
        ASSERT_EQ(a->_addClip(clip, 100), 0);
        EXPECT_EQ(settingsOf(*a->Clip(0)), before);
        // Even with a null or missing target these queries answer, and the changed command is not
        // independent of the same-value one.
        EXPECT_TRUE(changed->isMergeable());
        EXPECT_FALSE(changed->isIndependentOf(same.get()));
    }
}

TEST_F(TrackClips, DuckDepthsOfOneClipMergeOnOneTrackOnly)
{
    // The clip is now on both tracks, and track a also holds a second clip.
    ref_ptr<ClipDoc> other = makeClip(0x200);
    ASSERT_EQ(b->_addClip(clip, 0), 0);
    ASSERT_EQ(a->_addClip(other, 0), 0);
    ASSERT_EQ(manager.startGroup("depth"), 0);
    auto depth = [&](ref_ptr<TrackDoc> track, ref_ptr<ClipDoc> c, float value) {
        return manager.executeCommand(std::make_unique<SetTrackClipDuckDepthCommand>(track, c, std::tuple{value}));
    };
    // Undo-stack sizes are checked after each phase: the same clip on the same track, then another
    // track, then another clip, then another setter class.
    ASSERT_EQ(depth(a, clip, 0.1f), 0);
    ASSERT_EQ(depth(a, clip, 0.2f), 0);
    EXPECT_EQ(manager._undoStack.size(), 2u);
    ASSERT_EQ(depth(b, clip, 0.3f), 0);
    ASSERT_EQ(depth(a, other, 0.4f), 0);
    EXPECT_EQ(manager._undoStack.size(), 4u);
    // Another setter of the same clip and track does not merge either.
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetTrackFreezeClipCommand>(a, other, std::tuple{true})), 0);
    EXPECT_EQ(manager._undoStack.size(), 5u);
    ASSERT_EQ(manager.endGroup(), 0);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(manager._undoSingle(), 0);
    // Five undos take back everything in the group, so every entry on both tracks is back at a
    // depth of 0.5.
    for (TrackDoc* track : {a.get(), b.get()})
        for (int32_t i = 0; i < track->childCount(); ++i)
            EXPECT_EQ(track->Clip(i)->duckDepth, 0.5f);
}

TEST_F(TrackClips, TheTrackDuckingFlagAndTheArrangerDuckingAnnounceEveryCall)
{
    EventRecorder trackEvents(a.get());
    // Unlike the entry setters, the ducking flag posts on every call. A same-value execute and
    // undo already give 2 events.
    SetDuckingTrackCommand same(a, false);
    ASSERT_EQ(same.execute(), 0);
    ASSERT_EQ(same.undo(), 0);
    EXPECT_EQ(trackEvents.count<DuckingTrackEvent>(), 2);
    SetDuckingTrackCommand on(a, true);
    ASSERT_EQ(on.execute(), 0);
    EXPECT_TRUE(a->DuckingTrack());
    ASSERT_EQ(on.undo(), 0);
    EXPECT_FALSE(a->DuckingTrack());
    EXPECT_EQ(trackEvents.count<DuckingTrackEvent>(), 4);

    EventRecorder arrangerEvents(arranger.get());
    // The settings are read in the order on, level, length, as the checks after execute show. Undo
    // restores false, 0 and 0.
    DuckingCommand ducking(arranger, DuckingSettings{true, 0.25f, 0.75f});
    ASSERT_EQ(ducking.execute(), 0);
    EXPECT_EQ(arrangerEvents.count<DuckingChangedEvent>(), 1);
    EXPECT_TRUE(arranger->duckingOn);
    EXPECT_EQ(arranger->duckingLevel, 0.25f);
    EXPECT_EQ(arranger->duckingLength, 0.75f);
    ASSERT_EQ(ducking.undo(), 0);
    EXPECT_EQ(arrangerEvents.count<DuckingChangedEvent>(), 2);
    EXPECT_FALSE(arranger->duckingOn);
    EXPECT_EQ(arranger->duckingLevel, 0.0f);
    EXPECT_EQ(arranger->duckingLength, 0.0f);
    // These default settings equal the state after the undo, yet execute still posts, raising the
    // count to 3. A default-constructed command has no arranger and fails with InvalidArgument.
    DuckingCommand unchanged(arranger, DuckingSettings{});
    ASSERT_EQ(unchanged.execute(), 0);
    EXPECT_EQ(arrangerEvents.count<DuckingChangedEvent>(), 3);
    EXPECT_EQ(DuckingCommand().execute(), Err::InvalidArgument);
}

TEST_F(TrackClips, ALogCarriesEverySetterWithItsOwnArgumentNames)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("trackclips.log");
    ASSERT_EQ(manager.startLogging(path, arranger, false), 0);
    ASSERT_EQ(
        manager.executeCommand(std::make_unique<SetTrackClipFadeinCommand>(a, clip, std::tuple{0.5f, 0.25f, -0.25f})),
        0);
    ASSERT_EQ(
        manager.executeCommand(std::make_unique<SetTrackClipDuckinCommand>(a, clip, std::tuple{3, 4, 0.5f, 0.75f})), 0);
    ASSERT_EQ(
        manager.executeCommand(std::make_unique<SetTrackClipDuckoutCommand>(a, clip, std::tuple{5, 6, 0.5f, 0.75f})),
        0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetDuckingTrackClipCommand>(a, clip, std::tuple{true})), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetTrackFreezeClipCommand>(a, clip, std::tuple{true})), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetDuckingTrackCommand>(b, true)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<DuckingCommand>(arranger, DuckingSettings{true, 0.5f, 2.0f})), 0);

    // Each entry is checked as exact text with one-space indentation and the setter's own argument
    // names. Fade-in writes len and stretch values, duck-in writes start and len, duck-out opens
    // with end, and the two ducking commands write track where the others write doc.
    const QByteArray log = fileText(path);
    EXPECT_TRUE(
        log.contains("<SetTrackClipFadein>\n <doc>10:0:0:0</doc>\n <clip>100:0:0:0</clip>\n <len>0.5</len>\n "
                     "<stretchhor>0.25</stretchhor>\n <stretchver>-0.25</stretchver>\n</SetTrackClipFadein>\n"));
    EXPECT_TRUE(log.contains("<SetTrackClipDuckin>\n <doc>10:0:0:0</doc>\n <clip>100:0:0:0</clip>\n <start>3</start>\n "
                             "<len>4</len>\n"));
    EXPECT_TRUE(log.contains("<SetTrackClipDuckout>\n <doc>10:0:0:0</doc>\n <clip>100:0:0:0</clip>\n <end>5</end>\n"));
    EXPECT_TRUE(log.contains("<SetDuckingTrackClip>\n <track>10:0:0:0</track>\n <clip>100:0:0:0</clip>\n "
                             "<state>True</state>\n"));
    EXPECT_TRUE(
        log.contains("<SetTrackFreezeClip>\n <doc>10:0:0:0</doc>\n <clip>100:0:0:0</clip>\n <freeze>True</freeze>\n"));
    EXPECT_TRUE(log.contains("<SetDuckingTrack>\n <track>20:0:0:0</track>\n <state>True</state>\n"));
    EXPECT_TRUE(log.contains("<Ducking>\n <arranger>a0:0:0:0</arranger>\n <duckingOn>True</duckingOn>\n "
                             "<duckingLevel>0.5</duckingLevel>\n <duckingLength>2</duckingLength>\n</Ducking>\n"));
    // The replayed arranger must also equal the live one as a whole.
    EXPECT_EQ(replayedXml(path), markertest::xmlOf(*arranger));
}

} // namespace

} // namespace trackclipcommands_test
