/*
 * Tests the clip document, an ordered list of audio regions with fades, crossfades, markers and
 * level settings, against fake in-memory audio files registered with the shared audio factory. The
 * fixture registers three files in SetUp. TearDown drops the clip and expects each file back at
 * one use before releasing it, so every registration a region or clone takes must be given back by
 * the end of a test. Tests build a clip from scratch or with buildBase and attach a Recorder that
 * turns clip events into names. They then compare locators, lengths, channel counts, use counts
 * and event sequences. The refusal table also checks that a failing mutator changes nothing, posts
 * nothing and writes the expected error-log text.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Doc/ClipDoc.h"
#include "Doc/LibraryContext.h"
#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/ChannelBuffer.h"
#include "File/ErrorLog.h"
#include "mutexprobe.h"

namespace clipdoc_test {

namespace {

// Every registration and release in these tests goes through this one factory. The tests rely on
// region names such as /clipdoc/a.wav resolving to the fakes registered here, so no file on disk
// is needed.
AudioFactory& files() { return *FileContext::instance().audioFactory; }

// An audio file that exists only as a registered object: channel c, frame i
// reads as 10000 c + i.
class FakeFile : public AudioFile {
public:
    // Sets channels, rate and length directly, so the base class sees a file of that shape without
    // anything being opened. The rate defaults to 44100, which the huge file in the overflow test
    // uses.
    FakeFile(const char* name, int16_t channels, int32_t frames, int32_t rate = 44100) : AudioFile(name)
    {
        format.channels = channels;
        format.frequency = rate;
        length = frames;
    }
    int32_t read(int32_t start, int32_t count, float* const* data, int32_t offset) override
    {
        // Limits the count to what is left. With 1000 frames, start 990 and count 20 give n = 10.
        // A start at or past the end gives 0, and then nothing is written.
        const int32_t n = std::clamp(Length() - start, 0, count);
        for (int c = 0; c < Channels(); ++c)
            for (int32_t i = 0; i < n; ++i)
                data[c][offset + i] = float(10000 * c + start + i);
        // Returns the frames actually filled, which is fewer than count near the end.
        return n;
    }
    // Writing is refused with NotSupported, so the fake can only be read.
    int32_t write(int32_t, int32_t, float* const*, int32_t) override { return Err::NotSupported; }
    // Opening, creating and closing all succeed without doing anything, because read produces the
    // data itself.
    ErrorCode _openExisting(bool) override { return 0; }
    ErrorCode _create(const AudioFormat&) override { return 0; }
    ErrorCode close() override { return 0; }
};

// Names every clip event; other events (markers) as "other".
std::string describe(Event* e)
{
    // Region events carry the index of the region they concern, so the name includes it, as in
    // Regions(1). Crossfade events are named the same way.
    if (auto* r = dynamic_cast<RegionsChangedEvent*>(e))
        return "Regions(" + std::to_string(r->index) + ")";
    if (auto* x = dynamic_cast<RegionXFadeChangedEvent*>(e))
        return "XFade(" + std::to_string(x->index) + ")";
    // Each pair tests one clip event class, and the first match in this order wins. An event of
    // none of these classes falls through to other.
    const std::pair<bool, const char*> names[] = {
        {dynamic_cast<ClipFadeinChangedEvent*>(e) != nullptr, "Fadein"},
        {dynamic_cast<ClipFadeoutChangedEvent*>(e) != nullptr, "Fadeout"},
        {dynamic_cast<ClipGainChangedEvent*>(e) != nullptr, "Gain"},
        {dynamic_cast<ClipPanChangedEvent*>(e) != nullptr, "Pan"},
        {dynamic_cast<ClipTitleChangedEvent*>(e) != nullptr, "Title"},
        {dynamic_cast<ClipLengthChangedEvent*>(e) != nullptr, "Length"},
        {dynamic_cast<ClipChannelsChangedEvent*>(e) != nullptr, "Channels"},
    };
    for (const auto& [match, name] : names)
        if (match)
            return name;
    return "other";
}

// Observer that keeps the names of clip events in arrival order. It drops whatever describe calls
// other, such as marker events, so the expected lists hold only clip events.
class Recorder : public Observer {
public:
    ErrorCode handle(ObservedSubject*, Event* event) override
    {
        const std::string name = describe(event);
        // Only named clip events are kept. Marker edits made in prepare steps therefore never show
        // up here.
        if (name != "other")
            events.push_back(name);
        return 0;
    }
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

using ProbeClip = MutexProbe<ClipDoc>;

// A subclass with a name of its own, to show that clone makes plain clips.
class DerivedClip : public ClipDoc {
public:
    const char* elementName() const override { return "WritableClip"; }
};

// Three audio files, held by the fixture; every test ends with the files
// back at the fixture's single use, so no region leaks its registration.
class ClipDocTest : public ::testing::Test {
protected:
    // The three fakes differ in channels and rate, so channel and rate results show which regions
    // a clip holds. a is mono at 44100, b is stereo at 48000 and c is mono at 96000, each with
    // 1000 frames.
    void SetUp() override
    {
        a = addFile("/clipdoc/a.wav", 1, 1000, 44100);
        b = addFile("/clipdoc/b.wav", 2, 1000, 48000);
        c = addFile("/clipdoc/c.wav", 1, 1000, 96000);
    }
    void TearDown() override
    {
        // The clip is released first, so its regions give back their registrations before the use
        // counts are checked.
        clip.reset();
        for (AudioFile* f : {a, b, c}) {
            // The one remaining use is the registration addFile made. Anything higher means a
            // region or a clone still holds the file.
            EXPECT_EQ(f->useCount(), 1) << f->Name().constData();
            // Releases that registration, leaving the factory as it was before SetUp.
            files().releaseAudioFile(f);
        }
    }
    // Builds and registers a FakeFile and returns the raw pointer that tests compare region files
    // against. A failed registration is reported but does not stop the test.
    static AudioFile* addFile(const char* name, int16_t channels, int32_t frames, int32_t rate)
    {
        auto* f = new FakeFile(name, channels, frames, rate);
        EXPECT_EQ(files().addAudioFile(f, true, false), 0);
        return f;
    }

    // r0 = a[100, 400), r1 = b[200, 500), r2 = c[100, 900): Length 1400.
    // r0 crossfades into r1 (left 40, right 60), r1 into r2 (left 30,
    // right 20). Fade-in at 10 for 100 frames, fade-out 150 frames.
    void buildBase()
    {
        // Locators follow from the lengths: r0 at 0 (300 frames), r1 at 300 (300) and r2 at 600
        // (800), so Length is 1400. The refusal table expects these values unchanged after every
        // refused call.
        clip = new ClipDoc;
        ASSERT_EQ(clip->_insertRegion(0, "/clipdoc/a.wav", 100, 300), 0);
        ASSERT_EQ(clip->_insertRegion(1, "/clipdoc/b.wav", 200, 300), 0);
        ASSERT_EQ(clip->_insertRegion(2, "/clipdoc/c.wav", 100, 800), 0);
        // The crossfades are set after all regions exist because each one is checked against its
        // neighbours. r0's right 60 frames must fit in a after its range ends at 400, where 600
        // frames remain, so 601 is refused. r1 has 500 frames of b left, so 501 is refused.
        ASSERT_EQ(clip->_setRegionXFade(0, 40, 60, 0.0, 0.0, 0.0), 0);
        ASSERT_EQ(clip->_setRegionXFade(1, 30, 20, 1.0, 0.5, 0.25), 0);
        // Fade position plus length may reach the clip's 1400 frames but not pass them. A fade-in
        // of 1391 from 10 gives 1401 and is refused. A fade-out of 150 from position 1251 also
        // gives 1401 and is refused.
        ASSERT_EQ(clip->_setFadeinPosition(10), 0);
        ASSERT_EQ(clip->_setFadeinLength(100), 0);
        ASSERT_EQ(clip->_setFadeoutLength(150), 0);
    }
    // Attaches the fixture's recorder. Tests call it after building so that setup events are not
    // recorded.
    void record() { ASSERT_EQ(clip->attach(&recorder), 0); }
    // Collects each region's Locator in order. Tests compare the result to running sums of region
    // lengths.
    std::vector<int32_t> locators() const
    {
        std::vector<int32_t> l;
        for (int32_t i = 0; i < clip->RegionCount(); ++i)
            l.push_back(clip->Region(i)->Locator);
        return l;
    }

    AudioFile* a = nullptr;
    AudioFile* b = nullptr;
    AudioFile* c = nullptr;
    ref_ptr<ClipDoc> clip;
    Recorder recorder;
};

TEST_F(ClipDocTest, NewClipHasTheDocumentedDefaults)
{
    // One second of slack is allowed because Creation is stored without milliseconds and may lie
    // up to a second before now.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    clip = new ClipDoc;
    EXPECT_STREQ(clip->elementName(), "Clip");
    EXPECT_EQ(clip->RegionCount(), 0);
    // An index out of range gives null rather than failing.
    EXPECT_EQ(clip->Region(0), nullptr);
    EXPECT_EQ(clip->Length(), 0);
    EXPECT_EQ(clip->Channels, 0);
    EXPECT_EQ(clip->FileChannels(), 0);
    EXPECT_EQ(clip->Gain, 1.0f);
    EXPECT_EQ(clip->Pan(), 0.0f);
    EXPECT_EQ(clip->Color, 0xff000000u);
    EXPECT_TRUE(clip->Title().isEmpty());
    EXPECT_TRUE(clip->Text.isEmpty());
    EXPECT_FALSE(clip->TextBeforeAudio);
    EXPECT_FALSE(clip->isTake);
    // The three fields are checked together, and the test expects each fade's position, length and
    // type to start at zero.
    EXPECT_EQ(clip->FadeinPosition + clip->FadeinLength + clip->FadeinType, 0);
    EXPECT_EQ(clip->FadeoutPosition + clip->FadeoutLength + clip->FadeoutType, 0);
    EXPECT_GE(clip->Creation, before);
    EXPECT_LE(clip->Creation, QDateTime::currentDateTime());
    EXPECT_EQ(clip->Creation.time().msec(), 0);
    EXPECT_EQ(clip->regionIndexAt(0), -1);
    // With no region, the rate is the default from the settings.
    EXPECT_EQ(clip->SampleRate(), FileContext::instance().settings->defaultSampleRate);
    EXPECT_EQ(clip->renderedLength(ReadOptions{}), 0.0);
}

TEST_F(ClipDocTest, InsertedRegionsSetLocatorsLengthAndChannels)
{
    clip = new ClipDoc;
    record();
    ASSERT_EQ(clip->_insertRegion(0, "/clipdoc/a.wav", 100, 300), 0);
    // A first insert posts Length, then Channels, then the region event, in that order.
    EXPECT_EQ(recorder.events, (Events{"Length", "Channels", "Regions(0)"}));
    EXPECT_EQ(clip->Channels, 1);
    EXPECT_EQ(clip->SampleRate(), 44100);

    // Appending at RegionCount(), then inserting in front.
    ASSERT_EQ(clip->_insertRegion(1, "/clipdoc/b.wav", 200, 300), 0);
    // Inserting at index 0 shifts a and b right by 50. That gives locators 0, 50 and 350, and
    // Length 50 + 300 + 300 = 650.
    ASSERT_EQ(clip->_insertRegion(0, "/clipdoc/c.wav", 0, 50), 0);
    EXPECT_EQ(locators(), (std::vector<int32_t>{0, 50, 350}));
    EXPECT_EQ(clip->Length(), 650);
    // FileChannels is the widest region, stereo b, and Channels has followed it up to 2.
    EXPECT_EQ(clip->FileChannels(), 2);
    EXPECT_EQ(clip->Channels, 2);
    EXPECT_EQ(clip->SampleRate(), 96000);
    EXPECT_EQ(clip->Region(1)->file, a);
    // a has two uses: the fixture's registration and region 1.
    EXPECT_EQ(a->useCount(), 2);
    // The front insert posts no Channels event because the channel count stays at 2.
    EXPECT_EQ(recorder.events, (Events{"Length", "Channels", "Regions(0)", "Length", "Channels", "Regions(1)",
                                       "Length", "Regions(0)"}));

    // A range past the file's end is shortened, -1 runs to the end.
    ASSERT_EQ(clip->_insertRegion(3, "/clipdoc/a.wav", 900, 500), 0);
    // 900 + 500 runs past the 1000 frames, so the region keeps only 100.
    EXPECT_EQ(clip->Region(3)->Length, 100);
    ASSERT_EQ(clip->_insertRegion(4, "/clipdoc/a.wav", 250, -1), 0);
    // A length of -1 takes the rest of the file: 1000 - 250 = 750.
    EXPECT_EQ(clip->Region(4)->Length, 750);
    EXPECT_EQ(clip->Length(), 650 + 100 + 750);
}

TEST_F(ClipDocTest, RegionIndexAtFindsTheSpanHoldingAPosition)
{
    clip = new ClipDoc;
    ASSERT_EQ(clip->_insertRegion(0, "/clipdoc/a.wav", 0, 100), 0);
    // An empty region covers no position, so position 100 belongs to the next region.
    ASSERT_EQ(clip->_insertRegion(1, "/clipdoc/a.wav", 0, 0), 0); // empty region at 100
    ASSERT_EQ(clip->_insertRegion(2, "/clipdoc/b.wav", 0, 50), 0);
    // Negative positions give -1. Positions at or past the end (150 is the clip's end) give the
    // last region, index 2.
    const std::pair<int32_t, int32_t> cases[] = {{-5, -1}, {0, 0},   {99, 0},  {100, 2},
                                                 {149, 2}, {150, 2}, {500, 2}, {INT32_MAX, 2}};
    for (const auto& [position, index] : cases)
        EXPECT_EQ(clip->regionIndexAt(position), index) << "position " << position;
}

// Every refusal: the code, the log line of region mutators, an unchanged
// clip, no event, and every file back at its former use count.
TEST_F(ClipDocTest, RefusedMutatorsLeaveTheClipUnchanged)
{
    // Points the error log at a temporary file, so the text each refusal adds can be read from the
    // old file size onward.
    QTemporaryDir dir;
    const QString logPath = dir.filePath("clip.log");
    setErrorLogPath(QFile::encodeName(logPath));
    struct Case {
        const char* name;
        std::function<void(ClipDoc&)> prepare;
        std::function<ErrorCode(ClipDoc&)> op;
        ErrorCode expected;
        const char* logged; // "method(): expression", or null when nothing is logged
    };
    const auto none = [](ClipDoc&) {};
    // Builds a prepare step that puts text marker m at the given frame, to block any shortening
    // that would leave the marker at or past the new end.
    const auto marker = [](int32_t at) {
        return [at](ClipDoc& c) { ASSERT_GE(c.TextMarkers()->_insertMarker(at, "m"), 0); };
    };
    // Crossfade check expression shared by the start, length and file-name refusals. The expected
    // log text is the method, this expression and the code.
    const char* const xfadeCheck = "_checkRegionsXFade( idx > 0 ? _regions.at( idx - 1 ) : 0, rg, idx + 1 >= "
                                   "RegionCount() ? 0 : _regions.at( idx + 1 ) )";
    const std::string startCheck = std::string("_setRegionStart(): ") + xfadeCheck;
    const std::string lengthCheck = std::string("_setRegionLength(): ") + xfadeCheck;
    const std::string filenameCheck = std::string("_setRegionFilename(): ") + xfadeCheck;
    // Worked limits against buildBase. r0 start 701 overruns a (701 + 300 > 1000) and fails the
    // file check first. Start 650 fits the file but leaves no room for the 60 crossfade frames
    // (650 + 300 + 60 = 1010). Removing r1 shortens the clip to 1100, so markers at 1101 or 1400
    // block it. A fade-in of 10 + 1200 would end past 1100 after r0 is removed.
    const Case cases[] = {
        // insert
        {"insert past the end", none, [](ClipDoc& c) { return c._insertRegion(4, "/clipdoc/a.wav", 0, 10); },
         -971, nullptr},
        {"insert at -1", none, [](ClipDoc& c) { return c._insertRegion(-1, "/clipdoc/a.wav", 0, 10); }, -971,
         nullptr},
        {"insert missing file", none, [](ClipDoc& c) { return c._insertRegion(3, "/clipdoc/none.wav", 0, 10); },
         -982, "_insertRegion(): rg->_setFilename( filename, firstsample, length )"},
        {"insert negative first", none, [](ClipDoc& c) { return c._insertRegion(3, "/clipdoc/a.wav", -1, 10); },
         -988, "_insertRegion(): rg->_setFilename( filename, firstsample, length )"},
        {"insert first past the file", none,
         [](ClipDoc& c) { return c._insertRegion(3, "/clipdoc/a.wav", 1001, 10); }, -988, nullptr},
        {"insert negative length", none, [](ClipDoc& c) { return c._insertRegion(3, "/clipdoc/a.wav", 0, -2); },
         -988, nullptr},
        {"insert before r0's left crossfade", none,
         [](ClipDoc& c) { return c._insertRegion(1, "/clipdoc/c.wav", 10, 100); }, -962,
         "_insertRegion(): _checkRegionsXFade( idx > 0 ? _regions.at( idx - 1 ) : 0, rg, idx >= RegionCount() ? 0 "
         ": _regions.at( idx ) )"},
        {"insert shorter than r0's right crossfade", none,
         [](ClipDoc& c) { return c._insertRegion(1, "/clipdoc/c.wav", 50, 50); }, -962, nullptr},
        // remove
        {"remove past the end", none, [](ClipDoc& c) { return c._removeRegion(3); }, -971, nullptr},
        {"remove under the fade-in", [](ClipDoc& c) { ASSERT_EQ(c._setFadeinLength(1200), 0); },
         [](ClipDoc& c) { return c._removeRegion(0); }, -962,
         "_removeRegion(): _canDeleteRange( _regions.at(idx)->Locator(), _regions.at(idx)->Length() )"},
        {"remove under the fade-out", [](ClipDoc& c) { ASSERT_EQ(c._setFadeoutPosition(1000), 0); },
         [](ClipDoc& c) { return c._removeRegion(2); }, -962, nullptr},
        {"remove with a marker past the new end", marker(1101), [](ClipDoc& c) { return c._removeRegion(1); }, -960,
         nullptr},
        {"remove with a marker at the old end", marker(1400), [](ClipDoc& c) { return c._removeRegion(1); }, -960,
         nullptr},
        {"remove with a pan point at the old end",
         [](ClipDoc& c) { ASSERT_GE(c.PanMarkers()->_addMarker(1400, 1.5f, 0), 0); },
         [](ClipDoc& c) { return c._removeRegion(2); }, -960, nullptr},
        {"remove joins r0 to a region its crossfade does not fit",
         [](ClipDoc& c) { ASSERT_EQ(c._setRegionXFade(0, 150, 60, 0, 0, 0), 0); },
         [](ClipDoc& c) { return c._removeRegion(1); }, -962,
         "_removeRegion(): _checkRegionsXFade( idx < 1 ? 0 : _regions.at( idx - 1 ), _regions.at( idx + 1 ), "
         "idx+2 >= RegionCount() ? 0 : _regions.at( idx + 2 ) )"},
        // file name
        {"file name past the end", none,
         [](ClipDoc& c) { return c._setRegionFilename(3, "/clipdoc/a.wav", 0, 10); }, -971, nullptr},
        {"file name missing file", none,
         [](ClipDoc& c) { return c._setRegionFilename(1, "/clipdoc/none.wav", 0, 10); }, -982,
         "_setRegionFilename(): rg->_setFilename( filename, start, length )"},
        {"file name start past the file", none,
         [](ClipDoc& c) { return c._setRegionFilename(1, "/clipdoc/c.wav", 2000, 10); }, -988, nullptr},
        {"file name before r0's left crossfade", none,
         [](ClipDoc& c) { return c._setRegionFilename(1, "/clipdoc/c.wav", 10, 300); }, -962,
         filenameCheck.c_str()},
        {"file name to the end, shorter than r0's right crossfade", none,
         [](ClipDoc& c) { return c._setRegionFilename(1, "/clipdoc/c.wav", 950, -1); }, -962, nullptr},
        {"file name shortens over a marker", marker(1001),
         [](ClipDoc& c) { return c._setRegionFilename(2, "/clipdoc/a.wav", 100, 400); }, -960,
         "_setRegionFilename(): _canDeleteRange( pos, diff )"},
        // start
        {"start at -1 index", none, [](ClipDoc& c) { return c._setRegionStart(-1, 0); }, -971, nullptr},
        {"start past the file", none, [](ClipDoc& c) { return c._setRegionStart(0, 701); }, -988,
         "_setRegionStart(): rg->_setFirstSample( firstsample )"},
        {"start negative", none, [](ClipDoc& c) { return c._setRegionStart(0, -5); }, -988, nullptr},
        {"start leaves no room for r0's right crossfade", none,
         [](ClipDoc& c) { return c._setRegionStart(0, 650); }, -962, startCheck.c_str()},
        {"start before r0's left crossfade", none, [](ClipDoc& c) { return c._setRegionStart(1, 20); }, -962,
         nullptr},
        // length
        {"length past the end index", none, [](ClipDoc& c) { return c._setRegionLength(3, 10); }, -971, nullptr},
        {"length past the file", none, [](ClipDoc& c) { return c._setRegionLength(0, 901); }, -988,
         "_setRegionLength(): rg->_setLength( length )"},
        {"length negative", none, [](ClipDoc& c) { return c._setRegionLength(0, -1); }, -988, nullptr},
        {"length under r0's own left crossfade", none, [](ClipDoc& c) { return c._setRegionLength(0, 30); }, -962,
         lengthCheck.c_str()},
        {"length under r0's right crossfade", none, [](ClipDoc& c) { return c._setRegionLength(1, 50); }, -962,
         nullptr},
        {"length shortens over a marker", marker(1001), [](ClipDoc& c) { return c._setRegionLength(2, 400); },
         -960, "_setRegionLength(): _canDeleteRange( pos, diff )"},
        {"length shortens under the fade-out", [](ClipDoc& c) { ASSERT_EQ(c._setFadeoutLength(1200), 0); },
         [](ClipDoc& c) { return c._setRegionLength(2, 400); }, -962, nullptr},
        // crossfade
        {"crossfade past the end", none, [](ClipDoc& c) { return c._setRegionXFade(3, 0, 0, 0, 0, 0); }, -971,
         nullptr},
        {"crossfade left longer than r0", none, [](ClipDoc& c) { return c._setRegionXFade(0, 301, 60, 0, 0, 0); },
         -962,
         "_setRegionXFade(): _checkRegionsXFade( idx > 0 ? _regions.at( idx - 1 ) : 0, rgc, idx + 1 >= "
         "RegionCount() ? 0 : _regions.at( idx + 1 ) )"},
        {"crossfade right beyond r0's file", none,
         [](ClipDoc& c) { return c._setRegionXFade(0, 40, 601, 0, 0, 0); }, -962, nullptr},
        {"crossfade right beyond r1's file", none,
         [](ClipDoc& c) { return c._setRegionXFade(1, 30, 501, 0, 0, 0); }, -962, nullptr},
        // region attributes
        {"gain past the end", none, [](ClipDoc& c) { return c._setRegionGain(3, 0.5f); }, -971, nullptr},
        {"pitch past the end", none, [](ClipDoc& c) { return c._setRegionPitch(3, 1.5f); }, -971, nullptr},
        {"pitch NaN", none,
         [](ClipDoc& c) { return c._setRegionPitch(0, std::numeric_limits<float>::quiet_NaN()); }, -971, nullptr},
        {"reverse past the end", none, [](ClipDoc& c) { return c._setRegionReverse(3, true); }, -971, nullptr},
        // fades
        {"fade-in position negative", none, [](ClipDoc& c) { return c._setFadeinPosition(-1); }, -962, nullptr},
        {"fade-in position past the end", none, [](ClipDoc& c) { return c._setFadeinPosition(1301); }, -962,
         nullptr},
        {"fade-in length negative", none, [](ClipDoc& c) { return c._setFadeinLength(-1); }, -962, nullptr},
        {"fade-in one frame too long", none, [](ClipDoc& c) { return c._setFadeinLength(1391); }, -962, nullptr},
        {"fade-out position negative", none, [](ClipDoc& c) { return c._setFadeoutPosition(-1); }, -962, nullptr},
        {"fade-out position past the end", none, [](ClipDoc& c) { return c._setFadeoutPosition(1251); }, -962,
         nullptr},
        {"fade-out length negative", none, [](ClipDoc& c) { return c._setFadeoutLength(-1); }, -962, nullptr},
        {"fade-out one frame too long", none, [](ClipDoc& c) { return c._setFadeoutLength(1401); }, -962, nullptr},
    };
    // Each case rebuilds the base clip, so one case's changes never reach the next.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        buildBase();
        k.prepare(*clip);
        // A clone taken before the call is the reference for an unchanged clip. equals compares
        // every value, as EqualsNoticesEveryValue shows.
        ref_ptr<ClipDoc> before = clip->clone(nullptr);
        // Use counts are taken after the prepare step, so a refused call must neither take nor
        // release any registration.
        const std::map<AudioFile*, int32_t> uses{{a, a->useCount()}, {b, b->useCount()}, {c, c->useCount()}};
        Recorder watcher;
        ASSERT_EQ(clip->attach(&watcher), 0);
        // The log size before the call. Only text written after this point is searched.
        const qint64 logSize = QFileInfo(logPath).size();

        EXPECT_EQ(k.op(*clip), k.expected);

        EXPECT_TRUE(before->equals(clip));
        // These are buildBase's locators, and none of the prepare steps moves them.
        EXPECT_EQ(locators(), (std::vector<int32_t>{0, 300, 600}));
        EXPECT_TRUE(watcher.events.empty());
        for (const auto& [file, count] : uses)
            EXPECT_EQ(file->useCount(), count) << file->Name().constData();
        if (k.logged) {
            QFile log(logPath);
            ASSERT_TRUE(log.open(QIODevice::ReadOnly));
            log.seek(logSize);
            const QByteArray added = log.readAll();
            // Each entry starts with this source path and an opening parenthesis. Whatever stands
            // between it and the closing parenthesis is not checked.
            const QByteArray line = QByteArray("Libs/pruvLib/src/Doc/ClipDoc(");
            EXPECT_TRUE(added.contains(line)) << added.constData();
            const QByteArray expected = QByteArray("):ClipDoc::") + k.logged + " fails with rc=" +
                                        QByteArray::number(k.expected);
            EXPECT_TRUE(added.contains(expected)) << added.constData() << "\nwanted " << expected.constData();
        }
        // Detaches the local watcher and drops the clone and the clip, so their registrations are
        // released before the next case builds again.
        clip->detach(&watcher);
        before.reset();
        clip.reset();
    }
    // Clears the log path, so later tests do not write into the temporary folder that is removed
    // with dir.
    setErrorLogPath(QByteArray());
}

TEST_F(ClipDocTest, RegionRangeChangesMoveTheLaterRegions)
{
    buildBase();
    record();
    // Shortening r0 by 50 moves r1 and r2 back by 50, giving 0, 250, 550 and Length 1350.
    ASSERT_EQ(clip->_setRegionLength(0, 250), 0);
    EXPECT_EQ(locators(), (std::vector<int32_t>{0, 250, 550}));
    EXPECT_EQ(clip->Length(), 1350);
    ASSERT_EQ(clip->_setRegionStart(0, 600), 0); // 600 + 250 + 60 frames of crossfade = 910 <= 1000
    EXPECT_EQ(clip->Region(0)->Firstsample, 600);
    EXPECT_EQ(clip->Length(), 1350);
    // The start change posts only a region event because the length stays the same.
    EXPECT_EQ(recorder.events, (Events{"Length", "Regions(0)", "Regions(0)"}));

    // A marker exactly at the new end does not block a shortening.
    ASSERT_GE(clip->TextMarkers()->_insertMarker(1000, "end"), 0);
    recorder.events.clear();
    // r2 going from 800 to 450 gives Length 550 + 450 = 1000, exactly where the marker sits.
    ASSERT_EQ(clip->_setRegionLength(2, 450), 0);
    EXPECT_EQ(clip->Length(), 1000);
    EXPECT_EQ(recorder.events, (Events{"Length", "Regions(2)"}));
}

TEST_F(ClipDocTest, NewFileNameSwapsTheRegistrations)
{
    buildBase();
    record();
    // r1 (stereo b) becomes mono c, leaving the 20 frames its crossfade needs.
    ASSERT_EQ(clip->_setRegionFilename(1, "/clipdoc/c.wav", 400, 580), 0);
    EXPECT_EQ(clip->Region(1)->file, c);
    EXPECT_EQ(clip->Region(1)->Firstsample, 400);
    EXPECT_EQ(clip->Region(1)->Length, 580);
    EXPECT_EQ(clip->Region(1)->XFade_leftLength, 30); // the region keeps its other values
    // b loses r1's use. c gains one and now counts the fixture, r1 and r2.
    EXPECT_EQ(b->useCount(), 1);
    EXPECT_EQ(c->useCount(), 3);
    // r1's 580 frames put r2 at 300 + 580 = 880 and make Length 880 + 800 = 1680.
    EXPECT_EQ(locators(), (std::vector<int32_t>{0, 300, 880}));
    EXPECT_EQ(clip->Length(), 1680);
    // With b gone every region is mono, so Channels falls back to 1 as well.
    EXPECT_EQ(clip->FileChannels(), 1);
    EXPECT_EQ(clip->Channels, 1);
    EXPECT_EQ(recorder.events, (Events{"Length", "Channels", "Regions(1)"}));

    // Length -1 runs to the end of the new file.
    ASSERT_EQ(clip->_setRegionFilename(2, "/clipdoc/b.wav", 400, -1), 0);
    EXPECT_EQ(clip->Region(2)->Length, 600);
    EXPECT_EQ(clip->Length(), 1480);
    EXPECT_EQ(clip->Channels, 2);
    EXPECT_EQ(b->useCount(), 2);
    EXPECT_EQ(c->useCount(), 2);

    // Removing r1 releases c's second use. r2 moves to 300 and Length becomes 300 + 600 = 900.
    ASSERT_EQ(clip->_removeRegion(1), 0);
    EXPECT_EQ(c->useCount(), 1);
    EXPECT_EQ(locators(), (std::vector<int32_t>{0, 300}));
    EXPECT_EQ(clip->Length(), 900);
}

// With regionFilesInContentFolder a stored name opens its bare file name in
// the content folder; names that would leave the folder open nothing.
TEST_F(ClipDocTest, RegionFilesFromTheContentFolder)
{
    // The destructor restores the switch and the content path on every exit, including an ASSERT
    // return, so later tests see the defaults.
    struct Scope {
        Scope()
        {
            LibrarySwitches::regionFilesInContentFolder = true;
            FileContext::instance().setContentPath("/clipdoc");
        }
        ~Scope()
        {
            LibrarySwitches::regionFilesInContentFolder = false;
            FileContext::instance().setContentPath(QString());
        }
    } scope;
    clip = new ClipDoc;
    // Only the last component, a.wav, is kept, so the Windows path opens /clipdoc/a.wav.
    ASSERT_EQ(clip->_insertRegion(0, "C:\\Samples\\Piano\\a.wav", 0, 10), 0);
    ASSERT_EQ(clip->_insertRegion(1, "/elsewhere/b.wav", 0, 10), 0);
    EXPECT_EQ(clip->Region(0)->file, a);
    EXPECT_EQ(clip->Region(1)->file, b);
    // Names ending in .. or ., ending in a separator, or empty have no usable file name. Each is
    // refused with -982.
    for (const char* name : {"/clipdoc/a.wav/..", "a.wav/.", "/clipdoc/", ""})
        EXPECT_EQ(clip->_insertRegion(2, name, 0, 10), -982) << name;
    FileContext::instance().setContentPath(QString());
    // Without a content path, a bare name does not open.
    EXPECT_EQ(clip->_insertRegion(2, "a.wav", 0, 10), -982);
    EXPECT_EQ(clip->RegionCount(), 2);
}

// Without the content-folder switch a Windows absolute name that no mapping
// resolves is looked up by its file name in the content folder, never opened
// as given.
TEST_F(ClipDocTest, UnmappedWindowsNamesAreNeverOpenedAsGiven)
{
    clip = new ClipDoc;
    // With no content path, neither a drive name nor a UNC name opens.
    EXPECT_EQ(clip->_insertRegion(0, "C:\\Samples\\a.wav", 0, 10), -982);
    EXPECT_EQ(clip->_insertRegion(0, "\\\\server\\share\\a.wav", 0, 10), -982);
    FileContext::instance().setContentPath("/clipdoc");
    // Once the content path is set, the drive name resolves through its file name to
    // /clipdoc/a.wav, which is file a.
    EXPECT_EQ(clip->_insertRegion(0, "C:\\Samples\\a.wav", 0, 10), 0);
    // A name ending in .. has no file name to look up.
    EXPECT_EQ(clip->_insertRegion(1, "C:/Samples/..", 0, 10), -982);
    FileContext::instance().setContentPath(QString());
    ASSERT_EQ(clip->RegionCount(), 1);
    EXPECT_EQ(clip->Region(0)->file, a);
}

TEST_F(ClipDocTest, ClipLengthNeverOverflows)
{
    // INT32_MAX - 10 frames leave room for exactly 10 more frames in a clip whose Length is an
    // int32_t.
    auto* huge = new FakeFile("/clipdoc/huge.wav", 1, INT32_MAX - 10);
    ASSERT_EQ(files().addAudioFile(huge, true, false), 0);
    clip = new ClipDoc;
    ASSERT_EQ(clip->_insertRegion(0, "/clipdoc/huge.wav", 0, -1), 0);
    // 11 frames would pass INT32_MAX, so they are refused. 10 frames reach it exactly.
    EXPECT_EQ(clip->_insertRegion(1, "/clipdoc/a.wav", 0, 11), -988);
    ASSERT_EQ(clip->_insertRegion(1, "/clipdoc/a.wav", 0, 10), 0);
    EXPECT_EQ(clip->Length(), INT32_MAX);
    // At 5 frames the clip is INT32_MAX - 5. Growing r1 to 6 gives INT32_MAX - 4, while 11 would
    // overflow, whether set by length or by file name.
    ASSERT_EQ(clip->_setRegionLength(1, 5), 0);
    EXPECT_EQ(clip->_setRegionLength(1, 6), 0);
    EXPECT_EQ(clip->_setRegionLength(1, 11), -988);
    EXPECT_EQ(clip->_setRegionFilename(1, "/clipdoc/a.wav", 0, 11), -988);
    EXPECT_EQ(clip->Length(), INT32_MAX - 4);
    // The test registered the huge file itself, so it releases the file here once the clip has let
    // go.
    clip.reset();
    EXPECT_EQ(huge->useCount(), 1);
    files().releaseAudioFile(huge);
}

// Fades and title announce every call; gain only a change.
TEST_F(ClipDocTest, LevelSettersSendTheirEventEveryTimeButGainOnlyOnChange)
{
    buildBase();
    record();
    struct Case {
        const char* name;
        std::function<ErrorCode(ClipDoc&)> set;
        const char* event;
        bool always;
    };
    const Case cases[] = {
        {"fade-in position", [](ClipDoc& c) { return c._setFadeinPosition(20); }, "Fadein", true},
        {"fade-in length", [](ClipDoc& c) { return c._setFadeinLength(200); }, "Fadein", true},
        {"fade-in type", [](ClipDoc& c) { return c._setFadeinType(3); }, "Fadein", true},
        {"fade-in stretch hor", [](ClipDoc& c) { return c._setFadeinStretchHor(0.5f); }, "Fadein", true},
        {"fade-in stretch ver", [](ClipDoc& c) { return c._setFadeinStretchVer(-0.5f); }, "Fadein", true},
        {"fade-out position", [](ClipDoc& c) { return c._setFadeoutPosition(30); }, "Fadeout", true},
        {"fade-out length", [](ClipDoc& c) { return c._setFadeoutLength(300); }, "Fadeout", true},
        {"fade-out type", [](ClipDoc& c) { return c._setFadeoutType(2); }, "Fadeout", true},
        {"fade-out stretch hor", [](ClipDoc& c) { return c._setFadeoutStretchHor(0.25f); }, "Fadeout", true},
        {"fade-out stretch ver", [](ClipDoc& c) { return c._setFadeoutStretchVer(0.75f); }, "Fadeout", true},
        {"gain", [](ClipDoc& c) { return c._setGain(0.5f); }, "Gain", false},
        {"title", [](ClipDoc& c) { return c._setTitle("Take 1"); }, "Title", true},
    };
    // Each setter is called twice with the same value. Fades and title post their event both
    // times, while gain posts only the first time because the second call changes nothing.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        recorder.events.clear();
        EXPECT_EQ(k.set(*clip), 0);
        EXPECT_EQ(recorder.events, (Events{k.event}));
        EXPECT_EQ(k.set(*clip), 0);
        EXPECT_EQ(recorder.events, k.always ? (Events{k.event, k.event}) : (Events{k.event}));
    }
    // The values of the last calls remain, so repeating a setter still stores its value.
    EXPECT_EQ(clip->FadeinLength, 200);
    EXPECT_EQ(clip->FadeoutStretchVer, 0.75f);
    EXPECT_EQ(clip->Gain, 0.5f);
}

TEST_F(ClipDocTest, EqualsNoticesEveryValue)
{
    buildBase();
    // Adds a marker so the text-marker change has one to edit.
    ASSERT_GE(clip->TextMarkers()->_insertMarker(20, "m"), 0);
    const std::pair<const char*, std::function<void(ClipDoc&)>> changes[] = {
        {"title", [](ClipDoc& c) { c._setTitle("other"); }},
        {"text", [](ClipDoc& c) { c.Text = "other"; }},
        {"colour", [](ClipDoc& c) { c.Color = 0xff010203u; }},
        {"text before audio", [](ClipDoc& c) { c.TextBeforeAudio = true; }},
        {"take", [](ClipDoc& c) { c.isTake = true; }},
        {"creation", [](ClipDoc& c) { c.Creation = c.Creation.addSecs(1); }},
        {"gain", [](ClipDoc& c) { c._setGain(2.0f); }},
        {"pan", [](ClipDoc& c) { c._setPan(0.1f); }},
        {"fade-in position", [](ClipDoc& c) { c._setFadeinPosition(11); }},
        {"fade-in type", [](ClipDoc& c) { c._setFadeinType(1); }},
        {"fade-in stretch", [](ClipDoc& c) { c._setFadeinStretchVer(0.1f); }},
        {"fade-out length", [](ClipDoc& c) { c._setFadeoutLength(151); }},
        {"fade-out stretch", [](ClipDoc& c) { c._setFadeoutStretchHor(0.1f); }},
        {"region gain", [](ClipDoc& c) { c._setRegionGain(1, 0.9f); }},
        {"region pitch", [](ClipDoc& c) { c._setRegionPitch(1, 1.1f); }},
        {"region reverse", [](ClipDoc& c) { c._setRegionReverse(2, true); }},
        {"region start", [](ClipDoc& c) { c._setRegionStart(2, 101); }},
        {"region file", [](ClipDoc& c) { c._setRegionFilename(2, "/clipdoc/a.wav", 100, 800); }},
        {"crossfade steep", [](ClipDoc& c) { c._setRegionXFade(1, 30, 20, 1.0, 0.6, 0.25); }},
        {"crossfade length", [](ClipDoc& c) { c._setRegionXFade(0, 41, 60, 0.0, 0.0, 0.0); }},
        {"text marker", [](ClipDoc& c) { c.TextMarkers()->_setMarkerText(0, "n"); }},
        {"volume point", [](ClipDoc& c) { c.VolMarkers()->_addMarker(5, 0.5f, 0); }},
        {"pan point", [](ClipDoc& c) { c.PanMarkers()->_addMarker(5, 0.5f, 0); }},
        {"one region less", [](ClipDoc& c) { c._removeRegion(2); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Each change works on a fresh clone, leaving clip untouched for the next change.
        ref_ptr<ClipDoc> other = clip->clone(nullptr);
        ASSERT_TRUE(other->equals(clip));
        change(*other);
        // Checked in both directions, so neither side's equals can overlook the field.
        EXPECT_FALSE(other->equals(clip));
        EXPECT_FALSE(clip->equals(other));
    }
    // Comparing with null gives unequal rather than failing.
    EXPECT_FALSE(clip->equals(nullptr));
}

TEST_F(ClipDocTest, CopyAttributesLeavesRegionsAndMarkersAlone)
{
    buildBase();
    ASSERT_EQ(clip->_setPan(-0.25f), 0);
    ASSERT_EQ(clip->_setTitle("source"), 0);
    clip->isTake = true;
    ASSERT_GE(clip->TextMarkers()->_insertMarker(20, "m"), 0);

    // The target has a region of its own, so the test can see that regions are left alone.
    ref_ptr<ClipDoc> target(new ClipDoc);
    ASSERT_EQ(target->_insertRegion(0, "/clipdoc/c.wav", 0, 500), 0);
    // When given a target, copyAttributesTo returns that same target.
    ASSERT_EQ(clip->copyAttributesTo(target).get(), target.get());
    EXPECT_EQ(target->Title(), "source");
    EXPECT_EQ(target->Pan(), -0.25f);
    EXPECT_EQ(target->FadeinPosition, 10);
    EXPECT_EQ(target->FadeoutLength, 150);
    EXPECT_TRUE(target->isTake);
    EXPECT_EQ(target->Creation, clip->Creation);
    EXPECT_EQ(target->RegionCount(), 1);
    EXPECT_EQ(target->Length(), 500);
    EXPECT_EQ(target->Channels, 1); // not copied
    EXPECT_EQ(target->TextMarkers()->MarkerCount(), 0);

    // With null it makes a new clip that holds only the copied attributes and no regions.
    ref_ptr<ClipDoc> made = clip->copyAttributesTo(nullptr);
    EXPECT_EQ(made->RegionCount(), 0);
    EXPECT_EQ(made->Title(), "source");
}

TEST_F(ClipDocTest, ResetAndClearContentDropRegionsSilently)
{
    buildBase();
    ASSERT_GE(clip->TextMarkers()->_insertMarker(20, "m"), 0);
    ASSERT_GE(clip->VolMarkers()->_addMarker(30, 0.5f, 0), 0);
    ASSERT_GE(clip->PanMarkers()->_addMarker(40, 0.5f, 0), 0);
    ASSERT_EQ(clip->_setGain(0.5f), 0);
    ASSERT_EQ(clip->_setTitle("t"), 0);
    record();

    // clearContent drops regions and markers without any event. It keeps Length, Channels, the
    // fades and the title at their old values.
    clip->clearContent();
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(clip->RegionCount(), 0);
    EXPECT_EQ(clip->TextMarkers()->MarkerCount() + clip->VolMarkers()->MarkerCount() +
                  clip->PanMarkers()->MarkerCount(),
              0);
    EXPECT_EQ(clip->Length(), 1400);
    EXPECT_EQ(clip->Channels, 2);
    EXPECT_EQ(clip->FadeinLength, 100);
    EXPECT_EQ(clip->Title(), "t");
    // Region registrations are given back, so a is at the fixture's single use.
    EXPECT_EQ(a->useCount(), 1);
    // The text list stays bounded to the clip.
    EXPECT_LT(clip->TextMarkers()->_insertMarker(-1, "before the start"), 0);

    ASSERT_EQ(clip->_insertRegion(0, "/clipdoc/b.wav", 0, 100), 0);
    ASSERT_GE(clip->TextMarkers()->_insertMarker(20, "m"), 0);
    recorder.events.clear();
    // Creation is back-dated so that the new time reset sets shows up as recent.
    clip->Creation = clip->Creation.addDays(-3);
    // reset also posts nothing and returns the clip to a new clip's values, with its creation time
    // renewed.
    clip->reset();
    EXPECT_TRUE(recorder.events.empty());
    ref_ptr<ClipDoc> fresh(new ClipDoc);
    // Creation is copied because each clip takes the time it was made, and that alone would make
    // equals fail.
    fresh->Creation = clip->Creation;
    EXPECT_TRUE(clip->equals(fresh));
    EXPECT_GT(clip->Creation, QDateTime::currentDateTime().addSecs(-5));
    // b's use from the region inserted after clearContent is released by reset.
    EXPECT_EQ(b->useCount(), 1);
}

} // namespace

} // namespace clipdoc_test
