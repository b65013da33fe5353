/*
 * Tests the REX loop reader: DynamicLibrary's folder-only loading, RexLibrary's version checks and
 * use count, and SampleREX's decoding of loops into float samples with markers, re-timing and
 * error texts. Libraries come from one variant folder per behaviour under ZEL_REX_STANDIN_FOLDER.
 * They read loops that Loop::file writes as records of the values each call should report and
 * which call should fail. The Rex fixture points ProgramFiles at an empty folder and sends the
 * file-layer log into g_log. It also unloads before and after each test, since load state lives in
 * static members.
 */
#include "DynamicLibrary.h"
#include "FileFixtures.h"
#include "q2FileLog.h"
#include "q2RexLibrary.h"
#include "q2SampleREX.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace rex_test {

using namespace fixtures;
using namespace Zel::Q2;
using zel::platform::DynamicLibrary;

namespace {

// File name looked up in each variant folder.
const char* kLibrary = "REX Shared Zel Library.so";

// Path of a variant folder; it is absolute, as DynamicLibrary::open requires.
std::string standIn(const std::string& variant) { return std::string(ZEL_REX_STANDIN_FOLDER) + "/" + variant; }

// True while a file of that path is mapped into this process.
bool mapped(const std::string& path)
{
    // Each mapping line ends in the mapped file's path, so a suffix match finds it.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

// Call counts the library reports through ZelRexStandInCounters: initialisations,
// uninitialisations and handles not yet deleted.
struct Counters {
    int init = 0, uninit = 0, handles = 0;
};

// Keeps a stand-in mapped for the test so its counters stay readable.
class StandInProbe {
public:
    explicit StandInProbe(const std::string& variant, const char* file = kLibrary)
        : _library(DynamicLibrary::open(standIn(variant), file))
    {
    }
    Counters counters() const
    {
        Counters c;
        // Without the library or its counter entry, every count stays 0.
        if (auto* f = reinterpret_cast<void (*)(int*, int*, int*)>(_library ? _library->symbol("ZelRexStandInCounters") : nullptr))
            f(&c.init, &c.uninit, &c.handles);
        return c;
    }

private:
    std::unique_ptr<DynamicLibrary> _library;
};

struct Slice {
    int pulses, frames;
};

// Written in field order after the ZRXL tag, then one pulses/frames pair per slice. Tempos are
// thousandths of a bpm (98500 is 98.5) and a beat is 15360 pulses. The Result fields are codes for
// the creation and buffer-information calls. failSlice, failKind and failCode make one slice's
// information (kind 1) or rendering (kind 2) fail with that code.
struct Loop {
    int channels = 2, rate = 44100, tempo = 120000, recorded = 120000, numerator = 4, denominator = 4, bits = 16;
    std::vector<Slice> slices;
    int createResult = 1, bufferInfoResult = 1, failSlice = -1, failKind = 0, failCode = 0;

    std::pair<void*, int> file() const
    {
        Bytes b = cat(text("ZRXL"), le32(channels), le32(rate), le32(tempo), le32(recorded), le32(numerator),
                      le32(denominator), le32(bits), le32(int(slices.size())), le32(createResult),
                      le32(bufferInfoResult), le32(failSlice), le32(failKind), le32(failCode));
        for (const Slice& s : slices)
            put(b, cat(le32(s.pulses), le32(s.frames)));
        void* copy = std::malloc(b.size());
        std::memcpy(copy, b.data(), b.size());
        // A malloc'd copy and its size, the form SampleREX's constructor takes.
        return {copy, int(b.size())};
    }
};

// backToBack lays slices end to end; false places them on the beat grid.
std::unique_ptr<SampleREX> decode(const Loop& loop, bool backToBack = true)
{
    auto [bytes, size] = loop.file();
    return std::make_unique<SampleREX>("loop.rx2", bytes, size, backToBack);
}

const float* floats(const Sample& s) { return static_cast<const float*>(s.data); }

// Level and text of each file-layer log line, in order.
std::vector<std::pair<int, std::string>> g_log;
void captureLog(int level, const char* text) { g_log.emplace_back(level, text); }

class Rex : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        const char* old = std::getenv("ProgramFiles");
        _oldProgramFiles = old ? old : "";
        _hadProgramFiles = old != nullptr;
        // With ProgramFiles at an empty folder, defaultFolder holds no library unless a test
        // copies one there.
        setenv("ProgramFiles", _programFiles.path().c_str(), 1);
        g_log.clear();
        setFileLayerLog(&captureLog);
    }
    void TearDown() override
    {
        reset();
        setFileLayerLog(nullptr);
        if (_hadProgramFiles)
            setenv("ProgramFiles", _oldProgramFiles.c_str(), 1);
        else
            unsetenv("ProgramFiles");
    }
    // Drops the reader's use, then releases until nothing is loaded, since a test may leave
    // several uses. It also clears the folder so the next load uses the default.
    static void reset()
    {
        SampleREX::unloadLibrary();
        while (RexLibrary::isLoaded())
            RexLibrary::release();
        RexLibrary::setFolder("");
    }

    TempFolder _programFiles;
    std::string _oldProgramFiles;
    bool _hadProgramFiles = false;
};

} // namespace

TEST(DynamicLibrary, LoadsOnlyFromAnExplicitFolder)
{
    DynamicLibrary::Error error;
    auto library = DynamicLibrary::open(standIn("current"), kLibrary, &error);
    ASSERT_TRUE(library);
    EXPECT_EQ(error, DynamicLibrary::Error::None);
    EXPECT_NE(library->symbol("REXCreate"), nullptr);
    EXPECT_EQ(library->symbol("NoSuchEntry"), nullptr);

    // Relative folders and file names with a folder part give Failed; only a missing file in a
    // valid folder gives NotFound.
    EXPECT_FALSE(DynamicLibrary::open("relative/folder", kLibrary, &error));
    EXPECT_EQ(error, DynamicLibrary::Error::Failed);
    EXPECT_FALSE(DynamicLibrary::open("", "libc.so.6", &error)); // never the search path
    EXPECT_EQ(error, DynamicLibrary::Error::Failed);
    EXPECT_FALSE(DynamicLibrary::open(ZEL_REX_STANDIN_FOLDER, std::string("current/") + kLibrary, &error));
    EXPECT_EQ(error, DynamicLibrary::Error::Failed);
    EXPECT_FALSE(DynamicLibrary::open(standIn("nothing here"), kLibrary, &error));
    EXPECT_EQ(error, DynamicLibrary::Error::NotFound);
}

TEST_F(Rex, LoaderResults)
{
    TempFolder corrupt;
    corrupt.write(kLibrary, text("this is no shared library"));
    TempFolder empty;
    struct Row {
        std::string folder;
        int result;
    };
    // 1 is loaded. 102 and 104 are versions too old and too new, and an unversioned library counts
    // as too old. 101 covers missing entries, a failing initialisation and a file that is no
    // library. 103 is an empty or relative folder.
    const Row rows[] = {
        {standIn("current"), 1},     {standIn("openclose"), 1},  {standIn("testing"), 1},
        {standIn("old"), 102},       {standIn("new"), 104},      {standIn("unversioned"), 102},
        {standIn("incomplete"), 101}, {standIn("initfails"), 101}, {corrupt.path(), 101},
        {empty.path(), 103},         {"relative", 103},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        RexLibrary::setFolder(row.folder);
        EXPECT_EQ(SampleREX::loadLibrary(), row.result);
        EXPECT_EQ(RexLibrary::isLoaded(), row.result == 1);
        // A successful load holds exactly one use.
        EXPECT_EQ(RexLibrary::useCount(), row.result == 1 ? 1 : 0);
        if (row.result != 1) {
            // Rejected libraries are freed, with no entry point left behind.
            EXPECT_FALSE(mapped(row.folder + "/" + kLibrary));
            EXPECT_EQ(RexLibrary::entries().create, nullptr);
        }
        reset();
    }
}

TEST_F(Rex, TestingLibraryAndTheDefaultFolder)
{
    RexLibrary::setFolder(standIn("testing"));
    ASSERT_EQ(RexLibrary::load(), 1);
    // The file mapped from the testing folder is the Testing-named library.
    EXPECT_TRUE(mapped(standIn("testing") + "/REX Shared Library Testing.so"));
    reset();

    // With no folder set, the program-files folder is used.
    std::filesystem::create_directories(RexLibrary::defaultFolder());
    // The copy goes where defaultFolder points, under the ProgramFiles folder set in SetUp.
    std::filesystem::copy_file(standIn("current") + "/" + kLibrary, RexLibrary::defaultFolder() + "/" + kLibrary);
    EXPECT_EQ(RexLibrary::load(), 1);
}

TEST_F(Rex, UseCountKeepsTheLibraryUntilTheLastUser)
{
    StandInProbe probe("openclose");
    RexLibrary::setFolder(standIn("openclose"));
    ASSERT_EQ(SampleREX::loadLibrary(), 1);
    Counters start = probe.counters();
    // A second load only adds a use and reports 201.
    EXPECT_EQ(SampleREX::loadLibrary(), 201);
    EXPECT_EQ(RexLibrary::useCount(), 2);
    EXPECT_EQ(probe.counters().init, start.init); // initialised once per load

    RexLibrary::release();
    // Releasing one use of two leaves it loaded and uninitialises nothing.
    EXPECT_TRUE(RexLibrary::isLoaded());
    EXPECT_EQ(probe.counters().uninit, start.uninit);
    RexLibrary::release();
    EXPECT_FALSE(RexLibrary::isLoaded());
    EXPECT_EQ(probe.counters().uninit, start.uninit + 1); // "Close" stands in for the uninitialise entry
}

TEST_F(Rex, BackToBackLoop)
{
    StandInProbe probe("current");
    RexLibrary::setFolder(standIn("current"));
    Loop loop;
    loop.tempo = 98500;
    loop.bits = 24;
    loop.slices = {{0, 1000}, {15360, 500}, {2 * 15360, 800}};
    auto rex = decode(loop);
    ASSERT_STREQ(rex->errorText, "");
    EXPECT_TRUE(SampleREX::libraryLoadedFlag());
    // Loading logs one line at level 32.
    EXPECT_EQ(g_log, (std::vector<std::pair<int, std::string>>{{32, "Loaded REX dll"}}));

    EXPECT_EQ(rex->channels, 2);
    EXPECT_EQ(rex->sampleRate, 44100.0f);
    EXPECT_EQ(rex->bitDepth, 24);
    // dataFormat is 32-bit float whatever the loop's bitDepth of 24.
    EXPECT_EQ(rex->dataFormat, 32);
    EXPECT_FLOAT_EQ(rex->tempo, 98.5f);
    ASSERT_EQ(rex->frames, 2300);
    EXPECT_EQ(rex->size, 2300 * 2 * 4);
    EXPECT_EQ(rex->loopEnd, 2300);
    EXPECT_EQ(rex->loopLength, 2300);
    // markerCount counts slices; markers holds one more entry, the loop end.
    ASSERT_EQ(rex->markerCount, 3);
    const int frames[4] = {0, 1000, 1500, 2300};
    const float beats[4] = {0.0f, 1.0f, 2.0f, 4.0f};
    // Back to back, markers fall at running frame totals 0, 1000, 1500, 2300. Beats come from
    // pulses / 15360, and the end beat 4 is one 4/4 bar.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rex->markers[i].frame, frames[i]) << i;
        EXPECT_EQ(rex->markers[i].beat, beats[i]) << i;
    }
    // Slice i's frames carry 0.01 × (i + 1) on the left and its negation on the right here.
    EXPECT_EQ(floats(*rex)[0], 0.01f);
    EXPECT_EQ(floats(*rex)[1], -0.01f);
    EXPECT_EQ(floats(*rex)[2 * 999], 0.01f);
    EXPECT_EQ(floats(*rex)[2 * 1000 + 1], -0.02f);
    EXPECT_EQ(floats(*rex)[2 * 2299], 0.03f);
    EXPECT_EQ(probe.counters().handles, 0); // the handle was deleted

    // The library stays loaded for the next loop; unloading drops this reader's use.
    auto second = decode(loop);
    EXPECT_STREQ(second->errorText, "");
    g_log.clear();
    SampleREX::unloadLibrary();
    EXPECT_FALSE(SampleREX::libraryLoadedFlag());
    EXPECT_FALSE(RexLibrary::isLoaded());
    EXPECT_EQ(g_log, (std::vector<std::pair<int, std::string>>{{32, "Unloaded REX dll"}}));
}

TEST_F(Rex, EndBeatDoublesUntilItHoldsTheLastSlice)
{
    RexLibrary::setFolder(standIn("current"));
    struct Row {
        int numerator, denominator, lastPulses;
        float endBeat;
    };
    // The end starts at one bar, numerator × 4 / denominator beats, and doubles until it reaches
    // the last slice's beat. At beat 5 of 4/4 it goes 4, 8; at beat 7 of 3/4 it goes 3, 6, 12. 6/8
    // is a 3-beat bar, and 0/0 and 4/-4 read as 4/4.
    const Row rows[] = {{4, 4, 5 * 15360, 8.0f}, {4, 4, 4 * 15360, 4.0f}, {3, 4, 7 * 15360, 12.0f},
                        {6, 8, 15360, 3.0f},     {0, 0, 5 * 15360, 8.0f}, {4, -4, 9 * 15360, 16.0f}};
    for (const Row& row : rows) {
        Loop loop;
        loop.numerator = row.numerator;
        loop.denominator = row.denominator;
        loop.slices = {{0, 10}, {row.lastPulses, 10}};
        auto rex = decode(loop);
        ASSERT_STREQ(rex->errorText, "");
        EXPECT_EQ(rex->markers[2].beat, row.endBeat) << row.numerator << "/" << row.denominator;
    }
}

TEST_F(Rex, RetimedLoopFollowsTheBeatGrid)
{
    RexLibrary::setFolder(standIn("current"));
    Loop loop;
    loop.channels = 1;
    loop.tempo = 100000;
    loop.recorded = 120000; // 22050 frames per quarter note at 44.1 kHz
    loop.slices = {{0, 30000}, {15360, 20}, {2 * 15360, 100}};
    // At the recorded 120 bpm a beat is 22050 frames, so four beats make 88200 frames and slices
    // start on beats 0, 1 and 2.
    auto rex = decode(loop, false);
    ASSERT_STREQ(rex->errorText, "");
    ASSERT_EQ(rex->frames, 88200);
    EXPECT_EQ(rex->loopEnd, 88200);
    EXPECT_EQ(rex->markers[1].frame, 22050);
    EXPECT_EQ(rex->markers[2].frame, 44100);
    EXPECT_EQ(rex->markers[3].frame, 88200);
    const float* d = floats(*rex);
    // Slice 0 is cut at the next beat and faded over its last 30 frames.
    EXPECT_EQ(d[0], 0.01f);
    EXPECT_EQ(d[22050 - 31], 0.01f);
    EXPECT_FLOAT_EQ(d[22050 - 30], 0.01f);
    // Frame j from the slice's end, counting the last as 1, is scaled by j / 30: 2/30 and 1/30 on
    // the last two.
    EXPECT_FLOAT_EQ(d[22050 - 2], 0.01f * 2.0f / 30.0f);
    EXPECT_FLOAT_EQ(d[22049], 0.01f / 30.0f);
    // Slice 1 is 20 frames, no longer than the fade: not faded; then silence.
    EXPECT_EQ(d[22050], 0.02f);
    EXPECT_EQ(d[22050 + 19], 0.02f);
    EXPECT_EQ(d[22050 + 20], 0.0f);
    // Slice 2 is 100 frames, longer than the fade, so its last frame is 1/30 of 0.03; silence
    // fills the grid to 88200.
    EXPECT_FLOAT_EQ(d[44100 + 99], 0.03f / 30.0f);
    EXPECT_EQ(d[44100 + 100], 0.0f);
    EXPECT_EQ(d[88199], 0.0f);

    // A loop without any tempo cannot be re-timed: it is laid out back to back.
    loop.tempo = 0;
    loop.recorded = 0;
    auto untimed = decode(loop, false);
    ASSERT_STREQ(untimed->errorText, "");
    // 30000 + 20 + 100 = 30120 frames.
    EXPECT_EQ(untimed->frames, 30120);
    EXPECT_EQ(untimed->tempo, 0.0f);
    // Only the recorded tempo missing: the playing tempo sets the grid.
    loop.tempo = 60000;
    auto byTempo = decode(loop, false);
    // 60 bpm makes a beat 44100 frames; four beats give 176400.
    EXPECT_EQ(byTempo->frames, 4 * 44100);
}

// Slice tables a library may report for a damaged loop: far, negative and
// unordered positions, time signatures that shrink the bar to almost nothing,
// grids too large for memory. Each gives an error or a sample whose data
// holds what it claims.
TEST_F(Rex, HostileSliceTablesStayInsideTheData)
{
    RexLibrary::setFolder(standIn("current"));
    auto make = [](int rate, int recorded, int numerator, int denominator, std::vector<Slice> slices) {
        Loop loop;
        loop.channels = 1;
        loop.rate = rate;
        loop.tempo = recorded;
        loop.recorded = recorded;
        loop.numerator = numerator;
        loop.denominator = denominator;
        loop.slices = std::move(slices);
        return loop;
    };
    // Rows: an enormous rate with a huge bar, extreme pulse values, a negative position, slices in
    // reverse order, and a high rate at 0.001 bpm whose grid cannot fit.
    const Loop loops[] = {
        make(INT32_MAX, 1, 1, 1 << 30, {{INT32_MAX, 10}, {0, 10}}),
        make(44100, 120000, 1, 1 << 30, {{INT32_MIN, 10}, {INT32_MAX, 10}, {0, 10}}),
        make(44100, 120000, 4, 4, {{-4 * 15360, 100}, {0, 100}}),
        make(44100, 120000, 4, 4, {{3 * 15360, 100}, {15360, 100}, {0, 100}}),
        make(192000, 1, 4, 4, {{0, 100}, {15360, 100}}),
    };
    for (const Loop& loop : loops) {
        for (bool backToBack : {false, true}) {
            SCOPED_TRACE(testing::Message() << loop.slices[0].pulses << (backToBack ? " back to back" : " re-timed"));
            auto rex = decode(loop, backToBack);
            // A refused loop leaves no data.
            if (rex->errorText[0]) {
                EXPECT_EQ(rex->data, nullptr);
                continue;
            }
            ASSERT_NE(rex->data, nullptr);
            // Whatever is accepted, size, frames and channels agree, and reading every element
            // within that length must show only small slice values.
            EXPECT_EQ(int64_t(rex->size), int64_t(rex->frames) * rex->channels * 4);
            EXPECT_EQ(rex->loopEnd, rex->frames);
            for (int i = 0; i < rex->frames * rex->channels; ++i)
                ASSERT_LE(std::abs(floats(*rex)[i]), 0.05f) << i;
        }
    }
}

// A slice may be no longer than the whole loop at its tempo and rate, and
// the rendering scratch counts against the size cap: a tiny file that asks
// for a huge slice is refused before anything is allocated or rendered.
TEST_F(Rex, SlicesLongerThanTheLoopAreRefused)
{
    RexLibrary::setFolder(standIn("current"));
    struct Row {
        int channels;
        int frames;
        bool accepted;
    };
    // One bar of 4/4 at 120 bpm and 44100 Hz is 88200 frames.
    const Row rows[] = {
        {1, 134217727, false}, // the largest the output cap alone let through
        {2, 67108863, false},
        {1, INT32_MAX, false},
        {1, 88200 * 2, false},
        {2, 88200, true},
        {1, 88201, true},
    };
    // Two channels of one bar, or one frame past a bar, pass; twice a bar is refused in both
    // layouts.
    for (const Row& row : rows) {
        for (bool backToBack : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.channels << " x " << row.frames << (backToBack ? " back to back" : ""));
            Loop loop;
            loop.channels = row.channels;
            loop.slices = {{0, row.frames}};
            auto rex = decode(loop, backToBack);
            if (row.accepted) {
                EXPECT_STREQ(rex->errorText, "");
                EXPECT_NE(rex->data, nullptr);
            } else {
                EXPECT_STRNE(rex->errorText, "");
                EXPECT_EQ(rex->data, nullptr);
            }
        }
    }
}

TEST_F(Rex, Failures)
{
    StandInProbe probe("current");
    RexLibrary::setFolder(standIn("current"));
    struct Row {
        const char* name;
        Loop loop;
        const char* error;
    };
    Loop none;
    Loop corrupt = none;
    corrupt.slices = {{0, 10}};
    corrupt.createResult = 106;
    corrupt.bufferInfoResult = 106;
    Loop tooNew = corrupt;
    tooNew.createResult = tooNew.bufferInfoResult = 107;
    Loop noHandle = corrupt;
    noHandle.createResult = 108;
    // Creation fails but buffer information succeeds: no handle is made, and the text is the
    // no-slices one rather than 108's.
    noHandle.bufferInfoResult = 1;
    Loop sliceFails;
    sliceFails.slices = {{0, 10}, {100, 10}};
    sliceFails.failSlice = 1;
    sliceFails.failKind = 1;
    sliceFails.failCode = 105;
    Loop renderFails = sliceFails;
    renderFails.failKind = 2;
    renderFails.failCode = 300;
    Loop badChannels;
    badChannels.channels = 3;
    badChannels.slices = {{0, 10}};
    // The slice failure's code 105 maps to its own text. The render code 300 has none, so its
    // number is printed. Three channels read as a corrupt file.
    const Row rows[] = {
        {"no slices", none, "REX file has no unmuted slices to play"},
        {"corrupt", corrupt, "REX file is corrupt, or unknown format"},
        {"too new", tooNew, "REX file is too new for this REX DLL"},
        {"information without a handle", noHandle, "REX file has no unmuted slices to play"},
        {"slice information fails", sliceFails, "REX DLL is out of memory"},
        {"rendering fails", renderFails, "REX DLL used incorrectly (error 300)"},
        {"three channels", badChannels, "REX file is corrupt, or unknown format"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto rex = decode(row.loop);
        EXPECT_STREQ(rex->errorText, row.error);
        EXPECT_EQ(rex->data, nullptr);
        EXPECT_EQ(rex->frames, 0);
        // Every failure path deletes any handle it made.
        EXPECT_EQ(probe.counters().handles, 0);
    }
    // Bytes without the ZRXL tag give the corrupt-file text.
    auto garbage = std::make_unique<SampleREX>("x.rex", strdup("not a loop"), 10, true);
    EXPECT_STREQ(garbage->errorText, "REX file is corrupt, or unknown format");
}

TEST_F(Rex, WithoutTheLibraryEveryLoadFailsClearly)
{
    Loop loop;
    loop.slices = {{0, 10}};
    // With no folder set and an empty ProgramFiles folder, the text is code 103's.
    auto missing = decode(loop);
    EXPECT_STREQ(missing->errorText, "REX DLL not found. Please re-install");
    EXPECT_FALSE(SampleREX::libraryLoadedFlag());

    RexLibrary::setFolder(standIn("old"));
    EXPECT_STREQ(decode(loop)->errorText, "REX DLL is too old. Please update it");

    // Results are not cached: the next loop tries again.
    RexLibrary::setFolder(standIn("current"));
    EXPECT_STREQ(decode(loop)->errorText, "");

    // The reader believes the library loaded, but it is gone.
    RexLibrary::release();
    ASSERT_FALSE(RexLibrary::isLoaded());
    EXPECT_STREQ(decode(loop)->errorText, "REX DLL used incorrectly (error 200)");
}

TEST(SampleREXText, ErrorTexts)
{
    char text[64];
    const std::pair<int, const char*> rows[] = {
        {100, "Not enough memory to load REX DLL"}, {101, "REX DLL corrupt. Please re-install"},
        {102, "REX DLL is too old. Please update it"}, {103, "REX DLL not found. Please re-install"},
        {104, "REX DLL too new for this application"}, {105, "REX DLL is out of memory"},
        {106, "REX file is corrupt, or unknown format"}, {107, "REX file is too new for this REX DLL"},
        {108, "REX file bars/beats undefined"}, {109, "REX DLL does not support this OS"},
        {-1, "REX file has no unmuted slices to play"}, {200, "REX DLL used incorrectly (error 200)"},
    };
    // Codes 100 to 109 have fixed texts and -1 means no slices; other codes, like 200 here and 300
    // above, print their number.
    for (auto [code, expected] : rows) {
        SampleREX::errorTextFor(code, text, int(sizeof text));
        EXPECT_STREQ(text, expected);
    }
}

} // namespace rex_test
