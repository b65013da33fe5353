/*
 * Tests the chunk walk of OldQ2ChunkParser, both with RawBinChunkParser's file operations and with
 * the default reader. A Recorder subclass logs each chunk as "walkType/id:size@position", lets a
 * per-test hook refuse or steer the walk, and then hands the chunk to the base handler. Cases
 * cover RIFF, RF64, FORM, Wave64 and CAF containers, size fields short of or past the file,
 * padding, LIST descent, trailing bytes, jumps, short reads, refusing handlers, deep nesting and
 * the printed error text. After every walk the parser must have closed its file.
 */
#include "DebugCapture.h"
#include "FileFixtures.h"
#include "OldQ2ChunkParser.h"
#include "RawBinChunkParser.h"
#include "zelFourCC.h"

#include <functional>
#include <gtest/gtest.h>

namespace chunkparser_test {

using namespace fixtures;

namespace {

// Records every chunk the walk hands out, then lets the base handle it.
template <class Base>
class Recorder : public Base {
public:
    // The chunk is logged before the hook runs, so a chunk the hook refuses still appears in seen.
    // A refusal returns false without calling the base, and the walk then fails.
    bool handleChunk(uint32_t walkType, uint32_t id, int32_t size, int64_t position) override
    {
        seen.push_back(zel::fourCCText(walkType) + "/" + zel::fourCCText(id) + ":" + std::to_string(size) + "@" +
                       std::to_string(position));
        if (onChunk && !onChunk(*this, zel::fourCCText(id), size, position))
            return false;
        return Base::handleChunk(walkType, id, size, position);
    }
    std::vector<std::string> seen;
    std::function<bool(Recorder&, const std::string& id, int32_t size, int64_t position)> onChunk;
};
using RawRecorder = Recorder<RawBinChunkParser<OldQ2ChunkParser>>;

// Returns a copy of b with v stored little-endian in the four bytes at offset at.
Bytes withLE32(Bytes b, size_t at, uint32_t v)
{
    zel::storeLE32(&b[at], v);
    return b;
}

struct WalkCase {
    const char* name;
    Bytes bytes;
    bool ok;
    std::string error;
    std::vector<std::string> seen;
};

std::vector<WalkCase> walkCases()
{
    const Bytes pcm(8, 1);
    const std::vector<Chunk> fmtData = {{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm}};
    // Positions are data offsets. fmt starts at 20, after the 12-byte RIFF header and its own
    // 8-byte header; data starts at 44 = 20 + 16 + 8.
    const std::vector<std::string> fmtDataSeen = {"WAVE/fmt :16@20", "WAVE/data:8@44"};
    const Bytes list = cat(text("INFO"), text("INAM"), le32(3), text("abc"), Bytes{0});
    const Bytes odd = {1, 2, 3};
    // In these builders the third argument shifts the RIFF size field by that many bytes, relative
    // to the file's true size.
    std::vector<WalkCase> t = {
        {"RIFF sized to the file", riff(fmtData), true, "", fmtDataSeen},
        {"RIFF size 4 short of the file walks to its end", riff(fmtData, "RIFF", -4), true, "", fmtDataSeen},
        {"RIFF size past the file", riff(fmtData, "RIFF", 12), false, "File length error", {}},
        {"RF64 with its real size", riff(fmtData, "RF64"), true, "", fmtDataSeen},
        {"RF64 with the size in ds64", withLE32(riff(fmtData, "RF64"), 4, 0xffffffffu), false, "File length error",
         {}},
        {"RIFF of another form", riff(fmtData, "RIFF", 0, "AVI "), false, "File length error", {}},
        {"odd chunk in RIFF is padded to even", riff({{"odd ", odd}, {"next", pcm}}), true, "",
         {"WAVE/odd :3@20", "WAVE/next:8@32"}},
        {"odd chunk in FORM is padded to even", form("AIFF", {{"odd ", odd}, {"next", pcm}}), true, "",
         {"AIFF/odd :3@20", "AIFF/next:8@32"}},
        {"Wave64 pads to 8", wave64({{"odd ", odd}, {"next", pcm}}), true, "", {"wave/odd :3@64", "wave/next:8@96"}},
        {"CAF is not padded", caf({{"odd ", odd}, {"next", pcm}}), true, "", {"caff/odd :3@20", "caff/next:8@35"}},
        {"LIST is walked in WAVE", riff({{"LIST", list}, {"data", pcm}}), true, "",
         {"WAVE/LIST:16@20", "INFO/INAM:3@32", "WAVE/data:8@44"}},
        {"LIST is skipped in Wave64", wave64({{"LIST", list}, {"data", pcm}}), true, "",
         {"wave/LIST:16@64", "wave/data:8@104"}},
        {"LIST is skipped in CAF", caf({{"LIST", list}, {"data", pcm}}), true, "",
         {"caff/LIST:16@20", "caff/data:8@48"}},
        {"oversize chunk", riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm, 9}}), false, "File is corrupt",
         {"WAVE/fmt :16@20"}},
        {"8 trailing bytes are ignored", cat(riff(fmtData, "RIFF", 8), Bytes(8, 0xff)), true, "", fmtDataSeen},
        {"9 trailing bytes are a chunk header", cat(riff(fmtData, "RIFF", 9), Bytes(9, 0xff)), false,
         "File is corrupt", fmtDataSeen},
        // The size field leaves room for a chunk header past the file's end.
        {"walk past the file's end", riff(fmtData, "RIFF", 11), false, "File is corrupt", fmtDataSeen},
        {"unknown container", cat(text("OggS"), Bytes(40, 0)), false,
         "File format not recognized, type=1332176723, filepath=", {}},
        {"shorter than a container header", text("RIF"), false, "File length error", {}},
    };
    return t;
}

} // namespace

TEST(ChunkWalk, ContainersSizesPaddingAndLists)
{
    TempFolder folder;
    for (const WalkCase& c : walkCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write("walk.bin", c.bytes);
        RawRecorder parser;
        EXPECT_EQ(parser.readFile(path.c_str()), c.ok);
        const std::string error = parser.errorText();
        // The path differs on every run, so it is appended to the expected text.
        if (c.error.ends_with("filepath="))
            EXPECT_EQ(error, c.error + path);
        else
            EXPECT_EQ(error, c.error);
        EXPECT_EQ(parser.seen, c.seen);
        EXPECT_FALSE(parser.isOpen());
    }
}

TEST(ChunkWalk, FailuresArePrinted)
{
    TempFolder folder;
    {
        zel::test::DebugCapture capture;
        RawRecorder parser;
        const std::string path = folder.write("empty.wav", {});
        EXPECT_FALSE(parser.readFile(path.c_str()));
        // The error text omits the length and path that the printed line carries.
        EXPECT_STREQ(parser.errorText(), "OldQ2ChunkParser::readFile() - Invalid file length");
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                       "[Q2] OldQ2ChunkParser::readFile() - Invalid file length 0 for file " + path +
                                       "\n"}));
    }
    {
        zel::test::DebugCapture capture;
        RawRecorder parser;
        const std::string path = folder.write("bad.wav", riff({{"data", Bytes(4, 0), 100}}));
        EXPECT_FALSE(parser.readFile(path.c_str()));
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[Q2] File is corrupt\n", "[Q2] File is corrupt\n"}));
    }
}

// The default file operations read through the C library.
TEST(ChunkWalk, TheDefaultReaderWalksTheSameWay)
{
    TempFolder folder;
    Recorder<OldQ2ChunkParser> parser;
    const std::string path = folder.write("a.wav", riff({{"LIST", cat(text("adtl"), text("note"), le32(1), Bytes{7, 0})},
                                                         {"data", Bytes(4, 0)}}));
    EXPECT_TRUE(parser.readFile(path.c_str()));
    // LIST's 14 bytes are "adtl" (4), the note header (8), one data byte and its pad byte, which
    // puts data at 20 + 14 + 8 = 42.
    EXPECT_EQ(parser.seen, (std::vector<std::string>{"WAVE/LIST:14@20", "adtl/note:1@32", "WAVE/data:4@42"}));
    EXPECT_FALSE(parser.isOpen());

    zel::test::DebugCapture capture;
    const std::string missing = folder.file("missing.wav");
    EXPECT_FALSE(parser.readFile(missing.c_str()));
    // A missing file leaves the error text empty; only the printed line names the failed open.
    EXPECT_STREQ(parser.errorText(), "");
    EXPECT_EQ(capture.all(), "[Q2] FileReader::fileOpen(" + missing + ") failed\n");
}

// A handler moves the walk with a jump: forward skips chunks and the count
// of what remains follows; a jump that does not lead past its own chunk
// would walk it for ever and fails the walk instead.
TEST(ChunkWalk, JumpsMoveForwardOnly)
{
    TempFolder folder;
    const std::string path =
        folder.write("j.wav", riff({{"aaaa", Bytes(4, 0)}, {"bbbb", Bytes(4, 0)}, {"cccc", Bytes(4, 0)}}));
    struct Case {
        const char* name;
        int64_t jump; // set by "aaaa"
        bool ok;
        std::vector<std::string> seen;
    };
    // Jumps are absolute file offsets of the next chunk header, and each chunk here takes 12 bytes
    // from offset 12. So 24 is bbbb's header, 36 is cccc's and 48 is the file's end, while 12 is
    // aaaa's own header and 20 lies inside it.
    const Case cases[] = {
        {"to the next chunk", 24, true, {"WAVE/aaaa:4@20", "WAVE/bbbb:4@32", "WAVE/cccc:4@44"}},
        {"over a chunk", 36, true, {"WAVE/aaaa:4@20", "WAVE/cccc:4@44"}},
        {"to the end", 48, true, {"WAVE/aaaa:4@20"}},
        {"back to the chunk itself", 12, false, {"WAVE/aaaa:4@20"}},
        {"into the chunk", 20, false, {"WAVE/aaaa:4@20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawRecorder parser;
        parser.onChunk = [&](RawRecorder& p, const std::string& id, int32_t, int64_t) {
            if (id == "aaaa")
                p.setJumpPosition(c.jump);
            return true;
        };
        EXPECT_EQ(parser.readFile(path.c_str()), c.ok);
        EXPECT_EQ(parser.seen, c.seen);
        EXPECT_STREQ(parser.errorText(), c.ok ? "" : "File is corrupt");
    }
}

// A chunk read that comes back short fails the walk rather than being
// taken as data; a handler's false stops it.
TEST(ChunkWalk, ShortReadsAndRefusingHandlersStopTheWalk)
{
    TempFolder folder;
    // "body" claims 10 bytes more than the file holds, within the RIFF size.
    const std::string path = folder.write("short.wav", riff({{"body", Bytes(6, 1), 16}}, "RIFF", 10));
    RawRecorder parser;
    bool readOk = true;
    parser.onChunk = [&](RawRecorder& p, const std::string&, int32_t size, int64_t position) {
        readOk = p.readChunkData(size, position) != nullptr;
        return readOk;
    };
    EXPECT_FALSE(parser.readFile(path.c_str()));
    EXPECT_FALSE(readOk);

    const std::string two = folder.write("two.wav", riff({{"aaaa", Bytes(2, 0)}, {"bbbb", Bytes(2, 0)}}));
    RawRecorder refusing;
    refusing.onChunk = [](RawRecorder&, const std::string& id, int32_t, int64_t) { return id != "aaaa"; };
    EXPECT_FALSE(refusing.readFile(two.c_str()));
    // Only "aaaa" is logged, because its refusal stops the walk before "bbbb".
    EXPECT_EQ(refusing.seen.size(), 1u);
}

// Lists nested far deeper than any real file stop being walked instead of
// exhausting the stack.
TEST(ChunkWalk, DeeplyNestedListsAreBounded)
{
    Bytes inner = cat(text("data"), le32(2), Bytes(2, 0));
    for (int i = 0; i < 5000; ++i)
        inner = cat(text("LIST"), le32(int64_t(inner.size()) + 4), text("DEEP"), inner);
    TempFolder folder;
    Bytes file = cat(text("RIFF"), le32(int64_t(inner.size()) + 4), text("WAVE"), inner);
    const std::string deep = folder.write("deep2.wav", file);
    RawRecorder parser;
    EXPECT_TRUE(parser.readFile(deep.c_str()));
    // The walk still reports success; it stops descending long before reaching the data chunk at
    // the bottom.
    EXPECT_LT(parser.seen.size(), 100u);
}

} // namespace chunkparser_test
