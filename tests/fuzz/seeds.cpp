// Writes the seed corpora of the fuzz targets: <folder>/<target>/<n>, made
// with the fixture builders of the readers' own tests and the system's own
// writers.
#include "ArchiveFixtures.h"
#include "CompressedFile.h"
#include "Doc/DocumentObject.h"
#include "File/DisplayData.h"
#include "commandtestsupport.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"
#include "zelLfo.h"
#include "FileFixtures.h"
#include "KontaktFixtures.h"
#include "EXSFixtures.h"
#include "TalmaroFixtures.h"
#include "DrumKitText.h"
#include "DoorSeeds.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace fixtures;

namespace {

// Prefixes the one option byte that a target reads first, so one file can seed two targets, as
// samplefile (option 1) and pellorysample (option 0) do below.
Bytes withOption(uint8_t option, const Bytes& b) { return cat(Bytes{option}, b); }

// Interleaved 16-bit samples whose value for sample index i is i*37-900, e.g. -900, -863, -826; at
// 128 samples the largest is 3799, well inside 16 bits. Big-endian suits the FORM and CAF
// containers, little-endian the RIFF ones.
Bytes pcm(int frames, int channels, bool bigEndian)
{
    Bytes b;
    for (int i = 0; i < frames * channels; ++i)
        put(b, bigEndian ? be16(i * 37 - 900) : le16(i * 37 - 900));
    return b;
}

// Sample files of every container the readers take.
std::vector<Bytes> sampleFiles()
{
    // An INFO list with one INAM entry: its size field says 3 for "abc", and the zero byte pads it
    // to an even length, as RIFF chunks are laid out.
    const Bytes list = cat(text("INFO"), text("INAM"), le32(3), text("abc"), Bytes{0});
    // The files vary what a reader branches on: plain and extensible fmt chunks, odd-sized data,
    // RF64, Wave64, AIFF and AIFC, CAF with a data chunk running to the end, and an AIFF whose
    // SSND comes before its COMM.
    return {
        riff({{"fmt ", fmt(1, 2, 44100, 16)}, {"smpl", smpl(60, 0x40000000u, 4, 20)}, {"LIST", list},
              {"data", pcm(64, 2, false)}}),
        riff({{"fmt ", extensibleFmt(1, 2, 44100, 16)}, {"data", pcm(32, 2, false)}}),
        riff({{"fmt ", extensibleFmt(3, 1, 44100, 32)}, {"data", Bytes(32, 0x3e)}}),
        riff({{"fmt ", fmt(1, 1, 22050, 8)}, {"data", Bytes(33, 0x80)}}),
        riff({{"fmt ", fmt(1, 3, 22050, 24)}, {"data", Bytes(90, 0x11)}}),
        riff({{"fmt ", fmt(3, 1, 48000, 32)}, {"data", Bytes(40, 0x3e)}}),
        [] {
            // The data chunk's own size field is 0xFFFFFFFF, so a reader must take its 100 bytes
            // (50 mono 16-bit frames) from the ds64 chunk, whose first field is filled in below.
            Bytes b = riff({{"ds64", cat(le64(0), le64(100), le64(50), le32(0))}, {"fmt ", fmt(1, 1, 48000, 16)},
                            {"data", pcm(50, 1, false), 0xFFFFFFFF}},
                           "RF64");
            // The RIFF-level size also reads 0xFFFFFFFF, which leaves ds64 as the only source of
            // the real size.
            zel::storeLE32(&b[4], 0xFFFFFFFFu);
            // Offset 20 is past "RF64", its size, "WAVE", "ds64" and the ds64 size (5 x 4 bytes).
            // It is the first ds64 field, set here to the file length less the 8-byte outer
            // header.
            zel::storeLE64(&b[20], b.size() - 8);
            return b;
        }(),
        wave64({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm(64, 1, false)}}),
        form("AIFF", {{"COMM", comm(1, 64, 16, 44100.0)}, {"INST", inst(60, 5, 0, 127, 0, 127, 1, 1, 2)},
                      {"MARK", mark({{1, 10, "a"}, {2, 40, "bc"}})}, {"SSND", ssnd(pcm(64, 1, true), 2)}}),
        form("AIFC", {{"COMM", comm(1, 16, 32, 44100.0, "fl32")}, {"SSND", ssnd(Bytes(64, 0x3f))}}),
        caf({{"desc", cafDesc(44100.0, "lpcm", 0, 2, 16)}, {"mark", cafMark(2, 30)},
             {"data", cat(be32(0), pcm(40, 2, true))}}),
        caf({{"desc", cafDesc(48000.0, "lpcm", 0, 1, 24)}, {"data", cat(be32(0), Bytes(48, 7)), kCafToEnd}}),
        form("AIFF", {{"SSND", ssnd(pcm(8, 2, true))}, {"COMM", comm(2, 8, 16, 22050.0)}}),
    };
}

// Writes a compressed file to a temporary path in folder through the system's own writer, reads it
// back and deletes it; folder must already exist. An empty result from a failed create still
// becomes a one-byte seed.
Bytes compressed(const std::string& folder, int bits, int channels)
{
    const std::string path = folder + "/seed.cmp";
    {
        AudioFormat format = compressedFileType();
        // 16 bits give 1, 24 bits give 2.
        format.sampleFormat = int8_t(bits / 8 - 1);
        format.channels = int16_t(channels);
        format.frequency = 48000;
        // The inner block ends f's lifetime before the file is read back.
        CompressedFile f(QByteArray::fromStdString(path));
        if (f._create(format) != Err::Ok)
            return {};
        const Frames values = mixedFrames(channels, 3000, bits, 7);
        std::vector<std::vector<float>> floats;
        std::vector<float*> pointers;
        // Integer samples are scaled into floats by 2^(bits-1): at 16 bits, 16384 becomes
        // 16384/32768 = 0.5.
        for (const auto& c : values) {
            floats.emplace_back();
            for (int32_t v : c)
                floats.back().push_back(float(v) / float(1 << (bits - 1)));
        }
        // Pointers are taken only after every channel is filled, since push_back above may move a
        // channel's buffer.
        for (auto& c : floats)
            pointers.push_back(c.data());
        // Writes all 3000 frames of every channel.
        f.write(0, 3000, pointers.data(), 0);
        f.close();
    }
    Bytes b = readFile(path);
    // Removing the temporary file leaves only the target folders in root.
    std::remove(path.c_str());
    return b;
}

Bytes xml(const std::string& s) { return text(s); }

const char kPatch[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                      "<Q2Patch Version=\"1.0\" id=\"piano\"><Level>0.5</Level><SFFiltDecay>0.25</SFFiltDecay>"
                      "<CCName7>Volume</CCName7><KeyName1>Soft</KeyName1>"
                      "<Q2Part Type=\"Q2Part\" Name=\"One\" id=\"p1\"><Level>0.25</Level><Pan>0.5</Pan></Q2Part>"
                      "<Q2Assign><Source>CC7</Source><Destination>Level</Destination><Min>0</Min><Max>1</Max>"
                      "<Mode>Absolute</Mode></Q2Assign></Q2Patch>";

const char kInstance[] = "<Q2Instance><MasterVolume>0.25</MasterVolume><MasterFineTune>0.5</MasterFineTune>"
                         "<MaxPolyphony/><ViewGroupName3>Drums</ViewGroupName3></Q2Instance>";

const char kTrack[] = "<Track><Name>Bass</Name><Gain>0.7</Gain><Pan>-0.3</Pan><Muted>True</Muted>"
                      "<Clip><Title>first</Title><Gain>0.5</Gain><Region><File>a.wav</File><Start>0</Start>"
                      "<Length>100</Length></Region></Clip></Track>";

// Copies the bytes only, with no terminating zero.
Bytes ofBytes(const QByteArray& b) { return Bytes(b.begin(), b.end()); }

// Step data as the modulator stores it: the default shape and a stepped one.
std::vector<Bytes> lfoSteps()
{
    // The default shape is copied out of a default-constructed ModulatorParams, since d points
    // into p.
    Zel::Q2::ModulatorParams p;
    int length = 0;
    const uint8_t* d = p.getData(&length);
    Bytes triangle(d, d + length);
    // Eight leading bytes, then five (time, value) pairs as little-endian 32-bit float bit
    // patterns. Times 0 and 0.25 hold 1.0; times 0.5, 0.75 and 1.0 hold -0.5.
    Bytes steps = {1, 0, 5, 4, 1, 3, 1, 0};
    for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        uint32_t time, value;
        const float v = t < 0.5f ? 1.0f : -0.5f;
        // memcpy takes the float's bits without a type-punning cast.
        std::memcpy(&time, &t, 4);
        std::memcpy(&value, &v, 4);
        put(steps, cat(le32(time), le32(value)));
    }
    return {triangle, steps};
}

// A log as the command log writes it: the arranger's snapshot, then
// commands and undo/redo markers.
Bytes commandLog()
{
    using namespace commandtest;
    ref_ptr<ArrangerDoc> arranger = makeArranger(2);
    // Two gain commands, then undo, redo, undo, so the markers net out to one undo.
    const QByteArray log = markertest::xmlOf(*arranger) +
                           gainElement("10:0:0:0", "0.5") + gainElement("20:0:0:0", "2") + element("undo") +
                           element("redo") + element("undo");
    return ofBytes(log);
}

// A display-data file of a ramp as the display file stores it (blocks of 64
// frames, minimum and maximum per channel, each level over the pairs of the
// one before), behind the target's option bytes: channels and length.
Bytes displayData(int channels, int32_t frames)
{
    // Each channel is a ramp from -1 up to just under 1, negated on odd channels: with 200 frames,
    // frame 100 is 0 and frame 199 is 0.99.
    std::vector<std::vector<float>> inputs(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        for (int32_t i = 0; i < frames; ++i)
            inputs[size_t(c)].push_back((c % 2 ? -1.0f : 1.0f) * (-1.0f + 2.0f * float(i) / float(frames)));
    std::vector<Bytes> levels;
    size_t firstLevel = 0;
    // Each pass reduces its input to a level of min/max pairs per 64-value block and feeds those
    // pairs to the next pass; a pass whose input had fewer than 64 values is the last. 200 frames
    // give 4 blocks, then 8 values and one block: two levels.
    for (;;) {
        const size_t n = inputs[0].size();
        Bytes level;
        std::vector<std::vector<float>> next(static_cast<size_t>(channels));
        size_t values = 0;
        for (size_t b = 0; b * 64 < n; ++b)
            for (size_t c = 0; c < size_t(channels); ++c) {
                const auto from = inputs[c].begin() + std::ptrdiff_t(b * 64);
                // The last block may be short: 6184 frames end in a block of 40.
                const auto to = inputs[c].begin() + std::ptrdiff_t(std::min(n, b * 64 + 64));
                const float lo = *std::min_element(from, to), hi = *std::max_element(from, to);
                put(level, cat(le16(DisplayDataFormat::storedValue(lo)), le16(DisplayDataFormat::storedValue(hi))));
                next[c].push_back(lo);
                next[c].push_back(hi);
                values += 2;
            }
        // Only the first level's value count goes in the header: blocks times channels times 2,
        // e.g. 4 x 1 x 2 = 8 for one channel of 200 frames.
        if (levels.empty())
            firstLevel = values;
        levels.push_back(level);
        // Exactly 64 frames still give a second level, since the first level's 2 values are fed on
        // and only then found below 64.
        if (n < 64)
            break;
        inputs = next;
    }
    // The option bytes are channels-1, then frames/4 as a little-endian 16-bit value (200 gives
    // 50, 0; 6184 gives 10, 6). The header's six 32-bit fields total 24 bytes, the value of its
    // first field, and include block size 64, channels and the first level's value count.
    Bytes b = cat(Bytes{uint8_t(channels - 1), uint8_t(frames / 4), uint8_t(frames / 4 >> 8)},
                  cat(le32(24), le32(0x52444446), le32(0x00010001), le32(64), le32(channels), le32(int64_t(firstLevel))));
    for (const Bytes& level : levels)
        put(b, level);
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    // Takes exactly one argument, the output folder; otherwise exits with code 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    // Maps a target name to its seeds; each vector's order gives the seed numbers, and the map
    // writes targets in name order.
    std::map<std::string, std::vector<Bytes>> seeds;
    for (const Bytes& f : sampleFiles()) {
        seeds["samplefile"].push_back(withOption(1, f));
        seeds["pellorysample"].push_back(withOption(0, f));
    }
    // compressed() writes its temporary file into root, so root is created before the loop.
    std::filesystem::create_directories(root);
    // Four seeds: 16 and 24 bits, each mono and stereo.
    for (int bits : {16, 24})
        for (int channels : {1, 2})
            seeds["pellorysample"].push_back(withOption(1, compressed(root, bits, channels)));
    // frames is reused by the archive, embedded-program and Kontakt seeds.
    const Frames frames = rampFrames(2, 200, 5);
    seeds["archive"] = {archiveBytes({{"a.wav", wav16(frames), "a.wav"}, {"b/c.wav", wav16(rampFrames(1, 50, 3)), "c"}}),
                        archiveBytes({{"x.wav", wav16(frames), "x.wav"}}, {0x05, true})};
    // Option 0 is a text map of group and region lines, with keys as note names and as a number.
    // Option 1 is a binary one, where the be32(16) before the name matches "a.wav" (5 bytes) plus
    // 11 zero bytes.
    seeds["samplemap"] = {withOption(0, text("<group> lovel=1 hivel=90\n<region> sample=a.wav lokey=c4 hikey=e4 "
                                             "pitch_keycenter=d4 loop_start=10 loop_end=90\n"
                                             "<region> sample=sub\\b.wav key=61 tune=-12 volume=-3\n")),
                          withOption(1, cat(text("CcnK"), be32(200), text("FPCh"), be32(1), text("Hali"), be32(1),
                                            be32(1), Bytes(28, 0), be32(0), be32(16), text("a.wav"), Bytes(11, 0)))};
    // The second tuning lists its notes out of order and puts basefreq after them.
    seeds["tuning"] = {text("; Twelve equal\n;\n; Name\nbasefreq=8.1757989\nnote 0=0\nnote 1=100\nnote 12=1200\n"),
                       text(";name\nnote 1=150\nnote 3=290\nbasefreq=16.3515978\nnote 2=200\n")};
    // Besides the three documents, a small one with an entity, an empty element, CDATA and a
    // comment.
    seeds["xml"] = {xml(kPatch), xml(kInstance), xml(kTrack), xml("<a x=\"1\">t&amp;<b/><![CDATA[c]]><!-- d --></a>")};
    // patchstate and instancestate each get a whole document and a lone part.
    seeds["patchstate"] = {xml(kPatch), xml("<Q2Part Type=\"Q2Part\" Name=\"Two\"><Level>0.75</Level></Q2Part>")};
    seeds["instancestate"] = {xml(kInstance), xml("<Q2Part Type=\"Q2Part\" Name=\"Two\"/>")};
    // REX loops in our stand-in's format (see Platform/rex/RexStandIn.cpp).
    auto rexLoop = [](int channels, std::vector<std::pair<int, int>> slices) {
        // Fixed header fields, with the slice count taken from slices.size(), then one (pulses,
        // frames) pair per slice.
        Bytes b = cat(text("ZRXL"), le32(channels), le32(44100), le32(120000), le32(120000), le32(4), le32(4), le32(16),
                      le32(int64_t(slices.size())), le32(1), le32(1), le32(-1), le32(0), le32(0));
        for (const auto& [pulses, frames] : slices)
            put(b, cat(le32(pulses), le32(frames)));
        return b;
    };
    // Stereo with three slices under option 0, mono with two slices under option 1.
    seeds["rex"] = {withOption(0, rexLoop(2, {{0, 100}, {15360, 200}, {30720, 50}})),
                    withOption(1, rexLoop(1, {{0, 1000}, {7680, 10}}))};
    seeds["lfostep"] = lfoSteps();
    // 200 mono frames give two levels; 6184 stereo frames give three (97, 4 and 1 blocks); 64
    // frames of three channels give two.
    seeds["displayfile"] = {displayData(1, 200), displayData(2, 64 * 32 * 3 + 40), displayData(3, 64)};
    seeds["commandlog"] = {commandLog()};
    // Freshly constructed documents saved as XML: a program under option 0, a segment under option
    // 1.
    seeds["qeltprogram"] = {withOption(0, ofBytes(saveXMLtoMemory(ref_ptr<QeltProgramDoc>(new QeltProgramDoc)))),
                            withOption(1, ofBytes(saveXMLtoMemory(ref_ptr<SegmentDoc>(new SegmentDoc))))};
    // A program archive: the archive above with a compressed program chunk.
    auto withProgram = [](Bytes archive, const QByteArray& programText) {
        // Appends a "zelp" chunk of the qCompress output, which leads with a 4-byte length, and
        // pads an odd chunk to even length. It then rewrites the container's size at offset 4 so
        // that it covers the new chunk.
        const QByteArray packed = qCompress(programText);
        put(archive, cat(text("zelp"), le32(packed.size()), Bytes(packed.begin(), packed.end())));
        if (packed.size() & 1)
            archive.push_back(0);
        zel::storeLE32(&archive[4], uint32_t(archive.size() - 8));
        return archive;
    };
    // The second program's region names @prg@/a.wav, the file the archive carries.
    seeds["embeddedprogram"] = {
        withProgram(archiveBytes({{"a.wav", wav16(frames), "a"}}),
                    saveXMLtoMemory(ref_ptr<QeltProgramDoc>(new QeltProgramDoc))),
        withProgram(archiveBytes({{"a.wav", wav16(frames), "a"}}),
                    "<QeltProgram><Segment><Region file=\"@prg@/a.wav\"/></Segment></QeltProgram>")};
    // Settings files: a values chunk, a state chunk, a foreign one.
    auto kwbChunk = [](const char* vendor, const char* tag, const Bytes& payload) {
        // The 56 counts the header before the payload: six 4-byte fields (size, 1, vendor, two
        // "BrVd" tags, tag) and 32 zero bytes. This holds because every name passed here has four
        // characters.
        return cat(be32(int64_t(56 + payload.size())), be32(1), text(vendor), text("BrVd"), text("BrVd"), text(tag),
                   Bytes(32, 0), payload);
    };
    // A 32-bit word, then two entries, each of "d_", two zero bytes and a big-endian 64-bit word.
    const Bytes values = cat(be32(0x01010101), text("d_"), Bytes(2, 0), be64(0x3FD0000000000000ull), text("d_"),
                             Bytes(2, 0), be64(0xBFF0000000000000ull));
    // The first seed has both chunks under the Qxmo vendor. The second puts the values chunk under
    // another vendor and adds a chunk with the tag "zzzz" and three bytes.
    seeds["kwb"] = {cat(kwbChunk("Qxmo", "elck", values), kwbChunk("Qxmo", "Qxmo", text("state"))),
                    cat(kwbChunk("Abcd", "elck", values), kwbChunk("Qxmo", "zzzz", Bytes(3, 7)))};
    // HALion presets (option 0) and Kontakt instruments (1: as a program,
    // 2: as a sample archive).
    {
        // The two sample chunks differ in version, in a Windows-style absolute path versus a bare
        // one, and in one set loop slot.
        HalionSample early, late;
        early.path = "C:\\s.wav";
        early.loops[2] = {10, 40, 4, true};
        late.version = 4111;
        late.path = "s.wav";
        const std::string kontaktXml =
            "<K2_Program><Polyphony><VoiceGroup><V name=\"exclusionGroup\" value=\"1\"/></VoiceGroup></Polyphony>"
            "<Groups><K2_Group name=\"G\"><Parameters><V name=\"tune\" value=\"1\"/></Parameters>"
            "<GroupInsertFX><K2_Effect><Filter type=\"lp2pole\"/></K2_Effect></GroupInsertFX>"
            "<IntModulators><K2_IntMod><V name=\"target\" value=\"volume\"/><Envelope>"
            "<V name=\"hold\" value=\"50\"/></Envelope></K2_IntMod></IntModulators></K2_Group></Groups>"
            "<Zones><K2_Zone groupIdx=\"0\"><Parameters><V name=\"zoneTune\" value=\"2\"/></Parameters>"
            "<Loops><Loop><V name=\"loopStart\" value=\"4\"/><V name=\"loopLength\" value=\"8\"/>"
            "<V name=\"loopCount\" value=\"0\"/></Loop></Loops>"
            "<Sample><V name=\"file\" value=\"S/a.wav\"/></Sample></K2_Zone></Zones></K2_Program>";
        // The monolith packs both files under folder S, matching the zone's S/a.wav in the XML.
        const Bytes monolith = kontaktMonolith("S", {"a.wav", "b.wav"}, {wav16(frames), wav16(frames)}, kontaktXml);
        // The same monolith seeds options 1 and 2; the same XML also goes into the two other
        // Kontakt file forms.
        seeds["foreignprogram"] = {withOption(0, halionPreset({halionSampleChunk(early), halionSampleChunk(late)})),
                                   withOption(1, monolith), withOption(2, monolith),
                                   withOption(1, kontakt1File(kontaktXml)),
                                   withOption(1, kontakt2Compressed(kontaktXml, 0xAB85EF01))};
    }
    // The same track document under both options.
    seeds["documentxml"] = {withOption(1, xml(kTrack)), withOption(0, xml(kTrack))};
    {
        namespace tf = fixtures::talmaro;
        const Bytes envelope = cat(be16(3), be16(16), Bytes(48, 1));
        const Bytes lfo = cat(be16(0), be16(8), tf::values16(8, {{0, 99}, {2, 50}, {4, 2}, {6, 0}}), Bytes(8, 0));
        const Bytes matrix = cat(be16(2), be16(8), tf::values16(16, {{2, 10}, {4, 26}, {6, 99}, {10, 4}}));
        // A one-sample program with two Layer entries, with general and parameter chunks appended;
        // the second seed is a bare sample file under another type tag.
        std::vector<tf::Chunk> chunks = tf::oneSample("a.wav", {}, {127, 10, {tf::Layer{}, tf::Layer{0, 8, 90}}});
        for (tf::Chunk c : {tf::general({}), tf::Chunk{"EnvP", envelope}, tf::Chunk{"LFOP", lfo},
                            tf::Chunk{"Ramp", Bytes(6, 0)}, tf::Chunk{"ModP", matrix}})
            chunks.push_back(c);
        seeds["talmaroprogram"] = {tf::file("TMin", chunks), tf::file("SSsi", tf::oneSample("b"))};
    }
    {
        namespace ef = fixtures::exs;
        // Comma operators chain the assignments; only these fields differ from a default Zone and
        // Group.
        ef::Zone looped;
        looped.loopFlags = 3, looped.loopEnd = 40, looped.crossfade = 1;
        ef::Group pedal;
        pedal.selectType = 3, pedal.controller = 64, pedal.selectLow = 64;
        seeds["exsprogram"] = {
            ef::file({ef::instrument(2, 1, 1), ef::group("G", pedal), ef::zone({}), ef::zone(looped, false),
                      ef::sample("a.wav", "S"), ef::parameters({{44, 1}, {61, 80}, {175, -12}, {173, 6}})}),
            ef::file({ef::instrument(1, 0, 0, false), ef::zone({}, false)})};
    }
    // Drum kits: options, the sound file, a zero byte, the macro file.
    {
        namespace dk = drumkittext;
        // Builds the options byte, the sound text, one zero byte and the macro text.
        auto kit = [](uint8_t options, const std::string& sound, const std::string& macros) {
            Bytes b{options};
            put(b, text(sound));
            b.push_back(0);
            put(b, text(macros));
            return b;
        };
        // Sound lines for indexes 0, 1 and 264.
        const std::string sound = dk::soundLine(0, 1.0) + dk::soundLine(1, 0.5) + dk::soundLine(264, 0.25);
        std::string eight;
        // Eight macro lines whose second argument runs from 30 to 37 and whose fifth cycles
        // through k % 5.
        for (int k = 0; k < 8; ++k)
            eight += dk::macroLine(2, 30 + k, 0, 1, k % 5, 1, "M");
        // << binds tighter than |, so the first options byte is 2 | 128 = 130. The third kit's
        // text is written by hand, with CRLF lines and tab-separated macros.
        seeds["drumkit"] = {
            kit(2 | 32 << 2, sound,
                dk::offsetLine(16) + dk::macroLine(0, 1, 0.2, 0.8, 1, 0.25, "Level") + dk::pitchLine(5)),
            kit(1, dk::soundLine(5, 0.5), dk::macroLine(1, 20, 0, 1, 3, 0.4, "Click") + eight),
            kit(0, "Param 0: 1\r\nParam 9: 0.75\r\n", "ParamOffset\t-4\nPitch\t25\n"),
        };
    }

    // It adds to the same map before any file is written.
    void addSequencerSeeds(std::map<std::string, std::vector<Bytes>>& seeds); // sequencerseeds.cpp
    addSequencerSeeds(seeds);

    // The plug-in's doors.
    doorseeds::add(seeds);

    // Each seed goes to root/target/seed-i. std::ofstream truncates an existing file of that name,
    // so a rerun overwrites seeds with the same number.
    for (const auto& [target, list] : seeds) {
        const std::string folder = root + "/" + target;
        std::filesystem::create_directories(folder);
        for (size_t i = 0; i < list.size(); ++i) {
            std::ofstream out(folder + "/seed-" + std::to_string(i), std::ios::binary);
            // A binary write of the raw bytes, with no terminator.
            out.write(reinterpret_cast<const char*>(list[i].data()), std::streamsize(list[i].size()));
        }
    }
    return 0;
}

