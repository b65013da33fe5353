/*
 * Tests a content pool that loads files by path into shared, reference-counted items, picks a
 * reader by file extension, rewrites absolute paths through a path handler, writes rendered
 * regions into a session folder, and unloads released items after repeated purge passes.
 * ContentPoolTest gives each test a temporary folder, a fresh pool and a RecordingListener, and
 * builds input files with makeWav and writeFile. RecordingHandler and FakeRexReaders take the
 * place of the path handler and REX reader and record what the pool asks of them. In these tests
 * the listener gets event 0 on a load, 1 on an unload, 2 for a file that cannot be opened, 3 for
 * one that cannot be read, and 4 with no path when the pool is destroyed.
 */
#include "AllocationCounter.h"
#include "DebugCapture.h"
#include "Q2ContentPool.h"
#include "Q2ContentPoolReaders.h"
#include "q2File.h"
#include "q2RexLibrary.h"
#include "q2Sample.h"
#include "q2SampleMaps.h"
#include "zelByteOrder.h"
#include "zelLogging.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace contentpool_test {

using namespace Zel::Q2;
namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------------ fixtures

std::vector<uint8_t> makeWav(int rate, int channels, int frames, int bits = 16)
{
    // Writes the 44-byte RIFF/WAVE header of uncompressed PCM (format 1), then the sample bytes as
    // i × 7 cut to 8 bits. For 100 mono 16-bit frames that is 100 × 1 × 16 / 8 = 200 data bytes, a
    // RIFF size of 36 + 200 = 236, and a 244-byte file.
    zel::ByteWriter w;
    const int bytes = frames * channels * bits / 8;
    w.text("RIFF");
    // 36 covers the rest of the header after this field: "WAVE", the 24-byte fmt chunk and the
    // 8-byte head of the data chunk.
    w.le32(uint32_t(36 + bytes));
    w.text("WAVEfmt ");
    w.le32(16);
    w.le16(1);
    w.le16(uint16_t(channels));
    w.le32(uint32_t(rate));
    w.le32(uint32_t(rate * channels * bits / 8));
    w.le16(uint16_t(channels * bits / 8));
    w.le16(uint16_t(bits));
    w.text("data");
    w.le32(uint32_t(bytes));
    std::vector<uint8_t> out = w.bytes();
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(i * 7));
    return out;
}

void writeFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(data), std::streamsize(size));
}
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    writeFile(path, bytes.data(), bytes.size());
}
void writeFile(const std::string& path, const std::string& text) { writeFile(path, text.data(), text.size()); }

struct Notice {
    int event;
    std::string path; // "<null>" for none
    bool operator==(const Notice&) const = default;
};

class RecordingListener : public ContentListener {
public:
    void notify(int event, const char* path) override { events.push_back({event, path ? path : "<null>"}); }
    int count(int event) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.event == event;
        return n;
    }
    std::vector<Notice> events;
};

// Records what the pool asks of it; rewrites paths from a table and opens
// plain files.
class RecordingHandler : public Q2PathHandler {
public:
    // Records every path it is asked about, then rewrites the path in place on an exact match from
    // rewrites. The strict < capacity leaves room for the closing NUL. Returns true only when it
    // rewrote the path.
    bool resolvePath(char* path, int capacity) override
    {
        resolved.emplace_back(path);
        for (const auto& [from, to] : rewrites)
            if (from == path && int(to.size()) < capacity) {
                std::strcpy(path, to.c_str());
                return true;
            }
        return false;
    }
    Q2File* open(const char* path) override
    {
        opened.emplace_back(path);
        return Q2File_stdio::open(path, false);
    }
    // Answers only "%Session", and only while session is set; the region test reads a null answer
    // as no session path.
    const char* getNamedPath(const char* name) override
    {
        return std::string(name) == "%Session" && !session.empty() ? session.c_str() : nullptr;
    }

    std::vector<std::pair<std::string, std::string>> rewrites;
    std::vector<std::string> resolved, opened;
    std::string session;
};

// A REX reader that needs no REX library: it records each request and
// builds a loop whose frame count shows the layout it was asked for.
class FakeRexReaders : public ContentPoolReaders {
public:
    // Takes the file bytes, frees them with std::free, and records whether the load asked for
    // back-to-back slices. Content starting with "bad" sets error and returns a loop without data,
    // which the test expects the pool to turn into a failed load. Any other content gives 100
    // frames back-to-back or 200 otherwise, so a test can tell the two layouts apart.
    Sample* readRexLoop(const char* path, void* bytes, int count, bool backToBack, std::string& error) override
    {
        requests.push_back(backToBack);
        std::string content(static_cast<const char*>(bytes), size_t(count));
        std::free(bytes);
        if (content.rfind("bad", 0) == 0) {
            error = "REX file is corrupt, or unknown format";
            auto* loop = new Sample(path);
            return loop;
        }
        auto* loop = new Sample(path, std::calloc(1, 64), 64);
        loop->frames = backToBack ? 100 : 200;
        return loop;
    }
    std::vector<bool> requests;
};

class ContentPoolTest : public ::testing::Test {
protected:
    // Sets the debug mask to -1 so that every log line reaches the capture that logged() searches,
    // then makes a fresh folder for the test's files; mkdtemp fills in the XXXXXX.
    void SetUp() override
    {
        oldMask = getQ2DebugLevelMask();
        setQ2DebugLevelMask(-1);
        char pattern[] = "/tmp/contentpool-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        pool = std::make_unique<content>();
        pool->listener = &listener;
    }
    void TearDown() override
    {
        // The pool is destroyed first, while the listener and the folder still exist; the old
        // debug mask is restored last.
        pool.reset();
        fs::remove_all(dir);
        setQ2DebugLevelMask(oldMask);
    }

    std::string at(const std::string& name) const { return dir + "/" + name; }
    // Writes a WAV under the folder, by default 44.1 kHz with 100 mono 16-bit frames, and returns
    // its full path.
    std::string wav(const std::string& name, int rate = 44100, int frames = 100, int channels = 1, int bits = 16)
    {
        writeFile(at(name), makeWav(rate, channels, frames, bits));
        return at(name);
    }
    RecordingHandler* installHandler()
    {
        auto* handler = new RecordingHandler;
        pool->setPathHandler(handler);
        return handler;
    }
    FakeRexReaders* installRexReader()
    {
        auto* readers = new FakeRexReaders;
        pool->setReaders(readers);
        return readers;
    }
    // Walks the pool's items along next; the tests rely on this order being newest first.
    std::vector<Q2ContentItem*> items() const
    {
        std::vector<Q2ContentItem*> out;
        for (Q2ContentItem* i = pool->getItems(); i; i = i->next)
            out.push_back(i);
        return out;
    }
    bool logged(const std::string& text) const { return capture.all().find(text) != std::string::npos; }

    int32_t oldMask = 0;
    std::string dir;
    zel::test::DebugCapture capture;
    RecordingListener listener;
    std::unique_ptr<content> pool;
};

// ------------------------------------------------------------ sharing, purge

TEST_F(ContentPoolTest, SharesOneItemPerPathAndAnnouncesItOnce)
{
    const std::string a = wav("a.wav");
    const std::string b = wav("b.wav", 44100, 50);

    // The second argument true shares the item in the pool, and the third false makes this a
    // normal load rather than a preview.
    Q2ContentItem* first = pool->load(a.c_str(), true, false);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isSample);
    EXPECT_EQ(first->owner, pool.get());
    // A second shared load of the same path returns the same item with its count raised to 2 and
    // logs the sharing; only the first load sends an event.
    Q2ContentItem* second = pool->load(a.c_str(), true, false);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->refCount, 2);
    EXPECT_TRUE(logged("    content already loaded - will be shared"));

    Q2ContentItem* other = pool->load(b.c_str(), true, false);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(items(), (std::vector<Q2ContentItem*>{other, first})); // newest first
    EXPECT_EQ(pool->getTotalBytes(), int64_t(first->size) + other->size);
    EXPECT_GT(first->size, 0);
    EXPECT_EQ(listener.events, (std::vector<Notice>{{0, a}, {0, b}}));
}

// Unshared loads get no owner, stay out of the list, the total and the events, and are deleted at
// once on release.
TEST_F(ContentPoolTest, UnsharedLoadsStayWithTheirCaller)
{
    const std::string a = wav("a.wav");
    Q2ContentItem* one = pool->load(a.c_str(), false, false);
    Q2ContentItem* two = pool->load(a.c_str(), false, false);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one, two);
    EXPECT_EQ(one->owner, nullptr);
    EXPECT_EQ(pool->getItems(), nullptr);
    EXPECT_EQ(pool->getTotalBytes(), 0);
    EXPECT_TRUE(listener.events.empty());
    one->release();
    two->release();
    EXPECT_EQ(pool->getReleaseCount(), 0); // deleted at once, nothing for purge
}

// Release drops the count to 0 and records one pending release. Each purge then lowers the count
// one step further below zero, from −1 to −4. The fifth purge unloads the item, sends event 1 and
// logs the unload.
TEST_F(ContentPoolTest, PurgeCountsAReleasedItemDownAndUnloadsItOnTheFifthPass)
{
    const std::string a = wav("a.wav");
    Q2ContentItem* item = pool->load(a.c_str(), true, false);
    ASSERT_NE(item, nullptr);
    item->release();
    EXPECT_EQ(pool->getReleaseCount(), 1);
    EXPECT_EQ(item->refCount, 0);

    for (int pass = 1; pass <= 4; ++pass) {
        pool->purge();
        ASSERT_EQ(items(), std::vector<Q2ContentItem*>{item}) << "pass " << pass;
        EXPECT_EQ(item->refCount, -pass);
    }
    EXPECT_EQ(listener.count(ContentListener::kUnloaded), 0);
    pool->purge();
    EXPECT_EQ(pool->getItems(), nullptr);
    EXPECT_EQ(pool->getTotalBytes(), 0);
    EXPECT_EQ(listener.events.back(), (Notice{1, a}));
    EXPECT_TRUE(logged("  unload shared content: " + a));
}

TEST_F(ContentPoolTest, ReloadSharesUntilTheFourthPurgeThenLoadsACopy)
{
    const std::string a = wav("a.wav");
    // Each round uses a fresh pool with 0 to 4 purges between release and reload. After up to
    // three purges the reload revives the old item at a count of 1, and it survives the next
    // purge. After four, the old item can no longer be shared: the reload makes a new copy listed
    // before it, and the next purge, the old item's fifth, unloads only the old one.
    for (int purges = 0; purges <= 4; ++purges) {
        SCOPED_TRACE(purges);
        pool = std::make_unique<content>();
        listener.events.clear();
        pool->listener = &listener;

        Q2ContentItem* old = pool->load(a.c_str(), true, false);
        ASSERT_NE(old, nullptr);
        old->release();
        for (int i = 0; i < purges; ++i)
            pool->purge();
        Q2ContentItem* again = pool->load(a.c_str(), true, false);
        ASSERT_NE(again, nullptr);
        if (purges <= 3) {
            EXPECT_EQ(again, old);
            EXPECT_EQ(again->refCount, 1);
            pool->purge();
            EXPECT_EQ(items(), std::vector<Q2ContentItem*>{again});
        } else {
            EXPECT_NE(again, old);
            EXPECT_EQ(again->refCount, 1);
            EXPECT_EQ(items(), (std::vector<Q2ContentItem*>{again, old}));
            pool->purge(); // the fifth for the old copy
            EXPECT_EQ(items(), std::vector<Q2ContentItem*>{again});
            EXPECT_EQ(listener.count(ContentListener::kUnloaded), 1);
            EXPECT_EQ(pool->getTotalBytes(), again->size);
        }
        again->release();
    }
}

TEST_F(ContentPoolTest, PreviewLoadsCutLongFilesAndStayQuietUntilANormalLoad)
{
    // At 4000 frames a second, the 60-second file holds 240000 frames. A preview keeps the first
    // 20 seconds (80000 frames), records the other 160000 as left out, and stays out of the pool.
    // The one-second file is shared but stays unannounced through preview loads; it sends its
    // event only when a normal load arrives, which is also its third reference.
    constexpr int rate = 4000;
    const std::string longFile = wav("long.wav", rate, 60 * rate);
    const std::string shortFile = wav("short.wav", rate, rate);

    Q2ContentItem* cut = pool->load(longFile.c_str(), true, true);
    ASSERT_NE(cut, nullptr);
    auto* sample = static_cast<Sample*>(cut);
    EXPECT_EQ(sample->frames, 20 * rate);
    EXPECT_EQ(sample->framesLeftOut, 40 * rate);
    EXPECT_EQ(cut->owner, nullptr); // a cut sample is never shared
    EXPECT_EQ(pool->getItems(), nullptr);
    cut->release();

    Q2ContentItem* quiet = pool->load(shortFile.c_str(), true, true);
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(quiet->owner, pool.get());
    EXPECT_TRUE(quiet->unannounced);
    EXPECT_EQ(pool->load(shortFile.c_str(), true, true), quiet);
    EXPECT_TRUE(listener.events.empty());

    EXPECT_EQ(pool->load(shortFile.c_str(), true, false), quiet);
    EXPECT_FALSE(quiet->unannounced);
    EXPECT_EQ(quiet->refCount, 3);
    EXPECT_EQ(listener.events, (std::vector<Notice>{{0, shortFile}}));
}

// ------------------------------------------------------------ paths, readers

TEST_F(ContentPoolTest, MissingFilesFailWithAnEventExceptForPreviews)
{
    // A missing file gives event 2 and a log line on a normal load but nothing on a preview; an
    // empty or null path returns null as well.
    const std::string missing = at("missing.wav");
    EXPECT_EQ(pool->load(missing.c_str(), true, false), nullptr);
    EXPECT_EQ(listener.events, (std::vector<Notice>{{2, missing}}));
    EXPECT_TRUE(logged("Could not open file"));
    EXPECT_EQ(pool->load(missing.c_str(), true, true), nullptr);
    EXPECT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(pool->load("", true, false), nullptr);
    EXPECT_EQ(pool->load(nullptr, true, false), nullptr);
}

TEST_F(ContentPoolTest, PathsUseSlashesAndOnlyAbsoluteOnesGoToTheResolver)
{
    struct Case {
        const char* given;
        const char* opened;
        bool resolved;
    };
    const Case cases[] = {
        {"C:\\Sounds\\a.wav", "C:/Sounds/a.wav", true},
        {"\\\\server\\a.wav", "//server/a.wav", true},
        {"/abs/a.wav", "/abs/a.wav", true},
        {"z:x.wav", "z:x.wav", true},
        {"sounds\\a.wav", "sounds/a.wav", false},
        {"1:a.wav", "1:a.wav", false},
    };
    RecordingHandler* handler = installHandler();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        handler->resolved.clear();
        handler->opened.clear();
        EXPECT_EQ(pool->load(c.given, true, false), nullptr);
        EXPECT_EQ(handler->opened, std::vector<std::string>{c.opened});
        EXPECT_EQ(handler->resolved, c.resolved ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
    }
}

// The item carries the rewritten path. Loads by the backslash name, the slashed name or the real
// path all land on it, giving three references and a single file open.
TEST_F(ContentPoolTest, AResolvedPathIsLoadedAndSharedUnderItsNewName)
{
    const std::string real = wav("a.wav");
    RecordingHandler* handler = installHandler();
    handler->rewrites = {{"C:/Sounds/a.wav", real}};

    Q2ContentItem* item = pool->load("C:\\Sounds\\a.wav", true, false);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->path, real.c_str());
    EXPECT_EQ(pool->load("C:/Sounds/a.wav", true, false), item);
    EXPECT_EQ(pool->load(real.c_str(), true, false), item);
    EXPECT_EQ(item->refCount, 3);
    EXPECT_EQ(handler->opened, std::vector<std::string>{real});
}

TEST_F(ContentPoolTest, TheExtensionChoosesTheReaderWhateverItsCase)
{
    // The SFZ file below refers to a.wav, so that sample must exist in the folder.
    wav("a.wav");
    FakeRexReaders* rex = installRexReader();
    writeFile(at("A.WAV"), makeWav(44100, 1, 10));
    writeFile(at("M.SfZ"), std::string("<region> sample=a.wav lokey=60 hikey=72\n"));
    writeFile(at("L.REX"), std::string("loop"));
    writeFile(at("L.Rx2"), std::string("loop"));
    writeFile(at("L.rcy"), std::string("loop"));
    writeFile(at("T.TUN"), std::string("; Some tuning\nnote 0=0\nnote 12=1200\n"));
    writeFile(at("S.Scl"), std::string("Some scale\n1\n2/1\n"));
    writeFile(at("x.bin"), std::string("plain bytes"));

    auto load = [&](const char* name) { return pool->load(at(name).c_str(), true, false); };

    Q2ContentItem* sample = load("A.WAV");
    ASSERT_NE(sample, nullptr);
    EXPECT_TRUE(sample->isSample);

    Q2ContentItem* map = load("M.SfZ");
    ASSERT_NE(map, nullptr);
    auto* sfz = dynamic_cast<SampleMapSFZ*>(map);
    ASSERT_NE(sfz, nullptr);
    // The region's lokey 60 and hikey 72 take in note 64 and leave out 50.
    ASSERT_NE(sfz->findZone(64, 100), nullptr);
    EXPECT_EQ(sfz->findZone(50, 100), nullptr);

    for (const char* name : {"L.REX", "L.Rx2", "L.rcy"})
        EXPECT_NE(load(name), nullptr) << name;
    EXPECT_EQ(rex->requests.size(), 3u);

    for (const char* name : {"T.TUN", "S.Scl"}) {
        Q2ContentItem* table = load(name);
        ASSERT_NE(table, nullptr) << name;
        EXPECT_FALSE(table->isSample);
        // Both tuning formats load into the same 648-byte table that ScalaTable reads.
        EXPECT_EQ(table->size, 648) << name;
    }
    EXPECT_EQ(*static_cast<int32_t*>(load("T.TUN")->data), 12); // the ".tun" reader's period
    EXPECT_EQ(*static_cast<int32_t*>(load("S.Scl")->data), 1);  // the Scala note count

    // Any other extension loads the file's bytes as they are: 11 bytes for "plain bytes".
    Q2ContentItem* plain = load("x.bin");
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->size, 11);
    EXPECT_EQ(std::memcmp(plain->data, "plain bytes", 11), 0);
}

// The fourth argument of load picks the REX layout for each call, with false meaning re-timed and
// the default back-to-back. A shared item is found again only under the same layout, so the same
// file can be held in both layouts at once.
TEST_F(ContentPoolTest, RexTimingIsChosenByEachRequest)
{
    FakeRexReaders* rex = installRexReader();
    writeFile(at("a.rex"), std::string("loop"));
    writeFile(at("b.rex"), std::string("loop"));

    Q2ContentItem* retimed = pool->load(at("a.rex").c_str(), true, false, false);
    Q2ContentItem* later = pool->load(at("b.rex").c_str(), true, false);
    EXPECT_EQ(rex->requests, (std::vector<bool>{false, true})); // one module's choice does not stick

    // Sharing keeps the two layouts apart.
    EXPECT_EQ(pool->load(at("a.rex").c_str(), true, false, false), retimed);
    Q2ContentItem* backToBack = pool->load(at("a.rex").c_str(), true, false, true);
    ASSERT_NE(backToBack, nullptr);
    EXPECT_NE(backToBack, retimed);
    EXPECT_EQ(static_cast<Sample*>(retimed)->frames, 200);
    EXPECT_EQ(static_cast<Sample*>(backToBack)->frames, 100);
    EXPECT_EQ(pool->load(at("a.rex").c_str(), true, false), backToBack);
    EXPECT_EQ(rex->requests.size(), 3u);
    EXPECT_NE(later, nullptr);

    // An unloaded re-timed loop leaves no trace: a new one can take its place.
    retimed->release();
    retimed->release();
    for (int i = 0; i < 5; ++i)
        pool->purge();
    Q2ContentItem* fresh = pool->load(at("a.rex").c_str(), true, false, false);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(pool->load(at("a.rex").c_str(), true, false, false), fresh);
    EXPECT_EQ(rex->requests.size(), 4u);
}

// A loop in the test format of our REX library stand-in: two one-beat
// slices of 1000 frames in a 4/4 bar at 120 bpm, 44.1 kHz mono.
std::vector<uint8_t> makeStandInLoop()
{
    zel::ByteWriter w;
    w.text("ZRXL");
    for (int32_t v : {1, 44100, 120000, 120000, 4, 4, 16, 2, 1, 1, -1, 0, 0})
        w.le32(uint32_t(v));
    for (int32_t v : {0, 1000, 15360, 1000})
        w.le32(uint32_t(v));
    return w.bytes();
}

TEST_F(ContentPoolTest, RexLoopsThroughTheLibraryFollowEachRequestsTiming)
{
    // The REX library is pointed at the folder it loads from before any REX file is read.
    RexLibrary::setFolder(std::string(ZEL_REX_STANDIN_FOLDER) + "/current");
    writeFile(at("a.rex"), makeStandInLoop());
    writeFile(at("b.rx2"), makeStandInLoop());

    Q2ContentItem* retimed = pool->load(at("a.rex").c_str(), true, false, false);
    Q2ContentItem* backToBack = pool->load(at("b.rx2").c_str(), true, false);
    ASSERT_NE(retimed, nullptr) << capture.all();
    ASSERT_NE(backToBack, nullptr);
    EXPECT_EQ(static_cast<Sample*>(retimed)->frames, 88200); // one bar at 22050 frames a beat
    // Back-to-back keeps the two 1000-frame slices end to end, 2000 frames. The re-timed bar is
    // 44100 × 60 / 120 = 22050 frames a beat, times four beats. Both count four bytes a frame, so
    // the total is (88200 + 2000) × 4 = 360800.
    EXPECT_EQ(static_cast<Sample*>(backToBack)->frames, 2000);
    EXPECT_EQ(backToBack->size, 2000 * 4);
    EXPECT_EQ(pool->getTotalBytes(), int64_t(88200 + 2000) * 4);

    // Zeroes the 32-bit field at byte 32 of a copy; the load must then fail with the no-slices
    // message and event 3.
    std::vector<uint8_t> noSlices = makeStandInLoop();
    zel::storeLE32(noSlices.data() + 32, 0);
    writeFile(at("none.rex"), noSlices);
    EXPECT_EQ(pool->load(at("none.rex").c_str(), true, false), nullptr);
    EXPECT_TRUE(logged("REX file has no unmuted slices to play"));
    EXPECT_EQ(listener.events.back(), (Notice{3, at("none.rex")}));
}

// Each file fails in its own way and must leave nothing in the pool: the fake reader's error for
// bad.rex, an empty REX file that never reaches a reader, a WAV cut to 30 bytes, and a 32-bit WAV
// while allow32BitSamples is off. An SFZ whose only sample is missing fails without event 3.
TEST_F(ContentPoolTest, UnreadableFilesFailWithTheirReason)
{
    FakeRexReaders* rex = installRexReader();
    writeFile(at("bad.rex"), std::string("bad loop"));
    writeFile(at("empty.rex"), std::string());
    std::vector<uint8_t> corrupt = makeWav(44100, 1, 100);
    corrupt.resize(30); // the format chunk runs past the end
    writeFile(at("corrupt.wav"), corrupt);
    wav("deep.wav", 44100, 100, 1, 32);
    writeFile(at("nozones.sfz"), std::string("<region> sample=missing.wav\n"));

    struct Case {
        const char* name;
        int event; // -1: none
        const char* log;
    };
    const Case cases[] = {
        {"bad.rex", 3, "REX file is corrupt, or unknown format"},
        {"empty.rex", 3, nullptr},
        {"corrupt.wav", 3, nullptr},
        {"deep.wav", 3, "Unsupported bit depth (32)"},
        {"nozones.sfz", -1, nullptr},
    };
    pool->allow32BitSamples = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listener.events.clear();
        capture.clear();
        EXPECT_EQ(pool->load(at(c.name).c_str(), true, false), nullptr);
        if (c.event < 0) {
            EXPECT_EQ(listener.count(3), 0);
        } else {
            ASSERT_FALSE(listener.events.empty());
            EXPECT_EQ(listener.events.back(), (Notice{c.event, at(c.name)}));
        }
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << capture.all();
        }
    }
    EXPECT_EQ(rex->requests.size(), 1u); // no reader for a file without data
    EXPECT_EQ(pool->getItems(), nullptr);
    EXPECT_EQ(pool->getTotalBytes(), 0);

    // With 32-bit samples allowed, the same file loads.
    pool->allow32BitSamples = true;
    EXPECT_NE(pool->load(at("deep.wav").c_str(), true, false), nullptr);
}

// Files without a reader are refused above 10000000 bytes, with a log line and no event, while
// exactly 10000000 bytes still loads. resize_file pads each file with zero bytes after its short
// text.
TEST_F(ContentPoolTest, OtherFilesAboveTenMillionBytesAreRefused)
{
    for (auto [name, bytes] : {std::pair{"big.bin", 10000001}, std::pair{"limit.bin", 10000000}}) {
        std::FILE* f = std::fopen(at(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a sample file", f);
        std::fclose(f);
        fs::resize_file(at(name), uintmax_t(bytes));
    }
    EXPECT_EQ(pool->load(at("big.bin").c_str(), true, false), nullptr);
    EXPECT_TRUE(logged("File is too big"));
    EXPECT_TRUE(listener.events.empty());

    Q2ContentItem* atLimit = pool->load(at("limit.bin").c_str(), true, false);
    ASSERT_NE(atLimit, nullptr);
    EXPECT_EQ(atLimit->size, 10000000);
}

// Loading the SFZ also loads its sample as a shared item. The sample is listed after the map
// because it was added first, and the map holds one reference to it.
TEST_F(ContentPoolTest, AMapHoldsItsSamplesUntilItIsUnloaded)
{
    const std::string a = wav("a.wav");
    writeFile(at("m.sfz"), std::string("<region> sample=a.wav\n"));
    Q2ContentItem* map = pool->load(at("m.sfz").c_str(), true, false);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(items().size(), 2u);
    Q2ContentItem* sample = items()[1];
    EXPECT_EQ(pool->load(a.c_str(), true, false), sample);
    EXPECT_EQ(sample->refCount, 2); // the map's and ours
    sample->release();

    map->release();
    for (int i = 0; i < 5; ++i)
        pool->purge();
    EXPECT_EQ(items(), std::vector<Q2ContentItem*>{sample});
    EXPECT_EQ(sample->refCount, -1); // released by the map, then counted in the same pass
    // Four more purges take the sample from −1 to its unload, making two unload events in all.
    for (int i = 0; i < 4; ++i)
        pool->purge();
    EXPECT_EQ(pool->getItems(), nullptr);
    EXPECT_EQ(listener.count(ContentListener::kUnloaded), 2);
}

// ------------------------------------------------------------------- regions

class ContentPoolRegionTest : public ContentPoolTest {
protected:
    // Every region test gets a 100-frame source WAV and a session folder that the handler returns
    // for "%Session".
    void SetUp() override
    {
        ContentPoolTest::SetUp();
        sourceFile = wav("source.wav", 44100, 100);
        session = at("session");
        fs::create_directory(session);
        handler = installHandler();
        handler->session = session;
    }
    std::string regionText(const std::string& name, int rate = 44100) const
    {
        // Builds the region text that load() takes in place of a path, naming the output, its rate
        // and the source file.
        return "\x01" + std::to_string(rate) + " " + name + "\n0 0 100\t" + sourceFile + "\n";
    }

    std::string sourceFile, session;
    RecordingHandler* handler = nullptr;
};

// A taken name is skipped by adding a number: "Take 1.wav" and "Take 1.1.wav" exist, so the region
// is written as "Take 1.2.wav", and a later unshared region gets "Take 1.3.wav". The written file
// becomes an ordinary shared sample, announced under its new name and passed through resolvePath.
TEST_F(ContentPoolRegionTest, ARegionIsWrittenUnderTheFirstFreeName)
{
    writeFile(session + "/Take 1.wav", std::string("x"));
    writeFile(session + "/Take 1.1.wav", std::string("x"));

    Q2ContentItem* item = pool->load(regionText("Take 1").c_str(), true, false);
    ASSERT_NE(item, nullptr);
    const std::string expected = session + "/Take 1.2.wav";
    EXPECT_STREQ(item->path, expected.c_str());
    EXPECT_TRUE(item->isSample);
    EXPECT_EQ(static_cast<Sample*>(item)->frames, 100);
    EXPECT_GT(fs::file_size(expected), 44u);
    EXPECT_EQ(item->owner, pool.get());
    EXPECT_EQ(items(), std::vector<Q2ContentItem*>{item});
    EXPECT_EQ(listener.events, (std::vector<Notice>{{0, expected}}));
    EXPECT_EQ(handler->resolved.back(), expected);

    // The written file loads like any sample.
    Q2ContentItem* reread = pool->load(expected.c_str(), false, false);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(static_cast<Sample*>(reread)->frames, 100);
    reread->release();

    Q2ContentItem* unshared = pool->load(regionText("Take 1").c_str(), false, false);
    ASSERT_NE(unshared, nullptr);
    EXPECT_STREQ(unshared->path, (session + "/Take 1.3.wav").c_str());
    EXPECT_EQ(unshared->owner, nullptr);
    unshared->release();
}

// Parent-folder parts, backslashes, absolute names and a 3000-character name all end up as a file
// directly inside the session folder, with a path under 1024 characters, and no escape folder
// appears.
TEST_F(ContentPoolRegionTest, RegionNamesStayInsideTheSessionFolder)
{
    const std::string longName(3000, 'n');
    for (const std::string& name : {std::string("../../escape/x"), std::string("..\\..\\escape"),
                                    std::string("/etc/passwd"), longName}) {
        SCOPED_TRACE(name.substr(0, 40));
        Q2ContentItem* item = pool->load(regionText(name).c_str(), false, false);
        ASSERT_NE(item, nullptr);
        const fs::path written(item->path);
        EXPECT_EQ(written.parent_path(), fs::path(session));
        EXPECT_LT(std::strlen(item->path), 1024u);
        EXPECT_TRUE(fs::exists(written));
        item->release();
    }
    EXPECT_FALSE(fs::exists(at("escape")));
    EXPECT_FALSE(fs::exists(dir + "/../escape"));
}

TEST_F(ContentPoolRegionTest, RegionsThatCannotBeWrittenGiveNothing)
{
    // No frames: the rate is below what a region accepts.
    EXPECT_EQ(pool->load(regionText("Low", 32000).c_str(), true, false), nullptr);
    EXPECT_FALSE(fs::exists(session + "/Low.wav"));

    // Every numbered name taken.
    writeFile(session + "/Full.wav", std::string("x"));
    // Full.wav plus Full.1.wav through Full.999.wav leave no free numbered name.
    for (int n = 1; n <= 999; ++n)
        writeFile(session + "/Full." + std::to_string(n) + ".wav", std::string("x"));
    capture.clear();
    EXPECT_EQ(pool->load(regionText("Full").c_str(), true, false), nullptr);
    EXPECT_TRUE(logged("Render PT regions: Could not create " + session + "/Full.wav"));

    // No session folder.
    handler->session.clear();
    EXPECT_EQ(pool->load(regionText("Take").c_str(), true, false), nullptr);
    EXPECT_TRUE(logged("Render PT regions: No session path"));

    // None of the three failures leaves an item behind or sends an event.
    EXPECT_EQ(pool->getItems(), nullptr);
    EXPECT_TRUE(listener.events.empty());
}

// ------------------------------------------------------ release queue, idle

TEST_F(ContentPoolTest, TheAudioThreadQueuesReleasesWithoutAllocating)
{
    const std::string a = wav("a.wav");
    Q2ContentItem* item = pool->load(a.c_str(), true, false);
    ASSERT_NE(pool->load(a.c_str(), true, false), nullptr);

    bool queued = false;
    // releaseDeferred must not allocate and only queues the release, so the count stays at 2 until
    // purge applies it.
    EXPECT_NO_ALLOCATION(queued = pool->releaseDeferred(item));
    EXPECT_TRUE(queued);
    EXPECT_EQ(item->refCount, 2); // nothing changes before the idle step
    pool->purge();
    EXPECT_EQ(item->refCount, 1);

    // A full queue refuses, and the caller keeps its reference.
    item->refCount = int32_t(content::kReleaseQueueCapacity) + 10;
    {
        // With the count set to capacity + 10, kReleaseQueueCapacity calls fill the queue and the
        // next is refused. Purge then applies all of them, leaving 10, and the queue accepts
        // releases again.
        zel::test::NoAllocationScope audio;
        for (uint32_t i = 0; i < content::kReleaseQueueCapacity; ++i)
            ASSERT_TRUE(pool->releaseDeferred(item));
        EXPECT_FALSE(pool->releaseDeferred(item));
    }
    pool->purge();
    EXPECT_EQ(item->refCount, 10);
    EXPECT_TRUE(pool->releaseDeferred(item));
    pool->purge();
    EXPECT_EQ(item->refCount, 9);
}

// A second thread queues 50000 releases, retrying whenever the queue is full, while the main
// thread purges until it is done. One last purge applies whatever was queued after the final pass,
// taking the count from 50001 to 1.
TEST_F(ContentPoolTest, QueuedReleasesFromAnotherThreadAreAllApplied)
{
    const std::string a = wav("a.wav");
    Q2ContentItem* item = pool->load(a.c_str(), true, false);
    ASSERT_NE(item, nullptr);
    constexpr int releases = 50000;
    item->refCount = releases + 1;

    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 0; i < releases; ++i)
            while (!pool->releaseDeferred(item))
                std::this_thread::yield();
        done.store(true);
    });
    while (!done.load())
        pool->purge();
    audio.join();
    pool->purge();
    EXPECT_EQ(item->refCount, 1);
}

// The pool logs its total once every 51 purges, and only if the total changed since the last
// report. Purge 51 logs the first total against 0, purge 102 stays silent, and purge 153, after b
// loads, logs the new sum against the old one.
TEST_F(ContentPoolTest, TheSizeIsReportedOnceEveryFiftyOnePurges)
{
    const std::string a = wav("a.wav");
    const std::string b = wav("b.wav", 44100, 10);
    Q2ContentItem* first = pool->load(a.c_str(), true, false);
    ASSERT_NE(first, nullptr);
    const std::string line = "  content = " + std::to_string(first->size) + " bytes (was: 0)";

    auto reports = [&] {
        int n = 0;
        for (const auto& l : capture.lines())
            n += l.find("  content = ") != std::string::npos;
        return n;
    };
    for (int i = 0; i < 50; ++i)
        pool->purge();
    EXPECT_EQ(reports(), 0);
    pool->purge();
    EXPECT_EQ(reports(), 1);
    EXPECT_TRUE(logged(line));

    for (int i = 0; i < 51; ++i) // total unchanged: nothing to say
        pool->purge();
    EXPECT_EQ(reports(), 1);

    Q2ContentItem* second = pool->load(b.c_str(), true, false);
    ASSERT_NE(second, nullptr);
    for (int i = 0; i < 50; ++i)
        pool->purge();
    EXPECT_EQ(reports(), 1);
    pool->purge();
    EXPECT_EQ(reports(), 2);
    EXPECT_TRUE(logged("  content = " + std::to_string(first->size + second->size) + " bytes (was: " +
                       std::to_string(first->size) + ")"));
}

// Destroying the pool unloads every item, the queued one included, newest first. It then sends
// event 4 with no path and logs its own address.
TEST_F(ContentPoolTest, DestructionUnloadsEverythingThenSaysGoodbye)
{
    const std::string a = wav("a.wav");
    const std::string b = wav("b.wav");
    Q2ContentItem* inUse = pool->load(a.c_str(), true, false);
    Q2ContentItem* queued = pool->load(b.c_str(), true, false);
    ASSERT_NE(inUse, nullptr);
    ASSERT_TRUE(pool->releaseDeferred(queued));
    listener.events.clear();

    // The address is kept before reset so the log line can still be matched once the pool is gone.
    void* address = pool.get();
    pool.reset();
    EXPECT_EQ(listener.events, (std::vector<Notice>{{1, b}, {1, a}, {4, "<null>"}}));
    char line[64];
    std::snprintf(line, sizeof line, "~content %p", address);
    EXPECT_TRUE(logged(line));
}

// --------------------------------------------------------------- Scala files

struct ScalaTable {
    // Reads the buffer convertScalaTuning returns. It holds a 32-bit little-endian count at byte 0
    // and degree k as a float at byte 4 × (2 + k), so degree 0 sits at byte 8 and degree 127, the
    // last, ends at byte 520. The description text starts at byte 520, and the buffer is freed
    // with std::free.
    explicit ScalaTable(const std::string& text)
        : bytes(static_cast<uint8_t*>(convertScalaTuning(text.data(), int(text.size()))))
    {
    }
    ~ScalaTable() { std::free(bytes); }
    int32_t count() const { return int32_t(zel::loadLE32(bytes)); }
    float degree(int k) const
    {
        float v;
        std::memcpy(&v, bytes + 4 * (2 + k), 4);
        return v;
    }
    std::string description() const { return reinterpret_cast<const char*>(bytes + 520); }
    uint8_t* bytes;
};

// Each degree is stored as its pitch in semitones minus k, the equal-tempered pitch. 3/2 at degree
// 2 gives 17.31234 × ln 1.5 ≈ 7.0196, minus 2 = 5.0196, while the 100-cent steps and the closing
// 2/1 or 1200.0 at degree 12 give 0. Lines starting with ! and blank lines are skipped, and the
// first other line becomes the description.
TEST(ScalaTuning, DegreesAreStoredAsDeviationsFromEqualTemperament)
{
    std::string text = "! a comment\n\nTwelve tone\n!\n 12\n100.0\n3/2\n";
    for (int k = 3; k <= 11; ++k)
        text += std::to_string(k * 100) + ".0\n";

    ScalaTable ratioTwo(text + "2\n");
    EXPECT_EQ(ratioTwo.count(), 12);
    EXPECT_EQ(ratioTwo.description(), "Twelve tone");
    EXPECT_FLOAT_EQ(ratioTwo.degree(1), 0.0f);
    EXPECT_NEAR(ratioTwo.degree(2), 17.31234 * std::log(1.5) - 2, 1e-5);
    EXPECT_NEAR(ratioTwo.degree(2), 5.0196, 1e-3);
    for (int k = 3; k <= 11; ++k)
        EXPECT_NEAR(ratioTwo.degree(k), 0.0f, 1e-5) << k;
    EXPECT_NEAR(ratioTwo.degree(12), 0.0f, 1e-4);
    EXPECT_EQ(ratioTwo.degree(0), 0.0f);
    EXPECT_EQ(ratioTwo.degree(13), 0.0f);

    ScalaTable cents(text + "1200.0\n");
    EXPECT_NEAR(cents.degree(12), 0.0f, 1e-5);

    // Windows line ends, and a last line without its line end.
    std::string crlf;
    for (char c : text + "1200.0")
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ScalaTable windows(crlf);
    EXPECT_EQ(windows.description(), "Twelve tone");
    EXPECT_EQ(windows.count(), 12);
    EXPECT_NEAR(windows.degree(2), 5.0196, 1e-3);
    EXPECT_NEAR(windows.degree(12), 0.0f, 1e-5);
}

TEST(ScalaTuning, LinesThatGiveNoNumber)
{
    // The count is read again until it is not 0; an unreadable degree still
    // counts; a ratio that is not positive has no pitch.
    ScalaTable t("Odd\nnone\n0\n5\nnot a number\n3/2\n-3/2\n3/0\n4\n7\n");
    // "none" and "0" are passed over as counts and 5 is taken. "not a number" leaves degree 1 at
    // 0, 3/2 fills degree 2, and −3/2 and 3/0 leave degrees 3 and 4 at 0. 4 gives 17.31234 × ln 4
    // ≈ 24, minus 5 = 19, at degree 5, and 7 falls past the count.
    EXPECT_EQ(t.count(), 5);
    EXPECT_EQ(t.degree(1), 0.0f);
    EXPECT_NEAR(t.degree(2), 17.31234 * std::log(1.5) - 2, 1e-5);
    EXPECT_EQ(t.degree(3), 0.0f);
    EXPECT_EQ(t.degree(4), 0.0f);
    EXPECT_NEAR(t.degree(5), 17.31234 * std::log(4.0) - 5, 1e-5);
    EXPECT_EQ(t.degree(6), 0.0f); // past the count

    // A negative count is stored as read, and no degree is filled in.
    ScalaTable negative("Negative\n-3\n2\n");
    EXPECT_EQ(negative.count(), -3);
    EXPECT_EQ(negative.degree(1), 0.0f);
}

// The table has room for degrees 1 to 127 and a 127-character description. With 300 lines of 100
// cents, degree k holds 1 − k, so degree 127 holds −126, and byte 647 = 520 + 127 is the
// description's closing NUL.
TEST(ScalaTuning, ALargeDegreeCountStaysInsideTheTable)
{
    const std::string description(200, 'd');
    std::string text = description + "\n1000\n";
    for (int k = 1; k <= 300; ++k)
        text += "100.0\n";
    ScalaTable t(text);
    EXPECT_EQ(t.count(), 1000);
    EXPECT_NEAR(t.degree(1), 0.0f, 1e-6);
    EXPECT_NEAR(t.degree(127), 1.0f - 127.0f, 1e-4); // the last degree the table holds
    EXPECT_EQ(t.description(), std::string(127, 'd'));
    EXPECT_EQ(t.bytes[647], 0);
}

} // namespace

} // namespace contentpool_test
