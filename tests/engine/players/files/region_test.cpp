/*
 * Checks ProToolsRegion, which mixes pieces of audio files into one float sample described by
 * text. The text is a 0x01 byte, the rate and region name, then one line per piece. Each piece
 * line gives its position, start and end frames, a filler word and, after a tab, the file's path.
 * Helpers write those descriptions and 16-bit WAV files. The tests cover channel pairing,
 * placement and overlap, the formats read, refused descriptions and regionFileName's cleaning of
 * the name.
 */
#include "FileFixtures.h"
#include "q2ProToolsRegion.h"

#include <gtest/gtest.h>

namespace region_test {

using namespace fixtures;
using namespace Zel::Q2;

namespace {

// Mono 16-bit WAV at 44100 Hz holding the given values.
Bytes wav16(const std::vector<int16_t>& values)
{
    return riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm16le(values)}});
}

std::vector<int16_t> constant(int frames, int16_t value) { return std::vector<int16_t>(size_t(frames), value); }

// First line is the 0x01 byte, rate and name; each following line is one piece.
std::string description(int rate, const std::string& name, const std::vector<std::string>& lines)
{
    std::string s = "\x01" + std::to_string(rate) + " " + name + "\n";
    for (const std::string& line : lines)
        s += line + "\n";
    return s;
}

std::string piece(int position, int start, int end, const std::string& path)
{
    return std::to_string(position) + " " + std::to_string(start) + " " + std::to_string(end) + " anything\t" + path;
}

const float* floats(const Sample& s) { return static_cast<const float*>(s.data); }

} // namespace

TEST(ProToolsRegion, LeftAndRightPiecesMakeStereo)
{
    TempFolder folder;
    // The .L and .R names put each piece on its channel.
    std::string left = folder.write("Take.L.wav", wav16(constant(44100, 16384)));
    std::string right = folder.write("Take.R.wav", wav16(constant(44100, -8192)));
    ProToolsRegion region(description(44100, "Take", {piece(0, 0, 44100, left), piece(0, 0, 44100, right)}).c_str());
    ASSERT_EQ(region.channels, 2);
    ASSERT_EQ(region.frames, 44100);
    EXPECT_EQ(region.sampleRate, 44100.0f);
    EXPECT_EQ(region.dataFormat, 32);
    EXPECT_EQ(region.bitDepth, 32);
    EXPECT_EQ(region.size, 44100 * 2 * 4);
    // 16384 / 32768 = 0.5 on the left and -8192 / 32768 = -0.25 on the right, interleaved.
    EXPECT_EQ(floats(region)[0], 0.5f);
    EXPECT_EQ(floats(region)[1], -0.25f);
    EXPECT_EQ(floats(region)[2 * 44099 + 1], -0.25f);

    // Neutral names with the same three numbers: the second takes channel 1.
    std::string a = folder.write("a.wav", wav16(constant(100, 16384)));
    std::string b = folder.write("b.wav", wav16(constant(100, 8192)));
    ProToolsRegion neutral(description(48000, "n", {piece(7, 0, 100, a), piece(7, 0, 100, b)}).c_str());
    ASSERT_EQ(neutral.channels, 2);
    EXPECT_EQ(floats(neutral)[0], 0.5f);
    EXPECT_EQ(floats(neutral)[1], 0.25f);
}

TEST(ProToolsRegion, PositionsOverlapsAndShortening)
{
    TempFolder folder;
    std::string a = folder.write("a.wav", wav16(constant(3000, 8192)));
    std::string b = folder.write("b.wav", wav16(constant(2000, 4096)));
    // The region starts at the earliest position, 1000, and ends at 6000, so it has 5000 frames
    // and index = position - 1000. a (0.25) fills 0..2999, b's first 1000 frames (0.125) fill
    // 4000..4999, and b's frames 1500..1999 land on 4500..4999 too.
    ProToolsRegion region(description(44100, "mix", {piece(1000, 0, 3000, a), piece(5000, 0, 1000, b), piece(5500, 1500, 2000, b)}).c_str());
    ASSERT_EQ(region.channels, 1);
    ASSERT_EQ(region.frames, 5000);
    EXPECT_EQ(floats(region)[0], 0.25f);
    EXPECT_EQ(floats(region)[2999], 0.25f);
    EXPECT_EQ(floats(region)[3000], 0.0f);
    EXPECT_EQ(floats(region)[4000], 0.125f);
    EXPECT_EQ(floats(region)[4500], 0.25f); // overlapping pieces add up
    EXPECT_EQ(floats(region)[4999], 0.25f);

    testing::internal::CaptureStderr();
    // b has 2000 frames but the piece asks for 1000..5000: the region keeps 4000 frames, filled
    // from b's frames 1000..1999 and silent after.
    ProToolsRegion shortened(description(44100, "short", {piece(0, 1000, 5000, b)}).c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "The number of frames given to us by ProTools exceeds the length of the file\n"
                   "Reading as much as possible\n");
    ASSERT_EQ(shortened.frames, 4000);
    EXPECT_EQ(floats(shortened)[999], 0.125f);
    EXPECT_EQ(floats(shortened)[1000], 0.0f);
}

TEST(ProToolsRegion, SampleFilesAndHeaderlessData)
{
    TempFolder folder;
    // 24-bit big-endian AIFF: 0x400000 is 0.5.
    Bytes aiffData = {0x40, 0, 0, 0xc0, 0, 0};
    std::string aiff = folder.write("x.aif", form("AIFF", {{"COMM", comm(1, 2, 24, 44100.0)}, {"SSND", ssnd(aiffData)}}));
    // Headerless big-endian: 24-bit when the file holds end × 3 bytes, else 16-bit.
    std::string raw24 = folder.write("raw24", Bytes{0x20, 0, 0, 0x10, 0, 0});
    std::string raw16 = folder.write("raw16", Bytes{0x20, 0, 0x10, 0});
    // Float data is not converted: read as headerless data from byte 0.
    std::string floatWav = folder.write("f.wav", riff({{"fmt ", fmt(3, 1, 44100, 32)}, {"data", Bytes(8, 0)}}));

    // Pieces sit at 0, 10, 20 and 30 with two frames each, so the region runs 32 frames with
    // silent gaps.
    ProToolsRegion region(description(44100, "r", {piece(0, 0, 2, aiff), piece(10, 0, 2, raw24), piece(20, 0, 2, raw16),
                                            piece(30, 0, 2, floatWav)})
                              .c_str());
    ASSERT_EQ(region.frames, 32);
    EXPECT_EQ(floats(region)[0], 0.5f);
    EXPECT_EQ(floats(region)[1], -0.5f);
    // 0x200000 / 0x800000 = 0.25 and 0x100000 / 0x800000 = 0.125; the 16-bit file gives the same
    // values as 0x2000 and 0x1000 over 0x8000.
    EXPECT_EQ(floats(region)[10], 0.25f);
    EXPECT_EQ(floats(region)[11], 0.125f);
    EXPECT_EQ(floats(region)[20], 0.25f);
    EXPECT_EQ(floats(region)[21], 0.125f);
    EXPECT_EQ(floats(region)[30], float(0x524946) / 8388608.0f); // "RIF" of "RIFF", 24-bit
}

TEST(ProToolsRegion, UnusableSpecsStayEmpty)
{
    TempFolder folder;
    std::string a = folder.write("a.wav", wav16(constant(10, 1000)));
    const std::string descriptions[] = {
        description(32000, "low rate", {piece(0, 0, 10, a)}),
        "no leading byte",
        description(44100, "no pieces", {}),
        description(44100, "too long", {piece(0, 0, 44100 * 1000 + 1, a)}),
        description(192000, "too big for memory", {piece(0, 0, 100000000, a + ".R.wav"), piece(0, 0, 100000000, a + ".L.wav")}),
        description(44100, "missing file", {piece(0, 0, 10, folder.file("none.wav"))}),
    };
    for (const std::string& s : descriptions) {
        // Messages about each refusal go to stderr and are dropped here.
        testing::internal::CaptureStderr();
        ProToolsRegion region(s.c_str());
        testing::internal::GetCapturedStderr();
        if (s.find("missing file") != std::string::npos) {
            // The region is there, silent: the piece that could not be read adds nothing.
            ASSERT_EQ(region.frames, 10);
            EXPECT_EQ(floats(region)[5], 0.0f);
            continue;
        }
        // Every other description gives an empty region: no frames, no data.
        EXPECT_EQ(region.frames, 0) << s;
        EXPECT_EQ(region.data, nullptr) << s;
    }

    // Pieces with ".." steps or overlong paths are skipped.
    std::string sub = folder.write("sub/b.wav", wav16(constant(10, 1000)));
    // The dotted path reaches the real a.wav through sub, yet it is refused for its .. step.
    std::string dotted = folder.path() + "/sub/../a.wav";
    ProToolsRegion region(description(44100, "r", {piece(0, 0, 10, dotted), piece(0, 0, 5, "/" + std::string(1100, 'x'))}).c_str());
    // Unlike a missing file, a skipped piece does not count toward the region's length.
    EXPECT_EQ(region.frames, 0);
}

TEST(ProToolsRegion, FileNamesFromTheRegionName)
{
    struct Row {
        const char* description;
        const char* name;
    };
    // The name is the rest of the first line, not the pieces. Separators, colons and control bytes
    // become underscores and leading dots are dropped. A name left empty, a missing name, or a
    // description without the 0x01 byte falls back to Region.
    const Row rows[] = {
        {"\x01" "44100 Guitar Take 3\n0 0 1\tx", "Guitar Take 3"},
        {"\x01" "44100 ../../etc/passwd\n", "_.._etc_passwd"},
        {"\x01" "44100 a\\b:c\x7f" "d\n", "a_b_c_d"},
        {"\x01" "44100 ...\n", "Region"},
        {"\x01" "44100\n", "Region"},
        {"plain path", "Region"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(regionFileName(row.description), row.name) << row.description;
    // Long names are cut to 200 characters.
    EXPECT_EQ(regionFileName(("\x01" "44100 " + std::string(500, 'n')).c_str()).size(), 200u);
}

} // namespace region_test
