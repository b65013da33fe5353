// Region commands on a clip of three regions over memory files: inserting
// to the file's end, removal and its full restore, the indexed setters with
// their merges and refusals, crossfade sides, and the failure lines.

#include <gtest/gtest.h>

#include <functional>

#include "Doc/RegionCommands.h"
#include "clipcommandtestsupport.h"

namespace regioncommands_test {

using namespace commandtest;
using namespace clipcommandtest;

namespace {

// Regions are inserted directly with _insertRegion, not through the manager, so the undo stack
// starts empty, as the refusal test relies on.
class RegionCommands : public ::testing::Test {
protected:
    // Regions 0, 1, 2: frames 0..399 of a, 100..499 of b, 100..499 of c;
    // each file has 1000 frames.
    void SetUp() override
    {
        // Each file has one channel of 1000 frames, and every sample's value equals its frame
        // index.
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            names.push_back(files.make(name, 1, 1000, [](int32_t, int32_t i) { return float(i); }));
        ASSERT_EQ(clip->_insertRegion(0, names[0], 0, 400), 0);
        ASSERT_EQ(clip->_insertRegion(1, names[1], 100, 400), 0);
        ASSERT_EQ(clip->_insertRegion(2, names[2], 100, 400), 0);
    }
    // Commands run through executeCommand, so each one that succeeds lands on the undo stack.
    ErrorCode run(std::unique_ptr<Command> command) { return manager.executeCommand(std::move(command)); }
    QByteArray xml() { return markertest::xmlOf(*clip); }
    // Counts undo-stack entries, group starts included.
    int pendingCommands() const { return int(manager._undoStack.size()); }

    cliptest::MemoryFiles files;
    std::vector<QString> names;
    ref_ptr<ClipDoc> clip = makeClip(0x100);
    CommandManager manager;
};

TEST_F(RegionCommands, AnAddOfLengthMinusOneRunsToTheFileEndAndKeepsTheActualLength)
{
    // A length of -1 runs to the file's end: 1000 - 200 = 800 frames, which makes the clip 1200 +
    // 800 = 2000.
    auto add = std::make_unique<AddRegionCommand>(clip, 1, names[0], 200, -1);
    AddRegionCommand* command = add.get();
    ASSERT_EQ(run(std::move(add)), 0);
    EXPECT_EQ(clip->Region(1)->Firstsample, 200);
    EXPECT_EQ(clip->Region(1)->Length, 800);
    // The command keeps the actual length it found, so a redo does not look up the end of the file
    // again.
    EXPECT_EQ(command->_execInfo.length, 800);
    EXPECT_EQ(clip->Length(), 2000);
    // A redo inserts the same region, now by its length.
    ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(clip->RegionCount(), 3);
    ASSERT_EQ(manager._redoSingle(), 0);
    EXPECT_EQ(clip->Region(1)->Length, 800);
}

TEST_F(RegionCommands, AnAddAtTheCountAppendsAndPastItFailsLoggedWithTheClipUnchanged)
{
    FailureLog failures;
    // Index 3 equals the region count and appends, while index 5 is past the end and is refused.
    ASSERT_EQ(run(std::make_unique<AddRegionCommand>(clip, 3, names[1], 0, 100)), 0);
    EXPECT_EQ(clip->RegionCount(), 4);
    EXPECT_EQ(clip->Region(3)->Length, 100);
    const QByteArray before = xml();
    EXPECT_EQ(run(std::make_unique<AddRegionCommand>(clip, 5, names[1], 0, 100)), Err::InvalidArgument);
    EXPECT_EQ(xml(), before);
    EXPECT_EQ(pendingCommands(), 1);
    // The exact failure line includes the source file, line and expression, so moving that call in
    // the command's source breaks this check.
    EXPECT_EQ(failures.messages(),
              std::vector<std::string>{
                  "Libs/pruvLib/src/Doc/AddRegionCommand(47):AddRegionCommand::execute(): _clip->_insertRegion( _idx, "
                  "_execInfo.filename, _execInfo.firstsample, _execInfo.length ) fails with rc=-971"});
    // Undo removes the region at the index.
    ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(clip->RegionCount(), 3);
    // Three regions of 400 frames each: 1200.
    EXPECT_EQ(clip->Length(), 1200);
}

TEST_F(RegionCommands, UndoingARemovalRestoresEveryValueOfTheRegionInItsPlace)
{
    // Every region value is set before the removal, and the clone taken before removal is the
    // reference for the restore.
    ASSERT_EQ(clip->_setRegionXFade(1, 50, 100, 1.0, 0.25, -0.5), 0);
    ASSERT_EQ(clip->_setRegionGain(1, 0.5f), 0);
    ASSERT_EQ(clip->_setRegionPitch(1, 1.5f), 0);
    ASSERT_EQ(clip->_setRegionReverse(1, true), 0);
    const QByteArray before = xml();
    std::unique_ptr<Region> region(clip->Region(1)->clone());

    ASSERT_EQ(run(std::make_unique<RemoveRegionCommand>(clip, 1)), 0);
    EXPECT_EQ(clip->RegionCount(), 2);
    ASSERT_EQ(manager._undoSingle(), 0);
    ASSERT_EQ(clip->RegionCount(), 3);
    const Region& back = *clip->Region(1);
    EXPECT_TRUE(back.equals(region.get()));
    EXPECT_EQ(back.XFade_rightLength, 100);
    EXPECT_EQ(back.XFade_leftLength, 50);
    EXPECT_EQ(back.XFade_EqualPower, 1.0);
    EXPECT_EQ(back.Gain, 0.5f);
    EXPECT_EQ(back.Pitch, 1.5f);
    EXPECT_TRUE(back.Reverse);
    EXPECT_EQ(xml(), before);
}

TEST_F(RegionCommands, ARestoreThatFailsPartWayTakesTheRegionOutAgain)
{
    ASSERT_EQ(run(std::make_unique<RemoveRegionCommand>(clip, 1)), 0);
    auto* remove = static_cast<RemoveRegionCommand*>(manager._undoStack.back().get());
    // Sets the stored crossfade length beyond what the file has left, so the restore in undo fails
    // partway through.
    remove->_removed.xfade.inLength = 5000; // more than its file has after it
    const QByteArray removed = xml();
    EXPECT_EQ(manager._undoSingle(), Err::FadesDontFit);
    // The region that was partly reinserted is taken out again, and the command stays on the
    // stack.
    EXPECT_EQ(xml(), removed);
    EXPECT_EQ(pendingCommands(), 1);
}

TEST_F(RegionCommands, CrossfadeInLengthIsTheRightSideAndOutLengthTheLeft)
{
    // inLength 100 goes to the right side, outLength 50 to the left side, and true is stored as
    // EqualPower 1.0.
    ASSERT_EQ(run(std::make_unique<SetRegionXFadeCommand>(clip, 0, RegionXFade{100, 50, true, 0.5, 0.25})), 0);
    const Region& r = *clip->Region(0);
    EXPECT_EQ(r.XFade_rightLength, 100);
    EXPECT_EQ(r.XFade_leftLength, 50);
    EXPECT_EQ(r.XFade_EqualPower, 1.0);
    EXPECT_EQ(r.XFade_Steep, 0.5);
    EXPECT_EQ(r.XFade_OffCenter, 0.25);
    ASSERT_EQ(manager._undoSingle(), 0);
    // Undo brings back the region's earlier state, which had no crossfade.
    EXPECT_EQ(r.XFade_rightLength, 0);
    EXPECT_EQ(r.XFade_leftLength, 0);
    EXPECT_EQ(r.XFade_EqualPower, 0.0);
}

// Every region command at an index outside the clip, or without a clip:
// -971 and no change.
TEST_F(RegionCommands, IndexesOutsideTheClipAndMissingClipsAreRefused)
{
    using Make = std::function<std::unique_ptr<Command>(ref_ptr<ClipDoc>, int32_t)>;
    // Index 3 equals the count here, so for these commands it falls outside the clip, unlike an
    // add, where it appends.
    const std::pair<const char*, Make> makers[] = {
        {"start", [](auto c, int32_t i) { return std::make_unique<SetRegionStartCommand>(c, i, 0); }},
        {"length", [](auto c, int32_t i) { return std::make_unique<SetRegionLengthCommand>(c, i, 10); }},
        {"gain", [](auto c, int32_t i) { return std::make_unique<SetRegionGainCommand>(c, i, 0.5f); }},
        {"pitch", [](auto c, int32_t i) { return std::make_unique<SetRegionPitchCommand>(c, i, 0.75f); }},
        {"reverse", [](auto c, int32_t i) { return std::make_unique<SetRegionReverseCommand>(c, i, true); }},
        {"xfade", [](auto c, int32_t i) { return std::make_unique<SetRegionXFadeCommand>(c, i, RegionXFade{1, 1}); }},
        {"remove", [](auto c, int32_t i) { return std::make_unique<RemoveRegionCommand>(c, i); }},
        {"filename",
         [this](auto c, int32_t i) { return std::make_unique<SetRegionFilenameCommand>(c, i, names[0], 0, 10); }},
    };
    const QByteArray before = xml();
    for (const auto& [name, make] : makers) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(make(clip, 3)), Err::InvalidArgument);
        EXPECT_EQ(run(make(clip, -1)), Err::InvalidArgument);
        EXPECT_EQ(run(make(nullptr, 0)), Err::InvalidArgument);
    }
    EXPECT_EQ(run(std::make_unique<AddRegionCommand>(nullptr, 0, names[0], 0, 10)), Err::InvalidArgument);
    EXPECT_EQ(xml(), before);
    // Refused commands never enter the undo stack.
    EXPECT_EQ(pendingCommands(), 0);
}

TEST_F(RegionCommands, PitchIsKeptWithinTheClipsRangeAndUndoRestoresThePreviousFactor)
{
    ASSERT_EQ(clip->_setRegionPitch(2, 1.25f), 0);
    ASSERT_EQ(run(std::make_unique<SetRegionPitchCommand>(clip, 2, 3.0f)), 0);
    // The requested 3.0 is cut to 2.0, yet undo restores the earlier 1.25 and not the request.
    EXPECT_EQ(clip->Region(2)->Pitch, 2.0f);
    ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(clip->Region(2)->Pitch, 1.25f);
}

TEST_F(RegionCommands, GainsOfOneRegionMergeInAGroupAndOfTwoRegionsStaySeparate)
{
    ASSERT_EQ(manager.startGroup("g"), 0);
    ASSERT_EQ(run(std::make_unique<SetRegionGainCommand>(clip, 0, 0.5f)), 0);
    ASSERT_EQ(run(std::make_unique<SetRegionGainCommand>(clip, 0, 0.25f)), 0);
    // Inside the group, two gains on the same region merge into one entry, and its undo goes back
    // to the original 1.0 rather than 0.5.
    EXPECT_EQ(pendingCommands(), 2); // the group start and one gain
    EXPECT_EQ(clip->Region(0)->Gain, 0.25f);
    ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(clip->Region(0)->Gain, 1.0f);

    ASSERT_EQ(run(std::make_unique<SetRegionGainCommand>(clip, 0, 0.5f)), 0);
    ASSERT_EQ(run(std::make_unique<SetRegionGainCommand>(clip, 1, 0.25f)), 0);
    // Gains on regions 0 and 1 stay separate entries, so one undo restores region 1 only.
    EXPECT_EQ(pendingCommands(), 3);
    ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(clip->Region(1)->Gain, 1.0f);
    EXPECT_EQ(clip->Region(0)->Gain, 0.5f);
}

TEST_F(RegionCommands, AFileNameChangeIsUndoneToTheOldFileAndRangeAndAFailureIsLogged)
{
    FailureLog failures;
    // Starting at 300 with -1 takes the rest of c's file: 1000 - 300 = 700.
    auto set = std::make_unique<SetRegionFilenameCommand>(clip, 1, names[2], 300, -1);
    SetRegionFilenameCommand* command = set.get();
    ASSERT_EQ(run(std::move(set)), 0);
    EXPECT_EQ(clip->Region(1)->fileName(), names[2].toUtf8());
    EXPECT_EQ(clip->Region(1)->Length, 700);
    EXPECT_EQ(command->_execInfo.length, 700);
    // Undo restores b's file name together with its old start of 100 and length of 400.
    ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(clip->Region(1)->fileName(), names[1].toUtf8());
    EXPECT_EQ(clip->Region(1)->Firstsample, 100);
    EXPECT_EQ(clip->Region(1)->Length, 400);

    const QByteArray before = xml();
    const QString missing = files.folder() + "/missing.wav";
    // A missing file is refused with CannotOpen, the clip stays unchanged, and the failure line
    // records rc=-982.
    EXPECT_EQ(run(std::make_unique<SetRegionFilenameCommand>(clip, 1, missing, 0, 10)), Err::CannotOpen);
    EXPECT_EQ(xml(), before);
    ASSERT_FALSE(failures.messages().empty());
    EXPECT_EQ(failures.messages().back(),
              "Libs/pruvLib/src/Doc/SetRegionFilenameCommand(56):SetRegionFilenameCommand::execute(): "
              "_clip->_setRegionFilename( _idx, _execInfo.filename, _execInfo.firstsample, _execInfo.length ) fails "
              "with rc=-982");
}

// Commands read from a log bind their clip through the manager's uid map.
TEST_F(RegionCommands, AClipUidThatNothingRegisteredIsRefused)
{
    // Default-constructed commands have no clip, so resolveUids finds no registered uid in the
    // manager's map.
    std::unique_ptr<Command> commands[] = {
        std::make_unique<AddRegionCommand>(),       std::make_unique<RemoveRegionCommand>(),
        std::make_unique<SetRegionFilenameCommand>(), std::make_unique<SetRegionXFadeCommand>(),
        std::make_unique<SetRegionStartCommand>(),   std::make_unique<SetRegionLengthCommand>(),
        std::make_unique<SetRegionGainCommand>(),    std::make_unique<SetRegionPitchCommand>(),
        std::make_unique<SetRegionReverseCommand>(),
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command->typeName());
        // _manager is set by hand because these commands never pass through executeCommand.
        command->_manager = &manager;
        EXPECT_EQ(command->resolveUids(), Err::UnknownUid);
    }
}

} // namespace

} // namespace regioncommands_test
