// The content builder, run as its own process on synthesised folders; the
// archives it writes are read back here through the sampler's registry.
#include "ArchiveTests.h"
#include "CompressedFile.h"
#include "OldQ2File.h"
#include "ProgramFileType.h"
#include "ProSamplerPartParameters.h"

#include <cstdlib>

#include "File/PathMapping.h"
#include "File/PlaceholderFile.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"
#include "zelByteOrder.h"
#include <gtest/gtest.h>

namespace mkbig_test {

using namespace fixtures;

namespace {

// 16- or 24-bit PCM WAV of integer frames.
Bytes pcmWav(const Frames& values, int bits, int rate)
{
    // Samples are written frame by frame, each frame holding one value per channel in order;
    // values[0] sets the frame count, so values must not be empty and every channel must be at
    // least that long.
    Bytes data;
    for (size_t i = 0; i < values[0].size(); ++i)
        for (const auto& c : values) {
            // The unsigned cast keeps the two's complement bits, so -2 goes out as 0xFE 0xFF in 16
            // bits, with a third byte 0xFF in 24 bits.
            const uint32_t v = uint32_t(c[i]);
            data.push_back(uint8_t(v));
            data.push_back(uint8_t(v >> 8));
            if (bits == 24)
                data.push_back(uint8_t(v >> 16));
        }
    return riff({{"fmt ", fmt(1, int(values.size()), rate, bits)}, {"data", data}});
}

// For 24 bits every value is multiplied by 97, so 1000 becomes 97000 and the data uses bits a
// 16-bit file could not hold; 16 bits leaves the frames as they are.
Frames scaled(Frames f, int bits)
{
    for (auto& c : f)
        for (int32_t& v : c)
            v = bits == 24 ? v * 97 : v;
    return f;
}

// One input file: its path under in/, its frames, bit depth and sample rate.
struct Sample {
    std::string file;
    Frames frames;
    int bits;
    int rate;
};

class ContentBuilder : public SamplerRegistryTest {
protected:
    int run(const std::string& arguments)
    {
        // Standard error is redirected to err.txt and overwritten on each run, so errorText always
        // shows the latest run's messages.
        const std::string command = std::string(MKBIG_PATH) + " " + arguments + " 2> " + folder.file("err.txt");
        // std::system returns a wait status on POSIX; WEXITSTATUS takes the exit code from it,
        // which the tests expect to be 0 on success and 1 on bad input.
        return WEXITSTATUS(std::system(command.c_str()));
    }
    std::string errorText()
    {
        const Bytes b = readFile(folder.file("err.txt"));
        return std::string(b.begin(), b.end());
    }
    void writeSamples(const std::vector<Sample>& samples)
    {
        for (const Sample& s : samples)
            folder.write("in/" + s.file, pcmWav(s.frames, s.bits, s.rate));
    }
    std::string writeMapping(const std::string& text)
    {
        return folder.write("map.tsv", Bytes(text.begin(), text.end()));
    }
    // The builder's arguments are the options, the input folder, the mapping file and the output
    // path, in that order.
    std::string args(const std::string& out, const std::string& options = "")
    {
        return options + " " + folder.file("in") + " " + folder.file("map.tsv") + " " + folder.file(out);
    }
};

TEST_F(ContentBuilder, MembersDecodeToTheSourceFramesWithTheirReleaseAppended)
{
    // C4r.wav and g4_rel.wav are release lines for the sustain lines with the same root; e4.wav
    // has none, and g4_rel.wav only covers velocities 100 to 127.
    const std::vector<Sample> samples = {
        {"C4.wav", rampFrames(1, 3000, 13), 16, 44100},
        {"C4r.wav", rampFrames(1, 500, 29), 16, 44100},
        {"e4.wav", scaled(mixedFrames(2, 2500, 16, 5), 24), 24, 48000},
        {"g4.wav", mixedFrames(2, 1200, 16, 8), 16, 48000},
        {"g4_rel.wav", rampFrames(2, 300, 3), 16, 48000},
    };
    writeSamples(samples);
    // The header comment and the blank line must be skipped without counting as mapping lines.
    writeMapping("# file\troot\tkey lo\tkey hi\tvel lo\tvel hi\trole\n\n"
                 "C4.wav\t60\t0\t62\t0\t127\tsustain\n"
                 "C4r.wav\t60\t58\t61\t0\t127\trelease\n"
                 "e4.wav\t64\t63\t65\t0\t127\tsustain\n"
                 "g4.wav\t67\t66\t127\t0\t127\tsustain\n"
                 "g4_rel.wav\t67\t66\t127\t100\t127\trelease\n");
    // Appends b to a channel by channel, giving the sustain followed by its release.
    auto joined = [](Frames a, const Frames& b) {
        for (size_t c = 0; c < a.size(); ++c)
            a[c].insert(a[c].end(), b[c].begin(), b[c].end());
        return a;
    };
    struct Expect {
        const char* asked;
        Frames frames;
        int bits;
        int rate;
    };
    // The names asked for differ in case from the inputs, so a pass shows that member lookup
    // ignores case; release files are never asked for, and c4.wav must hold 3000 + 500 = 3500
    // frames.
    const Expect expected[] = {
        {"c4.wav", joined(samples[0].frames, samples[1].frames), 16, 44100},
        {"E4.wav", samples[2].frames, 24, 48000},
        {"g4.wav", joined(samples[3].frames, samples[4].frames), 16, 48000},
    };
    // The default run must give members that open as CompressedFile, the --wav-members run members
    // that do not.
    for (const char* options : {"", "--wav-members"}) {
        SCOPED_TRACE(options);
        // An empty options string gives Brevando.big, "--wav-members" gives Brevando-wav.big.
        const std::string out = std::string("Brevando") + (*options ? "-wav" : "") + ".big";
        ASSERT_EQ(run(args(out, options)), 0) << errorText();
        EXPECT_EQ(getFileType(q(folder.file(out))), "ZelProgram");
        for (const Expect& e : expected) {
            SCOPED_TRACE(e.asked);
            AudioFile* f = registry().openAudioFile(q(folder.file(out) + "/" + e.asked), true, true);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(dynamic_cast<CompressedFile*>(f) != nullptr, !*options);
            EXPECT_EQ(f->SampleRate(), e.rate);
            EXPECT_EQ(f->Length(), int32_t(e.frames[0].size()));
            // The frames read back must equal the source exactly, so both member forms keep every
            // sample.
            EXPECT_EQ(readBack(*f, 0, f->Length(), e.bits), e.frames);
            registry().releaseAudioFile(f);
        }
        // Members start on 4096-byte boundaries; no member of a release line.
        ref_ptr<ZelFile> archive = ZelFile::open(q(folder.file(out)));
        ASSERT_TRUE(archive);
        // Only the three sustain lines become members.
        EXPECT_EQ(archive->index().size(), 3u);
        for (const auto& [name, entry] : archive->index()) {
            // The index names lack the suffix, so its length is added: a stem "C4" with ".q2ca"
            // gives 2 + 5 = 7, rounded up to 8, and offset + 12 must then be a multiple of 4096.
            const int32_t nameLength = int32_t(std::string(*options ? ".wav" : ".q2ca").size()) + int32_t(name.size());
            EXPECT_EQ((entry.offset + 4 + ((nameLength + 1) & ~1)) % 4096, 0) << name.toStdString();
        }
    }
    // Equal input, equal bytes.
    ASSERT_EQ(run(args("again.big")), 0);
    // The second run writes to another name with the same input, and its bytes must match the
    // first default run.
    EXPECT_EQ(readFile(folder.file("again.big")), readFile(folder.file("Brevando.big")));
}

// The data of the archive's first chunk of that id, or nothing.
Bytes chunkData(const Bytes& file, const char* id)
{
    // The walk starts after the 12-byte file header; each chunk has an 8-byte header of id and
    // little-endian size and is padded to even length, so a chunk of size 5 moves the walk on by
    // 14 bytes.
    for (size_t at = 12; at + 8 <= file.size();) {
        const size_t size = zel::loadLE32(&file[at + 4]);
        // A chunk whose stated size runs past the end of the file is not returned; the walk then
        // steps beyond the end and stops.
        if (std::equal(id, id + 4, file.begin() + long(at)) && at + 8 + size <= file.size())
            return Bytes(file.begin() + long(at + 8), file.begin() + long(at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return {};
}

TEST_F(ContentBuilder, TheArchiveCarriesTheProgramOfItsMembers)
{
    writeSamples({{"lo.wav", rampFrames(1, 1000, 3), 16, 44100},
                  {"hi.wav", scaled(mixedFrames(2, 800, 16, 5), 24), 24, 48000},
                  {"hi_rel.wav", scaled(rampFrames(2, 200, 7), 24), 24, 48000}});
    writeMapping("lo.wav\t48\t0\t59\t0\t127\tsustain\n"
                 "hi.wav\t72\t60\t127\t10\t100\tsustain\n"
                 "hi_rel.wav\t72\t60\t127\t0\t127\trelease\n");
    ASSERT_EQ(run(args("prog.big")), 0) << errorText();
    const Bytes packed = chunkData(readFile(folder.file("prog.big")), "zelp");
    ASSERT_FALSE(packed.empty());
    // qUncompress expects Qt's own form, a 4-byte length ahead of the compressed data.
    const QByteArray text = qUncompress(QByteArray(reinterpret_cast<const char*>(packed.data()), int(packed.size())));
    // Member paths in the program are written relative to the archive, and the absolute input
    // folder must not appear anywhere in it.
    EXPECT_TRUE(text.contains("@prg@/hi.wav"));
    EXPECT_FALSE(text.contains(QByteArray::fromStdString(folder.file("in"))));

    registry().registerFileTypes(&algFileTypeAt, "");
    ref_ptr<QeltProgramDoc> program(new QeltProgramDoc);
    ASSERT_EQ(loadXMLfromMemoryRef(program, text, "QeltProgram"), 0);
    clearPathMappings();
    // For hi the sustain is 800 frames and the release 200 from hi_rel.wav; lo has no release
    // line, so its release is 0.
    ASSERT_EQ(program->Cells().size(), 2u); // members in name order: hi, lo
    const struct {
        int32_t keyLow, keyHigh, velocityLow, velocityHigh, root, sustain, release;
    } expected[] = {{60, 127, 10, 100, 72, 800, 200}, {0, 59, 0, 127, 48, 1000, 0}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const CellDoc& cell = *program->Cells()[i];
        ASSERT_EQ(cell.Ranges().size(), 3u);
        EXPECT_EQ(cell.Ranges()[0], (DimensionRange{expected[i].keyLow, expected[i].keyHigh, 0, 0, "Key"}));
        EXPECT_EQ(cell.Ranges()[1],
                  (DimensionRange{expected[i].velocityLow, expected[i].velocityHigh, 0, 0, "Layer"}));
        ASSERT_TRUE(cell.Segment());
        const SegmentDoc& s = *cell.Segment();
        EXPECT_EQ(s.Tags()->baseKey, expected[i].root);
        // For hi, 800 + 200 = 1000 frames.
        EXPECT_EQ(s.Length(), expected[i].sustain + expected[i].release);
        EXPECT_EQ(s.range(SegmentDoc::SustainRange).length, double(expected[i].sustain));
        // The release range starts exactly where the sustain range ends.
        EXPECT_EQ(s.range(SegmentDoc::ReleaseRange).start, double(expected[i].sustain));
        EXPECT_EQ(s.range(SegmentDoc::ReleaseRange).length, double(expected[i].release));
        // The sampler's defaults, not the document's: the cell sounds as built.
        for (int32_t p = 0; p < Pellory::SamplerParameters::kZoneCount; ++p)
            EXPECT_EQ(cell.param(p), Pellory::SamplerParameters::table()[p].defaultValue) << "parameter " << p;
    }
}

TEST_F(ContentBuilder, BadInputNamesTheLineAndLeavesNoOutput)
{
    // a.wav and A2.wav are valid inputs; float.wav is a 32-bit WAV of format code 3, and dup/a.wav
    // shares the stem of a.wav.
    writeSamples({{"a.wav", rampFrames(1, 100, 1), 16, 48000}, {"A2.wav", rampFrames(1, 100, 1), 16, 48000}});
    folder.write("in/float.wav", riff({{"fmt ", fmt(3, 1, 48000, 32)}, {"data", Bytes(400, 0)}}));
    folder.write("in/dup/a.wav", pcmWav(rampFrames(1, 10, 1), 16, 48000));
    struct Case {
        const char* what;
        std::string mapping;
        const char* message;
    };
    const Case cases[] = {
        {"missing file", "a.wav\t60\t0\t127\t0\t127\tsustain\nnone.wav\t61\t0\t127\t0\t127\tsustain\n", "line 2"},
        {"float WAV", "float.wav\t60\t0\t127\t0\t127\tsustain\n", "line 1"},
        {"key above 127", "a.wav\t60\t0\t128\t0\t127\tsustain\n", "line 1"},
        {"negative velocity", "\n# c\na.wav\t60\t0\t127\t-1\t127\tsustain\n", "line 3"},
        {"reversed keys", "a.wav\t60\t70\t50\t0\t127\tsustain\n", "line 1"},
        {"duplicate stems", "a.wav\t60\t0\t60\t0\t127\tsustain\ndup/a.wav\t61\t61\t127\t0\t127\tsustain\n", "line 2"},
        {"unknown role", "a.wav\t60\t0\t127\t0\t127\tloop\n", "line 1"},
        {"unmatched release", "a.wav\t60\t0\t127\t0\t127\tsustain\nA2.wav\t60\t70\t80\t0\t127\trelease\n", "line 2"},
        {"too few fields", "a.wav\t60\t0\t127\n", "line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites map.tsv, and the same inputs serve every case.
        writeMapping(c.mapping);
        EXPECT_EQ(run(args("bad.big")), 1);
        EXPECT_NE(errorText().find(c.message), std::string::npos) << errorText();
        // Neither the output nor its .part file may be left behind after a refused run.
        EXPECT_FALSE(std::filesystem::exists(folder.file("bad.big")));
        EXPECT_FALSE(std::filesystem::exists(folder.file("bad.big.part")));
    }
}

} // namespace

} // namespace mkbig_test
