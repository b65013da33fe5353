// Clipboard commands: inserting, removing and moving clips by index, their
// undo, their codes and events, and their travel through a command log.

#include <gtest/gtest.h>

#include "clipcommandtestsupport.h"

namespace clipboardcommands_test {

using namespace commandtest;
using namespace clipcommandtest;

namespace {

class Clipboard : public ::testing::Test {
protected:
    // Six clips whose uids step by 0x10 from 0x100 go in at indexes 0 to 5 directly, not through
    // the manager, so the undo stack starts empty. The clipboard uid is fixed so logged text can
    // name it.
    void SetUp() override
    {
        registerClipTypes();
        clipboard->uid = fixedUid(0xc0);
        for (uint32_t i = 0; i < 6; ++i)
            ASSERT_EQ(clipboard->_addClip(int32_t(i), makeClip(0x100 + 0x10 * i)), 0);
    }
    // The clips' numbers (0 .. 5 as made) in clipboard order.
    std::string order() const
    {
        // Turns each uid back into its creation number, so "012345" is the untouched clipboard.
        std::string text;
        for (int32_t i = 0; i < clipboard->clipCount(); ++i)
            text += char('0' + (clipboard->Clip(i)->uid.w0 - 0x100) / 0x10);
        return text;
    }
    ErrorCode move(int32_t from, int32_t to)
    {
        // Runs through the manager so the command lands on the undo stack and _undoSingle can
        // reverse it.
        return manager.executeCommand(std::make_unique<MoveClipboardClipCommand>(clipboard, from, to));
    }

    ref_ptr<ClipBoardDoc> clipboard{new ClipBoardDoc};
    CommandManager manager;
};

TEST_F(Clipboard, AMoveLandsBeforeTheTargetEntryAndUndoPutsItBack)
{
    struct Case {
        int32_t from, to;
        const char* moved;
    };
    // The clip is taken out before it is inserted. From 2 to 5, entries 3 and 4 shift down and the
    // clip ends just before the entry that was at 5.
    const Case cases[] = {
        {2, 5, "013425"}, // up: lands one below the target index
        {5, 2, "015234"},
        {0, 6, "123450"}, // the count moves it to the end
        {4, 0, "401235"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.from) + "->" + std::to_string(k.to));
        ASSERT_EQ(move(k.from, k.to), 0);
        EXPECT_EQ(order(), k.moved);
        ASSERT_EQ(manager._undoSingle(), 0);
        EXPECT_EQ(order(), "012345");
    }
    // A from equal to the count, a to above the count and any negative index are all rejected. So
    // is a null clipboard, and none of these changes the order.
    for (auto [from, to] : {std::pair{6, 0}, {-1, 2}, {0, 7}, {0, -1}})
        EXPECT_EQ(move(from, to), Err::InvalidArgument) << from << "->" << to;
    EXPECT_EQ(manager.executeCommand(std::make_unique<MoveClipboardClipCommand>(nullptr, 0, 1)), Err::InvalidArgument);
    EXPECT_EQ(order(), "012345");
}

TEST_F(Clipboard, AMoveToItsOwnIndexChangesNothingButItsUndoAnnouncesAMove)
{
    EventRecorder events(clipboard.get());
    // Moving a clip onto its own index fires no event, yet undoing it still sends exactly one
    // ClipMovedEvent.
    ASSERT_EQ(move(3, 3), 0);
    EXPECT_TRUE(events.events.empty());
    ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(order(), "012345");
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.count<ClipMovedEvent>(), 1);
}

TEST_F(Clipboard, AddingAtTheCountAppendsAndBeyondItFails)
{
    ref_ptr<ClipDoc> clip = makeClip(0x200);
    // Index 7 and 0x80000000 both lie beyond the count of 6, and a null clipboard is refused. Only
    // the count itself, 6, appends.
    EXPECT_EQ(manager.executeCommand(std::make_unique<AddClipboardClipCommand>(clipboard, clip, 7)),
              Err::InvalidArgument);
    EXPECT_EQ(manager.executeCommand(std::make_unique<AddClipboardClipCommand>(clipboard, clip, 0x80000000u)),
              Err::InvalidArgument);
    EXPECT_EQ(manager.executeCommand(std::make_unique<AddClipboardClipCommand>(nullptr, clip, 0)),
              Err::InvalidArgument);
    EXPECT_EQ(clipboard->clipCount(), 6);
    ASSERT_EQ(manager.executeCommand(std::make_unique<AddClipboardClipCommand>(clipboard, clip, 6)), 0);
    EXPECT_EQ(clipboard->Clip(6), clip);

    // The command is kept to show that after undo it still holds the clip, which redo then adds
    // back at 6.
    auto* add = static_cast<AddClipboardClipCommand*>(manager._undoStack.back().get());
    ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(clipboard->indexOf(clip.get()), -1);
    EXPECT_EQ(add->_request.clip, clip);
    ASSERT_EQ(manager._redoSingle(), 0);
    EXPECT_EQ(clipboard->Clip(6), clip);
    // The clip is removed behind the manager's back, so the undo of the add cannot find it and
    // fails with NoSuchClip.
    ASSERT_TRUE(clipboard->_removeClip(6));
    EXPECT_EQ(manager._undoSingle(), Err::NoSuchClip);
}

TEST_F(Clipboard, ARemovalUndoneReturnsToItsIndexAndAClipNotThereFails)
{
    ref_ptr<ClipDoc> third = clipboard->Clip(2);
    // A clip that is not on the clipboard and a null clip both fail without touching the order.
    EXPECT_EQ(manager.executeCommand(std::make_unique<RemoveClipboardClipCommand>(clipboard, makeClip(0x200))),
              Err::InvalidArgument);
    EXPECT_EQ(manager.executeCommand(std::make_unique<RemoveClipboardClipCommand>(clipboard, nullptr)),
              Err::InvalidArgument);
    EXPECT_EQ(order(), "012345");

    ASSERT_EQ(manager.executeCommand(std::make_unique<RemoveClipboardClipCommand>(clipboard, third)), 0);
    EXPECT_EQ(order(), "01345");
    ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(order(), "012345");
    EXPECT_EQ(clipboard->Clip(2), third);
    // After the undo, the command's undo record no longer holds the clip.
    EXPECT_FALSE(static_cast<RemoveClipboardClipCommand*>(manager._redoStack.front().get())->_undoInfo.clip);
}

// A clipboard command is never merged: inside an open group it has the
// pending commands written at once, itself included.
TEST_F(Clipboard, AnyClipboardCommandWritesThePendingCommandsAtOnce)
{
    // The session must point at this clipboard so that the logged snapshot and the replay include
    // it.
    QTemporaryDir dir;
    const QString path = dir.filePath("clipboard.log");
    ref_ptr<Session> session(new Session(1));
    session->clipboard = clipboard;
    ASSERT_EQ(manager.startLogging(path, session, false), 0);
    using Make = std::function<std::unique_ptr<Command>()>;
    // These are factories rather than ready commands, so each one reads the clipboard as it stands
    // when its round begins, such as the current clip 0 to remove.
    const std::pair<const char*, Make> commands[] = {
        {"AddClipboardClip", [&] { return std::make_unique<AddClipboardClipCommand>(clipboard, makeClip(0x300), 1); }},
        {"RemoveClipboardClip",
         [&] { return std::make_unique<RemoveClipboardClipCommand>(clipboard, clipboard->Clip(0)); }},
        {"MoveClipboardClip", [&] { return std::make_unique<MoveClipboardClipCommand>(clipboard, 0, 2); }},
    };
    for (const auto& [name, make] : commands) {
        SCOPED_TRACE(name);
        ASSERT_EQ(manager.startGroup(name), 0);
        // Inside the group, this gain change stays pending until something forces a write.
        ASSERT_EQ(manager.executeCommand(std::make_unique<SetClipGainCommand>(clipboard->Clip(1), 0.5f)), 0);
        const int32_t logged = manager._loggedCount;
        std::unique_ptr<Command> command = make();
        EXPECT_FALSE(command->isMergeable());
        EXPECT_FALSE(command->supersedes(manager._undoStack.back().get()));
        ASSERT_EQ(manager.executeCommand(std::move(command)), 0);
        EXPECT_EQ(manager._loggedCount, logged + 3); // start, gain, this
        // The file ends with this command's closing tag, so it was written at once and last, not
        // held until endGroup.
        EXPECT_TRUE(fileText(path).endsWith("</" + QByteArray(name) + ">\n"));
        ASSERT_EQ(manager.endGroup(), 0);
    }
    // Replaying the whole log must rebuild the same session XML as the one in memory.
    EXPECT_EQ(replayedSessionXml(path), markertest::xmlOf(*session));
    const QByteArray log = fileText(path);
    // Clips and the clipboard appear in the log as uid text, and the move writes nidx 2 for its
    // target and oidx 0 for its source.
    EXPECT_TRUE(log.contains("<AddClipboardClip>\n <Clip>\n  <uid>300:0:0:0</uid>\n"));
    EXPECT_TRUE(log.contains("</Clip>\n <cbdoc>c0:0:0:0</cbdoc>\n <idx>1</idx>\n</AddClipboardClip>\n"));
    EXPECT_TRUE(log.contains("<RemoveClipboardClip>\n <clip>100:0:0:0</clip>\n <cbdoc>c0:0:0:0</cbdoc>\n"));
    EXPECT_TRUE(log.contains("<MoveClipboardClip>\n <cbdoc>c0:0:0:0</cbdoc>\n <nidx>2</nidx>\n <oidx>0</oidx>\n"));
}

TEST_F(Clipboard, UidsMustNameAClipboardAndAClip)
{
    // A fresh uid map, filled from the clipboard and a track, lets resolveUids look up both kinds.
    manager._uidMap = std::make_unique<CommandManager::UidMap>();
    clipboard->registerUids(&manager);
    ref_ptr<TrackDoc> track = makeTrack(0x10);
    track->registerUids(&manager);
    // Built empty, the way a command read from a log starts, with only a manager and raw uids set.
    RemoveClipboardClipCommand remove;
    remove._manager = &manager;
    remove._clipboardUid = fixedUid(0xc0);
    remove._clipUid = fixedUid(0x110);
    EXPECT_EQ(remove.resolveUids(), 0);
    EXPECT_EQ(remove._request.clip, clipboard->Clip(1));
    // This uid exists but belongs to a track, so resolving it as a clip fails with UnknownUid.
    remove._clipUid = fixedUid(0x10); // a track
    EXPECT_EQ(remove.resolveUids(), Err::UnknownUid);
    MoveClipboardClipCommand move;
    move._manager = &manager;
    // The clipboard uid must name a clipboard, so a clip's uid is refused.
    move._clipboardUid = fixedUid(0x100); // a clip
    EXPECT_EQ(move.resolveUids(), Err::UnknownUid);
    move._clipboardUid = fixedUid(0xc0);
    EXPECT_EQ(move.resolveUids(), 0);
}

} // namespace

} // namespace clipboardcommands_test
