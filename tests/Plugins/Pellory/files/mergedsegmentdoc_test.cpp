// Merged segments of real segment documents: the streams the loader builds
// for them, shared streams and their outdated marks, archive members, and
// merged audio reused while its description matches.

#include "ArchiveTests.h"
#include "CompressedTests.h"
#include "ErrorLog.h"
#include "LoaderSegmentDoc.h"
#include "LoaderThread.h"
#include "MergedSegmentStream.h"
#include "StreamTests.h"
#include "dorvDoc/MergedSegment.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/time.h>

namespace mergedsegmentdoc_test {

using namespace fixtures;

namespace {

// A program of segment documents, each cell seen through its own view (as
// a program's cells are), all merging.
class SegmentProgram : public LoaderProgram {
public:
    SegmentProgram(const std::vector<ref_ptr<SegmentDoc>>& segments, float factor) : factor(factor)
    {
        for (const ref_ptr<SegmentDoc>& s : segments)
            cells.emplace_back(new LoaderSegmentDoc(s));
    }
    int cellCount() const override { return int(cells.size()); }
    LoaderSegment* cellSegment(int i) const override { return cells[size_t(i)].get(); }
    bool cellMergingDisabled(int) const override { return false; }
    float preloadFactor() const override { return factor; }

    std::vector<ref_ptr<LoaderSegmentDoc>> cells;
    float factor;
};

StreamSegment* streamOf(const ref_ptr<SegmentDoc>& s)
{
    const ref_ptr<MergedSegmentDoc> m = s->MergedSegment();
    return m ? static_cast<StreamSegment*>(m->streamSegment().get()) : nullptr;
}

void setModified(const std::string& path, int secondsAgo)
{
    timeval times[2] = {};
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    ::utimes(path.c_str(), times);
}

class MergedSegmentDocs : public SamplerRegistryTest {
protected:
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        const char* cache = std::getenv("XDG_CACHE_HOME");
        _savedCache = cache ? cache : "";
        _hadCache = cache != nullptr;
        ::setenv("XDG_CACHE_HOME", cacheFolder.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (_hadCache)
            ::setenv("XDG_CACHE_HOME", _savedCache.c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        SamplerRegistryTest::TearDown();
    }

    // A segment over the whole file (the registry's, by name), loop
    // 1000 .. 3000.
    ref_ptr<SegmentDoc> segmentOver(const std::string& path)
    {
        AudioFile* file = registry().openAudioFile(q(path), true, true);
        EXPECT_NE(file, nullptr) << path;
        ref_ptr<SegmentDoc> s = SegmentDoc::createFromAudioFile(file, 0, -1);
        registry().releaseAudioFile(file);
        EXPECT_TRUE(s);
        if (s) {
            EXPECT_EQ(s->setRangeStartEnd(SegmentDoc::LoopRange, 1000, 2000), 0);
        }
        return s;
    }

    TempFolder cacheFolder;

private:
    std::string _savedCache;
    bool _hadCache = false;
};

TEST_F(MergedSegmentDocs, PreloadIsHalfASecondTimesTheFactorOrTheWholeSegment)
{
    const std::string path = folder.write("p.wav", sampleFileBytes(100000, 1, 16, false, 3));
    struct Case {
        float factor;
        int32_t expected;
    };
    for (const Case c : {Case{2.0f, 44100}, Case{1.0f, 22050}, Case{10000.0f, 100000}, Case{12000.0f, 100000}}) {
        ref_ptr<SegmentDoc> s = segmentOver(path);
        // A distinct loop per case, so that no case shares another's stream.
        ASSERT_EQ(s->setRangeStartEnd(SegmentDoc::LoopRange, 1000, 2000 + c.factor), 0);
        ref_ptr<MergedSegmentDoc> m(new MergedSegmentDoc);
        ASSERT_EQ(m->createStreamSegment(s, c.factor), Err::Ok) << c.factor;
        auto* stream = static_cast<StreamSegment*>(m->streamSegment().get());
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->preloadFrames(), c.expected) << c.factor;
        EXPECT_EQ(stream->mergedSegments(), (std::vector<MergedSegmentStreamHolder*>{m.get()}));
    }
}

TEST_F(MergedSegmentDocs, EqualSegmentsShareAStreamAndALoopChangeRebuildsTheOthers)
{
    const std::string path = folder.write("a.wav", sampleFileBytes(20000, 2, 16, false, 1));
    ref_ptr<SegmentDoc> a = segmentOver(path), b = segmentOver(path), c = segmentOver(path);
    ASSERT_EQ(c->setRangeStartEnd(SegmentDoc::LoopRange, 1000, 2500), 0);
    // Two programs over a and b, the second also over a: one load per
    // segment document, a's counted twice with the larger factor.
    ref_ptr<SegmentProgram> first(new SegmentProgram({a, b}, 1.0f)), second(new SegmentProgram({a, c}, 2.0f));
    ASSERT_TRUE(loader->addProgram(first.get()));
    ASSERT_TRUE(loader->addProgram(second.get()));
    loader->work(); // queues the first program's segments
    loader->work(); // loads them, queues the second's
    EXPECT_EQ(a->loadState.load(), LoaderSegment::kLoaded);
    EXPECT_EQ(b->loadState.load(), LoaderSegment::kLoaded);
    loader->work();
    ASSERT_EQ(c->loadState.load(), LoaderSegment::kLoaded);
    ASSERT_NE(streamOf(a), nullptr);
    EXPECT_EQ(streamOf(a), streamOf(b));
    EXPECT_NE(streamOf(a), streamOf(c));
    EXPECT_EQ(streamOf(a)->mergedSegments().size(), 2u);

    // a's loop changes: its stream takes the new regions and b's merged
    // segment, which shares it, is outdated; the loader builds b anew.
    ASSERT_EQ(a->setRangeStartEnd(SegmentDoc::LoopRange, 1000, 2500), 0);
    StreamSegment* shared = streamOf(a);
    shared->setRegions(SegmentDocStreamSource(a).ranges());
    shared->markOtherMergedSegments(a->MergedSegment().get());
    EXPECT_FALSE(a->MergedSegment()->stale);
    EXPECT_TRUE(b->MergedSegment()->stale);
    EXPECT_FALSE(c->MergedSegment()->stale);
    loader->work(); // the idle pass queues b and loads it
    ASSERT_TRUE(b->MergedSegment());
    EXPECT_FALSE(b->MergedSegment()->stale);
    EXPECT_NE(streamOf(b), shared);
    EXPECT_EQ(b->loadState.load(), LoaderSegment::kLoaded);
    EXPECT_EQ(streamOf(b)->mergedSegments(), (std::vector<MergedSegmentStreamHolder*>{b->MergedSegment().get()}));
    EXPECT_EQ(segmentFrames(*streamOf(b), 0, 20000, 256), fileFrames(*b->Region(0)->file, 0, 20000));
    loader->removeProgram(first.get());
    loader->removeProgram(second.get());
}

TEST_F(MergedSegmentDocs, TwoProgramsOverOneSegmentMakeOneLoadEntry)
{
    const std::string path = folder.write("a.wav", sampleFileBytes(100000, 1, 16, false, 1));
    ref_ptr<SegmentDoc> a = segmentOver(path);
    ref_ptr<SegmentProgram> p1(new SegmentProgram({a}, 1.0f)), p2(new SegmentProgram({a}, 3.0f));
    ASSERT_TRUE(loader->addProgram(p1.get()));
    ASSERT_TRUE(loader->addProgram(p2.get()));
    {
        // Programs are queued one per step; hold the loads with a busy
        // merged segment so both programs' requests meet in one entry.
        a->setMergedSegment(new MergedSegmentDoc);
        a->MergedSegment()->markOutdated();
        ref_ptr<MergedSegmentDoc> user1 = a->MergedSegment(), user2 = a->MergedSegment();
        loader->work();
        loader->work();
        const LoaderThread::PendingLoad load = loader->pendingLoad(p2->cells[0].get());
        EXPECT_EQ(load.count, 2);
        EXPECT_EQ(load.factor, 3.0f);
        EXPECT_EQ(loader->waitingLoads(), 1);
        loader->removeProgram(p1.get());
        EXPECT_EQ(loader->pendingLoad(p1->cells[0].get()).count, 1);
    }
    loader->work();
    EXPECT_EQ(a->loadState.load(), LoaderSegment::kLoaded);
    EXPECT_EQ(streamOf(a)->preloadFrames(), 66150);
    loader->removeProgram(p2.get());
}

TEST_F(MergedSegmentDocs, ArchiveMembersStreamWithoutRendering)
{
    const Frames c4 = mixedFrames(2, 30000, 16, 4), d4 = rampFrames(1, 7000, 37);
    const Bytes c4File = writeCompressed(folder.file("c.q2ca"), 16, c4);
    const std::string path =
        folder.write("c.big", archiveBytes({{"c4.q2ca", c4File, "c4"}, {"d4.wav", wav16(d4), "piano/d4.wav"}}));
    // 24 cells, each its own segment document, over the two members.
    std::vector<ref_ptr<SegmentDoc>> segments;
    for (int i = 0; i < 24; ++i) {
        segments.push_back(segmentOver(path + (i % 2 ? "/piano/d4.wav" : "/c4.q2ca")));
        ASSERT_TRUE(segments.back());
    }
    ASSERT_NE(dynamic_cast<CompressedFile*>(segments[0]->Region(0)->file), nullptr);
    ref_ptr<SegmentProgram> program(new SegmentProgram(segments, 1.0f));
    ASSERT_TRUE(loader->addProgram(program.get()));
    loader->work();
    for (const ref_ptr<SegmentDoc>& s : segments)
        ASSERT_EQ(s->loadState.load(), LoaderSegment::kLoaded);
    for (int i : {0, 1}) {
        StreamSegment& stream = *streamOf(segments[size_t(i)]);
        const int32_t n = stream.length();
        EXPECT_EQ(stream.kind(), i == 0 ? StreamSegment::kCompressed : StreamSegment::kLittleEndianPCM);
        EXPECT_EQ(stream.sourcePath(), path);
        ASSERT_TRUE(stream.fetch(0, n));
        EXPECT_EQ(segmentFrames(stream, 0, n, 256), fileFrames(*segments[size_t(i)]->Region(0)->file, 0, n));
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(mergedAudioFolder()) + "/" + segments[0]->fileName() +
                               ".wav"));
    loader->removeProgram(program.get());
}

TEST_F(MergedSegmentDocs, MergedAudioIsReusedWhileItsDescriptionMatchesElseRendered)
{
    const std::string source = folder.write("s.wav", sampleFileBytes(12000, 1, 16, false, 5));
    setModified(source, 60);
    ref_ptr<SegmentDoc> s = segmentOver(source);
    ASSERT_EQ(s->VolMarkers()->_addMarker(100, 0.5f, 0), 0); // needs rendering
    ASSERT_EQ(s->setLoopXFade(100, 50, 0, 0, 0), 0);
    ref_ptr<LoaderSegmentDoc> view(new LoaderSegmentDoc(s));

    // The merged audio and its description, written after the source.
    ASSERT_EQ(mergedAudioFolder(), cacheFolder.path() + "/Brevando/merged");
    const std::string name = "Brevando/merged/" + s->fileName().toStdString();
    const Bytes merged = sampleFileBytes(12000, 1, 16, false, 9);
    const std::string base = cacheFolder.write(name + ".wav", merged).substr(0, cacheFolder.file(name).size());
    ASSERT_EQ(static_cast<ClipDoc*>(s.get())->save(q(base + ".merged")), 0);
    ASSERT_TRUE(isMergedFileCurrent(s, q(base + ".merged")));
    ASSERT_EQ(view->buildMergedSegment(2.0f), Err::Ok);
    StreamSegment& stream = *streamOf(s);
    EXPECT_EQ(stream.sourcePath(), base + ".wav");
    EXPECT_EQ(stream.length(), 12000);
    OldQ2File check(QByteArray::fromStdString(base + ".wav"));
    ASSERT_EQ(check._open(nullptr), Err::Ok);
    EXPECT_EQ(segmentFrames(stream, 0, 12000, 256), fileFrames(check, 0, 12000));
    // The stand-in keeps the rendered segment's loop and crossfade.
    EXPECT_EQ(stream.regions().loopStart, int64_t(900) << 32);
    EXPECT_EQ(stream.regions().loopEnd, int64_t(2900) << 32);
    EXPECT_EQ(stream.loopXFadeLength(), 150);
    EXPECT_EQ(readFile(base + ".wav"), merged); // used, not written

    // A change that sounds makes the description stale: rendered again.
    ASSERT_EQ(s->setRangeStartEnd(SegmentDoc::LoopRange, 1000, 2100), 0);
    EXPECT_EQ(view->buildMergedSegment(1.0f), Err::Ok);
    EXPECT_NE(readFile(base + ".wav"), merged);
    EXPECT_TRUE(isMergedFileCurrent(s, q(base + ".merged")));
}

TEST_F(MergedSegmentDocs, ATwoRegionSegmentIsRenderedOnceAndStreamsItsOwnFrames)
{
    const std::string a = folder.write("a.wav", sampleFileBytes(6000, 1, 16, false, 5));
    const std::string b = folder.write("b.wav", sampleFileBytes(5000, 1, 16, false, 6));
    // Sources written in the same clock tick as the description would make
    // it stale (they must be older): on a fast machine they often are.
    setModified(a, 60);
    setModified(b, 60);
    ref_ptr<SegmentDoc> s = segmentOver(a);
    ASSERT_EQ(s->_insertRegion(1, q(b), 0, -1), 0);
    ASSERT_EQ(s->Length(), 11000);
    ref_ptr<LoaderSegmentDoc> view(new LoaderSegmentDoc(s));
    ASSERT_EQ(view->buildMergedSegment(1.0f), Err::Ok);
    const std::string base = cacheFolder.path() + "/Brevando/merged/" + s->fileName().toStdString();
    ASSERT_TRUE(QFileInfo::exists(q(base + ".merged")));
    StreamSegment& stream = *streamOf(s);
    EXPECT_EQ(stream.sourcePath(), base + ".wav");
    ASSERT_EQ(stream.length(), 11000);
    ChannelBuffer rendered(11000);
    rendered.setChannels(1);
    ASSERT_EQ(s->readEx(0, 11000, &rendered, 0, ReadOptions{-1, s->SampleRate()}), 11000);
    EXPECT_EQ(segmentFrames(stream, 0, 11000, 256),
              std::vector<float>(rendered.channel(0), rendered.channel(0) + 11000));

    // A second load takes the file as it is.
    setModified(base + ".wav", 60);
    const QDateTime before = QFileInfo(q(base + ".wav")).lastModified();
    ref_ptr<LoaderSegmentDoc> again(new LoaderSegmentDoc(s));
    ASSERT_EQ(again->buildMergedSegment(1.0f), Err::Ok);
    EXPECT_EQ(QFileInfo(q(base + ".wav")).lastModified(), before);
}

} // namespace

} // namespace mergedsegmentdoc_test
