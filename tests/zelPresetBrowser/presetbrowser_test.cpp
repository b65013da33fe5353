/*
 * Tests PresetBrowser against real folders. Each test builds a temporary presets tree and makes a
 * browser, which scans the tree. It then checks the listed paths, the menu the browser fills, the
 * signals it emits for indexes, steps and actions, and how its current item follows rescans. paths
 * and describe turn the list and a filled menu into text that can be compared. A parameterised
 * suite repeats the submenu checks for each menu class.
 */
#include "PresetTree.h"
#include "QtApplication.h"
#include "qxContextMenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <memory>

namespace presetbrowser_test {

namespace {

using namespace presettest;
using Strings = std::vector<std::string>;

// Gives itemPath for every index from 0 to itemCount - 1: paths relative to the root, without the
// extension, such as "Jazz/Soft".
Strings paths(PresetBrowser& b)
{
    Strings out;
    for (int i = 0; i < b.itemCount(); ++i)
        out.push_back(b.itemPath(i).toStdString());
    return out;
}

// The menu as text: "Name", "[Folder ...]", a "*" for checked entries.
std::string describe(QMenu* menu)
{
    // Recurses into submenus, so each folder level adds its own pair of brackets, e.g. a Jazz
    // folder holding Soft reads "[Jazz Soft]".
    std::string s;
    for (QAction* a : menu->actions()) {
        if (!s.empty())
            s += " ";
        if (a->menu())
            s += "[" + a->text().toStdString() + " " + describe(a->menu()) + "]";
        else
            s += a->text().toStdString();
        // The mark goes after the closing bracket, so a checked submenu entry reads "[Jazz
        // Soft*]*".
        if (a->isCheckable() && a->isChecked())
            s += "*";
    }
    return s;
}

// The files are written before the browser is made, so its first scan sees them. Members are
// destroyed in reverse order: the recorder, then the browser, then the temporary folder.
struct BrowserRig {
    BrowserRig(std::initializer_list<const char*> files)
    {
        // Runs before any menu or browser object is created.
        toolkittest::application();
        for (const char* f : files)
            tree.add(QString::fromUtf8(f));
        browser.reset(makeBrowser());
        // Connected only after construction, so anything the browser emits while it is built is
        // not recorded.
        emitted = std::make_unique<Emitted>(*browser);
    }
    PresetTree tree;
    std::unique_ptr<PresetBrowser> browser;
    std::unique_ptr<Emitted> emitted;
};

TEST(PresetBrowser, ListsSubFoldersFirstInCaseSensitiveOrder)
{
    BrowserRig rig{"Default.kwb", "Alpha.kwb", "beta.kwb", "Jazz/Soft.kwb"};
    EXPECT_EQ(rig.browser->rootFolder(), rig.tree.root());
    // Sub-folder items come first. Files follow in byte order, so upper-case "Alpha" and "Default"
    // sort before "beta".
    EXPECT_EQ(paths(*rig.browser), (Strings{"Jazz/Soft", "Alpha", "Default", "beta"}));
    CTessalineContextMenu menu;
    ASSERT_TRUE(rig.browser->fillMenu(&menu, 0, 1));
    EXPECT_EQ(describe(&menu), "[Jazz Soft] Alpha Default beta");
    // The lookup ignores case, so "default" finds index 2. A miss or an empty name gives 0, which
    // is also the first item's index.
    EXPECT_EQ(rig.browser->indexOfName("default"), 2);
    EXPECT_EQ(rig.browser->indexOfName("Nothing"), 0);
    EXPECT_EQ(rig.browser->indexOfName(""), 0);
    // An index equal to the count (4) and -1 both give an empty path.
    EXPECT_EQ(rig.browser->itemPath(4), "");
    EXPECT_EQ(rig.browser->itemPath(-1), "");
}

TEST(PresetBrowser, NamesAreTheBaseNameAndTheExtensionIsCaseSensitive)
{
    BrowserRig rig{"Warm.Hall.kwb", "Warm.KWB", "Cold.kwb.bak", ".Hidden.kwb", "Keys/notes.txt"};
    // Only Warm.Hall.kwb is listed. ".KWB" differs in case, ".bak" is not the extension, and
    // neither .Hidden.kwb nor the .txt file appears. The listed name is cut at the first dot.
    EXPECT_EQ(paths(*rig.browser), (Strings{"Warm"}));
    EXPECT_EQ(rig.browser->itemName(0), "Warm");
    // The file it came from is the one to load, and its path finds it again.
    rig.browser->loadPatchByIndex(0);
    // The emitted path keeps the full file name. The caller is -1 because no menu has been filled
    // here.
    EXPECT_EQ(rig.emitted->take(), (Strings{"-1 Warm.Hall.kwb 0"}));
    // Both the full stem "Warm.Hall" and the listed "Warm" find item 0, each recorded for its own
    // caller.
    rig.browser->setCurrentPath(0, "Warm.Hall");
    EXPECT_EQ(rig.browser->currentItem(0), 0);
    rig.browser->setCurrentPath(1, "Warm");
    EXPECT_EQ(rig.browser->currentItem(1), 0);
}

TEST(PresetBrowser, FollowsFourLevelsIntoFourNestedSubmenus)
{
    BrowserRig rig{"a/b/c/d/Four.kwb", "a/b/c/d/e/Five.kwb", "a/b/Two.kwb", "Top.kwb"};
    // Four folders deep is listed; the fifth level, e/Five.kwb, is not. Deeper folders sort first
    // at each level.
    EXPECT_EQ(paths(*rig.browser), (Strings{"a/b/c/d/Four", "a/b/Two", "Top"}));
    CTessalineContextMenu menu;
    ASSERT_TRUE(rig.browser->fillMenu(&menu, 0, 1));
    EXPECT_EQ(describe(&menu), "[a [b [c [d Four]] Two]] Top");
    rig.browser->loadPatchByIndex(0);
    // Here the caller is 0, matching the caller passed to the fillMenu above; the test above, with
    // no fill, got -1.
    EXPECT_EQ(rig.emitted->take(), (Strings{"0 a/b/c/d/Four.kwb 0"}));
}

TEST(PresetBrowser, SharedFolderNamesKeepTheirOwnSubmenus)
{
    BrowserRig rig{"A/X/one.kwb", "B/X/two.kwb", "B/three.kwb", "Root/four.kwb"};
    EXPECT_EQ(paths(*rig.browser), (Strings{"A/X/one", "B/X/two", "B/three", "Root/four"}));
    CTessalineContextMenu menu;
    ASSERT_TRUE(rig.browser->fillMenu(&menu, 0, 1));
    // Both A and B have an X folder, and each keeps its own submenu holding only its own file.
    EXPECT_EQ(describe(&menu), "[A [X one]] [B [X two] three] [Root four]");
}

TEST(PresetBrowser, StepsWrapAroundAndStartFromTheEnds)
{
    BrowserRig rig{"A.kwb", "B.kwb", "C.kwb"};
    // With nothing current, a step back starts from the last item and a step forward from the
    // first. The caller passed in is the one emitted.
    rig.browser->selectPrevious(0, 1);
    rig.browser->selectNext(3, 1);
    EXPECT_EQ(rig.emitted->take(), (Strings{"0 C.kwb 0", "3 A.kwb 0"}));
    rig.browser->setCurrentPath(0, "C");
    EXPECT_EQ(rig.browser->currentIndex(), 2);
    // From C a step forward wraps to A, from A a step back wraps to C, and from B a step forward
    // reaches C.
    rig.browser->selectNext(0, 1);
    rig.browser->setCurrentPath(0, "A");
    rig.browser->selectPrevious(0, 1);
    rig.browser->setCurrentPath(0, "B");
    rig.browser->selectNext(0, 1);
    rig.browser->selectNext(0, 0); // no variant may be chosen
    EXPECT_EQ(rig.emitted->take(), (Strings{"0 A.kwb 0", "0 C.kwb 0", "0 C.kwb 0"}));
    // The last step that emitted, from B to C, left C's index 2 current.
    EXPECT_EQ(rig.browser->currentIndex(), 2);
}

TEST(PresetBrowser, LoadByIndexRefusesTheCountAndUnknownActionsReportTheirText)
{
    BrowserRig rig{"A.kwb", "B.kwb"};
    EXPECT_FALSE(rig.browser->loadPatchByIndex(2));
    // An index equal to the count and the largest unsigned value are both refused, and neither
    // emits anything.
    EXPECT_FALSE(rig.browser->loadPatchByIndex(0xFFFFFFFFu));
    EXPECT_TRUE(rig.emitted->take().empty());
    EXPECT_TRUE(rig.browser->loadPatchByIndex(1));
    EXPECT_EQ(rig.browser->currentIndex(), 1);
    QAction stray("Stray");
    stray.setData(9);
    // An action whose data 9 matches no item is reported by its text. A null action emits nothing.
    rig.browser->itemSelected(&stray);
    rig.browser->itemSelected(nullptr);
    EXPECT_EQ(rig.emitted->take(), (Strings{"-1 B.kwb 0", "unknown Stray"}));
    // After the stray action the current index reads 0, no longer the 1 set by the load.
    EXPECT_EQ(rig.browser->currentIndex(), 0);
}

TEST(PresetBrowser, CurrentPathFollowsRescansAndMarksTheMenu)
{
    BrowserRig rig{"Jazz/Soft.kwb", "Alpha.kwb", "Default.kwb"};
    rig.browser->setCurrentPath(0, "Jazz/Soft");
    EXPECT_EQ(rig.browser->currentItem(0), 0);
    // The full file path joins the root with the stored path and adds the extension back.
    EXPECT_EQ(rig.browser->currentFilePath(), rig.tree.root() + "Jazz/Soft.kwb");
    CTessalineContextMenu menu;
    ASSERT_TRUE(rig.browser->fillMenu(&menu, 0, 1));
    // Both the current item and the submenu holding it are checked.
    EXPECT_EQ(describe(&menu), "[Jazz Soft*]* Alpha Default");

    rig.tree.add("Jazz/Bright.kwb");
    rig.browser->scan();
    // Bright sorts before Soft, so the same path is now found at index 1.
    EXPECT_EQ(rig.browser->currentItem(0), 1) << "found again after the new item";
    rig.tree.remove("Jazz/Soft.kwb");
    rig.browser->scan();
    // Once the file is gone, the rescan finds no item for the path and gives -1.
    EXPECT_EQ(rig.browser->currentItem(0), -1);
    rig.browser->setCurrentPath(2, "Nowhere");
    EXPECT_EQ(rig.browser->currentItem(2), -1);
}

TEST(PresetBrowser, SkipsFolderNamesBeyondWhatAByteHolds)
{
    toolkittest::application();
    PresetTree tree;
    for (int i = 0; i < 300; ++i)
        tree.add(QStringLiteral("F%1/p.kwb").arg(i, 3, 10, QLatin1Char('0')));
    tree.add("Top.kwb");
    std::unique_ptr<PresetBrowser> browser(makeBrowser());
    // Only the first 255 folders, F000 to F254, are listed; the top file still follows at index
    // 255, giving 256 items.
    ASSERT_EQ(browser->itemCount(), 256);
    EXPECT_EQ(browser->itemPath(254).toStdString(), "F254/p");
    EXPECT_EQ(browser->itemPath(255).toStdString(), "Top");
}

TEST(PresetBrowser, WithoutAPresetsFolderNothingIsListed)
{
    toolkittest::application();
    QTemporaryDir home;
    QFile blocker(home.path() + "/Brisvale");
    // A plain file named Brisvale stops the presets folder from being created, so the root stays
    // empty and every call below does nothing.
    blocker.open(QIODevice::WriteOnly); // a file where the folder would go
    blocker.close();
    setenv("XDG_DATA_HOME", home.path().toUtf8().constData(), 1);
    std::unique_ptr<PresetBrowser> browser(makeBrowser());
    EXPECT_EQ(browser->rootFolder(), "");
    EXPECT_EQ(browser->itemCount(), 0);
    CTessalineContextMenu menu;
    EXPECT_FALSE(browser->fillMenu(&menu, 0, 1));
    EXPECT_FALSE(browser->loadPatchByIndex(0));
    Emitted emitted(*browser);
    browser->selectNext(0, 1);
    browser->selectPrevious(0, 1);
    EXPECT_TRUE(emitted.take().empty());
}

TEST(PresetBrowser, CreatesTheMissingPresetsFolder)
{
    toolkittest::application();
    PresetTree tree;
    ASSERT_FALSE(QFileInfo(tree.root()).exists());
    std::unique_ptr<PresetBrowser> browser(makeBrowser());
    // Building the browser creates the presets folder that was missing.
    EXPECT_TRUE(QFileInfo(tree.root()).isDir());
    EXPECT_EQ(browser->itemCount(), 0);
}

// Returns the submenu of the first action that has one, or null.
template <class M>
QMenu* firstSubmenu(QMenu* top)
{
    for (QAction* a : top->actions())
        if (a->menu())
            return a->menu();
    return nullptr;
}

struct KindCase {
    const char* name;
    std::function<QMenu*()> make;
    // Compares meta-objects exactly, so a subclass of the expected class does not count as the
    // same class.
    std::function<bool(QMenu*)> sameClass;
};

class PresetBrowserMenuKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(PresetBrowserMenuKinds, SubmenusTakeTheTopMenusClassAndDieOnce)
{
    BrowserRig rig{"Jazz/Soft.kwb", "Jazz/Deep/Low.kwb", "Alpha.kwb"};
    std::unique_ptr<QMenu> top(GetParam().make());
    // Given a value different from the default, so a copy onto the submenus can be seen; this is
    // checked for plain QMenu only.
    top->setWindowOpacity(0.5);
    ASSERT_TRUE(rig.browser->fillMenu(top.get(), 0, 1));
    QPointer<QMenu> jazz = firstSubmenu<QMenu>(top.get());
    ASSERT_TRUE(jazz);
    QPointer<QMenu> deep = firstSubmenu<QMenu>(jazz.data());
    ASSERT_TRUE(deep);
    EXPECT_TRUE(GetParam().sameClass(jazz.data()));
    EXPECT_TRUE(GetParam().sameClass(deep.data()));
    // The submenus have no QObject parent, so the browser's own cleanup is what deletes them, as
    // the checks below show.
    EXPECT_EQ(jazz->parent(), nullptr);
    if (top->metaObject() == &QMenu::staticMetaObject) {
        EXPECT_DOUBLE_EQ(jazz->windowOpacity(), top->windowOpacity());
    }

    // A refill replaces the submenus; one deleted by someone else is not deleted again.
    delete deep.data();
    top->clear();
    ASSERT_TRUE(rig.browser->fillMenu(top.get(), 0, 1));
    // The refill deleted the Jazz submenu from the first fill. The Deep submenu, already deleted
    // by hand, was not deleted a second time.
    EXPECT_FALSE(jazz);
    QPointer<QMenu> again = firstSubmenu<QMenu>(top.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(describe(top.get()), "[Jazz [Deep Low] Soft] Alpha");
    rig.browser->loadPatchByIndex(0);
    // Destroying the browser deletes its current submenus and removes every action it added to the
    // top menu.
    rig.browser.reset();
    EXPECT_FALSE(again);
    EXPECT_TRUE(top->actions().isEmpty()) << "item actions and submenus leave the menu with the browser";
}

template <class M>
KindCase kind(const char* name)
{
    // Builds a case whose factory makes an M and whose check accepts only that exact class.
    return {name, [] { return static_cast<QMenu*>(new M); },
            [](QMenu* m) { return m->metaObject() == &M::staticMetaObject; }};
}

// Each case's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Kinds, PresetBrowserMenuKinds,
                         ::testing::Values(kind<CTessalineContextMenu>("Tessaline"), kind<MirrelMenu>("Mirrel"),
                                           kind<DovrinMenu>("Dovrin"), kind<CrennoMenu>("Crenno"),
                                           kind<TambelMenu>("Tambel"), kind<SorvikMenu>("Sorvik"),
                                           kind<QuesselMenu>("Quessel"), kind<PulvaneMenu>("Pulvane"),
                                           kind<BratheMenu>("Brathe"), kind<QMenu>("Plain")),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace presetbrowser_test
