/*
 * Tests the building of streamed segments for merged segments, the preload frame count and the
 * private cache folder for merged audio. `createSegmentStream` fills a `FakeMerged` holder from a
 * `FakeSource` description. Holders whose file, start, frame count and ranges are equal end up
 * sharing one `StreamSegment`, which lists them in the order they joined.
 * `markOtherMergedSegments` then flags every other holder on that stream as outdated. The fixture
 * installs its own `LoaderThread` for each test and restores the previous one afterwards.
 */
#include "CompressedTests.h"
#include "LoaderThread.h"
#include "MergedSegmentStream.h"
#include "StreamSettings.h"
#include "StreamTests.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace files_mergedsegment_test {

using namespace fixtures;

namespace {

// Test holder that records the stream it is given and whether it was marked outdated.
class FakeMerged : public MergedSegmentStreamHolder {
public:
    // Takes itself off its stream's holder list, so the stream keeps no pointer to a destroyed
    // holder.
    ~FakeMerged()
    {
        if (stream)
            stream->removeMergedSegment(this);
    }
    void setStream(MergedSegmentStream* s) override { stream = s; }
    void markOutdated() override { outdated = true; }
    // Casts without a check, so it is only valid once `createSegmentStream` has set a stream.
    StreamSegment* segment() const { return static_cast<StreamSegment*>(stream.get()); }

    ref_ptr<MergedSegmentStream> stream;
    bool outdated = false;
};

// Test source whose answers are plain fields, so each case can change one property of an otherwise
// equal segment.
class FakeSource : public SegmentStreamSource {
public:
    bool isPlainSegment() const override { return plain; }
    AudioFile* firstRegionFile() const override { return file; }
    int32_t firstRegionStart() const override { return start; }
    int32_t firstRegionFrames() const override { return frames; }
    SegmentRanges ranges() const override { return r; }

    bool plain = true;
    AudioFile* file = nullptr;
    int32_t start = 0, frames = 0;
    SegmentRanges r;
};

class MergedSegmentStreams : public ::testing::Test {
protected:
    // Installs this fixture's loader as the instance the code under test uses. The previous one is
    // kept for `TearDown`.
    void SetUp() override { previous = setLoaderThreadInstance(&loader); }
    void TearDown() override { setLoaderThreadInstance(previous); }

    // Describes a segment from `start` to the end of `f`. Sustain spans all of it, and the loop
    // starts at 1000 and lasts 2000 frames. Two calls with the same file and start give equal
    // descriptions.
    FakeSource source(AudioFile& f, int32_t start = 0)
    {
        FakeSource s;
        s.file = &f;
        s.start = start;
        s.frames = f.Length() - start;
        s.r.sustainLength = s.frames;
        s.r.loopStart = 1000;
        s.r.loopLength = 2000;
        return s;
    }

    TempFolder folder;
    LoaderThread loader;
    LoaderThread* previous = nullptr;
};

// Expected value is half a second of frames times both factors, capped at the segment's frames.
// For example, 44100 × 0.5 × 2 × 1 = 44100, and 48000 × 0.5 × 0.3 = 7200. At 44101 Hz the product
// is 22050.5, which is expected as 22050. A factor of 10000 would need 220,500,000 frames, so the
// cap of 12345 applies.
TEST(PreloadFrames, HalfASecondTimesTheFactorsInSinglePrecision)
{
    struct Case {
        int32_t rate;
        float factor, global;
        int32_t frames, expected;
    };
    const Case cases[] = {
        {44100, 2.0f, 1.0f, 500000, 44100},  {44100, 1.0f, 1.0f, 500000, 22050},
        {48000, 0.3f, 1.0f, 500000, 7200},   {44100, 1.0f, 1.5f, 500000, 33075},
        {44100, 10000.0f, 1.0f, 12345, 12345}, {44100, 20000.0f, 0.5f, 777, 777},
        {44101, 1.0f, 1.0f, 500000, 22050},  {44100, 0.1f, 1.0f, 500000, 2205},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preloadFramesFor(c.rate, c.factor, c.frames, c.global), c.expected)
            << c.rate << " Hz, factor " << c.factor << ", global " << c.global;
}

TEST_F(MergedSegmentStreams, EqualWindowsFramesAndRegionsShareOneStream)
{
    OldQ2File file(QByteArray::fromStdString(folder.write("a.wav", sampleFileBytes(20000, 2, 16, false, 1))));
    ASSERT_EQ(file._open(nullptr), Err::Ok);
    FakeMerged a, b, c, d;
    const FakeSource same = source(file);
    // The factor differs between `a` and `b` but is not part of what makes streams equal, so both
    // join one stream.
    ASSERT_EQ(createSegmentStream(a, same, 1.0f), Err::Ok);
    ASSERT_EQ(createSegmentStream(b, same, 2.0f), Err::Ok);
    EXPECT_EQ(a.stream.get(), b.stream.get());
    EXPECT_EQ(a.segment()->mergedSegments(), (std::vector<MergedSegmentStreamHolder*>{&a, &b}));
    // Changing only the loop length, or only the start (`d`, at frame 10), is enough to get a
    // separate stream.
    FakeSource otherLoop = same;
    otherLoop.r.loopLength = 2500;
    ASSERT_EQ(createSegmentStream(c, otherLoop, 1.0f), Err::Ok);
    EXPECT_NE(c.stream.get(), a.stream.get());
    ASSERT_EQ(createSegmentStream(d, source(file, 10), 1.0f), Err::Ok);
    EXPECT_NE(d.stream.get(), a.stream.get());

    // A merged segment that does not play through the stream marks nothing.
    c.segment()->markOtherMergedSegments(&a);
    EXPECT_FALSE(b.outdated);
    EXPECT_FALSE(d.outdated);

    // The loop of a's segment changes: b, which shares the stream, is
    // rebuilt; c and d are not concerned.
    a.segment()->setRegions(otherLoop.r);
    // The argument is the holder that made the change, and it is left unmarked. Only `b`, the
    // other holder on this stream, becomes outdated.
    a.segment()->markOtherMergedSegments(&a);
    EXPECT_FALSE(a.outdated);
    EXPECT_TRUE(b.outdated);
    EXPECT_FALSE(c.outdated);
    EXPECT_FALSE(d.outdated);
}

TEST_F(MergedSegmentStreams, ACompressedArchiveMemberStreamsWithoutRendering)
{
    const Frames values = mixedFrames(2, 30000, 16, 4);
    const Bytes bytes = writeCompressed(folder.file("c.q2ca"), 16, values);
    // The compressed bytes sit behind 8192 zero bytes, so the member's window must start at offset
    // 8192 of the archive file.
    const std::string path = folder.write("c.big", cat(Bytes(8192, 0), bytes));
    RawBinFile archive(0, 0);
    ASSERT_NE(archive.open(path.c_str(), false), nullptr);
    CompressedFile member("m.q2ca", QByteArray::fromStdString(path), 8192, int64_t(bytes.size()));
    ASSERT_EQ(member._open(&archive), Err::Ok);
    FakeMerged m;
    ASSERT_EQ(createSegmentStream(m, source(member), 1.0f), Err::Ok);
    StreamSegment& s = *m.segment();
    EXPECT_EQ(s.kind(), StreamSegment::kCompressed);
    EXPECT_EQ(s.sourcePath(), path);
    EXPECT_EQ(s.windowOffset(), 8192);
    // This is below the member's 30000 frames, so the preload is not capped by the segment length.
    EXPECT_EQ(s.preloadFrames(), 24000);
    ASSERT_TRUE(s.fetch(0, 30000));
    // Streamed frames must match the member's own decoded frames, read in blocks of 256.
    EXPECT_EQ(segmentFrames(s, 0, 30000, 256), fileFrames(member, 0, 30000));
}

TEST_F(MergedSegmentStreams, FailuresGiveTheLoadersCodes)
{
    OldQ2File file(QByteArray::fromStdString(folder.write("a.wav", sampleFileBytes(200000, 2, 16, false, 1))));
    ASSERT_EQ(file._open(nullptr), Err::Ok);
    FakeMerged m;
    FakeSource rendered = source(file);
    rendered.plain = false;
    // A source that is not plain, or one without a first region file, is refused with
    // `FormatMismatch`.
    EXPECT_EQ(createSegmentStream(m, rendered, 1.0f), Err::FormatMismatch);
    FakeSource none = source(file);
    none.file = nullptr;
    EXPECT_EQ(createSegmentStream(m, none, 1.0f), Err::FormatMismatch);
    const int64_t limit = streamSettings().preloadKilobytes.load();
    // Leaves 10 KB of budget. Factor 10000 asks to preload all 200000 stereo 16-bit frames, about
    // 800000 bytes, so the call fails with `PreloadBudget`.
    streamSettings().preloadKilobytes = StreamSegment::preloadKilobytesUsed() + 10;
    EXPECT_EQ(createSegmentStream(m, source(file), 10000.0f), Err::PreloadBudget);
    // Restored before the remaining checks so the lowered limit does not carry into later tests.
    streamSettings().preloadKilobytes = limit;
    // A failed creation leaves the holder without a stream.
    EXPECT_FALSE(m.stream);
}

TEST(MergedAudioFolder, IsAPrivateFolderInTheUsersCacheKeptAcrossRuns)
{
    TempFolder folder;
    const char* previous = std::getenv("XDG_CACHE_HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_CACHE_HOME", folder.path().c_str(), 1);
    const std::string made = mergedAudioFolder();
    EXPECT_EQ(made, folder.path() + "/Brevando/merged");
    struct stat st{};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    // The folder is made readable, writable and searchable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    folder.write("Brevando/merged/kept.wav", Bytes(4, 1));
    ::chmod(made.c_str(), 0755); // loosened by someone: made private again
    // A second call finds the existing folder, sets its mode back to 0700 and keeps the files
    // already in it.
    EXPECT_EQ(mergedAudioFolder(), made);
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(readFile(made + "/kept.wav"), Bytes(4, 1));
    // A file in its place is not taken for the folder.
    TempFolder other;
    other.write("Brevando/merged", Bytes(1, 0));
    ::setenv("XDG_CACHE_HOME", other.path().c_str(), 1);
    // When a regular file occupies the path, the result is an empty string instead of a folder
    // path.
    EXPECT_EQ(mergedAudioFolder(), "");
    if (previous)
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

} // namespace

} // namespace files_mergedsegment_test
