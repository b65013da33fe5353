// Talmaro programs written from their layout: the chunk walk, key zones and
// velocity layers as cells, the search for their samples, the instrument
// settings as sampler part text and the patch text around them.
#include "ForeignPrograms.h"
#include "ImportHelpers.h"
#include "KontaktFixtures.h"
#include "ProgramText.h"
#include "TalmaroFixtures.h"
#include "TalmaroProgram.h"
#include "UtilTests.h"

#include "dorvDoc/CellDoc.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"
#include "Q2EffectParameterTypes.h"
#include "modulation/zelLfo.h"
#include "zelRandom.h"
#include "dorvDoc/TagInfo.h"
#include "Doc/DocumentObject.h"
#include "File/FileContext.h"
#include "File/PlaceholderFile.h"

#include <cstring>

#include <QFileInfo>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace talmaroprogram_test {

using namespace fixtures;
namespace tf = fixtures::talmaro;

namespace {

// Reads Talmaro program files built by the talmaro fixtures and checks the program document, the
// sampler part text and the patch text. The fixture's read() writes the bytes under lib/prog and
// passes both bytes and path to readTalmaroProgram. It then copies the reader's completeness,
// program, bits, channels and bend range beside the text. withSettings and convert first put a
// 5000-frame s.wav next to the program so its one sample record resolves. The enum names the cell
// parameter indices that the checks read through param().
enum { ePitchOctave = 5, ePitchSemitone = 6, eDetune = 7, ePitchtrack = 9, eLoopMode = 10, eAmpLevel = 77, eAmpPan = 78 };

// Wraps the byte vector as it is; the size is narrowed to int because QByteArray takes an int
// length.
QByteArray qbytes(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); }

class TalmaroPrograms : public SamplerRegistryTest {
protected:
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        registry().registerFileTypes(&algFileTypeAt, "");
    }

    struct Read {
        bool complete = false;
        ref_ptr<QeltProgramDoc> program;
        std::string text;
        int bits = 0, channels = 0, bend = 0;

        // Returns 0 when there is no program, so counts can be compared even when reading produced
        // none.
        size_t cells() const { return program ? program->Cells().size() : 0; }
        // at() throws on an index past the cells instead of reading beyond them.
        const CellDoc& cell(size_t i) const { return *program->Cells().at(i); }
        bool has(const std::string& element) const { return text.find(element) != std::string::npos; }
    };

    // Programs go in lib/prog by default, the folder the tests put samples in; the sample search
    // also reaches folders below its parent lib.
    Read read(const Bytes& bytes, const std::string& name = "lib/prog/p.prg")
    {
        const std::string path = folder.write(name, bytes);
        TalmaroReader reader;
        QString text;
        // The path is passed next to the bytes because sample names are looked up from the
        // program's location.
        readTalmaroProgram(reader, qbytes(bytes), text, q(path));
        return {reader.complete, reader.program, text.toStdString(), reader.sampleBits, reader.channels,
                reader.bendRange};
    }
    // A program of one 5000-frame sample with these chunks added.
    Read withSettings(const std::vector<tf::Chunk>& extra)
    {
        folder.write("lib/prog/s.wav", sineWav(5000));
        std::vector<tf::Chunk> chunks = tf::oneSample("s.wav");
        chunks.insert(chunks.end(), extra.begin(), extra.end());
        return read(tf::file("TMin", chunks));
    }
    std::string convert(const std::vector<tf::Chunk>& chunks, const std::string& name = "lib/prog/Strings.prg")
    {
        folder.write("lib/prog/s.wav", sineWav(5000));
        // Passes only the file path, because the patch text conversion reads the file itself.
        return talmaroProgramToPatchXml(q(folder.write(name, tf::file("TMin", chunks)))).toStdString();
    }
};

TEST_F(TalmaroPrograms, ChunkWalkDecidesCompleteness)
{
    folder.write("lib/prog/s.wav", sineWav(5000));
    const Bytes whole = tf::file("TMin", tf::oneSample("s.wav"));
    Bytes short255 = whole;
    short255.resize(255);
    // A FORM length of 296 is 4 for TMsi, 8 for the chunk header and 284 body bytes. One chunk
    // declares -16 bytes and the other 400, more than the 284 that follow.
    const Bytes negativeChunk = cat(text("FORM"), be32(296), text("TMsi"), text("KeyS"), be32(-16), Bytes(284, 0));
    const Bytes overlongChunk = cat(text("FORM"), be32(296), text("TMsi"), text("KeyS"), be32(400), Bytes(284, 0));
    struct Case {
        const char* what;
        Bytes bytes;
        bool complete;
        size_t cells;
        int bits, channels;
    };
    // The form type alone sets bits and channels, even where the walk then stops: TMin gives 16/1,
    // TMsi 16/2, SSin 24/1, SSsi 24/2 and TMsd none. A form length of size - 7 runs one byte past
    // the file, since the length counts from byte 8.
    const Case cases[] = {
        {"255 bytes", short255, false, 0, 0, 0},
        {"no FORM", cat(text("RIFF"), Bytes(whole.begin() + 4, whole.end())), false, 0, 0, 0},
        {"mix file", tf::file("MixD", tf::oneSample("s.wav")), false, 0, 0, 0},
        {"unknown form", tf::file("TMss", tf::oneSample("s.wav")), false, 0, 0, 0},
        {"form length 8", tf::file("SSin", tf::oneSample("s.wav"), 8), true, 0, 24, 1},
        {"negative form length", tf::file("SSsi", tf::oneSample("s.wav"), uint32_t(-20)), true, 0, 24, 2},
        {"form beyond the file", tf::file("TMin", tf::oneSample("s.wav"), int64_t(whole.size()) - 7), false, 0, 0, 0},
        {"version without Monk", tf::file("TMin", {tf::version("Mnok"), tf::keyZones({tf::Zone{}})}), false, 0, 16, 1},
        {"negative chunk length", negativeChunk, false, 0, 16, 2},
        {"chunk beyond the form", overlongChunk, false, 0, 16, 2},
        {"whole program", whole, true, 1, 16, 1},
        {"no sample format", tf::file("TMsd", tf::oneSample("s.wav")), true, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = read(c.bytes);
        EXPECT_EQ(r.complete, c.complete);
        // Every read returns a program object, even for bytes it refuses.
        ASSERT_TRUE(r.program);
        EXPECT_EQ(r.cells(), c.cells);
        EXPECT_EQ(r.bits, c.bits);
        EXPECT_EQ(r.channels, c.channels);
    }
}

TEST_F(TalmaroPrograms, ZonesAndLayersBecomeKeyAndVelocityRanges)
{
    folder.write("lib/prog/s.wav", sineWav(5000));
    // The first zone field is the zone's top key, so the zones chain into 0..59 and 60..127. Layer
    // values 0, 8 and 12 give layers starting at velocities 0, 64 and 96, each ending one below
    // the next.
    tf::Zone low{59, 0, {tf::Layer{}}};
    tf::Zone high{127, 0, {tf::Layer{0, 0}, tf::Layer{0, 8}, tf::Layer{0, 12}}};
    const Read r = read(tf::file("TMin", {tf::version(), tf::fileList({"s.wav"}), tf::sampleList({{}}),
                                          tf::keyZones({low, high})}));
    ASSERT_EQ(r.cells(), 4u);
    const std::pair<int, int> keys[] = {{0, 59}, {60, 127}, {60, 127}, {60, 127}};
    const std::pair<int, int> velocities[] = {{0, 127}, {0, 63}, {64, 95}, {96, 127}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.cell(i).Ranges()[0].min, keys[i].first);
        EXPECT_EQ(r.cell(i).Ranges()[0].max, keys[i].second);
        EXPECT_EQ(r.cell(i).Ranges()[1].min, velocities[i].first);
        EXPECT_EQ(r.cell(i).Ranges()[1].max, velocities[i].second);
    }
}

TEST_F(TalmaroPrograms, LayerLevelAndZonePanBecomeCellParameters)
{
    folder.write("lib/prog/s.wav", sineWav(5000));
    struct Case {
        int level, pan;
        float ampLevel, ampPan;
    };
    // Layer level 99 gives 0.5011872, level 123 gives 1 and level 0 gives 0.0290068; zone pan -99,
    // 0 and 99 gives 0, 0.5 and 1.
    const Case cases[] = {{99, 99, 0.5011872f, 1.0f}, {123, -99, 1.0f, 0.0f}, {0, 0, 0.0290068f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        tf::Layer layer;
        layer.level = c.level;
        const Read r = read(tf::file("TMin", tf::oneSample("s.wav", {}, {127, c.pan, {layer}})));
        ASSERT_EQ(r.cells(), 1u);
        EXPECT_NEAR(r.cell(0).param(eAmpLevel), c.ampLevel, 2e-6);
        EXPECT_NEAR(r.cell(0).param(eAmpPan), c.ampPan, 1e-6);
    }
}

TEST_F(TalmaroPrograms, SamplesAreFoundByNameIndexOrPlaceholder)
{
    // The name on disk holds a colon where the record name below holds a slash, and the piano file
    // sits two folders below a sibling of lib/prog.
    folder.write("lib/prog/Kick:Snare.wav", sineWav(2000));
    folder.write("lib/Piano Samples/deep/piano c3.wav", sineWav(3000));
    const int64_t minute = int64_t(60) * FileContext::instance().settings->defaultSampleRate;
    struct Case {
        const char* name;
        int64_t frames; // -1: an empty segment
    };
    // Names match regardless of case, without their extension and with surrounding spaces trimmed.
    // A name with no match gets a placeholder one minute long at the default sample rate.
    const Case cases[] = {
        {"Kick/Snare.wav", 2000},
        {"PIANO C3", 3000},
        {"  piano c3.wav ", 3000},
        {"nowhere", minute},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tf::SampleRecord record;
        record.name = "Title";
        const Read r = read(tf::file("TMin", tf::oneSample(c.name, record)));
        ASSERT_EQ(r.cells(), 1u);
        const ref_ptr<SegmentDoc>& s = r.cell(0).Segment();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->Length(), c.frames);
        // The segment title starts with the record's name whichever file was found.
        EXPECT_TRUE(s->Title().startsWith("Title")) << s->Title().toStdString();
        EXPECT_EQ(s->Tags()->baseKey, 60);
    }
}

TEST(TalmaroChunks, NamesAreMacRomanWithinTheirField)
{
    struct Case {
        Bytes bytes;
        QString name;
    };
    const Case cases[] = {
        {{3, 'a', 'b', 'c'}, "abc"},
        {{4, 0x8A, 0xC6, 0xF0, 'x'}, QString::fromUtf8("\xC3\xA4") + QChar(0x0394) + QChar(0xE01E) + "x"},
        {{5, 'a', 0, 'b', 'c', 'd'}, "a"},
        {{9, 'a', 'b'}, "ab"},
        {{0x80, 'a'}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // name(0) reads a name whose length is the first byte. Reading stops at a zero byte, a
        // length past the data is cut to the bytes present, and no bytes give an empty name.
        const TalmaroChunk chunk(c.bytes.data(), int64_t(c.bytes.size()));
        EXPECT_EQ(chunk.name(0), c.name);
    }
}

TEST_F(TalmaroPrograms, FolderLinksAreIndexedOnce)
{
    folder.write("lib/Samples/a/piano c3.wav", sineWav(3000));
    std::filesystem::create_directories(folder.file("lib/prog"));
    // A loop through the sample folder, and a second way into it.
    std::filesystem::create_directory_symlink(folder.file("lib"), folder.file("lib/Samples/a/up"));
    std::filesystem::create_directory_symlink(folder.file("lib/Samples"), folder.file("lib/prog/again"));
    const Read r = read(tf::file("TMin", tf::oneSample("PIANO C3")));
    ASSERT_EQ(r.cells(), 1u);
    EXPECT_EQ(r.cell(0).Segment()->Length(), 3000);
}

TEST_F(TalmaroPrograms, RecordsOutsideTheListsGiveEmptySegments)
{
    folder.write("lib/prog/s.wav", sineWav(5000));
    tf::SampleRecord badFile;
    badFile.fileIndex = 7;
    // Three programs: a file index of 7 against a one-name list, a layer naming sample record 9,
    // and a zone with no file or sample lists. Each still gives one cell, holding an empty
    // NewSegmentDoc.
    const std::vector<tf::Chunk> chunks[] = {
        tf::oneSample("s.wav", badFile),
        tf::oneSample("s.wav", {}, {127, 0, {tf::Layer{9}}}),
        {tf::version(), tf::keyZones({tf::Zone{}})},
    };
    for (const auto& c : chunks) {
        const Read r = read(tf::file("TMin", c));
        ASSERT_EQ(r.cells(), 1u);
        EXPECT_TRUE(dynamic_cast<NewSegmentDoc*>(r.cell(0).Segment().get()));
    }
}

TEST_F(TalmaroPrograms, SampleStartLengthAndLoopFlag)
{
    folder.write("lib/prog/s.wav", sineWav(5000));
    // 10000 bytes of 16-bit mono data make 5000 frames, and the loop runs from 1000 to 3000
    // inclusive, 2001 frames long.
    folder.write("lib/prog/loop.wav",
                 riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"smpl", smpl(60, 0, 1000, 3000)}, {"data", Bytes(10000, 0)}}));
    struct Case {
        const char* file;
        bool flag;
        double loopLength;
        float mode;
    };
    // The loop mode is on only when the record's flag is set and the file has a loop. s.wav has no
    // loop, so its loop length is 0 even with the flag set.
    const Case cases[] = {{"s.wav", true, 0.0, 0.0f}, {"loop.wav", true, 2001.0, 1.0f}, {"loop.wav", false, 2001.0, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        tf::SampleRecord record;
        record.length = 1000;
        record.loops = c.flag;
        tf::Layer layer;
        layer.start = 2; // 512 frames
        const Read r = read(tf::file("TMin", tf::oneSample(c.file, record, {127, 0, {layer}})));
        ASSERT_EQ(r.cells(), 1u);
        const SegmentDoc& s = *r.cell(0).Segment();
        EXPECT_EQ(s.range(SegmentDoc::SustainRange).start, 512.0);
        // The sustain range takes its length from the record's 1000 frames.
        EXPECT_EQ(s.range(SegmentDoc::SustainRange).length, 1000.0);
        EXPECT_NEAR(s.range(SegmentDoc::LoopRange).length, c.loopLength, 1.0);
        EXPECT_EQ(r.cell(0).param(eLoopMode), c.mode);
    }
}

TEST_F(TalmaroPrograms, GeneralSettingsTransposeEveryCellAndWriteText)
{
    for (int fineSwitch : {0, 1}) {
        SCOPED_TRACE(fineSwitch);
        tf::General g;
        // One octave and two semitones make 14 semitones; the fine value 99 adds half a semitone
        // when fineSwitch is 0 and nothing when it is 1.
        g.octaves = 1, g.semitones = 2, g.fine = 99, g.fineSwitch = fineSwitch, g.tracking = 0;
        g.pan = 198, g.filterMode = 2;
        const Read r = withSettings({tf::general(g)});
        ASSERT_EQ(r.cells(), 1u);
        double expected[3];
        // semitonesToPitchParams splits the transposition into detune, semitone and octave values
        // in that order, and each is compared with the cell's parameter.
        semitonesToPitchParams(fineSwitch == 0 ? 14.5 : 14.0, expected);
        EXPECT_FLOAT_EQ(r.cell(0).param(eDetune), float(expected[0]));
        EXPECT_FLOAT_EQ(r.cell(0).param(ePitchSemitone), float(expected[1]));
        EXPECT_FLOAT_EQ(r.cell(0).param(ePitchOctave), float(expected[2]));
        EXPECT_EQ(r.cell(0).param(ePitchtrack), 0.0f);
        // Pan 198 gives AmpPan 1, the top of its range, and filter mode 2 writes no FilterMode
        // element.
        EXPECT_TRUE(r.has("<AmpLevel>0.493484</AmpLevel>")) << r.text;
        EXPECT_TRUE(r.has("<AmpPan>1</AmpPan>"));
        EXPECT_TRUE(r.has("<Resonance>0.5</Resonance>"));
        EXPECT_TRUE(r.has("<LowKey>0</LowKey><HighKey>127</HighKey>"));
        EXPECT_FALSE(r.has("FilterMode"));
        EXPECT_EQ(r.bend, 2);
    }
    // The cutoff code 255 is 20134 Hz on the 20 Hz .. 40 kHz scale, halved.
    const Read r = withSettings({tf::general({})});
    const size_t at = r.text.find("<Cutoff>");
    ASSERT_NE(at, std::string::npos);
    // log(20134 / 20) / log(2000) is about 0.9097, so the cutoff written is about 0.4548.
    EXPECT_NEAR(std::stod(r.text.substr(at + 8)), 0.5 * std::log(20134.0 / 20.0) / std::log(2000.0), 2e-5);
    // Shorter than 60 bytes: ignored whole.
    EXPECT_TRUE(withSettings({{"GenP", Bytes(58, 0)}}).text.empty());
}

TEST_F(TalmaroPrograms, FilterModesAndInstrumentLevel)
{
    const std::pair<int, const char*> modes[] = {{0, "<FilterMode>Zone</FilterMode>"},
                                                 {1, "<FilterMode>LP6</FilterMode>"},
                                                 {4, "<FilterMode>LP24</FilterMode>"}};
    for (const auto& [mode, element] : modes) {
        tf::General g;
        g.filterMode = mode;
        EXPECT_TRUE(withSettings({tf::general(g)}).has(element)) << mode;
    }
    // This is one entry of 18 bytes. Level 99 at offset 0 and pan 99 at offset 2 give 0.5 and
    // 0.75, and the values at offsets 10 and 12 become the key range 36..96.
    const Bytes ins = cat(be32(1), be32(18), tf::values16(18, {{0, 99}, {2, 99}, {10, 36}, {12, 96}}));
    const Read r = withSettings({{"InsP", ins}});
    EXPECT_EQ(r.text, "<AmpLevel>0.5</AmpLevel><AmpPan>0.75</AmpPan><LowKey>36</LowKey><HighKey>96</HighKey>");
    // No entry: nothing.
    EXPECT_TRUE(withSettings({{"InsP", cat(be32(0), be32(18))}}).text.empty());
}

TEST_F(TalmaroPrograms, EnvelopeStagesWriteTheAmplitudeEnvelope)
{
    auto envelope = [](int stages, int decay, int sustain, int release) {
        // The header holds the stage count and a 16-byte stride. Each stage sets decay at offset
        // 2, sustain at 4, release at 8 and 99 at 14.
        Bytes b = cat(be16(stages), be16(16));
        for (int s = 0; s < stages; ++s)
            put(b, tf::values16(16, {{2, decay}, {4, sustain}, {8, release}, {14, 99}}));
        return tf::Chunk{"EnvP", b};
    };
    auto number = [](const std::string& text, const std::string& tag) {
        // Returns -1 when the element is missing, so any of the near checks below then fails.
        const size_t at = text.find("<" + tag + ">");
        return at == std::string::npos ? -1.0 : std::stod(text.substr(at + tag.size() + 2));
    };
    const Read two = withSettings({envelope(2, 50, 50, 99)});
    EXPECT_TRUE(two.has("<AmpAttack>0.505</AmpAttack><AmpAttackCurve>0,5572</AmpAttackCurve><AmpHold>0,5</AmpHold>"
                        "<AmpDecay>0.25</AmpDecay>"))
        << two.text;
    EXPECT_TRUE(two.has("<AmpReleaseCurve>0,2906</AmpReleaseCurve><AmpVelCurve>Linear</AmpVelCurve>"
                        "<AmpRedamper>Zone</AmpRedamper>"));
    // Sustain code 50 is -37.1 dB; release code 99 is 57.0 s.
    EXPECT_NEAR(number(two.text, "AmpSustain"), 0.5 * std::pow(10.0, -37.1 * 0.025), 5e-4);
    EXPECT_NEAR(number(two.text, "AmpRelease"), msToEnvelopeTime(57000.0) * 0.5 + 0.421, 5e-4);
    // sqrt(0.5) + 0.25 is about 0.9571; without stages the value is the bare 0.25.
    EXPECT_NEAR(number(two.text, "AmpVelSens"), std::sqrt(0.5) + 0.25, 1e-5);
    // Three stages: decay code 50 from the last stage.
    const Read three = withSettings({envelope(3, 50, 50, 99)});
    // With three stages the decay comes from the last stage and comes out above the 0.25 that the
    // two-stage program writes.
    EXPECT_GT(number(three.text, "AmpDecay"), 0.25);
    // No stage: codes 0, no velocity sensitivity.
    EXPECT_NEAR(number(withSettings({envelope(0, 0, 0, 0)}).text, "AmpVelSens"), 0.25, 1e-6);
}

TEST_F(TalmaroPrograms, LfoRatesTriggersFadeAndShapes)
{
    // Two 8-byte LFO records follow the header and appear as modulators 3 and 4. The first, with 2
    // at offset 4 and shape 2 at offset 6, gets a trigger and data; the second, with 1 at offset 4
    // and shape 9, gets neither. The Ramp chunk gives both a fade.
    const Bytes lfo = cat(be16(0), be16(8), tf::values16(8, {{0, 99}, {2, 50}, {4, 2}, {6, 2}}),
                          tf::values16(8, {{0, 0}, {2, 0}, {4, 1}, {6, 9}}));
    const Read r = withSettings({{"LFOP", lfo}, {"Ramp", tf::values16(6, {{4, 0}})}});
    EXPECT_TRUE(r.has("<Mod3Trig>On</Mod3Trig>"));
    EXPECT_FALSE(r.has("Mod4Trig"));
    // Shape 2 is a falling saw; shape 9 is outside the table.
    EXPECT_TRUE(r.has("<Mod3Data>0100210200010000000000000000803F0000803F000080BF</Mod3Data>")) << r.text;
    EXPECT_FALSE(r.has("Mod4Data"));
    EXPECT_TRUE(r.has("<Mod3Fade>"));
    EXPECT_TRUE(r.has("<Mod4Fade>"));
    // Rate code 99 is 11.96 Hz.
    const size_t at = r.text.find("<Mod3Rate>");
    ASSERT_NE(at, std::string::npos);
    const float value = std::stof(r.text.substr(at + 10));
    // getPlainValue maps the written value back to a rate in Hz.
    EXPECT_NEAR(Zel::Q2::RateTypes::modulatorRate().getPlainValue(value), 11.96, 0.01);
}

TEST_F(TalmaroPrograms, ShapeTableRowsAreTakenWhole)
{
    for (int row = 0; row < 8; ++row) {
        SCOPED_TRACE(row);
        const QByteArray block = talmaroLfoShape(row);
        // Byte 3 of a block holds its step count, and each step after the 8-byte header takes 8
        // bytes, a position and a value as floats.
        const int steps = uint8_t(block[3]);
        ASSERT_EQ(block.size(), 8 + 8 * steps);
        Zel::Q2::ModulatorParams m;
        // setData must take the whole block, and getData must return it byte for byte.
        EXPECT_EQ(m.setData(block.constData(), int(block.size())), steps);
        int length = 0;
        const uint8_t* data = m.getData(&length);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(data), length), block);
    }
    // Row 0: 25 steps, the second half the first one negated.
    const QByteArray sine = talmaroLfoShape(0);
    // Reads field 0 (position) or field 1 (value) of step i by copying its four bytes into a
    // float.
    auto step = [&](int i, int field) {
        float v;
        std::memcpy(&v, sine.constData() + 8 + 8 * i + 4 * field, 4);
        return v;
    };
    EXPECT_EQ(step(6, 0), 0.25f);
    EXPECT_EQ(step(6, 1), 1.0f);
    EXPECT_EQ(step(18, 0), 0.75f);
    EXPECT_EQ(step(18, 1), -1.0f);
    EXPECT_EQ(step(24, 0), 1.0f);
    // The last step's value is +0, not -0.
    EXPECT_EQ(std::signbit(step(24, 1)), false);
    // Rows run from 0 to 7, so row 8 gives an empty block.
    EXPECT_TRUE(talmaroLfoShape(8).isEmpty());
}

TEST_F(TalmaroPrograms, ModulationMatrixRows)
{
    const Bytes lfo = cat(be16(0), be16(8), tf::values16(8, {{2, 99}}), tf::values16(8, {}));
    // 17 rows with an 8-byte stride, each with source, destination and depth at offsets 2, 4 and
    // 6.
    Bytes rows = cat(be16(17), be16(8));
    put(rows, tf::values16(8, {{2, 10}, {4, 26}, {6, 99}}));
    put(rows, tf::values16(8, {{2, 0}, {4, 4}, {6, -99}}));
    put(rows, tf::values16(8, {{2, 40}, {4, 40}, {6, 0}}));
    for (int i = 3; i < 17; ++i)
        put(rows, tf::values16(8, {{2, 4}, {4, 0}, {6, 0}}));
    const Read r = withSettings({{"LFOP", lfo}, {"ModP", rows}});
    // Row 1 maps source 10 to LFO 3, destination 26 to Cutoff and depth 99 to 1. Row 2, with depth
    // -99, writes only a depth of 0, and row 3, with depth 0, writes no source or destination.
    // Rows from 4 on, with source 4, give Mod Wheel up to slot 16, and the 17th row has no slot.
    EXPECT_TRUE(r.has("<ModMatrixSource1>LFO 3</ModMatrixSource1><ModMatrixDest1>Cutoff</ModMatrixDest1>"
                      "<ModMatrixDepth1>1</ModMatrixDepth1>"))
        << r.text;
    EXPECT_TRUE(r.has("<ModMatrixDepth2>0</ModMatrixDepth2>"));
    EXPECT_FALSE(r.has("ModMatrixSource2"));
    EXPECT_FALSE(r.has("ModMatrixDest2"));
    EXPECT_FALSE(r.has("ModMatrixSource3"));
    EXPECT_FALSE(r.has("ModMatrixDest3"));
    EXPECT_TRUE(r.has("<ModMatrixSource16>Mod Wheel</ModMatrixSource16>"));
    EXPECT_FALSE(r.has("ModMatrixSource17"));
}

TEST_F(TalmaroPrograms, PatchTextHoldsThePartAndTheProgram)
{
    tf::General g;
    g.bend = -12;
    std::vector<tf::Chunk> chunks = tf::oneSample("s.wav");
    chunks.push_back(tf::general(g));
    const std::string text = convert(chunks);
    ASSERT_FALSE(text.empty());
    // rfind from position 0 checks that the text starts with this prefix; the name is the
    // program's file name with its extension.
    EXPECT_EQ(text.rfind("<?xml version='1.0'?><Q2Patch><Name>Strings.prg</Name>"
                         "<Q2Part Type='ProSampler' Name='Strings.prg'><Cutoff>",
                         0),
              0u)
        << text;
    // A bend of -12 is written as 12 both up and down.
    EXPECT_NE(text.find("</MultiSampleData></Q2Part><BendRangeUp>12</BendRangeUp><BendRangeDown>12</BendRangeDown>"
                        "</Q2Patch>"),
              std::string::npos);
    // The offset 17 skips the opening <MultiSampleData> tag.
    const size_t from = text.find("<MultiSampleData>") + 17;
    const QByteArray xml =
        decodeProgramText(QByteArray::fromStdString(text.substr(from, text.find("</MultiSampleData>") - from)));
    ref_ptr<QeltProgramDoc> program(new QeltProgramDoc);
    // The decoded block is a QeltProgram XML document that loads back with the same name and one
    // cell.
    ASSERT_EQ(loadXMLfromMemoryRef(program, xml, "QeltProgram"), 0);
    EXPECT_EQ(program->Name(), "Strings.prg");
    EXPECT_EQ(program->Cells().size(), 1u);

    // Names that mean something in XML are escaped.
    const std::string odd = convert(tf::oneSample("s.wav"), "lib/prog/Bob's <Keys>.prg");
    EXPECT_NE(odd.find("<Name>Bob&apos;s &lt;Keys&gt;.prg</Name>"), std::string::npos) << odd;
    // No sample format, or an incomplete file: no text.
    folder.write("lib/prog/s.wav", sineWav(5000));
    // A TMsd form, which has no sample format, a MixD form and a missing file all give empty text.
    EXPECT_TRUE(talmaroProgramToPatchXml(q(folder.write("lib/prog/d.prg", tf::file("TMsd", tf::oneSample("s.wav")))))
                    .isEmpty());
    EXPECT_TRUE(talmaroProgramToPatchXml(q(folder.write("lib/prog/m.prg", tf::file("MixD", {}))))
                    .isEmpty());
    EXPECT_TRUE(talmaroProgramToPatchXml(q(folder.file("lib/prog/none.prg"))).isEmpty());
}

// A zero stride with a huge count repeats one record: only the first is read
// (the lists grew until memory ran out).
TEST_F(TalmaroPrograms, ListsWithAZeroStrideReadOneRecord)
{
    folder.write("lib/prog/s.wav", sineWav(5000));
    std::vector<tf::Chunk> chunks = tf::oneSample("s.wav");
    for (tf::Chunk& c : chunks)
        if (c.id == "FILP" || c.id == "KeyS")
            for (size_t i = 0; i < 8; ++i)
                c.body[i] = (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})[i];
    const Bytes bytes = tf::file("TMin", chunks);
    TalmaroReader reader;
    QString text;
    readTalmaroProgram(reader, qbytes(bytes), text, q(folder.write("lib/prog/p.prg", bytes)));
    // Only one file name and one sample record are kept.
    EXPECT_EQ(reader.fileNames.size(), 1u);
    EXPECT_EQ(reader.samples.size(), 1u);
}

TEST_F(TalmaroPrograms, DamagedFilesGiveNoTextOrAcceptedText)
{
    folder.write("lib/prog/s.wav", sineWav(500));
    // The program has two layers, general settings, an envelope and a matrix, so mutations reach
    // each chunk reader.
    std::vector<tf::Chunk> chunks = tf::oneSample("s.wav", {}, {127, 0, {tf::Layer{}, tf::Layer{0, 8}}});
    chunks.push_back(tf::general({}));
    chunks.push_back({"EnvP", cat(be16(3), be16(16), Bytes(48, 0))});
    chunks.push_back({"ModP", cat(be16(2), be16(8), tf::values16(16, {{2, 10}, {4, 26}, {6, 50}}))});
    const Bytes good = tf::file("TMsi", chunks);
    // The fixed seed makes the 150 mutated files the same on every run, each written over the same
    // path.
    zel::Random15 random(55);
    for (int i = 0; i < 150; ++i) {
        const std::string path = folder.write("lib/prog/m.prg", mutateBytes(good, random));
        const QString text = talmaroProgramToPatchXml(q(path));
        // Any output is either empty or a patch that runs to its closing tag.
        EXPECT_TRUE(text.isEmpty() || text.endsWith("</Q2Patch>"));
    }
}

} // namespace

} // namespace talmaroprogram_test
