// Cell-grid programs: settings and their clamps, cells with their folder
// placement and events, names and metadata, copies, resets, dependents,
// the variation channel groups, and the program text written, read and
// written again without change.

#include <gtest/gtest.h>

#include <functional>

#include "Doc/SamplerLibrary.h"
#include "LibraryStateScope.h"
#include "File/AudioFactory.h"
#include "File/FileContext.h"
#include "File/PathMapping.h"
#include "doctestsupport.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"
#include "segmentfixtures.h"

namespace qeltprogram_test {

using namespace dorvtest;

namespace {

// Gives a short label for each event type that EventLog records. The folder events carry their old
// and new paths, and any other event yields an empty string.
std::string programEventName(ObservedSubject*, Event* e)
{
    if (auto* a = dynamic_cast<CellAddedEvent*>(e))
        return "added " + std::to_string(a->index);
    if (auto* c = dynamic_cast<CellFolderChangingEvent*>(e))
        return "folder changing '" + c->oldPath.toStdString() + "' -> '" + c->newPath.toStdString() + "'";
    if (auto* c = dynamic_cast<CellFolderChangedEvent*>(e))
        return "folder changed '" + c->oldPath.toStdString() + "' -> '" + c->newPath.toStdString() + "'";
    if (dynamic_cast<CellRemoveEvent*>(e))
        return "remove";
    if (dynamic_cast<CellRemovedEvent*>(e))
        return "removed";
    if (dynamic_cast<QeltProgramMetaDataChangedEvent*>(e))
        return "metadata";
    if (dynamic_cast<ProgramNameChangedEvent*>(e))
        return "name";
    return {};
}

TEST(QeltProgram, ConstructedDefaultsAndSetterClamps)
{
    ref_ptr<QeltProgramDoc> p(new QeltProgramDoc);
    EXPECT_EQ(p->Polyphony(), 32);
    EXPECT_TRUE(p->switchByVelocity);
    EXPECT_EQ(p->VarSelectMode(), 0);
    EXPECT_EQ(p->VarSelectParam(), 1);
    for (int32_t g : p->VarChannelGroups())
        EXPECT_EQ(g, -1);
    EXPECT_EQ(p->OutChannels(), 2);
    EXPECT_EQ(p->PreloadFactor(), 2.0f);
    EXPECT_EQ(p->LowKey(), 0);
    EXPECT_EQ(p->HighKey(), 127);
    EXPECT_TRUE(p->Name().isEmpty());
    EXPECT_TRUE(p->Dimensions().empty());
    EXPECT_TRUE(p->Cells().empty());
    EXPECT_EQ(p->maxChannels(), 0);

    // Each row runs one setter and reads the result back through a float getter. Polyphony and
    // output channels floor at 1, keys clamp into 0..127 and select mode caps at 4. Select param
    // keeps -9 unchanged, preload clamps into 1..10000, and group index 32 is ignored while 31 is
    // set.
    const struct {
        const char* what;
        std::function<void(QeltProgramDoc&)> set;
        std::function<float(const QeltProgramDoc&)> get;
        float expected;
    } cases[] = {
        {"polyphony 0", [](auto& q) { q.setPolyphony(0); }, [](auto& q) { return q.Polyphony(); }, 1},
        {"polyphony -5", [](auto& q) { q.setPolyphony(-5); }, [](auto& q) { return q.Polyphony(); }, 1},
        {"low key 200", [](auto& q) { q.setLowKey(200); }, [](auto& q) { return q.LowKey(); }, 127},
        {"high key -3", [](auto& q) { q.setHighKey(-3); }, [](auto& q) { return q.HighKey(); }, 0},
        {"select mode 7", [](auto& q) { q.setVarSelectMode(7); }, [](auto& q) { return q.VarSelectMode(); }, 4},
        {"select param -9", [](auto& q) { q.setVarSelectParam(-9); }, [](auto& q) { return q.VarSelectParam(); },
         -9},
        {"out channels 0", [](auto& q) { q.setOutChannels(0); }, [](auto& q) { return q.OutChannels(); }, 1},
        {"preload 0.5", [](auto& q) { q.setPreloadFactor(0.5f); }, [](auto& q) { return q.PreloadFactor(); }, 1},
        {"preload 1e6", [](auto& q) { q.setPreloadFactor(1e6f); }, [](auto& q) { return q.PreloadFactor(); },
         10000},
        {"group 32 ignored", [](auto& q) { q.setVarChannelGroup(32, 5); },
         [](auto& q) { return q.VarChannelGroups()[31]; }, -1},
        {"group 31", [](auto& q) { q.setVarChannelGroup(31, 5); }, [](auto& q) { return q.VarChannelGroups()[31]; },
         5},
    };
    // A fresh program for each row keeps one clamp from hiding another.
    for (const auto& c : cases) {
        ref_ptr<QeltProgramDoc> q(new QeltProgramDoc);
        c.set(*q);
        EXPECT_EQ(c.get(*q), c.expected) << c.what;
    }
}

TEST(QeltProgram, DefaultDimensionsAndCellsMadeForThem)
{
    ref_ptr<QeltProgramDoc> p = QeltProgramDoc::createWithDefaultDimensions();
    ASSERT_EQ(p->Dimensions().size(), 3u);
    EXPECT_EQ(p->Dimensions()[0], (DimensionDescription{0, 127, 1, "Key", true, {}}));
    EXPECT_EQ(p->Dimensions()[1], (DimensionDescription{0, 127, 2, "Layer", true, {}}));
    EXPECT_EQ(p->Dimensions()[2], (DimensionDescription{0, 127, 2, "Folder", false, {}}));
    // createCell gives one range per dimension, named after it; the third is Folder over 0..127
    // with no fades.
    ref_ptr<CellDoc> cell = p->createCell();
    ASSERT_EQ(cell->Ranges().size(), 3u);
    EXPECT_EQ(cell->Ranges()[2], (DimensionRange{0, 127, 0, 0, "Folder"}));
    // With three dimensions, inserting at 4 is refused with -1 and removing index 3 changes
    // nothing, as "Layer" still being found at 1 shows. The lookup is case-sensitive.
    EXPECT_EQ(p->insertDimension(4, {}), -1);
    p->removeDimension(3);
    EXPECT_EQ(p->findDimension("Layer"), 1);
    EXPECT_EQ(p->findDimension("layer"), -1);

    // rangeKeysByName keeps one key per name. "soft" set on 3 and then on 5 ends at 5, and giving
    // key 1 an empty name drops "hard".
    DimensionDescription d;
    d.setRangeName(3, "soft");
    d.setRangeName(5, "soft");
    d.setRangeName(1, "hard");
    d.setRangeName(1, "");
    EXPECT_EQ(d.rangeKeysByName(), (std::map<QString, int32_t>{{"soft", 5}}));
}

TEST(QeltProgram, InsertCellFilesItInTheRootBeforeTheAddedEvent)
{
    ref_ptr<QeltProgramDoc> p = QeltProgramDoc::createWithDefaultDimensions();
    // Three cells go in first so the logged insert lands at index 3.
    for (int i = 0; i < 3; ++i)
        p->insertCell(p->createCell(), -1);
    EventLog log(*p, programEventName);
    // Appending with -1 returns the new index and files the cell in the root folder; its folder
    // events come before the added event.
    EXPECT_EQ(p->insertCell(p->createCell(), -1), 3);
    EXPECT_EQ(log.names, (std::vector<std::string>{"folder changing '' -> '/'", "folder changed '' -> '/'",
                                                   "added 3"}));
    EXPECT_EQ(p->cellFolderPath(3), "/");
    log.names.clear();
    // The stored path gains a trailing slash, but the events carry the path as it was given. Index
    // 4 is past the last cell, so it returns -971 and posts no events.
    EXPECT_EQ(p->setCellFolder(3, "/Soft/Inner"), 0);
    EXPECT_EQ(p->cellFolderPath(3), "/Soft/Inner/");
    EXPECT_EQ(p->setCellFolder(4, "/"), -971);
    EXPECT_EQ(log.names, (std::vector<std::string>{"folder changing '/' -> '/Soft/Inner'",
                                                   "folder changed '/' -> '/Soft/Inner'"}));
    log.names.clear();
    // Removal moves the cell out to the empty path between the remove and removed events.
    p->removeFirstCell();
    EXPECT_EQ(log.names, (std::vector<std::string>{"remove", "folder changing '/' -> ''",
                                                   "folder changed '/' -> ''", "removed"}));
}

TEST(QeltProgram, InsertCellRefusesNoCell)
{
    ref_ptr<QeltProgramDoc> p = QeltProgramDoc::createWithDefaultDimensions();
    p->insertCell(p->createCell(), -1);
    EventLog log(*p, programEventName);
    // A null cell is refused with -971 at every index, -1 included, and neither the cells nor the
    // events change.
    for (int32_t index : {-1, 0, 1, 7})
        EXPECT_EQ(p->insertCell(nullptr, index), -971) << index;
    EXPECT_EQ(p->Cells().size(), 1u);
    EXPECT_TRUE(log.names.empty());
}

TEST(QeltProgram, SetNameMirrorsAnExistingTitleOnly)
{
    ref_ptr<QeltProgramDoc> p(new QeltProgramDoc);
    EventLog log(*p, programEventName);
    // Setting an empty name on an unnamed program posts nothing.
    p->setName("");
    EXPECT_TRUE(log.names.empty());
    // A first name posts only the name event and does not create a title entry.
    p->setName("Grand");
    EXPECT_EQ(log.names, std::vector<std::string>{"name"});
    EXPECT_FALSE(p->metadata.contains("title"));
    log.names.clear();
    // Once a title exists, setName overwrites it and posts the metadata event before the name
    // event.
    p->metadata["title"] = "Old";
    p->setName("Upright");
    EXPECT_EQ(log.names, (std::vector<std::string>{"metadata", "name"}));
    EXPECT_EQ(p->metadata["title"].toString(), "Upright");
}

TEST(QeltProgram, VarChannelGroupsText)
{
    std::array<int32_t, 32> all;
    all.fill(-1);
    QByteArray defaults;
    for (int i = 0; i < 32; ++i)
        defaults += i ? ",-1" : "-1";
    // All 32 groups are written, comma-separated with no spaces, even when every one is -1.
    EXPECT_EQ(varChannelGroupsText(all), defaults);

    QString forty;
    for (int i = 0; i < 40; ++i)
        forty += (i ? "," : "") + QString::number(i);
    // The parser keeps at most 32 values and fills the rest with -1. For "2.7,x,5" it takes 2 from
    // 2.7, stops at "x" and never reaches 5.
    const struct {
        const char* what;
        QString text;
        std::vector<int32_t> first; // the rest -1
    } cases[] = {
        {"3,4", "3,4", {3, 4}},
        {"40 values keep 32", forty, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                      16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
        {"empty", "", {}},
        {"stops at no number, truncates", "2.7,x,5", {2}},
    };
    for (const auto& c : cases) {
        const std::array<int32_t, 32> groups = parseVarChannelGroups(c.text);
        for (size_t i = 0; i < 32; ++i)
            EXPECT_EQ(groups[i], i < c.first.size() ? c.first[i] : -1) << c.what << " group " << i;
    }
}

// A piano-like program: 4 key zones x 2 layers, a segment over a file
// each, loops, tags, range names, a title, a mixer with a bus, folders.
class Programs : public ::testing::Test {
protected:
    TempDataFolder data; // modified programs and segments keep logs there

    // Builds a segment over a new two-channel test file whose header gives the length twice, as
    // Length and inside the format line; length 4000 gives "Len:4000".
    ref_ptr<SegmentDoc> segmentOver(const QString& name, int32_t length)
    {
        const QByteArray n = QByteArray::number(length);
        return dorvtest::segmentOver(files, name, "Channels=2\nLength=" + n + "\nformat=Len:" + n + ", Freq:48000, Ch:2, SF:1, BO:0");
    }

    ref_ptr<QeltProgramDoc> piano()
    {
        ref_ptr<QeltProgramDoc> p = QeltProgramDoc::createWithDefaultDimensions();
        p->metadata["title"] = "Grand";
        p->setName("Grand");
        // A dimension is edited by copying it out, removing it and inserting the changed copy at
        // the same index. Here that adds the range names "soft" at 0 and "hard" at 64 to Layer.
        DimensionDescription layer = p->Dimensions()[1];
        p->removeDimension(1);
        layer.setRangeName(0, "soft");
        layer.setRangeName(64, "hard");
        p->insertDimension(1, layer);
        // Eight cells, zone by zone. Zone z covers keys 30+12z..41+12z with base key 36+12z,
        // detune z-2 and length 4000+100z, and layer l covers 64l..63+64l. Zone 2, layer 1 gives
        // keys 54..65, base key 60, detune 0 and length 4200.
        for (int zone = 0; zone < 4; ++zone)
            for (int l = 0; l < 2; ++l) {
                ref_ptr<SegmentDoc> s = segmentOver(QString("z%1l%2").arg(zone).arg(l), 4000 + 100 * zone);
                s->setRangeStartEnd(SegmentDoc::LoopRange, 1000, 2000 + 10 * l);
                s->Tags()->setBaseKey(36 + 12 * zone);
                s->Tags()->setDetune(zone - 2);
                ref_ptr<CellDoc> c = p->createCell();
                c->setDimensionRange(0, 30 + 12 * zone, 41 + 12 * zone, 0, 0);
                c->setDimensionRange(1, 64 * l, 63 + 64 * l, 0, 0);
                c->setSegmentWithLoopAndDetune(s);
                // Parameter 1 runs from 0.50 to 0.53 across the zones, so the round trip can tell
                // the cells apart.
                c->setParam(1, 0.5f + 0.01f * float(zone));
                const int32_t k = p->insertCell(c, -1);
                // Each cell is filed under /Soft or /Hard by its layer, using the index that
                // insertCell returned.
                p->setCellFolder(k, l == 0 ? "/Soft" : "/Hard");
            }
        p->Mixer()->insertBus(ref_ptr<BusDoc>(new BusDoc));
        p->Mixer()->Config().channels[1].gain = 0.5f;
        // Publishing puts channel 1's gain into the config that later checks read through
        // publishedConfig.
        p->Mixer()->publish();
        return p;
    }

    TestSamples files;
};

TEST_F(Programs, WrittenReadAndWrittenAgainWithoutChange)
{
    ref_ptr<QeltProgramDoc> p = piano();
    const QByteArray first = saveXMLtoMemory(p);
    // Eight segments, each over its own file, give eight AudioFile entries, and seven of those
    // segments are written as differences.
    EXPECT_EQ(first.count("<SegmentDiff>"), 7);
    EXPECT_EQ(first.count("<AudioFile>"), 8);

    ref_ptr<QeltProgramDoc> back(new QeltProgramDoc);
    // The third argument names the root element the reader expects.
    ASSERT_EQ(loadXMLfromMemoryRef(back, first, "QeltProgram"), 0);
    ASSERT_EQ(back->Cells().size(), 8u);
    EXPECT_EQ(back->Name(), "Grand");
    EXPECT_EQ(back->Dimensions(), p->Dimensions());
    for (size_t i = 0; i < 8; ++i) {
        const CellDoc& a = *p->Cells()[i];
        const CellDoc& b = *back->Cells()[i];
        EXPECT_EQ(b.Ranges(), a.Ranges()) << i;
        EXPECT_EQ(b.Params(), a.Params()) << i;
        ASSERT_TRUE(b.Segment()) << i;
        EXPECT_EQ(b.Segment()->Length(), a.Segment()->Length()) << i;
        EXPECT_EQ(b.Segment()->range(SegmentDoc::LoopRange), a.Segment()->range(SegmentDoc::LoopRange)) << i;
        EXPECT_EQ(b.Segment()->Tags()->baseKey, a.Segment()->Tags()->baseKey) << i;
        EXPECT_EQ(back->cellFolderPath(int32_t(i)), p->cellFolderPath(int32_t(i))) << i;
    }
    EXPECT_EQ(back->Mixer()->Buses().size(), 1u);
    EXPECT_EQ(back->Mixer()->publishedConfig()->channels[1].gain, 0.5f);
    // A second write of what was read must match the first byte for byte.
    EXPECT_EQ(saveXMLtoMemory(back), first);

    // The same through the reference file.
    QTemporaryDir dir;
    // saveReference gets a folder ending in a slash; false asks for a full save rather than one
    // limited to modified objects.
    const QString folder = dir.path() + "/";
    ASSERT_EQ(p->saveReference(folder, false), 0);
    ref_ptr<QeltProgramDoc> loaded(new QeltProgramDoc);
    // The new program takes the saved one's reference data, so loadReference looks for the same
    // object.
    ReferenceData identity = static_cast<ReferenceData&>(*p);
    loaded->setReferenceData(identity);
    // The content path points at the save folder only around the load and is cleared before the
    // result is checked, so a failure cannot leave it set.
    FileContext::instance().setContentPath(folder);
    const ErrorCode rc = loaded->loadReference();
    FileContext::instance().setContentPath(QString());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(saveXMLtoMemory(loaded), first);
}

TEST_F(Programs, SharedSegmentsAreWrittenOnceInFirstUseOrder)
{
    ref_ptr<QeltProgramDoc> p = QeltProgramDoc::createWithDefaultDimensions();
    ref_ptr<SegmentDoc> a = segmentOver("b_second", 100);
    ref_ptr<SegmentDoc> b = segmentOver("a_first", 200);
    // Segment a backs two cells and b backs one, so only two segments are written: one whole and
    // one as a difference.
    for (const auto& s : {a, a, b}) {
        ref_ptr<CellDoc> c = p->createCell();
        c->setSegment(s);
        p->insertCell(c, -1);
    }
    const QByteArray text = saveXMLtoMemory(p);
    EXPECT_EQ(text.count("<SegmentDiff>"), 1);
    // The assertion is that the text for "a_first" comes before "b_second", even though "b_second"
    // is used by the earlier cells.
    EXPECT_LT(text.indexOf("a_first"), text.indexOf("b_second")); // files in byte order
    ref_ptr<QeltProgramDoc> back(new QeltProgramDoc);
    ASSERT_EQ(loadXMLfromMemoryRef(back, text, "QeltProgram"), 0);
    ASSERT_EQ(back->Cells().size(), 3u);
    // The two cells that shared a segment share one object again after reading, while the third
    // has its own.
    EXPECT_EQ(back->Cells()[0]->Segment().get(), back->Cells()[1]->Segment().get());
    EXPECT_NE(back->Cells()[1]->Segment().get(), back->Cells()[2]->Segment().get());
    EXPECT_EQ(back->Cells()[0]->Segment()->Length(), 100);
    EXPECT_EQ(back->Cells()[2]->Segment()->Length(), 200);
}

TEST_F(Programs, SegmentDifferencesKeepBaseKeyAndRegionGain)
{
    ref_ptr<QeltProgramDoc> p = QeltProgramDoc::createWithDefaultDimensions();
    ref_ptr<SegmentDoc> first = segmentOver("first", 100);
    first->Tags()->setBaseKey(50);
    first->_setRegionGain(0, 0.5f);
    ref_ptr<SegmentDoc> second = segmentOver("second", 100);
    second->Tags()->setBaseKey(50);
    second->_setRegionGain(0, 0.5f);
    // Both segments have base key 50 and region gain 0.5, and only the second has an instrument.
    // Reading back must still give the second segment all three values.
    second->Tags()->setInstrument("Piano");
    for (const auto& s : {first, second}) {
        ref_ptr<CellDoc> c = p->createCell();
        c->setSegment(s);
        p->insertCell(c, -1);
    }
    const QByteArray text = saveXMLtoMemory(p);
    ref_ptr<QeltProgramDoc> back(new QeltProgramDoc);
    ASSERT_EQ(loadXMLfromMemoryRef(back, text, "QeltProgram"), 0);
    ASSERT_EQ(back->Cells().size(), 2u);
    const SegmentDoc& read = *back->Cells()[1]->Segment();
    EXPECT_EQ(read.Tags()->baseKey, 50);
    EXPECT_EQ(read.Tags()->instrument, "Piano");
    ASSERT_EQ(read.RegionCount(), 1);
    EXPECT_EQ(read.Region(0)->Gain, 0.5f);
    EXPECT_EQ(saveXMLtoMemory(back), text);
}

TEST_F(Programs, CopyToCopiesCellsSegmentsFoldersAndSettings)
{
    ref_ptr<QeltProgramDoc> p = piano();
    p->setPolyphony(12);
    p->setVarChannelGroup(0, 3);
    // With nullptr, copyTo returns a new program. Its cells get their own segment objects but keep
    // the same ranges, folders, dimensions and settings.
    ref_ptr<QeltProgramDoc> copy = p->copyTo(nullptr);
    ASSERT_EQ(copy->Cells().size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_NE(copy->Cells()[i]->Segment().get(), p->Cells()[i]->Segment().get());
        EXPECT_EQ(copy->Cells()[i]->Ranges(), p->Cells()[i]->Ranges());
        EXPECT_EQ(copy->cellFolderPath(int32_t(i)), p->cellFolderPath(int32_t(i)));
    }
    EXPECT_EQ(copy->Dimensions(), p->Dimensions());
    EXPECT_EQ(copy->Polyphony(), 12);
    EXPECT_EQ(copy->VarChannelGroups()[0], 3);
    EXPECT_EQ(copy->Name(), "Grand");
    EXPECT_EQ(copy->metadata, p->metadata);
    EXPECT_EQ(copy->Mixer()->Buses().size(), 1u);

    // reset clears the cells, dimensions, name and buses and returns the settings to their
    // defaults, but it leaves the metadata title in place.
    p->reset();
    EXPECT_TRUE(p->Cells().empty());
    EXPECT_TRUE(p->Dimensions().empty());
    EXPECT_EQ(p->Polyphony(), 32);
    EXPECT_TRUE(p->Name().isEmpty());
    EXPECT_TRUE(p->Mixer()->Buses().empty());
    EXPECT_EQ(p->metadata["title"].toString(), "Grand"); // kept
    EXPECT_EQ(p->maxChannels(), 0);
    // maxChannels follows the cells' segments: 0 with no cells, and 2 for the copy, whose files
    // are two-channel.
    EXPECT_EQ(copy->maxChannels(), 2);
}

TEST_F(Programs, DependentsStopAtTheFirstFailureAndLogIt)
{
    // FailureLog gathers the failure lines that the checks below search.
    FailureLog failures;
    ref_ptr<QeltProgramDoc> p = QeltProgramDoc::createWithDefaultDimensions();
    ref_ptr<CellDoc> c = p->createCell();
    c->setSegment(segmentOver("dep", 100));
    p->insertCell(c, -1);
    EXPECT_FALSE(p->isDependentObjectModified());
    // Saving into a folder that does not exist fails, and reverting a segment that was never saved
    // fails too.
    EXPECT_NE(p->saveDependentObjects("/nonexistent/folder/", false), 0);
    EXPECT_NE(p->revertDependentObjects(), 0);
    // A non-local segment locks through the _pLockByDB hook, here made to return -950. The hook is
    // cleared at once so later tests get the default.
    c->Segment()->local = false;
    ReferenceObject::_pLockByDB = [](ReferenceObject&, bool) -> ErrorCode { return -950; };
    EXPECT_EQ(p->lockDependentObjects(), -950);
    ReferenceObject::_pLockByDB = nullptr;
    const auto lines = failures.messages();
    // Each logged line names the class with a number, the method, the failing call and its rc. The
    // check passes if any line contains the text.
    const auto logged = [&lines](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&text](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("QeltProgramDoc(188):QeltProgramDoc::saveDependentObjects(): "
                       "cell->Segment()->saveReference( path, modifiedOnly ) fails with rc="));
    EXPECT_TRUE(logged("QeltProgramDoc(200):QeltProgramDoc::revertDependentObjects(): "
                       "cell->Segment()->revertReference() fails with rc="));
    EXPECT_TRUE(logged("QeltProgramDoc(211):QeltProgramDoc::lockDependentObjects(): "
                       "cell->Segment()->setLocked( true ) fails with rc=-950"));
}

TEST_F(Programs, MissingAudioBecomesAPlaceholderThatKeepsTheSegment)
{
    // The library start-up (placeholder type, the sampler's registry), then
    // the tests' own file type again in that registry.
    const zeltest::LibraryStateScope library;
    ASSERT_TRUE(registerSamplerLibraryTypes() && TestSamples::registerType());
    // Both settings of the content-folder switch must give the same result.
    for (bool contentSwitch : {true, false}) {
        SCOPED_TRACE(contentSwitch ? "content-folder switch on" : "content-folder switch off");
        // Path mappings are cleared on every pass, so one pass's mappings cannot steer the next.
        clearPathMappings();
        ref_ptr<QeltProgramDoc> p = QeltProgramDoc::createWithDefaultDimensions();
        // A different file name on each pass keeps the passes' files apart.
        ref_ptr<SegmentDoc> s = segmentOver(contentSwitch ? "gone_on" : "gone_off", 3000);
        ASSERT_EQ(s->setRangeStartEnd(SegmentDoc::LoopRange, 500, 1000), 0);
        ref_ptr<CellDoc> c = p->createCell();
        c->setSegment(s);
        p->insertCell(c, -1);
        // The text is written while the audio file still exists, so it records that file's real
        // format.
        const QByteArray text = saveXMLtoMemory(p);
        const QString path = QString::fromUtf8(s->Region(0)->file->Name());
        // Every reference to the program, cell and segment is dropped before the file is deleted.
        p = nullptr;
        c = nullptr;
        s = nullptr;
        ASSERT_TRUE(QFile::remove(path));

        QTemporaryDir content;
        FileContext::instance().setContentPath(content.path());
        LibrarySwitches::regionFilesInContentFolder = contentSwitch;
        ref_ptr<QeltProgramDoc> back(new QeltProgramDoc);
        // Reading a text whose audio is missing still returns 0.
        const ErrorCode rc = loadXMLfromMemoryRef(back, text, "QeltProgram");
        ASSERT_EQ(rc, 0);
        // The program is marked modified because a placeholder took the place of the missing file.
        EXPECT_TRUE(back->modified);
        ASSERT_EQ(back->Cells().size(), 1u);
        const ref_ptr<SegmentDoc>& read = back->Cells()[0]->Segment();
        ASSERT_TRUE(read);
        ASSERT_EQ(read->RegionCount(), 1);
        // The placeholder is an ".alg" file, yet the segment keeps its length 3000 and loop start
        // 500.
        EXPECT_TRUE(read->Region(0)->file->Name().endsWith(".alg")) << read->Region(0)->file->Name().constData();
        EXPECT_EQ(read->Length(), 3000);
        EXPECT_EQ(read->range(SegmentDoc::LoopRange).start, 500.0);
        const QByteArray second = saveXMLtoMemory(back);
        // Writing again keeps the original format line, "Len:3000, Freq:48000, Ch:2".
        EXPECT_TRUE(second.contains("Len:3000, Freq:48000, Ch:2"));
        ref_ptr<QeltProgramDoc> again(new QeltProgramDoc);
        // Reading that second text and writing it again gives the same bytes.
        ASSERT_EQ(loadXMLfromMemoryRef(again, second, "QeltProgram"), 0);
        EXPECT_EQ(saveXMLtoMemory(again), second);
        // The programs are released before the switch and content path are reset, so each pass
        // ends with the global state it started with.
        back = nullptr;
        again = nullptr;
        LibrarySwitches::regionFilesInContentFolder = false;
        FileContext::instance().setContentPath(QString());
    }
    clearPathMappings();
}

TEST(QeltProgram, ReaderTakesTheTitleAndLeavesUnknownSegmentsOut)
{
    ref_ptr<QeltProgramDoc> p(new QeltProgramDoc);
    const QByteArray text = "<QeltProgram><Name>Plain</Name>"
                            "<Metadata>&lt;!DOCTYPE DBValueMap&gt;&lt;DBValueMap&gt;&lt;title&gt;Titled&lt;/title&gt;"
                            "&lt;/DBValueMap&gt;</Metadata><VarChannelGroups>3,4</VarChannelGroups>"
                            "<Cell><Segment>1:2:3:4</Segment></Cell></QeltProgram>";
    // The Name element says "Plain", but the title in the escaped metadata map wins, giving
    // "Titled".
    ASSERT_EQ(loadXMLfromMemoryRef(p, text, "QeltProgram"), 0);
    EXPECT_EQ(p->Name(), "Titled");
    // "3,4" fills groups 0 and 1 only, and group 2 stays -1.
    EXPECT_EQ(p->VarChannelGroups()[1], 4);
    EXPECT_EQ(p->VarChannelGroups()[2], -1);
    ASSERT_EQ(p->Cells().size(), 1u);
    // The cell's segment reference matches no segment in the text, so the cell is kept without
    // one. With no Folder element, the cell sits in the root.
    EXPECT_FALSE(p->Cells()[0]->Segment());
    EXPECT_EQ(p->cellFolderPath(0), "/");
    // Empty text is refused with -948.
    EXPECT_EQ(loadXMLfromMemoryRef(p, QByteArray(), "QeltProgram"), -948);
}

} // namespace

} // namespace qeltprogram_test
