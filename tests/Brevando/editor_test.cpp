// The piano's editor: its fixed frame and first page, the footer, the play
// page's lettering, the setup toggle, the preset buttons and name, the
// missing-content page on the first show, the loading display and a key
// played from the screen.
#include "InstanceRig.h"

#include "MissingContentPage.h"
#include "MultiPurposeDisplay.h"
#include "PlayPage.h"
#include "PlayPageLabels.h"
#include "SetupPage.h"
#include "StringifyData.h"
#include "qxButton.h"
#include "qxKeyboardDisplay.h"
#include "zelFourCC.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include <cmath>
#include <cstdio>

// Declaring PrintTo inside Qt's namespace lets gtest find it by argument-dependent lookup for
// QString, so failed comparisons print the text in quotes instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

using namespace brevando_test;
using namespace brevando;

// The lambda runs during static initialisation, so registerInstanceProcess is called once before
// any test in this file; the int exists only to trigger that call.
[[maybe_unused]] const int kProcess = [] {
    registerInstanceProcess();
    return 0;
}();

// An entry of a layer string ("key[type]=value;"), unescaped.
QString entry(const QString& layer, const QString& key)
{
    // Matches the first "key[" anywhere in the layer and returns a null QString when there is
    // none. For example, "drawIntensity[int]=0;" gives from 0, '=' at 18 and ';' at 20, so mid(19,
    // 1) yields "0".
    const int from = layer.indexOf(key + QLatin1Char('['));
    if (from < 0)
        return QString();
    const int eq = layer.indexOf(QLatin1Char('='), from);
    // If no ';' follows, end is -1, the length becomes negative and mid returns everything after
    // the '='.
    const int end = layer.indexOf(QLatin1Char(';'), eq);
    return unescapeStringifyValue(layer.mid(eq + 1, end - eq - 1));
}

// Busy-polls the event loop for a wall-clock span, so timers and queued work started by the code
// under test get to run.
void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        pumpEvents();
}

// Returns null whenever the current page is not a PlayPage, which is why callers assert on the
// result.
PlayPage* playPage(BrevandoGUI& gui) { return qobject_cast<PlayPage*>(gui.controller()->currentPage()); }

TEST(PianoEditor, FixedFrameShowsThePlayPageAtOnce)
{
    Instance in;
    BrevandoGUI& gui = in.editor();
    // Equal minimum and maximum sizes fix the window size. 488 is the 452-pixel page plus the
    // 36-pixel footer placed at y 452.
    EXPECT_EQ(gui.minimumSize(), QSize(860, 488));
    EXPECT_EQ(gui.maximumSize(), QSize(860, 488));
    EXPECT_EQ(gui.PluginFrame->minimumSize(), gui.PluginFrame->maximumSize());
    EXPECT_EQ(gui.controller()->currentPageName, "PlayPage");
    PlayPage* page = playPage(gui);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), "PlayPage");
    EXPECT_EQ(page->size(), QSize(860, 452));
    EXPECT_EQ(gui.PageFrame->size(), QSize(860, 452));
    EXPECT_FALSE(gui.isContentMissing());
    // The loaded patch count must match the entries in the :/Patches resource folder, so every
    // bundled patch was loaded.
    EXPECT_EQ(in.object->getBrevandoDsp()->getPatchesLoaded(), 14);
    EXPECT_EQ(QDir(":/Patches").entryList().size(), 14);
    gui.show();
    in.idle();
    const QPixmap grab = gui.grab();
    EXPECT_EQ(grab.size(), QSize(860, 488));
    // The picture is saved in the working directory and its path is printed, so it can be
    // inspected after the run.
    const QString artefact = QDir::current().absoluteFilePath("brevando_editor.png");
    ASSERT_TRUE(grab.save(artefact, "PNG"));
    std::printf("editor picture: %s\n", qPrintable(artefact));
    // The picture shows the page: the background, not a blank frame.
    const QImage image = grab.toImage();
    // Compares a pixel inside the page with one inside the footer. If both areas were blank, the
    // two pixels would be equal.
    EXPECT_NE(image.pixel(430, 100), image.pixel(430, 470));
}

TEST(PianoEditor, FooterGeometryAndTargets)
{
    Instance in;
    BrevandoGUI& gui = in.editor();
    EXPECT_EQ(gui.Footer->geometry(), QRect(0, 452, 860, 36));
    // Expected parent geometry and "target" property for each footer child. MultiDisplay and
    // PatchName share one rectangle, so the name sits over the display.
    const struct {
        QWidget* widget;
        QRect geometry;
        const char* target; // null: none
    } rows[] = {
        {gui.SetupPage, {527, 7, 57, 21}, "./TL_Controller/SetupPage"},
        {gui.MultiDisplay, {334, 8, 193, 20}, nullptr},
        {gui.PresetSave, {247, 7, 41, 21}, "./BrevandoController/SavePatch"},
        {gui.PresetLeft, {288, 7, 22, 21}, "./BrevandoController/PresetLeft"},
        {gui.PresetRight, {310, 7, 23, 21}, "./BrevandoController/PresetRight"},
        {gui.qxFrame_2, {768, 2, 87, 31}, "./TL_Controller/ShowVersion"},
        {gui.PatchName, {334, 8, 193, 20}, "../Brevando/user:3000|./BrevandoController/OpenPatchMenu"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.widget->objectName().toStdString());
        EXPECT_EQ(r.widget->parentWidget(), gui.Footer);
        EXPECT_EQ(r.widget->geometry(), r.geometry);
        // A missing property converts to an empty QString, and QString treats null and empty as
        // equal, so a null target accepts either.
        EXPECT_EQ(r.widget->property("target").toString(), r.target ? QString(r.target) : QString());
    }
    EXPECT_TRUE(gui.SetupPage->isCheckable());
    EXPECT_FALSE(gui.PresetSave->isCheckable());
    // QFont stretch is a percentage, with 100 meaning unstretched, so both buttons use widened
    // lettering.
    EXPECT_EQ(gui.PresetSave->font().stretch(), 125);
    EXPECT_EQ(gui.PresetLeft->font().stretch(), 112);
    EXPECT_EQ(gui.PresetSave->toolTip(), "Save Setting (Shift-click to overwrite)");
    EXPECT_EQ(entry(gui.Footer->render2Data(), "drawIntensity"), "0");
    EXPECT_EQ(gui.MultiDisplay->getTextFormat(), "%n: %v %u");
}

TEST(PianoEditor, PlayPageLabelsShowTheirImagesNotText)
{
    Instance in;
    PlayPage* page = playPage(in.editor());
    ASSERT_NE(page, nullptr);
    int seen = 0;
    // Each table entry must exist by name, use the table's point size and size, and show a pixmap
    // of exactly its size at ratio 1 with no text, so the image replaces the lettering.
    for (const PlayPageLabel& l : kPlayPageLabels) {
        SCOPED_TRACE(l.name);
        auto* label = page->findChild<QLabel*>(QLatin1String(l.name));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->font().family(), "Trajan Pro");
        EXPECT_EQ(label->font().pointSize(), l.pointSize);
        EXPECT_EQ(label->size(), QSize(l.width, l.height));
        const QPixmap image = label->pixmap(Qt::ReturnByValue);
        EXPECT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), label->size());
        EXPECT_EQ(image.devicePixelRatio(), 1.0);
        EXPECT_TRUE(label->text().isEmpty());
        ++seen;
    }
    // Every lettered label of the form is in the table.
    int lettered = 0;
    // The bool adds 0 or 1. Matching the count of table entries means no label in this font is
    // left out of the table.
    for (QLabel* label : page->findChildren<QLabel*>())
        lettered += label->font().family() == "Trajan Pro";
    EXPECT_EQ(lettered, seen);
    EXPECT_EQ(seen, 29);
    EXPECT_FALSE(page->LogoLabel->pixmap(Qt::ReturnByValue).isNull());
}

TEST(PianoEditor, SetupButtonOpensTheSetupPageAndItsCloseButtonUnchecksIt)
{
    Instance in;
    BrevandoGUI& gui = in.editor();
    gui.SetupPage->click();
    ASSERT_EQ(gui.controller()->currentPageName, "SetupPage");
    auto* setup = qobject_cast<SetupPage*>(gui.controller()->currentPage());
    ASSERT_NE(setup, nullptr);
    // The setup page must fill PageFrame from its origin, just as the play page does.
    EXPECT_EQ(setup->geometry(), QRect(QPoint(), gui.PageFrame->size()));
    EXPECT_TRUE(gui.SetupPage->isChecked());
    EXPECT_EQ(setup->timeLine().duration(), 1000);
    setup->leaveSetupPage->click();
    EXPECT_EQ(gui.controller()->currentPageName, "PlayPage");
    EXPECT_FALSE(gui.SetupPage->isChecked());
    // The footer button toggles back as well.
    gui.SetupPage->click();
    gui.SetupPage->click();
    EXPECT_EQ(gui.controller()->currentPageName, "PlayPage");
    EXPECT_FALSE(gui.SetupPage->isChecked());
}

// Reads DSP property 3001 as a UTF-8 C string and gives an empty QString when the DSP returns
// null. The size it reports is not used.
QString presetPath(BrevandoDSP& dsp)
{
    int32_t size = 0;
    const char* path = static_cast<const char*>(dsp.getProperty(3001, &size));
    return path ? QString::fromUtf8(path) : QString();
}

TEST(PianoEditor, PresetRightStepsAndPatchNameFollowsThePreset)
{
    Instance in;
    BrevandoGUI& gui = in.editor();
    // Two presets, each holding one value, give the browser exactly two items to step through.
    PresetFiles presets(*in.object->getPresetController()->getPresetBrowser(), {{"Alpha", {0.5f}}, {"Beta", {0.5f}}});
    ASSERT_EQ(presets.browser.itemCount(), 2);
    gui.show();
    in.idle();
    // Before any preset step, the name shows "Default".
    EXPECT_EQ(gui.PatchName->text(), "Default");
    gui.PresetRight->click();
    const QString first = presetPath(*in.object->getBrevandoDsp());
    gui.PresetRight->click();
    const QString second = presetPath(*in.object->getBrevandoDsp());
    // Joining both paths into one string shows both values if the comparison fails.
    EXPECT_EQ(QStringList({first, second}).join(","), "Alpha,Beta");
    // The name is checked only after an idle pass; the clicks alone are not relied on to update
    // it.
    in.idle();
    EXPECT_EQ(gui.PatchName->text(), "Beta");
    EXPECT_EQ(entry(gui.PatchName->renderOffData(), "text"), "Beta");
    // The browser follows the path the DSP holds (notification 3001).
    EXPECT_EQ(presets.browser.currentItem(0), 1);
}

TEST(PianoEditor, PatchNameHidesWhileTheDisplayShowsAText)
{
    Instance in;
    BrevandoGUI& gui = in.editor();
    gui.show();
    in.idle();
    gui.controller()->showMultiPurposeText("Some value");
    EXPECT_TRUE(gui.PatchName->isHidden());
    // Driving the display's timeline to its end (1.0) finishes the text and brings the name back.
    gui.MultiDisplay->onTimeLine(1.0);
    EXPECT_FALSE(gui.PatchName->isHidden());
}

// TearDown clears the static folder chooser, so no later test calls a lambda that captures locals
// of a finished test.
class MissingContent : public ::testing::Test {
protected:
    void TearDown() override { MissingContentPage::folderChooser() = nullptr; }
    // An empty temporary directory serves as the content folder, so no content can be found there.
    QTemporaryDir empty;
};

TEST_F(MissingContent, FirstShowOpensThePageOnceAndAChosenFolderLoadsTheFactorySounds)
{
    const QString folder = empty.path();
    Instance in(&folder);
    BrevandoGUI& gui = in.editor();
    EXPECT_TRUE(gui.isContentMissing());
    EXPECT_EQ(gui.controller()->currentPageName, "PlayPage");
    QString start;
    // Replaces the folder dialog: it records the starting folder it was given and returns the real
    // content directory.
    MissingContentPage::folderChooser() = [&](QWidget*, const QString&, const QString& from) {
        start = from;
        return contentDir();
    };
    gui.show();
    ASSERT_EQ(gui.controller()->currentPageName, "MissingContentPage");
    EXPECT_FALSE(gui.Footer->isEnabled());
    // The bar stays hidden without content.
    in.idle();
    // Passes when the status bar is either absent or not visible.
    EXPECT_FALSE(gui.findChild<QWidget*>("StatusBar") && gui.findChild<QWidget*>("StatusBar")->isVisible());
    gui.hide();
    // A second show while content is still missing keeps the missing-content page.
    gui.show();
    EXPECT_EQ(gui.controller()->currentPageName, "MissingContentPage");

    auto* page = qobject_cast<MissingContentPage*>(gui.controller()->currentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->getLocation(), folder);
    // Browsing must start the chooser at the page's current location, which is the empty folder.
    page->browse();
    EXPECT_EQ(start, folder);
    // Gives the chosen folder 160 ms of event processing to be stored, loaded and answered with
    // the switch back to the play page.
    pumpFor(160);
    EXPECT_EQ(QSettings().value("Content").toString(), contentDir());
    EXPECT_EQ(gui.controller()->currentPageName, "PlayPage");
    EXPECT_TRUE(gui.Footer->isEnabled());
    EXPECT_EQ(in.object->getBrevandoDsp()->getPatchesLoaded(), 14);
    // Later shows keep the play page.
    gui.hide();
    gui.show();
    EXPECT_EQ(gui.controller()->currentPageName, "PlayPage");
}

TEST(PianoEditor, FoundContentNeverOpensTheMissingPage)
{
    Instance in;
    BrevandoGUI& gui = in.editor();
    gui.show();
    EXPECT_EQ(gui.controller()->currentPageName, "PlayPage");
    EXPECT_TRUE(gui.Footer->isEnabled());
}

// The loading display driven by an injected clock and program counters.
class LoadingDisplay : public ::testing::Test {
protected:
    // The probes capture this, so each test drives the display just by changing the fields below
    // before a tick. The bar is looked up only after show.
    void SetUp() override
    {
        gui = &in.editor();
        gui->show();
        BrevandoGUI::LoadingProbes p;
        p.clockMs = [this] { return now; };
        p.programsLoaded = [this] { return loaded; };
        p.programsRequested = [this] { return requested; };
        p.busySamplerParts = [this] { return busy; };
        p.missingAudio = [this] { return missing; };
        gui->setLoadingProbes(p);
        bar = gui->findChild<QWidget*>("StatusBar");
        ASSERT_NE(bar, nullptr);
    }
    // Advances the fake clock, then runs exactly one idle pass, which reads the probes.
    void tick(int64_t ms)
    {
        now += ms;
        gui->idle();
    }
    // The bar's drawing offset, x.
    int offset() const
    {
        // Takes the first space-separated number of the bar's pixmapOffset entry.
        return entry(static_cast<qxFrame*>(bar)->renderData(), "pixmapOffset").section(' ', 0, 0).toInt();
    }
    // Expected offset for done/total. For a width of 200 and 2/10: 192*2/10 is 38 in integer
    // maths, and 38-200 gives -162. Any done equal to total gives -8, the full bar.
    int filledFor(int done, int total) const { return (bar->width() - 8) * done / total - bar->width(); }

    Instance in;
    BrevandoGUI* gui = nullptr;
    QWidget* bar = nullptr;
    int64_t now = 1000;
    int32_t loaded = 0, requested = 0, busy = 0, missing = 0;
};

TEST_F(LoadingDisplay, BarFillsWithTheLoadedProgramsThenLoadedThenHides)
{
    // Before any loading step: "Loaded", bar full (the first idle also names the product).
    tick(60);
    tick(60);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(offset(), -8);
    EXPECT_EQ(gui->MultiDisplay->text(), "Loaded");

    // The comma operator sets all three counters in one statement.
    requested = 10, loaded = 2, busy = 3;
    tick(60);
    EXPECT_EQ(offset(), filledFor(2, 10));
    EXPECT_EQ(gui->MultiDisplay->text(), "Loading...");
    loaded = 5;
    tick(30);
    // Only 30 ms have passed since the last redraw, so the bar keeps its old fill.
    EXPECT_EQ(offset(), filledFor(2, 10)) << "at most every 50 ms";
    tick(30);
    EXPECT_EQ(offset(), filledFor(5, 10));
    // Idle ticks of 40 ms still move the bar every other tick.
    loaded = 6;
    tick(40);
    // 40 + 40 ms exceed the 50 ms spacing, so the second tick redraws.
    tick(40);
    EXPECT_EQ(offset(), filledFor(6, 10));
    // More loaded than requested: full.
    loaded = 12, requested = 11;
    tick(60);
    EXPECT_EQ(offset(), -8);
    // Total 0: full.
    now += 60;
    EXPECT_TRUE(gui->setLoadingProgress(bar, 3, 0));
    EXPECT_EQ(offset(), -8);
    EXPECT_FALSE(gui->setLoadingProgress(nullptr, 1, 2));

    // Loading ends: "Loaded" for 1.3 s after the last step, then hidden with the name once.
    requested = 12, busy = 0;
    tick(1200);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(gui->MultiDisplay->text(), "Loaded");
    tick(200);
    EXPECT_FALSE(bar->isVisible());
    // After 1400 ms the bar hides and the display shows the product name.
    EXPECT_EQ(gui->MultiDisplay->text(), "Brevando");
    gui->controller()->showMultiPurposeText("Other");
    tick(60);
    // The name is shown only once, so a later text stays put.
    EXPECT_EQ(gui->MultiDisplay->text(), "Other") << "the name shows once";
}

TEST_F(LoadingDisplay, MissingAudioIsAnnouncedEachTimeItGrows)
{
    // The announcement follows rises in the missing count: 0 to 2 announces, staying at 2 or
    // dropping to 1 does not, and 1 to 3 announces again.
    const struct {
        int32_t missing;
        bool announced;
    } steps[] = {{0, false}, {2, true}, {2, false}, {1, false}, {3, true}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.missing);
        // Resetting the text first means a stale announcement from the previous step cannot
        // satisfy the check.
        gui->controller()->showMultiPurposeText("-");
        missing = s.missing;
        gui->updateLoadingStatus(0);
        EXPECT_EQ(gui->MultiDisplay->text() == "Audiofiles missing...", s.announced);
    }
}

} // namespace
