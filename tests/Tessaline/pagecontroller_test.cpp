/*
 * Checks the Tessaline controller: which page an action name shows, toggling the setup page, the
 * sharp and blurred backgrounds of full-screen pages, and saving and restoring page state. It also
 * covers how the display is silenced while pages change, which of two actions registered under one
 * name wins, and the save-path suffix. A second fixture builds single-assignment files and checks
 * when Last.zelMIDI is read and written, and the fallback order used when assignments are reset.
 * Each test builds its own EditorRig and calls make() or makeShowing() before using the
 * controller.
 */
#include "EditorFixtures.h"
#include "Eventually.h"
#include "ToolkitApplication.h"
#include "zelFourCC.h"
#include "zelKwbData.h"
#include "zelKwbWriter.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>

// The compiled-in default assignment file comes and goes with its resource
// (the resource macros work from the global namespace only).
void addCompiledDefault() { Q_INIT_RESOURCE(editorassignments); }
void removeCompiledDefault() { Q_CLEANUP_RESOURCE(editorassignments); }

namespace pagecontroller_test {

namespace {

using namespace editortest;

class PageControllerTest : public ::testing::Test {
protected:
    // The application must exist before any rig builds widgets.
    void SetUp() override { toolkittest::toolkitApplication(); }
};

// Writes the action name and then the page-state table, the order in which restoreState reads
// them.
QByteArray stateOf(const QString& action, const QMap<QString, QByteArray>& table)
{
    QByteArray bytes;
    QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
    out << action << table;
    return bytes;
}

TEST_F(PageControllerTest, DefaultPageNameStandsForItsAction)
{
    int pages = 0; // outlives the rig, whose end may still create a page
    EditorRig rig;
    TestEditor& gui = rig.make();
    QObject::connect(gui.controller(), &CTessalineController::pageCreated, [&] { ++pages; });
    // "_defaultpage_" resolves to the PlayPage action and creates exactly one page. An unknown
    // action name then leaves that page in place.
    gui.controller()->activate("_defaultpage_");
    EXPECT_EQ(gui.controller()->currentActionName, "PlayPage");
    EXPECT_NE(dynamic_cast<PlayPage*>(gui.controller()->currentPage()), nullptr);
    EXPECT_EQ(pages, 1);
    gui.controller()->activate("NoSuchAction");
    EXPECT_EQ(gui.controller()->currentPageName, "PlayPage");
}

TEST_F(PageControllerTest, SetupPageTogglesThereAndBack)
{
    EditorRig rig;
    TestEditor& gui = rig.makeShowing();
    int closed = 0;
    QObject::connect(gui.setup, &TogglePageAction::pageClosed, [&] { ++closed; });
    // The first activation opens the setup page over the whole container and remembers PlayPage as
    // the page to go back to. It also takes one sharp picture of the old view.
    gui.controller()->activate("SetupPage");
    auto* setup = dynamic_cast<SetupPage*>(gui.controller()->currentPage());
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(gui.setup->returnAction(), "PlayPage");
    EXPECT_EQ(setup->geometry(), QRect(QPoint(0, 0), gui.controller()->pageContainer->size()));
    ASSERT_EQ(setup->sharp.size(), 1u) << "the old view, at once";
    EXPECT_EQ(setup->sharp[0].size(), gui.controller()->pageContainer->size());
    EXPECT_EQ(closed, 0);

    // Activating the same action again goes back to PlayPage and emits pageClosed once.
    gui.controller()->activate("SetupPage");
    EXPECT_EQ(gui.controller()->currentPageName, "PlayPage");
    EXPECT_EQ(gui.controller()->currentActionName, "PlayPage");
    EXPECT_EQ(closed, 1);
    pump(); // the blur thread's result goes nowhere and the thread goes
}

TEST_F(PageControllerTest, FullScreenPageGetsItsBlurredBackgroundAtTheNextIdle)
{
    EditorRig rig;
    TestEditor& gui = rig.makeShowing();
    gui.controller()->activate("SetupPage");
    auto* setup = dynamic_cast<SetupPage*>(gui.controller()->currentPage());
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(setup->blurred.empty());
    // The blurred picture is made only through the editor's idle calls, and it has the same size
    // as the sharp one.
    EXPECT_TRUE(tessalinetest::eventually([&] { return !setup->blurred.empty(); }, [&] { gui.idle(); }));
    ASSERT_EQ(setup->blurred.size(), 1u);
    EXPECT_EQ(setup->blurred[0].size(), setup->sharp[0].size());
}

TEST_F(PageControllerTest, RestoreStateSwitchesOnlyWhenAllowed)
{
    EditorRig rig;
    TestEditor& gui = rig.makeShowing();
    QMap<QString, QByteArray> table{{"SetupPage", QByteArray("s")}, {"Other", QByteArray()}};
    const QByteArray state = stateOf("SetupPage", table);
    {
        QDataStreamQt43 in(state);
        // With true, the call returns true and stores the table, but switches no page.
        EXPECT_TRUE(gui.controller()->restoreState(in, true));
    }
    EXPECT_EQ(gui.controller()->currentPageName, "PlayPage") << "a preset switches no page";
    EXPECT_EQ(gui.controller()->pageStates(), table);

    gui.controller()->showPage(CTessalineController::kMissingContentPage);
    {
        QDataStreamQt43 in(state);
        // While the missing-content page is showing, a restore with false leaves it in place.
        gui.controller()->restoreState(in, false);
    }
    EXPECT_EQ(gui.controller()->currentPageName, "MissingContentPage");

    gui.controller()->activate("PlayPage");
    {
        QDataStreamQt43 in(state);
        // From an ordinary page, the same restore switches to the stored action's page.
        gui.controller()->restoreState(in, false);
    }
    EXPECT_EQ(gui.controller()->currentPageName, "SetupPage");

    // A short table leaves it empty.
    QByteArray broken = stateOf("PlayPage", table);
    // Removing the last three bytes cuts the last table entry short, so reading the table fails
    // and the stored states end up empty.
    broken.chop(3);
    QDataStreamQt43 in(broken);
    gui.controller()->restoreState(in, true);
    EXPECT_TRUE(gui.controller()->pageStates().isEmpty());
}

TEST_F(PageControllerTest, SaveStateWithoutAPageWritesNothing)
{
    EditorRig rig;
    // make() without showing leaves no current page, so saveState writes no bytes at all.
    TestEditor& gui = rig.make();
    QByteArray bytes;
    QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
    gui.controller()->saveState(out);
    EXPECT_TRUE(bytes.isEmpty());
}

TEST_F(PageControllerTest, PageWithoutCreatorEmptiesTheContainerAndKeepsTheName)
{
    int created = 0, destroyed = 0; // outlive the rig, whose end still signals
    EditorRig rig;
    TestEditor& gui = rig.makeShowing();
    QPointer<Page> old(gui.controller()->currentPage());
    QObject::connect(gui.controller(), &CTessalineController::pageCreated, [&] { ++created; });
    QObject::connect(gui.controller(), &CTessalineController::pageAboutToBeDestroyed, [&] { ++destroyed; });
    // A name with no creator returns null but still counts as one creation. The old page is
    // destroyed once, its state is kept and the unknown name becomes the current page name.
    EXPECT_EQ(gui.controller()->showPage("Nowhere"), nullptr);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(gui.controller()->currentPageName, "Nowhere");
    EXPECT_EQ(created, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(gui.controller()->pageStates().contains("PlayPage")) << "the old page's state was kept";
}

TEST_F(PageControllerTest, DisplayIsSilentWhilePagesChange)
{
    bool enabledDuring = true; // outlives the rig, whose end may still create a page
    EditorRig rig;
    TestEditor& gui = rig.make();
    MultiPurposeDisplay* display = gui.display;
    // Dropped with the display, before the editor's own end.
    QObject::connect(gui.controller(), &CTessalineController::pageCreated, display,
                     [&enabledDuring, display] { enabledDuring = display->displayEnabled; });
    // The slot records displayEnabled while the new page is created. The display is disabled
    // during the switch and enabled again afterwards.
    gui.controller()->activate("PlayPage");
    EXPECT_FALSE(enabledDuring);
    EXPECT_TRUE(gui.display->displayEnabled);
}

TEST_F(PageControllerTest, LaterRegistrationWins)
{
    EditorRig rig;
    TestEditor& gui = rig.make();
    int firstCount = 0, secondCount = 0;
    auto* first = new toolkittest::CountingAction(&firstCount);
    auto* second = new toolkittest::CountingAction(&secondCount);
    // The second registration under the same name replaces the first, so only it is triggered and
    // returned by getAttribute. Destroying the editor still deletes each of the two actions once.
    gui.controller()->addAction("Twice", first);
    gui.controller()->addAction("Twice", second);
    gui.controller()->activate("Twice");
    EXPECT_EQ(first->triggers, 0);
    EXPECT_EQ(second->triggers, 1);
    EXPECT_EQ(gui.controller()->getAttribute("Twice"), second);
    rig.editor.reset();
    EXPECT_EQ(firstCount, 1) << "the replaced action is still deleted once";
    EXPECT_EQ(secondCount, 1);
}

TEST_F(PageControllerTest, SavePathSuffixRules)
{
    struct Case {
        const char* chosen;
        const char* file;
    };
    // The suffix is added unless the exact-case ".zelMIDI" is already there, so ".ZELMIDI" gets a
    // second one. Backslashes become forward slashes.
    for (const Case& c : {Case{"/a/b", "/a/b.zelMIDI"}, Case{"/a/b.zelMIDI", "/a/b.zelMIDI"},
                          Case{"/a/b.ZELMIDI", "/a/b.ZELMIDI.zelMIDI"}, Case{"C:\\x\\y", "C:/x/y.zelMIDI"}})
        EXPECT_EQ(CTessalineController::assignmentsSavePath(c.chosen), c.file) << c.chosen;
}

// Assignment files: the DSP's row 3 on controller 20 (from a file) or 21.
class AssignmentFilesTest : public PageControllerTest {
protected:
    // Builds the written form of one assignment: the DSP's kAmount row learned from a MIDI
    // control-change message (status 0xB0) for controller cc. It clears the assignments and the
    // changed flag again afterwards, so the rig ends up with nothing assigned and nothing pending.
    static QByteArray records(EditorRig& rig, int cc)
    {
        rig.assignments->clear();
        auto* a = new CTessalineAssignment(rig.dsp, toolkittest::kAmount, -1);
        rig.assignments->startLearn(a, false);
        const uint8_t m[3] = {0xB0, uint8_t(cc), 0};
        rig.assignments->midiEvent(m, 0, 0);
        rig.assignments->foldLearned();
        QByteArray bytes = rig.assignments->write();
        rig.assignments->clear();
        rig.assignments->setChanged(false);
        return bytes;
    }
    static int controllerOf(EditorRig& rig)
    {
        // Stays -1 unless findFirst writes a controller into it.
        int slot = -1;
        rig.assignments->findFirst(rig.dsp, toolkittest::kAmount, &slot);
        return slot;
    }
    static void write(const std::string& path, const QByteArray& bytes)
    {
        QFile f(QString::fromStdString(path));
        // ASSERT_TRUE in a void helper returns only from the helper; the calling test carries on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static bool exists(const std::string& path) { return QFile::exists(QString::fromStdString(path)); }
};

TEST_F(AssignmentFilesTest, LastFileIsReadAtConstruction)
{
    EditorRig rig;
    const QByteArray bytes = records(rig, 20);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(rig.assignmentsFolder())));
    // Written before make(), so the controller reads it while it is constructed. The startup
    // assignments are captured before that read and stay empty.
    write(rig.assignmentsFolder() + "/Last.zelMIDI", bytes);
    TestEditor& gui = rig.make();
    EXPECT_EQ(controllerOf(rig), 20);
    EXPECT_EQ(gui.controller()->assignmentsFolder.toStdString(), rig.assignmentsFolder());
    EXPECT_TRUE(gui.controller()->startupAssignments().isEmpty()) << "captured before the file was read";
}

TEST_F(AssignmentFilesTest, LastFileIsWrittenOnlyAfterAChangeOrAUserLoad)
{
    EditorRig rig;
    const std::string last = rig.assignmentsFolder() + "/Last.zelMIDI";
    TestEditor& gui = rig.make();
    // With no change and no user load, nothing is written.
    gui.controller()->saveLastAssignments();
    EXPECT_FALSE(exists(last));

    const QByteArray bytes = records(rig, 21);
    write(rig.assignmentsFolder() + "/Mine.zelMIDI", bytes);
    // A programmatic load does not count; only assignmentsLoadedByUser or the changed flag makes
    // saveLastAssignments write the file.
    gui.controller()->loadAssignmentsFile(QString::fromStdString(rig.assignmentsFolder() + "/Mine.zelMIDI"));
    gui.controller()->saveLastAssignments();
    EXPECT_FALSE(exists(last)) << "a load that the user did not choose";
    gui.controller()->assignmentsLoadedByUser = true;
    gui.controller()->saveLastAssignments();
    EXPECT_TRUE(exists(last));
    QFile::remove(QString::fromStdString(last));

    gui.controller()->assignmentsLoadedByUser = false;
    rig.assignments->setChanged(true);
    gui.controller()->saveLastAssignments();
    QFile f(QString::fromStdString(last));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file holds the assignments loaded from Mine.zelMIDI, so its bytes equal the ones written
    // there.
    EXPECT_EQ(f.readAll(), bytes);
}

TEST_F(AssignmentFilesTest, ResetPrefersTheUserDefaultThenTheCompiledFileThenTheStartup)
{
    addCompiledDefault();
    EditorRig rig;
    // The startup assignments: controller 22, in place before the editor.
    const QByteArray startup = records(rig, 22);
    // The assignments are read before make(), so they become the startup assignments.
    rig.assignments->readFromBytes(startup);
    TestEditor& gui = rig.make();
    ASSERT_EQ(gui.controller()->startupAssignments(), startup);

    // The compiled-in file names no node of this instance: nothing is
    // assigned, so the startup assignments come back.
    rig.assignments->clear();
    // Exists only between addCompiledDefault and removeCompiledDefault.
    ASSERT_TRUE(QFile::exists(CTessalineController::kCompiledDefaultAssignments));
    gui.controller()->resetAssignments();
    EXPECT_EQ(controllerOf(rig), 22);

    // A user Default.zelMIDI takes precedence over the compiled-in file.
    write(rig.assignmentsFolder() + "/Default.zelMIDI", records(rig, 20));
    gui.controller()->resetAssignments();
    EXPECT_EQ(controllerOf(rig), 20);

    QFile::remove(QString::fromStdString(rig.assignmentsFolder() + "/Default.zelMIDI"));
    removeCompiledDefault();
    rig.assignments->clear();
    testing::internal::CaptureStdout();
    // With neither file present, resetting prints the missing path to stdout and restores the
    // startup assignments.
    gui.controller()->resetAssignments();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              rig.assignmentsFolder() + "/Default.zelMIDI not found, reverting to the startup state.\n");
    EXPECT_EQ(controllerOf(rig), 22);
}

// A settings file with two values for a DSP with ten parameters.
TEST_F(PageControllerTest, LoadItemSetsOnlyTheFilesValuesThenThePathAndLoaded)
{
    EditorRig rig;
    TestEditor& gui = rig.make();
    QTemporaryDir presets;
    zelKwbData data;
    // Only two of the DSP's ten parameters get values, so rows 2 to 9 must keep the 0.5 set below.
    data.values = {0.1f, 0.9f};
    data.chunks[int32_t(zel::fourCC("Qxmo"))] = QByteArray("not a chunk");
    const QString file = presets.path() + "/Warm.KWB";
    ASSERT_TRUE(zelKwbWriter(zel::fourCC("BrVd")).write(data, file.toUtf8().constData()));
    for (int i = 0; i < toolkittest::kRows; ++i)
        rig.dsp->setParameter(i, 0.5f);
    // Set with a trailing separator, since loadItem is given only the file name.
    gui.controller()->itemFolder = presets.path() + "/";
    gui.controller()->loadItem(0, "Warm.KWB", 0);
    EXPECT_FLOAT_EQ(rig.dsp->getParameter(0), 0.1f);
    EXPECT_FLOAT_EQ(rig.dsp->getParameter(1), 0.9f);
    for (int i = 2; i < toolkittest::kRows; ++i)
        EXPECT_FLOAT_EQ(rig.dsp->getParameter(i), 0.5f) << i;
    // The chunk (not a plug-in chunk, so the DSP gets it whole), then the path and the news.
    EXPECT_EQ(rig.dsp->properties, (Log{"chnk not a chunk", "3188 Warm", "plfi"}));

    rig.dsp->properties.clear();
    // Reading a missing file sets nothing at all, not even the path or "plfi".
    gui.controller()->loadItem(0, "Missing.kwb", 0);
    EXPECT_TRUE(rig.dsp->properties.empty()) << "a file that cannot be read changes nothing";
}

} // namespace

} // namespace pagecontroller_test
