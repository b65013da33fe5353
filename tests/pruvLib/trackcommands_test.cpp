// Track commands: the value setters, adding and removing tracks, their
// codes and events, and their travel through a command log.

#include <gtest/gtest.h>

#include <functional>

#include "commandtestsupport.h"

namespace trackcommands_test {

using namespace commandtest;

namespace {

// Counts the value events of a track.
class TrackEvents : public Observer {
public:
    // Attaches on construction and detaches on destruction. Each test declares it after the
    // track's ref_ptr, so it is destroyed first and detaches from a track that still exists.
    explicit TrackEvents(TrackDoc* track) : track(track) { track->attach(this); }
    ~TrackEvents() { track->detach(this); }
    // Counts only the five value event classes and ignores every other event. It always returns 0.
    ErrorCode handle(ObservedSubject*, Event* event) override
    {
        if (dynamic_cast<TrackGainChangedEvent*>(event) || dynamic_cast<TrackPanChangedEvent*>(event) ||
            dynamic_cast<TrackNameChangedEvent*>(event) || dynamic_cast<TrackMuteChangedEvent*>(event) ||
            dynamic_cast<TrackSoloChangedEvent*>(event))
            ++count;
        return 0;
    }
    TrackDoc* track;
    int count = 0;
};

// One row per setter: a command setting the "new" value on a track, a
// reading of the value, its initial and new value as text.
struct Setter {
    const char* name;
    std::function<std::unique_ptr<Command>(ref_ptr<TrackDoc>, bool second)> make; // second: another new value
    std::function<std::string(TrackDoc&)> read;
    const char* initial;
    const char* changed;
};

// Mute and solo ignore second and always set true; gain, pan and name use it. The expected texts
// come from std::to_string, which prints six decimals, so 1.0f reads "1.000000".
const Setter kSetters[] = {
    {"mute", [](ref_ptr<TrackDoc> t, bool) { return std::make_unique<MuteTrackCommand>(t, true); },
     [](TrackDoc& t) { return std::string(t.Muted() ? "on" : "off"); }, "off", "on"},
    {"solo", [](ref_ptr<TrackDoc> t, bool) { return std::make_unique<SetTrackSoloCommand>(t, true); },
     [](TrackDoc& t) { return std::string(t.Solo() ? "on" : "off"); }, "off", "on"},
    {"gain", [](ref_ptr<TrackDoc> t, bool s) { return std::make_unique<SetTrackGainCommand>(t, s ? 0.25f : 0.5f); },
     [](TrackDoc& t) { return std::to_string(t.Gain()); }, "1.000000", "0.500000"},
    {"pan", [](ref_ptr<TrackDoc> t, bool s) { return std::make_unique<SetTrackPanCommand>(t, s ? 0.5f : -0.5f); },
     [](TrackDoc& t) { return std::to_string(t.Pan()); }, "0.000000", "-0.500000"},
    {"name", [](ref_ptr<TrackDoc> t, bool s) { return std::make_unique<SetTrackNameCommand>(t, s ? "B" : "A"); },
     [](TrackDoc& t) { return t.Name().toStdString(); }, "", "A"},
};

TEST(TrackSetters, ExecuteUndoEventsAndMissingTargets)
{
    for (const Setter& s : kSetters) {
        SCOPED_TRACE(s.name);
        ref_ptr<TrackDoc> track = makeTrack(0x10);
        TrackEvents events(track.get());
        std::unique_ptr<Command> command = s.make(track, false);
        // Execute and undo each post one event, so the count is 2.
        EXPECT_EQ(command->execute(), 0);
        EXPECT_EQ(s.read(*track), s.changed);
        EXPECT_EQ(command->undo(), 0);
        EXPECT_EQ(s.read(*track), s.initial);
        EXPECT_EQ(events.count, 2);

        // Setting the value the track has sends nothing, either way.
        std::unique_ptr<Command> again = s.make(track, false);
        ASSERT_EQ(again->execute(), 0);
        std::unique_ptr<Command> same = s.make(track, false);
        EXPECT_EQ(same->execute(), 0);
        EXPECT_EQ(same->undo(), 0);
        EXPECT_EQ(s.read(*track), s.changed);
        EXPECT_EQ(events.count, 3);

        // A null target fails with InvalidArgument. The merge and independence queries still
        // answer true and false, so they do not depend on a target.
        std::unique_ptr<Command> empty = s.make(nullptr, false);
        EXPECT_EQ(empty->execute(), Err::InvalidArgument);
        EXPECT_TRUE(empty->isMergeable());
        EXPECT_FALSE(empty->isIndependentOf(command.get()));
    }
}

TEST(TrackSetters, ALaterSetterOfTheSameClassAndTrackSupersedes)
{
    for (const Setter& s : kSetters) {
        SCOPED_TRACE(s.name);
        ref_ptr<TrackDoc> track = makeTrack(0x10);
        ref_ptr<TrackDoc> other = makeTrack(0x20);
        std::unique_ptr<Command> first = s.make(track, false);
        std::unique_ptr<Command> second = s.make(track, true);
        std::unique_ptr<Command> elsewhere = s.make(other, true);
        ASSERT_EQ(first->execute(), 0);
        ASSERT_EQ(second->execute(), 0);
        EXPECT_FALSE(elsewhere->supersedes(first.get()));
        // After supersedes returns true, the second command's undo restores the value from before
        // the first command, not the first command's value.
        EXPECT_TRUE(second->supersedes(first.get()));
        EXPECT_EQ(second->undo(), 0);
        EXPECT_EQ(s.read(*track), s.initial); // from before both
    }
    // Another class on the same track does not.
    ref_ptr<TrackDoc> track = makeTrack(0x10);
    SetTrackGainCommand gain(track, 0.5f);
    SetTrackPanCommand pan(track, 0.5f);
    EXPECT_FALSE(pan.supersedes(&gain));
    // A null predecessor is never superseded.
    EXPECT_FALSE(gain.supersedes(nullptr));
}

TEST(TrackCommands, AddingAtTheCountAppendsAndBeyondItFails)
{
    FailureLog failures;
    ref_ptr<ArrangerDoc> arranger = makeArranger(2);
    CommandManager manager;
    ref_ptr<TrackDoc> added = makeTrack(0x30);
    // Index 2 equals the count, so the track is appended at the end.
    EXPECT_EQ(manager.executeCommand(std::make_unique<AddTrackCommand>(arranger, 2, added)), 0);
    EXPECT_EQ(arranger->Track(2), added);

    // Index 4 is past the count and -1 is negative; both fail and leave three tracks.
    for (int32_t index : {4, -1}) {
        EXPECT_EQ(manager.executeCommand(std::make_unique<AddTrackCommand>(arranger, index, makeTrack(0x40))),
                  Err::InvalidArgument);
    }
    EXPECT_EQ(manager.executeCommand(std::make_unique<AddTrackCommand>(nullptr, 0, makeTrack(0x40))),
              Err::InvalidArgument);
    EXPECT_EQ(arranger->trackCount(), 3);
    // Only the successful add is kept for undo.
    EXPECT_EQ(manager._undoStack.size(), 1u);
    const std::string line = "Libs/pruvLib/src/Doc/AddtrackCommand(67):AddTrackCommand::execute(): "
                             "_info.arr->_addTrack( _track, _info.trackIdx ) fails with rc=-971";
    // The failure log holds exactly two identical lines, one for each bad index; the null arranger
    // case adds none.
    EXPECT_EQ(failures.messages(), (std::vector<std::string>{line, line}));
}

TEST(TrackCommands, UndoAndRedoOfAnAddKeepTheTrackAndItsUids)
{
    ref_ptr<ArrangerDoc> arranger = makeArranger(2);
    CommandManager manager;
    ref_ptr<TrackDoc> added = makeTrack(0x30);
    ASSERT_EQ(manager.executeCommand(std::make_unique<AddTrackCommand>(arranger, 1, added)), 0);
    // Uids changed meanwhile are stamped back by the next execution.
    added->uid = fixedUid(0x99);
    added->VolMarkers()->uid = fixedUid(0x98);
    EXPECT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(arranger->trackCount(), 2);
    EXPECT_EQ(arranger->indexOfTrack(added.get()), -1);
    EXPECT_EQ(manager._redoSingle(), 0);
    EXPECT_EQ(arranger->Track(1), added);
    EXPECT_EQ(added->uid, fixedUid(0x30));
    EXPECT_EQ(added->VolMarkers()->uid, fixedUid(0x31));
    EXPECT_EQ(added->TextMarkers()->uid, fixedUid(0x32));
    EXPECT_EQ(added->PanMarkers()->uid, fixedUid(0x33)); // not the command's to set

    // An undo that finds no track keeps the command's track.
    AddTrackCommand stray(arranger, 5, makeTrack(0x50));
    EXPECT_EQ(stray.undo(), Err::NoSuchTrack);
    EXPECT_TRUE(stray._track);
}

TEST(TrackCommands, RemovingOutsideTheListFailsAndUndoPutsTheSameTrackBack)
{
    ref_ptr<ArrangerDoc> arranger = makeArranger(2);
    CommandManager manager;
    // Index 2 is one past the last track, so it fails like -1 and 7. A null arranger gives
    // InvalidArgument instead, and no failed remove reaches the undo stack.
    for (int32_t index : {2, -1, 7})
        EXPECT_EQ(removeTrack(manager, arranger, index), Err::NoSuchTrack) << index;
    EXPECT_EQ(manager.executeCommand(std::make_unique<RemoveTrackCommand>(nullptr, 0)), Err::InvalidArgument);
    EXPECT_EQ(arranger->trackCount(), 2);
    EXPECT_TRUE(manager._undoStack.empty());

    ref_ptr<TrackDoc> first = arranger->Track(0);
    ASSERT_EQ(removeTrack(manager, arranger, 0), 0);
    auto* remove = static_cast<RemoveTrackCommand*>(manager._undoStack.back().get());
    // The executed remove holds the removed track itself, and undo puts that same object back at
    // index 0.
    EXPECT_EQ(remove->_removed, first);
    EXPECT_FALSE(remove->isMergeable());
    ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(arranger->Track(0), first);
    // After the undo, the command on the redo stack no longer holds the track.
    EXPECT_FALSE(static_cast<RemoveTrackCommand*>(manager._redoStack.front().get())->_removed);
}

TEST(TrackCommands, UidsMustNameDocumentsOfTheRightClass)
{
    ref_ptr<ArrangerDoc> arranger = makeArranger(1);
    CommandManager manager;
    SetTrackGainCommand gain;
    gain._manager = &manager;
    gain._targetUid = fixedUid(0x10);
    // resolveUids fails with UnknownUid while the manager has no uid map. After the arranger
    // registers its uids, the same uid resolves to track 0.
    EXPECT_EQ(gain.resolveUids(), Err::UnknownUid); // no uid map
    manager._uidMap = std::make_unique<CommandManager::UidMap>();
    arranger->registerUids(&manager);
    EXPECT_EQ(gain.resolveUids(), 0);
    EXPECT_EQ(gain._target, arranger->Track(0));

    struct Case {
        std::function<ErrorCode(const Uid&)> resolve;
        uint32_t good;
    };
    const Case cases[] = {
        {[&](const Uid& u) { MuteTrackCommand c; c._manager = &manager; c._targetUid = u; return c.resolveUids(); },
         0x10},
        {[&](const Uid& u) { AddTrackCommand c; c._manager = &manager; c._arrangerUid = u; return c.resolveUids(); },
         0xa0},
        {[&](const Uid& u) { RemoveTrackCommand c; c._manager = &manager; c._arrangerUid = u; return c.resolveUids(); },
         0xa0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.resolve(fixedUid(c.good)), 0);
        // A registered uid of the wrong class gives the same UnknownUid as an unregistered one.
        EXPECT_EQ(c.resolve(fixedUid(0x11)), Err::UnknownUid); // a volume list
        EXPECT_EQ(c.resolve(fixedUid(0x77)), Err::UnknownUid); // nothing
    }
}

// Every track command through a log: the replay rebuilds the arranger with
// the added track's uids and every value, names escaped on the way.
TEST(TrackCommands, ALogRebuildsTracksWithTheirUidsAndValues)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tracks.log");
    ref_ptr<ArrangerDoc> arranger = makeArranger(2);
    CommandManager manager;
    ASSERT_EQ(manager.startLogging(path, arranger, false), 0);

    ref_ptr<TrackDoc> added(new TrackDoc); // fresh uids
    // Adding at 1 makes three tracks. Removing track 0 later leaves two, with the added track at
    // index 0, as the replay checks expect.
    ASSERT_EQ(manager.executeCommand(std::make_unique<AddTrackCommand>(arranger, 1, added)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<MuteTrackCommand>(added, true)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetTrackSoloCommand>(added, true)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetTrackGainCommand>(added, 0.7f)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetTrackPanCommand>(added, -0.3f)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetTrackNameCommand>(added, "<drums> & bass")), 0);
    ASSERT_EQ(removeTrack(manager, arranger, 0), 0);

    const QByteArray log = fileText(path);
    const QByteArray uid = uidText(added->uid, false);
    EXPECT_TRUE(log.contains("<MuteTrack>\n <track>" + uid + "</track>\n <mute>True</mute>\n</MuteTrack>\n"));
    EXPECT_TRUE(log.contains("<SetTrackSolo>\n <doc>" + uid + "</doc>\n <solo>True</solo>\n</SetTrackSolo>\n"));
    // In the name, "<" and "&" are written escaped while ">" is written as is.
    EXPECT_TRUE(log.contains("<SetTrackName>\n <doc>" + uid + "</doc>\n <name>&lt;drums> &amp; bass</name>\n"));
    // The AddTrack entry carries the volume and text list uids plus a nested track with its own
    // uid. Muted is False there because the mute comes after the add.
    EXPECT_TRUE(log.contains("<AddTrack>\n <arranger>a0:0:0:0</arranger>\n <idx>1</idx>\n <uid>" + uid +
                             "</uid>\n <vmlist>" + uidText(added->VolMarkers()->uid, false) + "</vmlist>\n <tmlist>" +
                             uidText(added->TextMarkers()->uid, false) + "</tmlist>\n <track>\n  <uid>" + uid +
                             "</uid>\n  <muted>False</muted>\n"));

    CommandManager replaying;
    ref_ptr<ArrangerDoc> replayed(new ArrangerDoc);
    ASSERT_EQ(replayInto(replaying, path, replayed), 0);
    ASSERT_EQ(replayed->trackCount(), 2);
    const ref_ptr<TrackDoc> track = replayed->Track(0);
    EXPECT_EQ(track->uid, added->uid);
    EXPECT_EQ(track->VolMarkers()->uid, added->VolMarkers()->uid);
    EXPECT_EQ(track->TextMarkers()->uid, added->TextMarkers()->uid);
    EXPECT_TRUE(track->Muted());
    EXPECT_TRUE(track->Solo());
    EXPECT_EQ(track->Gain(), 0.7f);
    EXPECT_EQ(track->Pan(), -0.3f);
    EXPECT_EQ(track->Name(), "<drums> & bass");
    EXPECT_EQ(markertest::xmlOf(*replayed), markertest::xmlOf(*arranger));
}

// An added track is logged as it was when it was added, even when its entry
// is written after later commands changed it.
TEST(TrackCommands, AnAddWrittenLateShowsTheTrackAsAdded)
{
    CloseAfterFlush reopen(true);
    QTemporaryDir dir;
    const QString path = dir.filePath("late.log");
    ref_ptr<ArrangerDoc> arranger = makeArranger(1);
    CommandManager manager;
    ASSERT_EQ(manager.startLogging(path, arranger, false), 0);
    BlockedLog blocked(path);
    // While the log is blocked, the add and the rename leave _loggedCount at 0. The next command
    // after unblocking brings it to 3, so all three entries are written only then.
    ASSERT_TRUE(blocked.blocked());

    ref_ptr<TrackDoc> added = makeTrack(0x30);
    ASSERT_EQ(manager.executeCommand(std::make_unique<AddTrackCommand>(arranger, 1, added)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetTrackNameCommand>(added, "later")), 0);
    ASSERT_EQ(manager._loggedCount, 0);
    ASSERT_TRUE(blocked.unblock());
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetTrackGainCommand>(added, 0.5f)), 0);
    EXPECT_EQ(manager._loggedCount, 3);
    // The two undos reverse the gain and then the name, leaving the track unnamed. The replay must
    // still match the live arranger.
    ASSERT_EQ(manager._undoSingle(), 0);
    ASSERT_EQ(manager._undoSingle(), 0); // the name again
    EXPECT_EQ(added->Name(), "");

    EXPECT_EQ(replayedXml(path), markertest::xmlOf(*arranger));
}

} // namespace

} // namespace trackcommands_test
