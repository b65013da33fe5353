// Marker commands on the text, volume and pan lists of a document of 1000
// samples: one table of edits, each with its code, the lists afterwards,
// the commands kept and the lists after one undo.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Doc/MarkerCommands.h"
#include "commandtestsupport.h"

namespace markercommands_test {

using namespace commandtest;
using markertest::TestParent;

namespace {

using Make = std::function<std::unique_ptr<Command>(TestParent&)>;

// The lists as text: "t" locator:text ..., "v" and "p" locator:gain:type
// and the stretches when not 0.
std::string listsOf(const TestParent& doc)
{
    // All three lists go into one string, so each case checks its whole document against a single
    // literal.
    std::string out = "t";
    const ref_ptr<TextMarkerList> text = doc.TextMarkers();
    for (int32_t i = 0; i < text->MarkerCount(); ++i)
        out += " " + std::to_string(text->Marker(i).Locator) + ":" + text->Marker(i).Text.toStdString();
    // Pan markers are wrapped as a VolumeMarkerList reference so that one loop can format both
    // point lists. Each pair's name also carries the " | " separator.
    for (const auto& [name, list] : {std::pair<const char*, ref_ptr<VolumeMarkerList>>{" | v", doc.VolMarkers()},
                                     {" | p", ref_ptr<VolumeMarkerList>(doc.PanMarkers().get())}}) {
        out += name;
        for (int32_t i = 0; i < list->MarkerCount(); ++i) {
            const VolumeMarker m = list->Marker(i);
            out += " " + QString("%1:%2:%3").arg(m.Locator).arg(m.Gain).arg(m.Type).toStdString();
            // Stretches are printed only when one of them is nonzero, which keeps most expected
            // strings short.
            if (m.StretchHor != 0.0f || m.StretchVer != 0.0f)
                out += QString("(%1/%2)").arg(m.StretchHor).arg(m.StretchVer).toStdString();
        }
    }
    return out;
}

void addText(TestParent& doc, std::initializer_list<int32_t> locators)
{
    // Each marker's text is "m" plus its starting locator, so "160:m200" shows that the marker
    // which started at 200 now sits at 160.
    for (int32_t locator : locators)
        ASSERT_GE(doc.TextMarkers()->_insertMarker(locator, QString("m%1").arg(locator)), 0);
}

void addVolume(TestParent& doc, std::initializer_list<int32_t> locators)
{
    // Every point gets gain 0.5 and type 0, which is where the "0.5:0" in expected strings comes
    // from.
    for (int32_t locator : locators)
        ASSERT_GE(doc.VolMarkers()->_addMarker(locator, 0.5f, 0), 0);
}

template <class C, class... A>
Make text(A... args)
{
    // The command is built only once the case's fresh document exists, binding that document's
    // list with copies of the arguments.
    return [=](TestParent& doc) { return std::make_unique<C>(doc.TextMarkers(), args...); };
}

template <class C, class... A>
Make volume(A... args)
{
    return [=](TestParent& doc) { return std::make_unique<C>(doc.VolMarkers(), args...); };
}

struct Case {
    const char* name;
    // Fills the fresh document before any command runs.
    std::function<void(TestParent&)> setup;
    // When true, the commands run inside a group started first. Consecutive commands can merge
    // only there.
    bool group;
    std::vector<Make> commands;
    ErrorCode code; // of the last command
    // The listsOf text expected after every command has run.
    std::string after;
    int kept; // commands on the undo stack, the group start not counted
    std::string afterUndo;
};

TEST(MarkerCommands, EditsCodesMergesAndUndo)
{
    // The document is 1000 samples long. For example, with markers at 100 and 200, a move from 150
    // by -40 takes the marker at 200 to 160, while -60 is refused and leaves both. A marker at 950
    // may move by 50 to land exactly on 1000 but not by 100. Two volume moves from 500 by 10 and
    // 20 merge into one that takes the point to 530. Moves from 500 and then from 510 stay apart,
    // so a single undo takes 550 back only to 530.
    const Case cases[] = {
        {"a move that would run over a marker", [](auto& d) { addText(d, {100, 200}); }, false,
         {text<MoveMarkersCommand>(150, -60)}, Err::MarkersInRange, "t 100:m100 200:m200 | v | p", 0,
         "t 100:m100 200:m200 | v | p"},
        {"a move back stops before the marker", [](auto& d) { addText(d, {100, 200}); }, false,
         {text<MoveMarkersCommand>(150, -40)}, 0, "t 100:m100 160:m200 | v | p", 1, "t 100:m100 200:m200 | v | p"},
        {"a move past a bounded list's end", [](auto& d) { addText(d, {950}); }, false,
         {text<MoveMarkersCommand>(0, 100)}, Err::MarkersOutside, "t 950:m950 | v | p", 0, "t 950:m950 | v | p"},
        {"a move up to a bounded list's end", [](auto& d) { addText(d, {950}); }, false,
         {text<MoveMarkersCommand>(0, 50)}, 0, "t 1000:m950 | v | p", 1, "t 950:m950 | v | p"},
        {"volume moves from one position merge", [](auto& d) { addVolume(d, {500}); }, true,
         {volume<MoveVolumeMarkersCommand>(500, 10), volume<MoveVolumeMarkersCommand>(500, 20)}, 0,
         "t | v 530:0.5:0 | p", 1, "t | v 500:0.5:0 | p"},
        {"volume moves from two positions stay apart", [](auto& d) { addVolume(d, {520}); }, true,
         {volume<MoveVolumeMarkersCommand>(500, 10), volume<MoveVolumeMarkersCommand>(510, 20)}, 0,
         "t | v 550:0.5:0 | p", 2, "t | v 530:0.5:0 | p"},
        {"a chain of locator moves of one marker merges", [](auto& d) { addText(d, {10, 20, 30}); }, true,
         {text<SetMarkerLocatorCommand>(0, 25), text<SetMarkerLocatorCommand>(1, 35)}, 0,
         "t 20:m20 30:m30 35:m10 | v | p", 1, "t 10:m10 20:m20 30:m30 | v | p"},
        {"a locator move onto a taken locator", [](auto& d) { addText(d, {10, 20, 30}); }, false,
         {text<SetMarkerLocatorCommand>(0, 20)}, Err::InvalidArgument, "t 10:m10 20:m20 30:m30 | v | p", 0,
         "t 10:m10 20:m20 30:m30 | v | p"},
        {"an add at a taken locator", [](auto& d) { addText(d, {100}); }, false,
         {text<AddMarkerCommand>(TextMarker{100, "x"})}, Err::OutOfRange, "t 100:m100 | v | p", 0,
         "t 100:m100 | v | p"},
        {"an add between two markers is undone exactly", [](auto& d) { addText(d, {100, 300}); }, false,
         {text<AddMarkerCommand>(TextMarker{200, "x"})}, 0, "t 100:m100 200:x 300:m300 | v | p", 1,
         "t 100:m100 300:m300 | v | p"},
        {"a removed text marker comes back", [](auto& d) { addText(d, {100, 300}); }, false,
         {text<RemoveMarkerCommand>(1)}, 0, "t 100:m100 | v | p", 1, "t 100:m100 300:m300 | v | p"},
        {"a removed volume point comes back whole",
         [](auto& d) { ASSERT_EQ(d.VolMarkers()->_insertMarker(VolumeMarker(500, 0.25f, 2, 0.3f, 0.5f)), 0); },
         false, {volume<RemoveVolumeMarkerCommand>(0)}, 0, "t | v | p", 1, "t | v 500:0.25:2(0.3/0.5) | p"},
        {"stretches of two points stay apart", [](auto& d) { addVolume(d, {100, 200}); }, true,
         {volume<SetVolumeMarkerStretchHorCommand>(0, 0.3f), volume<SetVolumeMarkerStretchHorCommand>(1, 0.6f)}, 0,
         "t | v 100:0.5:0(0.3/0) 200:0.5:0(0.6/0) | p", 2, "t | v 100:0.5:0(0.3/0) 200:0.5:0 | p"},
        {"gains of one point merge", [](auto& d) { addVolume(d, {100}); }, true,
         {volume<SetVolumeMarkerGainCommand>(0, 0.75f), volume<SetVolumeMarkerGainCommand>(0, 1.5f)}, 0,
         "t | v 100:1.5:0 | p", 1, "t | v 100:0.5:0 | p"},
        {"a point type, text and locator", [](auto& d) {
             addVolume(d, {100, 200});
             addText(d, {5});
         }, false,
         {volume<SetVolumeMarkerTypeCommand>(1, 4), text<SetMarkerTextCommand>(0, QString("y")),
          volume<SetVolumeMarkerLocatorCommand>(0, 150)},
         0, "t 5:y | v 150:0.5:0 200:0.5:4 | p", 3, "t 5:y | v 100:0.5:0 200:0.5:4 | p"},
        {"a point locator past its neighbour", [](auto& d) { addVolume(d, {100, 200}); }, false,
         {volume<SetVolumeMarkerLocatorCommand>(0, 200)}, Err::OutOfRange, "t | v 100:0.5:0 200:0.5:0 | p", 0,
         "t | v 100:0.5:0 200:0.5:0 | p"},
        {"a setter past the last marker", [](auto& d) { addText(d, {5}); }, false,
         {text<SetMarkerTextCommand>(1, QString("y"))}, Err::InvalidArgument, "t 5:m5 | v | p", 0, "t 5:m5 | v | p"},
        {"a pan point of type 2", [](auto&) {}, false,
         {[](TestParent& d) {
             // Pan points go through the volume-marker command via the same wrapping as in
             // listsOf. Type 2 is refused on the pan list, and type 0 is accepted.
             return std::make_unique<AddVolumeMarkerCommand>(ref_ptr<VolumeMarkerList>(d.PanMarkers().get()),
                                                             VolumeMarker(100, 1.0f, 2));
         }},
         Err::InvalidArgument, "t | v | p", 0, "t | v | p"},
        {"a pan point of type 0", [](auto&) {}, false,
         {[](TestParent& d) {
             return std::make_unique<AddVolumeMarkerCommand>(ref_ptr<VolumeMarkerList>(d.PanMarkers().get()),
                                                             VolumeMarker(100, 1.5f, 0));
         }},
         0, "t | v | p 100:1.5:0", 1, "t | v | p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new document and a new manager, so nothing carries over between cases.
        ref_ptr<TestParent> doc(new TestParent(1000));
        c.setup(*doc);
        CommandManager manager;
        if (c.group) {
            // The group start is an undo-stack entry of its own, which is why the kept count
            // subtracts one for grouped cases.
            ASSERT_EQ(manager.startGroup("g"), 0);
        }
        ErrorCode rc = 0;
        // Only the last command's return code is kept for comparison.
        for (const Make& make : c.commands)
            rc = manager.executeCommand(make(*doc));
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(listsOf(*doc), c.after);
        EXPECT_EQ(int(manager._undoStack.size()) - (c.group ? 1 : 0), c.kept);
        // When nothing was kept there is nothing to undo, so afterUndo must equal after.
        if (c.kept > 0) {
            // Only the top entry is undone. With the two stretches, for example, 100 keeps 0.3 and
            // only 200's stretch is cleared.
            ASSERT_EQ(manager._undoSingle(), 0);
        }
        EXPECT_EQ(listsOf(*doc), c.afterUndo);
    }
}

// The merged locator chain keeps the first index and locator: undo puts
// the marker back as marker 0, and a redo moves it again.
TEST(MarkerCommands, AMergedLocatorChainUndoesToTheFirstIndexAndRedoes)
{
    ref_ptr<TestParent> doc(new TestParent(1000));
    addText(*doc, {10, 20, 30});
    CommandManager manager;
    ASSERT_EQ(manager.startGroup("g"), 0);
    // Markers at 10, 20 and 30: m10 moves to 25 and becomes index 1. The second command then moves
    // index 1, which is still m10, to 35, so the two commands merge.
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetMarkerLocatorCommand>(doc->TextMarkers(), 0, 25)), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetMarkerLocatorCommand>(doc->TextMarkers(), 1, 35)), 0);
    auto* merged = static_cast<SetMarkerLocatorCommand*>(manager._undoStack.back().get());
    // The merged command keeps the first command's index 0 and original locator 10, but takes its
    // result from the last command: m10 ends at index 2.
    EXPECT_EQ(merged->_index, 0);
    EXPECT_EQ(merged->_previousLocator, 10);
    EXPECT_EQ(merged->_resultingIndex, 2);
    ASSERT_EQ(manager._undoSingle(), 0);
    // Undo puts m10 back at 10, which is index 0 again.
    EXPECT_EQ(doc->TextMarkers()->Marker(0).Text, "m10");
    ASSERT_EQ(manager._redoSingle(), 0);
    EXPECT_EQ(listsOf(*doc), "t 20:m20 30:m30 35:m10 | v | p");
    // A move of another marker does not supersede it.
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetMarkerLocatorCommand>(doc->TextMarkers(), 0, 21)), 0);
    EXPECT_EQ(manager._undoStack.size(), 3u);
}

// Commands read from a log bind their list through the manager's uid map;
// nothing registered, or a list of the other kind, is refused.
TEST(MarkerCommands, AListUidThatNamesNoListOfTheKindIsRefused)
{
    ref_ptr<TestParent> doc(new TestParent(1000));
    doc->TextMarkers()->uid = fixedUid(0x21);
    doc->VolMarkers()->uid = fixedUid(0x22);
    std::unique_ptr<Command> volumeCommand = std::make_unique<SetVolumeMarkerGainCommand>();
    std::unique_ptr<Command> textCommand = std::make_unique<AddMarkerCommand>();
    for (Command* command : {volumeCommand.get(), textCommand.get()}) {
        CommandManager manager;
        // The manager is set directly instead of going through executeCommand, so only resolveUids
        // is exercised.
        command->_manager = &manager;
        EXPECT_EQ(command->resolveUids(), Err::UnknownUid);
    }
    CommandManager manager;
    // The map is created before registering, and both lists are then registered under their uids.
    manager._uidMap = std::make_unique<CommandManager::UidMap>();
    manager.registerUid(ref_ptr<DocumentObject>(doc->TextMarkers().get()), doc->TextMarkers()->uid);
    manager.registerUid(ref_ptr<DocumentObject>(doc->VolMarkers().get()), doc->VolMarkers()->uid);
    auto* gain = static_cast<SetVolumeMarkerGainCommand*>(volumeCommand.get());
    auto* add = static_cast<AddMarkerCommand*>(textCommand.get());
    gain->_manager = add->_manager = &manager;
    gain->_targetUid = fixedUid(0x21); // the text list
    add->_listUid = fixedUid(0x22);    // the volume list
    // Both uids are registered, but each names a list of the wrong kind, so each fails with the
    // same code as an unknown uid.
    EXPECT_EQ(gain->resolveUids(), Err::UnknownUid);
    EXPECT_EQ(add->resolveUids(), Err::UnknownUid);
    gain->_targetUid = fixedUid(0x22);
    add->_listUid = fixedUid(0x21);
    // With the uids swapped to the matching kinds, both commands resolve, and the gain command
    // binds the volume list object itself.
    EXPECT_EQ(gain->resolveUids(), 0);
    EXPECT_EQ(add->resolveUids(), 0);
    EXPECT_EQ(gain->_target.get(), doc->VolMarkers().get());
}

} // namespace

} // namespace markercommands_test
