/*
 * Tests the SFZ text and Halion binary sample-map readers and the tuning-file parser against
 * inputs built in memory. Each map gets a malloc'd copy of its input and a FakePool, which
 * resolves sample paths and logs every request, so a test can check both the zones made and the
 * paths asked for. Zones come back as a linked list that zonesOf flattens, and findZone picks
 * among them. The Halion reader keeps a remembered path variant as static state across maps, so
 * each Halion test resets it first and, where it changes it, again at the end.
 */
#include "FileFixtures.h"
#include "q2Sample.h"
#include "q2SampleMaps.h"
#include "zelRandom.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace sample_maps_test {

using namespace fixtures;
using namespace Zel::Q2;

namespace {

// Shares one Sample per path among the paths it knows; other paths fail,
// "*.txt" paths load as plain items. Records every request in order.
class FakePool : public ContentPoolInterface {
public:
    explicit FakePool(std::set<std::string> known) : _known(std::move(known)) {}
    ~FakePool() override
    {
        // Gives back one reference per shared Sample when the pool dies; in OpcodesNamesAndGroups
        // a Sample used by one zone stands at 2 and drops to 1 once the map is gone, leaving this
        // one.
        for (auto& [path, sample] : _samples)
            sample->release();
    }

    Q2ContentItem* load(const char* path, bool share, bool preview) override
    {
        requests.push_back(path);
        // Every reader must ask for shared, non-preview loads; a mismatch fails the current test,
        // but the load still goes ahead.
        EXPECT_TRUE(share);
        EXPECT_FALSE(preview);
        std::string p = path;
        // A loadable item that is not a Sample, so tests can check that a reader makes no zone
        // from it.
        if (p.size() > 4 && p.substr(p.size() - 4) == ".txt")
            return new Q2ContentItem(path, nullptr, 0);
        if (!_known.count(p))
            return nullptr;
        // The reference into the map creates an empty entry on first use, so one Sample is shared
        // by every later request for the same path, each adding a reference.
        Sample*& s = _samples[p];
        if (!s)
            s = new Sample(path);
        ++s->refCount;
        return s;
    }
    void itemReleased(Q2ContentItem*) override {}

    // Looks up without inserting, so asking about a never-loaded path yields null instead of
    // adding an entry.
    Sample* sample(const std::string& path) { return _samples.count(path) ? _samples[path] : nullptr; }
    std::vector<std::string> requests;

private:
    std::set<std::string> _known;
    std::map<std::string, Sample*> _samples;
};

// Gives the readers a malloc'd buffer with a trailing NUL beyond the length they are told.
void* copyText(const std::string& text)
{
    void* p = std::malloc(text.size() + 1);
    std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

std::unique_ptr<SampleMapSFZ> sfz(FakePool& pool, const std::string& text)
{
    // Every SFZ map sits at /maps/piano.sfz, so relative sample names resolve under /maps/.
    return std::make_unique<SampleMapSFZ>("/maps/piano.sfz", copyText(text), int(text.size()), &pool);
}

std::vector<SampleZone*> zonesOf(const SampleZoneList& list)
{
    std::vector<SampleZone*> out;
    // Follows the next links from first() so tests can index zones in list order.
    for (SampleZone* z = list.first(); z; z = z->next)
        out.push_back(z);
    return out;
}

} // namespace

TEST(SampleMapSFZ, KeyNames)
{
    struct Row {
        const char* value;
        int key;
    };
    // Note names take either case and '#' or 'b', with octaves from -1, so c-1 is key 0 and C4 is
    // 60; plain numbers are keys, and --64 still reads as 64.
    const Row rows[] = {{"g3", 55}, {"c#4", 61}, {"cb4", 71}, {"C4", 60}, {"c-1", 0}, {"a0", 21}, {"bb2", 46},
                        {"60", 60}, {"--64", 64}, {"G#3", 56}};
    for (const Row& row : rows) {
        // A fresh pool per row keeps the rows independent; key= sets the low, high and root key
        // together.
        FakePool pool({"/maps/a.wav"});
        auto map = sfz(pool, std::string("<region> sample=a.wav key=") + row.value + "\n");
        SampleZone* zone = map->zones.first();
        ASSERT_NE(zone, nullptr) << row.value;
        EXPECT_EQ(zone->lowKey, row.key) << row.value;
        EXPECT_EQ(zone->highKey, row.key) << row.value;
        EXPECT_EQ(zone->rootKey, row.key) << row.value;
    }
}

TEST(SampleMapSFZ, OpcodesNamesAndGroups)
{
    FakePool pool({"/maps/Grand Piano C4.wav", "/maps/piano10.wav", "/maps/g.wav", "/maps/h.wav", "/maps/sub/k.wav"});
    // Lines starting with // and text after a lone / are ignored. A sample name keeps its spaces
    // up to the next opcode, a <group>'s opcodes carry into the regions after it until the next
    // <group>, unknown opcodes are skipped, and a backslash in a path becomes /.
    auto map = sfz(pool,
                   "// a comment line sample=nothing.wav\n"
                   "<region> sample=Grand Piano C4.wav lokey=60 hikey=62 pitch_keytrack=0\n"
                   "<region>\tsample=piano10.wav\tlovel=10 hivel=20 pitch_keycenter=d4 / trailing comment\n"
                   "<group> sample=g.wav lokey=30 hikey=40 tune=-50 transpose=2 volume=-6\n"
                   "<region> lovel=64\n"
                   "<region> sample=h.wav unknown_opcode=7\n"
                   "<group> <region> sample=sub\\k.wav key=100\n");
    std::vector<SampleZone*> zones = zonesOf(map->zones);
    // Sort keys: piano10 0×128+10=10, h 30×128+0=3840, g 30×128+64=3904, grand 60×128=7680, k
    // 100×128=12800.
    ASSERT_EQ(zones.size(), 5u);

    // Sorted by low key × 128 + low velocity.
    SampleZone* piano10 = zones[0];
    EXPECT_EQ(piano10->sample, pool.sample("/maps/piano10.wav"));
    EXPECT_EQ(piano10->lowVelocity, 10);
    EXPECT_EQ(piano10->highVelocity, 20);
    // pitch_keycenter=d4 sets the root to 62, while the key range keeps its low default of 0.
    EXPECT_EQ(piano10->rootKey, 62);
    EXPECT_EQ(piano10->lowKey, 0);

    SampleZone* h = zones[1];
    SampleZone* g = zones[2];
    EXPECT_EQ(h->sample, pool.sample("/maps/h.wav"));
    EXPECT_EQ(h->lowKey, 30);
    EXPECT_EQ(h->lowVelocity, 0);
    EXPECT_EQ(g->sample, pool.sample("/maps/g.wav"));
    EXPECT_EQ(g->lowVelocity, 64);
    // Both inherit the group: transpose 2 plus tune -50 cents gives 2 - 0.5 = 1.5 semitones,
    // volume -6 dB gives a linear gain of 10^(-6/20) = 10^-0.3, and with no key center the root
    // stays 60.
    for (SampleZone* z : {g, h}) {
        EXPECT_EQ(z->highKey, 40);
        EXPECT_FLOAT_EQ(z->tune, 1.5f);
        EXPECT_NEAR(z->gain, std::pow(10.0, -0.3), 1e-6);
        EXPECT_EQ(z->rootKey, 60);
    }

    SampleZone* grand = zones[3];
    EXPECT_EQ(grand->sample, pool.sample("/maps/Grand Piano C4.wav"));
    EXPECT_EQ(grand->lowKey, 60);
    EXPECT_EQ(grand->highKey, 62);
    EXPECT_EQ(grand->rootKey, 0);

    EXPECT_EQ(zones[4]->sample, pool.sample("/maps/sub/k.wav"));
    EXPECT_EQ(zones[4]->lowKey, 100);

    EXPECT_EQ(map->findZone(35, 70), h); // g matches too, but comes later
    EXPECT_EQ(map->findZone(35, 10), piano10);
    EXPECT_EQ(map->findZone(61, 127), grand);
    // Key 50 lies between g/h's top of 40 and grand's bottom of 60, and velocity 64 is above
    // piano10's 20, so nothing matches.
    EXPECT_EQ(map->findZone(50, 64), nullptr);
    // The map keeps nothing of its text after parsing.
    EXPECT_EQ(map->data, nullptr);
    EXPECT_EQ(map->size, 0);

    // Each zone holds one reference, released with the map.
    EXPECT_EQ(pool.sample("/maps/g.wav")->refCount, 2);
    map.reset();
    EXPECT_EQ(pool.sample("/maps/g.wav")->refCount, 1);
}

TEST(SampleMapSFZ, RegionsBeforeHeadersAndEqualZonesInFileOrder)
{
    FakePool pool({"/maps/a.wav", "/maps/b.wav", "/maps/c.wav"});
    // The opcodes before any header form a region of their own; three zones with the same sort key
    // 5×128 keep file order, so the first-listed one wins findZone.
    auto map = sfz(pool, "sample=a.wav lokey=5\n<region> sample=b.wav lokey=5\n<region> sample=c.wav lokey=5\n");
    std::vector<SampleZone*> zones = zonesOf(map->zones);
    ASSERT_EQ(zones.size(), 3u);
    EXPECT_EQ(zones[0]->sample, pool.sample("/maps/a.wav"));
    EXPECT_EQ(zones[2]->sample, pool.sample("/maps/c.wav"));
    EXPECT_EQ(map->findZone(60, 100), zones[0]);

    FakePool pool2({"/maps/a.wav"});
    // Header-less opcodes with no sample make no zone and do not carry over, so the next region
    // keeps lowKey 0.
    auto discarded = sfz(pool2, "lokey=5 hikey=9\n<region> sample=a.wav\n");
    ASSERT_EQ(discarded->zones.count(), 1);
    EXPECT_EQ(discarded->zones.first()->lowKey, 0);
}

TEST(SampleMapSFZ, SamplePathsAreOutsideInput)
{
    FakePool pool({"/maps/x.wav", "/abs/y.wav", "/maps/z.wav"});
    auto map = sfz(pool,
                   "<region> sample=../x.wav\n"
                   "<region> sample=C:\\Sounds\\x.wav\n"
                   "<region> sample=/abs/y.wav\n"
                   "<region> sample=sub/../../z.wav\n"
                   "<region> sample=notes.txt\n"
                   "<region> sample=missing.wav\n" +
                       std::string("<region> sample=") + std::string(1100, 'n') + ".wav\n");
    // ../x.wav is asked for as /maps/x.wav and an absolute Unix path as it stands, while the
    // drive-letter path, the one climbing out through sub/.. and the 1100-character name are never
    // requested.
    EXPECT_EQ(pool.requests,
              (std::vector<std::string>{"/maps/x.wav", "/abs/y.wav", "/maps/notes.txt", "/maps/missing.wav"}));
    // notes.txt loads as a plain item and missing.wav as nothing, so only x and y become zones.
    EXPECT_EQ(map->zones.count(), 2);
}

namespace {

// Builds one HaSm record: big-endian version, a zero word, the path and (from version 4111) a
// name, each NUL-terminated, then fields at fixed offsets from the end of that prefix. From 4111
// the body is padded to bodySize (1400 by default) and the key bytes sit at (bodySize & 0xffff) -
// 1312 + 1157, which is 1245 for 1400; for bodySize 100 this is -55, so they are not written.
// Older layouts are cut to bodySize when it is given.
Bytes halionRecord(int version, const std::string& path, int low, int high, int lowVel, int highVel, int root,
                   int fixed, int octave, int semitone, float fine, double gain, int bodySize = 0)
{
    // New layouts start their fields with the gain, after a second (name) string.
    const std::string name = version >= 4111 ? "zone name" : "";
    Bytes body = cat(be32(version), be32(0), text(path), Bytes{0}, text(name), Bytes{0});
    // For "x.wav" in the new layout: 8 + 6 + 10 = 24.
    const size_t fields = 8 + path.size() + 1 + (name.empty() ? 0 : name.size() + 1);
    if (version >= 4111) {
        if (bodySize == 0)
            bodySize = 1400;
        body.resize(size_t(bodySize), 0);
        const int keys = (bodySize & 0xffff) - 1312 + 1157;
        if (keys >= 0 && keys + 13 <= bodySize) {
            body[size_t(keys)] = uint8_t(low);
            body[size_t(keys) + 4] = uint8_t(high);
            body[size_t(keys) + 8] = uint8_t(lowVel);
            body[size_t(keys) + 12] = uint8_t(highVel);
        }
        zel::storeBE64(&body[fields], std::bit_cast<uint64_t>(gain));
        body[fields + 39] = uint8_t(root);
        zel::storeBE32(&body[fields + 40], uint32_t(octave));
        zel::storeBE32(&body[fields + 44], uint32_t(semitone));
        zel::storeBE32(&body[fields + 48], std::bit_cast<uint32_t>(fine));
        zel::storeBE32(&body[fields + 52], uint32_t(fixed));
    } else {
        body.resize(fields + 776, 0);
        zel::storeBE64(&body[fields + 584], std::bit_cast<uint64_t>(gain));
        zel::storeBE32(&body[fields + 616], std::bit_cast<uint32_t>(fine));
        body[fields + 687] = uint8_t(low);
        body[fields + 691] = uint8_t(high);
        body[fields + 695] = uint8_t(lowVel);
        body[fields + 699] = uint8_t(highVel);
        zel::storeBE32(&body[fields + 700], uint32_t(octave));
        body[fields + 715] = uint8_t(root);
        zel::storeBE32(&body[fields + 764], uint32_t(fixed));
        zel::storeBE32(&body[fields + 772], uint32_t(semitone));
        if (bodySize)
            body.resize(size_t(bodySize)); // cut short
    }
    // Frames the body as 'HaSm', a big-endian length, then the body.
    return cat(text("HaSm"), be32(int64_t(body.size())), body);
}

// Lays out a program: 60 zero bytes, 'HaPa' with length 6 and six zero bytes, the records, then
// 1000 zero bytes; with put appending, the first record starts at 74 and its length word at 78.
Bytes halionProgram(const std::vector<Bytes>& records)
{
    Bytes out(60, 0);
    put(out, cat(text("HaPa"), be32(6), Bytes(6, 0)));
    for (const Bytes& r : records)
        put(out, r);
    out.resize(out.size() + 1000, 0);
    return out;
}

std::unique_ptr<SampleMapHalion> halion(FakePool& pool, const Bytes& bytes)
{
    void* copy = std::malloc(bytes.size());
    std::memcpy(copy, bytes.data(), bytes.size());
    // The map sits at /maps/prog.fxp, so sample names resolve under /maps/.
    return std::make_unique<SampleMapHalion>("/maps/prog.fxp", copy, int(bytes.size()), &pool);
}

} // namespace

TEST(SampleMapHalion, RecordsOfBothLayouts)
{
    // The remembered variant is static, so it is reset to make the first path try the same on
    // every run.
    SampleMapHalion::setRememberedPathVariant(0);
    FakePool pool({"/maps/Piano/C4.wav", "/maps/D4.wav"});
    auto map = halion(pool, halionProgram({
                                halionRecord(4200, "C:\\Lib\\Piano\\C4.wav", 10, 20, 1, 100, 60, 0, 6, 2, 0.25f, 0.5),
                                halionRecord(4000, "D:\\Samples\\D4.wav", 30, 40, 0, 127, 62, 1, 5, -1, 0.5f, 1.0),
                            }));
    std::vector<SampleZone*> zones = zonesOf(map->zones);
    ASSERT_EQ(zones.size(), 2u);
    // Of the Windows path only the folder above the file is kept, so C:\Lib\Piano\C4.wav resolves
    // to /maps/Piano/C4.wav.
    EXPECT_EQ(zones[0]->sample, pool.sample("/maps/Piano/C4.wav"));
    EXPECT_EQ(zones[0]->lowKey, 10);
    EXPECT_EQ(zones[0]->highKey, 20);
    EXPECT_EQ(zones[0]->lowVelocity, 1);
    EXPECT_EQ(zones[0]->highVelocity, 100);
    EXPECT_EQ(zones[0]->rootKey, 60);
    // Expected tunes fit 12 × (octave - 5) + semitone + 2 × fine - 1: (6, 2, 0.25) gives 13.5 and
    // (5, -1, 0.5) gives -1.
    EXPECT_FLOAT_EQ(zones[0]->tune, 12.0f + 2.0f + 0.5f - 1.0f);
    EXPECT_EQ(zones[0]->gain, 0.5f);

    // "Samples" as the parent folder: the file name alone.
    EXPECT_EQ(zones[1]->sample, pool.sample("/maps/D4.wav"));
    EXPECT_EQ(zones[1]->lowKey, 30);
    EXPECT_EQ(zones[1]->rootKey, 0); // fixed pitch
    EXPECT_FLOAT_EQ(zones[1]->tune, -1.0f + 1.0f - 1.0f);
}

TEST(SampleMapHalion, RemembersThePathVariantThatLoaded)
{
    SampleMapHalion::setRememberedPathVariant(0);
    FakePool pool({"/maps/samples/Piano/C4.wav", "/maps/samples/Piano/E4.wav"});
    auto map = halion(pool, halionProgram({
                                halionRecord(4200, "C:/Piano/C4.wav", 0, 127, 0, 127, 60, 0, 5, 0, 0.5f, 1.0),
                                halionRecord(4200, "C:/Piano/E4.wav", 0, 127, 0, 127, 64, 0, 5, 0, 0.5f, 1.0),
                            }));
    EXPECT_EQ(map->zones.count(), 2);
    EXPECT_EQ(SampleMapHalion::rememberedPathVariant(), 1);
    // C4 fails as /maps/Piano/C4.wav and loads with samples/ in front; that variant, 1, is then
    // tried first for E4, which takes one request.
    EXPECT_EQ(pool.requests, (std::vector<std::string>{"/maps/Piano/C4.wav", "/maps/samples/Piano/C4.wav",
                                                       "/maps/samples/Piano/E4.wav"}));
    // Resets the static variant so later tests don't start from 1.
    SampleMapHalion::setRememberedPathVariant(0);
}

TEST(SampleMapHalion, DroppedAndMalformedRecords)
{
    SampleMapHalion::setRememberedPathVariant(0);
    FakePool pool({"/maps/x.wav", "/maps/Piano/x.wav"});
    Bytes cut = halionRecord(4200, "x.wav", 0, 127, 0, 127, 60, 0, 5, 0, 0.5f, 1.0, 100); // key bytes before the body
    // Only the last record makes a zone. Zero high velocity, zero gain, an unknown sample, an old
    // record cut to 500 bytes and the cut record are each dropped, and the last path resolves to
    // /maps/x.wav even though /maps/Piano/x.wav is known.
    auto map = halion(pool, halionProgram({
                                halionRecord(4200, "x.wav", 0, 127, 0, 0, 60, 0, 5, 0, 0.5f, 1.0),  // high velocity 0
                                halionRecord(4200, "x.wav", 0, 127, 0, 127, 60, 0, 5, 0, 0.5f, 0.0), // no gain
                                halionRecord(4200, "y.wav", 0, 127, 0, 127, 60, 0, 5, 0, 0.5f, 1.0), // nothing loads
                                halionRecord(4000, "x.wav", 0, 127, 0, 127, 60, 0, 5, 0, 0.5f, 1.0, 500), // too short
                                cut,
                                halionRecord(4200, "..\\..\\Piano\\..\\x.wav", 7, 127, 0, 127, 60, 0, 5, 0, 0.5f, 1.0),
                            }));
    ASSERT_EQ(map->zones.count(), 1);
    EXPECT_EQ(map->zones.first()->lowKey, 7);
    EXPECT_EQ(map->zones.first()->sample, pool.sample("/maps/x.wav"));
    // No request may keep a '..' from a record's path.
    for (const std::string& request : pool.requests)
        EXPECT_EQ(request.find(".."), std::string::npos) << request;

    // Not a Halion chunk, or a record that claims more than there is.
    auto none = halion(pool, Bytes(2000, 0));
    EXPECT_EQ(none->zones.count(), 0);
    Bytes overlong = halionProgram({halionRecord(4200, "x.wav", 0, 127, 0, 127, 60, 0, 5, 0, 0.5f, 1.0)});
    // 78 is the first record's length word (74 + 4); 100000 runs past the buffer, so no zone is
    // made.
    zel::storeBE32(&overlong[78], 100000);
    auto stopped = halion(pool, overlong);
    EXPECT_EQ(stopped->zones.count(), 0);
}

namespace {
// The length goes in as the text size and comes back as the 648-byte table size; the table is
// copied into a TuningTable and freed here.
TuningTable tuning(const std::string& text)
{
    int length = int(text.size());
    void* table = parseTuningFile(copyText(text), &length);
    EXPECT_EQ(length, 648);
    TuningTable out;
    std::memcpy(&out, table, sizeof out);
    std::free(table);
    return out;
}
} // namespace

TEST(TuningFile, PeriodicTablesAndNames)
{
    // Note n at n × 100 cents is exactly the equal-tempered note, so every deviation is 0; the
    // kept name is the third comment line with its leading space, and neither the empty ';' line
    // nor the fourth comment becomes the name.
    std::string octave = "; Twelve equal\r\n;\n; Replacement name\n; ignored later\nbasefreq=8.1757989\n";
    for (int n = 0; n <= 12; ++n)
        octave += "note " + std::to_string(n) + "=" + std::to_string(n * 100) + (n == 4 ? ".0\n" : "\n");
    TuningTable t = tuning(octave);
    EXPECT_EQ(t.period, 12);
    EXPECT_EQ(t.reserved, 0);
    for (int n = 0; n < 128; ++n)
        EXPECT_NEAR(t.deviation[n], 0.0f, 1e-5) << n;
    EXPECT_STREQ(t.name, " Replacement name");

    // note 1=150 is 0.5 semitones off, basefreq 16.3515978 (twice the first test's) set before
    // note 2 adds 12 to its deviation, and note 3 as the highest makes the period 3, so entries
    // repeat from index 3.
    TuningTable shifted = tuning(";name\nnote 1=150\nnote 3=290\nbasefreq=16.3515978\nnote 2=200\n");
    EXPECT_EQ(shifted.period, 3);
    EXPECT_FLOAT_EQ(shifted.deviation[1], 0.5f);
    EXPECT_NEAR(shifted.deviation[2], 12.0f, 1e-4); // stored after the base moved an octave up
    EXPECT_FLOAT_EQ(shifted.deviation[3], 0.0f);    // repeats note 0 from here on
    EXPECT_FLOAT_EQ(shifted.deviation[4], 0.5f);
    EXPECT_FLOAT_EQ(shifted.deviation[127], shifted.deviation[127 - 3]);
    EXPECT_STREQ(shifted.name, "name");

    // note 300 is out of range and skipped, 5=99999 leaves a 0 deviation, and 127=12750 gives
    // period 127 with 12750 - 12700 = 50 cents, 0.5.
    TuningTable full = tuning("note 127=12750\nnote 300=1\nnote 5=99999\n");
    EXPECT_EQ(full.period, 127);
    EXPECT_FLOAT_EQ(full.deviation[127], 0.5f);
    EXPECT_EQ(full.deviation[5], 0.0f);

    // With no notes the period is 0 and the table stays flat.
    TuningTable empty = tuning("; no notes here\n");
    EXPECT_EQ(empty.period, 0);
    EXPECT_EQ(empty.deviation[60], 0.0f);
}

// Mutated programs and texts: hostile header lengths, record sizes and
// field bytes never make the readers leave their data.
TEST(SampleMaps, MutatedInputsStayInsideTheirData)
{
    SampleMapHalion::setRememberedPathVariant(0);
    FakePool pool({"/maps/x.wav", "/maps/Piano/C4.wav"});
    const Bytes program = halionProgram({
        halionRecord(4200, "C:\\Lib\\Piano\\C4.wav", 10, 20, 1, 100, 60, 0, 6, 2, 0.25f, 0.5),
        halionRecord(4000, "x.wav", 30, 40, 0, 127, 62, 0, 5, -1, 0.5f, 1.0),
    });
    const std::string text = "<group> sample=x.wav lokey=c#2 hikey=g8 tune=-12.5\n<region> key=60 volume=-3 "
                             "pitch_keytrack=0 / note\n<region> sample=x.wav lovel=1 hivel=64\n";
    // Values aimed at length and size words: zero, all ones, the sign bit, the largest positive
    // int, and numbers the builders use.
    const uint32_t hostile[] = {0, 0xffffffffu, 0x80000000u, 0x7fffffff, 1000, 0x10000, 1312, 8};
    // A fixed seed makes every run mutate the same way, so a failing round repeats.
    zel::Random15 random(77);
    for (int round = 0; round < 600; ++round) {
        Bytes b = program;
        for (int m = 1 + random.next() % 3; m > 0; --m) {
            // Offsets run from 60 to size - 5, so a 32-bit store stays inside the buffer and the
            // 60 leading zero bytes are untouched.
            const size_t at = 60 + size_t(random.next()) * 31 % (b.size() - 64);
            if (random.next() & 1)
                zel::storeBE32(&b[at], hostile[random.next() % std::size(hostile)]);
            else
                b[at] = uint8_t(random.next());
        }
        if (random.next() % 4 == 0)
            b.resize(60 + size_t(random.next()) % (b.size() - 60));
        auto map = halion(pool, b);
        // A zone that survives must still have a sample, a non-zero high velocity and positive
        // gain.
        for (SampleZone* z = map->zones.first(); z; z = z->next) {
            EXPECT_NE(z->sample, nullptr);
            EXPECT_GT(z->highVelocity, 0);
            EXPECT_GT(z->gain, 0.0f);
        }

        std::string t = text;
        for (int m = 1 + random.next() % 3; m > 0; --m)
            t[size_t(random.next()) % t.size()] = "=<>/ \t\n-#b9"[random.next() % 12];
        // Truncates to any length from 0 to the whole text.
        t.resize(size_t(random.next()) % (t.size() + 1));
        auto sfzMap = sfz(pool, t);
        for (SampleZone* z = sfzMap->zones.first(); z; z = z->next)
            EXPECT_LE(z->lowKey, 127);
        // Stops at the first failing round instead of repeating the same failure for all 600.
        if (HasFailure())
            return;
    }
    // Leaves the static variant as the other tests expect it.
    SampleMapHalion::setRememberedPathVariant(0);
}

} // namespace sample_maps_test
