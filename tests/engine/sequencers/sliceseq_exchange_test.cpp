// The slice sequencer's exchange: REX loops imported through the content
// pool, MIDI import and export, and the per-event values of property 62.

#include "RexRig.h"
#include "SliceSeqRig.h"
#include "MidiFileFixtures.h"
#include "MidiFileReader.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace sliceseq_exchange_test {

using namespace slicerig;
using rexrig::LoopFolder;
using rexrig::standInLoop;

namespace {

constexpr int32_t kPulsesPerBeat = 15360;
// Slices lie back to back in the loaded sample: each long enough (above
// 0.05 s) for the beat analysis to keep it.
constexpr uint32_t kSliceFrames = 4000;

// Rounds to the nearest tick, so sixteenth starts such as 0.0625 beat land exactly on 960 ticks.
int32_t pulses(float beats) { return int32_t(std::lround(beats * float(kPulsesPerBeat))); }

// Copies the bytes that property 88 returns, which the tests read as a standard MIDI file. A null
// pointer gives an empty vector, and the export test expects that for an empty variation.
std::vector<uint8_t> exported(Slice& s)
{
    int32_t size = 0;
    const auto* bytes = static_cast<const uint8_t*>(s.part->getProperty(88, &size));
    return bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{};
}

} // namespace

TEST(SliceSequencerExchange, RexImportRoundsTheLengthToBarsAndKeepsSlicesInside)
{
    struct Case {
        const char* name;
        std::vector<float> starts; // beats; empty: no file
        int32_t count;             // -1: nothing imported
        float length;
    };
    std::vector<float> many;
    // These are 209 starts, 1/16 beat apart. The case list expects the first 208 of them to import
    // and all 209 to import nothing.
    for (int32_t i = 0; i < 209; ++i)
        many.push_back(float(i) * 0.0625f);
    std::vector<float> most(many.begin(), many.begin() + 208);
    // A last start of 3.75 or 4.4 gives one 4-beat bar, and the slice starting at 4.4 lies outside
    // that bar and is dropped. A last start of 4.6 gives two bars. A missing file or 209 slices
    // leaves the variation byte for byte as it was.
    const Case cases[] = {
        {"last-at-3.75.rex", {0.0f, 1.0f, 2.0f, 3.75f}, 4, 4.0f},
        {"last-at-4.4.rex", {0.0f, 1.0f, 2.0f, 4.4f}, 3, 4.0f},
        {"last-at-4.6.rex", {0.0f, 1.0f, 2.0f, 4.6f}, 4, 8.0f},
        {"most.rex", most, 208, 16.0f}, // the last start 12.94 rounds up
        {"many.rex", many, -1, 0.0f},
        {"missing.rex", {}, -1, 0.0f},
    };
    LoopFolder folder;
    for (const Case& c : cases) {
        Slice s;
        // Edit Variation has 11 steps, so 2/11 selects variation 2, and the import goes into that
        // variation only.
        s.part->setParameter(SS::ViewVari, 2.0f / 11.0f);
        // Variation 2 gets other content first, so a refused import shows up as a pattern
        // identical to `before`.
        ASSERT_TRUE(s.variation(2, beats(3), 4.0f, 1.0f));
        const SlicePattern before = s.part->pattern(2);
        std::vector<int32_t> at;
        for (float x : c.starts)
            at.push_back(pulses(x));
        // When there are no starts, the path names a file that is never written in the folder;
        // this is the missing-file case.
        const std::string path = at.empty() ? (folder.dir / c.name).string() : folder.write(c.name, standInLoop(at, 4, 4, kSliceFrames));
        // The size counts the terminating NUL. The call reports true even when nothing is
        // imported, so the test judges the result by the pattern instead.
        EXPECT_TRUE(s.part->setProperty(SS::ImportRexFile, path.c_str(), uint32_t(path.size() + 1)));
        const SlicePattern& p = s.part->pattern(2);
        if (c.count < 0) {
            EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << c.name;
            continue;
        }
        ASSERT_EQ(p.count, c.count) << c.name;
        EXPECT_FLOAT_EQ(p.length, c.length) << c.name;
        EXPECT_FLOAT_EQ(p.loopStart, 0.0f) << c.name;
        int32_t size = 0;
        // Events sit in slice order (event i plays slice i), so each event's tag must equal its
        // slice's entry in the SliceTags table.
        const auto* tags = static_cast<const uint8_t*>(s.part->getProperty(SS::SliceTags, &size));
        for (int32_t i = 0; i < p.count; ++i) {
            EXPECT_NEAR(p.events[i].position, c.starts[size_t(i)], 1e-4f) << c.name;
            EXPECT_EQ(p.events[i].slice, i);
            EXPECT_EQ(p.events[i].tag, tags[i]) << "the tag is also stored";
            EXPECT_FLOAT_EQ(p.events[i].level, 0.78f);
        }
        // The reference pattern becomes a byte copy of the imported one.
        EXPECT_EQ(std::memcmp(&s.part->referencePattern(), &p, sizeof p), 0);
        EXPECT_EQ(s.part->pattern(0).count, 0) << "only the edit variation";
    }
}

TEST(SliceSequencerExchange, ExportWritesTagsNoteOffsAndEndsTheLastNoteBeforeTheLength)
{
    Slice s;
    uint8_t tags[208] = {};
    tags[2] = 3;
    tags[7] = 9;
    // Slices 2 and 7 get tags 3 and 9; every other slice keeps tag 0.
    ASSERT_TRUE(s.property(SS::SliceTags, tags, sizeof tags));
    SliceEvent muted = event(1.0f, 5);
    muted.flags = SliceEvent::Muted;
    // The variation is a 4-beat loop with slice 2 at beat 0 at level 1, a muted slice 5 at beat 1,
    // and slice 7 at beat 2 at level 0.5.
    ASSERT_TRUE(s.variation(0, {event(0.0f, 2, 1.0f), muted, event(2.0f, 7, 0.5f)}, 4.0f));
    const std::vector<uint8_t> file = exported(s);
    const std::string name = "SliceSequencer exported MIDI";
    // The comparison starts just after the track-name text, which skips the file header and the
    // name bytes.
    const auto at = std::search(file.begin(), file.end(), name.begin(), name.end());
    ASSERT_NE(at, file.end());
    const std::vector<uint8_t> events(at + std::ptrdiff_t(name.size()), file.end());
    // Each note number is 48 plus the slice (50, 55). Level 1 becomes velocity 127 and 0.5 becomes
    // 63, and controller 119 carries the tag just before the note. Delays are variable-length
    // numbers at 480 ticks a beat, so 0x83 0x60 is 3*128+96 = 480. Likewise 0x87 0x3B is 7*128+59
    // = 955: the 960 ticks from beat 2 to the loop end, less 0.01 beat (4.8 ticks).
    const std::vector<uint8_t> expected = {
        0x00, 0xB0, 119, 3, 0x00, 0x90, 50, 127,    // slice 2 with its tag
        0x83, 0x60, 0x80, 50, 0,                    // ended at the muted event (480 ticks)
        0x83, 0x60, 0xB0, 119, 9, 0x00, 0x90, 55, 63, // slice 7 at beat 2
        0x87, 0x3B, 0x80, 55, 0,                    // 955 ticks on: 0.01 beat before the length
        0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(events, expected);
    ASSERT_TRUE(s.variation(0, {}, 4.0f));
    EXPECT_TRUE(exported(s).empty()) << "nothing for an empty variation";
}

TEST(SliceSequencerExchange, MidiImportRestoresValuesFromItsOwnExportWithProperty62)
{
    Slice s;
    std::vector<SliceEvent> e;
    for (int32_t i = 0; i < 6; ++i) {
        // Six events run from beat 4.0 to 6.5 on slices 10 to 15, each with its own pitch, pan,
        // filter and decay, and every other one reversed, in an 8-beat loop.
        SliceEvent x = event(0.5f * float(i) + 4.0f, 10 + i, 0.25f + 0.1f * float(i));
        x.pitch = -0.5f + 0.2f * float(i);
        x.pan = 0.3f - 0.1f * float(i);
        x.filter = 0.1f * float(i);
        x.decay = 1.0f - 0.1f * float(i);
        x.flags = i % 2 ? SliceEvent::Reverse : 0;
        e.push_back(x);
    }
    ASSERT_TRUE(s.variation(0, e, 8.0f));
    const std::vector<uint8_t> file = exported(s);
    ASSERT_FALSE(file.empty());
    int32_t size = 0;
    const auto* params = static_cast<const uint8_t*>(s.part->getProperty(62, &size));
    // Property 62 returns one 44-byte record per event.
    ASSERT_EQ(size, 6 * 44);
    const std::vector<uint8_t> records(params, params + size);
    for (const bool withParams : {true, false}) {
        ASSERT_TRUE(s.variation(1, beats(2), 4.0f));
        s.part->setParameter(SS::ViewVari, 1.0f / 11.0f);
        if (withParams) {
            // The records go in before the MIDI import through property 57. On the pass without
            // them, the values fall back to pitch and pan 0, filter and decay 1, and no flags.
            EXPECT_TRUE(s.property(62, records.data(), uint32_t(records.size())));
        }
        EXPECT_TRUE(s.property(57, file.data(), uint32_t(file.size())));
        const SlicePattern& p = s.part->pattern(1);
        ASSERT_EQ(p.count, 6);
        EXPECT_FLOAT_EQ(p.length, withParams ? 8.0f : 4.0f);
        for (int32_t i = 0; i < 6; ++i) {
            // Without the records, the first bar of the notes is cut away.
            EXPECT_NEAR(p.events[i].position, e[size_t(i)].position - (withParams ? 0.0f : 4.0f), 1e-3f);
            EXPECT_EQ(p.events[i].slice, e[size_t(i)].slice);
            // A MIDI velocity holds the level only to within 1/127.
            EXPECT_NEAR(p.events[i].level, e[size_t(i)].level, 1.0f / 127.0f);
            EXPECT_FLOAT_EQ(p.events[i].pitch, withParams ? e[size_t(i)].pitch : 0.0f) << i;
            EXPECT_FLOAT_EQ(p.events[i].pan, withParams ? e[size_t(i)].pan : 0.0f) << i;
            EXPECT_FLOAT_EQ(p.events[i].filter, withParams ? e[size_t(i)].filter : 1.0f) << i;
            EXPECT_FLOAT_EQ(p.events[i].decay, withParams ? e[size_t(i)].decay : 1.0f) << i;
            EXPECT_EQ(p.events[i].flags, withParams ? e[size_t(i)].flags : 0) << i;
        }
        s.part->setParameter(SS::ViewVari, 0.0f);
    }
}

TEST(SliceSequencerExchange, TwoChannelImportTagsSlicesAndCopiesToAll)
{
    using namespace midifixtures;
    Bytes track;
    // Channel 1 note 50 with tag 4, channel 2 note 49 (slice 129), channel 3 skipped, a note 0.01 later skipped.
    append(track, {0x00, 0xB0, 119, 4, 0x00, 0x90, 50, 100, 0x60, 0x80, 50, 0});
    append(track, {0x81, 0x70, 0x91, 49, 64, 0x00, 0x92, 60, 64, 0x04, 0x90, 52, 64});
    append(track, {0x60, 0x81, 49, 0, 0x00, 0xFF, 0x2F, 0x00});
    Bytes file = header(0, 1);
    appendTrack(file, track);
    Slice s;
    // Property 59 imports into every variation and also sets each saved pattern; the test checks
    // variations 0, 5 and 11.
    ASSERT_TRUE(s.property(59, file.data(), uint32_t(file.size())));
    for (int32_t v : {0, 5, 11}) {
        // Channel 1 note 50 gives slice 2, and channel 2 note 49 gives slice 129. The channel-3
        // note and the second channel-1 note are dropped.
        ASSERT_EQ(s.slices(v), (std::vector<int32_t>{2, 129})) << v;
        EXPECT_EQ(s.part->pattern(v).events[0].tag, 4);
        EXPECT_EQ(std::memcmp(&s.part->savedPattern(v), &s.part->pattern(v), sizeof(SlicePattern)), 0);
    }
    int32_t size = 0;
    const auto* tags = static_cast<const uint8_t*>(s.part->getProperty(SS::SliceTags, &size));
    EXPECT_EQ(tags[0], 4);
    EXPECT_EQ(tags[1], 4);
    // A MIDI header tag followed by too few bytes to parse.
    const uint8_t junk[] = {'M', 'T', 'h', 'd', 0, 0};
    ASSERT_TRUE(s.property(57, junk, sizeof junk));
    EXPECT_EQ(s.part->pattern(0).count, 0) << "a file that does not parse gives an empty import";
    EXPECT_FLOAT_EQ(s.part->pattern(0).length, 4.0f);
}

} // namespace sliceseq_exchange_test
