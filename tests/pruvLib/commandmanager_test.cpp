// The command manager without a log: execution, merging, groups and their
// flattening, undo and redo with their codes; the registry and the scoped
// group.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "Doc/CommandRegistry.h"
#include "Doc/LibraryContext.h"
#include "commandtestsupport.h"

namespace commandmanager_test {

using namespace commandtest;

namespace {

// A command that fails to execute or to undo on demand.
class ProbeCommand : public Command {
public:
    // Both codes default to 0, so a probe built with no arguments executes and undoes
    // successfully; a nonzero executeCode makes executeCommand answer that code, and a nonzero
    // undoCode makes _undoSingle answer it.
    explicit ProbeCommand(ErrorCode executeCode = 0, ErrorCode undoCode = 0)
        : executeCode(executeCode), undoCode(undoCode)
    {
    }
    // Nothing in any document changes, so the only things a case can observe are the answered code
    // and where the probe ends up on the two stacks.
    ErrorCode execute() override { return executeCode; }
    ErrorCode undo() override { return undoCode; }
    // Reading and writing succeed without touching the node or the log file, so a probe can sit in
    // a history without adding anything to it.
    ErrorCode readXml(const Zel::Q2::XmlNode*) override { return 0; }
    ErrorCode writeXml(CommandLogFile&) override { return 0; }
    // No registry row has this type name, so text() answers "unknown command ProbeCommand", as the
    // registry and scoped group tests expect.
    const char* typeName() const override { return "ProbeCommand"; }

    // The fields are public and read by the overrides on each call, so a code can be changed after
    // the probe is built.
    ErrorCode executeCode;
    ErrorCode undoCode;
};

// Each case builds its own Edit, so no history, group depth or gain carries over from one case to
// the next; the arranger starts with two tracks whose gains read 1.0.
struct Edit {
    ref_ptr<ArrangerDoc> arranger = makeArranger(2);
    CommandManager manager;

    float gain(int track) const { return arranger->Track(track)->Gain(); }
    ErrorCode gainTo(int track, float value) { return setGain(manager, arranger, track, value); }
    // The undo stack in the compact form that the cases' expected strings use, such as "S g0.5 E".
    std::string undo() const { return stackText(manager._undoStack); }
    // Type names of the redo stack joined by single spaces in the container's order; an empty
    // stack gives "".
    std::string redo() const
    {
        std::string text;
        for (const auto& command : manager._redoStack)
            text += std::string(text.empty() ? "" : " ") + command->typeName();
        return text;
    }
};

// Each case runs its script on a fresh Edit, then checks the code the script answered, the undo
// stack text, the open group depth and finally any extra check.
TEST(CommandManager, ScriptedHistories)
{
    struct Case {
        const char* name;
        // Only the last call's code is compared; codes from earlier calls in the script are
        // ignored.
        std::function<ErrorCode(Edit&)> script; // answers the last call's code
        ErrorCode code;
        const char* undoStack;
        // Expected _groupDepth after the script, the number of groups still open.
        int32_t depth;
        std::function<void(Edit&)> check;
    };
    const Case cases[] = {
        {"two setters on one track in a group leave one that restores the gain from before both",
         [](Edit& e) {
             // Inside a group two setters on the same track merge: the survivor shows the newer
             // value 0.25, but its undo restores 1.0, the gain from before the first setter.
             e.manager.startGroup("g");
             e.gainTo(0, 0.5f);
             return e.gainTo(0, 0.25f);
         },
         0, "S g0.25", 1,
         [](Edit& e) {
             EXPECT_EQ(e.gain(0), 0.25f);
             EXPECT_EQ(e.manager._undoSingle(), 0);
             EXPECT_EQ(e.gain(0), 1.0f);
         }},
        {"outside a group both setters stay", [](Edit& e) {
             // With no group open nothing merges, so undoing the last setter goes back to 0.5, not
             // to 1.0.
             e.gainTo(0, 0.5f);
             return e.gainTo(0, 0.25f);
         },
         0, "g0.5 g0.25", 0,
         [](Edit& e) {
             EXPECT_EQ(e.manager._undoSingle(), 0);
             EXPECT_EQ(e.gain(0), 0.5f);
         }},
        {"setters on two tracks do not merge", [](Edit& e) {
             e.manager.startGroup("g");
             e.gainTo(0, 0.5f);
             return e.gainTo(1, 0.25f);
         },
         0, "S g0.5 g0.25", 1, nullptr},
        {"setter, added track, setter stay separate", [](Edit& e) {
             e.manager.startGroup("g");
             // The added track sits between the two setters, so they are not adjacent on the stack
             // and stay separate.
             e.gainTo(0, 0.5f);
             // Index 2 of the two-track arranger appends the track; the code this call answers is
             // not checked.
             e.manager.executeCommand(std::make_unique<AddTrackCommand>(e.arranger, 2, makeTrack(0x30)));
             return e.gainTo(0, 0.25f);
         },
         0, "S g0.5 A g0.25", 1, nullptr},
        {"start and end of an empty group leave nothing", [](Edit& e) {
             // Start and end of a group with nothing inside are both dropped, leaving nothing to
             // undo or redo.
             e.manager.startGroup("g");
             return e.manager.endGroup();
         },
         0, "", 0, [](Edit& e) { EXPECT_TRUE(e.manager._redoStack.empty()); }},
        {"a group closed inside an open one loses its markers", [](Edit& e) {
             // Once inner is closed while outer is still open, inner's start and end markers
             // vanish and only outer's pair remains around both setters.
             e.manager.startGroup("outer");
             e.manager.startGroup("inner");
             e.gainTo(0, 0.5f);
             e.manager.endGroup();
             e.gainTo(1, 0.25f);
             return e.manager.endGroup();
         },
         0, "S g0.5 g0.25 E", 0, nullptr},
        {"cancelGroup undoes and discards the group", [](Edit& e) {
             // This setter runs before the group opens and must survive the cancel; the removal
             // and the setter inside the group are undone, and neither reaches the redo stack.
             e.gainTo(1, 0.75f);
             e.manager.startGroup("g");
             e.gainTo(0, 0.5f);
             removeTrack(e.manager, e.arranger, 1);
             return e.manager.cancelGroup();
         },
         0, "g0.75", 0,
         [](Edit& e) {
             EXPECT_EQ(e.arranger->trackCount(), 2);
             EXPECT_EQ(e.gain(0), 1.0f);
             EXPECT_TRUE(e.manager._redoStack.empty());
         }},
        {"endGroup without a group", [](Edit& e) {
             // With no open group the call answers NoOpenGroup and leaves the existing history as
             // it was.
             e.gainTo(0, 0.5f);
             return e.manager.endGroup();
         },
         Err::NoOpenGroup, "g0.5", 0, nullptr},
        {"cancelGroup without a group", [](Edit& e) {
             // The undo puts the setter on the redo stack; the failed cancelGroup must leave it
             // there.
             e.gainTo(0, 0.5f);
             e.manager._undoSingle();
             return e.manager.cancelGroup();
         },
         Err::NoOpenGroup, "", 0, [](Edit& e) { EXPECT_EQ(e.redo(), "SetTrackGainCommand"); }},
        {"undo with nothing to undo", [](Edit& e) { return e.manager._undoSingle(); }, Err::NothingToUndo, "", 0,
         nullptr},
        {"redo with nothing to redo", [](Edit& e) {
             // The redo stack is empty right after a new command, so redo answers NothingToRedo.
             e.gainTo(0, 0.5f);
             return e.manager._redoSingle();
         },
         Err::NothingToRedo, "g0.5", 0, nullptr},
        {"undo of a group start at depth 0", [](Edit& e) {
             e.manager.startGroup("g");
             // The depth is forced to 0 while the start marker is still on the undo stack, so
             // undoing that marker finds no open group: it answers NoOpenGroup and the marker
             // stays where it was, with nothing moved to redo.
             e.manager._groupDepth = 0;
             return e.manager._undoSingle();
         },
         Err::NoOpenGroup, "S", 0, [](Edit& e) { EXPECT_TRUE(e.manager._redoStack.empty()); }},
        {"a failing command is deleted and changes nothing", [](Edit& e) {
             // After the undo the redo stack holds the track 1 setter; the failing execute must
             // not empty it, unlike a successful command in the last case.
             e.gainTo(0, 0.5f);
             e.gainTo(1, 0.25f);
             e.manager._undoSingle();
             return e.manager.executeCommand(std::make_unique<ProbeCommand>(Err::InvalidArgument));
         },
         Err::InvalidArgument, "g0.5", 0, [](Edit& e) { EXPECT_EQ(e.redo(), "SetTrackGainCommand"); }},
        {"a failing undo leaves both stacks", [](Edit& e) {
             // The probe executes fine but its undo fails with NoSuchTrack, so it stays on the
             // undo stack and nothing reaches the redo stack.
             e.manager.executeCommand(std::make_unique<ProbeCommand>(0, Err::NoSuchTrack));
             return e.manager._undoSingle();
         },
         Err::NoSuchTrack, "ProbeCommand", 0, [](Edit& e) { EXPECT_TRUE(e.manager._redoStack.empty()); }},
        {"undo and redo move one command each, group markers too", [](Edit& e) {
             // Trace: after endGroup the stack is "S g0.5 E" at depth 0; undoing E reopens the
             // group (depth 1), undoing the setter brings the gain back to 1.0, and redo reapplies
             // it, leaving E alone on the redo stack.
             e.manager.startGroup("g");
             e.gainTo(0, 0.5f);
             e.manager.endGroup();
             e.manager._undoSingle();
             e.manager._undoSingle();
             e.manager._redoSingle();
             // The script turns the depth into its code, so a wrong depth also fails the code
             // check.
             return e.manager._groupDepth == 1 ? 0 : -1;
         },
         0, "S g0.5", 1,
         [](Edit& e) {
             EXPECT_EQ(e.redo(), "EndGroupCommand");
             EXPECT_EQ(e.gain(0), 0.5f);
         }},
        {"a new command empties the redo stack", [](Edit& e) {
             // The undone setter waits on the redo stack until the next successful command
             // discards it.
             e.gainTo(0, 0.5f);
             e.manager._undoSingle();
             return e.gainTo(1, 0.25f);
         },
         0, "g0.25", 0, [](Edit& e) { EXPECT_TRUE(e.manager._redoStack.empty()); }},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case name, since every case runs inside one test.
        SCOPED_TRACE(c.name);
        Edit e;
        EXPECT_EQ(c.script(e), c.code);
        EXPECT_EQ(e.undo(), c.undoStack);
        EXPECT_EQ(e.manager._groupDepth, c.depth);
        if (c.check)
            c.check(e);
    }
}

TEST(CommandManager, OptimisingThreeNestedGroupsDropsOnlyTheInnermostMarkers)
{
    // Built as a replay builds it: ends executed without endGroup, inside an
    // open group, so nothing is optimised on the way.
    Edit e;
    // The outer group stays open, so each EndGroupCommand executed directly closes a nested group
    // without the optimising that endGroup would do.
    e.manager.startGroup("open");
    for (const char* title : {"1", "2", "3"})
        e.manager.startGroup(title);
    e.gainTo(0, 0.5f);
    for (int i = 0; i < 3; ++i)
        e.manager.executeCommand(std::make_unique<EndGroupCommand>());
    ASSERT_EQ(e.undo(), "S S S S g0.5 E E E");
    // Only the pair of the innermost group "3" goes; at index 2 the surviving start is now group
    // "2", after "open" and "1".
    EXPECT_EQ(e.manager._optimizeCommandsToFlush(), 0);
    EXPECT_EQ(e.undo(), "S S S g0.5 E E");
    EXPECT_EQ(static_cast<StartGroupCommand*>(e.manager._undoStack[2].get())->_name, "2");
    // Optimising leaves just the outer group open, as it was before the call.
    EXPECT_EQ(e.manager._groupDepth, 1);
}

TEST(CommandManager, ExecuteSetsTheTimeAndRedoKeepsIt)
{
    Edit e;
    // The stamp must fall between this moment and the check after execute.
    const QDateTime before = QDateTime::currentDateTime();
    ASSERT_EQ(e.gainTo(0, 0.5f), 0);
    Command* command = e.manager._undoStack.back().get();
    EXPECT_GE(command->_time, before);
    EXPECT_LE(command->_time, QDateTime::currentDateTime());

    // A fixed time that no fresh stamp can equal, so finding it again after undo and redo shows
    // redo keeps the command's time.
    const QDateTime marked(QDate(2001, 2, 3), QTime(4, 5, 6));
    command->_time = marked;
    ASSERT_EQ(e.manager._undoSingle(), 0);
    ASSERT_EQ(e.manager._redoSingle(), 0);
    EXPECT_EQ(e.manager._undoStack.back()->_time, marked);
    // The redone command is still tied to the manager that runs it.
    EXPECT_EQ(e.manager._undoStack.back()->_manager, &e.manager);
}

TEST(CommandManager, ClearForgetsEverything)
{
    Edit e;
    // An open group, two setters and one undone setter put something into both stacks and the
    // depth before clear.
    e.manager.startGroup("g");
    e.gainTo(0, 0.5f);
    e.gainTo(1, 0.5f);
    e.manager._undoSingle();
    EXPECT_EQ(e.manager.clear(), 0);
    EXPECT_TRUE(e.manager._undoStack.empty());
    EXPECT_TRUE(e.manager._redoStack.empty());
    EXPECT_EQ(e.manager._groupDepth, 0);
    EXPECT_EQ(e.manager._loggedCount, 0);
    // The track 1 setter was undone, but track 0 keeps 0.5: clear does not roll back the
    // documents.
    EXPECT_EQ(e.gain(0), 0.5f); // the documents keep their state
}

// ---------------------------------------------------------------- registry

TEST(CommandRegistry, ListsTheLibraryCommandsInTableOrder)
{
    // Every row: element name and display text, in registry order.
    const std::vector<std::pair<std::string, std::string>> table{
        {"StartGroup", "Start Group"},
        {"EndGroup", "End Group"},
        {"AddTrack", "Add Track"},
        {"AddClip", "Add Clip"},
        {"MoveClip", "Move Clip"},
        {"RemoveClip", "Remove Clip"},
        {"RemoveTrack", "Remove Track"},
        {"MuteTrack", "Mute Track"},
        {"SetTrackSolo", "Set Track Solo"},
        {"SetTrackGain", "Set Track Gain"},
        {"SetTrackPan", "Set Track Pan"},
        {"SetTrackName", "Set Track Name"},
        {"AddClipboardClip", "Add Clipboard Clip"},
        {"RemoveClipboardClip", "Remove Clipboard Clip"},
        {"MoveClipboardClip", "Move Clipboard Clip"},
        {"SetClipGain", "Set Clip Gain"},
        {"SetClipPan", "Set Clip Pan"},
        {"SetClipTitle", "Set Clip Title"},
        {"SetClipColor", "Set Clip Color"},
        {"SetClipText", "Set Clip Text"},
        {"SetClipTextBeforeAudio", "Set Clip Text before Audio"},
        {"SetClipIsTake", "Mark Clip as Take"},
        {"SetClipCreationTime", "Set Clip Creation Time"},
        {"SetSequenceFirstText", "Set Sequence First Text"},
        {"SetSequenceClipMicOn", "Set Sequence Clip Micro"},
        {"AddRegion", "Add Region"},
        {"RemoveRegion", "Remove Region"},
        {"AddMarker", "Add Marker"},
        {"RemoveMarker", "Remove Marker"},
        {"AddVolumeMarker", "Add VolumeMarker"},
        {"RemoveVolumeMarker", "Remove VolumeMarker"},
        {"SetFadeinPosition", "Set Fadein Position"},
        {"SetFadeinLength", "Set Fadein Length"},
        {"SetFadeinType", "Set Fadein Type"},
        {"SetFadeinStretchHor", "Set Fadein stretch horizontal"},
        {"SetFadeinStretchVer", "Set Fadein stretch vertical"},
        {"SetFadeoutPosition", "Set Fadeout Position"},
        {"SetFadeoutType", "Set Fadeout Type"},
        {"SetFadeoutLength", "Set Fadeout Length"},
        {"SetFadeoutStretchHor", "Set Fadeout stretch horizontal"},
        {"SetFadeoutStretchVer", "Set Fadeout stretch vertical"},
        {"SetVolumeMarkerType", "Set VolumeMarker Type"},
        {"SetVolumeMarkerGain", "Set VolumeMarker Gain"},
        {"SetVolumeMarkerLocator", "Set VolumeMarker Locator"},
        {"SetVolumeMarkerStretchHor", "Set VolumeMarker stretch horizontal"},
        {"SetVolumeMarkerStretchVer", "Set VolumeMarker stretch vertical"},
        {"SetMarkerLocator", "Set Marker Locator"},
        {"SetMarkerText", "Set Marker Text"},
        {"SetRegionLength", "Set Region Length"},
        {"SetRegionStart", "Set Region Start"},
        {"SetRegionFilename", "Set Region Filename"},
        {"SetRegionXFade", "Set Region XFade"},
        {"SetRegionGain", "Set Region Gain"},
        {"SetRegionPitch", "Set Region Pitch"},
        {"SetRegionReverse", "Set Region Reverse"},
        {"MoveMarkers", "Move Markers"},
        {"MoveVolumeMarkers", "Move VolumeMarkers"},
        {"SetTrackClipFadein", "Set Clip Crossfade fadein"},
        {"SetTrackClipFadeout", "Set Clip Crossfade fadeout"},
        {"SetTrackFreezeClip", "Freeze/Unfreeze Clip position"},
        {"SetDuckingTrackClip", "Set Ducking Clip"},
        {"SetDuckingTrack", "Set Ducking Track"},
        {"Ducking", "Set Arranger Ducking"},
        {"SetTrackClipDuckin", "Set Clip ducking fadein"},
        {"SetTrackClipDuckout", "Set Clip ducking fadeout"},
        {"SetTrackClipDuckDepth", "Set Clip ducking depth"},
    };
    // The registry is the one the library context holds; rows are compared with the table only
    // after the loop, so count and order are both checked.
    const CommandRegistry& registry = *LibraryContext::instance().commandRegistry;
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CommandRegistryEntry* entry : registry.entries()) {
        rows.emplace_back(entry->name.toStdString(), entry->text.toStdString());
        // The element name is the class name without "Command", and the
        // entry makes a command of that class.
        EXPECT_EQ(entry->name + "Command", QByteArray(entry->typeName));
        // The creator's command is wrapped here so that each made command is deleted at the end of
        // its iteration.
        std::unique_ptr<Command> made(entry->creator());
        EXPECT_STREQ(made->typeName(), entry->typeName);
        EXPECT_EQ(Command::textForType(entry->typeName), entry->text);
        // Both lookups must answer this very entry; an earlier row with the same name would be
        // found first and fail the check.
        EXPECT_EQ(registry.findByElement(entry->name), entry) << "names are unique";
        EXPECT_EQ(registry.findByType(entry->typeName), entry) << "type names are unique";
    }
    EXPECT_EQ(rows, table);
}

TEST(CommandRegistry, LooksUpElementNamesWithTheirCaseAndTexts)
{
    const CommandRegistry& registry = *LibraryContext::instance().commandRegistry;
    const CommandRegistryEntry* gain = registry.findByElement("SetTrackGain");
    ASSERT_TRUE(gain);
    std::unique_ptr<Command> made(gain->creator());
    EXPECT_TRUE(dynamic_cast<SetTrackGainCommand*>(made.get()));
    // Element names match only with their exact case, and a class name is not an element name.
    EXPECT_FALSE(registry.findByElement("settrackgain"));
    EXPECT_FALSE(registry.findByElement("SetTrackGainCommand"));

    struct Case {
        std::unique_ptr<Command> command;
        const char* text;
    };
    // Registered types take the registry text; a group start shows its own title, or "" without
    // one; unregistered types answer "unknown command" and the type name.
    Case cases[] = {
        {std::make_unique<MuteTrackCommand>(), "Mute Track"},
        {std::make_unique<SetTrackNameCommand>(), "Set Track Name"},
        {std::make_unique<EndGroupCommand>(true), "End Group"},
        {std::make_unique<StartGroupCommand>("Move Things"), "Move Things"}, // its own title
        {std::make_unique<StartGroupCommand>(), ""},
        {std::make_unique<UndoCommand>(), "unknown command UndoCommand"},
        {std::make_unique<ProbeCommand>(), "unknown command ProbeCommand"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.command->text(), c.text) << c.command->typeName();
}

TEST(CommandRegistry, MarkerCommandsRefuseEverything)
{
    UndoCommand undo;
    RedoCommand redo;
    // Undo and redo markers refuse to execute, undo, read or write, yet count as mergeable and
    // resolve their uids without error.
    for (Command* marker : std::initializer_list<Command*>{&undo, &redo}) {
        // A log object is needed only as the argument to writeXml, which must refuse before
        // anything is written.
        CommandLogFile log("unused.log");
        EXPECT_EQ(marker->execute(), Err::NotSupported);
        EXPECT_EQ(marker->undo(), Err::NotSupported);
        EXPECT_EQ(marker->readXml(nullptr), Err::NotSupported);
        EXPECT_EQ(marker->writeXml(log), Err::NotSupported);
        EXPECT_TRUE(marker->isMergeable());
        EXPECT_EQ(marker->resolveUids(), 0);
    }
}

// ---------------------------------------------------------------- scoped group

TEST(CommandGroup, TitleComesFromTheFirstCommand)
{
    Edit e;
    {
        // With no title given, the group's start takes the text of the first command executed
        // through it.
        CommandGroup group(&e.manager);
        EXPECT_EQ(group.execute(std::make_unique<SetTrackGainCommand>(e.arranger->Track(0), 0.5f)), 0);
        EXPECT_EQ(group.execute(std::make_unique<SetTrackGainCommand>(e.arranger->Track(1), 0.5f)), 0);
        // end closes the group and clears _started.
        EXPECT_EQ(group.end(), 0);
        EXPECT_FALSE(group._started);
    }
    EXPECT_EQ(e.undo(), "S g0.5 g0.5 E");
    EXPECT_EQ(e.manager._undoStack.front()->text(), "Set Track Gain");

    Edit other;
    {
        CommandGroup group(&other.manager);
        group.execute(std::make_unique<ProbeCommand>());
        group.end();
    }
    EXPECT_EQ(other.manager._undoStack.front()->text(), "unknown command ProbeCommand");

    Edit titled;
    {
        // A title given at construction wins over the first command's text.
        CommandGroup group(&titled.manager, "Given");
        group.execute(std::make_unique<ProbeCommand>());
        group.end();
    }
    EXPECT_EQ(titled.manager._undoStack.front()->text(), "Given");
}

TEST(CommandGroup, OneWithoutCommandsOpensNothingAndOneNotEndedIsCancelled)
{
    Edit e;
    {
        // The group opens only when a first command runs through it, so ending it with none leaves
        // nothing on the stack.
        CommandGroup group(&e.manager, "nothing");
        EXPECT_EQ(group.end(), 0);
    }
    EXPECT_EQ(e.undo(), "");
    {
        CommandGroup group(&e.manager);
        group.execute(std::make_unique<SetTrackGainCommand>(e.arranger->Track(0), 0.5f));
        // The first execute opened the group; leaving the scope without end cancels it, undoing
        // the setter and bringing the depth back to 0.
        EXPECT_EQ(e.manager._groupDepth, 1);
    }
    EXPECT_EQ(e.undo(), "");
    EXPECT_EQ(e.manager._groupDepth, 0);
    EXPECT_EQ(e.gain(0), 1.0f);
}

} // namespace

} // namespace commandmanager_test
