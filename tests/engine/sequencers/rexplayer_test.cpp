#include "RexRig.h"
#include "zelFourCC.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace rexplayer_test {

using namespace rexrig;

namespace {

constexpr int64_t kBeat = 4000; // frames a beat at 8 kHz and 120 bpm

} // namespace

TEST(RexPlayer, TableOfParameters)
{
    Rex r;
    EXPECT_EQ(r.part->getNumParameters(true), 21);
    EXPECT_EQ(r.part->getNumParameters(false), 12);
    struct Row {
        int index;
        const char* id;
        const char* label;
        float def;
        const char* options; // list types; "" for On/Off and percent; null for data
    };
    const Row rows[] = {
        {0, "Latch", "Latch On/Off", 0.0f, ""},
        {1, "Speed", "Speed", 0.5f, "Half|Normal|Double"},
        {2, "SplitMode", "Split Mode", 0.3f,
         "Loop Only|Loop from C0|Loop from C1|Loop from C2|Loop from C3|Loop from C4|Loop from C5|Slices Only"},
        {3, "Keytrack", "Keytracking", 1.0f, ""},
        {4, "Retrigger", "Retrigger", 0.0f, ""},
        {5, "SwingDepth", "Swing", 0.0f, ""},
        {6, "SwingMode", "Swing Mode", 0.33f, "1/32|1/16|1/8|1/4"},
        {7, "CurVariation", "Current Variation", 0.0f, "Variation 1|Variation 2|Variation 3|Variation 4"},
        {8, "HQDepth", "Quantize Depth", 0.0f, ""},
        {9, "HQGrid", "Quantize Grid", 0.0f, "1/32|1/32T|1/16|1/16T"},
        {10, "HostSync", "Host Sync", 0.0f, "Off|On"},
        {11, "Length", "Loop Length", 0.4f, "Original|1 Bar|2 Bar|3 Bar|4 Bar"},
        {12, "VARIATION1", "Variation 1", 0.0f, nullptr},
        {15, "VARIATION4", "Variation 4", 0.0f, nullptr},
        {16, "VARIATIONNAME1", "Variation Name 1", 0.0f, nullptr},
        {19, "VARIATIONNAME4", "Variation Name 4", 0.0f, nullptr},
        {20, "IMPORT_REXFILE", "Import RexFile", 0.0f, nullptr},
    };
    for (const Row& row : rows) {
        const qxParameterDescriptor* d = r.part->getParameterDescriptor(row.index);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, row.id);
        EXPECT_STREQ(d->label, row.label);
        EXPECT_EQ(d->flags, 0) << row.id;
        EXPECT_FLOAT_EQ(d->defaultValue, row.def) << row.id;
        EXPECT_EQ(d->type == nullptr, row.options == nullptr) << row.id;
        EXPECT_EQ(d->kind, row.index >= 16 ? int32_t(zel::fourCC("text")) : 0) << row.id;
        if (row.options && *row.options) {
            int32_t n = 0;
            const char* const* s = d->type->getStrings(&n);
            std::string joined;
            for (int32_t i = 0; i < n; ++i)
                joined += (i ? "|" : "") + std::string(s[i]);
            EXPECT_EQ(joined, row.options);
        }
    }
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(r.part->getProperty(17, &size)), "Variation 2");
    EXPECT_EQ(size, 12);
    // Sources hold 16 quarter steps at construction, the working variations nothing.
    EXPECT_EQ(r.part->sourceVariation(3).count, 16);
    EXPECT_FLOAT_EQ(r.part->sourceVariation(3).steps[15].position, 3.75f);
    EXPECT_EQ(r.part->variation(0).count, 0);
}

TEST(RexPlayer, VariationsAndNamesRoundTripThroughPatchXml)
{
    Rex r;
    ASSERT_TRUE(r.variation(2, {{0.0f, 3}, {1.5f, 0}}, 4.0f));
    ASSERT_TRUE(r.part->setProperty(RP::VariationName1 + 1, "Fill", 5));
    int32_t length = 0;
    const char* state = r.h.patch->getState(&length);
    ASSERT_NE(state, nullptr);
    const std::string xml(state, size_t(length));
    Q2Patch* copy = r.h.instance->createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(copy, nullptr);
    auto* other = dynamic_cast<RexPlayer*>(copy->getPart(0));
    ASSERT_NE(other, nullptr);
    int32_t size = 0;
    const void* bytes = other->getProperty(RP::Variation1 + 2, &size);
    const std::vector<uint8_t> expected = compactVariation({{0.0f, 3}, {1.5f, 0}}, 4.0f);
    ASSERT_EQ(size, int32_t(expected.size()));
    EXPECT_EQ(std::memcmp(bytes, expected.data(), expected.size()), 0);
    EXPECT_STREQ(static_cast<const char*>(other->getProperty(RP::VariationName1 + 1, &size)), "Fill");
    EXPECT_EQ(other->variation(0).count, 0);
    r.h.instance->addPatch(copy);
}

TEST(RexPlayer, LoopFromC1TransposesByKeyAndLowKeysPlaySingleSlices)
{
    Rex r;
    ASSERT_TRUE(r.variation(0, evenSteps(12, 0.25f), 4.0f));
    r.send(0x90, 60, 90);
    r.h.run(kBeat, 64);
    ASSERT_EQ(r.notes.size(), 4u);
    EXPECT_EQ(r.notes[0], (Sounded{0, 24, 90, 0.0f}));
    EXPECT_EQ(r.notes[1].frame, kBeat / 4);
    r.send(0x80, 60, 0);
    r.notes.clear();
    r.send(0x90, 61, 100);
    r.h.run(2 * kBeat, 64);
    ASSERT_FALSE(r.notes.empty());
    EXPECT_FLOAT_EQ(r.notes[0].shift, 1.0f) << "a semitone up at 100 % keytracking";
    r.part->setParameter(RP::Keytrack, 0.5f);
    r.send(0x80, 61, 0);
    r.send(0x90, 62, 100);
    r.notes.clear();
    r.h.run(3 * kBeat, 64);
    ASSERT_FALSE(r.notes.empty());
    EXPECT_FLOAT_EQ(r.notes[0].shift, 1.0f) << "two semitones at 50 %";
    r.send(0x80, 62, 0);
    ASSERT_FALSE(r.part->isRunning());

    r.notes.clear();
    for (int k = 24; k <= 35; ++k)
        r.send(0x90, uint8_t(k), 70);
    ASSERT_EQ(r.notes.size(), 12u);
    for (int k = 24; k <= 35; ++k)
        EXPECT_EQ(r.notes[size_t(k - 24)].key, k);
    r.h.state.steps.clear();
    r.send(0x80, 30, 0);
    r.send(0x90, 20, 70); // below the slices: passed on
    const Received got = received(r.h);
    EXPECT_EQ(got, (Received{{r.h.frame, 0x80, 30}, {r.h.frame, 0x90, 20}}));
    EXPECT_FALSE(r.part->isRunning());
}

TEST(RexPlayer, EveryStepCutsTheSoundingKeyFirst)
{
    Rex r;
    ASSERT_TRUE(r.variation(0, {{0.0f, 0}, {1.0f, 5}, {2.0f, 2}}, 4.0f));
    r.send(0x90, 60, 100);
    r.h.run(4 * kBeat + 10, 64);
    const Received got = received(r.h);
    const Received expected = {{0, 0x10, 24},
                               {kBeat, 0x80, 24}, {kBeat, 0x10, 29},
                               {2 * kBeat, 0x80, 29}, {2 * kBeat, 0x10, 26},
                               {4 * kBeat, 0x80, 26}, {4 * kBeat, 0x10, 24}};
    EXPECT_EQ(got, expected);
}

TEST(RexPlayer, ReleasingTheLastLoopKeyStopsUnlessLatched)
{
    for (const bool latched : {false, true}) {
        Rex r;
        ASSERT_TRUE(r.variation(0, evenSteps(4, 1.0f), 4.0f));
        r.part->setParameter(RP::Latch, latched ? 1.0f : 0.0f);
        r.send(0x90, 60, 100);
        r.send(0x90, 64, 100);
        r.h.run(kBeat / 2, 64);
        r.send(0x80, 60, 0);
        EXPECT_TRUE(r.part->isRunning()) << "another loop key is held";
        r.h.state.steps.clear();
        r.send(0x80, 64, 0);
        EXPECT_EQ(r.part->isRunning(), latched);
        r.h.run(3 * kBeat, 64);
        EXPECT_EQ(of(received(r.h), 0xB0).size(), latched ? 0u : 1u);
        EXPECT_EQ(of(received(r.h), 0x10).size(), latched ? 2u : 0u);
        if (latched) {
            // 'Q2zz' with no key held stops at once.
            ASSERT_TRUE(r.part->setProperty(zel::fourCC("Q2zz"), nullptr, 0));
            r.h.block(64);
            EXPECT_FALSE(r.part->isRunning());
        }
    }
}

TEST(RexPlayer, SplitModesChooseWhichKeysStartTheLoop)
{
    struct Case {
        float mode;
        uint8_t key;
        bool starts;
        float shift;
    };
    const Case cases[] = {
        {1.0f, 60, false, 0.0f}, // Slices Only
        {1.0f, 127, false, 0.0f},
        {0.0f, 30, true, 6.0f},  // Loop Only: key - 24
        {0.0f, 24, true, 0.0f},
        {4.0f / 7.0f, 60, true, -24.0f}, // Loop from C3
        {4.0f / 7.0f, 59, false, 0.0f},
    };
    for (const Case& c : cases) {
        Rex r;
        ASSERT_TRUE(r.variation(0, evenSteps(2, 1.0f), 4.0f));
        r.part->setParameter(RP::SplitMode, c.mode);
        r.send(0x90, c.key, 100);
        r.h.run(kBeat / 2, 64);
        EXPECT_EQ(r.part->isRunning(), c.starts) << int(c.key);
        if (c.starts) {
            ASSERT_EQ(r.notes.size(), 1u);
            EXPECT_FLOAT_EQ(r.notes[0].shift, c.shift);
        } else {
            EXPECT_TRUE(r.notes.empty());
            EXPECT_EQ(of(received(r.h), 0x90).size(), 1u) << "passed on";
        }
    }
}

TEST(RexPlayer, TwoBarLengthPlaysOnlyTheStepsThatEndByBeatEight)
{
    Rex r;
    std::vector<StepAt> steps = evenSteps(16, 1.0f);
    steps.push_back({7.96f, 16}); // 7.96 + 0.05 > 8
    ASSERT_TRUE(r.variation(0, steps, 16.0f));
    r.h.block(64);
    EXPECT_EQ(r.part->playable(), 8);
    r.send(0x90, 60, 100);
    r.h.run(16 * kBeat, 64);
    const std::vector<int32_t> once = {24, 25, 26, 27, 28, 29, 30, 31};
    std::vector<int32_t> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(r.keys(), twice);
    EXPECT_EQ(r.notes[8].frame - r.notes[0].frame, 8 * kBeat);

    r.part->setParameter(RP::Length, 0.0f); // Original: the whole 16 beats
    r.h.block(64);
    EXPECT_EQ(r.part->playable(), 17);
}

TEST(RexPlayer, HostSyncStartsAtTheHostBarPhase)
{
    for (const bool sync : {false, true}) {
        Rex r;
        ASSERT_TRUE(r.variation(0, evenSteps(4, 1.0f), 4.0f));
        r.part->setParameter(RP::HostSync, sync ? 1.0f : 0.0f);
        r.h.info.setPosition(6.5);
        r.send(0x90, 60, 100);
        r.h.run(2 * kBeat, 64);
        ASSERT_FALSE(r.notes.empty());
        // Phase 2.5 of the bar: the step at 3 comes half a beat later.
        EXPECT_EQ(r.notes[0], (sync ? Sounded{kBeat / 2, 27, 100, 0.0f} : Sounded{0, 24, 100, 0.0f}));
    }
}

TEST(RexPlayer, AnyBlockSizeGivesTheSameStepsThroughTempoJumpsAndLoops)
{
    auto run = [](int32_t blockSize) {
        Rex r;
        EXPECT_TRUE(r.variation(0, {{0.0f, 0}, {0.5f, 1}, {1.25f, 2}, {2.0f, 3}, {3.1f, 4}}, 4.0f));
        r.part->setParameter(RP::HostSync, 1.0f);
        r.part->setParameter(RP::SwingDepth, 0.5f);
        r.h.at(midi(0, 0x90, 60, 100));
        r.h.at({HostEvent::Tempo, 30000, 90.0});
        r.h.at({HostEvent::Jump, 50000, 9.5});
        r.h.at(midi(60000, 0x90, 62, 100));
        r.h.at({HostEvent::Jump, 70000, 1.0}); // the host loops back
        r.h.run(90000, blockSize);
        return std::make_pair(r.notes, received(r.h));
    };
    const auto one = run(1);
    EXPECT_GT(one.first.size(), 20u);
    EXPECT_EQ(run(64), one);
    EXPECT_EQ(run(1000), one);
}

TEST(RexPlayer, ImportedLoopsTakeTheirSliceStartsAndRoundTheirLength)
{
    struct Case {
        const char* name;
        std::vector<int32_t> pulses;
        int32_t numerator, denominator;
        int32_t count;   // -1: nothing imported
        float length;
    };
    std::vector<int32_t> many;
    for (int32_t i = 0; i < 93; ++i)
        many.push_back(i * 1920);
    std::vector<int32_t> most(many.begin(), many.begin() + 92);
    const Case cases[] = {
        {"three.rex", {0, 15360, 57600}, 4, 4, 3, 4.0f},
        {"short.rex", {0, 15360}, 159, 80, 2, 8.0f}, // ends at 7.95
        {"long.rex", {0, 15360}, 161, 80, 2, 8.05f},
        {"most.rex", most, 4, 4, 92, 16.0f}, // the bar doubled past the last start
        {"many.rex", many, 4, 4, -1, 0.0f},
        {"missing.rex", {}, 4, 4, -1, 0.0f},
    };
    LoopFolder folder;
    for (const Case& c : cases) {
        Rex r;
        ASSERT_TRUE(r.variation(1, evenSteps(3, 1.0f), 4.0f));
        const RexVariation before = r.part->variation(1);
        const std::string path = c.pulses.empty() ? (folder.dir / c.name).string()
                                                   : folder.write(c.name, standInLoop(c.pulses, c.numerator, c.denominator));
        EXPECT_TRUE(r.part->setProperty(RP::ImportRexFile, path.c_str(), uint32_t(path.size() + 1)));
        const RexVariation& v = r.part->variation(1);
        if (c.count < 0) {
            EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0) << c.name;
            continue;
        }
        ASSERT_EQ(v.count, c.count) << c.name;
        EXPECT_FLOAT_EQ(v.length, c.length) << c.name;
        for (int32_t i = 0; i < v.count; ++i) {
            EXPECT_EQ(v.steps[i].key(), 24 + i);
            EXPECT_EQ(v.steps[i].record[2], 100);
            EXPECT_FLOAT_EQ(v.steps[i].position, float(c.pulses[size_t(i)]) / 15360.0f);
            EXPECT_EQ(zel::loadLE32(v.steps[i].record + 20), uint32_t(i));
        }
        for (int32_t k = 0; k < RexPlayer::kVariations; ++k) {
            EXPECT_EQ(std::memcmp(&r.part->variation(k), &v, sizeof v), 0);
            EXPECT_EQ(std::memcmp(&r.part->sourceVariation(k), &v, sizeof v), 0);
        }
    }
}

TEST(RexPlayer, BadInputIsRefusedAndChangesNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto withCount = [](std::vector<uint8_t> b, int32_t count) {
        std::memcpy(b.data(), &count, 4);
        return b;
    };
    auto withKey = [](std::vector<uint8_t> b, uint8_t key) {
        b[8 + 1] = key;
        return b;
    };
    std::vector<uint8_t> oversized = compactVariation(evenSteps(92, 0.1f), 16.0f);
    oversized.resize(sizeof(RexVariation) + 4);
    const std::vector<uint8_t> good = compactVariation(evenSteps(2, 1.0f), 4.0f);
    struct Case {
        const char* what;
        uint32_t id;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"data longer than the record", RP::Variation1, oversized},
        {"93 steps", RP::Variation1, withCount(compactVariation(evenSteps(92, 0.1f), 16.0f), 93)},
        {"negative count", RP::Variation1, withCount(good, -1)},
        {"fewer bytes than the count", RP::Variation1, withCount(good, 3)},
        {"length 0", RP::Variation1, compactVariation(evenSteps(2, 1.0f), 0.0f)},
        {"NaN length", RP::Variation1, compactVariation(evenSteps(2, 1.0f), nan)},
        {"length shorter than a frame", RP::Variation1, compactVariation({{-1.0f, 0}, {-0.5f, 1}}, 1e-20f)},
        {"length of 1e30 beats", RP::Variation1, compactVariation(evenSteps(2, 1.0f), 1e30f)},
        // Found by the fuzzer: a step at -2.6e33 beats came due at once on every pass.
        {"step far before the loop", RP::Variation1, compactVariation({{-2.6e33f, 0}}, 4.0f)},
        {"NaN position", RP::Variation1, compactVariation({{nan, 0}}, 4.0f)},
        {"step key above 127", RP::Variation1, withKey(good, 200)},
        {"short header", RP::Variation1, {1, 0, 0}},
        {"name of 128 bytes", RP::VariationName1, std::vector<uint8_t>(128, 'a')},
        {"short edit record", RexPlayer::Edit, std::vector<uint8_t>(12, 0)},
        {"edit of a step past the count", RexPlayer::Edit, {7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"edit of a negative step", RexPlayer::Edit, {255, 255, 255, 255, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"slice key above 127", RexPlayer::Edit, {0, 0, 0, 0, 0, 0, 0, 0, 104, 0, 0, 0, 0, 0, 0, 0}},
        {"unknown edit operation", RexPlayer::Edit, {0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Rex r;
        ASSERT_TRUE(r.part->setProperty(RP::Variation1, good.data(), uint32_t(good.size())));
        const RexVariation before = r.part->variation(0);
        EXPECT_FALSE(r.part->setProperty(c.id, c.data.data(), uint32_t(c.data.size()))) << c.what;
        EXPECT_EQ(std::memcmp(&r.part->variation(0), &before, sizeof before), 0) << c.what;
        int32_t size = 0;
        EXPECT_STREQ(static_cast<const char*>(r.part->getProperty(RP::VariationName1, &size)), "Variation 1") << c.what;
        r.send(0x90, 60, 100);
        finishesOrFails(c.what, [&] { r.h.run(8 * kBeat, 256); });
        EXPECT_EQ(r.notes.size(), 4u) << c.what;
    }
}

TEST(RexPlayer, EditsRevertCopyAndPasteWorkOnTheCurrentVariation)
{
    Rex r;
    ASSERT_TRUE(r.variation(0, evenSteps(4, 1.0f), 4.0f));
    auto edit = [&](int32_t step, int32_t op, uint8_t value) {
        uint8_t e[16] = {};
        zel::storeLE32(e, uint32_t(step));
        zel::storeLE32(e + 4, uint32_t(op));
        e[8] = value;
        return r.part->setProperty(RexPlayer::Edit, e, 16);
    };
    ASSERT_TRUE(edit(1, RexPlayer::SetSlice, 9));
    ASSERT_TRUE(edit(2, RexPlayer::ToggleMute, 0));
    EXPECT_EQ(r.part->variation(0).steps[1].key(), 33);
    EXPECT_TRUE(r.part->variation(0).steps[2].muted());
    ASSERT_TRUE(edit(3, RexPlayer::Audition, 0));
    r.h.block(64);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].key, 27);
    r.notes.clear();

    r.send(0x90, 60, 100);
    r.h.run(4 * kBeat, 64);
    EXPECT_EQ(r.keys(), (std::vector<int32_t>{24, 33, 27})) << "the muted step is silent";

    int32_t size = 0;
    const auto* display = static_cast<const uint8_t*>(r.part->getProperty(RexPlayer::Display, &size));
    ASSERT_EQ(size, 1480);
    auto field = [&](int32_t array, int32_t i) {
        float v;
        std::memcpy(&v, display + 8 + (array * 92 + i) * 4, 4);
        return v;
    };
    EXPECT_EQ(zel::loadLE32(display), 4u);
    EXPECT_FLOAT_EQ(field(1, 1), 2.0f) << "to the next unmuted step";
    EXPECT_FLOAT_EQ(field(2, 1), 9.0f);
    EXPECT_FLOAT_EQ(field(3, 2), 0.0f);

    ASSERT_TRUE(r.part->setProperty(RexPlayer::Copy, nullptr, 0));
    ASSERT_TRUE(r.part->setProperty(RexPlayer::Revert, nullptr, 0));
    EXPECT_EQ(r.part->variation(0).steps[1].key(), 25);
    r.part->setParameter(RP::CurVariation, 1.0f / 3.0f);
    ASSERT_TRUE(r.part->setProperty(RexPlayer::Paste, nullptr, 0));
    EXPECT_EQ(r.part->variation(1).steps[1].key(), 33);
    EXPECT_TRUE(r.part->variation(1).steps[2].muted());
    EXPECT_EQ(r.part->variation(0).steps[1].key(), 25);
}

TEST(RexPlayer, RandomizerEndsKeepsStepsInRangeAndRepeatsForASeed)
{
    struct Case {
        const char* what;
        std::vector<StepAt> steps;
        float length;
    };
    const Case cases[] = {
        {"16 steps in a bar", evenSteps(16, 0.25f), 4.0f},
        {"under 3.9 beats", evenSteps(6, 0.5f), 3.0f},
        {"one step", {{0.0f, 0}}, 4.0f},
        {"two bars", evenSteps(32, 0.25f), 8.0f},
    };
    for (const Case& c : cases) {
        Rex a, b;
        for (Rex* r : {&a, &b}) {
            r->part->setParameter(RP::Length, 0.0f);
            ASSERT_TRUE(r->variation(0, c.steps, c.length));
            r->part->seedRandomizer(7);
        }
        for (int32_t call = 0; call < 20; ++call) {
            ASSERT_TRUE(a.part->setProperty(RexPlayer::Randomize, nullptr, 0));
            ASSERT_TRUE(b.part->setProperty(RexPlayer::Randomize, nullptr, 0));
            EXPECT_EQ(a.part->randomizerStyle(), (call + 1) % 10);
            const RexVariation& v = a.part->variation(0);
            EXPECT_EQ(std::memcmp(&v, &b.part->variation(0), sizeof v), 0) << c.what;
            ASSERT_EQ(v.count, int32_t(c.steps.size()));
            for (int32_t i = 0; i < v.count; ++i) {
                EXPECT_GE(v.steps[i].position, 0.0f) << c.what;
                EXPECT_LE(v.steps[i].position, c.length) << c.what;
                if (i) {
                    EXPECT_LE(v.steps[i - 1].position, v.steps[i].position) << c.what;
                }
                EXPECT_GE(v.steps[i].key(), 24);
                EXPECT_LT(v.steps[i].key(), 24 + v.count) << c.what;
            }
        }
    }
}

TEST(RexPlayer, SpeedScalesTheStepsAndRetriggerRestartsTheLoop)
{
    struct Case {
        float speed;
        bool retrigger;
        std::vector<int64_t> frames; // of the sounded steps
        std::vector<int32_t> keys;
    };
    // Keys 60 at 0 and 62 at 1.5 beats of the host; steps a beat apart.
    const Case cases[] = {
        {0.5f, false, {0, kBeat, 2 * kBeat, 3 * kBeat}, {24, 25, 26, 27}},
        {0.0f, false, {0, 2 * kBeat}, {24, 25}},       // Half: a step every two host beats
        {1.0f, false, {0, kBeat / 2, kBeat, 3 * kBeat / 2, 2 * kBeat, 5 * kBeat / 2, 3 * kBeat, 7 * kBeat / 2},
         {24, 25, 26, 27, 24, 25, 26, 27}},            // Double
        {0.5f, true, {0, kBeat, 3 * kBeat / 2, 5 * kBeat / 2, 7 * kBeat / 2}, {24, 25, 24, 25, 26}},
    };
    for (const Case& c : cases) {
        Rex r;
        ASSERT_TRUE(r.variation(0, evenSteps(4, 1.0f), 4.0f));
        r.part->setParameter(RP::Speed, c.speed);
        r.part->setParameter(RP::Retrigger, c.retrigger ? 1.0f : 0.0f);
        r.h.at(midi(0, 0x90, 60, 100));
        r.h.at(midi(3 * kBeat / 2, 0x90, 62, 100));
        r.h.run(4 * kBeat - 1, 64);
        std::vector<int64_t> f;
        for (const Sounded& s : r.notes)
            f.push_back(s.frame);
        EXPECT_EQ(f, c.frames) << c.speed << " " << c.retrigger;
        EXPECT_EQ(r.keys(), c.keys) << c.speed << " " << c.retrigger;
    }
}

} // namespace rexplayer_test
