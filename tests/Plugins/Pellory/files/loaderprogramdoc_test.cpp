/*
 * Checks LoaderProgramDoc, a view that presents a QeltProgramDoc to the loader as cells, segments,
 * merge switches and a preload factor, and that follows later edits to the program. The fixture
 * builds an archive with a compressed member c4 and a 16-bit WAV member. member() opens one
 * through the registry and wraps it in a SegmentDoc. The second test hands the view to the loader,
 * runs one work pass and compares each merged stream with its source file.
 */
#include "ArchiveTests.h"
#include "CompressedTests.h"
#include "LoaderProgramDoc.h"
#include "LoaderThread.h"
#include "StreamTests.h"
#include "dorvDoc/MergedSegment.h"

#include <gtest/gtest.h>

namespace loaderprogramdoc_test {

using namespace fixtures;

namespace {

class LoaderProgramDocs : public SamplerRegistryTest {
protected:
    // An archive with a compressed and a PCM member.
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        const Bytes c4File = writeCompressed(folder.file("c.q2ca"), 16, mixedFrames(2, 30000, 16, 4));
        archive = folder.write("c.big", archiveBytes({{"c4.q2ca", c4File, "c4"},
                                                      {"d4.wav", wav16(rampFrames(1, 7000, 37)), "piano/d4.wav"}}));
    }

    ref_ptr<SegmentDoc> member(const std::string& name)
    {
        // The test's own open use is given back once the segment exists. Later reads go through
        // the segment's region.
        AudioFile* file = registry().openAudioFile(q(archive + "/" + name), true, true);
        EXPECT_NE(file, nullptr) << name;
        ref_ptr<SegmentDoc> s = file ? SegmentDoc::createFromAudioFile(file, 0, -1) : nullptr;
        if (file)
            registry().releaseAudioFile(file);
        return s;
    }

    // A cell over segment (none for null), appended to program.
    static void addCell(QeltProgramDoc& program, ref_ptr<SegmentDoc> segment, bool disableMerge = false)
    {
        ref_ptr<CellDoc> c = program.createCell();
        if (segment)
            c->setSegment(segment);
        // Set before insertCell, so the program receives the cell with its merge switch already in
        // place.
        c->disableMerge = disableMerge;
        program.insertCell(c, -1);
    }

    static StreamSegment* streamOf(const ref_ptr<SegmentDoc>& s)
    {
        const ref_ptr<MergedSegmentDoc> m = s->MergedSegment();
        // Null when the document has no merged segment yet.
        return m ? static_cast<StreamSegment*>(m->streamSegment().get()) : nullptr;
    }

    std::string archive;
};

TEST_F(LoaderProgramDocs, TheViewFollowsCellsSegmentsMergeSwitchesAndTheFactor)
{
    ref_ptr<QeltProgramDoc> program = QeltProgramDoc::createWithDefaultDimensions();
    const ref_ptr<SegmentDoc> a = member("c4"), b = member("piano/d4.wav");
    addCell(*program, a);
    addCell(*program, nullptr);
    addCell(*program, b, true);
    addCell(*program, a);
    program->setPreloadFactor(3.5f);
    ref_ptr<LoaderProgramDoc> view(new LoaderProgramDoc(program));

    EXPECT_EQ(view->cellCount(), 4);
    EXPECT_FLOAT_EQ(view->preloadFactor(), 3.5f);
    struct Case {
        int cell;
        const SegmentDoc* document;
        bool mergingDisabled;
    } cases[] = {{0, a.get(), false}, {1, nullptr, false}, {2, b.get(), true},
                 {3, a.get(), false}, {4, nullptr, false}, {-1, nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        LoaderSegment* s = view->cellSegment(c.cell);
        EXPECT_EQ(s ? s->document() : nullptr, c.document);
        EXPECT_EQ(view->cellMergingDisabled(c.cell), c.mergingDisabled);
    }
    // Asking again gives the same view; another segment in the cell a new one.
    LoaderSegment* first = view->cellSegment(0);
    EXPECT_EQ(view->cellSegment(0), first);
    // Putting another document in a cell gives a new segment view. The view also sees cells added
    // after it was built.
    program->Cells()[0]->setSegment(b);
    EXPECT_EQ(view->cellSegment(0)->document(), b.get());
    addCell(*program, b);
    EXPECT_EQ(view->cellCount(), 5);
    EXPECT_EQ(view->cellSegment(4)->document(), b.get());
}

TEST_F(LoaderProgramDocs, AProgramsCellsLoadToStreamsOfTheArchiveMembers)
{
    ref_ptr<QeltProgramDoc> program = QeltProgramDoc::createWithDefaultDimensions();
    std::vector<ref_ptr<SegmentDoc>> segments;
    for (const char* name : {"c4", "piano/d4.wav", "c4"}) {
        segments.push_back(member(name));
        ASSERT_TRUE(segments.back());
        addCell(*program, segments.back());
    }
    const ref_ptr<SegmentDoc> unmerged = member("piano/d4.wav");
    // Neither this cell with merging disabled nor the empty cell after it may get a merged
    // segment.
    addCell(*program, unmerged, true);
    addCell(*program, nullptr);
    ref_ptr<LoaderProgramDoc> view(new LoaderProgramDoc(program));
    ASSERT_TRUE(loader->addProgram(view.get()));
    loader->work();
    for (size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(segments[i]->loadState.load(), LoaderSegment::kLoaded);
        StreamSegment& stream = *streamOf(segments[i]);
        const int32_t n = stream.length();
        // Index 1 is the WAV member and streams as little-endian PCM. Both c4 cells stream
        // compressed.
        EXPECT_EQ(stream.kind(), i == 1 ? StreamSegment::kLittleEndianPCM : StreamSegment::kCompressed);
        ASSERT_TRUE(stream.fetch(0, n));
        // Frames are pulled in blocks of 256 and must equal the file's frames.
        EXPECT_EQ(segmentFrames(stream, 0, n, 256), fileFrames(*segments[i]->Region(0)->file, 0, n));
    }
    EXPECT_FALSE(unmerged->MergedSegment());
    EXPECT_NE(unmerged->loadState.load(), LoaderSegment::kLoaded);
    loader->removeProgram(view.get());
}

} // namespace

} // namespace loaderprogramdoc_test
