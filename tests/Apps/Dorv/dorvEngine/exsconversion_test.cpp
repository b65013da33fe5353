// EXS instruments as programs: one per group and per groupless zone, the
// zones' cells and their parameters, and the segments with their tags,
// loops and crossfades set through undoable commands.
#include "EXSFixtures.h"
#include "EXSImport.h"
#include "ImportHelpers.h"
#include "KontaktFixtures.h"
#include "UtilTests.h"

#include "doctestsupport.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/QeltProgramDocList.h"
#include "dorvDoc/SegmentDoc.h"
#include "dorvDoc/TagInfo.h"
#include "Doc/GroupCommands.h"
#include "File/PlaceholderFile.h"

#include <gtest/gtest.h>

namespace exsconversion_test {

using namespace fixtures;
namespace ef = fixtures::exs;

namespace {

// Cell parameter indexes that the checks below read through CellDoc::param.
enum {
    ePitchOctave = 5,
    ePitchSemitone = 6,
    eDetune = 7,
    ePitchtrack = 9,
    eLoopMode = 10,
    eZoneMuteGroup = 13,
    eAmpLevel = 77,
    eAmpPan = 78,
    eAmpDecay = 90,
    eAmpOneShot = 104,
};

class EXSConversion : public SamplerRegistryTest {
protected:
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        // Lets the placeholder test open an .alg file. The sine written next is the a.wav that
        // zones naming folder S resolve to beside I/i.exs: 10000 frames at 48 kHz.
        registry().registerFileTypes(&algFileTypeAt, "");
        folder.write("I/S/a.wav", sineWav(10000, 48000));
    }
    // The programs of the instrument; empty when it cannot be read.
    std::vector<ref_ptr<QeltProgramDoc>> programs(const std::vector<ef::Chunk>& chunks)
    {
        // Each call overwrites I/i.exs, so only the chunks given now count. A read failure is
        // reported as a test failure carrying the reader's message.
        EXSFile exs;
        QString error;
        if (!readEXSFile(q(folder.write("I/i.exs", ef::file(chunks))), exs, &error)) {
            ADD_FAILURE() << error.toStdString();
            return {};
        }
        // Each call makes a new list and keeps it in the fixture together with envelope, so both
        // stay readable after returning; envelope holds the last call's result.
        list = new QeltProgramDocList;
        envelope = buildEXSPrograms(exs, *list);
        return std::vector<ref_ptr<QeltProgramDoc>>(list->begin(), list->end());
    }
    // One group (voices as given) holding the zone, over a.wav.
    ref_ptr<CellDoc> cellOf(const ef::Zone& zone, int voices = 16)
    {
        // The group's 20..110 velocities reach the cell when the zone keeps its full range, as the
        // cases below expect. The result is null unless exactly one program with exactly one cell
        // comes out.
        ef::Group g;
        g.voices = voices;
        g.velLow = 20, g.velHigh = 110;
        const auto p = programs({ef::instrument(1, 1, 1), ef::group("G", g), ef::zone(zone), ef::sample("a.wav", "S")});
        return p.size() == 1 && p[0]->Cells().size() == 1 ? p[0]->Cells()[0] : nullptr;
    }
    ref_ptr<SegmentDoc> segment(int frames = 10000, int rate = 48000)
    {
        // Each length gets its own file name. The audio file is released once the segment is
        // created, and null comes back when the file cannot be opened.
        const std::string path = folder.write("seg" + std::to_string(frames) + ".wav", sineWav(frames, rate));
        AudioFile* file = registry().openAudioFile(q(path), true, true);
        ref_ptr<SegmentDoc> s = file ? SegmentDoc::createFromAudioFile(file, 0, -1) : nullptr;
        if (file)
            registry().releaseAudioFile(file);
        return s;
    }

    ref_ptr<QeltProgramDocList> list;
    EXSAmpEnvelope envelope;
};

TEST_F(EXSConversion, GroupsAndGrouplessZonesBecomePrograms)
{
    ef::Zone a, b, c;
    // a is in group 1 (High) and b in group 0 (Low). c names group 5, past the two groups, so it
    // becomes a third, unnamed program after the groups.
    a.group = 1, b.group = 0, c.group = 5;
    a.keyLow = 10, a.keyHigh = 20, c.keyLow = 30, c.keyHigh = 40, c.velLow = 5, c.velHigh = 6;
    const auto p = programs({ef::instrument(3, 2, 1), ef::group("Low", {}), ef::group("High", {}), ef::zone(a),
                             ef::zone(b), ef::zone(c), ef::sample("a.wav", "S")});
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0]->Name(), "Low");
    EXPECT_EQ(p[1]->Name(), "High");
    EXPECT_EQ(p[2]->Name(), "");
    EXPECT_EQ(p[0]->Cells().size(), 1u);
    ASSERT_EQ(p[1]->Cells().size(), 1u);
    ASSERT_EQ(p[2]->Cells().size(), 1u);
    // Ranges()[0] is the key range and Ranges()[1] the velocity range, as c's 30..40 and 5..6
    // show.
    EXPECT_EQ(p[1]->Cells()[0]->Ranges()[0].min, 10);
    EXPECT_EQ(p[1]->Cells()[0]->Ranges()[0].max, 20);
    const CellDoc& loose = *p[2]->Cells()[0];
    EXPECT_EQ(loose.Ranges()[0].min, 30);
    EXPECT_EQ(loose.Ranges()[1].max, 6);
    // A zone without a group keeps the cell's level and pan.
    EXPECT_EQ(loose.param(eAmpLevel), CellDoc().param(eAmpLevel));
    ASSERT_TRUE(loose.Segment());
    // The length is the file's 10000 frames, not the zone's default end of 4999.
    EXPECT_EQ(loose.Segment()->Length(), 10000);
}

TEST_F(EXSConversion, ZoneFieldsBecomeCellParameters)
{
    struct Case {
        const char* what;
        ef::Zone zone;
        int voices;
        std::vector<std::pair<int, float>> params;
        int velLow, velHigh;
    };
    // Builds a default zone with one change applied.
    auto zone = [](auto change) {
        ef::Zone z;
        change(z);
        return z;
    };
    // The level for a gain of 1.0, which the neutral case expects.
    const float unity = float(gainToAmpLevel(1.0));
    // Each case checks only the listed parameters and the velocity range. Coarse -13 is one octave
    // and one semitone down: 0.5 - 1/8 = 0.375 and 0.5 - 1/24 = 0.4583333. Fine ±50 gives the same
    // values as exsFineTuneToDetune(±0.5). A one-voice group sets the mute group to 0.03125, while
    // two voices keep the cell default.
    const Case cases[] = {
        {"neutral", zone([](ef::Zone& z) { z.volume = 3; }), 16,
         {{ePitchOctave, 0.5f}, {ePitchSemitone, 0.5f}, {eDetune, 0.5f}, {eAmpLevel, unity}, {eAmpPan, 0.5f},
          {ePitchtrack, 1.0f}, {eAmpOneShot, 0.0f}},
         20, 110},
        {"coarse -13", zone([](ef::Zone& z) { z.coarse = -13; }), 16,
         {{ePitchOctave, 0.375f}, {ePitchSemitone, 0.4583333f}}, 20, 110},
        {"coarse +13", zone([](ef::Zone& z) { z.coarse = 13; }), 16,
         {{ePitchOctave, 0.625f}, {ePitchSemitone, 0.5416667f}}, 20, 110},
        {"fine +50", zone([](ef::Zone& z) { z.fine = 50; }), 16, {{eDetune, 0.6020621f}}, 20, 110},
        {"fine -50", zone([](ef::Zone& z) { z.fine = -50; }), 16, {{eDetune, 0.3979379f}}, 20, 110},
        {"pan -100", zone([](ef::Zone& z) { z.pan = -100; }), 16, {{eAmpPan, 0.0f}}, 20, 110},
        {"one-shot, own velocities", zone([](ef::Zone& z) { z.flags = 0x09, z.velLow = 1, z.velHigh = 2; }), 16,
         {{eAmpOneShot, 1.0f}, {ePitchtrack, 1.0f}, {eAmpDecay, 1.0f}}, 1, 2},
        {"fixed pitch", zone([](ef::Zone& z) { z.flags = 0x02; }), 16, {{ePitchtrack, 0.0f}, {eAmpOneShot, 0.0f}},
         20, 110},
        {"one voice", zone([](ef::Zone&) {}), 1, {{eZoneMuteGroup, 0.03125f}}, 20, 110},
        {"two voices", zone([](ef::Zone&) {}), 2, {{eZoneMuteGroup, CellDoc().param(eZoneMuteGroup)}}, 20, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed ASSERT here ends the whole test, not just this case.
        const ref_ptr<CellDoc> cell = cellOf(c.zone, c.voices);
        ASSERT_TRUE(cell);
        for (const auto& [index, value] : c.params)
            EXPECT_NEAR(cell->param(index), value, 1e-6) << index;
        EXPECT_EQ(cell->Ranges()[1].min, c.velLow);
        EXPECT_EQ(cell->Ranges()[1].max, c.velHigh);
    }
}

TEST_F(EXSConversion, EnvelopeTimesAndHelpers)
{
    // Values 0..127 map to milliseconds, and 128 and above give 0. The 0.06 tolerance covers the
    // two-decimal expectations.
    const std::pair<int, double> times[] = {{0, 0.0},       {20, 5.36},      {21, 12.44}, {73, 1019.1},
                                            {74, 1027.7},   {127, 10229.2},  {128, 0.0},  {65535, 0.0}};
    for (const auto& [v, ms] : times)
        EXPECT_NEAR(exsEnvelopeTimeMs(uint16_t(v)), ms, 0.06) << v;
    EXPECT_FLOAT_EQ(exsVelocityTimeValue(40, 40), 0.5f);
    // These are the same detune values the ±50 fine-tune zones give above.
    EXPECT_NEAR(exsFineTuneToDetune(0.5), 0.6020621, 1e-6);
    EXPECT_NEAR(exsFineTuneToDetune(-0.5), 0.3979379, 1e-6);
    // The last zone's envelope, one-shot zones with the full decay.
    ef::Zone z;
    z.flags = 1;
    ASSERT_TRUE(cellOf(z));
    // envelope comes from the programs() call that cellOf just made.
    EXPECT_EQ(envelope.decay, 1.0);
    EXPECT_EQ(envelope.attackVelocity, 0.5);
    // Groups without zones: zero times, attack velocity 0.5.
    programs({ef::instrument(0, 1, 0), ef::group("G", {})});
    // The programs are discarded; only the envelope this call leaves behind is checked.
    EXPECT_EQ(envelope.attack, 0.0);
    EXPECT_EQ(envelope.attackVelocity, 0.5);
}

TEST_F(EXSConversion, LoopsAndPlaceholdersOfZones)
{
    ef::Zone looped;
    looped.loopFlags = 3, looped.loopStart = 1000, looped.loopEnd = 8000, looped.crossfade = 10;
    // Loop 1000..8000 gives a 7000-frame loop range, and start 100 with end 9000 gives the
    // 8900-frame sustain range.
    looped.start = 100, looped.end = 9000;
    const ref_ptr<CellDoc> cell = cellOf(looped);
    ASSERT_TRUE(cell);
    const SegmentDoc& s = *cell->Segment();
    EXPECT_EQ(cell->param(eLoopMode), 1.0f);
    EXPECT_EQ(s.range(SegmentDoc::LoopRange).start, 1000.0);
    EXPECT_EQ(s.range(SegmentDoc::LoopRange).length, 7000.0);
    // 48 kHz, 10 ms: 240 frames a side, equal power cleared again.
    EXPECT_EQ(s.loopXFade().leftLength, 240);
    EXPECT_EQ(s.loopXFade().rightLength, 240);
    EXPECT_EQ(s.loopXFade().equalPower, 0.0);
    EXPECT_EQ(s.range(SegmentDoc::SustainRange).start, 100.0);
    EXPECT_EQ(s.range(SegmentDoc::SustainRange).length, 8900.0);
    // The conversion leaves no undo history on the segment, although setEXSSegmentRanges called
    // alone pushes commands (next test).
    EXPECT_TRUE(s._undoStack.empty());
    // The zone's default root key of 60 becomes the base key.
    EXPECT_EQ(s.Tags()->baseKey, 60);

    ef::Zone plain;
    const ref_ptr<CellDoc> unlooped = cellOf(plain);
    ASSERT_TRUE(unlooped);
    EXPECT_EQ(unlooped->param(eLoopMode), 0.0f);
    // Without a loop, the loop range covers all 10000 frames.
    EXPECT_EQ(unlooped->Segment()->range(SegmentDoc::LoopRange).length, 10000.0);

    // A missing sample: its placeholder, long enough for the zone.
    AudioFile* placeholder = registry().openAudioFile(q(folder.file("I/S/gone.wav.alg")), true, true);
    ASSERT_TRUE(placeholder);
    // The placeholder is opened and shortened to 1000 frames before the conversion. The zone's
    // default end of 4999 then stretches it to 5000 frames, the end plus one.
    placeholder->setHeaderValue("Length", "1000");
    ef::Zone gone;
    gone.sample = 0;
    const auto p = programs({ef::instrument(1, 1, 1), ef::group("G", {}), ef::zone(gone), ef::sample("gone.wav", "S")});
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(placeholder->Length(), 5000);
    EXPECT_EQ(p[0]->Cells()[0]->Segment()->Length(), 5000);
    registry().releaseAudioFile(placeholder);
    // A sample index past the samples: a cell without a segment.
    ef::Zone orphan;
    // Index 3, with only one sample chunk.
    orphan.sample = 3;
    const ref_ptr<CellDoc> bare = cellOf(orphan);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->Segment());
}

TEST_F(EXSConversion, SegmentRangesRunAsOneCommandGroup)
{
    struct Case {
        const char* what;
        // The zones are built directly, without the reader.
        EXSZone zone;
        int rc;
        size_t commands; // on the undo stack: group start, commands, group end
        double loopStart, loopLength;
        int side;
        double equalPower;
    };
    // sampleEnd 9999 is the last frame of the 10000-frame segment that segment() makes.
    auto zone = [](int flags, uint32_t start, uint32_t end, uint32_t crossfade) {
        EXSZone z;
        z.loopFlags = uint8_t(flags), z.loopStart = start, z.loopEnd = end, z.loopCrossfade = crossfade;
        z.sampleEnd = 9999;
        return z;
    };
    // The crossfade is in milliseconds: 10 at 48 kHz is 480 frames, 240 a side, and adds one undo
    // entry (5 against 4). With the loop off, the loop range becomes empty at 9999. 1000 ms is
    // 48000 frames, far past the 100-frame loop, so the command fails with -971 and the undo stack
    // ends up empty.
    const Case cases[] = {
        {"loop with crossfade", zone(1, 1000, 8000, 10), 0, 5, 1000, 7000, 240, 0.0},
        {"equal power", zone(3, 1000, 8000, 10), 0, 5, 1000, 7000, 240, 2.0},
        {"no crossfade", zone(1, 1000, 8000, 0), 0, 4, 1000, 7000, 0, 0.0},
        {"loop off", zone(0, 1000, 8000, 10), 0, 4, 9999, 0, 0, 0.0},
        {"crossfade longer than the loop", zone(1, 1000, 1100, 1000), -971, 0, 0, 10000, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ref_ptr<SegmentDoc> s = segment();
        ASSERT_TRUE(s);
        const SegmentDoc::RangeValue before = s->range(SegmentDoc::LoopRange);
        // Collects the messages logged during the call; a successful call logs none.
        dorvtest::FailureLog log;
        EXPECT_EQ(setEXSSegmentRanges(s, c.zone), c.rc);
        EXPECT_EQ(s->_undoStack.size(), c.commands);
        // A refused crossfade undoes the loop range too.
        EXPECT_EQ(s->range(SegmentDoc::LoopRange).start, c.rc ? before.start : c.loopStart);
        EXPECT_EQ(s->range(SegmentDoc::LoopRange).length, c.rc ? before.length : c.loopLength);
        EXPECT_EQ(s->loopXFade().leftLength, c.side);
        EXPECT_EQ(s->loopXFade().equalPower, c.equalPower);
        const std::vector<std::string> lines = log.messages();
        if (c.rc == 0) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        // The message names the failing call and its rc.
        EXPECT_NE(lines[0].find("setEXSSegmentRanges(): grp.execute( new setLoopXFadeCommand( seg, spls / 2, spls / 2, "
                                "sd.loopFlags & EXS_LOOP_FLAGS_EQUALPOWER, 1.0, 0.0 ) ) fails with rc=-971"),
                  std::string::npos)
            << lines[0];
    }
    // The loop already empty at the sample end: no command, no group.
    const ref_ptr<SegmentDoc> s = segment();
    const EXSZone off = zone(0, 0, 0, 0);
    ASSERT_EQ(setEXSSegmentRanges(s, off), 0);
    // The first call puts the loop at the sample end. After clear(), the second call must leave
    // the undo stack empty.
    s->clear();
    EXPECT_EQ(setEXSSegmentRanges(s, off), 0);
    EXPECT_TRUE(s->_undoStack.empty());
}

TEST_F(EXSConversion, SegmentTagsGroupHoldsTheRanges)
{
    EXSZone z;
    z.rootKey = 48, z.loopFlags = 1, z.loopStart = 10, z.loopEnd = 5000;
    // Builds the segment from the sample path, the zone's root key and loop, and empty tag texts.
    const ref_ptr<SegmentDoc> s = setEXSSegmentTags(q(folder.file("I/S/a.wav")), z, EXSTagTexts{});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Tags()->baseKey, 48);
    EXPECT_EQ(s->range(SegmentDoc::LoopRange).start, 10.0);
    // One group "set segment tags" holding the tags and the loop range
    // (the manager folds the inner group's markers into it).
    QStringList groups, commands;
    // typeName() tells group markers from commands, and a start group's text() is its label.
    for (const auto& command : s->_undoStack) {
        if (std::string(command->typeName()) == StartGroupCommand::TypeName)
            groups << command->text();
        commands << command->typeName();
    }
    EXPECT_EQ(groups, QStringList({"set segment tags"}));
    EXPECT_EQ(commands.front(), StartGroupCommand::TypeName);
    EXPECT_EQ(commands.back(), EndGroupCommand::TypeName);
    // The base key and the loop range end both sit inside that one group.
    EXPECT_TRUE(commands.contains("SetTagInfoBasekeyCommand"));
    EXPECT_TRUE(commands.contains("SetSegmentRangeEndCommand"));
}

TEST_F(EXSConversion, DamagedFilesGiveNoTextOrAcceptedText)
{
    ef::Zone looped;
    looped.loopFlags = 3, looped.loopEnd = 4000, looped.crossfade = 5;
    ef::Group pedal;
    pedal.selectType = 3, pedal.controller = 64;
    // A crossfaded loop in a big-endian second zone, a sustain-pedal group and a parameters chunk
    // bring the crossfade, filter-group and routing paths into the damaged inputs.
    const Bytes good = ef::file({ef::instrument(2, 1, 1), ef::group("G", pedal), ef::zone({}), ef::zone(looped, false),
                                 ef::sample("a.wav", "S"), ef::parameters({{44, 1}, {61, 80}, {173, 6}, {175, -12}})});
    zel::Random15 random(7);
    for (int i = 0; i < 150; ++i) {
        QString error;
        // Each mutated copy overwrites I/m.exs. The conversion must either fail with empty text or
        // return a complete patch, and a patch never comes with an error message.
        const QString text = convertEXSToPatch(q(folder.write("I/m.exs", mutateBytes(good, random))), &error);
        EXPECT_TRUE(text.isEmpty() || text.endsWith("</Q2Patch>"));
        EXPECT_TRUE(text.isEmpty() || error.isEmpty());
    }
}

} // namespace

} // namespace exsconversion_test
