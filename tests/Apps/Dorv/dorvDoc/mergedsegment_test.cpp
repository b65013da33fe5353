// Merged segments: their XML with pool entries, the stream segment's list,
// the segment's published reference, and whether a rendered file is still
// current.

#include <gtest/gtest.h>

#include <QDir>
#include <atomic>
#include <cstdio>
#include <thread>

#include "File/LibraryHelpers.h"
#include "doctestsupport.h"
#include "dorvDoc/MergedSegment.h"
#include "testsamplefile.h"
#include "zelByteOrder.h"

namespace dorvdoc_mergedsegment_test {

using namespace dorvtest;

namespace {

// A mono 16-bit WAVE file of frames frames.
QString writeWave(const QString& path, int frames)
{
    // A 44-byte PCM header followed by frames × 2 zero bytes. The header declares 1 channel, 44100
    // Hz, a byte rate of 44100 × 2 = 88200, 2-byte blocks and 16 bits. For 100 frames the file is
    // 244 bytes, with a RIFF size of 236 and a data size of 200.
    std::vector<uint8_t> b(44 + size_t(frames) * 2, 0);
    std::memcpy(b.data(), "RIFF", 4);
    zel::storeLE32(b.data() + 4, uint32_t(b.size() - 8));
    std::memcpy(b.data() + 8, "WAVEfmt ", 8);
    zel::storeLE32(b.data() + 16, 16);
    zel::storeLE16(b.data() + 20, 1);
    zel::storeLE16(b.data() + 22, 1);
    zel::storeLE32(b.data() + 24, 44100);
    zel::storeLE32(b.data() + 28, 88200);
    zel::storeLE16(b.data() + 32, 2);
    zel::storeLE16(b.data() + 34, 16);
    std::memcpy(b.data() + 36, "data", 4);
    zel::storeLE32(b.data() + 40, uint32_t(frames * 2));
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return path;
}

// Turns the reader's ErrorException into its code, or 0 on success, so the tests can compare
// results directly.
ErrorCode readMerged(MergedSegmentDoc& doc, const QByteArray& text)
{
    try {
        readInto(doc, text, "MergedSegment");
        return 0;
    } catch (const ErrorException& e) {
        return e.code;
    }
}

// Records only removals; the other stream calls do nothing.
class FakeStream : public MergedSegmentStream {
public:
    void addMergedSegment(MergedSegmentStreamHolder*) override {}
    void removeMergedSegment(MergedSegmentStreamHolder* segment) override { removed.push_back(segment); }
    void setRegions(const SegmentRanges&) override {}
    void markOtherMergedSegments(const MergedSegmentStreamHolder*) override {}
    std::vector<MergedSegmentStreamHolder*> removed;
};

class Merged : public ::testing::Test {
protected:
    QString wave(const char* name, int frames = 100) { return writeWave(dir.filePath(name), frames); }
    QTemporaryDir dir;
};

// Three LoopData elements are read but only the last is kept. Positions keep the integer part in
// the high 32 bits and the fraction in the low 32, so End 80 with the fraction 4294967295 reads as
// (80 << 32) | 0xffffffff.
TEST_F(Merged, SustainLoopsReadAsTheLastAndWriteAll)
{
    const QByteArray path = wave("s.wav").toUtf8();
    ref_ptr<MergedSegmentDoc> m(new MergedSegmentDoc);
    ASSERT_EQ(readMerged(*m, "<MergedSegment><SustainSample><SamplePath>" + path +
                                 "</SamplePath><Channels>1</Channels><Start.itg>2</Start.itg>"
                                 "<End.itg>80</End.itg><End.frac>4294967295</End.frac>"
                                 "<LoopData><Start.itg>1</Start.itg><End.itg>2</End.itg></LoopData>"
                                 "<LoopData><Start.itg>3</Start.itg><End.itg>4</End.itg></LoopData>"
                                 "<LoopData><Start.itg>5</Start.itg><Start.frac>7</Start.frac><End.itg>6</End.itg>"
                                 "</LoopData></SustainSample></MergedSegment>"),
              0);
    ASSERT_TRUE(m->sustain);
    EXPECT_FALSE(m->attack);
    ASSERT_EQ(m->sustain->loops.size(), 1u);
    EXPECT_EQ(m->sustain->loops[0].start, (SincPosition(5) << 32) | 7);
    EXPECT_EQ(m->sustain->end, (SincPosition(80) << 32) | 0xffffffffu);
    // The frame count comes from the wave file on disk, 100 frames by default.
    EXPECT_EQ(m->sustain->entry->frames, 100);

    // A second loop is added, so two LoopData elements are written; reading them back again keeps
    // only the last, 9 << 32.
    m->sustain->loops.push_back({SincPosition(9) << 32, SincPosition(10) << 32});
    const QByteArray xml = xmlOf(*m);
    EXPECT_EQ(xml.count("<LoopData>"), 2);
    EXPECT_TRUE(xml.contains("<End.frac>4294967295</End.frac>"));
    ref_ptr<MergedSegmentDoc> back(new MergedSegmentDoc);
    ASSERT_EQ(readMerged(*back, xml), 0);
    EXPECT_EQ(back->sustain->loops[0].start, SincPosition(9) << 32); // the last one
    // A start with no fraction element reads with a fraction of 0.
    EXPECT_EQ(back->sustain->start, SincPosition(2) << 32);
}

TEST_F(Merged, SampleFilesThatCannotBeReadEndTheRead)
{
    const QByteArray good = wave("a.wav").toUtf8();
    struct Case {
        const char* what;
        QByteArray element;
    };
    const Case cases[] = {
        {"missing attack file", "<AttackSample><SamplePath>" + dir.filePath("none.wav").toUtf8() +
                                    "</SamplePath></AttackSample>"},
        {"empty path", "<ReleaseSample><SamplePath></SamplePath></ReleaseSample>"},
        {"a path leaving the content folder", "<ReleaseSample><SamplePath>../x.wav</SamplePath></ReleaseSample>"},
        {"a Windows path not in the content folder",
         "<ReleaseSample><SamplePath>C:\\Samples\\a.wav</SamplePath></ReleaseSample>"},
    };
    for (const Case& c : cases) {
        ref_ptr<MergedSegmentDoc> m(new MergedSegmentDoc);
        // Each text reads a good sustain sample first, then the bad element. The read returns
        // CannotOpen, but the sustain sample already read stays in the document.
        EXPECT_EQ(readMerged(*m, "<MergedSegment><SustainSample><SamplePath>" + good +
                                     "</SamplePath></SustainSample>" + c.element + "</MergedSegment>"),
                  Err::CannotOpen)
            << c.what;
        EXPECT_TRUE(m->sustain) << c.what; // what was read before stays
    }
}

TEST_F(Merged, DestructionLeavesTheStreamSegmentsList)
{
    ref_ptr<FakeStream> stream(new FakeStream);
    MergedSegmentStreamHolder* raw = nullptr;
    {
        ref_ptr<MergedSegmentDoc> m(new MergedSegmentDoc);
        raw = m.get();
        m->setStream(stream.get());
        // The count is 2: the test's reference and the one the merged segment holds on the stream.
        EXPECT_EQ(stream->refCount(), 2);
        EXPECT_FALSE(m->stale);
        m->markOutdated();
        EXPECT_TRUE(m->stale);
    }
    // When the merged segment is destroyed it takes itself off the stream's list and gives back
    // its reference.
    EXPECT_EQ(stream->removed, (std::vector<MergedSegmentStreamHolder*>{raw}));
    EXPECT_EQ(stream->refCount(), 1);
}

TEST_F(Merged, ASecondStreamTakesTheMergedSegmentOffTheFirstsList)
{
    ref_ptr<FakeStream> first(new FakeStream), second(new FakeStream);
    ref_ptr<MergedSegmentDoc> m(new MergedSegmentDoc);
    m->setStream(first.get());
    // Setting the stream it already has neither removes the merged segment nor drops a reference.
    m->setStream(first.get()); // the same stream again: still on its list
    EXPECT_TRUE(first->removed.empty());
    // Moving to a new stream removes the merged segment from the first stream's list and releases
    // the first stream.
    m->setStream(second.get());
    EXPECT_EQ(first->removed, (std::vector<MergedSegmentStreamHolder*>{m.get()}));
    EXPECT_EQ(first->refCount(), 1);
    EXPECT_EQ(m->streamSegment().get(), second.get());
}

// The hook below collects the replaced merged segments here instead of releasing them.
std::vector<MergedSegmentDoc*> deferred;
void deferRelease(MergedSegmentDoc* m) { deferred.push_back(m); }

TEST_F(Merged, ASegmentPublishesItsMergedSegmentAndHandsTheOldOneToTheHook)
{
    ref_ptr<SegmentDoc> s(new SegmentDoc);
    ref_ptr<MergedSegmentDoc> first(new MergedSegmentDoc);
    s->setMergedSegment(first);
    EXPECT_EQ(s->MergedSegment(), first);
    EXPECT_EQ(first->refCount(), 2);
    SegmentDoc::setMergedReleaseHook(&deferRelease);
    // With the hook set, the replaced merged segment is passed to the hook along with the
    // segment's reference to it.
    s->setMergedSegment(new MergedSegmentDoc);
    EXPECT_EQ(deferred, (std::vector<MergedSegmentDoc*>{first.get()}));
    EXPECT_EQ(first->refCount(), 2); // still held by the hook's owner
    // Clearing the hook returns the one it replaces.
    EXPECT_EQ(SegmentDoc::setMergedReleaseHook(nullptr), &deferRelease);
    // Releasing the reference handed to the hook leaves only the test's own.
    ref_base::release(deferred[0]);
    deferred.clear();
    EXPECT_EQ(first->refCount(), 1);
    s->reset();
    EXPECT_FALSE(s->MergedSegment());
}

// The loader replaces and drops a segment's merged segment while another
// thread takes it, counted or (the audio thread's way) uncounted: neither
// ever stands on a freed one.
TEST_F(Merged, AReaderNeverTakesAMergedSegmentTheLoaderFreed)
{
    ref_ptr<SegmentDoc> s(new SegmentDoc);
    std::atomic<bool> done{false};
    // Replaces the merged segment 20000 times, dropping it to null every third time, while the
    // main thread keeps reading.
    std::thread loader([&] {
        for (int i = 0; i < 20000; ++i) {
            s->setMergedSegment(ref_ptr<MergedSegmentDoc>(new MergedSegmentDoc)); // the segment's count only
            if (i % 3 == 0)
                s->setMergedSegment(nullptr);
        }
        done = true;
    });
    int counted = 0;
    int uncounted = 0;
    while (!done.load()) {
        // A counted read holds its own reference, so m stays alive for this line.
        if (ref_ptr<MergedSegmentDoc> m = s->MergedSegment())
            counted += !m->stale.load();
        // The uncounted read only uses the segment inside the callback and takes no reference of
        // its own.
        s->withMergedSegment([&uncounted](const MergedSegmentDoc* m) {
            if (m)
                uncounted += !m->stale.load() && m->refCount() > 0;
        });
    }
    loader.join();
    // This only requires that at least one read found a live, non-stale merged segment.
    EXPECT_GT(counted + uncounted, 0);
    // Drops the last merged segment before the segment goes.
    s->setMergedSegment(nullptr);
}

class MergedFiles : public Merged {
protected:
    ref_ptr<SegmentDoc> segment()
    {
        ref_ptr<SegmentDoc> s(new SegmentDoc);
        // The region covers the whole audio file from frame 0, using -1 as the length.
        EXPECT_EQ(s->_insertRegion(0, audio, 0, -1), 0);
        s->setRangeStartEnd(4, 100, 200);
        s->setLoopXFade(10, 10, 0, 0, 0);
        s->_setTitle("Original");
        return s;
    }
    // The snapshot of s as path, written now; the audio file 10 s older.
    QString snapshot(const ref_ptr<SegmentDoc>& s, const QString& path)
    {
        // Saves s as a clip to path, then sets the audio's timestamp 10 s before the snapshot's,
        // so the snapshot is the newer file.
        EXPECT_EQ(static_cast<ClipDoc*>(s.get())->save(path), 0);
        const QDateTime written = QFileInfo(path).lastModified();
        setFileTime(audio, written.addSecs(-10));
        return path;
    }
    TestSamples samples;
    // Declared after samples, so the audio is written once the test samples exist.
    QString audio = samples.write("audio", "Channels=1\nLength=1000");
};

TEST_F(MergedFiles, OnlyMetadataChangesKeepTheRenderedFileCurrent)
{
    struct Case {
        const char* what;
        std::function<void(SegmentDoc&)> change;
        bool current;
    };
    const Case cases[] = {
        {"nothing", [](SegmentDoc&) {}, true},
        {"title, text, level", [](SegmentDoc& s) { s._setTitle("Other"); s.Text = "t"; s.level = 2.0f; }, true},
        {"tags that do not sound",
         [](SegmentDoc& s) {
             s.Tags()->status = 3;
             s.Tags()->setInstrument("i");
             s.Tags()->setPlaystyle("p");
             s.Tags()->setDynamicLevel("f");
             s.Tags()->keywords = "k";
             s.Tags()->comment = "c";
             s.Creation = s.Creation.addDays(-3);
         },
         true},
        {"the modified mark", [](SegmentDoc& s) { s.modified = true; }, true},
        {"a range", [](SegmentDoc& s) { s._setRangeStart(4, 120); }, false},
        {"the base key", [](SegmentDoc& s) { s.setBaseKey(40); }, false},
        {"the loop crossfade", [](SegmentDoc& s) { s.setLoopXFade(20, 10, 0, 0, 0); }, false},
    };
    // For each change: a fresh segment and snapshot, a copy with the change applied, then a check
    // of the copy against the snapshot. Only ranges, the base key and the loop crossfade make the
    // file out of date.
    for (const Case& c : cases) {
        ref_ptr<SegmentDoc> rendered = segment();
        const QString path = snapshot(rendered, dir.filePath("r.wav.merged"));
        ref_ptr<SegmentDoc> now = rendered->copyInto(nullptr);
        c.change(*now);
        EXPECT_EQ(isMergedFileCurrent(now, path), c.current) << c.what;
    }

    ref_ptr<SegmentDoc> s = segment();
    const QString path = snapshot(s, dir.filePath("same.merged"));
    const QDateTime instant = QDateTime::currentDateTime().addSecs(-60);
    setFileTime(path, instant);
    setFileTime(audio, instant);
    // When the snapshot and the audio have the same time, the file counts as out of date; the
    // snapshot must be strictly newer. A file that is not there is out of date too.
    EXPECT_FALSE(isMergedFileCurrent(s, path)); // the audio as new as the snapshot
    EXPECT_FALSE(isMergedFileCurrent(s, dir.filePath("none.merged")));
}

TEST_F(MergedFiles, AnEmptyPathMeansTheReferenceFileNameBesideTheProcess)
{
    ref_ptr<SegmentDoc> s = segment();
    const QString previous = QDir::currentPath();
    // An empty path means the segment's file name plus ".merged" in the current folder. The test
    // moves into the temporary folder and moves back at the end.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_FALSE(isMergedFileCurrent(s, QString()));
    snapshot(s, s->fileName() + ".merged");
    EXPECT_TRUE(isMergedFileCurrent(s, QString()));
    QDir::setCurrent(previous);
}

TEST_F(MergedFiles, ASegmentIsTheSourceOfItsStream)
{
    ref_ptr<SegmentDoc> s(new SegmentDoc);
    ASSERT_EQ(s->_insertRegion(0, audio, 150, 700), 0);
    ASSERT_EQ(s->setRangeStartEnd(SegmentDoc::AttackRange, 10, 90), 0);
    ASSERT_EQ(s->setRangeStartEnd(SegmentDoc::SustainRange, 100, 400), 0);
    ASSERT_EQ(s->setRangeStartEnd(SegmentDoc::ReleaseRange, 500, 150.5), 0);
    ASSERT_EQ(s->setRangeStartEnd(SegmentDoc::LoopRange, 200, 250), 0);
    ASSERT_EQ(s->setLoopXFade(30, 20, 0, 0, 0), 0);
    ASSERT_EQ(s->setBaseKey(57), 0);
    s->Gain = 0.5f;
    // The source reads its file, start and frame count from the segment's first region, here
    // starting at frame 150 with 700 frames.
    const SegmentDocStreamSource source(s);
    EXPECT_TRUE(source.isPlainSegment());
    EXPECT_EQ(source.firstRegionFile(), s->Region(0)->file);
    EXPECT_EQ(source.firstRegionStart(), 150);
    EXPECT_EQ(source.firstRegionFrames(), 700);
    // Both numbers given to setRangeStartEnd come back unchanged as start and length, 150.5
    // included, along with the two loop crossfade sides.
    const SegmentRanges r = source.ranges();
    const double got[] = {r.attackStart, r.attackLength, r.sustainStart, r.sustainLength, r.releaseStart,
                          r.releaseLength, r.loopStart, r.loopLength, r.loopXFadeLeft, r.loopXFadeRight};
    const double expected[] = {10, 90, 100, 400, 500, 150.5, 200, 250, 30, 20};
    for (size_t i = 0; i < std::size(got); ++i)
        EXPECT_DOUBLE_EQ(got[i], expected[i]) << "value " << i;
    EXPECT_EQ(r.baseKey, 57);
    EXPECT_EQ(r.gain, 0.5f);

    // A volume point needs rendering; a segment without regions has no
    // file.
    s->VolMarkers()->_addMarker(10, 0.5f, 0);
    EXPECT_FALSE(SegmentDocStreamSource(s).isPlainSegment());
    const SegmentDocStreamSource empty{ref_ptr<SegmentDoc>(new SegmentDoc)};
    EXPECT_EQ(empty.firstRegionFile(), nullptr);
    EXPECT_EQ(empty.firstRegionFrames(), 0);
}

} // namespace

} // namespace dorvdoc_mergedsegment_test
