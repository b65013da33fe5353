/*
 * Builds WAVE, RF64, AIFF, AIFC and CAF files in memory from chunk helpers and parses them through
 * parseSampleBytes in a temporary folder. Each parse is checked against the sample record and the
 * data position and size the file reports. Each table row holds the bytes, the expected usable
 * flag, the exact error text (empty when none is expected) and a check that runs on the result
 * even when the parse is not usable. Two further tests cover the copy of the maker chunk with its
 * record ids rewritten, and a failing fmt chunk that keeps what an earlier chunk set.
 */
#include "SampleFileTests.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace samplechunks_test {

using namespace fixtures;
using Zel::Q2::Sample;

namespace {

// usable and error are independent: a row can be usable with a message, as with an invalid loop
// end, or unusable with none.
struct Case {
    const char* name;
    Bytes bytes;
    bool usable;
    const char* error;
    std::function<void(const Sample&, const Q2SampleFile&)> check;
};

Bytes head(Bytes b, size_t n)
{
    // Keeps only the first n bytes, for chunks cut short.
    b.resize(n);
    return b;
}

Bytes wave16(int channels, int frames, std::vector<Chunk> extra = {})
{
    std::vector<Chunk> chunks = {{"fmt ", fmt(1, channels, 44100, 16)}};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    // pcmFrames' last argument is false here and true for the AIFF and CAF data below.
    chunks.push_back({"data", pcmFrames(frames, channels, false)});
    return riff(chunks);
}

Bytes aiff16(int frames, std::vector<Chunk> extra = {})
{
    std::vector<Chunk> chunks = {{"COMM", comm(1, frames, 16, 44100.0)}};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.push_back({"SSND", ssnd(pcmFrames(frames, 1, true))});
    return form("AIFF", chunks);
}

Bytes caf16(int frames, int flags, std::vector<Chunk> extra = {})
{
    std::vector<Chunk> chunks = {{"desc", cafDesc(48000.0, "lpcm", flags, 1, 16)}};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    // CAF data starts with a 4-byte edit count before the frames.
    chunks.push_back({"data", cat(be32(0), pcmFrames(frames, 1, true))});
    return caf(chunks);
}

std::vector<AiffMarker> manyMarkers(int count)
{
    std::vector<AiffMarker> m;
    for (int id = 1; id <= count; ++id)
        m.push_back({id, uint32_t(id * 10), id % 2 ? "odd" : "even"});
    return m;
}

std::vector<Case> cases()
{
    // For rows that only test usable and the error text.
    const auto noCheck = [](const Sample&, const Q2SampleFile&) {};
    return {
        {"WAVE smpl loop 1000..1999", wave16(2, 3000, {{"smpl", smpl(64, 0, 1000, 1999)}}), true, "",
         [](const Sample& s, const Q2SampleFile& f) {
             EXPECT_EQ(s.channels, 2);
             EXPECT_EQ(s.bitDepth, 16);
             EXPECT_EQ(s.sampleRate, 44100.0f);
             EXPECT_EQ(s.frames, 3000);
             // smpl gives 1999 as the last looped frame. The record keeps an exclusive end, 2000,
             // and a length of 1000.
             EXPECT_EQ(s.loopEnd, 2000);
             EXPECT_EQ(s.loopLength, 1000);
             EXPECT_EQ(s.rootKey, 64);
             EXPECT_EQ(s.fineTune, 0.0f);
             // 12 bytes of RIFF head, 24 for fmt (8 + 16), 68 for smpl (8 + 60) and 8 for the data
             // chunk head put the frames at 112.
             EXPECT_EQ(f.dataPosition(), 12 + 24 + 68 + 8);
             // 3000 frames of two 16-bit samples.
             EXPECT_EQ(f.dataSize(), 12000);
             EXPECT_FALSE(f.fileBigEndian());
         }},
        {"smpl fraction of one half", wave16(1, 10, {{"smpl", smpl(60, 0x80000000u, 0, -1)}}), true, "",
         [](const Sample& s, const Q2SampleFile&) {
             // Root 60 plus half a semitone becomes key 61 tuned down 0.5, and a loop end of -1
             // leaves no loop.
             EXPECT_EQ(s.rootKey, 61);
             EXPECT_EQ(s.fineTune, -0.5f);
             EXPECT_EQ(s.loopEnd, 0);
         }},
        {"24 bits in 4-byte blocks are floats",
         riff({{"fmt ", fmt(1, 2, 48000, 24, 8)}, {"data", Bytes(80, 0)}}), true, "",
         [](const Sample& s, const Q2SampleFile&) {
             // Eight-byte blocks over two channels leave 4 bytes a sample, so the samples are
             // taken as 32-bit floats, and 80 bytes are 10 frames.
             EXPECT_EQ(s.bitDepth, 32);
             EXPECT_EQ(s.frames, 10);
         }},
        {"32-bit integers", riff({{"fmt ", fmt(1, 1, 48000, 32)}, {"data", Bytes(40, 0)}}), false,
         "Unsupported bit depth (32)", noCheck},
        {"format tag 2", riff({{"fmt ", fmt(2, 1, 48000, 16)}, {"data", Bytes(40, 0)}}), false,
         "Unsupported data format (2)", noCheck},
        {"64-bit float WAVE parses", riff({{"fmt ", fmt(3, 1, 48000, 64)}, {"data", Bytes(80, 0)}}), true, "",
         [](const Sample& s, const Q2SampleFile&) { EXPECT_EQ(s.bitDepth, 64); }},
        {"fmt under 16 bytes", riff({{"fmt ", Bytes(14, 1)}, {"data", Bytes(40, 0)}}), false, "", noCheck},
        {"AIFC sowt 16-bit", form("AIFC", {{"COMM", comm(1, 10, 16, 44100.0, "sowt")}, {"SSND", ssnd(Bytes(20, 0))}}),
         false, "", [](const Sample& s, const Q2SampleFile&) { EXPECT_EQ(s.bitDepth, -16); }},
        {"AIFC sowt 8-bit", form("AIFC", {{"COMM", comm(1, 10, 8, 44100.0, "sowt")}, {"SSND", ssnd(Bytes(10, 0))}}),
         false, "Unsupported bit depth (-8)", noCheck},
        {"AIFC ulaw", form("AIFC", {{"COMM", comm(1, 10, 16, 44100.0, "ulaw")}, {"SSND", ssnd(Bytes(20, 0))}}), false,
         "Unsupported data format (ulaw)", noCheck},
        {"AIFC fl32", form("AIFC", {{"COMM", comm(2, 10, 32, 22050.0, "fl32")}, {"SSND", ssnd(Bytes(80, 0))}}), true,
         "",
         [](const Sample& s, const Q2SampleFile& f) {
             // fl32 data is read as 32-bit samples, and an AIFC file is big-endian.
             EXPECT_EQ(s.bitDepth, 32);
             EXPECT_EQ(s.sampleRate, 22050.0f);
             EXPECT_TRUE(f.fileBigEndian());
         }},
        {"INST sustain loop on MARK 100 and 900",
         aiff16(1000, {{"INST", inst(62, -10, 0, 127, 0, 127, 1, 1, 2)},
                       {"MARK", mark({{1, 100, "beg"}, {2, 900, "end"}})}}),
         true, "",
         [](const Sample& s, const Q2SampleFile&) {
             // INST's sustain loop names markers 1 and 2, at 100 and 900, and a fine tune of -10
             // is -0.1 semitone.
             EXPECT_EQ(s.loopEnd, 900);
             EXPECT_EQ(s.loopLength, 800);
             EXPECT_EQ(s.rootKey, 62);
             EXPECT_FLOAT_EQ(s.fineTune, -0.1f);
         }},
        {"INST loop that is not forward", aiff16(1000, {{"INST", inst(60, 0, 0, 127, 0, 127, 2, 1, 2)},
                                                       {"MARK", mark({{1, 100, "a"}, {2, 900, "b"}})}}),
         true, "", [](const Sample& s, const Q2SampleFile&) { EXPECT_EQ(s.loopEnd, 0); }},
        {"markers past the 255th", aiff16(4000, {{"MARK", mark(manyMarkers(300))},
                                                 {"INST", inst(60, 0, 0, 127, 0, 127, 1, 290, 300)}}),
         true, "",
         [](const Sample& s, const Q2SampleFile&) {
             // The loop names markers 290 and 300, at 2900 and 3000, which lie past the 255th of
             // the 300 markers.
             EXPECT_EQ(s.loopEnd, 3000);
             EXPECT_EQ(s.loopLength, 100);
         }},
        {"basc 8 beats in 4/4",
         form("AIFF", {{"COMM", comm(1, 88200, 8, 44100.0)}, {"basc", basc(8, 0, 4, 4)}, {"SSND", ssnd(Bytes(88200, 0))}}),
         true, "", [](const Sample& s, const Q2SampleFile&) { EXPECT_FLOAT_EQ(s.tempo, 240.0f); }},
        {"basc with a zero denominator", aiff16(100, {{"basc", basc(8, 0, 4, 0)}}), true, "",
         [](const Sample& s, const Q2SampleFile&) { EXPECT_EQ(s.tempo, 0.0f); }},
        {"basc over no frames", form("AIFF", {{"COMM", comm(1, 0, 16, 44100.0)}, {"basc", basc(8, 0, 4, 4)}}), false,
         "", [](const Sample& s, const Q2SampleFile&) { EXPECT_EQ(s.tempo, 0.0f); }},
        {"trns without a loop loops the whole sample",
         aiff16(400, {{"basc", basc(4, 0, 4, 4)}, {"trns", trns({0, 100, 200})}}), true, "",
         [](const Sample& s, const Q2SampleFile&) {
             // The trns chunk brings no loop of its own, so the loop covers all 400 frames.
             EXPECT_EQ(s.loopEnd, 400);
             EXPECT_EQ(s.loopLength, 400);
             ASSERT_EQ(s.markerCount, 3);
             // Four beats over 400 frames make 100 frames a beat, so the marker at 100 is beat 1.
             // The closing entry at index 3 is the sample's end, 400, at beat 4.
             EXPECT_FLOAT_EQ(s.markers[1].beat, 1.0f);
             EXPECT_EQ(s.markers[3].frame, 400);
             EXPECT_FLOAT_EQ(s.markers[3].beat, 4.0f);
         }},
        {"acid tempo and root", wave16(1, 10, {{"acid", acid(6, 0x80 | 62, 0.25f, 120.0f)}}), true, "",
         [](const Sample& s, const Q2SampleFile&) {
             // The acid chunk gives tempo 120, root key 62 and fine tune 0.25.
             EXPECT_EQ(s.tempo, 120.0f);
             EXPECT_EQ(s.rootKey, 62);
             EXPECT_EQ(s.fineTune, 0.25f);
         }},
        {"acid tempo of 1000", wave16(1, 10, {{"acid", acid(4, 0, 0, 1000.0f)}}), true, "",
         [](const Sample& s, const Q2SampleFile&) { EXPECT_EQ(s.tempo, 0.0f); }},
        {"acid tempo of 20", wave16(1, 10, {{"acid", acid(4, 0, 0, 20.0f)}}), true, "",
         [](const Sample& s, const Q2SampleFile&) { EXPECT_EQ(s.tempo, 0.0f); }},
        {"loop end past the frames", wave16(1, 50, {{"smpl", smpl(60, 0, 10, 99)}}), true, "Invalid loop end",
         [](const Sample& s, const Q2SampleFile&) {
             // A loop end of 99 in 50 frames makes the loop the whole sample, end 50 and length
             // 50, and the parse stays usable with the message.
             EXPECT_EQ(s.loopEnd, 50);
             EXPECT_EQ(s.loopLength, 50);
         }},
        {"loop numbers far out of range", wave16(1, 50, {{"smpl", smpl(60, 0, 0x7fffffff, -2)}}), true, "",
         [](const Sample& s, const Q2SampleFile&) {
             // Only the order is required here: 0 <= length <= end.
             EXPECT_GE(s.loopEnd, 0);
             EXPECT_GE(s.loopLength, 0);
             EXPECT_LE(s.loopLength, s.loopEnd);
         }},
        {"CAF float", caf({{"desc", cafDesc(44100.0, "lpcm", 1, 1, 32)}, {"data", Bytes(44, 0)}}), false,
         "Unsupported bit depth (32)", noCheck},
        {"CAF not lpcm", caf({{"desc", cafDesc(44100.0, "aac ", 0, 1, 16)}, {"data", Bytes(44, 0)}}), false,
         "Unsupported data format (aac )", noCheck},
        {"CAF little-endian", caf16(10, 2), false, "",
         [](const Sample& s, const Q2SampleFile&) { EXPECT_EQ(s.bitDepth, -16); }},
        {"CAF inst, mark and data after its edit count",
         caf16(500, 0, {{"inst", cafInst(60.75f, 30, 70, 5, 100)}, {"mark", cafMark(100, 300)}, {"minf", Bytes(4, 0)}}),
         true, "",
         [](const Sample& s, const Q2SampleFile& f) {
             // A root of 60.75 becomes key 61 tuned down 0.25. The zone spans keys 30 to 70 and
             // velocities 5 to 100, and marks at 100 and 300 give a loop of 200.
             EXPECT_EQ(s.rootKey, 61);
             EXPECT_FLOAT_EQ(s.fineTune, -0.25f);
             EXPECT_EQ(s.zone.lowKey, 30);
             EXPECT_EQ(s.zone.highVelocity, 100);
             EXPECT_EQ(s.loopEnd, 300);
             EXPECT_EQ(s.loopLength, 200);
             // The minf chunk is counted as seen.
             EXPECT_EQ(s.minfSeen, 1);
             EXPECT_EQ(s.frames, 500);
             // The rate comes from the desc chunk, 48000.
             EXPECT_EQ(s.sampleRate, 48000.0f);
             // 500 frames of 16-bit mono.
             EXPECT_EQ(f.dataSize(), 1000);
             EXPECT_EQ(f.dataPosition() % 2, 0); // skipped the 4-byte edit count
         }},
        {"SSND offset", form("AIFF", {{"COMM", comm(1, 10, 16, 44100.0)}, {"SSND", ssnd(pcmFrames(10, 1, true), 6)}}),
         true, "",
         [](const Sample& s, const Q2SampleFile& f) {
             // 12 bytes for the FORM head, 26 for COMM (8 + 18), 8 for the SSND head and 8 for its
             // offset and block size, then the offset of 6: the frames start at 60.
             EXPECT_EQ(f.dataPosition(), 12 + 26 + 8 + 8 + 6);
             // 10 frames of 16-bit mono.
             EXPECT_EQ(f.dataSize(), 20);
             EXPECT_EQ(s.frames, 10);
         }},
        {"SSND offset past its chunk",
         form("AIFF", {{"COMM", comm(1, 10, 16, 44100.0)}, {"SSND", cat(be32(100), be32(0), Bytes(20, 0))},
                       {"pad ", Bytes(200, 0)}}),
         false, "", noCheck},
        {"COMM frames beyond the data", form("AIFF", {{"COMM", comm(1, 1000, 16, 44100.0)}, {"SSND", ssnd(Bytes(20, 0))}}),
         true, "", [](const Sample& s, const Q2SampleFile&) { EXPECT_EQ(s.frames, 10); }},
        {"COMM without sound data", form("AIFF", {{"COMM", comm(1, 1000, 16, 44100.0)}}), false, "", noCheck},
        {"short chunks are skipped",
         aiff16(100, {{"INST", Bytes(10, 70)}, {"basc", Bytes(8, 1)}, {"trns", cat(Bytes(74, 0), be16(9), Bytes(30, 0))}}),
         true, "",
         [](const Sample& s, const Q2SampleFile&) {
             // INST, basc and trns chunks too short for their fields are passed over. The default
             // root key 60 stays, and there are no markers and no tempo.
             EXPECT_EQ(s.rootKey, 60);
             EXPECT_EQ(s.markerCount, 0);
             EXPECT_EQ(s.tempo, 0.0f);
         }},
        {"short WAVE chunks are skipped",
         wave16(1, 10, {{"smpl", Bytes(30, 9)}, {"acid", Bytes(10, 6)}, {"inst", Bytes(6, 1)},
                        {"smpl", head(smpl(70, 0, 1, 5), 50)}}), // a loop without room for its record
         true, "",
         [](const Sample& s, const Q2SampleFile&) {
             // The smpl, acid and inst chunks, all cut short, leave these fields at their
             // defaults.
             EXPECT_EQ(s.rootKey, 60);
             EXPECT_EQ(s.loopEnd, 0);
             EXPECT_EQ(s.tempo, 0.0f);
         }},
        {"ranges given high to low are swapped", aiff16(10, {{"INST", inst(60, 0, 80, 40, 100, 10)}}), true, "",
         [](const Sample& s, const Q2SampleFile&) {
             // Keys given as 80 to 40 and velocities as 100 to 10 are stored low to high.
             EXPECT_EQ(s.zone.lowKey, 40);
             EXPECT_EQ(s.zone.highKey, 80);
             EXPECT_EQ(s.zone.lowVelocity, 10);
             EXPECT_EQ(s.zone.highVelocity, 100);
         }},
        // The extensible form takes the path of the plain tag its sub-format names.
        {"extensible 16-bit PCM", riff({{"fmt ", extensibleFmt(1, 2, 48000, 16)}, {"data", Bytes(40, 0)}}), true, "",
         [](const Sample& s, const Q2SampleFile&) {
             // Sub-format 1 reads as plain 16-bit PCM, so 40 bytes over two channels are 10
             // frames.
             EXPECT_EQ(s.bitDepth, 16);
             EXPECT_EQ(s.frames, 10);
         }},
        {"extensible mu-law", riff({{"fmt ", extensibleFmt(7, 1, 8000, 8)}, {"data", Bytes(40, 0)}}), false,
         "Unsupported data format (7)", noCheck},
        {"extensible A-law", riff({{"fmt ", extensibleFmt(6, 1, 8000, 8)}, {"data", Bytes(40, 0)}}), false,
         "Unsupported data format (6)", noCheck},
        {"extensible ADPCM", riff({{"fmt ", extensibleFmt(2, 1, 8000, 4)}, {"data", Bytes(40, 0)}}), false,
         "Unsupported data format (2)", noCheck},
        {"extensible 64-bit integers", riff({{"fmt ", extensibleFmt(1, 1, 48000, 64)}, {"data", Bytes(80, 0)}}),
         false, "Unsupported bit depth (64)", noCheck},
        {"extensible foreign sub-format", riff({{"fmt ", extensibleFmt(1, 1, 48000, 16, true)}, {"data", Bytes(8, 0)}}),
         false, "Unsupported data format (65534)", noCheck},
        {"RF64 with its sizes in ds64",
         [] {
             // ds64 holds the RIFF size, a data size of 40 and a count of 10 as 64-bit fields. The
             // data chunk's own size is 0xFFFFFFFF.
             Bytes b = riff({{"ds64", cat(le64(0), le64(40), le64(10), le32(0))}, {"fmt ", fmt(1, 2, 48000, 16)},
                             {"data", Bytes(40, 0), 0xFFFFFFFF}},
                            "RF64");
             // The 32-bit RIFF size is set to 0xFFFFFFFF, so the sizes must come from ds64.
             zel::storeLE32(&b[4], 0xFFFFFFFFu);
             // Byte 20 is the first ds64 field, after the 12-byte RIFF head and the 8-byte chunk
             // head.
             zel::storeLE64(&b[20], b.size() - 8);
             return b;
         }(),
         true, "",
         [](const Sample& s, const Q2SampleFile& f) {
             // The ds64 data size of 40 over two 16-bit channels gives 10 frames.
             EXPECT_EQ(s.frames, 10);
             EXPECT_EQ(f.dataSize(), 40);
         }},
        {"CAF data to the end of the file",
         caf({{"desc", cafDesc(44100.0, "lpcm", 0, 1, 16)}, {"data", cat(be32(0), Bytes(20, 0)), kCafToEnd}}), true,
         "", [](const Sample& s, const Q2SampleFile&) { EXPECT_EQ(s.frames, 10); }},
        {"AIFF with the sound before the common chunk",
         form("AIFF", {{"SSND", ssnd(Bytes(40, 0))}, {"COMM", comm(2, 10, 16, 44100.0)}}), true, "",
         [](const Sample& s, const Q2SampleFile& f) {
             // The sound chunk may come before the common one; 40 bytes over two 16-bit channels
             // are 10 frames.
             EXPECT_EQ(s.frames, 10);
             EXPECT_EQ(f.dataSize(), 40);
         }},
        {"WAVE inst ranges", wave16(1, 10, {{"inst", Bytes{0, 0, 0, 36, 60, 1, 126}}}), true, "",
         [](const Sample& s, const Q2SampleFile&) {
             // Bytes 3 to 6 of the inst chunk become low key, high key, low velocity and high
             // velocity.
             EXPECT_EQ(s.zone.lowKey, 36);
             EXPECT_EQ(s.zone.highKey, 60);
             EXPECT_EQ(s.zone.lowVelocity, 1);
             EXPECT_EQ(s.zone.highVelocity, 126);
         }},
    };
}

} // namespace

TEST(SampleChunks, TableOfDescriptions)
{
    TempFolder folder;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ParsedSample p = parseSampleBytes(folder, c.bytes);
        EXPECT_EQ(p.usable, c.usable);
        EXPECT_EQ(p.error, c.error);
        // The check runs for every row, usable or not, on whatever the parse left in the sample
        // and the file.
        c.check(p.sample(), *p.file);
    }
}

// The maker's chunk is kept whole; the ids of its records become native
// integers with the first character high, up to a zero id or a record that
// does not fit.
TEST(SampleChunks, MakerChunkIsCopiedWithItsIdsRewritten)
{
    TempFolder folder;
    // Three records, each an id, a 32-bit little-endian size and the data: 16 bytes, then 2 bytes,
    // then one claiming 1000 bytes with only 4 left.
    const Bytes qxmo = cat(text("StPi"), le32(16), Bytes(16, 1), text("PitA"), le32(2), Bytes{5, 6}, text("Last"),
                           le32(1000), Bytes(4, 0));
    ParsedSample p = parseSampleBytes(folder, wave16(1, 10, {{"Qxmo", qxmo}}));
    ASSERT_TRUE(p.usable);
    const Sample& s = p.sample();
    // The copy has the whole chunk's size, records that do not fit included.
    ASSERT_EQ(s.privateChunksSize, int32_t(qxmo.size()));
    const uint8_t* copy = s.privateChunks.get();
    uint32_t id;
    // memcpy reads the id in native order from a byte buffer that need not be aligned.
    std::memcpy(&id, copy, 4);
    EXPECT_EQ(id, zel::fourCC("StPi"));
    std::memcpy(&id, copy + 24, 4);
    // PitA starts at 24, after the first record's 8 bytes of head and 16 of data.
    EXPECT_EQ(id, zel::fourCC("PitA"));
    EXPECT_EQ(Bytes(copy + 34, copy + 38), text("Last")); // does not fit: left as it is
    // Record data is left as it was.
    EXPECT_EQ(Bytes(copy + 8, copy + 24), Bytes(16, 1));
}

// A parse starts from a clean record state when the file is parsed again.
TEST(SampleChunks, AFailingChunkKeepsWhatWasReadBefore)
{
    TempFolder folder;
    ParsedSample p = parseSampleBytes(
        folder, riff({{"smpl", smpl(50, 0, 0, -1)}, {"fmt ", fmt(7, 1, 44100, 16)}, {"data", Bytes(20, 0)}}));
    EXPECT_FALSE(p.usable);
    EXPECT_EQ(p.error, "Unsupported data format (7)");
    // The root key read from smpl before the failure is still in the sample.
    EXPECT_EQ(p.sample().rootKey, 50);
}

} // namespace samplechunks_test
