/*
 * Checks StreamSegment, which streams the audio frames of a file or archive member through a
 * shared StreamCache, against the file's own reader (fileFrames) for PCM layouts, compressed
 * members and byte offsets. The fixture writes each input to a new file in a temporary folder,
 * optionally after filler bytes and opened through a RawBinFile, and segment() opens a
 * StreamSegment over the fixture's cache. Open loads a head of frames; fetch reads further ranges
 * into cache entries; read and segmentFrames deliver from the head or the cache and give zeros
 * elsewhere. Later tests cover block ranges, fault counters, the preload budget, eviction,
 * clearing and region conversion.
 */
#include "AllocationCounter.h"
#include "CompressedTests.h"
#include "DeferredDeletionQueue.h"
#include "FileIOProbe.h"
#include "StreamSettings.h"
#include "StreamTests.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

namespace streamsegment_test {

using namespace fixtures;
using zel::test::FileIOProbe;

namespace {

// The cache's page size; window offsets and block byte offsets below are checked against multiples
// of it.
constexpr int64_t kPage = StreamCache::kPage;

class StreamSegmentTest : public ::testing::Test {
protected:
    // Gives the shared cache 4 MiB; an ASSERT failure here stops the test before its body runs.
    void SetUp() override { ASSERT_TRUE(cache.resize(int64_t(4) << 20)); }

    // An uncompressed file on disk, or a member at `offset` of a larger one.
    std::unique_ptr<OldQ2File> openSample(const Bytes& bytes, int64_t offset = 0)
    {
        // Each call writes a new file, named by the counter, that holds `offset` filler bytes,
        // then the sample, then 700 more filler bytes, so a member never ends at the end of its
        // file.
        const std::string path = folder.write("s" + std::to_string(++files) + ".bin", cat(Bytes(size_t(offset), 0x55), bytes, Bytes(700, 0x55)));
        std::unique_ptr<OldQ2File> f;
        // At offset zero the file is opened on its own with no archive; otherwise it becomes a
        // member of the whole file.
        if (offset == 0) {
            f = std::make_unique<OldQ2File>(QByteArray::fromStdString(path));
            EXPECT_EQ(f->_open(nullptr), Err::Ok);
        } else {
            // The RawBinFile stays in `archives` for the fixture's lifetime because the member is
            // opened with a raw pointer to it.
            archives.push_back(std::make_unique<RawBinFile>(0, 0));
            EXPECT_NE(archives.back()->open(path.c_str(), false), nullptr);
            // The member covers exactly the sample's bytes, starting `offset` bytes into the file.
            f = std::make_unique<OldQ2File>("m.wav", QByteArray::fromStdString(path), offset, int64_t(bytes.size()));
            EXPECT_EQ(f->_open(archives.back().get()), Err::Ok);
        }
        return f;
    }

    std::unique_ptr<CompressedFile> openCompressed(const Frames& values, int bits, int64_t offset)
    {
        // The compressed data is written to the same c.q2ca on every call, then copied after
        // `offset` filler bytes into a fresh .big file, with no filler after it.
        const Bytes bytes = writeCompressed(folder.file("c.q2ca"), bits, values);
        const std::string path = folder.write("c" + std::to_string(++files) + ".big", cat(Bytes(size_t(offset), 0x55), bytes));
        archives.push_back(std::make_unique<RawBinFile>(0, 0));
        EXPECT_NE(archives.back()->open(path.c_str(), false), nullptr);
        auto f = std::make_unique<CompressedFile>("m.q2ca", QByteArray::fromStdString(path), offset, int64_t(bytes.size()));
        EXPECT_EQ(f->_open(archives.back().get()), Err::Ok);
        return f;
    }

    // A negative `frames` means every frame from `first` to the end of the file; `preload` is
    // passed to open as given.
    ref_ptr<StreamSegment> segment(AudioFile& f, int32_t preload, int32_t first = 0, int32_t frames = -1)
    {
        ref_ptr<StreamSegment> s(new StreamSegment(&cache));
        EXPECT_EQ(s->open(&f, first, frames < 0 ? f.Length() - first : frames, preload), Err::Ok);
        return s;
    }

    TempFolder folder;
    // Shared by all segments opened through segment(); a test that needs another size makes its
    // own cache.
    StreamCache cache;
    // Owns the containers that opened members still point at.
    std::vector<std::unique_ptr<RawBinFile>> archives;
    int files = 0;
};

TEST_F(StreamSegmentTest, StreamedFramesEqualTheFileReaderForEveryLayout)
{
    struct Case {
        int bits;
        bool bigEndian;
        int channels;
        int64_t offset;
    };
    // Covers 8, 16, 24 and 32 bits in both byte orders, one to three channels, and members at
    // page-aligned (4096) and unaligned (5000, 12345) byte offsets.
    const Case cases[] = {{8, false, 1, 0},  {16, false, 2, 0},   {24, false, 2, 0},     {32, false, 1, 0},
                          {8, true, 2, 0},   {16, true, 1, 0},    {24, true, 2, 0},      {32, true, 2, 0},
                          {16, false, 2, 5000}, {24, true, 1, 4096}, {24, false, 3, 12345}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, big " << c.bigEndian << ", " << c.channels
                                        << " channels, offset " << c.offset);
        // The seed differs with the bit depth, so cases with different depths stream different
        // frames.
        auto f = openSample(sampleFileBytes(30000, c.channels, c.bits, c.bigEndian, 11u * uint32_t(c.bits)), c.offset);
        ASSERT_EQ(f->Length(), 30000);
        auto s = segment(*f, 1000);
        EXPECT_EQ(s->kind(), c.bigEndian ? StreamSegment::kBigEndianPCM : StreamSegment::kLittleEndianPCM);
        // The window starts on a page boundary whatever the member's offset.
        EXPECT_EQ(s->windowOffset() % kPage, 0);
        ASSERT_TRUE(s->fetch(0, 30000));
        int32_t delivered = 0;
        // Reading in chunks of 37 frames puts chunk boundaries at many positions relative to pages
        // and frames.
        EXPECT_EQ(segmentFrames(*s, 0, 30000, 37, &delivered), fileFrames(*f, 0, 30000));
        EXPECT_EQ(delivered, 30000);
        // A segment that starts inside the file reads relative to its start.
        auto inner = segment(*f, 500, 7001, 20000);
        // Fetch positions are relative to the segment: frame 0 here is file frame 7001.
        ASSERT_TRUE(inner->fetch(0, 20000));
        EXPECT_EQ(segmentFrames(*inner, 0, 20000, 64), fileFrames(*f, 7001, 20000));
    }
}

TEST_F(StreamSegmentTest, CompressedMembersStreamAsTheyDecodeAlignedOrNot)
{
    // 4096 is page-aligned, 5000 and 777 are not, and 0 puts the member at the start of the file.
    for (const int64_t offset : {int64_t(0), int64_t(4096), int64_t(5000), int64_t(777)}) {
        for (const int bits : {8, 16, 24}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << bits << " bits");
            // The seed combines bits and offset, so each of the twelve cases streams its own
            // frames.
            auto f = openCompressed(mixedFrames(2, 40000, bits, uint32_t(bits + offset)), bits, offset);
            ASSERT_EQ(f->Length(), 40000);
            auto s = segment(*f, 2000);
            EXPECT_EQ(s->kind(), StreamSegment::kCompressed);
            ASSERT_TRUE(s->fetch(0, 40000));
            int32_t delivered = 0;
            EXPECT_EQ(segmentFrames(*s, 0, 40000, 100, &delivered), fileFrames(*f, 0, 40000));
            EXPECT_EQ(delivered, 40000);
        }
    }
}

TEST_F(StreamSegmentTest, AWindowOffIsPageIsRoundedDownAndTheRestMovesToTheDataOffset)
{
    const Bytes file = sampleFileBytes(100, 1, 16, false, 3);
    // The member starts at byte 5000 = 4096 + 904.
    auto f = openSample(file, 5000);
    auto s = segment(*f, 10);
    // 5000 rounded down to a page gives 4096.
    EXPECT_EQ(s->windowOffset(), 4096);
    // The 904 bytes left over plus the 44-byte WAV header put frame 0 at 948 bytes into the
    // window.
    EXPECT_EQ(s->dataOffset(), 904 + 44);
}

TEST_F(StreamSegmentTest, ADataOffsetOf4200ReadsFromByte4096WithFrameZeroAtByte104)
{
    // 12 (RIFF) + 24 (fmt) + 8 + 4148 (JUNK) + 8 (data header) = 4200.
    auto f = openSample(sampleFileBytes(5000, 2, 16, false, 5, 4148));
    // Opened directly rather than through segment(), so the probe made before open sees the head
    // read.
    ref_ptr<StreamSegment> s(new StreamSegment(&cache));
    // Records the platform reads made while it exists.
    FileIOProbe probe;
    ASSERT_EQ(s->open(f.get(), 0, 5000, 100), Err::Ok);
    EXPECT_EQ(s->dataOffset(), 4200);
    // Frames 0 to 99 start at byte 4200, which rounds down to the page at 4096; frame 0 then lies
    // 4200 - 4096 = 104 bytes into the block.
    const StreamSegment::BlockRange r = s->_blockRange(0, 100);
    EXPECT_EQ(r.byteOffset, 4096);
    EXPECT_EQ(r.firstFrame, 0);
    EXPECT_EQ(r.firstFrameOffset, 104);
    EXPECT_EQ(s->headFileOffset(), 4096);
    EXPECT_EQ(s->headFirstFrameOffset(), 104);
    // Open loads the head with a single read that starts at that page.
    ASSERT_EQ(probe.reads().size(), 1u);
    EXPECT_EQ(probe.reads()[0].offset, 4096);
    // Past the first page the range starts on the first whole frame.
    const StreamSegment::BlockRange later = s->_blockRange(1000, 10);
    EXPECT_EQ(later.byteOffset, 8192);
    EXPECT_EQ(later.firstFrame, 998); // (8192 - 4200) / 4 rounded up
    // Here 998 * 4 + 4200 - 8192 = 0: frame 998 begins exactly on the page.
    EXPECT_EQ(later.firstFrameOffset, 998 * 4 + 4200 - 8192);
}

TEST_F(StreamSegmentTest, ACompressedFrameInsideBlock3ReadsFromTheStartOfBlock3)
{
    auto f = openCompressed(mixedFrames(2, 40000, 16, 9), 16, 5000);
    auto s = segment(*f, 100);
    const auto& index = f->blockIndex();
    // More than five entries, so blocks 3 and 4 both exist.
    ASSERT_GT(index.size(), 5u);
    const int32_t middle = int32_t(index[3] + (index[4] - index[3]) / 2);
    // The range starts at the block holding the frame, never mid-block: firstFrame is block 3's
    // first frame, and byteOffset counts from the page-aligned window (member offset 5000 = 4096 +
    // 904) with blocks a page apart.
    const StreamSegment::BlockRange r = s->_blockRange(middle, 5);
    EXPECT_EQ(r.firstBlock, 3);
    EXPECT_EQ(r.firstFrame, int32_t(index[3]));
    EXPECT_EQ(r.byteOffset, 904 + 3 * kPage); // the window's true offset is kept
    FileIOProbe probe;
    ASSERT_TRUE(s->fetch(middle, 5));
    ASSERT_EQ(probe.reads().size(), 1u);
    // The read lands at 4096 + 904 + 3 * 4096 = 17288 bytes into the file, which is the member
    // offset 5000 plus three pages.
    EXPECT_EQ(probe.reads()[0].offset, 4096 + 904 + 3 * kPage);
}

TEST_F(StreamSegmentTest, ReadsPastTheEndAndAcrossItCountAsDelivered)
{
    // A preload of 1000 frames makes the head cover the whole 1000-frame file, so no fetch is
    // needed.
    auto f = openSample(sampleFileBytes(1000, 1, 16, false, 7));
    auto s = segment(*f, 1000);
    std::vector<float> out(64, -9.0f);
    // Starting at frame 1000, the end, all 64 frames count as delivered and are written as zeros.
    EXPECT_EQ(s->read(out.data(), 0, 1000, 64, 1), 64);
    EXPECT_EQ(out, std::vector<float>(64, 0.0f));
    std::vector<float> across(64, -9.0f);
    // From frame 980 the first 20 frames are the file's last ones and the other 44 are zeros.
    EXPECT_EQ(s->read(across.data(), 0, 980, 64, 1), 64);
    const auto expected = fileFrames(*f, 980, 20);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), across.begin()));
    EXPECT_EQ(std::vector<float>(across.begin() + 20, across.end()), std::vector<float>(44, 0.0f));
    // Frames past the end are not late, so the late-frame counter stays at zero.
    EXPECT_EQ(s->faults().lateFrames.load(), 0);
}

TEST_F(StreamSegmentTest, FramesBeyondTheHeadAreZerosAndUncountedUntilFetched)
{
    auto f = openSample(sampleFileBytes(50000, 2, 16, false, 8));
    auto s = segment(*f, 1000);
    // The asserts place the head's end at or past the 1000 preloaded frames but before 2000, so
    // frames up to 3000 need a fetch.
    const int32_t headEnd = s->headFirstFrame() + s->headFrameCount();
    ASSERT_GE(headEnd, 1000);
    ASSERT_LT(headEnd, 2000);
    int32_t delivered = 0;
    // Before any fetch, a 3000-frame read delivers only the head's frames; the rest are zeros and
    // each counts as a late frame.
    auto frames = segmentFrames(*s, 0, 3000, 3000, &delivered);
    EXPECT_EQ(delivered, headEnd);
    EXPECT_EQ(s->faults().lateFrames.load(), 3000 - headEnd);
    EXPECT_EQ(std::vector<float>(frames.begin() + 2 * headEnd, frames.end()),
              std::vector<float>(size_t(2 * (3000 - headEnd)), 0.0f));
    {
        FileIOProbe probe;
        EXPECT_TRUE(s->fetch(10, 500)); // inside the head: nothing is read
        EXPECT_TRUE(probe.reads().empty());
        // The miss beyond the head is filled by one read.
        EXPECT_TRUE(s->fetch(0, 3000));
        ASSERT_EQ(probe.reads().size(), 1u);
        // A miss reads half a second more than asked.
        EXPECT_GE(s->_blockRange(headEnd, 0).firstFrame, headEnd - 2);
    }
    EXPECT_EQ(segmentFrames(*s, 0, 3000, 3000, &delivered), fileFrames(*f, 0, 3000));
    EXPECT_EQ(delivered, 3000);
    EXPECT_EQ(s->faults().lateFrames.load(), 3000 - headEnd); // none more once fetched
    // The whole miss went into a single cache entry.
    EXPECT_EQ(s->entryCount(), 1);
    FileIOProbe again;
    // 44100 / 2 = 22050: the extra half second read on the miss covers this range, which ends 10
    // frames short of it, so fetch reads nothing.
    EXPECT_TRUE(s->fetch(0, 3000 + 44100 / 2 - 10)); // all there already
    EXPECT_TRUE(again.reads().empty());
}

// Holds the first platform read until released, so the entry being read
// can be looked at from another thread.
class HeldRead : public zel::platform::FileIOObserver {
public:
    // Installs itself as the platform file-I/O observer and keeps the observer it replaced.
    HeldRead() : _previous(zel::platform::setFileIOObserver(this)) {}
    // Puts the replaced observer back, so observers must be destroyed in reverse order of
    // creation.
    ~HeldRead() override { zel::platform::setFileIOObserver(_previous); }
    // Runs on the reading thread: marks that a read has begun, wakes waitForRead, then blocks
    // until release. Once released, later reads pass straight through because _released stays set.
    void beforeRead(int, int64_t, int64_t) override
    {
        std::unique_lock<std::mutex> lock(_m);
        _reading = true;
        _cv.notify_all();
        _cv.wait(lock, [&] { return _released; });
    }
    // Returns once some thread has entered beforeRead.
    void waitForRead()
    {
        std::unique_lock<std::mutex> lock(_m);
        _cv.wait(lock, [&] { return _reading; });
    }
    // The flag is set under the lock before notifying, so a reader that has not started waiting
    // yet still sees it.
    void release()
    {
        std::lock_guard<std::mutex> lock(_m);
        _released = true;
        _cv.notify_all();
    }

private:
    zel::platform::FileIOObserver* _previous;
    std::mutex _m;
    std::condition_variable _cv;
    // Both are guarded by _m and neither is ever reset.
    bool _reading = false, _released = false;
};

TEST_F(StreamSegmentTest, AnEntryStillBeingReadGivesZerosThatDoNotCountAndNothingLocks)
{
    auto f = openSample(sampleFileBytes(50000, 1, 16, false, 9));
    auto s = segment(*f, 1000);
    const int32_t headEnd = s->headFirstFrame() + s->headFrameCount();
    HeldRead held;
    // The fetch runs on its own thread and stops inside its read, which leaves the entry linked
    // but not yet filled.
    std::thread streaming([&] { EXPECT_TRUE(s->fetch(0, 4000)); });
    held.waitForRead();
    // The streaming thread holds the cache's lock and the entry is linked.
    EXPECT_EQ(s->entryCount(), 1);
    std::vector<float> out(4000, -9.0f);
    int32_t delivered = -1;
    // read must not allocate while another thread is mid-fetch; it delivers the head's frames
    // only.
    EXPECT_NO_ALLOCATION(delivered = s->read(out.data(), 0, 0, 4000, 1));
    EXPECT_EQ(delivered, headEnd);
    // The frames of the entry still being read come back as zeros.
    EXPECT_EQ(std::vector<float>(out.begin() + headEnd, out.end()), std::vector<float>(size_t(4000 - headEnd), 0.0f));
    // Release comes before the join; joining first would wait forever on the held read.
    held.release();
    streaming.join();
    // Once the fetch finishes, all 4000 frames are there.
    EXPECT_EQ(s->read(out.data(), 0, 0, 4000, 1), 4000);
    EXPECT_EQ(out, fileFrames(*f, 0, 4000));
}

TEST_F(StreamSegmentTest, TheHeadStartsAQuarterOfThePreloadBeforeALateAttack)
{
    auto f = openSample(sampleFileBytes(50000, 1, 16, false, 10));
    ref_ptr<StreamSegment> s(new StreamSegment(&cache));
    StreamRegionSource regions;
    regions.attackStart = 20000;
    regions.attackLength = 100;
    s->setRegions(regions);
    // With 4000 frames of preload and the attack at 20000, a quarter of the preload is 1000, so
    // the head starts at or before 19000 and reaches at least 23000.
    ASSERT_EQ(s->open(f.get(), 0, 50000, 4000), Err::Ok);
    EXPECT_LE(s->headFirstFrame(), 19000);
    EXPECT_GE(s->headFirstFrame() + s->headFrameCount(), 23000);
    int32_t delivered = 0;
    // These 3000 frames are read without any fetch, so they come entirely from the head.
    EXPECT_EQ(segmentFrames(*s, 19000, 3000, 3000, &delivered), fileFrames(*f, 19000, 3000));
    EXPECT_EQ(delivered, 3000);
    // A request around the head reads before and after it.
    EXPECT_TRUE(s->fetch(0, 50000));
    // Chunks of 999 frames cross the head's edges at uneven places.
    EXPECT_EQ(segmentFrames(*s, 0, 50000, 999, &delivered), fileFrames(*f, 0, 50000));
    EXPECT_EQ(delivered, 50000);
}

// The deletion queue drains in its destructor: a segment still waiting
// there at exit closes after the statics made later are gone. The child
// process makes the queue before any segment opens.
TEST_F(StreamSegmentTest, ASegmentStillQueuedForDeletionClosesAtExit)
{
    // The "threadsafe" style runs the child as a new run of the test binary, so the child's
    // statics and deletion queue start fresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            deferredDeletionQueue().drain();
            static std::unique_ptr<OldQ2File> f = openSample(sampleFileBytes(5000, 2, 16, false, 3));
            ref_ptr<ref_base> s(segment(*f, 4000).get());
            ASSERT_TRUE(deferredDeletionQueue().push(s));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(StreamSegmentTest, OpenFailuresLeaveTheBudgetAsItWas)
{
    auto f = openSample(sampleFileBytes(50000, 2, 16, false, 12));
    // Kilobytes already held by other open segments, whatever earlier tests left behind.
    const int64_t before = StreamSegment::preloadKilobytesUsed();
    const int64_t limit = streamSettings().preloadKilobytes.load();
    // Only 10 KB of room, far less than a 40000-frame preload needs, so open fails with
    // PreloadBudget and usage stays unchanged.
    streamSettings().preloadKilobytes = before + 10;
    ref_ptr<StreamSegment> s(new StreamSegment(&cache));
    EXPECT_EQ(s->open(f.get(), 0, 50000, 40000), Err::PreloadBudget);
    EXPECT_EQ(StreamSegment::preloadKilobytesUsed(), before);
    // The limit is restored so the rest of this test and later tests are not held to it.
    streamSettings().preloadKilobytes = limit;
    // A null file, and below it a file that was never opened, are refused without taking any
    // budget.
    EXPECT_EQ(s->open(nullptr, 0, 1, 1), Err::NoStreamableFile);
    OldQ2File closed(QByteArray::fromStdString(folder.file("none.wav")));
    EXPECT_EQ(s->open(&closed, 0, 1, 1), Err::NoStreamableFile);
    EXPECT_EQ(StreamSegment::preloadKilobytesUsed(), before);
    {
        auto open = segment(*f, 40000);
        // 40000 stereo 16-bit frames after a 44-byte header: 40 whole pages.
        EXPECT_EQ(StreamSegment::preloadKilobytesUsed(), before + 160);
    }
    // Leaving the scope releases the segment and returns its 160 KB.
    EXPECT_EQ(StreamSegment::preloadKilobytesUsed(), before);
}

TEST_F(StreamSegmentTest, ATruncatedMemberStreamsZerosAfterItsHeadAndCountsTheFault)
{
    // The header promises 40000 frames; the file ends after 3000.
    Bytes bytes = sampleFileBytes(40000, 1, 16, false, 13);
    // The file is complete when the segment opens, so its 1000-frame head is read in full.
    const std::string path = folder.write("cut.wav", bytes);
    OldQ2File f(QByteArray::fromStdString(path));
    ASSERT_EQ(f._open(nullptr), Err::Ok);
    auto s = segment(f, 1000);
    ::truncate(path.c_str(), 44 + 3000 * 2);
    EXPECT_FALSE(s->fetch(0, 20000));
    EXPECT_GE(s->faults().failedReads.load(), 1);
    int32_t delivered = 0;
    auto frames = segmentFrames(*s, 0, 20000, 512, &delivered);
    // At least the head is delivered, and nothing beyond the frames that still exist.
    EXPECT_GE(delivered, 1000);
    EXPECT_LE(delivered, 3000);
    // Everything past frame 3000 is zeros.
    EXPECT_EQ(std::vector<float>(frames.begin() + 3000, frames.end()), std::vector<float>(17000, 0.0f));
    // The file reader agrees on the frames that exist.
    EXPECT_TRUE(std::equal(frames.begin(), frames.begin() + delivered, fileFrames(f, 0, delivered).begin()));
}

TEST_F(StreamSegmentTest, ACompressedBlockClaimingMoreThanItHoldsDecodesAsUncountedZeros)
{
    // Mono, 16 bits, at offset 0, so the member's block offsets are also file offsets.
    auto f = openCompressed(mixedFrames(1, 40000, 16, 14), 16, 0);
    auto s = segment(*f, 100);
    // The file the segment streams from, patched directly below.
    const std::string path = s->sourcePath();
    // Block 2's header word (its frame count) claims the whole block.
    {
        FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        // With the member at offset 0, block 2 starts at byte 2 * kPage of the file.
        std::fseek(file, 2 * kPage, SEEK_SET);
        const Bytes lie = le32(0x7FFF);
        std::fwrite(lie.data(), 1, 4, file);
        std::fclose(file);
    }
    const int32_t b2 = int32_t(f->blockIndex()[2]);
    // The read itself succeeds, so fetch still returns true.
    EXPECT_TRUE(s->fetch(b2, 100));
    std::vector<float> out(100, -9.0f);
    // The bad block gives zeros, none of them counted as delivered, and badBlocks is counted.
    EXPECT_EQ(s->read(out.data(), 0, b2, 100, 1), 0);
    EXPECT_EQ(out, std::vector<float>(100, 0.0f));
    EXPECT_GE(s->faults().badBlocks.load(), 1);
}

TEST_F(StreamSegmentTest, ASmallCacheEvictsTheLeastRecentlyUsedEntriesOfAnySegment)
{
    StreamCache small;
    // 64 pages shared by both segments.
    ASSERT_TRUE(small.resize(64 * kPage)); // 256 KB
    auto fa = openSample(sampleFileBytes(200000, 1, 16, false, 15));
    auto fb = openSample(sampleFileBytes(200000, 1, 16, false, 16));
    // Both segments use the small cache, so eviction chooses among the entries of either.
    ref_ptr<StreamSegment> a(new StreamSegment(&small)), b(new StreamSegment(&small));
    ASSERT_EQ(a->open(fa.get(), 0, 200000, 100), Err::Ok);
    ASSERT_EQ(b->open(fb.get(), 0, 200000, 100), Err::Ok);
    // Each miss reads half a second more: 23050 frames, 12 pages.
    ASSERT_TRUE(a->fetch(10000, 1000));
    ASSERT_TRUE(b->fetch(10000, 1000));
    ASSERT_TRUE(a->fetch(60000, 1000));
    ASSERT_TRUE(b->fetch(60000, 1000));
    ASSERT_TRUE(a->fetch(10000, 1000)); // touches a's first entry
    // 31 pages wanted, 16 free: b's first entry, the least recently used,
    // goes; the rest is read into the free blocks there are.
    ASSERT_TRUE(a->fetch(120000, 40000));
    int32_t delivered = 0;
    // The large range still arrives whole.
    EXPECT_EQ(segmentFrames(*a, 120000, 40000, 1000, &delivered), fileFrames(*fa, 120000, 40000));
    EXPECT_EQ(delivered, 40000);
    // a's first entry survived because it was touched again.
    segmentFrames(*a, 10000, 1000, 1000, &delivered);
    EXPECT_EQ(delivered, 1000);
    // b's second entry survived.
    segmentFrames(*b, 60000, 1000, 1000, &delivered);
    EXPECT_EQ(delivered, 1000);
    segmentFrames(*b, 10000, 1000, 1000, &delivered);
    // b's first entry was evicted, and frame 10000 is far past b's 100-frame head, so nothing is
    // delivered.
    EXPECT_EQ(delivered, 0);
    b = nullptr; // closing gives its entries back
    // With b gone, every used cache entry belongs to a.
    EXPECT_EQ(small.usedCount(), a->entryCount());
}

TEST_F(StreamSegmentTest, ClearingTheCacheDetachesEverySegmentAndFetchReadsNothing)
{
    auto f = openSample(sampleFileBytes(50000, 1, 16, false, 17));
    auto s = segment(*f, 100);
    ASSERT_TRUE(s->fetch(0, 10000));
    // Clearing drops every entry of every segment that uses this cache.
    cache.clear();
    EXPECT_EQ(s->entryCount(), 0);
    FileIOProbe probe;
    // After the clear the segment is detached, and fetch fails at once without touching the file.
    EXPECT_FALSE(s->fetch(0, 10000));
    EXPECT_TRUE(probe.reads().empty());
    int32_t delivered = 0;
    segmentFrames(*s, 0, 5000, 5000, &delivered);
    // The head survives the clear, so only its frames are delivered.
    EXPECT_EQ(delivered, s->headFrameCount());
}

TEST_F(StreamSegmentTest, RegionsBecome32Dot32PositionsWithTheLoopShiftedByTheCrossfade)
{
    StreamRegionSource r;
    r.attackStart = 10.5;
    r.attackLength = 100;
    r.loopStart = 1000;
    r.loopLength = 500.25;
    r.loopXFadeLeft = 30;
    r.loopXFadeRight = 20;
    r.baseKey = 61;
    r.gain = 0.5f;
    // Regions are converted by setRegions alone; the segment is never opened.
    StreamSegment s(&cache);
    s.setRegions(r);
    // 32.32 fixed point: 10.5 is 10 in the high word and 0x80000000, one half, in the low word.
    EXPECT_EQ(s.regions().attackStart, (int64_t(10) << 32) | 0x80000000);
    // The attack end is start plus length: 10.5 + 100 = 110.5.
    EXPECT_EQ(s.regions().attackEnd, (int64_t(110) << 32) | 0x80000000);
    // The loop start moves back by the left crossfade: 1000 - 30 = 970.
    EXPECT_EQ(s.regions().loopStart, int64_t(970) << 32);
    // The loop end is 1000 + 500.25 - 30 = 1470.25, and a quarter is 0x40000000.
    EXPECT_EQ(s.regions().loopEnd, (int64_t(1470) << 32) | 0x40000000);
    // The crossfade length is left plus right: 30 + 20.
    EXPECT_EQ(s.loopXFadeLength(), 50);
    EXPECT_EQ(s.baseKey(), 61);
    EXPECT_EQ(s.gain(), 0.5f);
    // When no level is given, the reference level is 1.
    EXPECT_EQ(s.referenceLevel(), 1.0f);
}

} // namespace

} // namespace streamsegment_test
