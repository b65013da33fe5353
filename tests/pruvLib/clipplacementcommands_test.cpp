// Clip placement commands: adding, moving and removing clips on tracks,
// with their entry settings, merging, failures and log travel.

#include <gtest/gtest.h>

#include "clipcommandtestsupport.h"

namespace clipplacementcommands_test {

using namespace commandtest;
using namespace clipcommandtest;

namespace {

class ClipPlacement : public ::testing::Test {
protected:
    void SetUp() override { registerClipTypes(); }

    // Members are initialised in declaration order, so the arranger exists before tracks a, b and
    // c are taken from it.
    ref_ptr<ArrangerDoc> arranger = makeArranger(3);
    ref_ptr<TrackDoc> a = arranger->Track(0);
    ref_ptr<TrackDoc> b = arranger->Track(1);
    ref_ptr<TrackDoc> c = arranger->Track(2);
    cliptest::MemoryFiles files;
    CommandManager manager;
};

TEST_F(ClipPlacement, AddingRefusesLocatorsThatDoNotFitAndLeavesTheTrack)
{
    ref_ptr<ClipDoc> clip = clipOfLength(files, 100, 0x100);
    const QByteArray before = markertest::xmlOf(*a);
    // A locator from 2^31 on is negative on the track; an end beyond
    // 2147483646 does not fit.
    for (uint32_t locator : {2147483648u, 4294967295u, 2147483647u - 100u, 2147483647u - 1u}) {
        EXPECT_EQ(manager.executeCommand(std::make_unique<AddClipCommand>(a, clip, locator)), Err::OutOfRange)
            << locator;
    }
    // Every refused add leaves the track exactly as it was.
    EXPECT_EQ(markertest::xmlOf(*a), before);
    // 2147483546 + 100 = 2147483646, the largest end that fits.
    EXPECT_EQ(manager.executeCommand(std::make_unique<AddClipCommand>(a, clip, 2147483646u - 100u)), 0);
    EXPECT_EQ(manager.executeCommand(std::make_unique<AddClipCommand>(nullptr, clip, 0)), Err::InvalidArgument);
    EXPECT_EQ(manager.executeCommand(std::make_unique<AddClipCommand>(a, nullptr, 0)), Err::InvalidArgument);
    // Only the single successful add is on the undo stack, and the null-argument adds are refused
    // as invalid.
    EXPECT_EQ(manager._undoStack.size(), 1u);
}

TEST_F(ClipPlacement, AnAddUndoneAndRedoneBringsTheSameClipBackWithADefaultEntry)
{
    ref_ptr<ClipDoc> clip = makeClip(0x100);
    ASSERT_EQ(manager.executeCommand(std::make_unique<AddClipCommand>(a, clip, 500)), 0);
    const std::string defaults = settingsOf(*a->Clip(0));
    // Every entry setting is changed directly so that redo can be shown not to bring these values
    // back.
    setEverySetting(*a, clip.get());
    auto* add = static_cast<AddClipCommand*>(manager._undoStack.back().get());
    EXPECT_FALSE(add->_request.clip); // the track holds it now
    // Undo takes the clip off the track, and the command holds the clip again.
    ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(a->childCount(), 0);
    EXPECT_EQ(add->_request.clip, clip);
    ASSERT_EQ(manager._redoSingle(), 0);
    ASSERT_EQ(a->childCount(), 1);
    EXPECT_EQ(a->Clip(0)->clip, clip);
    EXPECT_EQ(a->Clip(0)->Locator, 500);
    // Redo adds the same clip object at the same locator, but its entry settings are the defaults,
    // not the values changed before the undo.
    EXPECT_EQ(settingsOf(*a->Clip(0)), defaults);

    // Gone from the track meanwhile: nothing to take off.
    ASSERT_NE(a->_removeClip(0), nullptr);
    // Removing the clip directly leaves undo nothing to take off, and undo reports that the clip
    // is missing.
    EXPECT_EQ(manager._undoSingle(), Err::NoSuchClip);
}

TEST_F(ClipPlacement, MovesKeepTheEntrySettingsWithinATrackAndAcrossTracks)
{
    ref_ptr<ClipDoc> first = makeClip(0x100);
    ref_ptr<ClipDoc> second = makeClip(0x110);
    ASSERT_EQ(a->_addClip(first, 100), 0);
    ASSERT_EQ(a->_addClip(second, 200), 0);
    setEverySetting(*a, first.get());
    const std::string settings = settingsOf(*a->Clip(0));
    EventRecorder events(a.get());

    // Within the track: after the second clip now, same entry.
    ASSERT_EQ(manager.executeCommand(std::make_unique<MoveClipCommand>(a, a, first, 300)), 0);
    EXPECT_EQ(events.count<ClipMovedEvent>(), 1);
    EXPECT_EQ(a->indexOfClip(first.get()), 1);
    EXPECT_EQ(settingsOf(*a->Clip(1)), settings);

    // To another track: the destination entry takes every setting.
    ASSERT_EQ(manager.executeCommand(std::make_unique<MoveClipCommand>(a, b, first, 50)), 0);
    EXPECT_EQ(a->indexOfClip(first.get()), -1);
    ASSERT_EQ(b->indexOfClip(first.get()), 0);
    EXPECT_EQ(b->Clip(0)->Locator, 50);
    EXPECT_EQ(settingsOf(*b->Clip(0)), settings);

    // Each undo restores one step: first to track a at 300 (index 1) with the same settings, then
    // to the original locator 100 at index 0.
    ASSERT_EQ(manager._undoSingle(), 0);
    ASSERT_EQ(a->indexOfClip(first.get()), 1);
    EXPECT_EQ(a->Clip(1)->Locator, 300);
    EXPECT_EQ(settingsOf(*a->Clip(1)), settings);
    ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(a->Clip(0)->clip, first);
    EXPECT_EQ(a->Clip(0)->Locator, 100);
}

TEST_F(ClipPlacement, MovesOfAClipNotOnItsSourceTrackFail)
{
    ref_ptr<ClipDoc> clip = makeClip(0x100);
    ASSERT_EQ(b->_addClip(clip, 0), 0);
    // The clip lies on b, so a move from a is refused, and so is a move to a null track.
    EXPECT_EQ(manager.executeCommand(std::make_unique<MoveClipCommand>(a, c, clip, 10)), Err::InvalidArgument);
    EXPECT_EQ(manager.executeCommand(std::make_unique<MoveClipCommand>(b, nullptr, clip, 10)), Err::InvalidArgument);
    MoveClipCommand stray(a, b, clip, 10); // never executed: the clip is not on b's
    // Undo looks for the clip on the destination track. After the destination is redirected to c,
    // where the clip is not, undo fails and the clip on b stays at locator 0.
    stray._toTrack = c;
    EXPECT_EQ(stray.undo(), Err::InvalidArgument);
    EXPECT_EQ(b->Clip(0)->Locator, 0);
}

// A failing add leaves both tracks and writes one failure line, in execute
// and in undo alike.
TEST_F(ClipPlacement, AFailedAddOfAMoveChangesNothingAndIsLogged)
{
    FailureLog failures;
    ref_ptr<ClipDoc> clip = clipOfLength(files, 100, 0x100);
    ASSERT_EQ(a->_addClip(clip, 10), 0);
    setEverySetting(*a, clip.get());
    const QByteArray before = markertest::xmlOf(*arranger);
    // The clip is 100 long, so 2147483600 + 100 = 2147483700 does not fit on b. The whole move is
    // refused and the clip stays on a with its settings.
    EXPECT_EQ(manager.executeCommand(std::make_unique<MoveClipCommand>(a, b, clip, 2147483600u)), Err::OutOfRange);
    EXPECT_EQ(markertest::xmlOf(*arranger), before);

    // The way back fails once the old locator no longer fits.
    ASSERT_EQ(manager.executeCommand(std::make_unique<MoveClipCommand>(a, b, clip, 20)), 0);
    auto* move = static_cast<MoveClipCommand*>(manager._undoStack.back().get());
    // The recorded way back is changed to a locator that cannot fit, so adding the clip back to a
    // fails.
    move->_undoInfo.pos = 2147483600u;
    const QByteArray moved = markertest::xmlOf(*arranger);
    EXPECT_EQ(manager._undoSingle(), Err::OutOfRange);
    EXPECT_EQ(markertest::xmlOf(*arranger), moved);
    // Both failures are recorded, one line from execute and one from undo, in that order.
    EXPECT_EQ(failures.messages(),
              (std::vector<std::string>{
                  "Libs/pruvLib/src/Doc/MoveClipCommand(60):MoveClipCommand::execute(): _toTrack->_addClip( _clip, "
                  "_execInfo.pos ) fails with rc=-988",
                  "Libs/pruvLib/src/Doc/MoveClipCommand(103):MoveClipCommand::undo(): _track->_addClip( _clip, "
                  "_undoInfo.pos ) fails with rc=-988"}));
}

TEST_F(ClipPlacement, TwoMovesOfOneClipInAGroupBecomeOneThatUndoesToTheFirstPlace)
{
    ref_ptr<ClipDoc> clip = makeClip(0x100);
    ASSERT_EQ(a->_addClip(clip, 70), 0);
    setEverySetting(*a, clip.get());
    const std::string settings = settingsOf(*a->Clip(0));
    ASSERT_EQ(manager.startGroup("moves"), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<MoveClipCommand>(a, b, clip, 80)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<MoveClipCommand>(b, c, clip, 90)), 0);
    // The second move begins where the first one ended (track b), so it merged into the first. The
    // combined move keeps track a as its source and 70 as the locator to return to.
    ASSERT_EQ(manager._undoStack.size(), 2u); // the group's start and one move
    auto* move = static_cast<MoveClipCommand*>(manager._undoStack.back().get());
    EXPECT_EQ(move->_track, a);
    EXPECT_EQ(move->_undoInfo.pos, 70u);
    ASSERT_EQ(manager.endGroup(), 0);
    EXPECT_EQ(c->Clip(0)->Locator, 90);

    // The first undo takes back the group's end. The second undoes the merged move, which goes
    // straight from c to a without passing through b.
    ASSERT_EQ(manager._undoSingle(), 0); // the group's end
    ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(b->childCount(), 0);
    EXPECT_EQ(c->childCount(), 0);
    ASSERT_EQ(a->indexOfClip(clip.get()), 0);
    EXPECT_EQ(a->Clip(0)->Locator, 70);
    EXPECT_EQ(settingsOf(*a->Clip(0)), settings);
}

TEST_F(ClipPlacement, MovesOfDifferentClipsNeitherSupersedeNorDependOnEachOther)
{
    ref_ptr<ClipDoc> one = makeClip(0x100);
    ref_ptr<ClipDoc> two = makeClip(0x110);
    MoveClipCommand first(a, b, one, 10);
    MoveClipCommand second(b, c, two, 10);
    MoveClipCommand again(b, c, one, 10);
    RemoveClipCommand remove(b, two);
    EXPECT_FALSE(second.supersedes(&first));
    EXPECT_FALSE(first.supersedes(&second));
    EXPECT_TRUE(second.isIndependentOf(&first));
    EXPECT_TRUE(first.isIndependentOf(&second));
    // A move of the same clip, or another command, is a dependency.
    EXPECT_FALSE(again.isIndependentOf(&first));
    EXPECT_FALSE(first.isIndependentOf(&remove));
    // A move from elsewhere than the earlier one's destination stays apart.
    MoveClipCommand fromA(a, c, one, 10);
    // Supersession needs the later move to start on the earlier move's destination. fromA starts
    // on a, not on b, while again starts on b.
    EXPECT_FALSE(fromA.supersedes(&first));
    EXPECT_TRUE(again.supersedes(&first));
}

TEST_F(ClipPlacement, RemovingAClipNotOnTheTrackFailsAndUndoRestoresEverySetting)
{
    ref_ptr<ClipDoc> clip = makeClip(0x100);
    ref_ptr<ClipDoc> later = makeClip(0x110);
    ASSERT_EQ(a->_addClip(clip, 400), 0);
    ASSERT_EQ(a->_addClip(later, 500), 0);
    setEverySetting(*a, clip.get());
    const std::string settings = settingsOf(*a->Clip(0));
    const QByteArray before = markertest::xmlOf(*arranger);

    // The clip is on a, not on b, so this removal fails as a missing clip. A null clip is refused
    // as an invalid argument. Neither attempt changes the arranger.
    EXPECT_EQ(manager.executeCommand(std::make_unique<RemoveClipCommand>(b, clip)), Err::NoSuchClip);
    EXPECT_EQ(manager.executeCommand(std::make_unique<RemoveClipCommand>(b, nullptr)), Err::InvalidArgument);
    EXPECT_EQ(markertest::xmlOf(*arranger), before);

    ASSERT_EQ(manager.executeCommand(std::make_unique<RemoveClipCommand>(a, clip)), 0);
    EXPECT_EQ(a->indexOfClip(clip.get()), -1);
    // Another clip placed before it meanwhile: undo places it by locator.
    ASSERT_EQ(a->_addClip(makeClip(0x120), 0), 0);
    // Undo inserts the clip by locator, not by its old index. Locator 400 lies between the new
    // clip at 0 and the later clip at 500, so the clip ends at index 1 with its settings back.
    ASSERT_EQ(manager._undoSingle(), 0);
    ASSERT_EQ(a->indexOfClip(clip.get()), 1);
    EXPECT_EQ(a->Clip(1)->Locator, 400);
    EXPECT_EQ(settingsOf(*a->Clip(1)), settings);
    auto* remove = static_cast<RemoveClipCommand*>(manager._redoStack.front().get());
    // After undo the clip is on the track again, so the command on the redo stack no longer holds
    // it.
    EXPECT_FALSE(remove->_undoInfo.clip);
}

// An added clip is logged as it was when it was added, even when its entry
// is written after later commands changed it (the log could not be opened
// meanwhile): replaying those commands on the final clip would be refused.
TEST_F(ClipPlacement, AnAddWrittenLateShowsTheClipAsAdded)
{
    // While the log file is blocked, the first four commands cannot be written, and the logged
    // count stays at 0.
    CloseAfterFlush reopen(true);
    QTemporaryDir dir;
    const QString path = dir.filePath("late.log");
    ASSERT_EQ(manager.startLogging(path, arranger, false), 0);
    BlockedLog blocked(path);
    ASSERT_TRUE(blocked.blocked());
    ref_ptr<ClipDoc> clip = clipOfLength(files, 1000, 0x100);
    ASSERT_EQ(manager.executeCommand(std::make_unique<AddClipCommand>(a, clip, 0)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeinPositionCommand>(clip, 500)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeinLengthCommand>(clip, 500)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeinPositionCommand>(clip, 0)), 0);
    ASSERT_EQ(manager._loggedCount, 0);
    ASSERT_TRUE(blocked.unblock());
    // This command, the first after unblocking, flushes all five entries. If the add were written
    // with the final clip (position 0, length 1000), replaying SetFadeinPosition 500 would give
    // 500 + 1000 > 1000 and be refused.
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeinLengthCommand>(clip, 1000)), 0);
    EXPECT_EQ(manager._loggedCount, 5);
    EXPECT_EQ(replayedXml(path), markertest::xmlOf(*arranger));
}

// A logged "AddClip" whose clip element no creator makes, or that a creator
// makes into another kind of document, holds no clip.
TEST_F(ClipPlacement, AnAddWhoseLoggedElementMakesNoClipFailsWithoutClip)
{
    // This creator builds a TrackDoc instead of a clip, so the element yields a document of the
    // wrong kind.
    registerDocumentType("NotAClip", [](const Zel::Q2::XmlNode*) -> ref_ptr<DocumentObject> {
        return ref_ptr<DocumentObject>(new TrackDoc);
    });
    QTemporaryDir dir;
    for (const char* name : {"Unknown", "NotAClip"}) {
        SCOPED_TRACE(name);
        const QByteArray clip = QByteArray(" <") + name + ">\n  <uid>100:0:0:0</uid>\n </" + name + ">\n";
        const QString path =
            handWrittenLog(dir, QString(name) + ".log", arranger,
                           "<AddClip>\n" + clip + " <track>10:0:0:0</track>\n <loc>5</loc>\n</AddClip>\n");
        CommandManager replaying;
        ref_ptr<ArrangerDoc> replayed(new ArrangerDoc);
        // Both cases fail as invalid arguments and add nothing to the track.
        EXPECT_EQ(replayInto(replaying, path, replayed), Err::InvalidArgument);
        EXPECT_EQ(replayed->Track(0)->childCount(), 0);
    }
    // The creator is unregistered so that later tests never see "NotAClip". The loop uses only
    // EXPECT checks, so this line is always reached.
    registerDocumentType("NotAClip", nullptr);
}

TEST_F(ClipPlacement, ALogReplaysAddsMovesAndRemovalsWithTheClipsAndTheirUids)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("placement.log");
    ASSERT_EQ(manager.startLogging(path, arranger, false), 0);
    ref_ptr<ClipDoc> clip = clipOfLength(files, 100, 0x100);
    ref_ptr<ClipDoc> sequence = makeClip<SequenceClipDoc>(0x110);
    ASSERT_EQ(manager.executeCommand(std::make_unique<AddClipCommand>(a, clip, 10)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<AddClipCommand>(b, sequence, 20)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<MoveClipCommand>(a, c, clip, 30)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<MoveClipCommand>(b, b, sequence, 40)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<RemoveClipCommand>(c, clip)), 0);
    // Undoing the removal puts the clip back on c at 30. The log must replay to that state as
    // well.
    ASSERT_EQ(manager._undoSingle(), 0);

    const QByteArray log = fileText(path);
    EXPECT_TRUE(log.contains("<AddClip>\n <Clip>\n  <uid>100:0:0:0</uid>\n"));
    EXPECT_TRUE(log.contains("</Clip>\n <track>10:0:0:0</track>\n <loc>10</loc>\n</AddClip>\n"));
    EXPECT_TRUE(log.contains("<AddClip>\n <SequenceClip>\n"));
    EXPECT_TRUE(log.contains("<MoveClip>\n <track>10:0:0:0</track>\n <clip>100:0:0:0</clip>\n <pos>30</pos>\n "
                             "<toTrack>30:0:0:0</toTrack>\n</MoveClip>\n"));
    EXPECT_TRUE(log.contains("<RemoveClip>\n <clip>100:0:0:0</clip>\n <track>30:0:0:0</track>\n</RemoveClip>\n"));

    CommandManager replaying;
    ref_ptr<ArrangerDoc> replayed(new ArrangerDoc);
    ASSERT_EQ(replayInto(replaying, path, replayed), 0);
    EXPECT_EQ(markertest::xmlOf(*replayed), markertest::xmlOf(*arranger));
    // The replayed clip on track b has the sequence-clip type, not a plain clip.
    EXPECT_TRUE(dynamic_cast<SequenceClipDoc*>(replayed->Track(1)->Clip(0)->clip.get()));

    // Without "toTrack" a logged move stays on "track".
    ref_ptr<ArrangerDoc> start = makeArranger(3);
    ASSERT_EQ(start->Track(1)->_addClip(makeClip(0x110), 20), 0);
    // This log is written by hand with a move that has no "toTrack" element. It must replay as a
    // move within track b to locator 77.
    const QString plain = handWrittenLog(
        dir, "plain.log", start, element("MoveClip", {{"track", "20:0:0:0"}, {"clip", "110:0:0:0"}, {"pos", "77"}}));
    CommandManager other;
    ref_ptr<ArrangerDoc> moved(new ArrangerDoc);
    ASSERT_EQ(replayInto(other, plain, moved), 0);
    ASSERT_EQ(moved->Track(1)->childCount(), 1);
    EXPECT_EQ(moved->Track(1)->Clip(0)->Locator, 77);
}

} // namespace

} // namespace clipplacementcommands_test
