// Where the piano finds its content file and what it loads from it: the
// stored or default folder, the folder text's forms, a folder without the
// file, and a second folder before the content is ready.
#include "BrevandoRig.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

using namespace brevando_test;

// Adds the product process environment at static initialisation, so its temporary config, data and
// program folders, resources and modules exist before any test here runs.
[[maybe_unused]] const int kProcess = registerProductProcess();

class ContentLocation : public ::testing::Test {
protected:
    // Every test starts with no stored "Content" setting and an empty content path in the shared
    // file context. Without this, a folder found by an earlier test would stay in the singleton
    // and make a later lookup look successful.
    void SetUp() override
    {
        describeStream(info);
        QSettings().remove(QStringLiteral("Content"));
        FileContext::instance().setContentPath(QString());
    }
    // Each DSP made here is released through DSPDeleter when its pointer goes out of scope.
    DSPPointer makeDsp() { return DSPPointer(new BrevandoDSP(nullptr, &info)); }
    // A folder holding (a link to) the build's content file.
    static QString folderWithContent(const QString& name)
    {
        const QString folder = ProductProcess::folder(name);
        QDir().mkpath(folder);
        // The content file is linked, not copied, so each folder is cheap to make. The tests
        // expect the stored path to be the folder plus "/Brevando.big/", with a trailing slash.
        QFile::link(contentDir() + "/Brevando.big", folder + "/Brevando.big");
        return folder;
    }
    static QString storedContentPath() { return FileContext::instance().contentFolder; }

    qxStreamInfo info;
};

TEST_F(ContentLocation, WithoutASettingTheFolderIsUnderProgramFiles)
{
    // ProgramFiles points at the temporary "programs" folder, and the default location is found
    // under it by organisation, then application name.
    const QString folder = folderWithContent("programs/Brisvale/Brevando");
    DSPPointer dsp = makeDsp();
    ASSERT_TRUE(dsp->readContentLocation());
    EXPECT_EQ(dsp->getContentFolder(), ProductProcess::folder("programs") + "/Brisvale/Brevando");
    EXPECT_EQ(storedContentPath(), folder + "/Brevando.big/");
    // There are 14 piano patches and 6 rooms, and 16 indexed slots: the two fixed slots plus the
    // 14 pianos.
    EXPECT_EQ(dsp->getPatchesLoaded(), 14);
    EXPECT_EQ(dsp->getReverbPartsLoaded(), 6);
    EXPECT_EQ(dsp->getIndexedPatchCount(), 16);
}

TEST_F(ContentLocation, TheStoredFolderIsTriedAndAMissingFileLoadsNothing)
{
    const QString stored = folderWithContent("stored");
    QSettings().setValue(QStringLiteral("Content"), stored);
    DSPPointer dsp = makeDsp();
    ASSERT_TRUE(dsp->readContentLocation());
    EXPECT_EQ(storedContentPath(), stored + "/Brevando.big/");

    const QString empty = ProductProcess::folder("empty");
    QDir().mkpath(empty);
    // The context path is cleared before each setting is tried, so nothing read from the stored
    // folder above carries over.
    for (const QString& setting : {empty, QString()}) {
        SCOPED_TRACE(setting.toStdString());
        QSettings().setValue(QStringLiteral("Content"), setting);
        FileContext::instance().setContentPath(QString());
        DSPPointer none = makeDsp();
        EXPECT_FALSE(none->readContentLocation());
        EXPECT_TRUE(storedContentPath().isEmpty());
        EXPECT_EQ(none->getPatchesLoaded(), 0);
        EXPECT_EQ(none->getReverbPartsLoaded(), 0);
        EXPECT_TRUE(none->getReverbPartTexts().isEmpty());
        // When nothing is loaded, only the master and aux slots remain.
        EXPECT_EQ(none->getIndexedPatchCount(), 2);
        const uint8_t note[3] = {0x90, 60, 100};
        none->idle();
        // Idle cannot declare readiness without content, so the posted note is refused.
        EXPECT_FALSE(none->postMidi(note));
    }
}

TEST_F(ContentLocation, EveryFormOfTheFolderTextFindsTheSameFile)
{
    const QString folder = folderWithContent("forms");
    QString backslashed = folder;
    backslashed.replace('/', '\\');
    // The four forms are plain, trailing slash, backslashes ending in a backslash, and backslashes
    // alone. All must resolve to the same forward-slash path.
    for (const QString& form : {folder, folder + "/", backslashed + "\\", backslashed}) {
        SCOPED_TRACE(form.toStdString());
        FileContext::instance().setContentPath(QString());
        DSPPointer dsp = makeDsp();
        EXPECT_TRUE(dsp->setContentLocation(form));
        EXPECT_EQ(storedContentPath(), folder + "/Brevando.big/");
    }
    DSPPointer dsp = makeDsp();
    // Naming the file itself rather than its folder is refused, and so is a folder that does not
    // exist.
    EXPECT_FALSE(dsp->setContentLocation(folder + "/Brevando.big"));
    EXPECT_FALSE(dsp->setContentLocation(ProductProcess::folder("nowhere")));
}

TEST_F(ContentLocation, ASecondFolderBeforeReadinessReplacesThePatchesInTheirSlots)
{
    DSPPointer dsp = makeDsp();
    ASSERT_TRUE(dsp->setContentLocation(contentDir()));
    std::vector<Q2Patch*> first;
    for (int32_t k = 0; k < 14; ++k)
        first.push_back(pianoPatch(*dsp, k));
    // Both locations are set before idle has declared readiness. The slots are refilled with new
    // patch objects, not added to, and both send switches are on again.
    ASSERT_TRUE(dsp->setContentLocation(folderWithContent("second")));
    EXPECT_EQ(dsp->getIndexedPatchCount(), 16);
    EXPECT_EQ(dsp->getPatchesLoaded(), 14);
    for (int32_t k = 0; k < 14; ++k) {
        ASSERT_NE(pianoPatch(*dsp, k), nullptr) << k;
        EXPECT_NE(pianoPatch(*dsp, k), first[size_t(k)]) << k;
        EXPECT_FLOAT_EQ(pianoPatch(*dsp, k)->getParameter(PP::Send1On), 1.0f);
        EXPECT_FLOAT_EQ(pianoPatch(*dsp, k)->getParameter(PP::Send1On + 2), 1.0f);
    }
    // The rooms are read again, not appended.
    EXPECT_EQ(dsp->getReverbPartTexts().size(), 6);
    EXPECT_EQ(dsp->getReverbPartsLoaded(), 6);
    EXPECT_TRUE(dsp->getReverbPartTexts().at(5).contains("05_Reverb Ambient"));
}

} // namespace
