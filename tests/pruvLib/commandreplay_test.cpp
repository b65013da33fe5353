// Replaying command logs: hand-written logs with undo, redo and group
// markers and their errors; and logs written by a manager under random
// edits, undos and redos, which must replay to the state in memory.

#include <gtest/gtest.h>

#include <random>

#include "commandtestsupport.h"
#include "qtmessages.h"

namespace commandreplay_test {

using namespace commandtest;

namespace {

// Group markers and undo/redo as the log writes them; kStart opens a group named "Edit".
const QByteArray kUndo = element("undo");
const QByteArray kRedo = element("redo");
const QByteArray kStart = element("StartGroup", {{"name", "Edit"}});
const QByteArray kEnd = element("EndGroup");
// A gain setter on uid 10:0:0:0, which makeArranger gives to track 0.
QByteArray gain(const char* value) { return gainElement("10:0:0:0", value); }

TEST(CommandReplay, HandWrittenLogs)
{
    // Each case is a log body with its expected result code, its undo stack in stackText form, its
    // group depth (checked only on success), track 0's gain, and its one expected failure-log
    // line, if any.
    struct Case {
        const char* name;
        QByteArray body; // after the snapshot
        ErrorCode code;
        const char* undoStack;
        int32_t depth;
        float gain; // of the first track afterwards
        const char* failure = nullptr;
    };
    const Case cases[] = {
        {"commands run in order", gain("0.5") + gain("0.25"), 0, "g0.5 g0.25", 0, 0.25f},
        {"the last group has no end", gain("0.5") + kStart + gain("0.25"), 0, "g0.5", 1, 0.5f},
        {"two undos remove two commands", gain("0.5") + gain("0.25") + kUndo + kUndo, 0, "", 0, 1.0f},
        {"a redo cancels its undo", gain("0.5") + kUndo + kRedo, 0, "g0.5", 0, 0.5f},
        {"an undo after a group removes the group", gain("0.5") + kStart + gain("0.25") + gain("2") + kEnd + kUndo, 0,
         "g0.5", 0, 0.5f},
        {"an invisible group goes with the step before it",
         gain("0.5") + kStart + gain("0.25") + element("EndGroup", {{"invisible", "True"}}) + kUndo, 0, "", 0, 1.0f},
        {"a cancelled group is not run",
         gain("0.5") + kStart + gain("0.25") + element("EndGroup", {{"cancel", "True"}}), 0, "g0.5", 0, 0.5f},
        {"setters in a replayed group merge", kStart + gain("0.5") + gain("0.25") + kEnd, 0, "S g0.25 E", 0, 0.25f},
        {"a log that starts with undo", kUndo + gain("0.5"), Err::BrokenCommandList, "", 0, 1.0f},
        {"a log that starts with a group end", kEnd + gain("0.5"), Err::BrokenCommandList, "", 0, 1.0f},
        {"a redo not after an undo", gain("0.5") + kRedo, Err::BrokenCommandList, "", 0, 1.0f},
        {"more undos than commands", gain("0.5") + kUndo + kUndo, Err::BrokenCommandList, "", 0, 1.0f},
        {"a cancelled end without its start", gain("0.5") + element("EndGroup", {{"cancel", "True"}}),
         Err::BrokenCommandList, "", 0, 1.0f},
        {"an element no command has", gain("0.5") + element("SetTrackVolume", {{"doc", "10:0:0:0"}}),
         Err::UnknownCommand, "", 0, 1.0f},
        {"names are compared with their case", gain("0.5") + element("settrackgain"), Err::UnknownCommand, "", 0,
         1.0f},
        {"a uid nothing registered", gain("0.5") + gainElement("ff:0:0:0", "2"), Err::UnknownUid, "g0.5", 0, 0.5f,
         "Libs/pruvLib/src/Doc/CommandManager(1015):CommandManager::_executeCommandList(): cmd->resolveUids() "
         "fails with rc=-955"},
        {"a uid of another class", gain("0.5") + gainElement("a0:0:0:0", "2"), Err::UnknownUid, "g0.5", 0, 0.5f,
         "Libs/pruvLib/src/Doc/CommandManager(1015):CommandManager::_executeCommandList(): cmd->resolveUids() "
         "fails with rc=-955"},
        {"a command that fails", gain("0.5") + element("RemoveTrack", {{"arranger", "a0:0:0:0"}, {"idx", "7"}}),
         Err::NoSuchTrack, "g0.5", 0, 0.5f,
         "Libs/pruvLib/src/Doc/CommandManager(1017):CommandManager::_executeCommandList(): executeCommand( cmd ) "
         "fails with rc=-969"},
        {"uid text that is not a uid", gain("0.5") + gainElement("zz", "2"), Err::XmlParse, "", 0, 1.0f},
        {"elements nested too deep", gain("0.5") + QByteArray("<a>").repeated(300), Err::XmlParse, "", 0, 1.0f},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("replay.log");
    // A two-track snapshot, with track uids 0x10 and 0x20, is prefixed to every body.
    const QByteArray snapshot = markertest::xmlOf(*makeArranger(2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is rewritten for each case.
        ASSERT_TRUE(writeFile(path, snapshot + c.body));
        // Fresh state for each case: failures and Qt messages go to per-case sinks, and no manager
        // or arranger is shared.
        FailureLog failures;
        QtMessages messages;
        CommandManager manager;
        ref_ptr<ArrangerDoc> arranger(new ArrangerDoc);
        EXPECT_EQ(replayInto(manager, path, arranger), c.code);
        EXPECT_EQ(stackText(manager._undoStack), c.undoStack);
        // An unparsable log is never read, so its arranger never gets the snapshot's two tracks.
        if (arranger->trackCount() == 2)
            EXPECT_EQ(arranger->Track(0)->Gain(), c.gain);
        else
            EXPECT_EQ(c.code, Err::XmlParse); // a log that cannot be parsed is not read at all
        // The uid map must be gone after every replay, failed or not.
        EXPECT_FALSE(manager._uidMap);
        if (c.code == 0) {
            EXPECT_EQ(manager._groupDepth, c.depth);
            EXPECT_EQ(manager._depthAtFlush, c.depth);
            // On success, every command left on the undo stack counts as logged.
            EXPECT_EQ(manager._loggedCount, int32_t(manager._undoStack.size()));
        }
        // Only the uid and command failures write a line, and each writes exactly one.
        EXPECT_EQ(failures.messages(),
                  c.failure ? std::vector<std::string>{c.failure} : std::vector<std::string>{});
    }
}

TEST(CommandReplay, ParseErrorsAndMissingFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.log");
    // One manager serves both cases and the missing file, so a failed replay must not spoil the
    // next one.
    CommandManager manager;
    // The message names the parser's position in the file as written (CR LF
    // line ends); the 255th <a> is the first beyond the nesting limit.
    const struct {
        QByteArray text;
        const char* message;
    } cases[] = {
        {QByteArray(), "default: ERROR: no content (line 1, column 1)\n"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<x>\r\n" + QByteArray("<a>").repeated(300),
         "default: ERROR: elements nested too deeply (line 3, column 763)\n"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(path, c.text));
        QtMessages messages;
        // lines() is shared, so it is cleared to compare only this case's message.
        QtMessages::lines().clear();
        EXPECT_EQ(replayInto(manager, path, ref_ptr<ArrangerDoc>(new ArrangerDoc)), Err::XmlParse);
        EXPECT_EQ(QtMessages::lines(), (std::vector<std::string>{c.message}));
    }
    // A missing file fails with CannotOpen before any parsing.
    EXPECT_EQ(replayInto(manager, dir.filePath("none.log"), ref_ptr<ArrangerDoc>(new ArrangerDoc)),
              Err::CannotOpen);
    EXPECT_FALSE(manager._uidMap);
}

// A replay leaves its open groups to the next log: appending cancels them.
TEST(CommandReplay, OpenGroupsOfAReplayAreCancelledWhenTheLogGoesOn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("replay.log");
    ref_ptr<ArrangerDoc> original = makeArranger(1);
    // Two groups are opened and never closed.
    ASSERT_TRUE(writeFile(path, markertest::xmlOf(*original) + gain("0.5") + kStart + kStart + gain("0.25")));
    CommandManager manager;
    ref_ptr<ArrangerDoc> arranger(new ArrangerDoc);
    ASSERT_EQ(replayInto(manager, path, arranger), 0);
    EXPECT_EQ(manager._groupDepth, 2);
    // The same log is reopened with the last argument true.
    ASSERT_EQ(manager.startLogging(path, arranger, true), 0);
    EXPECT_EQ(manager._groupDepth, 0);
    const QByteArray cancel = element("EndGroup", {{"cancel", "True"}});
    // One cancelling end is appended for each of the two open groups.
    EXPECT_TRUE(fileText(path).endsWith(gain("0.25") + cancel + cancel));
}

// Random edits with undo, redo and groups: once the open groups are closed,
// the log replays to the arranger in memory.
class RandomHistory : public ::testing::TestWithParam<std::tuple<bool, unsigned>> {};

TEST_P(RandomHistory, ReplayReachesTheStateInMemory)
{
    const auto [reopenOn, seed] = GetParam();
    // Runs the whole history with close-after-flush on or off, and restores the switch afterwards.
    CloseAfterFlush reopen(reopenOn);
    std::mt19937 random(seed);
    // A value in [0, n), drawn from the seeded generator so each run repeats.
    auto pick = [&random](int n) { return int(random() % unsigned(n)); };

    QTemporaryDir dir;
    const QString path = dir.filePath("random.log");
    ref_ptr<ArrangerDoc> arranger = makeArranger(3);
    CommandManager manager;
    ASSERT_EQ(manager.startLogging(path, arranger, false), 0);
    // Each added track takes base uid nextUid and its marker lists take nextUid + 1 to + 3.
    // Stepping by 0x10 from 0x100 keeps these apart from each other and from the arranger (0xa0)
    // and its tracks (0x10 to 0x30).
    uint32_t nextUid = 0x100;
    for (int step = 0; step < 400; ++step) {
        const int tracks = arranger->trackCount();
        // Eleven outcomes: gain setters and undos are drawn twice as often as the rest.
        switch (pick(11)) {
        case 0:
        case 1:
            if (tracks > 0)
                setGain(manager, arranger, pick(tracks), float(pick(16)) / 8.0f);
            break;
        case 2:
            if (tracks > 0)
                manager.executeCommand(std::make_unique<SetTrackNameCommand>(arranger->Track(pick(tracks)),
                                                                             QString("n%1 <&>").arg(step)));
            break;
        case 3:
            // The index may equal the track count, which adds the track at the end.
            manager.executeCommand(std::make_unique<AddTrackCommand>(arranger, pick(tracks + 1), makeTrack(nextUid)));
            nextUid += 0x10;
            break;
        case 4:
            removeTrack(manager, arranger, pick(tracks + 1)); // sometimes out of range
            break;
        case 5:
            manager.startGroup(QString("group %1").arg(step));
            break;
        case 6:
            // May run with no group open; the result is ignored, like that of the other steps.
            manager.endGroup();
            break;
        case 7:
            // Only one in three draws of this case cancels a group.
            if (pick(3) == 0)
                manager.cancelGroup();
            break;
        case 8:
        case 9:
            manager._undoSingle();
            break;
        default:
            manager._redoSingle();
            break;
        }
    }
    // replayedXml reports open groups as a failure, so every group is closed first, and each close
    // must succeed.
    while (manager._groupDepth > 0)
        ASSERT_EQ(manager.endGroup(), 0);

    EXPECT_EQ(replayedXml(path), markertest::xmlOf(*arranger));
}

// Both switch settings times eleven seeds: 22 runs.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomHistory,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 18u, 230u, 287u)));

} // namespace

} // namespace commandreplay_test
