// Clip fade commands: positions and lengths that must fit the clip, events
// on every call, merging of stretches past each other, and log travel.

#include <gtest/gtest.h>

#include "clipcommandtestsupport.h"

namespace clipfadecommands_test {

using namespace commandtest;
using namespace clipcommandtest;

namespace {

class ClipFadeCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerClipTypes();
        clip = clipOfLength(files, 1000, 0x100);
        ASSERT_EQ(clip->Length(), 1000);
    }

    cliptest::MemoryFiles files;
    ref_ptr<ClipDoc> clip;
    CommandManager manager;
};

// Clip length is 1000, so a fade-in fits while position plus length stays within 0..1000. Length
// 901 at position 100 reaches 1001 and is refused, leaving the length at 0. Length 900 reaches
// exactly 1000 and is accepted.
TEST_F(ClipFadeCommands, PositionsAndLengthsMustFitTheClip)
{
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeinPositionCommand>(clip, 100)), 0);
    EXPECT_EQ(manager.executeCommand(std::make_unique<SetFadeinLengthCommand>(clip, 901)), Err::FadesDontFit);
    EXPECT_EQ(clip->FadeinLength, 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeinLengthCommand>(clip, 900)), 0);
    // With length 900, any position from 0 to 100 fits. Position -1 is negative, and 101 + 900 =
    // 1001 runs past the end. Refused commands leave the clip unchanged and are never pushed, so
    // only the two accepted commands are on the undo stack.
    EXPECT_EQ(manager.executeCommand(std::make_unique<SetFadeinPositionCommand>(clip, -1)), Err::FadesDontFit);
    EXPECT_EQ(manager.executeCommand(std::make_unique<SetFadeinPositionCommand>(clip, 101)), Err::FadesDontFit);
    EXPECT_EQ(manager.executeCommand(std::make_unique<SetFadeoutLengthCommand>(clip, -5)), Err::FadesDontFit);
    EXPECT_EQ(manager.executeCommand(std::make_unique<SetFadeoutPositionCommand>(clip, 1001)), Err::FadesDontFit);
    EXPECT_EQ(clip->FadeinPosition, 100);
    EXPECT_EQ(clip->FadeinLength, 900);
    EXPECT_EQ(manager._undoStack.size(), 2u);
    // A null clip is refused as an invalid argument rather than as a fit error.
    EXPECT_EQ(manager.executeCommand(std::make_unique<SetFadeinTypeCommand>(nullptr, 1)), Err::InvalidArgument);

    // An undo that no longer fits answers the clip's code and stays.
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeinPositionCommand>(clip, 0)), 0);
    // The setter is called directly so that no command records this change. Undoing the position
    // back to 100 would then give 100 + 1000 = 1100, which no longer fits.
    ASSERT_EQ(clip->_setFadeinLength(1000), 0);
    // The failed undo returns the clip's own error code, leaves the position at 0 and keeps the
    // command on the stack, so the stack still holds 3 commands.
    EXPECT_EQ(manager._undoSingle(), Err::FadesDontFit);
    EXPECT_EQ(clip->FadeinPosition, 0);
    EXPECT_EQ(manager._undoStack.size(), 3u);
}

TEST_F(ClipFadeCommands, EveryFadeCommandAnnouncesEvenWithoutChange)
{
    EventRecorder events(clip.get());
    // Each command is built from the property's current value, and the flag says whether it
    // belongs to the fade-in or the fade-out. Nothing changes, but execute and undo must still
    // each send one event.
    const std::pair<std::unique_ptr<Command>, bool> commands[] = {
        {std::make_unique<SetFadeinTypeCommand>(clip, clip->FadeinType), true},
        {std::make_unique<SetFadeinPositionCommand>(clip, clip->FadeinPosition), true},
        {std::make_unique<SetFadeinStretchVerCommand>(clip, clip->FadeinStretchVer), true},
        {std::make_unique<SetFadeoutTypeCommand>(clip, clip->FadeoutType), false},
        {std::make_unique<SetFadeoutLengthCommand>(clip, clip->FadeoutLength), false},
        {std::make_unique<SetFadeoutStretchHorCommand>(clip, clip->FadeoutStretchHor), false},
    };
    int fadein = 0;
    int fadeout = 0;
    // Each execute plus undo adds 2 events to its fade. Three commands per fade give 6 fade-in and
    // 6 fade-out events, 12 in total, and no events of any other kind.
    for (const auto& [command, in] : commands) {
        ASSERT_EQ(command->execute(), 0);
        ASSERT_EQ(command->undo(), 0);
        (in ? fadein : fadeout) += 2;
    }
    EXPECT_EQ(events.count<ClipFadeinChangedEvent>(), fadein);
    EXPECT_EQ(events.count<ClipFadeoutChangedEvent>(), fadeout);
    EXPECT_EQ(events.events.size(), size_t(fadein + fadeout));
}

// Pending in a group: H 0.2, V 0.4, H 0.3 on one fade. A command that is
// not mergeable has them optimised before the group closes: the last H
// looks past the V and drops the first.
TEST_F(ClipFadeCommands, AStretchSupersedesAnEarlierOneOfItsDirectionPastTheOtherDirection)
{
    // The starting values are set directly, so no command records them. The first horizontal
    // command captures 0.1 as its previous value.
    ASSERT_EQ(clip->_setFadeinStretchHor(0.1f), 0);
    ASSERT_EQ(clip->_setFadeinStretchVer(0.15f), 0);
    ref_ptr<ClipBoardDoc> clipboard(new ClipBoardDoc);
    ASSERT_EQ(manager.startGroup("stretch"), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeinStretchHorCommand>(clip, 0.2f)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeinStretchVerCommand>(clip, 0.4f)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeinStretchHorCommand>(clip, 0.3f)), 0);
    // The stack holds the group's start plus three pending commands.
    EXPECT_EQ(manager._undoStack.size(), 4u);
    // This command is not mergeable, so the pending ones are optimised first. The first horizontal
    // command is dropped and the add is pushed, which leaves the stack size at 4.
    ASSERT_EQ(manager.executeCommand(std::make_unique<AddClipboardClipCommand>(clipboard, makeClip(0x200), 0)), 0);
    ASSERT_EQ(manager._undoStack.size(), 4u);
    // After the group start (index 0) and the vertical command (index 1), index 2 holds the
    // surviving horizontal command. It keeps its own value, 0.3, and takes the dropped command's
    // previous value, 0.1, so undo restores the state from before the group.
    auto* hor = dynamic_cast<SetFadeinStretchHorCommand*>(manager._undoStack[2].get());
    ASSERT_NE(hor, nullptr);
    EXPECT_EQ(hor->_value, 0.3f);
    EXPECT_EQ(hor->_previous, 0.1f);
    ASSERT_EQ(manager.endGroup(), 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(clip->FadeinStretchHor, 0.1f);
    EXPECT_EQ(clip->FadeinStretchVer, 0.15f);
}

TEST_F(ClipFadeCommands, OnlyTheOtherDirectionOfTheSameFadeOrAnotherClipIsIndependent)
{
    ref_ptr<ClipDoc> other = makeClip(0x200);
    // This fade-in horizontal command is the later command. Each case asks whether it is
    // independent of an earlier command.
    SetFadeinStretchHorCommand inHor(clip, 0.1f);
    struct Case {
        const char* name;
        std::unique_ptr<Command> earlier;
        bool independent;
    };
    Case cases[] = {
        {"fade-in vertical", std::make_unique<SetFadeinStretchVerCommand>(clip, 0.1f), true},
        {"fade-in vertical of another clip", std::make_unique<SetFadeinStretchVerCommand>(other, 0.1f), true},
        {"fade-in horizontal of another clip", std::make_unique<SetFadeinStretchHorCommand>(other, 0.1f), true},
        {"fade-in horizontal of the clip", std::make_unique<SetFadeinStretchHorCommand>(clip, 0.1f), false},
        {"fade-out vertical", std::make_unique<SetFadeoutStretchVerCommand>(clip, 0.1f), false},
        {"fade-out horizontal", std::make_unique<SetFadeoutStretchHorCommand>(clip, 0.1f), false},
        {"fade-in type", std::make_unique<SetFadeinTypeCommand>(clip, 1), false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(inHor.isIndependentOf(k.earlier.get()), k.independent) << k.name;
    // A fade-in length command is not independent of a fade-in type command either.
    EXPECT_FALSE(SetFadeinLengthCommand(clip, 1).isIndependentOf(cases[6].earlier.get()));
}

TEST_F(ClipFadeCommands, FadeOutLengthsOfTwoClipsDoNotMerge)
{
    ref_ptr<ClipDoc> other = clipOfLength(files, 500, 0x200);
    SetFadeoutLengthCommand first(clip, 10);
    SetFadeoutLengthCommand second(other, 20);
    SetFadeoutLengthCommand third(clip, 30);
    SetFadeinLengthCommand twin(clip, 30);
    // A later command supersedes an earlier one only if it has the same kind and the same clip. A
    // fade-out length on another clip does not, nor does a fade-in length with equal value on the
    // same clip.
    EXPECT_FALSE(second.supersedes(&first));
    EXPECT_FALSE(twin.supersedes(&first));
    EXPECT_TRUE(third.supersedes(&first));
}

class ClipFadeLog : public LoggedSession {
protected:
    void SetUp() override
    {
        // The inherited clip is assigned before the base SetUp runs, so that setup already sees a
        // clip of length 1000.
        clip = clipOfLength(files, 1000, 0x100);
        LoggedSession::SetUp();
    }
    cliptest::MemoryFiles files;
};

TEST_F(ClipFadeLog, LoggedTwinsReplayOnTheirOwnFade)
{
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeinStretchHorCommand>(clip, 0.25f)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeoutStretchHorCommand>(clip, -0.5f)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeinPositionCommand>(clip, 10)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeinLengthCommand>(clip, 20)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetFadeoutTypeCommand>(clip, 3)), 0);
    const QByteArray log = fileText(path);
    // The stretch and fade-in position commands name their target under "doc", while the length
    // and type commands use "clip". Both carry the same uid.
    EXPECT_TRUE(log.contains("<SetFadeinStretchHor>\n <doc>100:0:0:0</doc>\n <stretch>0.25</stretch>\n"));
    EXPECT_TRUE(log.contains("<SetFadeoutStretchHor>\n <doc>100:0:0:0</doc>\n <stretch>-0.5</stretch>\n"));
    EXPECT_TRUE(log.contains("<SetFadeinPosition>\n <doc>100:0:0:0</doc>\n <position>10</position>\n"));
    EXPECT_TRUE(log.contains("<SetFadeinLength>\n <clip>100:0:0:0</clip>\n <length>20</length>\n"));
    EXPECT_TRUE(log.contains("<SetFadeoutType>\n <clip>100:0:0:0</clip>\n <type>3</type>\n"));

    ref_ptr<Session> replayed = replayedSession(path);
    ASSERT_TRUE(replayed);
    const ref_ptr<ClipDoc> read = replayed->arranger->Track(0)->Clip(0)->clip;
    EXPECT_EQ(read->FadeinStretchHor, 0.25f);
    EXPECT_EQ(read->FadeoutStretchHor, -0.5f);
    EXPECT_EQ(read->FadeinLength, 20);
    // Replaying the log must rebuild the whole session, and each command must act on its own fade.
    // A fade-out stretch of -0.5 must not land on the fade-in.
    EXPECT_EQ(markertest::xmlOf(*replayed), markertest::xmlOf(*session));
}

} // namespace

} // namespace clipfadecommands_test
