/*
 * Checks LoaderThread: how programs queue for loading, how programs share load entries for the
 * same segment, which load state follows which build result, when a busy merged segment is
 * rebuilt, and how one call shuts the background threads down. FakeSegment builds a StreamSegment
 * over its file, or returns a chosen error when it has no file, and counts its builds. FakeProgram
 * supplies a fixed list of cells and a factor. Most tests step the loader by hand with work().
 * LoaderArchives instead builds real archives with the external tool and runs the thread.
 */
#include "ArchiveTests.h"
#include "LoaderThread.h"
#include "StreamSettings.h"
#include "StreamTests.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace loaderthread_test {

using namespace fixtures;

namespace {

// A segment document: builds its merged segment as a stream segment over
// its file (or fails with a given code), counting the builds.
class FakeSegment : public LoaderSegment {
public:
    // Atomic because the running loader thread sets it while the test reads it.
    int loadState() const override { return _state.load(); }
    void setLoadState(int s) override { _state = s; }
    bool hasMergedSegment() const override { return bool(merged); }
    bool mergedSegmentOutdated() const override { return outdated; }
    bool mergedSegmentBusy() const override { return busy; }
    void dropMergedSegment() override { merged = nullptr; }
    // False keeps the segment's load waiting, which the shared-entry test relies on.
    bool readyToLoad() const override { return ready; }
    ErrorCode buildMergedSegment(float factor) override
    {
        ++builds;
        lastFactor = factor;
        // Without a file the build fails with the chosen code, so a test can steer which load
        // state follows.
        if (!file)
            return failure;
        ref_ptr<StreamSegment> s(new StreamSegment(cache));
        s->setRegions(sustainOnly(file->Length()));
        // The preload is half the sample rate times the factor, in frames. For example, 44100 Hz
        // at factor 2 gives 22050 * 2 = 44100 frames.
        const ErrorCode rc = s->open(file, 0, file->Length(), int32_t(float(file->SampleRate() / 2) * factor));
        if (rc)
            return rc;
        merged = s;
        // A successful build clears outdated, which the rebuild test checks.
        outdated = false;
        return Err::Ok;
    }

    AudioFile* file = nullptr;
    StreamCache* cache = nullptr;
    ErrorCode failure = Err::FormatMismatch;
    ref_ptr<StreamSegment> merged;
    bool outdated = false, busy = false, ready = true;
    int builds = 0;
    float lastFactor = 0.0f;

private:
    std::atomic<int> _state{0};
};

class FakeProgram : public LoaderProgram {
public:
    FakeProgram(std::vector<ref_ptr<FakeSegment>> segments, float factor = 1.0f)
        : cells(std::move(segments)), factor(factor)
    {
    }
    int cellCount() const override { return int(cells.size()); }
    LoaderSegment* cellSegment(int i) const override { return cells[size_t(i)].get(); }
    bool cellMergingDisabled(int) const override { return false; }
    float preloadFactor() const override { return factor; }

    std::vector<ref_ptr<FakeSegment>> cells;
    float factor;
};

ref_ptr<FakeSegment> segment() { return ref_ptr<FakeSegment>(new FakeSegment); }

TEST(LoaderThread, The1025thWaitingProgramIsRefused)
{
    LoaderThread loader;
    std::vector<ref_ptr<FakeProgram>> programs;
    for (int i = 0; i < 1025; ++i)
        programs.emplace_back(new FakeProgram({segment()}));
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(loader.addProgram(programs[size_t(i)].get())) << i;
    // The 1025th program goes over the 1024 that can wait.
    EXPECT_FALSE(loader.addProgram(programs[1024].get()));
    // Adding a loaded program again queues nothing.
    EXPECT_TRUE(loader.addProgram(programs[0].get()));
    // Re-adding program 0 leaves the count at the limit.
    EXPECT_EQ(loader.waitingPrograms(), 1024);
}

TEST(LoaderThread, ProgramsSharingASegmentShareOneLoadEntry)
{
    LoaderThread loader;
    auto shared = segment();
    // shared is a cell of both programs, and b brings the larger factor 3.0.
    ref_ptr<FakeProgram> a(new FakeProgram({shared}, 1.0f)), b(new FakeProgram({shared, segment()}, 3.0f));
    ASSERT_TRUE(loader.addProgram(a.get()));
    ASSERT_TRUE(loader.addProgram(b.get()));
    // Step by step with no loads run: queue a's and b's segments by hand.
    shared->ready = false; // the loads stay waiting (not done)
    b->cells[1]->ready = false;
    loader.work();
    // Two passes queue both programs' segments. Since none is ready, no build runs and the entries
    // stay pending.
    loader.work();
    const LoaderThread::PendingLoad pending = loader.pendingLoad(shared.get());
    // The count is the number of programs that want this segment, and the entry keeps b's factor
    // 3.0.
    EXPECT_EQ(pending.count, 2);
    EXPECT_EQ(pending.factor, 3.0f);
    EXPECT_EQ(loader.waitingLoads(), 2);
    // Removing b lowers the shared count to 1 and empties the entry for b's own segment.
    EXPECT_TRUE(loader.removeProgram(b.get()));
    EXPECT_EQ(loader.pendingLoad(shared.get()).count, 1);
    EXPECT_EQ(loader.pendingLoad(b->cells[1].get()).count, 0);
    EXPECT_EQ(loader.loadedPrograms(), 1);
}

TEST(LoaderThread, RemovingAWaitingProgramEmptiesItsEntry)
{
    LoaderThread loader;
    auto s = segment();
    ref_ptr<FakeProgram> p(new FakeProgram({s}));
    ASSERT_TRUE(loader.addProgram(p.get()));
    ASSERT_TRUE(loader.removeProgram(p.get()));
    loader.work();
    // The program left before any pass, so its segment is never built.
    EXPECT_EQ(s->builds, 0);
    EXPECT_EQ(loader.waitingPrograms(), 0);
}

TEST(LoaderThread, SignalsComeAfterTheLockSoASlotMayAddAProgram)
{
    LoaderThread loader;
    ref_ptr<FakeProgram> first(new FakeProgram({segment()})), second(new FakeProgram({segment()}));
    std::vector<LoaderProgram*> seen;
    // The slot adds the second program from inside the first's signal. That works only if the
    // signal is sent after the loader's lock is released.
    loader.programLoaded = [&](LoaderProgram* p) {
        seen.push_back(p);
        if (p == first.get()) {
            EXPECT_TRUE(loader.addProgram(second.get()));
        }
    };
    int removed = 0;
    loader.programRemoved = [&](LoaderProgram* p) {
        ++removed;
        // At removal time one program is still counted as loaded.
        EXPECT_EQ(loader.loadedPrograms(), 1);
        (void)p;
    };
    ASSERT_TRUE(loader.addProgram(first.get()));
    // addProgram of the first program alone must have reported both programs as loaded.
    EXPECT_EQ(seen, (std::vector<LoaderProgram*>{first.get(), second.get()}));
    EXPECT_TRUE(loader.removeProgram(first.get()));
    EXPECT_EQ(removed, 1);
}

TEST(LoaderThread, LoadStatesFollowTheBuildResult)
{
    struct Case {
        ErrorCode failure;
        int state;
    };
    // Each build error maps to its own load state.
    for (const Case c : {Case{Err::PreloadBudget, LoaderSegment::kOverBudget},
                         Case{Err::CannotOpen, LoaderSegment::kUnreadable},
                         Case{Err::FormatMismatch, LoaderSegment::kFailed}}) {
        LoaderThread loader;
        auto s = segment();
        s->failure = c.failure;
        ref_ptr<FakeProgram> p(new FakeProgram({s}));
        loader.addProgram(p.get());
        loader.work();
        EXPECT_EQ(s->loadState(), c.state) << c.failure;
    }
}

TEST(LoaderThread, AMergedSegmentStillPlayingIsRebuiltOnlyOnceItIsFree)
{
    TempFolder folder;
    // A 20000-frame mono 16-bit file.
    const std::string path = folder.write("a.wav", sampleFileBytes(20000, 1, 16, false, 3));
    OldQ2File file(QByteArray::fromStdString(path));
    ASSERT_EQ(file._open(nullptr), Err::Ok);
    StreamCache cache;
    // A 1 MiB cache for the stream segment.
    ASSERT_TRUE(cache.resize(int64_t(1) << 20));
    LoaderThread loader;
    auto s = segment();
    s->file = &file;
    s->cache = &cache;
    ref_ptr<FakeProgram> p(new FakeProgram({s}));
    loader.addProgram(p.get());
    loader.work();
    ASSERT_EQ(s->loadState(), LoaderSegment::kLoaded);
    ASSERT_EQ(s->builds, 1);
    loader.work(); // idle pass: nothing outdated
    EXPECT_EQ(s->builds, 1);
    s->outdated = true;
    // Outdated but still busy, so the loader cannot drop it yet.
    s->busy = true;
    loader.work(); // queued, postponed, queued again at the end
    EXPECT_EQ(s->builds, 1);
    EXPECT_EQ(loader.pendingLoad(s.get()).count, 1);
    s->busy = false;
    loader.work();
    EXPECT_EQ(s->builds, 2);
    // Once free, it is rebuilt, and the fresh build clears outdated.
    EXPECT_FALSE(s->outdated);
}

// One call stops both background threads when the last plug-in goes.
TEST(LoaderThread, OneShutdownStopsTheLoaderAndTheStreamingThread)
{
    LoaderThread loader;
    // Installs this loader as the one the shutdown call stops. The old instance is put back at the
    // end.
    LoaderThread* previous = setLoaderThreadInstance(&loader);
    loader.interval = 1;
    loader.start();
    StreamingThread& streaming = StreamingThread::instance();
    // Waits until the streaming thread has finished a pass, so the shutdown stops a thread that is
    // really running.
    while (streaming.passes() == 0)
        std::this_thread::yield();
    shutdownBackgroundThreads();
    auto s = segment();
    ref_ptr<FakeProgram> p(new FakeProgram({s}));
    ASSERT_TRUE(loader.addProgram(p.get()));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // 30 ms without a build shows the stopped loader no longer works on programs added later.
    EXPECT_EQ(s->builds, 0);
    setLoaderThreadInstance(previous);
}

// Archives made by the content tool, streamed by a running loader.
class LoaderArchives : public SamplerRegistryTest {
protected:
    std::string build(bool wavMembers)
    {
        std::string mapping;
        for (int i = 0; i < 12; ++i) {
            const std::string name = "n" + std::to_string(i) + ".wav";
            // Stereo files of 30000 + 1000 * i frames, so n11 is the largest and n0 the smallest.
            folder.write("in/" + name, wav16(mixedFrames(2, 30000 + 1000 * i, 16, uint32_t(i + 1))));
            // Each mapping line is tab-separated and carries 40 + i three times, then 0, 127 and
            // sustain.
            mapping += name + "\t" + std::to_string(40 + i) + "\t" + std::to_string(40 + i) + "\t" +
                       std::to_string(40 + i) + "\t0\t127\tsustain\n";
        }
        folder.write("map.tsv", Bytes(mapping.begin(), mapping.end()));
        const std::string out = folder.file(wavMembers ? "w.big" : "c.big");
        // --wav-members makes w.big. Without it the members of c.big stream compressed, as the
        // check on kind shows.
        const std::string command = std::string(MKBIG_PATH) + (wavMembers ? " --wav-members " : " ") +
                                    folder.file("in") + " " + folder.file("map.tsv") + " " + out;
        // std::system returns 0 when the tool exits successfully.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return out;
    }
};

TEST_F(LoaderArchives, TwentyFourCellsOverCompressedAndWavMembersAreLoaded)
{
    loader->interval = 1;
    std::vector<ref_ptr<FakeSegment>> cells;
    std::vector<AudioFile*> files;
    for (bool wav : {false, true}) {
        const std::string archive = build(wav);
        for (int i = 0; i < 12; ++i) {
            AudioFile* f = registry().openAudioFile(
                QString::fromStdString(archive + "/n" + std::to_string(i) + ".wav"), true, true);
            ASSERT_NE(f, nullptr);
            files.push_back(f);
            auto s = segment();
            s->file = f;
            cells.push_back(s);
        }
    }
    ref_ptr<FakeProgram> program(new FakeProgram(cells, 2.0f));
    ASSERT_TRUE(loader->addProgram(program.get()));
    loader->start();
    // Polls every millisecond, up to 2000 times, until all 24 cells are loaded.
    for (int spins = 0; spins < 2000; ++spins) {
        if (std::all_of(cells.begin(), cells.end(), [](auto& c) { return c->loadState() == LoaderSegment::kLoaded; }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loader->stop();
    for (size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(cells[i]->loadState(), LoaderSegment::kLoaded);
        StreamSegment& s = *cells[i]->merged;
        // The first 12 cells come from c.big and must stream compressed, the rest from w.big.
        EXPECT_EQ(s.kind() == StreamSegment::kCompressed, i < 12);
        ASSERT_TRUE(s.fetch(0, s.length()));
        EXPECT_EQ(segmentFrames(s, 0, s.length(), 500), fileFrames(*files[i], 0, s.length()));
    }
    // Cells and program go before the files are released.
    cells.clear();
    program = nullptr;
    for (AudioFile* f : files)
        registry().releaseAudioFile(f);
}

TEST_F(LoaderArchives, ABudgetOverflowLeavesState6AndTheNextProgramStillLoads)
{
    const std::string archive = build(false);
    AudioFile* big = registry().openAudioFile(QString::fromStdString(archive + "/n11.wav"), true, true);
    AudioFile* small = registry().openAudioFile(QString::fromStdString(archive + "/n0.wav"), true, true);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    const int64_t limit = streamSettings().preloadKilobytes.load();
    // The budget is set to 100 KB more than is already in use. n11 at factor 10 needs more than
    // that, while n0 at factor 0.1 should fit.
    streamSettings().preloadKilobytes = StreamSegment::preloadKilobytesUsed() + 100;
    auto over = segment();
    over->file = big;
    auto fits = segment();
    fits->file = small;
    ref_ptr<FakeProgram> first(new FakeProgram({over}, 10.0f)), second(new FakeProgram({fits}, 0.1f));
    loader->addProgram(first.get());
    loader->addProgram(second.get());
    for (int i = 0; i < 5; ++i)
        loader->work();
    // The budget is restored before checking, so a failed expectation cannot leave it changed.
    streamSettings().preloadKilobytes = limit;
    EXPECT_EQ(over->loadState(), LoaderSegment::kOverBudget);
    EXPECT_EQ(fits->loadState(), LoaderSegment::kLoaded);
    // Five passes build the over-budget segment only once.
    EXPECT_EQ(over->builds, 1); // not retried
    EXPECT_EQ(loader->waitingPrograms(), 0);
    // The streams let go of the files before the registry releases them.
    over->merged = fits->merged = nullptr;
    registry().releaseAudioFile(big);
    registry().releaseAudioFile(small);
}

} // namespace

} // namespace loaderthread_test
