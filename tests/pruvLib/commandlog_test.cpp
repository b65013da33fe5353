// The command log: what the manager writes (against texts written by hand),
// with the close-after-flush switch off and on; failures of the log file.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "commandtestsupport.h"

namespace commandlog_test {

using namespace commandtest;

namespace {

const QByteArray kStartEdit = element("StartGroup", {{"name", "Edit"}});
const QByteArray kEnd = element("EndGroup");
const QByteArray kCancel = element("EndGroup", {{"cancel", "True"}});

class CommandLog : public ::testing::TestWithParam<bool> {
protected:
    CommandLog() : reopen(GetParam()) {}

    // Starts a new log of the arranger; answers the snapshot's text.
    QByteArray startNewLog()
    {
        EXPECT_EQ(manager.startLogging(path, arranger, false), 0);
        return markertest::xmlOf(*arranger);
    }
    QByteArray written() const { return fileText(path); }
    ErrorCode gainTo(int track, float value) { return setGain(manager, arranger, track, value); }

    CloseAfterFlush reopen;
    QTemporaryDir dir;
    QString path = dir.filePath("edit.log");
    ref_ptr<ArrangerDoc> arranger = makeArranger(3);
    CommandManager manager;
};

TEST_P(CommandLog, AGroupIsWrittenWithMergedSettersOnce)
{
    const QByteArray snapshot = startNewLog();
    EXPECT_EQ(written(), snapshot);
    manager.startGroup("Edit");
    gainTo(0, 0.5f);
    gainTo(0, 0.25f);
    EXPECT_EQ(written(), snapshot); // pending inside the group
    removeTrack(manager, arranger, 1);
    // A command that is not mergeable writes everything pending.
    const QByteArray body = kStartEdit + gainElement("10:0:0:0", "0.25") +
                            element("RemoveTrack", {{"arranger", "a0:0:0:0"}, {"idx", "1"}});
    EXPECT_EQ(written(), snapshot + body);
    EXPECT_EQ(manager.endGroup(), 0);
    EXPECT_EQ(written(), snapshot + body + kEnd);
    EXPECT_EQ(manager._loggedCount, 4);

    // Outside groups each command is written at once.
    gainTo(1, 2.0f); // the third track, now at index 1
    EXPECT_EQ(written(), snapshot + body + kEnd + gainElement("30:0:0:0", "2"));
}

TEST_P(CommandLog, GroupsClosedInsideAnOpenGroupLeaveNoMarkers)
{
    const QByteArray snapshot = startNewLog();
    manager.startGroup("Edit");
    manager.startGroup("inner");
    gainTo(0, 0.5f);
    manager.endGroup();
    manager.startGroup("second");
    gainTo(1, 0.75f);
    manager.endGroup();
    manager.endGroup();
    EXPECT_EQ(written(),
              snapshot + kStartEdit + gainElement("10:0:0:0", "0.5") + gainElement("20:0:0:0", "0.75") + kEnd);
}

TEST_P(CommandLog, AFlushInsideAGroupDropsClosedSubgroupsAndWritesTheOpenOnesStart)
{
    const QByteArray snapshot = startNewLog();
    manager.startGroup("Edit");
    manager.startGroup("closed");
    gainTo(0, 0.5f);
    manager.endGroup();
    gainTo(1, 0.5f);
    manager.startGroup("open");
    removeTrack(manager, arranger, 2);
    EXPECT_EQ(written(), snapshot + kStartEdit + gainElement("10:0:0:0", "0.5") + gainElement("20:0:0:0", "0.5") +
                             element("StartGroup", {{"name", "open"}}) +
                             element("RemoveTrack", {{"arranger", "a0:0:0:0"}, {"idx", "2"}}));
    EXPECT_EQ(manager._depthAtFlush, 2);
}

TEST_P(CommandLog, EmptyGroupsAndDroppedHistoryWriteNothing)
{
    const QByteArray snapshot = startNewLog();
    manager.startGroup("Edit");
    manager.endGroup();
    manager.startGroup("Edit");
    gainTo(0, 0.5f);
    manager.clear();
    EXPECT_FALSE(manager._logFile);
    EXPECT_EQ(written(), snapshot);
}

TEST_P(CommandLog, CancelGroupWritesOneCancelledEndPerWrittenLevel)
{
    const QByteArray snapshot = startNewLog();
    // Nothing of the group written: nothing to cancel in the log.
    manager.startGroup("Edit");
    gainTo(0, 0.5f);
    EXPECT_EQ(manager.cancelGroup(), 0);
    EXPECT_EQ(written(), snapshot);

    // The start was written by the flush of the removal.
    manager.startGroup("Edit");
    removeTrack(manager, arranger, 0);
    gainTo(0, 0.5f);
    EXPECT_EQ(manager.cancelGroup(), 0);
    EXPECT_EQ(written(), snapshot + kStartEdit + element("RemoveTrack", {{"arranger", "a0:0:0:0"}, {"idx", "0"}}) +
                             kCancel);
    EXPECT_EQ(arranger->trackCount(), 3);
    EXPECT_EQ(arranger->Track(1)->Gain(), 1.0f);
    EXPECT_TRUE(manager._undoStack.empty());
    EXPECT_EQ(manager._loggedCount, 0);
}

TEST_P(CommandLog, AppendingCancelsTheOpenGroupsAndKeepsTheHistory)
{
    const QByteArray snapshot = startNewLog();
    manager.clear();
    manager.startGroup("a");
    manager.startGroup("b");
    gainTo(0, 0.5f);
    EXPECT_EQ(manager.startLogging(path, arranger, true), 0);
    EXPECT_EQ(written(), snapshot + kCancel + kCancel);
    EXPECT_EQ(manager._groupDepth, 0);
    EXPECT_EQ(manager._depthAtFlush, 0);
    EXPECT_EQ(stackText(manager._undoStack), "S S g0.5");

    // Appending asked for, but no file: a fresh log, the history cleared.
    const QString fresh = dir.filePath("fresh.log");
    EXPECT_EQ(manager.startLogging(fresh, arranger, true), 0);
    EXPECT_EQ(fileText(fresh), markertest::xmlOf(*arranger));
    EXPECT_TRUE(manager._undoStack.empty());
}

TEST_P(CommandLog, AFailedStartLeavesTheManagerAsItWas)
{
    FailureLog failures;
    const QByteArray snapshot = startNewLog();
    gainTo(0, 0.5f);
    CommandLogFile* before = manager._logFile.get();
    EXPECT_EQ(manager.startLogging(dir.filePath("missing/folder/x.log"), arranger, false), Err::CannotCreate);
    EXPECT_EQ(manager.startLogging(QString(), arranger, false), Err::CannotCreate);
    EXPECT_EQ(failures.messages(),
              (std::vector<std::string>{"Libs/pruvLib/src/Doc/CommandManager(652):CommandManager::startLogging(): "
                                        "logFile->create( obj, append ) fails with rc=-984"}));
    EXPECT_EQ(manager._logFile.get(), before);
    EXPECT_EQ(manager._loggedCount, 1);
    gainTo(1, 0.5f);
    EXPECT_EQ(written(), snapshot + gainElement("10:0:0:0", "0.5") + gainElement("20:0:0:0", "0.5"));
}

TEST_P(CommandLog, UnlistedCommandsAreNotWritten)
{
    struct Unlisted : SetTrackGainCommand {
        using SetTrackGainCommand::SetTrackGainCommand;
        const char* typeName() const override { return "UnlistedGainCommand"; }
    };
    const QByteArray snapshot = startNewLog();
    EXPECT_EQ(manager.executeCommand(std::make_unique<Unlisted>(arranger->Track(0), 0.5f)), 0);
    EXPECT_EQ(arranger->Track(0)->Gain(), 0.5f);
    EXPECT_EQ(written(), snapshot);
}

// Undo and redo of written commands reach the log in the reader's terms.
TEST_P(CommandLog, UndoAndRedoOfWrittenCommandsAreRecorded)
{
    const QByteArray snapshot = startNewLog();
    const QByteArray undo = element("undo");
    const QByteArray g1 = gainElement("10:0:0:0", "0.5");
    gainTo(0, 0.5f);
    EXPECT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(written(), snapshot + g1 + undo);
    EXPECT_EQ(manager._redoSingle(), 0);
    EXPECT_EQ(written(), snapshot + g1 + undo + g1); // written again
    QByteArray expected = written();

    // Undoing a written group end takes the group out of the log and makes
    // its commands pending again.
    manager.startGroup("Edit");
    gainTo(1, 0.25f);
    manager.endGroup();
    const QByteArray group = kStartEdit + gainElement("20:0:0:0", "0.25");
    EXPECT_EQ(written(), expected + group + kEnd);
    EXPECT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(manager._groupDepth, 1);
    EXPECT_EQ(manager._loggedCount, 1);
    EXPECT_EQ(written(), expected + group + kEnd + undo);
    expected = written();
    removeTrack(manager, arranger, 2); // writes the group's commands again
    const QByteArray removal = element("RemoveTrack", {{"arranger", "a0:0:0:0"}, {"idx", "2"}});
    EXPECT_EQ(written(), expected + group + removal);
    expected = written();

    // Undoing a written group start cancels it in the log.
    manager._undoSingle();
    manager._undoSingle();
    EXPECT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(manager._groupDepth, 0);
    EXPECT_EQ(written(), expected + undo + undo + kCancel);
    EXPECT_EQ(arranger->trackCount(), 3);
    EXPECT_EQ(arranger->Track(1)->Gain(), 1.0f);

    // The log replays to the state in memory.
    EXPECT_EQ(replayedXml(path), markertest::xmlOf(*arranger));
}

// With the switch on, the file is closed after each flush: a file removed
// then is made again by the next write. With it off, the writes go to the
// file that stays open.
TEST_P(CommandLog, TheSwitchClosesTheFileAfterEveryFlush)
{
    startNewLog();
    gainTo(0, 0.5f);
    ASSERT_TRUE(QFile::remove(path));
    gainTo(1, 0.5f);
    if (GetParam())
        EXPECT_EQ(written(), gainElement("20:0:0:0", "0.5"));
    else
        EXPECT_FALSE(QFile::exists(path));
}

INSTANTIATE_TEST_SUITE_P(CloseAfterFlush, CommandLog, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Closing" : "KeptOpen"; });

// A log that cannot be opened again keeps the commands pending, and the
// next flush writes them.
TEST(CommandLogReopen, ALogThatCannotBeOpenedKeepsCommandsPending)
{
    CloseAfterFlush reopen(true);
    FailureLog failures;
    QTemporaryDir dir;
    const QString path = dir.filePath("edit.log");
    ref_ptr<ArrangerDoc> arranger = makeArranger(2);
    CommandManager manager;
    ASSERT_EQ(manager.startLogging(path, arranger, false), 0);
    const QByteArray snapshot = fileText(path);

    BlockedLog blocked(path);
    ASSERT_TRUE(blocked.blocked());
    EXPECT_EQ(setGain(manager, arranger, 0, 0.5f), 0);
    EXPECT_EQ(manager._loggedCount, 0);
    EXPECT_EQ(failures.messages(),
              (std::vector<std::string>{"Libs/pruvLib/src/Doc/CommandManager(700):CommandManager::_flushCommands(): "
                                        "_logFile->writer() fails with rc=-984"}));

    ASSERT_TRUE(blocked.unblock());
    EXPECT_EQ(setGain(manager, arranger, 1, 0.25f), 0);
    EXPECT_EQ(manager._loggedCount, 2);
    EXPECT_EQ(fileText(path), snapshot + gainElement("10:0:0:0", "0.5") + gainElement("20:0:0:0", "0.25"));
}

// Cancelled group ends and undo markers of written commands wait like the
// commands while the log cannot be opened, and go out first, in order, with
// the next write: the log still replays to the state in memory.
TEST(CommandLogReopen, MarkersWaitForALogThatCannotBeOpened)
{
    CloseAfterFlush reopen(true);
    QTemporaryDir dir;
    const QString path = dir.filePath("edit.log");
    ref_ptr<ArrangerDoc> arranger = makeArranger(3);
    CommandManager manager;
    ASSERT_EQ(manager.startLogging(path, arranger, false), 0);
    const QByteArray snapshot = fileText(path);
    const QByteArray removal = element("RemoveTrack", {{"arranger", "a0:0:0:0"}, {"idx", "0"}});
    const QByteArray g1 = gainElement("10:0:0:0", "0.5");
    const QByteArray g3 = gainElement("30:0:0:0", "0.25");

    // A group whose start is written, cancelled while the log is blocked.
    manager.startGroup("Edit");
    removeTrack(manager, arranger, 0);
    ASSERT_EQ(fileText(path), snapshot + kStartEdit + removal);
    {
        BlockedLog blocked(path);
        ASSERT_TRUE(blocked.blocked());
        EXPECT_EQ(manager.cancelGroup(), 0);
        ASSERT_TRUE(blocked.unblock());
    }
    EXPECT_EQ(setGain(manager, arranger, 0, 0.5f), 0);
    EXPECT_EQ(fileText(path), snapshot + kStartEdit + removal + kCancel + g1);

    // An undo of a written command while blocked, then a redo and a new
    // command.
    {
        FailureLog failures;
        BlockedLog blocked(path);
        ASSERT_TRUE(blocked.blocked());
        EXPECT_EQ(manager._undoSingle(), 0);
        EXPECT_EQ(failures.messages(),
                  (std::vector<std::string>{"Libs/pruvLib/src/Doc/CommandManager(560):CommandManager::_undoSingle(): "
                                            "_logFile->writer() fails with rc=-984"}));
        ASSERT_TRUE(blocked.unblock());
    }
    EXPECT_EQ(manager._redoSingle(), 0);
    EXPECT_EQ(setGain(manager, arranger, 2, 0.25f), 0);
    EXPECT_EQ(fileText(path), snapshot + kStartEdit + removal + kCancel + g1 + element("undo") + g1 + g3);
    EXPECT_EQ(manager._loggedCount, 2);
    EXPECT_EQ(replayedXml(path), markertest::xmlOf(*arranger));
}

} // namespace

} // namespace commandlog_test
