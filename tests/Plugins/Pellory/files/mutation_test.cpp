/*
 * Fuzzes the audio file readers. Each container in the list has seed files, and each seed is
 * mutated 250 times by a fixed-seed generator, so every round can be reproduced. `readEverything`
 * captures what a file yields: the open code, seven header answers and up to 4096 frames as bit
 * patterns. Each mutated file is read once on its own and once as a member placed between guard
 * bytes inside an archive file, and the two results must be equal.
 */
#include "DebugCapture.h"
#include "OldQ2File.h"
#include "SampleFileTests.h"
#include "zelRandom.h"

#include <cmath>
#include <gtest/gtest.h>

namespace mutation_test {

using namespace fixtures;

namespace {

// One container format, named for test output, with its seed files.
struct Container {
    const char* name;
    std::vector<Bytes> seeds;
};

std::vector<Container> containers()
{
    // A custom chunk carried only by the first WAVE seed, so mutations also reach this chunk's
    // parser.
    const Bytes qxmo = cat(text("StPi"), le32(16), Bytes(16, 1), text("PitA"), le32(4), Bytes(4, 0), be32(0));
    const Bytes list = cat(text("INFO"), text("INAM"), le32(3), text("abc"), Bytes{0});
    // The seeds vary channels, bit depth, sample format and optional chunks, so each parser path
    // is mutated from a valid starting point.
    return {
        {"WAVE",
         {riff({{"fmt ", fmt(1, 2, 44100, 16)}, {"smpl", smpl(60, 0x40000000u, 4, 20)},
                {"acid", acid(6, 60, 0.0f, 120.0f)}, {"inst", Bytes{60, 0, 0, 10, 90, 1, 120}}, {"LIST", list},
                {"data", pcmFrames(64, 2, false)}, {"Qxmo", qxmo}}),
          riff({{"fmt ", fmt(1, 1, 22050, 8)}, {"data", Bytes(33, 0x80)}}),
          riff({{"fmt ", fmt(1, 3, 22050, 24)}, {"data", Bytes(90, 0x11)}}),
          riff({{"fmt ", fmt(3, 1, 48000, 32)}, {"data", Bytes(40, 0x3e)}})}},
        {"RF64", {riff({{"fmt ", fmt(1, 1, 48000, 16)}, {"data", pcmFrames(50, 1, false)}}, "RF64")}},
        {"Wave64", {wave64({{"fmt ", fmt(1, 1, 44100, 16)}, {"junk", Bytes(3, 1)}, {"data", pcmFrames(64, 1, false)}})}},
        {"AIFF",
         {form("AIFF", {{"COMM", comm(1, 64, 16, 44100.0)}, {"INST", inst(60, 5, 0, 127, 0, 127, 1, 1, 2)},
                        {"MARK", mark({{1, 10, "a"}, {2, 40, "bc"}})}, {"basc", basc(4, 0, 4, 4)},
                        {"trns", trns({0, 16, 32})}, {"SSND", ssnd(pcmFrames(64, 1, true), 2)}}),
          form("AIFF", {{"COMM", comm(2, 16, 24, 96000.0)}, {"SSND", ssnd(Bytes(96, 0x22))}})}},
        {"AIFC",
         {form("AIFC", {{"COMM", comm(1, 16, 32, 44100.0, "fl32")}, {"SSND", ssnd(Bytes(64, 0x3f))}}),
          form("AIFC", {{"COMM", comm(2, 32, 16, 44100.0, "NONE")}, {"SSND", ssnd(pcmFrames(32, 2, true))}})}},
        {"CAF",
         {caf({{"desc", cafDesc(44100.0, "lpcm", 0, 2, 16)}, {"inst", cafInst(60.25f, 0, 127, 0, 127)},
               {"mark", cafMark(2, 30)}, {"minf", Bytes(4, 0)}, {"data", cat(be32(0), pcmFrames(40, 2, true))}}),
          caf({{"desc", cafDesc(48000.0, "lpcm", 0, 1, 24)}, {"data", cat(be32(0), Bytes(48, 7))}})}},
    };
}

// Everything a file delivers: the open result, the header texts and the frames.
struct Outcome {
    // Compared as a whole. If a member differs from the file alone in any field, its reads reached
    // outside its own bytes.
    ErrorCode open = 0;
    std::vector<std::string> headers;
    // Stored as bits because NaN never equals itself as a float, while identical bit patterns
    // compare equal.
    std::vector<uint32_t> frames; // bit patterns: NaN equals NaN
    bool operator==(const Outcome&) const = default;
};

// Lets gtest print a short summary instead of raw bytes when two outcomes differ.
void PrintTo(const Outcome& o, std::ostream* out)
{
    *out << "open " << o.open << ", " << o.frames.size() << " samples, headers";
    for (const std::string& h : o.headers)
        *out << " [" << h << "]";
}

Outcome readEverything(OldQ2File& f, RawBinFile* archive)
{
    Outcome o;
    o.open = f._open(archive);
    // Headers are queried even when open failed, so each query is also run on a half-parsed file.
    // Each entry joins the call's return value with the text it wrote.
    for (const char* key : {"format", "BaseKey", "Detune", "LoopStartMarker", "LoopEndMarker", "KeyRangeMetadata",
                            "VelRangeMetadata"}) {
        char buffer[64] = {};
        o.headers.push_back(std::to_string(f.getHeaderValue(key, buffer, sizeof buffer)) + buffer);
    }
    if (o.open != Err::Ok)
        return o;
    const int channels = f.Channels();
    // Capped so a mutated header claiming a huge length cannot make the read unbounded.
    const int frames = std::min(f.Length(), 4096);
    std::vector<std::vector<float>> data(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
    std::vector<float*> pointers;
    for (auto& d : data)
        pointers.push_back(d.data());
    const int32_t n = f.read(0, frames, pointers.data(), 0);
    EXPECT_GE(n, 0);
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < n; ++i) {
            const float v = data[size_t(c)][size_t(i)];
            o.frames.push_back(std::bit_cast<uint32_t>(v));
            // The range check is skipped for `sampleFormat` 4. For every other format, samples
            // must lie in [-1, 1).
            if (f.format.sampleFormat != 4) {
                EXPECT_TRUE(v >= -1.0f && v < 1.0f) << v;
            }
        }
    }
    // The frames never reach past the data, and the data stays in the file.
    const Q2SampleFile* s = f.sampleFile();
    // The claimed frames must fit in the data chunk. For example, 64 stereo 16-bit frames need 64
    // × 2 × 2 = 256 bytes. The data chunk must also end within the file.
    EXPECT_LE(int64_t(f.Length()) * ((f.bits() + 7) / 8) * channels, s->dataSize());
    EXPECT_LE(s->dataPosition() + s->dataSize(), s->file().size());
    return o;
}

class MutatedFiles : public ::testing::TestWithParam<Container> {};

} // namespace

// Truncations, hostile sizes, offsets and counts: every mutated file opens
// or fails with its code, and reads only its own bytes: as a member of an
// archive, between guard bytes, it delivers exactly what it delivers alone.
TEST_P(MutatedFiles, FailCleanlyAndReadOnlyTheirOwnBytes)
{
    const Container& container = GetParam();
    const zel::test::DebugCapture quiet; // the parse failures print a line each
    TempFolder folder;
    // Fixed seed: a failing round reproduces on every run.
    zel::Random15 random(20261213);
    for (size_t index = 0; index < container.seeds.size(); ++index) {
        for (int round = 0; round < 250; ++round) {
            SCOPED_TRACE(testing::Message() << container.name << " seed " << index << " round " << round);
            const Bytes bytes = mutateBytes(container.seeds[index], random);
            const std::string alone = folder.write("alone", bytes);
            // Filled with 0x7f on both sides. Reading past the member's window would pull these
            // bytes in and change its outcome.
            const Bytes guard(4099, 0x7f);
            const std::string archivePath = folder.write("archive", cat(guard, bytes, guard));

            OldQ2File file(QByteArray::fromStdString(alone));
            const Outcome a = readEverything(file, nullptr);

            RawBinFile archive(0, 0);
            ASSERT_NE(archive.open(archivePath.c_str(), false), nullptr);
            // The member's window starts right after the leading guard and is exactly the mutated
            // file's size.
            OldQ2File member("member.wav", QByteArray::fromStdString(archivePath), int64_t(guard.size()),
                             int64_t(bytes.size()));
            const Outcome m = readEverything(member, &archive);
            EXPECT_EQ(a, m);
            // Stops at the first failing round rather than reporting up to 250 more.
            if (HasFailure())
                return;
        }
    }
}

// Names each instance after its container, for example
// `Containers/MutatedFiles.FailCleanlyAndReadOnlyTheirOwnBytes/AIFF`.
INSTANTIATE_TEST_SUITE_P(Containers, MutatedFiles, ::testing::ValuesIn(containers()),
                         [](const testing::TestParamInfo<Container>& info) { return std::string(info.param.name); });

} // namespace mutation_test
