/*
 * Tests the sample-file parser by building WAVE, RF64, Wave64, AIFF, AIFF-C and CAF images in
 * memory with fixture helpers, parsing them through SampleFile and checking the Sample it fills,
 * the audio it holds and the error text. A table of cases drives one test: each case carries its
 * bytes, the expected success flag and exact error string, an optional check callback, and the
 * deep and limit arguments forwarded to parse. Further tests cover a large file read from disk or
 * through a failing seek, a counting file that bounds reads across thousands of chunks, and the
 * SampleFileReadDataLater locator. Others cover Sample's info text, its metadata chain and its own
 * zone. A mutation loop then parses fuzzed seeds and checks after every parse what a player may
 * rely on.
 */
#include "FileFixtures.h"
#include "q2Sample.h"
#include "q2SampleFile.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelRandom.h"

#include <functional>
#include <gtest/gtest.h>

namespace sample_file_test {

using namespace fixtures;
using Zel::Q2::Sample;
using Zel::Q2::SampleFile;

namespace {

// Builds count 16-bit values from (i * step) % 30000 - 15000, so neighbours differ and a misplaced
// sample shows in a check. With step 7, i = 0 gives -15000 and i = 5999 gives 41993 % 30000 -
// 15000 = -3007. The largest product used here is 3 Mi * 13, well inside int.
std::vector<int16_t> ramp(int count, int step = 7)
{
    std::vector<int16_t> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        v[size_t(i)] = int16_t((i * step) % 30000 - 15000);
    return v;
}

// Views the parsed audio as interleaved int16 values; meaningful only when dataFormat is 16.
const int16_t* shorts(const Sample& s) { return static_cast<const int16_t*>(s.data); }
// Views the parsed audio as floats; meaningful only when dataFormat is 32, which is what integer
// 24-in-32, float and double input all arrive as.
const float* floats(const Sample& s) { return static_cast<const float*>(s.data); }

// Copies the error text into a std::string so it outlives the parser that owns it.
struct ParseResult {
    bool ok;
    std::string error;
};

// Wraps the bytes in a MemoryFile and a fresh SampleFile, passing the whole buffer length as the
// file size. Most cases keep the defaults, deep data allowed and a limit of 0; the 30-second case
// shows the limit counts seconds.
ParseResult parseBytes(Sample& sample, const Bytes& bytes, bool deep = true, float limit = 0.0f)
{
    MemoryFile file(bytes);
    SampleFile parser;
    bool ok = parser.parse(&sample, &file, file.length(), deep, limit);
    return {ok, parser.errorText()};
}

// RF64 as the common tools write it: 0xFFFFFFFF in the RIFF and 'data'
// sizes, the real sizes in 'ds64' (riffSizeAdjust lies in its RIFF size).
Bytes rf64(const Bytes& format, const Bytes& data, bool withDs64 = true, int64_t riffSizeAdjust = 0)
{
    // The ds64 body holds the 64-bit RIFF size (patched below), the real data size, a zero sample
    // count and a zero table count.
    std::vector<Chunk> chunks;
    if (withDs64)
        chunks.push_back({"ds64", cat(le64(0), le64(data.size()), le64(0), le32(0))});
    chunks.push_back({"fmt ", format});
    // The third field overrides the size written into the chunk header, so 'data' carries the
    // 0xFFFFFFFF placeholder while its body is the real bytes.
    chunks.push_back({"data", data, 0xFFFFFFFF});
    Bytes out = riff(chunks, "RF64");
    // Bytes 4..7 are the RIFF size, replaced by the 32-bit placeholder that tells a reader to look
    // in ds64.
    zel::storeLE32(&out[4], 0xFFFFFFFFu);
    if (withDs64)
        zel::storeLE64(&out[20], uint64_t(int64_t(out.size()) - 8 + riffSizeAdjust));
    return out;
}

// Each marker is a big-endian id, a 32-bit frame position and a counted name; "a" is count 1 plus
// one letter and the empty name is count 0 plus a pad byte, so both names occupy two bytes.
Bytes aiffMarkers()
{
    // Two markers: id 1 at 100 named "a", id 2 at 900 named "" (padded).
    return cat(be16(2), be16(1), be32(100), Bytes{1, 'a'}, be16(2), be32(900), Bytes{0, 0});
}

// One row of the table: ok and error are compared exactly, an empty error means no text, and check
// runs even when the parse fails, so it can inspect what a failed parse leaves behind.
struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    const char* error;
    std::function<void(const Sample&)> check;
    bool deep = true;
    float limit = 0.0f;
};

std::vector<Case> cases()
{
    std::vector<Case> t;
    // Six thousand values in two channels make the 3000 frames the first case expects.
    const auto data6000 = ramp(6000);

    t.push_back({"wave smpl loop 1000..1999",
                 riff({{"fmt ", fmt(1, 2, 44100, 16)}, {"smpl", smpl(62, 0x80000000u, 1000, 1999)},
                       {"data", pcm16le(data6000)}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.channels, 2);
                     EXPECT_EQ(s.frames, 3000);
                     EXPECT_EQ(s.dataFormat, 16);
                     // The smpl end 1999 is inclusive, so it becomes the exclusive end 2000 and
                     // the length 2000 - 1000 = 1000.
                     EXPECT_EQ(s.loopEnd, 2000);
                     EXPECT_EQ(s.loopLength, 1000);
                     // A fraction of one half read as signed: the next key, half a semitone below.
                     EXPECT_EQ(s.rootKey, 63);
                     EXPECT_FLOAT_EQ(s.fineTune, -0.5f);
                     // Index 5999 is the last interleaved value, frame 2999 of channel 1, so the
                     // whole data chunk was copied.
                     EXPECT_EQ(shorts(s)[5999], ramp(6000)[5999]);
                 }});
    // A root key at the top of the range with a negative fine tune stays put
    // (the next key would overflow).
    t.push_back({"wave smpl root key 2^31-1, fraction one half",
                 riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"smpl", smpl(0x7fffffff, 0x80000000u, 0, 9)},
                       {"data", pcm16le(ramp(10))}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.rootKey, 0x7fffffff);
                     EXPECT_FLOAT_EQ(s.fineTune, -0.5f);
                 }});
    // In a WAVE the format must precede the data; reaching 'data' with no format yet fails, unlike
    // AIFF below where SSND may precede COMM.
    t.push_back({"data before fmt", riff({{"data", pcm16le(ramp(10))}, {"fmt ", fmt(1, 1, 44100, 16)}}), false,
                 "Unknown data format", nullptr});
    // An RF64 form id with real 32-bit sizes and no ds64 is read through those sizes.
    t.push_back({"RF64 through its 32-bit sizes", riff({{"fmt ", fmt(1, 1, 48000, 16)}, {"data", pcm16le(ramp(100))}}, "RF64"),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.frames, 100);
                     EXPECT_EQ(s.sampleRate, 48000.0f);
                     EXPECT_EQ(shorts(s)[99], ramp(100)[99]);
                 }});
    // Two hundred values in two channels are 100 frames.
    t.push_back({"RF64 with its sizes in ds64", rf64(fmt(1, 2, 96000, 16), pcm16le(ramp(200))), true, "",
                 [](const Sample& s) {
                     EXPECT_EQ(s.channels, 2);
                     EXPECT_EQ(s.frames, 100);
                     EXPECT_EQ(s.sampleRate, 96000.0f);
                     EXPECT_EQ(shorts(s)[199], ramp(200)[199]);
                 }});
    // Placeholder sizes with nowhere to find the real ones are refused as corrupt.
    t.push_back({"RF64 with placeholder sizes and no ds64", rf64(fmt(1, 1, 48000, 16), pcm16le(ramp(10)), false),
                 false, "File is corrupt", nullptr});
    // The ds64 RIFF size claims 1000 bytes beyond the buffer, yet all 10 frames are read, so an
    // oversized claim is bounded by the file.
    t.push_back({"RF64 whose ds64 claims more than the file", rf64(fmt(1, 1, 48000, 16), pcm16le(ramp(10)), true, 1000),
                 true, "", [](const Sample& s) { EXPECT_EQ(s.frames, 10); }});
    // A plain RIFF with the 0xFFFFFFFF size is refused, unlike RF64, where that value sends the
    // reader to ds64.
    t.push_back({"RIFF stream with a placeholder size",
                 [] {
                     Bytes b = riff({{"fmt ", fmt(1, 1, 48000, 16)}, {"data", pcm16le(ramp(10))}});
                     zel::storeLE32(&b[4], 0xFFFFFFFFu);
                     return b;
                 }(),
                 false, "Invalid file length", nullptr});
    // The adjustment removes the form type (4), the fmt header (8) and the 16-byte fmt body,
    // leaving a RIFF size of 0.
    t.push_back({"RIFF stream with size 0", riff({{"fmt ", fmt(1, 1, 48000, 16)}}, "RIFF", -int(4 + 8 + 16)), false,
                 "Invalid file length", nullptr});
    // A FORM of a type other than AIFF or AIFC names that type in its error.
    t.push_back({"FORM of another form", form("8SVX", {{"VHDR", Bytes(20, 0)}}), false,
                 "Unsupported file type (8SVX)", nullptr});
    // The CAF data body starts with a 32-bit edit count of 0, then nine big-endian samples;
    // kCafToEnd marks the chunk as running to the end of the file.
    t.push_back({"CAF data to the end of the file",
                 caf({{"desc", cafDesc(44100.0, "lpcm", 0, 1, 16)}, {"data", cat(be32(0), pcm16be(ramp(9))), kCafToEnd}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.frames, 9);
                     EXPECT_EQ(shorts(s)[8], ramp(9)[8]);
                 }});
    // The size has its upper 32-bit word set; it is refused as larger than the file rather than
    // read as its low word of 22.
    t.push_back({"CAF size beyond 32 bits is no small chunk",
                 caf({{"desc", cafDesc(44100.0, "lpcm", 0, 1, 16)},
                      {"data", cat(be32(0), pcm16be(ramp(9))), (int64_t(1) << 32) + 22}}),
                 false, "File is corrupt", nullptr});
    // SSND before COMM is accepted, and six values in two channels give 3 frames.
    t.push_back({"AIFF with the sound before the common chunk",
                 form("AIFF", {{"SSND", ssnd(pcm16be(ramp(6)), 2)}, {"COMM", comm(2, 3, 16, 22050.0)}}), true, "",
                 [](const Sample& s) {
                     EXPECT_EQ(s.channels, 2);
                     EXPECT_EQ(s.frames, 3);
                     EXPECT_EQ(s.sampleRate, 22050.0f);
                     EXPECT_EQ(shorts(s)[5], ramp(6)[5]);
                 }});
    // Sound with no COMM fails, and the error text stays empty.
    t.push_back({"AIFF with sound and no common chunk", form("AIFF", {{"SSND", ssnd(pcm16be(ramp(6)))}}), false, "",
                 nullptr});
    // A 5-byte chunk is padded to the next 8-byte boundary in Wave64; the first and last samples
    // matching shows the data chunk was found at the padded offset.
    t.push_back({"Wave64 with an odd chunk padded to 8",
                 wave64({{"junk", Bytes(5, 0xee)}, {"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm16le(ramp(33))}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.frames, 33);
                     EXPECT_EQ(shorts(s)[0], ramp(33)[0]);
                     EXPECT_EQ(shorts(s)[32], ramp(33)[32]);
                 }});
    // CAF chunks are not padded, so the 3-byte 'free' chunk is followed directly by 'inst'. Its
    // float key 64.75 becomes root 65 with fine tune -0.25, and the mark range 10..40 gives loop
    // end 40 and length 30.
    t.push_back({"CAF with an odd chunk, not padded",
                 caf({{"desc", cafDesc(44100.0, "lpcm", 0, 1, 16)}, {"free", Bytes(3, 0xee)},
                      {"inst", be32(std::bit_cast<uint32_t>(64.75f))}, {"mark", cafMark(10, 40)},
                      {"data", cat(be32(0), pcm16be(ramp(50)))}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.frames, 50);
                     EXPECT_EQ(shorts(s)[49], ramp(50)[49]);
                     EXPECT_EQ(s.rootKey, 65);
                     EXPECT_FLOAT_EQ(s.fineTune, -0.25f);
                     EXPECT_EQ(s.loopEnd, 40);
                     EXPECT_EQ(s.loopLength, 30);
                 }});
    // A CAF format-flags value of 2 marks little-endian integers; the six 24-bit bytes are kept in
    // order and unconverted.
    t.push_back({"CAF little-endian 24-bit",
                 caf({{"desc", cafDesc(48000.0, "lpcm", 2, 1, 24)}, {"data", cat(be32(0), Bytes{1, 2, 3, 0xfd, 0xfe, 0xff})}}),
                 true, "", [](const Sample& s) {
                     const auto* b = static_cast<const uint8_t*>(s.data);
                     EXPECT_EQ(s.dataFormat, 24);
                     EXPECT_EQ(Bytes(b, b + 6), (Bytes{1, 2, 3, 0xfd, 0xfe, 0xff}));
                 }});
    // A flags value of 1, float, is refused; the message reports the 32-bit depth.
    t.push_back({"CAF float is refused", caf({{"desc", cafDesc(44100.0, "lpcm", 1, 1, 32)}}), false,
                 "Unsupported bit depth (32)", nullptr});
    // A compressed format id is refused and named in the message.
    t.push_back({"CAF compressed is refused", caf({{"desc", cafDesc(44100.0, "aac ", 0, 1, 16)}}), false,
                 "Unsupported data format (aac )", nullptr});
    // 24-bit samples left-justified in 4 bytes: 0x12345600 is 0x123456 << 8.
    t.push_back({"24-bit in 4-byte alignment read as integers",
                 riff({{"fmt ", fmt(1, 2, 44100, 24, 8)}, {"data", cat(le32(0x12345600), le32(-256), le32(0), le32(0x7fffff00))}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.dataFormat, 32);
                     EXPECT_EQ(s.bitDepth, 32);
                     EXPECT_EQ(s.frames, 2);
                     EXPECT_FLOAT_EQ(floats(s)[0], float(0x123456) / 8388608.0f);
                     // le32(-256) is 0xFFFFFF00, which shifted right by 8 as signed is -1, hence
                     // -1 / 2^23.
                     EXPECT_FLOAT_EQ(floats(s)[1], -1.0f / 8388608.0f);
                     EXPECT_FLOAT_EQ(floats(s)[3], float(0x7fffff) / 8388608.0f);
                 }});
    // Float input keeps its values except that the last one, 12.0, comes back as 0.
    t.push_back({"float data keeps its values; an out-of-range last sample becomes 0",
                 riff({{"fmt ", fmt(3, 1, 44100, 32)},
                       {"data", cat(le32(std::bit_cast<uint32_t>(0.25f)), le32(std::bit_cast<uint32_t>(-1.5f)),
                                    le32(std::bit_cast<uint32_t>(12.0f)))}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.dataFormat, 32);
                     // For float input bitDepth reads 48, the same value the deep=false case below
                     // names in its refusal.
                     EXPECT_EQ(s.bitDepth, 48);
                     EXPECT_EQ(floats(s)[0], 0.25f);
                     EXPECT_EQ(floats(s)[1], -1.5f);
                     EXPECT_EQ(floats(s)[2], 0.0f);
                 }});
    // 64-bit floats are narrowed to 32-bit floats, and 16 bytes of mono doubles are 2 frames.
    t.push_back({"double data arrives as floats",
                 riff({{"fmt ", fmt(3, 1, 44100, 64)},
                       {"data", cat(le64(std::bit_cast<uint64_t>(0.5)), le64(std::bit_cast<uint64_t>(-0.125)))}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.dataFormat, 32);
                     EXPECT_EQ(s.frames, 2);
                     EXPECT_EQ(floats(s)[1], -0.125f);
                 }});
    // Extensible with the float sub-format is float data, not integers.
    t.push_back({"extensible float",
                 riff({{"fmt ", extensibleFmt(3, 1, 44100, 32)},
                       {"data", le32(std::bit_cast<uint32_t>(0.75f))}}),
                 true, "", [](const Sample& s) { EXPECT_EQ(floats(s)[0], 0.75f); }});
    // The extensible form takes the path of the plain tag its sub-format names.
    t.push_back({"extensible 16-bit PCM", riff({{"fmt ", extensibleFmt(1, 2, 48000, 16)}, {"data", pcm16le(ramp(8))}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.channels, 2);
                     EXPECT_EQ(s.frames, 4);
                     EXPECT_EQ(shorts(s)[7], ramp(8)[7]);
                 }});
    // Each of these sub-format tags is refused, and the message carries the tag number, the same
    // as for the plain tag.
    for (const auto& [name, subTag] : std::vector<std::pair<const char*, int>>{{"extensible mu-law", 7},
                                                                              {"extensible A-law", 6},
                                                                              {"extensible ADPCM", 2}}) {
        t.push_back({name, riff({{"fmt ", extensibleFmt(subTag, 1, 8000, 8)}, {"data", Bytes(64, 0x55)}}), false,
                     subTag == 7 ? "Unsupported data format (7)"
                                 : subTag == 6 ? "Unsupported data format (6)" : "Unsupported data format (2)",
                     nullptr});
    }
    // Extensible 64-bit integers get the same refusal as the plain tag on the next row.
    t.push_back({"extensible 64-bit integers refused as the plain tag is",
                 riff({{"fmt ", extensibleFmt(1, 1, 44100, 64)}, {"data", Bytes(64, 0x7f)}}), false,
                 "Unsupported bit depth (64)", nullptr});
    t.push_back({"plain 64-bit integers", riff({{"fmt ", fmt(1, 1, 44100, 64)}, {"data", Bytes(64, 0x7f)}}), false,
                 "Unsupported bit depth (64)", nullptr});
    t.push_back({"extensible 64-bit float", riff({{"fmt ", extensibleFmt(3, 1, 44100, 64)},
                                                  {"data", le64(std::bit_cast<uint64_t>(-0.5))}}),
                 true, "", [](const Sample& s) { EXPECT_EQ(floats(s)[0], -0.5f); }});
    // The true argument gives a sub-format the parser does not accept; the message reports -2, the
    // same as when the sub-format is missing below.
    t.push_back({"extensible with a foreign sub-format",
                 riff({{"fmt ", extensibleFmt(1, 1, 44100, 16, true)}, {"data", pcm16le(ramp(4))}}), false,
                 "Unsupported data format (-2)", nullptr});
    // Tag 0xfffe with an extension size of 0 carries no sub-format.
    t.push_back({"extensible without its sub-format",
                 riff({{"fmt ", cat(fmt(0xfffe, 1, 44100, 16), le16(0))}, {"data", pcm16le(ramp(4))}}), false,
                 "Unsupported data format (-2)", nullptr});
    // With deep data not allowed, float input is refused with the bit depth 48.
    t.push_back({"deep data refused when not allowed",
                 riff({{"fmt ", fmt(3, 1, 44100, 32)}, {"data", le32(0)}}), false, "Unsupported bit depth (48)",
                 nullptr, false});
    // 8-bit WAVE bytes are unsigned and widened to 16 bits as (v - 128) * 256: 0 gives -32768, 128
    // gives 0 and 255 gives 32512.
    t.push_back({"8-bit WAVE is unsigned",
                 riff({{"fmt ", fmt(1, 1, 22050, 8)}, {"data", Bytes{0, 128, 255}}}), true, "", [](const Sample& s) {
                     EXPECT_EQ(s.dataFormat, 16);
                     EXPECT_EQ(shorts(s)[0], -32768);
                     EXPECT_EQ(shorts(s)[1], 0);
                     EXPECT_EQ(shorts(s)[2], 32512);
                 }});
    // Thirty seconds at 48 kHz are 1440000 frames; the 20-second limit keeps 960000, records the
    // other 480000 as left out and allocates 960000 * 2 bytes.
    t.push_back({"30 s at 48 kHz with the 20 s limit",
                 riff({{"fmt ", fmt(1, 1, 48000, 16)}, {"data", Bytes(48000 * 30 * 2, 0)}}), true, "",
                 [](const Sample& s) {
                     EXPECT_EQ(s.frames, 960000);
                     EXPECT_EQ(s.framesLeftOut, 480000);
                     EXPECT_EQ(s.size, 960000 * 2);
                 },
                 true, 20.0f});
    // The parse succeeds yet reports "Invalid loop end": the smpl end of 499 lies past 100 frames,
    // and the loop comes out as all 100 frames.
    t.push_back({"loop end after the last frame is clamped",
                 riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"smpl", smpl(60, 0, 10, 499)}, {"data", pcm16le(ramp(100))}}),
                 true, "Invalid loop end", [](const Sample& s) {
                     EXPECT_EQ(s.loopEnd, 100);
                     EXPECT_EQ(s.loopLength, 100);
                 }});
    // A RIFF size 4 bytes short of the body still yields all 20 frames.
    t.push_back({"size field 4 short of the body is read to its end",
                 riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm16le(ramp(20))}}, "RIFF", -4), true, "",
                 [](const Sample& s) { EXPECT_EQ(s.frames, 20); }});
    t.push_back({"LIST chunks are skipped",
                 riff({{"LIST", cat(text("INFO"), text("INAM"), le32(4), text("name"))}, {"fmt ", fmt(1, 1, 44100, 16)},
                       {"data", pcm16le(ramp(4))}}),
                 true, "", [](const Sample& s) { EXPECT_EQ(s.frames, 4); }});
    // The acid root field carries 57 with bit 0x80 set, and the check shows 57 arrives as the root
    // key. The fine tune comes from the float after the zero word, and the tempo from the last
    // float.
    t.push_back({"acid tempo and key",
                 riff({{"fmt ", fmt(1, 1, 44100, 16)},
                       {"acid", cat(le32(6), le16(0x80 | 57), le16(0), le32(std::bit_cast<uint32_t>(0.25f)), le32(8),
                                    le16(4), le16(4), le32(std::bit_cast<uint32_t>(98.5f)))},
                       {"data", pcm16le(ramp(8))}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.tempo, 98.5f);
                     EXPECT_EQ(s.rootKey, 57);
                     EXPECT_EQ(s.fineTune, 0.25f);
                 }});

    // Errors: every chunk is checked against what the file holds.
    t.push_back({"truncated data chunk",
                 [] {
                     Bytes b = riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm16le(ramp(1000))}});
                     // Removes 500 of the 2000 data bytes, so the data chunk claims more than the
                     // file holds.
                     b.resize(b.size() - 500);
                     return b;
                 }(),
                 false, "File is corrupt", nullptr});
    // The smpl header claims 100000 bytes, far past the end of the buffer.
    t.push_back({"chunk size beyond the file",
                 riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"smpl", smpl(60, 0, 0, 10), 100000}}), false,
                 "File is corrupt", nullptr});
    // 0x80000000 is negative when read as a signed 32-bit size.
    t.push_back({"negative chunk size",
                 riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm16le(ramp(4)), 0x80000000u}}), false,
                 "File is corrupt", nullptr});
    // A corrupt chunk after the data still leaves ok true and the four frames in place, while the
    // error text records the corruption.
    t.push_back({"data kept when a later chunk is corrupt",
                 riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm16le(ramp(4))}, {"junk", Bytes(4, 0), 9999}}), true,
                 "File is corrupt", [](const Sample& s) { EXPECT_EQ(s.frames, 4); }});
    t.push_back({"Wave64 header cut short",
                 [] {
                     Bytes b = wave64({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm16le(ramp(4))}});
                     // The 64-bit size sits after the 16-byte RIFF identifier in Wave64; the extra
                     // 12 bytes are too few for a 24-byte chunk header, so the loop must stop
                     // rather than read past the end.
                     zel::storeLE64(b.data() + 16, b.size() + 12); // claims 12 bytes more
                     b.resize(b.size() + 12, 0);                  // too few for another 24-byte header
                     return b;
                 }(),
                 true, "File is corrupt", [](const Sample& s) { EXPECT_EQ(s.frames, 4); }});
    // A format chunk after the data must not change what the data holds.
    t.push_back({"second fmt after the data",
                 riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm16le(ramp(4))}, {"fmt ", fmt(1, 8, 44100, 16)}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.channels, 1);
                     EXPECT_EQ(s.frames, 4);
                 }});
    // The second COMM claims 2 channels and 100000 frames; both are ignored once the sound has
    // been read.
    t.push_back({"second COMM after the sound data",
                 form("AIFF", {{"COMM", comm(1, 4, 16, 44100.0)}, {"SSND", ssnd(pcm16be(ramp(4)))},
                               {"COMM", comm(2, 100000, 16, 44100.0)}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.channels, 1);
                     EXPECT_EQ(s.frames, 4);
                 }});
    // The later desc claims 6 channels; the data stays mono with 6 frames.
    t.push_back({"second desc after the CAF data",
                 caf({{"desc", cafDesc(44100.0, "lpcm", 0, 1, 16)}, {"data", cat(be32(0), pcm16be(ramp(6)))},
                      {"desc", cafDesc(44100.0, "lpcm", 0, 6, 16)}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.channels, 1);
                     EXPECT_EQ(s.frames, 6);
                 }});
    // A 20-byte smpl chunk is shorter than its fixed fields, so the defaults stand: root key 60
    // and no loop.
    t.push_back({"short smpl chunk is skipped",
                 riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"smpl", Bytes(20, 0xff)}, {"data", pcm16le(ramp(4))}}), true,
                 "", [](const Sample& s) {
                     EXPECT_EQ(s.rootKey, 60);
                     EXPECT_EQ(s.loopLength, 0);
                 }});
    // Cut to 40 bytes, the chunk still holds the root key but not the loop record, so only the key
    // is taken.
    t.push_back({"smpl whose loop lies past the chunk",
                 riff({{"fmt ", fmt(1, 1, 44100, 16)},
                       {"smpl", [] { Bytes b = smpl(61, 0, 0, 3); b.resize(40); return b; }()},
                       {"data", pcm16le(ramp(4))}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.rootKey, 61);
                     EXPECT_EQ(s.loopLength, 0);
                 }});
    // Format chunks under 16 bytes are refused, and the message reports their actual size.
    t.push_back({"fmt shorter than 16 bytes", riff({{"fmt ", Bytes(14, 0)}, {"data", pcm16le(ramp(4))}}), false,
                 "Short format chunk (14 bytes)", nullptr});
    t.push_back({"empty fmt", riff({{"fmt ", Bytes()}, {"data", pcm16le(ramp(4))}}), false,
                 "Short format chunk (0 bytes)", nullptr});
    // Only the first four bytes differ from a big-endian WAVE, and the RIFX id is refused by name.
    t.push_back({"big-endian RIFX as libsndfile writes it", [] {
                     Bytes b = form("WAVE", {{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm16be(ramp(4))}});
                     std::memcpy(b.data(), "RIFX", 4);
                     return b;
                 }(),
                 false, "Unsupported file type (RIFX)", nullptr});
    // Format tag 2 is refused and named in the message.
    t.push_back({"unsupported format tag", riff({{"fmt ", fmt(2, 1, 44100, 4)}}), false,
                 "Unsupported data format (2)", nullptr});
    // A width of 40 bits is refused and reported in the message.
    t.push_back({"unsupported width", riff({{"fmt ", fmt(1, 1, 44100, 40)}}), false, "Unsupported bit depth (40)",
                 nullptr});
    // A RIFF holding only a 'zeli' chunk gets its own message rather than a generic refusal.
    t.push_back({"maker's own foreign chunk", riff({{"zeli", Bytes(4, 0)}}), false, "Unsupported Pellory file", nullptr});
    // Text that matches no container fails with empty error text.
    t.push_back({"not a sample file", text("hello, this is plain text"), false, "", nullptr});
    // The fourth argument sets the form type, so an 'AVI ' RIFF is refused by name.
    t.push_back({"WAVE form of another type", riff({{"fmt ", fmt(1, 1, 44100, 16)}}, "RIFF", 0, "AVI "), false,
                 "Unsupported file type (AVI )", nullptr});

    // AIFF and AIFF-C.
    t.push_back({"AIFF with sustain loop from markers",
                 form("AIFF", {{"COMM", comm(1, 1000, 16, 44100.0)},
                               {"INST", cat(Bytes{48, Bytes::value_type(int8_t(-20))}, Bytes(6, 0), be16(1), be16(1),
                                            be16(2), Bytes(6, 0))},
                               {"MARK", aiffMarkers()},
                               {"SSND", ssnd(pcm16be(ramp(1000)), 4)}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.sampleRate, 44100.0f);
                     EXPECT_EQ(s.frames, 1000);
                     EXPECT_EQ(shorts(s)[999], ramp(1000)[999]);
                     EXPECT_EQ(s.rootKey, 48);
                     EXPECT_FLOAT_EQ(s.fineTune, -0.2f);
                     EXPECT_EQ(s.loopEnd, 900);
                     EXPECT_EQ(s.loopLength, 800);
                 }});
    // Over 88200 frames at 44100 Hz, 2 seconds, the basc chunk gives 8 beats, so 4 beats a second
    // make 240 bpm. The three transient markers become markers 0 to 2; markers[3] sits at the
    // sample's end, frame 88200 and beat 8. Marker 1, at frame 22050 or 0.5 s, falls on beat 2.
    t.push_back({"AIFF beats and transient markers give tempo and marker beats",
                 form("AIFF", {{"COMM", comm(1, 88200, 16, 44100.0)},
                               {"basc", basc(8, 0, 4, 4)},
                               {"trns", trns({0, 22050, 44100})},
                               {"SSND", ssnd(Bytes(88200 * 2, 0))}}),
                 true, "", [](const Sample& s) {
                     // 8 beats over 2 s.
                     EXPECT_FLOAT_EQ(s.tempo, 240.0f);
                     ASSERT_EQ(s.markerCount, 3);
                     EXPECT_FLOAT_EQ(s.markers[1].beat, 2.0f);
                     EXPECT_EQ(s.markers[3].frame, 88200);
                     EXPECT_EQ(s.markers[3].beat, 8.0f);
                     EXPECT_EQ(s.loopEnd, 88200);
                     EXPECT_EQ(s.loopLength, 88200);
                 }});
    // A zero denominator in basc leaves the tempo at 0 rather than dividing by it.
    t.push_back({"basc with a zero denominator gives no beats",
                 form("AIFF", {{"COMM", comm(1, 100, 16, 44100.0)}, {"basc", basc(8, 0, 4, 0)},
                               {"SSND", ssnd(Bytes(200, 0))}}),
                 true, "", [](const Sample& s) { EXPECT_EQ(s.tempo, 0.0f); }});
    // When the trns markers do not fit the chunk, no markers are kept.
    t.push_back({"trns whose markers pass the chunk is skipped",
                 form("AIFF", {{"COMM", comm(1, 100, 16, 44100.0)}, {"trns", [] { Bytes b = trns({1, 2, 3}); b.resize(110); return b; }()},
                               {"SSND", ssnd(Bytes(200, 0))}}),
                 true, "", [](const Sample& s) { EXPECT_EQ(s.markerCount, 0); }});
    // COMM claims 5000 frames, but only 10 are present in SSND, and 10 is what the sample reports.
    t.push_back({"COMM frames beyond the sound data",
                 form("AIFF", {{"COMM", comm(1, 5000, 16, 44100.0)}, {"SSND", ssnd(pcm16be(ramp(10)))}}), true, "",
                 [](const Sample& s) { EXPECT_EQ(s.frames, 10); }});
    t.push_back({"AIFF-C float", form("AIFC", {{"COMM", comm(1, 1, 32, 44100.0, "fl32")}, {"SSND", ssnd(be32(std::bit_cast<uint32_t>(-0.5f)))}}),
                 true, "", [](const Sample& s) { EXPECT_EQ(floats(s)[0], -0.5f); }});
    t.push_back({"AIFF-C unknown compression", form("AIFC", {{"COMM", comm(1, 1, 16, 44100.0, "ima4")}}), false,
                 "Unsupported data format (ima4)", nullptr});
    // sowt at 32 bits is refused, and the message reports the depth as -32.
    t.push_back({"AIFF-C sowt of 32 bits", form("AIFC", {{"COMM", comm(1, 1, 32, 44100.0, "sowt")}}), false,
                 "Unsupported bit depth (-32)", nullptr});
    // An SSND offset of 1000 points past its 16-byte body; the parse fails with no error text.
    t.push_back({"SSND offset beyond its chunk",
                 form("AIFF", {{"COMM", comm(1, 4, 16, 44100.0)}, {"SSND", cat(be32(1000), be32(0), Bytes(8, 0))}}),
                 false, "", nullptr});

    // The maker's chunk: a 'PitA' record becomes metadata, other records stay.
    t.push_back({"maker chunk with a pitch curve",
                 riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm16le(ramp(300))},
                       {"Qxmo", cat(text("StPi"), le32(16), Bytes(16, 1), text("PitA"), le32(24),
                                    le32(std::bit_cast<uint32_t>(100.0f)), le32(0), le32(0), le32(0), le32(0), le32(0),
                                    be32(0))}}),
                 true, "", [](const Sample& s) {
                     auto* pitch = s.findMetadata(int32_t(zel::fourCC("PitA")));
                     ASSERT_NE(pitch, nullptr);
                     int tag = 0, size = 0;
                     const float* points = static_cast<const float*>(pitch->getData(&tag, &size));
                     EXPECT_EQ(size, 24);
                     EXPECT_EQ(points[0], 100.0f);
                     EXPECT_EQ(s.privateChunks, nullptr);
                 }});
    // The PitA record claims 1000 bytes but only 24 follow, so no metadata is made. The whole
    // 32-byte chunk body, 4 + 4 + 24, is kept as private chunk data.
    t.push_back({"maker chunk record running past the chunk",
                 riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm16le(ramp(300))},
                       {"Qxmo", cat(text("PitA"), le32(1000), Bytes(24, 0))}}),
                 true, "", [](const Sample& s) {
                     EXPECT_EQ(s.metadata, nullptr);
                     ASSERT_NE(s.privateChunks, nullptr);
                     EXPECT_EQ(s.privateChunksSize, 32);
                 }});
    return t;
}

} // namespace

// Runs every row against a fresh Sample. After a successful parse it checks the loop and size
// bounds a player reads without further tests.
TEST(SampleFile, TableOfContainersChunksAndErrors)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Sample sample("test.wav");
        ParseResult r = parseBytes(sample, c.bytes, c.deep, c.limit);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.error, c.error);
        if (c.check)
            c.check(sample);
        if (!r.ok)
            continue;
        // What a player may rely on after a successful parse.
        EXPECT_LE(0, sample.loopLength);
        EXPECT_LE(sample.loopLength, sample.loopEnd);
        EXPECT_LE(sample.loopEnd, sample.frames);
        // 16-bit data uses 2 bytes a sample, 24-bit uses 3, and anything else, the float formats,
        // uses 4.
        int bytesPerSample = sample.dataFormat == 16 ? 2 : sample.dataFormat == 24 ? 3 : 4;
        // The buffer may be larger than the audio but never smaller, so a player indexing frames *
        // channels values stays inside it.
        EXPECT_GE(sample.size, int64_t(sample.frames) * sample.channels * bytesPerSample);
    }
}

// Parses the same big-endian bytes once as NONE and once as sowt. Each sowt value must equal the
// NONE value with its bytes swapped, so 0x0102 reads as 0x0201.
TEST(SampleFile, SowtIsNoneWithSwappedBytes)
{
    const Bytes data = pcm16be({0x0102, -2, 0x7f00, 12345});
    Sample none("none.aifc");
    Sample sowt("sowt.aifc");
    ASSERT_TRUE(parseBytes(none, form("AIFC", {{"COMM", comm(2, 2, 16, 44100.0, "NONE")}, {"SSND", ssnd(data)}})).ok);
    ASSERT_TRUE(parseBytes(sowt, form("AIFC", {{"COMM", comm(2, 2, 16, 44100.0, "sowt")}, {"SSND", ssnd(data)}})).ok);
    ASSERT_EQ(none.frames, 2);
    ASSERT_EQ(sowt.frames, 2);
    for (int i = 0; i < 4; ++i) {
        uint16_t n = uint16_t(shorts(none)[i]);
        EXPECT_EQ(uint16_t(shorts(sowt)[i]), uint16_t(n >> 8 | n << 8)) << i;
    }
    // The NONE reading keeps the bytes as written, so the sowt comparison above is against the
    // true big-endian values.
    EXPECT_EQ(shorts(none)[0], 0x0102);
}

// Files of 5 MiB and more are read chunk by chunk from the file, and a
// failing seek there is an error rather than data from the wrong place.
TEST(SampleFile, LargeFilesAreReadPieceByPiece)
{
    // Three Mi 16-bit values are 6 MiB of data; in two channels they make 1.5 Mi frames.
    std::vector<int16_t> values = ramp(3 * 1024 * 1024, 13);
    Bytes bytes = riff({{"fmt ", fmt(1, 2, 44100, 16)}, {"smpl", smpl(60, 0, 100, 199)}, {"data", pcm16le(values)}});
    // Guards that the file is big enough to take the chunk-by-chunk path the test is about.
    ASSERT_GT(bytes.size(), 5u * 1048576);

    TempFolder folder;
    std::string path = folder.write("big.wav", bytes);
    std::unique_ptr<Zel::Q2::Q2File> file(Zel::Q2::Q2File_stdio::open(path.c_str(), false));
    ASSERT_TRUE(file);
    Sample sample("big.wav");
    SampleFile parser;
    ASSERT_TRUE(parser.parse(&sample, file.get(), file->length(), true, 0.0f)) << parser.errorText();
    EXPECT_EQ(sample.frames, int(values.size() / 2));
    // The smpl end of 199 is inclusive, so it becomes the exclusive end 200.
    EXPECT_EQ(sample.loopEnd, 200);
    EXPECT_EQ(shorts(sample)[values.size() - 1], values.back());
    EXPECT_EQ(shorts(sample)[1234567], values[1234567]);

    // The same bytes in memory, but with seeks from offset 100 failing.
    MemoryFile broken(bytes);
    broken.failSeekFrom = 100; // the data chunk's body lies beyond
    Sample other("big.wav");
    SampleFile second;
    EXPECT_FALSE(second.parse(&other, &broken, broken.length(), true, 0.0f));
    EXPECT_STREQ(second.errorText(), "File is corrupt");
    // The failed parse must leave no audio buffer behind.
    EXPECT_EQ(other.data, nullptr);
}

// A large file with many chunks: the chunk headers come from one buffered
// window, so the reads do not grow with the number of chunks.
TEST(SampleFile, ChunkHeadersOfLargeFilesShareOneWindow)
{
    // Counts read calls, so the test can show how many reads the parser makes.
    class CountingFile : public MemoryFile {
    public:
        using MemoryFile::MemoryFile;
        int read(void* buffer, int count) override
        {
            ++reads;
            return MemoryFile::read(buffer, count);
        }
        int reads = 0;
    };
    // Three thousand 31-byte junk chunks place the format and data far into the file, so a
    // per-chunk header read would pass the bound below many times over.
    std::vector<Chunk> chunks(3000, Chunk{"junk", Bytes(31, 0xee)});
    chunks.push_back({"fmt ", fmt(1, 1, 44100, 16)});
    const std::vector<int16_t> values = ramp(3 * 1024 * 1024, 11);
    chunks.push_back({"data", pcm16le(values)});
    CountingFile file(riff(chunks));
    ASSERT_GT(file.length(), 5 * 1048576);
    Sample sample("big.wav");
    SampleFile parser;
    ASSERT_TRUE(parser.parse(&sample, &file, file.length(), true, 0.0f)) << parser.errorText();
    EXPECT_EQ(sample.frames, int(values.size()));
    EXPECT_EQ(shorts(sample)[values.size() - 1], values.back());
    // Fewer than ten reads across more than 3000 chunks means the headers came from a shared
    // buffer.
    EXPECT_LT(file.reads, 10);
}

// A length of 0 is refused before anything is read.
TEST(SampleFile, LengthBelowOneIsInvalid)
{
    MemoryFile empty(Bytes{});
    Sample sample("empty.wav");
    SampleFile parser;
    EXPECT_FALSE(parser.parse(&sample, &empty, 0, true, 0.0f));
    EXPECT_STREQ(parser.errorText(), "Invalid file length");
}

// SampleFileReadDataLater returns false and loads no audio, yet it records where the data lies,
// its size, its byte order and its width. For the WAVE, 12 bytes of RIFF header, 8 of fmt header,
// 16 of fmt body and 8 of data header put the data at 44.
TEST(SampleFile, ReadDataLaterLocatesTheData)
{
    Bytes wav = riff({{"fmt ", fmt(1, 1, 44100, 24)}, {"data", Bytes(30, 0)}});
    MemoryFile file(wav);
    Sample probe(nullptr);
    Zel::Q2::SampleFileReadDataLater parser;
    EXPECT_FALSE(parser.parse(&probe, &file, 0, true, 0.0f));
    EXPECT_EQ(parser.dataPosition, 44);
    EXPECT_EQ(parser.dataSize, 30);
    EXPECT_FALSE(parser.dataIsBigEndian);
    EXPECT_EQ(parser.width(), 24);
    EXPECT_EQ(probe.data, nullptr);

    Bytes aiff = form("AIFF", {{"COMM", comm(1, 4, 16, 44100.0)}, {"SSND", ssnd(Bytes(8, 0), 2)}});
    MemoryFile file2(aiff);
    Zel::Q2::SampleFileReadDataLater parser2;
    parser2.parse(&probe, &file2, 0, true, 0.0f);
    EXPECT_TRUE(parser2.dataIsBigEndian);
    // Counted as 12 for FORM, 8 and 18 for COMM, 8 for the SSND header, 8 for its offset and block
    // fields, plus the offset of 2.
    EXPECT_EQ(parser2.dataPosition, 12 + 8 + 18 + 8 + 8 + 2);
    EXPECT_EQ(parser2.dataSize, 8);
}

// getInfoText takes a pointer to the caller's buffer pointer and leaves formatted text there. The
// duration counts the frames left out: (88200 + 44100) / 44100 = 3.0 seconds. A nonzero tempo is
// appended.
TEST(Sample, InfoText)
{
    Sample s("x.wav");
    s.bitDepth = 24;
    s.channels = 2;
    s.sampleRate = 44100.0f;
    s.frames = 88200;
    s.framesLeftOut = 44100;
    char* text = strdup("old");
    s.getInfoText(&text);
    EXPECT_STREQ(text, "24 bit, 2 channel, 44100 Hz, 3.0 sec (88200 frames)");
    s.tempo = 120.0f;
    s.getInfoText(&text);
    EXPECT_STREQ(text, "24 bit, 2 channel, 44100 Hz, 3.0 sec (88200 frames), 120.0 bpm");
    std::free(text);
}

// With 25600 frames, an 808-byte PitA block is not accepted while an 816-byte one is. With the
// final argument true, the words are reversed, so bytes 3f 80 become the first float, 1.0. Adding
// the same tag again keeps the first entry and leaves the chain one long. A B3ta block sets the
// tempo only the first time, so 90 does not replace 133.
TEST(Sample, ChunkDataAndMetadataChain)
{
    Sample s("x.wav");
    s.frames = 25600;
    const int32_t pitA = int32_t(zel::fourCC("PitA"));

    Bytes wrong(808, 0);
    s.addChunkData(pitA, int(wrong.size()), wrong.data(), false);
    EXPECT_EQ(s.findMetadata(pitA), nullptr);

    Bytes curve(816, 0);
    curve[0] = 0x3f; // 1.0f once the word is reversed
    curve[1] = 0x80;
    s.addChunkData(pitA, int(curve.size()), curve.data(), true);
    auto* first = s.findMetadata(pitA);
    ASSERT_NE(first, nullptr);
    int tag = 0, size = 0;
    const float* points = static_cast<const float*>(first->getData(&tag, &size));
    EXPECT_EQ(tag, pitA);
    EXPECT_EQ(size, 816);
    EXPECT_EQ(points[0], 1.0f);

    s.addChunkData(pitA, int(curve.size()), curve.data(), false);
    EXPECT_EQ(s.findMetadata(pitA), first);
    EXPECT_EQ(s.metadata->next, nullptr);

    float tempo = 133.0f;
    s.addChunkData(int32_t(zel::fourCC("B3ta")), 4, &tempo, false);
    EXPECT_EQ(s.tempo, 133.0f);
    tempo = 90.0f;
    s.addChunkData(int32_t(zel::fourCC("B3ta")), 4, &tempo, false);
    EXPECT_EQ(s.tempo, 133.0f);
}

// Any key range, even given high to low, finds the sample's own zone, which points back at the
// sample with root key 60 and unit gain.
TEST(Sample, OwnZoneAndByteSwap)
{
    Sample s("x.wav");
    Zel::Q2::SampleZone* zone = s.findZone(0, 127);
    ASSERT_EQ(zone, s.findZone(127, 0));
    EXPECT_EQ(zone->sample, &s);
    EXPECT_EQ(zone->rootKey, 60);
    EXPECT_EQ(zone->gain, 1.0f);
    EXPECT_TRUE(s.isSample);

    uint8_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Reverses the bytes within each of the 2 four-byte words in place.
    Zel::Q2::swapBytes32(words, 2);
    EXPECT_EQ(Bytes(words, words + 8), (Bytes{4, 3, 2, 1, 8, 7, 6, 5}));
}

namespace {

// What a player may read after any parse, whatever the file held.
void expectSafeSample(const Sample& s, bool ok, const std::string& error)
{
    EXPECT_LE(error.size(), 31u);
    EXPECT_GE(s.frames, 0);
    if (s.data) {
        ASSERT_TRUE(s.dataFormat == 16 || s.dataFormat == 24 || s.dataFormat == 32) << int(s.dataFormat);
        ASSERT_GT(s.channels, 0);
        const int64_t bytesPerSample = s.dataFormat / 8;
        EXPECT_GE(int64_t(s.size), int64_t(s.frames) * s.channels * bytesPerSample)
            << s.frames << " frames of " << s.channels << " channels";
    }
    if (ok) {
        EXPECT_LE(0, s.loopLength);
        EXPECT_LE(s.loopLength, s.loopEnd);
        EXPECT_LE(s.loopEnd, s.frames);
    }
    if (s.markers) {
        EXPECT_GE(s.markerCount, 1);
    }
    if (s.privateChunks) {
        EXPECT_GE(s.privateChunksSize, 0);
    }
    char* info = nullptr;
    s.getInfoText(&info);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(std::strstr(info, " bit, "), nullptr) << info;
    std::free(info);
}

// Supplies one well-formed file per container and per kind of chunk the parser reads, so mutations
// reach the WAVE, RF64, Wave64, AIFF, AIFF-C and CAF paths with their metadata chunks.
std::vector<Bytes> fuzzSeeds()
{
    const auto pcm = pcm16le(ramp(64));
    const auto pcmBE = pcm16be(ramp(64));
    // A maker chunk whose 16-byte PitA record is all zeros, ended by a zero word.
    Bytes qxmo = cat(text("StPi"), le32(16), Bytes(16, 1), text("PitA"), le32(16), Bytes(16, 0), be32(0));
    return {
        riff({{"fmt ", fmt(1, 2, 44100, 16)}, {"smpl", smpl(60, 0x40000000u, 4, 20)},
              {"acid", cat(le32(6), le16(60), le16(0), le32(0), le32(8), le16(4), le16(4), le32(std::bit_cast<uint32_t>(120.0f)))},
              {"LIST", cat(text("INFO"), text("INAM"), le32(3), text("abc"), Bytes{0})},
              {"data", pcm}, {"Qxmo", qxmo}}),
        riff({{"fmt ", fmt(3, 1, 48000, 32)}, {"data", Bytes(40, 0x3e)}}, "RF64"),
        riff({{"fmt ", fmt(1, 3, 22050, 24)}, {"data", Bytes(90, 0x11)}}),
        riff({{"fmt ", fmt(1, 1, 22050, 8)}, {"data", Bytes(33, 0x80)}}),
        riff({{"fmt ", fmt(3, 2, 96000, 64)}, {"data", Bytes(64, 0)}}),
        wave64({{"fmt ", fmt(1, 1, 44100, 16)}, {"junk", Bytes(3, 1)}, {"data", pcm}}),
        form("AIFF", {{"COMM", comm(1, 64, 16, 44100.0)},
                      {"INST", cat(Bytes{60, 0}, Bytes(6, 0), be16(1), be16(1), be16(2), Bytes(6, 0))},
                      {"MARK", aiffMarkers()}, {"basc", basc(4, 0, 4, 4)}, {"trns", trns({0, 16, 32})},
                      {"SSND", ssnd(pcmBE, 2)}}),
        form("AIFC", {{"COMM", comm(2, 32, 16, 44100.0, "sowt")}, {"SSND", ssnd(pcm)}}),
        form("AIFC", {{"COMM", comm(1, 16, 32, 44100.0, "fl32")}, {"SSND", ssnd(Bytes(64, 0x3f))}}),
        form("AIFC", {{"COMM", comm(1, 8, 64, 44100.0, "fl64")}, {"SSND", ssnd(Bytes(64, 0x3f))}}),
        caf({{"desc", cafDesc(44100.0, "lpcm", 0, 2, 16)}, {"inst", be32(std::bit_cast<uint32_t>(60.25f))},
             {"mark", cafMark(2, 30)}, {"minf", Bytes(4, 0)}, {"data", cat(be32(0), pcmBE)}}),
        caf({{"desc", cafDesc(48000.0, "lpcm", 2, 1, 24)}, {"data", cat(be32(0), Bytes(48, 7))}}),
    };
}

} // namespace

// Mutated fixtures of every container: hostile sizes, offsets, counts and
// truncations never make the reader leave its buffers or produce a sample
// whose header promises more audio than it holds.
TEST(SampleFile, MutatedFilesStaySafe)
{
    // A fixed seed makes every mutated file the same on each run, so a failure traced by seed
    // index and round can be reproduced.
    zel::Random15 random(20240613);
    const std::vector<Bytes> seeds = fuzzSeeds();
    int parsed = 0;
    for (size_t index = 0; index < seeds.size(); ++index) {
        const Bytes& seed = seeds[index];
        for (int round = 0; round < 400; ++round) {
            const Bytes b = mutateBytes(seed, random);
            SCOPED_TRACE(testing::Message() << "seed file " << index << " round " << round);
            for (bool deep : {true, false}) {
                Sample sample("fuzz.wav");
                // Each file is parsed once with deep data and no limit, and once with deep data
                // refused and a tiny length limit. The second run exercises the refusal and
                // truncation paths on the same bytes.
                ParseResult r = parseBytes(sample, b, deep, deep ? 0.0f : 0.001f);
                expectSafeSample(sample, r.ok, r.error);
                ++parsed;
            }
            // The locator must never load audio, and a data range it reports must lie inside the
            // buffer.
            MemoryFile file(b);
            Sample probe(nullptr);
            Zel::Q2::SampleFileReadDataLater locator;
            locator.parse(&probe, &file, 0, true, 0.0f);
            EXPECT_EQ(probe.data, nullptr);
            if (locator.dataSize > 0) {
                EXPECT_GE(locator.dataPosition, 0);
                EXPECT_LE(int64_t(locator.dataPosition) + locator.dataSize, int64_t(b.size()));
            }
            // Stops at the first failing file so that one fault does not flood the output with
            // thousands of repeats.
            if (HasFailure())
                return;
        }
    }
    // Confirms that every seed ran all 400 rounds with both settings and that none was skipped.
    EXPECT_EQ(parsed, int(seeds.size()) * 400 * 2);
}

} // namespace sample_file_test
