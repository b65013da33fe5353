// HALion presets written from their layout: the header, the sample chunks
// of both layouts and the values they carry into cells and segments.
#include "ForeignPrograms.h"
#include "KontaktFixtures.h"
#include "UtilTests.h"

#include "dorvDoc/CellDoc.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"
#include "dorvDoc/TagInfo.h"

#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

namespace halionprogram_test {

using namespace fixtures;

namespace {

// Cell parameter indices that the checks below read through CellDoc::param.
enum { eDetune = 7, ePitchtrack = 9, eLoopMode = 10, eAmpLevel = 77 };

// Each test gets a 5000-frame sine WAV. sample() points every chunk at it, so a sample that is
// found yields a segment of Length 5000.
class HalionPrograms : public SamplerRegistryTest {
protected:
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        wavPath = folder.write("s.wav", sineWav(5000));
    }
    // Writes the preset bytes under the given name in the temporary folder and reads that file
    // back. ProgramWalk expects the default name's stem, "Grand Piano", as the program name.
    ref_ptr<QeltProgramDoc> read(const Bytes& preset, const std::string& name = "Grand Piano.fxp")
    {
        return readHalionProgram(q(folder.write(name, preset)));
    }
    // A default chunk in either layout. The tests use 4110 and 4111 and run most cases under both.
    HalionSample sample(int version = 4110) const
    {
        HalionSample s;
        s.version = version;
        s.path = wavPath;
        return s;
    }
    std::string wavPath;
};

TEST_F(HalionPrograms, SampleChunkValues)
{
    struct Case {
        const char* what;
        std::function<void(HalionSample&)> change;
        std::function<void(const CellDoc&)> check;
    };
    // These factories return one check closure per expected value, so each case row stays on a
    // single line.
    auto detune = [](float v) { return [v](const CellDoc& c) { EXPECT_FLOAT_EQ(c.param(eDetune), v); }; };
    auto level = [](float v) { return [v](const CellDoc& c) { EXPECT_FLOAT_EQ(c.param(eAmpLevel), v); }; };
    // Checks the loop as start and end (start plus length), the crossfade's left length and the
    // loop-mode parameter.
    auto loop = [](double start, double end, int xfade, float mode) {
        return [=](const CellDoc& c) {
            const SegmentDoc& s = *c.Segment();
            EXPECT_EQ(s.range(SegmentDoc::LoopRange).start, start);
            EXPECT_EQ(s.range(SegmentDoc::LoopRange).start + s.range(SegmentDoc::LoopRange).length, end);
            EXPECT_EQ(s.loopXFade().leftLength, xfade);
            EXPECT_EQ(c.param(eLoopMode), mode);
        };
    };
    // Detune is centred at 0.5: octave 6 reaches 1.0, octave 4 with fine 0.25 reaches 0.0, and a
    // NaN fine reads as no fine. Semitone 3 expects (sqrt(0.25)+1)*0.5 = 0.75. Volume 1 gives
    // level 0.5 and volume 9 gives 1.0; negative and infinite volumes give 0.
    const Case cases[] = {
        {"no shift", [](HalionSample&) {}, detune(0.5f)},
        {"octave 6", [](HalionSample& s) { s.octave = 6; }, detune(1.0f)},
        {"octave 4 fine 0.25", [](HalionSample& s) { s.octave = 4, s.fine = 0.25f; }, detune(0.0f)},
        {"fine not a number", [](HalionSample& s) { s.fine = std::nanf(""); }, detune(0.5f)},
        {"semitone 3", [](HalionSample& s) { s.semitone = 3; }, detune(float((std::sqrt(0.25) + 1) * 0.5))},
        {"volume 1", [](HalionSample&) {}, level(0.5f)},
        {"volume 9", [](HalionSample& s) { s.volume = 9; }, level(1.0f)},
        {"volume negative", [](HalionSample& s) { s.volume = -2; }, level(0.0f)},
        {"volume infinite", [](HalionSample& s) { s.volume = HUGE_VAL; }, level(0.0f)},
        {"pitch tracked", [](HalionSample&) {}, [](const CellDoc& c) { EXPECT_EQ(c.param(ePitchtrack), 1.0f); }},
        {"fixed pitch", [](HalionSample& s) { s.fixedPitch = 1; },
         [](const CellDoc& c) { EXPECT_EQ(c.param(ePitchtrack), 0.0f); }},
        {"slot 2 on",
         [](HalionSample& s) {
             // Slots 2 and 3 are both enabled and the check expects slot 2's points, crossfade and
             // loop mode 1, so the lower enabled slot wins.
             s.loops[1] = {100, 900, 10, false};
             s.loops[2] = {1000, 3000, 64, true};
             s.loops[3] = {2000, 2500, 8, true};
         },
         loop(1000, 3000, 64, 1.0f)},
        {"no slot on",
         [](HalionSample& s) {
             // With no slot enabled, the check still expects slot 3's start, end and crossfade,
             // but with loop mode 0.
             s.loops[0] = {100, 900, 10, false};
             s.loops[3] = {2000, 2500, 8, false};
         },
         loop(2000, 2500, 8, 0.0f)},
        {"ranges and root",
         [](HalionSample& s) { s.keyLow = 36, s.keyHigh = 48, s.velLow = 20, s.velHigh = 90, s.root = 40; },
         [](const CellDoc& c) {
             EXPECT_EQ(c.Ranges()[0].min, 36);
             EXPECT_EQ(c.Ranges()[0].max, 48);
             EXPECT_EQ(c.Ranges()[1].min, 20);
             EXPECT_EQ(c.Ranges()[1].max, 90);
             EXPECT_EQ(c.Segment()->Tags()->baseKey, 40);
             EXPECT_EQ(c.Segment()->Length(), 5000);
         }},
    };
    // Running every case under both layouts requires each value to be read identically from a 4110
    // chunk and a 4111 chunk.
    for (int version : {4110, 4111})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(version));
            HalionSample s = sample(version);
            c.change(s);
            ref_ptr<QeltProgramDoc> program = read(halionPreset({halionSampleChunk(s)}));
            ASSERT_TRUE(program);
            ASSERT_EQ(program->Cells().size(), 1u);
            c.check(*program->Cells()[0]);
        }
}

TEST_F(HalionPrograms, ProgramWalk)
{
    // The only chunk has an unknown tag and length 3. The walk steps over its bytes, makes no
    // cells and still names the program from the file name without its extension.
    ref_ptr<QeltProgramDoc> empty = read(halionPreset({cat(text("Junk"), be32(3), Bytes(3, 1))}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Name(), "Grand Piano");
    EXPECT_TRUE(empty->Cells().empty());

    // A missing file keeps its cell over an empty segment; so does a
    // Windows-style path, looked up in the preset's folder.
    HalionSample missing = sample(), windows = sample(4111);
    missing.path = folder.file("gone.wav");
    windows.path = "C:\\Samples\\s.wav";
    // An unknown chunk of length 2 sits between the two samples; if it were not skipped by its
    // length word, the second sample would not be found.
    const Bytes chunks = cat(halionSampleChunk(missing), text("Othr"), be32(2), Bytes{0, 0}, halionSampleChunk(windows));
    ref_ptr<QeltProgramDoc> program = read(halionPreset({chunks}));
    ASSERT_TRUE(program);
    ASSERT_EQ(program->Cells().size(), 2u);
    // The missing file gets a NewSegmentDoc placeholder. The Windows path resolves by file name to
    // s.wav beside the preset and so gets the real 5000-frame segment.
    EXPECT_NE(dynamic_cast<NewSegmentDoc*>(program->Cells()[0]->Segment().get()), nullptr);
    EXPECT_EQ(dynamic_cast<NewSegmentDoc*>(program->Cells()[1]->Segment().get()), nullptr);
    EXPECT_EQ(program->Cells()[1]->Segment()->Length(), 5000);

    // A chunk cut short still gives its cell, and the walk ends after it.
    HalionSample s = sample();
    s.keyLow = 10;
    Bytes whole = halionPreset({halionSampleChunk(sample()), halionSampleChunk(s)});
    // Removing the last 50 bytes cuts into the second chunk, but the key range stored earlier in
    // it still reaches the second cell.
    whole.resize(whole.size() - 50); // fixed pitch and semitone lost
    program = read(whole);
    ASSERT_TRUE(program);
    ASSERT_EQ(program->Cells().size(), 2u);
    EXPECT_EQ(program->Cells()[1]->Ranges()[0].min, 10);
    // A chunk length past the end: its cell, then nothing more.
    Bytes lying = halionPreset({halionSampleChunk(sample()), halionSampleChunk(sample())});
    // Overwrites a chunk length word with 0x7FFFFFF0, far past the file's end. The reader must
    // keep the one cell before it and stop.
    zel::storeBE32(&lying[78], 0x7FFFFFF0);
    program = read(lying);
    ASSERT_TRUE(program);
    EXPECT_EQ(program->Cells().size(), 1u);
    // A 4111 chunk shorter than its fixed part reads what lies in it.
    program = read(halionPreset({cat(text("HaSm"), be32(20), be32(4111), Bytes(16, 0))}));
    ASSERT_TRUE(program);
    EXPECT_EQ(program->Cells().size(), 1u);
}

TEST_F(HalionPrograms, NotAPreset)
{
    // Four inputs that must all read as null: byte 60 altered, byte 0 altered, the word at offset
    // 64 set to 7, and the first 66 bytes of headerPastEnd.
    Bytes noHaPa = halionPreset({});
    noHaPa[60] = 'X';
    Bytes noCcnK = halionPreset({});
    noCcnK[0] = 'X';
    const Bytes headerPastEnd = halionPreset({}, 6);
    Bytes lying = headerPastEnd;
    zel::storeBE32(&lying[64], 7);
    for (const Bytes& b : {noHaPa, noCcnK, lying, Bytes(headerPastEnd.begin(), headerPastEnd.begin() + 66)})
        EXPECT_FALSE(read(b));
    // A path that was never written must also give null.
    EXPECT_FALSE(readHalionProgram(q(folder.file("none.fxp"))));
}

} // namespace

} // namespace halionprogram_test
