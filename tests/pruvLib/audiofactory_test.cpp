/*
 * Tests an audio file registry (AudioFactory) and the sampler library setup that installs one. The
 * registry is tested for sharing, counting and deleting open files, for picking a type by
 * extension, and for creating, adding, renaming and reopening files. Further tests cover
 * concurrent use, the display file cache, existence checks that include archive members,
 * modification times and AudioFileRef. TestFile is an AudioFile whose open, create, header and
 * close behaviour each test sets; the type tables below hand out its makers to the registry by
 * index until they return null. Every TestFile made with new gets a slot of its own that is never
 * reused, so deletedFiles can tell by address alone whether a file handed out has already been
 * destroyed. liveFiles counts the TestFile objects that exist, and each fixture test compares it
 * with the count taken in SetUp to prove the registry deleted exactly what it should.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Doc/LibraryContext.h"
#include "LibraryStateScope.h"
#include "Doc/SamplerLibrary.h"
#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/ChannelBuffer.h"
#include "File/DisplayData.h"
#include "File/DisplayFile.h"
#include "File/MemoryFile.h"
#include "File/PlaceholderFile.h"

namespace audiofactory_test {

namespace {

// Test files live in slots that are never given back while the process
// runs, so that an address names one file for good and a file used after its
// deletion is recognised by its address instead of reading freed memory.
struct alignas(std::max_align_t) FileSlot {
    // One slot holds one TestFile or subclass; operator new throws std::bad_alloc for anything
    // larger than these 512 bytes.
    unsigned char bytes[512];
};
// Guards both fileSlots and deletedFiles, because the two-thread test constructs and destroys
// files on several threads at once.
std::mutex slotMutex;
// A deque never moves its existing elements on emplace_back, so every slot address handed out
// stays valid while later slots are added.
std::deque<FileSlot>& fileSlots()
{
    // Made with new and never destroyed, so the slots outlive every file that may still be
    // destroyed during static destruction.
    static auto* s = new std::deque<FileSlot>;
    return *s;
}
// Holds the addresses of TestFile objects whose destructor has run and that no later TestFile has
// taken over.
std::set<const void*>& deletedFiles()
{
    static auto* s = new std::set<const void*>;
    return *s;
}

// Constructed minus destroyed TestFile objects, across all tests; it is atomic because worker
// threads change it.
std::atomic<int> liveFiles{0};

// An audio file whose behaviour the tests set: it opens when its disk file
// exists (or always), can refuse header values and records its closes.
class TestFile : public AudioFile {
public:
    // Constructing at an address clears any earlier deletion mark for it, so a stack file placed
    // where an older one ended counts as alive.
    TestFile(const QByteArray& name, const char* kind) : AudioFile(name), kind(kind)
    {
        ++liveFiles;
        // A file on the stack may take the address of one that ended before.
        std::lock_guard<std::mutex> lock(slotMutex);
        deletedFiles().erase(this);
    }
    // Marks the address as deleted; since operator delete keeps the slot, no new TestFile is ever
    // given this address again.
    ~TestFile() override
    {
        --liveFiles;
        std::lock_guard<std::mutex> lock(slotMutex);
        deletedFiles().insert(this);
    }
    // Each heap TestFile gets a fresh slot, so no two heap files ever share an address in a
    // process.
    static void* operator new(size_t size)
    {
        if (size > sizeof(FileSlot))
            throw std::bad_alloc();
        std::lock_guard<std::mutex> lock(slotMutex);
        return fileSlots().emplace_back().bytes;
    }
    // Nothing is freed, which keeps a deleted file's address unique and lets isAlive test it
    // without touching the memory.
    static void operator delete(void*) {}

    // Answers only the key "ModificationTime", and only when modificationTime is set; qstrncpy
    // copies at most size - 1 bytes and ends with a terminator.
    ErrorCode getHeaderValue(const char* key, char* buffer, int size) override
    {
        if (modificationTime.isEmpty() || std::string(key) != "ModificationTime")
            return Err::NotSupported;
        qstrncpy(buffer, modificationTime.constData(), uint(size));
        return 0;
    }
    // "Bad" makes the write fail, "Known" is stored in known, and every other key is reported as
    // not supported; the create test depends on the registry skipping that last result but failing
    // on the first.
    ErrorCode setHeaderValue(const char* key, const char* value) override
    {
        if (std::string(key) == "Bad")
            return Err::InvalidArgument;
        if (std::string(key) == "Known") {
            known = value;
            return 0;
        }
        return Err::NotSupported;
    }
    // Clamps the frame count to the frames left after start: with Length() 100, start 90 and count
    // 20 it fills 10 frames; a start at or past the end gives 0. Each channel gets the value 0.25
    // from offset on.
    int32_t read(int32_t start, int32_t count, float* const* data, int32_t offset) override
    {
        const int32_t n = std::max(0, std::min(count, Length() - start));
        for (int c = 0; c < Channels(); ++c)
            std::fill_n(data[c] + offset, n, 0.25f);
        return n;
    }
    // Reports every frame as written and keeps nothing.
    int32_t write(int32_t, int32_t count, float* const*, int32_t) override { return count; }
    // Counts every attempt, even failing ones. A set openResult wins; otherwise a file that needs
    // a disk file fails while no file exists at its name, and a successful open always gives one
    // channel at 44100.
    ErrorCode _openExisting(bool) override
    {
        ++opens;
        if (openResult != 0)
            return openResult;
        if (needsDiskFile && !QFileInfo::exists(QString::fromUtf8(name)))
            return Err::CannotOpen;
        format.channels = 1;
        format.frequency = 44100;
        return 0;
    }
    // Adopts the requested format, which is how a created file reports the caller's sample rate,
    // unless createResult is set.
    ErrorCode _create(const AudioFormat& f) override
    {
        if (createResult != 0)
            return createResult;
        format = f;
        return 0;
    }
    // A lengthAfterClose of zero or more replaces the length, standing for a recording that kept
    // growing until it was closed.
    ErrorCode close() override
    {
        ++closes;
        if (lengthAfterClose >= 0)
            length = lengthAfterClose;
        return 0;
    }

    // Set by the maker that built the file; tests compare it to see which registered type the
    // registry chose.
    const char* kind;
    ErrorCode openResult = 0;
    ErrorCode createResult = 0;
    // When true, opening fails unless a file with this name exists on disk; the rename, reopen and
    // existence tests rely on this.
    bool needsDiskFile = false;
    int opens = 0;
    int closes = 0;
    // Negative means close leaves the length alone.
    int32_t lengthAfterClose = -1;
    QByteArray known;
    QByteArray modificationTime;
};

AudioFile* makeWave(const QByteArray& name) { return new TestFile(name, "wave"); }
AudioFile* makeAiff(const QByteArray& name) { return new TestFile(name, "aiff"); }
AudioFile* makeCompressed(const QByteArray& name) { return new TestFile(name, "compressed"); }
// Its files fail every open with CannotOpen, so an open that goes ahead must move on to the next
// matching type.
AudioFile* makeRefusing(const QByteArray& name)
{
    auto* f = new TestFile(name, "refusing");
    f->openResult = Err::CannotOpen;
    return f;
}
// Its files open only while their file exists on disk.
AudioFile* makeDiskFile(const QByteArray& name)
{
    auto* f = new TestFile(name, "disk");
    f->needsDiskFile = true;
    return f;
}

// Returns null past the last entry, which ends the registry's walk over the table. ".aiff.aif"
// holds two extensions in one string; the extension test shows that both "a.aif" and "b.AIFF"
// match it while "h.if" and "i.ff" match nothing.
const AudioFormat* sampleTypes(int index)
{
    static const AudioFormat types[] = {{&makeWave, "Linear Wave", ".wav", 4},
                                        {&makeAiff, "Linear Aiff", ".aiff.aif", 4}};
    return index < 2 ? &types[index] : nullptr;
}

// Registered after sampleTypes in the extension test, so it only gets names that no sample type
// matches, such as ".aifc" and ".mp3".
const AudioFormat* compressedTypes(int index)
{
    static const AudioFormat type(&makeCompressed, "Compressed", ".aifc.mp3", 0);
    return index == 0 ? &type : nullptr;
}

const AudioFormat* refusingTypes(int index)
{
    static const AudioFormat type(&makeRefusing, "Refusing", ".wav", 0);
    return index == 0 ? &type : nullptr;
}

const AudioFormat* diskTypes(int index)
{
    static const AudioFormat type(&makeDiskFile, "Disk", ".dsk", 0);
    return index == 0 ? &type : nullptr;
}

// Null for any file that is not a TestFile.
TestFile* asTest(AudioFile* f) { return dynamic_cast<TestFile*>(f); }
// Also for a file that may have been deleted.
bool isAlive(const AudioFile* f)
{
    // Looks up the address only and never reads through f, so it may be called on a pointer whose
    // file was deleted.
    std::lock_guard<std::mutex> lock(slotMutex);
    return !deletedFiles().count(f);
}

// Each test gets a new factory and an empty temporary folder for its file names; liveAtStart
// records the TestFile count before the test begins.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        liveAtStart = liveFiles.load();
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // Creates or overwrites a file with content; a failed ASSERT here returns from this helper
    // only, not from the test.
    void touch(const QString& name, const QByteArray& content = "x")
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    QTemporaryDir dir;
    AudioFactory factory;
    int liveAtStart = 0;
};

// The lookup ignores letter case, and a second open only raises the use count, so _openExisting
// runs once. The last release both deletes the file and drops its name from the registry.
TEST_F(Registry, OpeningTwiceSharesOneFileAndTheLastReleaseDeletesIt)
{
    factory.registerFileTypes(&sampleTypes, QByteArray());
    AudioFile* first = factory.openAudioFile(path("Take.wav"), true, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->useCount(), 1);
    EXPECT_EQ(first->Name(), path("Take.wav").toUtf8());

    // Letter case does not matter for the lookup.
    AudioFile* second = factory.openAudioFile(path("TAKE.WAV"), true, true);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->useCount(), 2);
    EXPECT_EQ(asTest(first)->opens, 1); // the second open found it

    factory.releaseAudioFile(second);
    EXPECT_TRUE(isAlive(first));
    EXPECT_EQ(factory.findAudioFile(path("take.wav")), first);

    factory.releaseAudioFile(first);
    EXPECT_FALSE(isAlive(first));
    EXPECT_EQ(factory.findAudioFile(path("Take.wav")), nullptr);
    EXPECT_EQ(liveFiles.load(), liveAtStart);
}

// A release of a file that was never added leaves it alive with a count of zero instead of going
// below zero. The final count is one above the start because the stack file unused is still alive.
TEST_F(Registry, AReleaseWithoutAUseKeepsTheCountBalanced)
{
    TestFile unused(path("a.wav").toUtf8(), "wave");
    factory.releaseAudioFile(&unused);
    EXPECT_TRUE(isAlive(&unused));
    EXPECT_EQ(unused.useCount(), 0);
    factory.releaseAudioFile(nullptr);

    // After a stray release, one use and one release still delete the file.
    auto* file = new TestFile(path("b.wav").toUtf8(), "wave");
    factory.releaseAudioFile(file);
    ASSERT_EQ(factory.addAudioFile(file, false, false), 0);
    EXPECT_EQ(file->useCount(), 1);
    factory.releaseAudioFile(file);
    EXPECT_FALSE(isAlive(file));
    EXPECT_EQ(liveFiles.load(), liveAtStart + 1); // the unused one
}

// Types are tried in registration order, and only the last extension counts: "f.aif.wav" is a wave
// file. An empty extension, as in "k.", or no extension at all finds no type, and the open returns
// null.
TEST_F(Registry, ExtensionsPickTheFirstMatchingType)
{
    factory.registerFileTypes(&sampleTypes, QByteArray());
    factory.registerFileTypes(&compressedTypes, QByteArray());
    struct Case {
        const char* name;
        const char* kind; // null: no type
    } cases[] = {
        {"a.aif", "aiff"},       {"b.AIFF", "aiff"},        {"c.aifc", "compressed"}, {"d.wav", "wave"},
        {"e.Wav", "wave"},       {"f.aif.wav", "wave"},     {"g.mp3", "compressed"},  {"h.if", nullptr},
        {"i.ff", nullptr},       {"noextension", nullptr},  {"j.xyz", nullptr},       {"k.", nullptr},
    };
    for (const Case& c : cases) {
        AudioFile* f = factory.openAudioFile(path(c.name), true, true);
        if (!c.kind) {
            EXPECT_EQ(f, nullptr) << c.name;
            continue;
        }
        ASSERT_TRUE(f) << c.name;
        EXPECT_STREQ(asTest(f)->kind, c.kind) << c.name;
        factory.releaseAudioFile(f);
    }
    EXPECT_EQ(liveFiles.load(), liveAtStart);
}

// refusingTypes is registered first, so a name ending in ".wav" is offered to it before the wave
// type.
TEST_F(Registry, OpenNowGoesOnToTheNextTypeWhenOpeningFails)
{
    factory.registerFileTypes(&refusingTypes, QByteArray());
    factory.registerFileTypes(&sampleTypes, QByteArray());

    AudioFile* opened = factory.openAudioFile(path("x.wav"), true, true);
    ASSERT_TRUE(opened);
    EXPECT_STREQ(asTest(opened)->kind, "wave");
    EXPECT_EQ(liveFiles.load(), liveAtStart + 1); // the refusing file is gone
    factory.releaseAudioFile(opened);

    // Without opening, the first matching type is taken as made.
    AudioFile* unopened = factory.openAudioFile(path("y.wav"), true, false);
    ASSERT_TRUE(unopened);
    EXPECT_STREQ(asTest(unopened)->kind, "refusing");
    EXPECT_EQ(asTest(unopened)->opens, 0);
    factory.releaseAudioFile(unopened);
}

TEST_F(Registry, CreateRefusesOpenNamesAndBadFormats)
{
    factory.registerFileTypes(&sampleTypes, QByteArray());
    // Copying the registered entry keeps its creator; only the channel count and rate are changed,
    // and SampleRate then shows 96000 because _create adopts the format.
    AudioFormat wave = *sampleTypes(0);
    wave.channels = 2;
    wave.frequency = 96000;

    AudioFile* made = factory.createAudioFile(path("new.wav"), wave);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->useCount(), 1);
    EXPECT_TRUE(made->created);
    EXPECT_EQ(made->SampleRate(), 96000);

    // An open file is never created a second time, whatever the spelling.
    EXPECT_EQ(factory.createAudioFile(path("NEW.wav"), wave), nullptr);
    EXPECT_EQ(made->useCount(), 1);
    EXPECT_TRUE(isAlive(made));

    // Header values: unknown keys are skipped, refused values fail.
    auto values = std::make_shared<std::map<QByteArray, QByteArray>>();
    (*values)["Known"] = "yes";
    (*values)["Unknown"] = "1";
    AudioFormat withValues = wave;
    withValues.headerValues = values;
    AudioFile* valued = factory.createAudioFile(path("valued.wav"), withValues);
    ASSERT_TRUE(valued);
    EXPECT_EQ(asTest(valued)->known, QByteArray("yes"));

    (*values)["Bad"] = "x";
    // A refused header value makes the whole create fail, and the half-made file is not left in
    // the registry.
    EXPECT_EQ(factory.createAudioFile(path("refused.wav"), withValues), nullptr);
    EXPECT_EQ(factory.findAudioFile(path("refused.wav")), nullptr);

    // A default AudioFormat names no creator.
    AudioFormat noCreator;
    EXPECT_EQ(factory.createAudioFile(path("none.wav"), noCreator), nullptr);
    // A format named after no registered type has no creator.
    EXPECT_EQ(factory.createAudioFile(path("none.wav"), AudioFormat("No Such Format", 44100, 2, 1, 0)), nullptr);

    factory.releaseAudioFile(valued);
    factory.releaseAudioFile(made);
    EXPECT_EQ(liveFiles.load(), liveAtStart);
}

TEST_F(Registry, AddAudioFileRegistersOnlyWhatOpens)
{
    // A null file is refused with its own error and registers nothing.
    EXPECT_EQ(factory.addAudioFile(nullptr, true, true), Err::NothingToWorkOn);

    auto* refusing = new TestFile(path("bad.wav").toUtf8(), "wave");
    refusing->openResult = Err::FormatMismatch;
    EXPECT_EQ(factory.addAudioFile(refusing, true, true), Err::FormatMismatch);
    EXPECT_EQ(factory.findAudioFile(path("bad.wav")), nullptr);
    EXPECT_EQ(refusing->useCount(), 0);
    // The registry kept no use of the refused file, so deleting it is left to the test.
    delete refusing;

    auto* good = new TestFile(path("Good.wav").toUtf8(), "wave");
    EXPECT_EQ(factory.addAudioFile(good, true, true), 0);
    EXPECT_EQ(factory.findAudioFile(path("good.WAV")), good);
    EXPECT_EQ(good->useCount(), 1);
    factory.releaseAudioFile(good);
    EXPECT_EQ(liveFiles.load(), liveAtStart);
}

// Two threads open and release the same name at once; the last release of
// one must never delete a file that the other has just been handed.
TEST_F(Registry, OpenAndReleaseFromTwoThreadsNeverHandOutADeletedFile)
{
    // Each worker opens and releases the same name 20000 times, so the use count keeps moving
    // between 0, 1 and 2 while the other thread does the same. A file handed out must still be
    // alive and hold at least the caller's use; deadSeen counts each time it does not. In the end
    // every file is released, so the name is unregistered and no TestFile is left over.
    factory.registerFileTypes(&sampleTypes, QByteArray());
    const QString name = path("shared.wav");
    std::atomic<int> deadSeen{0};
    std::atomic<int> failures{0};
    auto worker = [&] {
        for (int i = 0; i < 20000; ++i) {
            AudioFile* f = factory.openAudioFile(name, true, true);
            if (!f) {
                ++failures;
                continue;
            }
            if (!isAlive(f) || f->useCount() < 1)
                ++deadSeen;
            factory.releaseAudioFile(f);
        }
    };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    EXPECT_EQ(deadSeen.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(factory.findAudioFile(name), nullptr);
    EXPECT_EQ(liveFiles.load(), liveAtStart);
}

// A display file whose open fails.
class FailingDisplay : public DisplayFile {
public:
    // Fails for every file, so a display file is never available for its owner.
    ErrorCode open(AudioFile*, ProgressCallback*, const QString&, int, bool) override { return Err::CannotOpen; }
};

// Hands out a display file that can never open.
class FailingDisplayFile : public TestFile {
public:
    using TestFile::TestFile;
    DisplayFile* createDisplayFile() override { return new FailingDisplay; }
};

// Records each begin with its text and total, and each end; start and progress always return true.
class RecordingCallback : public ProgressCallback {
public:
    bool start(const QString&, const QString&) override { return true; }
    bool progress(int32_t) override { return true; }
    void begin(const QString& text, int32_t total) override
    {
        calls.push_back("begin " + text.toStdString() + " " + std::to_string(total));
    }
    void end() override { calls.push_back("end"); }
    std::vector<std::string> calls;
};

// The progress callback still gets its begin, with the file's length of 500 as total, and its end
// when the display file fails. The failed display file is then neither returned nor kept in the
// cache.
TEST_F(Registry, AFailingDisplayFileIsNotCached)
{
    auto* file = new FailingDisplayFile(path("f.wav").toUtf8(), "wave");
    file->length = 500;
    ASSERT_EQ(factory.addAudioFile(file, false, false), 0);
    RecordingCallback callback;
    factory.progressCallback = &callback;
    EXPECT_EQ(factory.displayFile(file), nullptr);
    EXPECT_EQ(factory.cachedDisplayFile(file), nullptr);
    EXPECT_EQ(factory.displayFileCount(), 0);
    EXPECT_EQ(callback.calls, (std::vector<std::string>{"begin Generiere Darstellungsdaten... 500", "end"}));
    factory.progressCallback = nullptr;
    factory.releaseAudioFile(file);
}

// The cache stays at 100 entries while an entry can be evicted. Last-use times are set to the base
// time plus i seconds, so display i is older than display i + 1.
TEST_F(Registry, DisplayCacheEvictsTheLeastRecentlyUsedAtTheLimit)
{
    factory.registerFileTypes(&algFileTypeAt, QByteArray());
    std::vector<AudioFile*> files;
    for (int i = 0; i < 103; ++i) {
        AudioFile* f = factory.openAudioFile(path(QString("f%1.alg").arg(i)), true, true);
        ASSERT_TRUE(f);
        files.push_back(f);
    }
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    std::vector<DisplayFile*> displays;
    for (int i = 0; i < 100; ++i) {
        DisplayFile* d = factory.displayFile(files[size_t(i)]);
        ASSERT_TRUE(d);
        d->setLastUse(base.addSecs(i)); // file 0 is the least recently used
        displays.push_back(d);
    }
    EXPECT_EQ(factory.displayFile(files[5]), displays[5]); // cached: no new entry
    EXPECT_EQ(factory.displayFileCount(), 100);

    // The two oldest are pinned and writing, so the third oldest goes.
    displays[0]->pin();
    ASSERT_TRUE(displays[1]->openWriter(0));
    ASSERT_TRUE(factory.displayFile(files[100]));
    EXPECT_EQ(factory.displayFileCount(), 100);
    EXPECT_EQ(factory.cachedDisplayFile(files[2]), nullptr);
    EXPECT_EQ(factory.cachedDisplayFile(files[0]), displays[0]);
    EXPECT_EQ(factory.cachedDisplayFile(files[1]), displays[1]);
    EXPECT_EQ(factory.cachedDisplayFile(files[3]), displays[3]);

    // With nothing to evict the cache grows past the limit.
    for (int i = 3; i < 100; ++i)
        displays[size_t(i)]->pin();
    factory.cachedDisplayFile(files[100])->pin();
    ASSERT_TRUE(factory.displayFile(files[101]));
    EXPECT_EQ(factory.displayFileCount(), 101);

    displays[0]->unpin();
    for (int i = 3; i < 100; ++i)
        displays[size_t(i)]->unpin();
    factory.cachedDisplayFile(files[100])->unpin();
    // Releasing the last use of every file also drops its display file, which leaves the cache
    // empty.
    for (AudioFile* f : files)
        factory.releaseAudioFile(f);
    EXPECT_EQ(factory.displayFileCount(), 0);
}

TEST_F(Registry, RenameMovesTheFileAndItsDisplayData)
{
    factory.registerFileTypes(&diskTypes, QByteArray());
    // The ".rdd" file beside the audio file stands for its display data, which the rename must
    // move along with it.
    touch(path("old.dsk"));
    touch(path("old.dsk.rdd"), "display");
    AudioFile* file = factory.openAudioFile(path("old.dsk"), true, true);
    ASSERT_TRUE(file);

    EXPECT_EQ(factory.renameAudioFile(file, path("new.dsk")), 0);
    EXPECT_EQ(file->Name(), path("new.dsk").toUtf8());
    EXPECT_EQ(factory.findAudioFile(path("new.dsk")), file);
    EXPECT_EQ(factory.findAudioFile(path("old.dsk")), nullptr);
    EXPECT_TRUE(QFileInfo::exists(path("new.dsk")));
    EXPECT_TRUE(QFileInfo::exists(path("new.dsk.rdd")));
    EXPECT_FALSE(QFileInfo::exists(path("old.dsk.rdd")));
    EXPECT_FALSE(file->created);

    // A folder that does not exist: the file stays open under its name.
    const int opens = asTest(file)->opens;
    // Renaming into a missing folder fails, and the file is opened once more under its old name,
    // which stays registered.
    EXPECT_EQ(factory.renameAudioFile(file, path("missing/new.dsk")), Err::CannotCreate);
    EXPECT_EQ(file->Name(), path("new.dsk").toUtf8());
    EXPECT_EQ(factory.findAudioFile(path("new.dsk")), file);
    EXPECT_EQ(asTest(file)->opens, opens + 1);
    factory.releaseAudioFile(file);
}

TEST_F(Registry, ReopenFallsBackToTheOldName)
{
    factory.registerFileTypes(&diskTypes, QByteArray());
    touch(path("take.dsk"));
    touch(path("other.dsk"));
    AudioFile* file = factory.openAudioFile(path("take.dsk"), true, true);
    ASSERT_TRUE(file);

    // A successful reopen changes the name under which the registry finds the file.
    EXPECT_EQ(factory.reopenAudioFile(file, path("other.dsk"), false), 0);
    EXPECT_EQ(factory.findAudioFile(path("other.dsk")), file);
    EXPECT_EQ(factory.findAudioFile(path("take.dsk")), nullptr);

    // The new name does not open: back under the old one, -982.
    EXPECT_EQ(factory.reopenAudioFile(file, path("gone.dsk"), false), Err::CannotOpen);
    EXPECT_EQ(file->Name(), path("other.dsk").toUtf8());
    EXPECT_EQ(factory.findAudioFile(path("other.dsk")), file);
    EXPECT_EQ(factory.findAudioFile(path("gone.dsk")), nullptr);

    // Neither opens: the code of the second attempt.
    QFile::remove(path("other.dsk"));
    EXPECT_EQ(factory.reopenAudioFile(file, path("gone.dsk"), false), Err::CannotOpen);
    asTest(file)->openResult = Err::FormatMismatch;
    EXPECT_EQ(factory.reopenAudioFile(file, path("gone.dsk"), false), Err::FormatMismatch);
    factory.releaseAudioFile(file);
}

TEST_F(Registry, ReopenCompletesLiveDisplayDataWithSilence)
{
    auto* file = new TestFile(path("rec.wav").toUtf8(), "wave");
    file->format.channels = 2;
    ASSERT_EQ(factory.addAudioFile(file, false, false), 0);
    // The file has no frames yet, so the display file holds no data until the writer adds some.
    DisplayFile* display = factory.displayFile(file); // empty file: no data yet
    ASSERT_TRUE(display);
    DisplayFileWriter* writer = display->openWriter(0);
    ASSERT_TRUE(writer);
    ChannelBuffer block(100);
    block.setChannels(2);
    // Writes 100 frames of two channels; the file length is then set to match them.
    ASSERT_EQ(writer->addData(100, block, 0), 0);
    file->length = 100;

    // The recording ends at 1000 frames; reopening closes the display data
    // with the missing 900 frames as silence.
    file->lengthAfterClose = 1000;
    file->format.channels = 2;
    ASSERT_EQ(factory.reopenAudioFile(file, path("rec.wav"), true), 0);
    EXPECT_EQ(factory.cachedDisplayFile(file), nullptr);

    QFile rdd(path("rec.wav.rdd"));
    ASSERT_TRUE(rdd.open(QIODevice::ReadOnly));
    const QByteArray bytes = rdd.readAll();
    ASSERT_GE(bytes.size(), 24);
    // 1000 frames in blocks of 64 give ceil(1000 / 64) = 16, times 2 channels, times 2, which is
    // 64.
    EXPECT_EQ(qFromLittleEndian<qint32>(bytes.constData() + 20), 2 * 16 * 2); // ceil(1000 / 64) pairs
    factory.releaseAudioFile(file);
}

// Gives the plain lookup function below a way to reach the fixture's factory.
AudioFactory* archiveFactory = nullptr;
bool lookupFlagSeen = false;

// Records whether the factory reports an active container lookup while this runs. Only
// "piano/c4.wav" is found; it is added with one use under the name "archive/member", so later
// lookups of that name find it open.
AudioFile* lookupMember(const QString& archive, const QString& member)
{
    lookupFlagSeen = archiveFactory->containerLookup();
    if (member != "piano/c4.wav")
        return nullptr;
    // The archive registers the member it opens; the registry's mutex is
    // held by this thread already.
    auto* file = new TestFile((archive + "/" + member).toUtf8(), "member");
    archiveFactory->addAudioFile(file, false, false);
    return file;
}

// fileExists reports only open files whose folder exists, while exists also counts files on disk.
// The archive lookup is installed globally and is set back to the previous lookup before the
// releases, so other tests see the old lookup.
TEST_F(Registry, FileExistsKnowsOpenFilesAndArchiveMembers)
{
    factory.registerFileTypes(&sampleTypes, QByteArray());
    factory.registerFileTypes(&algFileTypeAt, QByteArray());
    AudioFile* open = factory.openAudioFile(path("open.wav"), true, true);
    ASSERT_TRUE(open);
    EXPECT_TRUE(factory.fileExists(path("OPEN.wav")));
    EXPECT_TRUE(factory.exists(path("open.wav")));
    EXPECT_FALSE(factory.fileExists(path("closed.wav")));

    touch(path("disk.wav"));
    EXPECT_FALSE(factory.fileExists(path("disk.wav")));
    EXPECT_TRUE(factory.exists(path("disk.wav")));
    EXPECT_FALSE(factory.exists("ab"));

    // An open file in a folder that does not exist is not reported.
    AudioFile* placeholder = factory.openAudioFile(path("nowhere/x.alg"), true, true);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(factory.findAudioFile(path("nowhere/x.alg")), placeholder);
    EXPECT_FALSE(factory.fileExists(path("nowhere/x.alg")));

    // Members of an archive are found through the archive lookup.
    touch(path("Lib.big"));
    archiveFactory = &factory;
    AudioFactory::ArchiveMemberLookup previous = AudioFactory::setArchiveMemberLookup(&lookupMember);
    const QString member = path("Lib.big/piano/c4.wav");
    // The lookup finds no member "piano/d4.wav", so fileExists stays false.
    EXPECT_FALSE(factory.fileExists(path("Lib.big/piano/d4.wav")));
    AudioFile* found = factory.findAudioFile(member);
    ASSERT_TRUE(found);
    EXPECT_TRUE(lookupFlagSeen);
    // The container flag is set only during the lookup and is cleared once it returns.
    EXPECT_FALSE(factory.containerLookup());
    EXPECT_STREQ(asTest(found)->kind, "member");
    EXPECT_TRUE(factory.fileExists(member)); // now open
    AudioFile* opened = factory.openAudioFile(member, true, true);
    EXPECT_EQ(opened, found);
    // One use comes from the add inside the lookup and one from this open, so two releases follow.
    EXPECT_EQ(found->useCount(), 2);
    AudioFactory::setArchiveMemberLookup(previous);

    factory.releaseAudioFile(opened);
    factory.releaseAudioFile(found);
    factory.releaseAudioFile(placeholder);
    factory.releaseAudioFile(open);
    EXPECT_EQ(liveFiles.load(), liveAtStart);
}

// A missing header value falls back to the file's time on disk, a set value is parsed instead, and
// a file with neither gives an invalid time.
TEST_F(Registry, ModificationTimePrefersTheHeaderValue)
{
    touch(path("t.wav"));
    TestFile file(path("t.wav").toUtf8(), "wave");
    EXPECT_EQ(AudioFactory::audioFileModificationTime(&file), QFileInfo(path("t.wav")).lastModified());
    file.modificationTime = "Wed May 20 03:40:13 1998";
    EXPECT_EQ(AudioFactory::audioFileModificationTime(&file), QDateTime(QDate(1998, 5, 20), QTime(3, 40, 13)));
    TestFile missing(path("missing.wav").toUtf8(), "wave");
    EXPECT_FALSE(AudioFactory::audioFileModificationTime(&missing).isValid());
}

TEST_F(Registry, FileRefGivesTheFileBackAndRemovesTemporaries)
{
    // Uses the global factory, because the refs' releases are expected to act on that factory.
    AudioFactory& library = *FileContext::instance().audioFactory;
    touch(path("temp.wav"));
    auto* temporary = new TestFile(path("temp.wav").toUtf8(), "wave");
    auto* kept = new TestFile(path("kept.wav").toUtf8(), "wave");
    ASSERT_EQ(library.addAudioFile(temporary, false, false), 0);
    ASSERT_EQ(library.addAudioFile(kept, false, false), 0);
    {
        // The ref is made with removal on release, so the reset releases temporary and deletes
        // "temp.wav" from disk.
        AudioFileRef ref(temporary, true);
        ref.reset(nullptr);
        EXPECT_FALSE(ref);
        EXPECT_FALSE(QFileInfo::exists(path("temp.wav")));
        // kept is released on scope exit without removal; after that it is no longer registered
        // and both files are gone.
        ref.removeOnRelease = false;
        ref.reset(kept);
        EXPECT_EQ(ref.get(), kept);
    }
    EXPECT_EQ(library.findAudioFile(path("kept.wav")), nullptr);
    EXPECT_EQ(liveFiles.load(), liveAtStart);
}

// Log of hook calls, compared afterwards to check their order.
std::vector<std::string> steps;

// Logs only at index 0, so each walk of the table adds one entry, however many indices it reads.
const AudioFormat* recordedSampleTypes(int index)
{
    if (index == 0)
        steps.push_back("sample types");
    return sampleTypes(index);
}

// A single type with no creator; it logs once per walk, like recordedSampleTypes.
const AudioFormat* multiTypes(int index)
{
    static const AudioFormat type(nullptr, "Multi File", ".multi", 2);
    if (index == 0)
        steps.push_back("multi types");
    return index == 0 ? &type : nullptr;
}

ref_ptr<DocumentObject> clipCreator(const Zel::Q2::XmlNode*) { return nullptr; }
ref_ptr<DocumentObject> segmentCreator(const Zel::Q2::XmlNode*) { return nullptr; }
QString samplerResolver(const QString&) { return QString(); }
FileResolver keptResolver = nullptr;
// Logs the call and returns null, so the last check can see that the sampler factory's open goes
// through this hook.
AudioFile* samplerOpen(SamplerAudioFactory&, const QString&, bool, bool)
{
    steps.push_back("sampler open");
    return nullptr;
}

TEST(SamplerLibrary, RegistrationRunsItsStepsInOrder)
{
    const zeltest::LibraryStateScope library;
    LibraryContext& context = LibraryContext::instance();
    FileContext& files = FileContext::instance();
    SamplerLibraryHooks& hooks = samplerLibraryHooks();
    const FileResolver before = fileResolverHook();
    hooks.openAudioFile = &samplerOpen;
    hooks.clipCreator = &clipCreator;
    hooks.segmentCreator = &segmentCreator;
    hooks.sampleFileTypes = &recordedSampleTypes;
    hooks.multiFileTypes = &multiTypes;
    hooks.fileResolver = &samplerResolver;
    hooks.previousFileResolver = &keptResolver;
    // Runs after all file types are registered; the count of 5 matches the five names checked
    // below.
    hooks.installSampleLookup = [] {
        // The file types are all registered by now.
        const size_t types = FileContext::instance().audioFactory->registeredTypes().size();
        steps.push_back("sample lookup " + std::to_string(types));
    };
    hooks.registerEngineModules = [] { steps.push_back("engine modules"); };
    hooks.fillCellDefaults = [] { steps.push_back("cell defaults"); };

    steps.clear();
    ASSERT_TRUE(registerSamplerLibraryTypes());
    EXPECT_EQ(steps, (std::vector<std::string>{"sample types", "multi types", "sample lookup 5", "engine modules",
                                               "cell defaults"}));

    // The switches the registration sets, each with the value expected after it.
    EXPECT_TRUE(LibrarySwitches::dashedUids);
    EXPECT_TRUE(LibrarySwitches::commandLogReopen);
    EXPECT_FALSE(LibrarySwitches::fillMissingChannels);
    EXPECT_FALSE(LibrarySwitches::referenceCommandLogs);
    EXPECT_FALSE(LibrarySwitches::relativeClipPaths);
    EXPECT_TRUE(LibrarySwitches::resolveRegionPaths);
    EXPECT_FALSE(LibrarySwitches::regionFilesInContentFolder);

    AudioFactory* factory = files.audioFactory.get();
    ASSERT_TRUE(dynamic_cast<SamplerAudioFactory*>(factory));
    // Display mode 3, a display file limit of 100, volume marker type 0 and a smoothing length of
    // 128, as the registration sets them.
    EXPECT_EQ(factory->displayMode, 3);
    EXPECT_EQ(factory->displayFileLimit, 100);
    EXPECT_EQ(context.defaultVolumeMarkerType, 0);
    EXPECT_EQ(files.settings->markerSmoothingLength, 128);

    std::vector<QByteArray> names;
    for (const AudioFormat& type : factory->registeredTypes())
        names.push_back(type.formatName);
    EXPECT_EQ(names, (std::vector<QByteArray>{"Memory File", "Linear Wave", "Linear Aiff", "Multi File", "Alg File"}));

    // "Clip" and "WritableClip" share the same clip creator.
    EXPECT_EQ(findDocumentCreator("Clip"), &clipCreator);
    EXPECT_EQ(findDocumentCreator("WritableClip"), &clipCreator);
    EXPECT_EQ(findDocumentCreator("Segment"), &segmentCreator);
    EXPECT_EQ(fileResolverHook(), &samplerResolver);
    // The resolver that was installed before is handed back through previousFileResolver, so it is
    // not lost.
    EXPECT_EQ(keptResolver, before);

    // The sampler's registry opens through the installed open.
    steps.clear();
    // A name ending in ".wav" still goes to the installed open, which returns null and logs its
    // call.
    EXPECT_EQ(factory->openAudioFile("/tmp/x.wav", true, true), nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"sampler open"}));
}

} // namespace

} // namespace audiofactory_test
