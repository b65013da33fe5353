/*
 * Tests zelKwbWriter and zelKwbReader against byte strings built with the fixtures. Written files
 * are compared byte for byte with expected chunk sequences. Hand-made files, including truncated,
 * mis-sized and foreign chunks, are read back to see which chunks and values survive. Each chunk
 * is a 56-byte big-endian header (size, version, vendor, plugin, second id, tag, 32 zero bytes)
 * followed by its payload. The float values travel as doubles in the "elck" chunk.
 */
#include "KwbFixtures.h"
#include "zelKwbData.h"
#include "zelKwbReader.h"
#include "zelKwbWriter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

namespace settingsfile_test {

namespace {

using namespace kwbtest;

// The chunk map is keyed by the signed 32-bit form of the four-letter code.
int32_t tag(const char (&s)[5]) { return int32_t(zel::fourCC(s)); }

// Writes the bytes to in.kwb and reads them for the given plugin. The reader's pointer is wrapped
// so the test owns it, and it is null when the read fails.
std::unique_ptr<zelKwbData> readBytes(const Folder& folder, const std::string& bytes, uint32_t plugin = kPlugin)
{
    const std::string path = folder.put("in.kwb", bytes);
    return std::unique_ptr<zelKwbData>(zelKwbReader(plugin).read(path.c_str()));
}

std::string header(const std::string& file, size_t at) { return file.substr(at, 56); }

TEST(KwbWriter, WritesValuesFirstThenChunksWithStampedHeaders)
{
    Folder folder;
    zelKwbData data;
    data.values = {0.0f, 0.5f, 1.0f};
    data.chunks[tag("Qxmo")] = QByteArray("0123456789");
    const std::string path = folder.path("out.kwb");
    ASSERT_TRUE(zelKwbWriter(kPlugin).write(data, path.c_str()));

    const std::string file = folder.get("out.kwb");
    // The elck payload is a 4-byte marker plus 3 × 12 bytes per value, 40 in all, so that chunk is
    // 96 bytes. Qxmo adds 56 + 10 = 66, and 96 + 66 = 162.
    ASSERT_EQ(file.size(), 162u);
    const std::string elck = valuesBlock({0.0, 0.5, 1.0});
    EXPECT_EQ(file, (Chunk{"elck", elck}.bytes() + Chunk{"Qxmo", "0123456789"}.bytes()));
    for (size_t at : {size_t(0), size_t(96)}) {
        const std::string h = header(file, at);
        EXPECT_EQ(h.substr(4, 4), be32(1));
        // Vendor, plugin and second id, then 32 zero bytes after the tag.
        EXPECT_EQ(h.substr(8, 4), "Qxmo");
        EXPECT_EQ(h.substr(12, 4), "BrVd");
        EXPECT_EQ(h.substr(16, 4), "BrVd");
        EXPECT_EQ(h.substr(24, 32), std::string(32, '\0'));
    }
    EXPECT_EQ(header(file, 0).substr(0, 4), be32(96));
    EXPECT_EQ(header(file, 0).substr(20, 4), "elck");
    // The size word counts header and payload: 56 + 10 = 66.
    EXPECT_EQ(header(file, 96).substr(0, 4), be32(66));
    EXPECT_EQ(header(file, 96).substr(20, 4), "Qxmo");
    // The values block is stored into the data as well.
    EXPECT_EQ(data.chunks.at(tag("elck")).toStdString(), elck);
}

TEST(KwbWriter, KeepsUnknownTagsInAscendingSignedOrderAfterValues)
{
    Folder folder;
    zelKwbData data;
    data.chunks[tag("zzzz")] = "z";
    data.chunks[tag("Qxmo")] = "q";
    // The high bit makes this key negative, so in signed order it comes before "Qxmo" (0x51…),
    // "aaaa" (0x61…) and "zzzz" (0x7A…).
    data.chunks[int32_t(zel::fourCC("\xC0xyz"))] = "negative";
    data.chunks[tag("aaaa")] = "a";
    data.chunks[tag("elck")] = "replaced by the values";
    const std::string path = folder.path("out.kwb");
    ASSERT_TRUE(zelKwbWriter(kPlugin).write(data, path.c_str()));

    // Any elck entry already in the data is replaced by the values block. With no values, that
    // block is only the marker.
    EXPECT_EQ(folder.get("out.kwb"), concat({{"elck", valuesBlock({})},
                                             {"\xC0xyz", "negative"},
                                             {"Qxmo", "q"},
                                             {"aaaa", "a"},
                                             {"zzzz", "z"}}));
    // And they read back unchanged.
    auto back = std::unique_ptr<zelKwbData>(zelKwbReader(kPlugin).read(path.c_str()));
    ASSERT_TRUE(back);
    // Five chunks: elck plus the four others.
    EXPECT_EQ(back->chunks.size(), 5u);
    EXPECT_EQ(back->chunks.at(int32_t(zel::fourCC("\xC0xyz"))), "negative");
}

TEST(KwbWriter, FloatsSurviveARoundTripBitForBit)
{
    Folder folder;
    zelKwbData data;
    // Includes negative zero, subnormals such as 1e-40f, and infinity. Each survives the trip
    // through a double unchanged.
    data.values = {-0.0f, 0.0f, FLT_MAX, -FLT_MAX, FLT_MIN, FLT_TRUE_MIN, 1e-40f, 1.0f / 3.0f, -2.5e10f, INFINITY};
    const std::string path = folder.path("floats.kwb");
    ASSERT_TRUE(zelKwbWriter(kPlugin).write(data, path.c_str()));
    auto back = std::unique_ptr<zelKwbData>(zelKwbReader(kPlugin).read(path.c_str()));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->values.size(), data.values.size());
    for (size_t i = 0; i < data.values.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(back->values[i]), std::bit_cast<uint32_t>(data.values[i])) << i;
}

TEST(KwbWriter, FailsWithoutLeavingAFileWhenTheFolderIsMissing)
{
    Folder folder;
    zelKwbData data;
    data.values = {0.25f};
    const std::string path = folder.path("missing/out.kwb");
    EXPECT_FALSE(zelKwbWriter(kPlugin).write(data, path.c_str()));
    EXPECT_EQ(folder.get("missing/out.kwb"), "(missing)");
    // A file where the writer would need a folder.
    folder.put("plain", "x");
    const std::string below = folder.path("plain/out.kwb");
    // Here a plain file stands where a folder is needed. The write fails and the file keeps its
    // content.
    EXPECT_FALSE(zelKwbWriter(kPlugin).write(data, below.c_str()));
    EXPECT_EQ(folder.get("plain"), "x");
}

TEST(KwbReader, MissingFileGivesNullAndEmptyFileGivesEmptyData)
{
    Folder folder;
    const std::string missing = folder.path("none.kwb");
    EXPECT_EQ(zelKwbReader(kPlugin).read(missing.c_str()), nullptr);
    EXPECT_EQ(zelKwbReader(kPlugin).read(nullptr), nullptr);
    auto empty = readBytes(folder, "");
    // An empty file is not a failure: it gives data with no chunks and no values.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->chunks.empty());
    EXPECT_TRUE(empty->values.empty());
}

struct ReadCase {
    const char* name;
    std::string bytes;
    // Keyed by four-letter text. The elck chunk is left out because its contents are checked
    // through values instead.
    std::map<std::string, std::string> chunks; // expected, values block left out
    std::vector<float> values;
};

std::vector<ReadCase> readCases()
{
    const Chunk a{"Qxmo", "first"};
    Chunk other = {"Qxmo", "other vendor"};
    other.vendor = zel::fourCC("Abcd");
    Chunk sibling = {"Qxmo", "other instrument"};
    sibling.plugin = zel::fourCC("MiRl");
    sibling.secondId = sibling.plugin;
    Chunk loose = {"Qxmo", "loose words"};
    loose.version = 77;
    loose.secondId = 0x12345678;
    std::string third = valuesBlock({0.25, 0.5, 0.75});
    // Offset 4 + 2 × 12 is the first byte of the third entry's "d_\0\0" tag, so reading stops
    // after two values.
    third[4 + 24] = 'x';
    Chunk small{"Qxmo", "xx"};
    Chunk tooBig{"abcd", "yy"};
    tooBig.declaredSize = 0x7FFFFFFF;
    Chunk past{"abcd", "yyyy"};
    // One byte more than the 60 bytes actually present.
    past.declaredSize = 56 + 5;
    Chunk tiny{"abcd", ""};
    // One below the header's own 56 bytes.
    tiny.declaredSize = 55;
    Chunk negative{"abcd", ""};
    // Read as a signed word, this is -16.
    negative.declaredSize = 0xFFFFFFF0u;
    const std::string twoValues = valuesBlock({0.25, 0.5});
    // In every "Stops" case the earlier chunk a is kept but nothing after the bad chunk is read,
    // not even small. A partial 7-byte entry, a marker other than 0x01010101 and a 2-byte block
    // all give no more values. Other vendors and plugins are skipped chunk by chunk, while a
    // different version or second id is ignored.
    return {
        {"LaterSameTagWins", concat({a, {"Qxmo", "second"}}), {{"Qxmo", "second"}}, {}},
        {"VersionAndSecondIdIgnored", loose.bytes(), {{"Qxmo", "loose words"}}, {}},
        {"OtherVendorSkipped", concat({other, {"abcd", "kept"}}), {{"abcd", "kept"}}, {}},
        {"OtherInstrumentSkipped", sibling.bytes(), {}, {}},
        {"ValuesTaken", Chunk{"elck", valuesBlock({0.25, -1.0, 1.0})}.bytes(), {}, {0.25f, -1.0f, 1.0f}},
        {"ForeignEntryEndsValues", Chunk{"elck", third}.bytes(), {}, {0.25f, 0.5f}},
        {"PartialEntryIgnored", Chunk{"elck", twoValues + "d_\0\0abc"}.bytes(), {}, {0.25f, 0.5f}},
        {"NoMarkerNoValues", Chunk{"elck", "\1\1\1\2" + twoValues.substr(4)}.bytes(), {}, {}},
        {"ShortValuesBlock", Chunk{"elck", "\1\1"}.bytes(), {}, {}},
        {"SizeBelowHeaderStops", a.bytes() + tiny.bytes() + small.bytes(), {{"Qxmo", "first"}}, {}},
        {"NegativeSizeStops", a.bytes() + negative.bytes() + small.bytes(), {{"Qxmo", "first"}}, {}},
        {"HugeSizeStops", a.bytes() + tooBig.bytes(), {{"Qxmo", "first"}}, {}},
        {"PayloadPastEndStops", a.bytes() + past.bytes(), {{"Qxmo", "first"}}, {}},
        {"EndInsideHeaderStops", a.bytes() + small.bytes().substr(0, 30), {{"Qxmo", "first"}}, {}},
    };
}

class KwbReaderCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(KwbReaderCases, ReadsWhatTheFileHolds)
{
    const ReadCase& c = GetParam();
    Folder folder;
    auto data = readBytes(folder, c.bytes);
    ASSERT_TRUE(data);
    std::map<std::string, std::string> chunks;
    for (const auto& [t, payload] : data->chunks)
        if (uint32_t(t) != zel::fourCC("elck"))
            chunks[zel::fourCCText(uint32_t(t))] = payload.toStdString();
    EXPECT_EQ(chunks, c.chunks);
    // The doubles in the file come back as floats.
    EXPECT_EQ(data->values, c.values);
}

INSTANTIATE_TEST_SUITE_P(Files, KwbReaderCases, ::testing::ValuesIn(readCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Refcounted, ReleaseDestroysAtZeroAndTheWeakBlockOutlivesTheObject)
{
    // Records its destruction in the caller's counter, so the test can see exactly when release
    // deletes it.
    struct Counted : zelKwbData {
        explicit Counted(int& gone) : gone(gone) {}
        ~Counted() override { ++gone; }
        int& gone;
    };
    int gone = 0;
    auto* object = new Counted(gone);
    // Counting starts at 0, and each addRef returns the new count.
    EXPECT_EQ(object->referenceCount(), 0);
    EXPECT_EQ(object->addRef(), 1);
    EXPECT_EQ(object->addRef(), 2);
    zel::refcounted::WeakBlock* weak = object->weakReference();
    EXPECT_EQ(weak->object.load(), object);
    EXPECT_EQ(object->release(), 1);
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(object->release(), 0);
    EXPECT_EQ(gone, 1);
    // After the last release the block stays behind: it reads not alive, holds a null object, and
    // still counts one weak reference.
    EXPECT_EQ(weak->alive.load(), 0);
    EXPECT_EQ(weak->object.load(), nullptr);
    EXPECT_EQ(weak->weak.load(), 1);
    zel::refcounted::releaseWeak(weak); // frees the block; leaks show under the sanitizers
}

} // namespace

} // namespace settingsfile_test
