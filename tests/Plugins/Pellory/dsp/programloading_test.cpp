// Program loading of a "ProSampler" part on its idle step: the
// "MultiSampleData" text, program files by type, the load gate, the part's
// reactions to its program's events and its load progress.
#include "ProgramFixtures.h"

#include "ArchiveTests.h"
#include "LoaderThread.h"
#include "PlaceholderFile.h"
#include "ProgramText.h"
#include "StreamTests.h"
#include "doctestsupport.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/SegmentDoc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace programloading_test {

namespace {

using namespace Pellory;
using namespace Pellory::test;
using samplerrig::SamplerRig;
namespace P = SamplerParameters;

// Tests in this class build sample programs in a temporary folder, hand them to a sampler part
// through its text properties or its XML, and then open the process-wide load gate for one idle
// tick before checking the installed program, the failure log and the request and load counters.
// The gate is a static flag on the part class, so every part in the process shares it, and a load
// closes it again. Because of that, each expected load needs its own open tick. SetUp and TearDown
// both close the gate so that no test starts with a gate left open by another. Notes are played
// only after the loader has been stepped to build the cells' segments.
class ProgramLoading : public fixtures::SamplerRegistryTest {
protected:
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        samplerrig::registerSamplerPart();
        fillSamplerCellDefaults();
        // Closed at the start, so an idle tick loads nothing until a test opens the gate on
        // purpose.
        ProSamplerPart::programLoadGate = false;
    }
    void TearDown() override
    {
        // Closed again here even if the test stopped with it open, because the flag outlives the
        // test.
        ProSamplerPart::programLoadGate = false;
        SamplerRegistryTest::TearDown();
    }

    static std::unique_ptr<SamplerRig> rig(const std::string& partBody = "")
    {
        // Sample rate 44100 and block size 256. partBody is extra XML for the part, as the first
        // test passes a MultiSampleData element.
        auto r = std::make_unique<SamplerRig>(44100.0f, 256, partBody);
        EXPECT_NE(r->part, nullptr);
        return r;
    }
    // One idle tick that may load.
    static void openIdle(ProSamplerPart& part)
    {
        // Opens the gate for this tick only; a part that loads closes it, so a second load needs
        // another openIdle.
        ProSamplerPart::programLoadGate = true;
        part.idle();
    }
    static void setText(ProSamplerPart& part, int32_t id, const QByteArray& text)
    {
        // Properties are raw bytes with an explicit size, so the text needs no terminator.
        part.setProperty(uint32_t(id), text.constData(), uint32_t(text.size()));
    }
    static QByteArray property(ProSamplerPart& part, int32_t id)
    {
        // getProperty reports the size through this out-parameter; the bytes are then copied into
        // the returned array.
        int32_t size = 0;
        const char* p = static_cast<const char*>(part.getProperty(uint32_t(id), &size));
        return QByteArray(p, size);
    }

    QString wav(const std::string& name, int frames = 3000)
    {
        // Writes a mono 16-bit sample file into the test folder and returns its path.
        return q(folder.write(name, fixtures::sampleFileBytes(frames, 1, 16, false, 3)));
    }
    ref_ptr<SegmentDoc> segmentOf(const QString& path)
    {
        AudioFile* file = registry().openAudioFile(path, true, true);
        EXPECT_NE(file, nullptr) << path.toStdString();
        // The whole file (start 0, length -1) becomes the segment; the file handle is released
        // right after.
        ref_ptr<SegmentDoc> s = file ? SegmentDoc::createFromAudioFile(file, 0, -1) : nullptr;
        if (file)
            registry().releaseAudioFile(file);
        return s;
    }
    // A segment whose audio was not found (a placeholder file).
    ref_ptr<SegmentDoc> placeholderSegment()
    {
        // Static, so the placeholder file type is registered once per process however many tests
        // call this; a result of 0 is taken as success.
        static const bool registered = registry().registerFileTypes(&algFileTypeAt, QByteArray()) == 0;
        EXPECT_TRUE(registered);
        AudioFile* file = registry().openAudioFile(q(folder.file("gone.wav.alg")), true, true);
        EXPECT_NE(file, nullptr);
        ref_ptr<SegmentDoc> segment(new SegmentDoc);
        if (file) {
            // Length 1000 frames at 44100 Hz, mono. No audio file exists for this name, so a cell
            // over this segment has no audio.
            file->setHeaderValue("format", "Len:1000, Freq:44100, Ch:1, SF:1, BO:0");
            EXPECT_EQ(segment->_insertRegion(0, QString::fromUtf8(file->Name()), 0, -1), 0);
            registry().releaseAudioFile(file);
        }
        return segment;
    }
    // Keys 0-63 and 64-127, each cell over a sample file.
    ref_ptr<QeltProgramDoc> twoCells(const QString& name = "Two")
    {
        ref_ptr<QeltProgramDoc> program = QeltProgramDoc::createWithDefaultDimensions();
        program->setName(name);
        for (int i = 0; i < 2; ++i) {
            ref_ptr<CellDoc> cell = program->createCell();
            // For i = 0 the key range is 0 to 63, and for i = 1 it is 64 to 127, so key 70 in the
            // first test picks the second cell.
            cell->setDimensionRange(0, 64 * i, 64 * i + 63, 0, 0);
            cell->setSegmentWithLoopAndDetune(segmentOf(wav("cell" + std::to_string(i) + ".wav")));
            program->insertCell(cell, -1);
        }
        return program;
    }
    static QByteArray textOf(const ref_ptr<QeltProgramDoc>& program)
    {
        // The text a part accepts: the program's XML, compressed at the default level (-1), then
        // base64.
        return qCompress(saveXMLtoMemory(program), -1).toBase64();
    }
    void loadSegments()
    {
        // Steps the loader a fixed four times so the cells' segments are built before notes are
        // played.
        for (int i = 0; i < 4; ++i)
            loader->work();
    }
    static std::vector<ProSamplerVoice*> voices(ProSamplerPart& part)
    {
        std::vector<ProSamplerVoice*> out;
        // Walks the part's live voices through their nextInUser links.
        for (Zel::Q2::Q2Voice* v = part.head; v; v = v->nextInUser)
            out.push_back(static_cast<ProSamplerVoice*>(v));
        return out;
    }
    static void note(ProSamplerPart& part, int32_t key)
    {
        const uint8_t m[3] = {0x90, uint8_t(key), 100};
        part.midiEvent(m, 0, 0);
    }
};

TEST_F(ProgramLoading, MultiSampleDataInPatchXmlInstallsAtTheFirstOpenIdleTick)
{
    const ref_ptr<QeltProgramDoc> built = twoCells();
    const QByteArray xml = saveXMLtoMemory(built);
    const QByteArray text = qCompress(xml, -1).toBase64();
    auto r = rig("<MultiSampleData>" + text.toStdString() + "</MultiSampleData>");
    ProSamplerPart& part = *r->part;

    part.idle(); // gate closed: the request waits
    EXPECT_FALSE(part.program());
    // Captured so the check below counts only the load made by this open tick.
    const int32_t loads = ProSamplerPart::programLoadCount;
    openIdle(part);
    ASSERT_TRUE(part.program());
    EXPECT_EQ(part.program()->Name(), "Two");
    ASSERT_EQ(part.program()->Cells().size(), 2u);
    EXPECT_FALSE(ProSamplerPart::programLoadGate); // the loading part closed it
    EXPECT_EQ(ProSamplerPart::programLoadCount, loads + 1);

    loadSegments();
    note(part, 70);
    const auto started = voices(part);
    ASSERT_EQ(started.size(), 1u);
    // Key 70 lies in the second cell's range (64 to 127).
    EXPECT_EQ(started[0]->_osc.cell(), part.program()->Cells()[1].get());

    // Property 249 answers the text it was given: the same XML.
    EXPECT_EQ(decodeProgramText(property(part, P::MultiSampleData)), xml);

    // Line breaks in the text, and "@" + text as the file name, load the same.
    const QByteArray loaded = saveXMLtoMemory(part.program());
    // Cuts the base64 text into 64-character lines ending in CRLF; the load must skip these
    // breaks.
    QByteArray broken;
    for (int i = 0; i < text.size(); i += 64)
        broken += text.mid(i, 64) + "\r\n";
    const struct {
        int32_t id;
        QByteArray text;
    } variants[] = {{P::MultiSampleData, broken}, {P::MultiSampleName, "@" + text}};
    for (const auto& v : variants) {
        SCOPED_TRACE(v.id);
        const ref_ptr<QeltProgramDoc> previous = part.program();
        setText(part, v.id, v.text);
        openIdle(part);
        ASSERT_TRUE(part.program());
        // A new program object is installed, yet its XML matches the first load.
        EXPECT_NE(part.program(), previous);
        EXPECT_EQ(saveXMLtoMemory(part.program()), loaded);
    }
}

TEST_F(ProgramLoading, GateRequestsAndFileTypes)
{
    const QByteArray first = textOf(twoCells("First"));
    const QByteArray second = textOf(twoCells("Second"));
    const QString take = q(folder.write("Piano.take1.aif", fixtures::sampleFileBytes(2000, 2, 16, true, 9)));
    // Builds a 64-byte header that is zero except for the bytes copied in at the given offsets,
    // giving files whose leading bytes mark their type.
    const auto head = [](std::initializer_list<std::pair<size_t, fixtures::Bytes>> parts) {
        fixtures::Bytes b(64, 0);
        for (const auto& [at, bytes] : parts)
            std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    const QString exs = q(folder.write("Organ.exs", head({{0, {0x01}}, {16, fixtures::text("TBOS")}})));
    const QString kontakt = q(folder.write("k.nki", head({{0, {0x12, 0x90, 0xA8, 0x7F}}})));
    fixtures::TempFolder programFiles;
    programFiles.write("Brisvale/grand.wav", fixtures::sampleFileBytes(1500, 1, 16, false, 4));
    // Paths under "C:/Program Files" resolve inside this temporary folder through the variable,
    // which is unset after the cases.
    setenv("ProgramFiles", programFiles.path().c_str(), 1);

    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, QByteArray>> requests;
        bool open;
        const char* program; // null: none
        size_t cells;
        const char* logged = nullptr;
    };
    // Expected names show the patterns: a failed load is named after the file stem (or "Sampler"
    // for text) plus ": load failed", and no request or empty data gives an empty program named
    // "Sampler".
    const Case cases[] = {
        {"a closed gate loads nothing", {{P::MultiSampleData, first}}, false, nullptr, 0},
        {"two requests load the last text", {{P::MultiSampleData, first}, {P::MultiSampleData, second}}, true,
         "Second", 2},
        {"data wins over a name", {{P::MultiSampleName, take.toUtf8()}, {P::MultiSampleData, first}}, true, "First",
         2},
        {"empty data: the empty program", {{P::MultiSampleData, ""}}, true, "Sampler", 0},
        {"no request: the empty program", {}, true, "Sampler", 0},
        {"an AIFF file: one cell named without its last suffix", {{P::MultiSampleName, take.toUtf8()}}, true,
         "Piano.take1", 1},
        {"EXS gives no program", {{P::MultiSampleName, exs.toUtf8()}}, true, "Organ: load failed", 0},
        {"Kontakt types go to the Kontakt importer", {{P::MultiSampleName, kontakt.toUtf8()}}, true,
         "k: load failed", 0},
        {"a missing file", {{P::MultiSampleName, q(folder.file("none.wav")).toUtf8()}}, true, "none: load failed",
         0},
        {"a damaged text", {{P::MultiSampleData, "AAAAAAAAAAAAAAAA"}}, true, "Sampler: load failed", 0},
        {"a Windows program-files path", {{P::MultiSampleName, "C:/Program Files/Brisvale/grand.wav"}}, true,
         "grand", 1},
        {"a step out of the program-files folder", {{P::MultiSampleName, "C:\\Program Files\\..\\grand.wav"}},
         true, "grand: load failed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = rig();
        ProSamplerPart& part = *r->part;
        for (const auto& [id, text] : c.requests)
            setText(part, id, text);
        dorvtest::FailureLog log;
        // The gate is set per case; the closed case expects no program at all, not even the empty
        // one.
        ProSamplerPart::programLoadGate = c.open;
        part.idle();
        if (!c.program) {
            EXPECT_FALSE(part.program());
            continue;
        }
        ASSERT_TRUE(part.program());
        EXPECT_EQ(part.program()->Name().toStdString(), c.program);
        EXPECT_EQ(part.program()->Cells().size(), c.cells);
        if (c.logged) {
            const auto lines = log.messages();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        }
    }
    unsetenv("ProgramFiles");
}

TEST_F(ProgramLoading, AFailedTextStaysThePatchsProgramUntilEdited)
{
    auto r = rig();
    ProSamplerPart& part = *r->part;
    // A text that does not decode to a program.
    const QByteArray damaged = "AAAAAAAAAAAAAAAAAAAA";
    setText(part, P::MultiSampleData, damaged);
    openIdle(part);
    ASSERT_TRUE(part.program());
    EXPECT_EQ(part.program()->Name(), "Sampler: load failed");
    // The property still returns the failed text, so a host saving the patch keeps the request.
    EXPECT_EQ(property(part, P::MultiSampleData), damaged); // a host save keeps it
    part.program()->setName("Edited");
    // Renaming counts as an edit; from then on the property gives a text built from the program
    // instead.
    EXPECT_NE(property(part, P::MultiSampleData), damaged);
}

TEST_F(ProgramLoading, OneLoadPerIdleTickInTheProcess)
{
    auto a = rig(), b = rig();
    const QByteArray text = textOf(twoCells());
    const int32_t requests = ProSamplerPart::programRequestCount;
    setText(*a->part, P::MultiSampleData, text);
    setText(*b->part, P::MultiSampleData, text);
    // The same text set twice while pending counts once, so the two parts add two requests in
    // total.
    setText(*b->part, P::MultiSampleData, text); // one pending change counts once
    EXPECT_EQ(ProSamplerPart::programRequestCount, requests + 2);
    const int32_t loads = ProSamplerPart::programLoadCount;
    ProSamplerPart::programLoadGate = true;
    a->part->idle();
    // Part a's load closed the gate, so b's tick finds it shut and loads nothing.
    b->part->idle();
    EXPECT_EQ(ProSamplerPart::programLoadCount, loads + 1);
    EXPECT_TRUE(a->part->program());
    EXPECT_FALSE(b->part->program());
    openIdle(*b->part);
    EXPECT_EQ(ProSamplerPart::programLoadCount, loads + 2);
    EXPECT_EQ(b->part->program()->Name(), "Two");
}

TEST_F(ProgramLoading, LoadProgressCountsCellsWithoutAudio)
{
    auto r = rig();
    ProSamplerPart& part = *r->part;
    // With no program the progress is 0. An empty program gives -1, all cells with audio give 0,
    // and two placeholder cells give 2.
    EXPECT_EQ(part.loadProgress(), 0); // no program
    ref_ptr<QeltProgramDoc> empty = QeltProgramDoc::createWithDefaultDimensions();
    part._installProgram(empty);
    EXPECT_EQ(part.loadProgress(), -1);
    ref_ptr<QeltProgramDoc> program = twoCells();
    part._installProgram(program);
    EXPECT_EQ(part.loadProgress(), 0);
    for (int i = 0; i < 2; ++i) {
        ref_ptr<CellDoc> cell = program->createCell();
        cell->setSegment(placeholderSegment());
        // Cells inserted after install are seen by the part, because it holds this same program
        // object.
        program->insertCell(cell, -1);
    }
    EXPECT_EQ(part.loadProgress(), 2);
}

TEST_F(ProgramLoading, ProgramEventsMarkWhatChanged)
{
    auto r = rig();
    ProSamplerPart& part = *r->part;
    ref_ptr<QeltProgramDoc> program = twoCells();
    part._installProgram(program);
    loadSegments();
    const ref_ptr<SegmentDoc> segment = program->Cells()[0]->Segment();
    ASSERT_TRUE(segment->MergedSegment());
    auto* stream = static_cast<StreamSegment*>(segment->MergedSegment()->streamSegment().get());
    ASSERT_NE(stream, nullptr);
    // Resets the three flags so that each case sees only the marks from its own change.
    auto clear = [&] {
        part._rebuildDimensionMap = false;
        part._programTextDirty = false;
        part._cellChangeFlags = 0;
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        uint32_t bits;
        bool rebuild, dirty;
    };
    const Case cases[] = {
        {"a cell parameter: its change bits only", [&] { program->Cells()[0]->setParam(P::Level, 0.3f); },
         P::changeMask(P::Level), false, false},
        {"a segment load state: a new map, the text stays",
         [&] { segment->notify(new SegmentLoadStateChangedEvent); }, 0, true, false},
        {"a loop range reaches the stream segment",
         [&] { segment->setRangeStartEnd(SegmentDoc::LoopRange, 100, 1000); }, 0x2000, true, true},
        {"the program's name", [&] { program->setName("Renamed"); }, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        c.change();
        // The cases show that a cell parameter sets only its change bits, a segment event rebuilds
        // the map, and loop or name changes also mark the text dirty.
        EXPECT_EQ(part.pendingChangeMask(), c.bits);
        EXPECT_EQ(part._rebuildDimensionMap.load(), c.rebuild);
        EXPECT_EQ(part._programTextDirty.load(), c.dirty);
    }
    EXPECT_EQ(wholeFrames(stream->regions().loopStart), 100);
    // 100 + 1000 = 1100, so the third argument to setRangeStartEnd is a length, not an end.
    EXPECT_EQ(wholeFrames(stream->regions().loopEnd), 1100);
    // The preload factor asks for the segments again at the next idle step.
    clear();
    program->setPreloadFactor(3.0f);
    // A new preload factor only raises a flag; the next idle step clears it and marks the merged
    // segment stale.
    EXPECT_TRUE(part._reloadSegments.load());
    part.idle();
    EXPECT_FALSE(part._reloadSegments.load());
    EXPECT_TRUE(segment->MergedSegment()->stale.load());
}

} // namespace

} // namespace programloading_test
