// The missing-content page: the form it fills in, the folder it starts the
// chooser in, what an accepted or refused folder does, the footer and the
// background fade.
#include "EditorFixtures.h"
#include "EnvironmentScope.h"
#include "Eventually.h"
#include "MissingContentPage.h"
#include "TessalineContentInterface.h"
#include "ToolkitApplication.h"
#include "StringifyData.h"
#include "UserSettingsScope.h"
#include "qxButton.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSettings>

namespace missingcontent_test {

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

using namespace editortest;

// Takes a folder when it holds the content file; records what it was given.
class ContentProbe : public TessalineContentInterface {
public:
    bool setContentLocation(QString folder) override
    {
        given.push_back(folder);
        return QFile::exists(folder + MissingContentPage::kContentFile);
    }
    // Tests clear key to make the page fall back to its own default key.
    QString settingsKey() const override { return key; }
    std::vector<QString> given;
    QString key = QStringLiteral("Content");
};

// Spins the event loop for at least ms milliseconds. It lets a test wait out the page's delay and
// then check that nothing happened, which eventually() cannot express.
void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        pump();
}

// Reads one value out of a "key[...]=value;" layer string. It finds "key[", then the first '='
// after it, then the first ';' after that, and unescapes what lies between. For example, in
// "text[s]=AB;" from is 0, eq is 7 and end is 10, so mid(8, 2) gives "AB". A key that is absent
// gives an empty string.
QString entry(const QString& layer, const QString& key)
{
    const int from = layer.indexOf(key + QLatin1Char('['));
    const int eq = layer.indexOf(QLatin1Char('='), from);
    const int end = layer.indexOf(QLatin1Char(';'), eq);
    return from < 0 ? QString() : unescapeStringifyValue(layer.mid(eq + 1, end - eq - 1));
}

class MissingContentTest : public ::testing::Test {
protected:
    // The organization and application names choose the QSettings store, and clear() starts each
    // test with no stored content folder. The chooser is replaced before the rig exists, so no
    // real dialog ever opens. The stub records caption and start folder and returns answer, where
    // an empty answer acts as a cancel. The probe and footer are attached only after make().
    void SetUp() override
    {
        toolkittest::toolkitApplication();
        QCoreApplication::setOrganizationName(QStringLiteral("Brisvale"));
        QCoreApplication::setApplicationName(QStringLiteral("MissingContentTest"));
        QSettings().clear();
        registerMissingContentPage();
        MissingContentPage::folderChooser() = [this](QWidget*, const QString& caption, const QString& start) {
            captions.push_back(caption);
            starts.push_back(start);
            return answer;
        };
        rig = std::make_unique<EditorRig>();
        footer = std::make_unique<QWidget>();
        rig->make();
        controller()->contentInterface = &probe;
        controller()->footerWidget = footer.get();
    }
    void TearDown() override
    {
        // The chooser lambda captures this, so it is reset once the rig is gone, leaving no hook
        // into a destroyed fixture.
        rig.reset();
        MissingContentPage::folderChooser() = nullptr;
    }
    CTessalineController* controller() { return rig->editor->controller(); }
    // Returns null when the action leaves some other page current.
    MissingContentPage* show()
    {
        controller()->activate(QStringLiteral("ShowMissingContentPage"));
        return qobject_cast<MissingContentPage*>(controller()->currentPage());
    }
    // Opening the file for writing creates it empty, and it closes when f goes out of scope. Only
    // its presence matters to the probe.
    QString makeContentFolder(const QString& name)
    {
        const QString folder = content.path() + "/" + name;
        QDir().mkpath(folder);
        QFile f(folder + "/Brevando.big");
        f.open(QIODevice::WriteOnly);
        return folder;
    }

    // Declaration order matters: both temporary folders must exist before the two scopes below
    // take their paths.
    QTemporaryDir config, content;
    zeltest::UserSettingsScope settings{config.path()};
    // Points ProgramFiles into the temporary folder, so the page's default folder becomes
    // programs/Brisvale there. That folder is never created.
    zeltest::EnvironmentScope programFiles{"ProgramFiles", (content.path() + "/programs").toStdString()};
    std::unique_ptr<EditorRig> rig;
    ContentProbe probe;
    std::unique_ptr<QWidget> footer;
    QString answer;
    std::vector<QString> captions, starts;
};

// Four 40-character segments make the path too long for the third label. The test expects the
// middle to be elided: the text before the U+2026 character is a prefix of the path and the text
// after it is a suffix. getLocation still returns the whole path.
TEST_F(MissingContentTest, FillsInTheFileAndTheFolderAndLocksTheFooterWhileItLives)
{
    const QString longFolder = content.path() + "/" + QString(40, 'a') + "/" + QString(40, 'b') + "/" + QString(40, 'c')
                               + "/" + QString(40, 'd') + "/end";
    QSettings().setValue("Content", longFolder);
    QPointer<MissingContentPage> page = show();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->objectName(), "MissingContent");
    EXPECT_EQ(controller()->currentPageName, "MissingContentPage");
    EXPECT_EQ(page->geometry(), QRect(QPoint(), rig->editor->PluginFrame->size()));
    EXPECT_FALSE(footer->isEnabled());

    EXPECT_EQ(entry(page->Label->renderData(), "text"), "THE FACTORY CONTENT WAS NOT FOUND:");
    EXPECT_EQ(entry(page->Label->render2Data(), "text"), "PLEASE LOCATE THE CONTENT FILE \"Brevando.big\"");
    const QString shown = entry(page->Label->render3Data(), "text");
    EXPECT_LT(shown.size(), longFolder.size());
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(longFolder.startsWith(shown.left(shown.indexOf(QChar(0x2026)))));
    EXPECT_TRUE(longFolder.endsWith(shown.mid(shown.indexOf(QChar(0x2026)) + 1)));
    EXPECT_EQ(page->getLocation(), longFolder);

    // Leaving the page destroys it, which the QPointer shows, and the footer comes back enabled.
    controller()->activate(CTessalineController::kDefaultPage);
    EXPECT_FALSE(page);
    EXPECT_TRUE(footer->isEnabled());
}

TEST_F(MissingContentTest, SettingsKeyComesFromTheContentInterface)
{
    MissingContentPage* page = show();
    EXPECT_EQ(page->contentLocationKey(), "Content");
    probe.key.clear();
    // An empty key from the interface falls back to "ContentLocation", and so does having no
    // interface at all.
    EXPECT_EQ(page->contentLocationKey(), "ContentLocation");
    controller()->contentInterface = nullptr;
    EXPECT_EQ(page->contentLocationKey(), "ContentLocation");
}

TEST_F(MissingContentTest, AnAcceptedFolderIsStoredAndTheDefaultPageReturns)
{
    const QString folder = makeContentFolder("Piano");
    QPointer<MissingContentPage> page = show();
    answer = folder;
    // Clicking calls the chooser at once and updates the shown location at once. The folder
    // reaches the content interface only after the page's delay.
    page->browseButton->click();
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_EQ(captions[0], "Choose Content Location");
    EXPECT_EQ(page->getLocation(), folder);
    EXPECT_TRUE(probe.given.empty()) << "tried before the 100 ms delay";
    EXPECT_TRUE(tessalinetest::eventually([&] { return !probe.given.empty(); }, [] { pump(); }));
    ASSERT_EQ(probe.given.size(), 1u);
    // The folder is handed over with a trailing "/", but it is stored in the settings without one.
    EXPECT_EQ(probe.given[0], folder + "/");
    EXPECT_EQ(QSettings().value("Content").toString(), folder);
    EXPECT_FALSE(page);
    EXPECT_EQ(controller()->currentPageName, "PlayPage");
    EXPECT_TRUE(footer->isEnabled());
}

TEST_F(MissingContentTest, RefusedOrCancelledFoldersLeaveThePageAndTheSetting)
{
    // The stored folder exists but holds no content file.
    QSettings().setValue("Content", content.path());
    QPointer<MissingContentPage> page = show();
    answer = content.path() + "/empty";
    QDir().mkpath(answer);
    page->browse();
    // The refused folder still reaches the probe once. The page stays, shows the refused folder,
    // keeps the stored setting and leaves the footer disabled.
    EXPECT_TRUE(tessalinetest::eventually([&] { return !probe.given.empty(); }, [] { pump(); }));
    ASSERT_TRUE(page);
    EXPECT_EQ(probe.given.size(), 1u);
    EXPECT_EQ(page->getLocation(), answer);
    EXPECT_EQ(QSettings().value("Content").toString(), content.path());
    EXPECT_FALSE(footer->isEnabled());
    // The next browse starts from the stored folder again; a cancel changes nothing.
    answer.clear();
    page->browse();
    // The 160 ms outlast the page's 100 ms delay, so a cancel that did reach the probe would show
    // up in the count below.
    pumpFor(160);
    EXPECT_EQ(starts.back(), content.path());
    EXPECT_EQ(probe.given.size(), 1u);
    EXPECT_EQ(controller()->currentPageName, "MissingContentPage");
}

// Each case shows the page again and browses once, so starts.back() belongs to that case. A stored
// folder that is missing falls back to its parent, but only one level up: "/gone/deeper" whose
// parent is also gone gives the default. An empty stored suffix names the temporary folder itself.
// cleanPath hides trailing-separator differences.
TEST_F(MissingContentTest, ChooserStartsInTheStoredFolderItsParentOrTheDefault)
{
    const QString programs = content.path() + "/programs";
    const struct {
        const char* stored; // relative to the temporary folder; null: no setting
        QString start;
    } cases[] = {
        {nullptr, programs + "/Brisvale"},
        {"", content.path()},
        {"/gone", content.path()},
        {"/gone/deeper", programs + "/Brisvale"}, // the parent is gone too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        if (c.stored)
            QSettings().setValue("Content", content.path() + c.stored);
        else
            QSettings().remove("Content");
        MissingContentPage* page = show();
        page->browse();
        EXPECT_EQ(QDir::cleanPath(starts.back()), QDir::cleanPath(c.start));
    }
    // Nothing of the stored path exists: the default folder.
    QSettings().setValue("Content", "/nonexistent-root-h/a/b");
    show()->browse();
    EXPECT_EQ(starts.back(), programs + "/Brisvale");
}

TEST_F(MissingContentTest, DefaultFolderFollowsTheProgramFilesVariable)
{
    // Overrides the scope's value for this test only. The backslash comes out as a forward slash,
    // so "D:\Apps" gives "D:/Apps/Brisvale". With no stored setting, getLocation shows the default
    // as well.
    setenv("ProgramFiles", "D:\\Apps", 1);
    MissingContentPage* page = show();
    EXPECT_EQ(page->getLocation(), "D:/Apps/Brisvale");
    page->browse();
    EXPECT_EQ(starts.back(), "D:/Apps/Brisvale");
}

TEST_F(MissingContentTest, SharpPictureAtOnceThenTheBlurredOneFadesIn)
{
    // The editor has to be shown with a size, and the default page activated, so there is a view
    // to take the sharp picture from.
    rig->editor->resize(300, 200);
    rig->editor->show();
    controller()->activate(CTessalineController::kDefaultPage);
    MissingContentPage* page = show();
    EXPECT_TRUE(page->hasSharpBackground());
    EXPECT_EQ(page->timeLine().duration(), 1000);
    EXPECT_EQ(page->timeLine().easingCurve().type(), QEasingCurve::OutCurve);
    EXPECT_TRUE(tessalinetest::eventually([&] { return page->hasBlurredBackground(); }, [] { pump(); }));
    EXPECT_EQ(page->timeLine().state(), QTimeLine::Running);
    const struct {
        qreal value;
        int intensity;
    } steps[] = {{0.0, 255}, {0.5, 127}, {0.999, 0}, {1.0, 0}};
    for (const auto& s : steps) {
        page->onTimeLine(s.value);
        EXPECT_EQ(page->sharpIntensity(), s.intensity) << s.value;
    }
}

} // namespace

} // namespace missingcontent_test
