// Kontakt instruments as XML text and as whole files: groups and zones into
// programs and cells, file references, and the embedded samples they play.
#include "ForeignPrograms.h"
#include "ImportHelpers.h"
#include "KontaktFixtures.h"
#include "KontaktProgram.h"
#include "UtilTests.h"
#include "zelRandom.h"

#include "File/PlaceholderFile.h"

#include "dorvDoc/CellDoc.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/QeltProgramDocList.h"
#include "dorvDoc/SegmentDoc.h"

#include <QFileInfo>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace kontaktprogram_test {

using namespace fixtures;

namespace {

// Cell parameter indices that the checks below read through CellDoc::param.
enum {
    ePitchOctave = 5, ePitchSemitone = 6, eDetune = 7, ePitchtrack = 9, eLoopMode = 10, eZoneMuteGroup = 13,
    eFilterMode = 46, eFiltEnvOn = 54, eFiltHold = 60, eFiltSustain = 67, eAmpLevel = 77, eAmpPan = 78,
    eAmpAttack = 82, eAmpHold = 86, eAmpDecay = 90, eAmpSustain = 93, eAmpRelease = 95, eAmpVelSens = 100,
    eAmpOneShot = 104, eZonePan = 106,
};

// XML builders for the tests. Names and values go in without escaping, so the tests pass only
// plain text.
std::string v(const std::string& name, const std::string& value)
{
    return "<V name=\"" + name + "\" value=\"" + value + "\"/>";
}
// Wraps parameters, plus any extra child elements, in a group element. The tag defaults to
// K2_Group and can be set to NiSS_Group.
std::string group(const std::string& name, const std::string& params, const std::string& more = "",
                  const std::string& tag = "K2_Group")
{
    return "<" + tag + " name=\"" + name + "\"><Parameters>" + params + "</Parameters>" + more + "</" + tag + ">";
}
// A zone that names its group through the groupIdx attribute.
std::string zone(int groupIdx, const std::string& params, const std::string& more = "")
{
    return "<K2_Zone groupIdx=\"" + std::to_string(groupIdx) + "\"><Parameters>" + params + "</Parameters>" + more +
           "</K2_Zone>";
}
// Puts `more` ahead of Groups; the voice-group cases use it to carry a Polyphony block.
std::string program(const std::string& groups, const std::string& zones = "", const std::string& more = "",
                    const std::string& tag = "K2_Program")
{
    return "<" + tag + ">" + more + "<Groups>" + groups + "</Groups><Zones>" + zones + "</Zones></" + tag + ">";
}
// A single internal modulator with the given target and envelope values.
std::string envelope(const std::string& target, const std::string& values)
{
    return "<IntModulators><K2_IntMod>" + v("target", target) + "<Envelope>" + values +
           "</Envelope></K2_IntMod></IntModulators>";
}

// Registers the program readers and file types and writes a 4000-frame F/s.wav. The source points
// at folder F and the instrument path F/inst.nki.
class KontaktPrograms : public SamplerRegistryTest {
protected:
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        registerProgramReaders();
        registry().registerFileTypes(&algFileTypeAt, "");
        folder.write("F/s.wav", sineWav(4000));
        source = KontaktSource{q(folder.file("F")), q(folder.file("F/inst.nki"))};
    }
    void TearDown() override
    {
        // Resets the XML reader hook to null before the base teardown, so no hook carries into the
        // next test.
        setKontaktXmlReader(nullptr);
        SamplerRegistryTest::TearDown();
    }
    bool readXml(const std::string& xml)
    {
        // Each read gets a fresh list, so checks see only this document's programs. The context
        // persists across reads, so its version reflects the latest one.
        list = ref_ptr<QeltProgramDocList>(new QeltProgramDocList);
        return readKontaktXmlDocument(QByteArray::fromStdString(xml), source, list.get(), context);
    }
    // The caller must pass indices that exist; nothing here checks them.
    const CellDoc& cell(size_t programIndex, size_t cellIndex) const
    {
        return *(*list)[programIndex]->Cells()[cellIndex];
    }

    KontaktSource source;
    KontaktImportContext context;
    ref_ptr<QeltProgramDocList> list;
};

TEST_F(KontaktPrograms, ProgramsAreFoundAtAnyDepth)
{
    // Under NiSS tags each group becomes its own program named after the group, and the context
    // records version 1.
    ASSERT_TRUE(readXml(program(group("A", "", "", "NiSS_Group") + group("B", "", "", "NiSS_Group"), "", "",
                                "NiSS_Program")));
    EXPECT_EQ(context.version, 1);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->Name(), "A");
    EXPECT_EQ((*list)[1]->Name(), "B");
    EXPECT_EQ((*list)[1]->Cells().size(), 1u);

    // A K2_Program nested two levels deep is still found, and the context records version 2.
    ASSERT_TRUE(readXml("<a><b>" + program(group("G", "")) + "</b></a>"));
    EXPECT_EQ(context.version, 2);
    EXPECT_EQ(list->size(), 1u);

    // Well-formed XML with no program reads true with an empty list; unclosed XML reads false.
    EXPECT_TRUE(readXml("<a><b/></a>"));
    EXPECT_FALSE(readXml("<K2_Program><Groups>"));
    EXPECT_TRUE(list->empty());
    // Without a list the groups are skipped and the text still reads.
    EXPECT_TRUE(readKontaktXmlDocument(QByteArray::fromStdString(program(group("G", ""))), source, nullptr, context));
}

TEST_F(KontaktPrograms, GroupCells)
{
    struct Case {
        const char* what;
        std::string xml;
        std::vector<std::pair<int, float>> expected;
    };
    // Volume 1, pan 0 and tune 1 give level 1, centred pan 0.5 and unshifted detune 0.5, so the
    // other rows start from a neutral cell.
    const std::string basic = v("volume", "1") + v("pan", "0") + v("tune", "1");
    // An lp2pole insert filter, which the filter-envelope rows need.
    const std::string lp2 = "<GroupInsertFX><K2_Effect><Filter type=\"lp2pole\">" + v("cutoff", "0.5") +
                            "</Filter></K2_Effect></GroupInsertFX>";
    // Two VoiceGroups separated by two unrelated elements. Voice groups 3 and 12 expect mute-group
    // values 0.25 and 0.375, and voice group 5 expects 0.
    const std::string voices = "<Polyphony><VoiceGroup>" + v("exclusionGroup", "2") + "</VoiceGroup><x/><x/>" +
                               "<VoiceGroup>" + v("exclusionGroup", "1") + "</VoiceGroup></Polyphony>";
    // Without an envelope, attack is 0, hold 1, sustain 1, release 0 and velocity sensitivity 1; a
    // volume envelope holding only attack 0 drops the sensitivity to 0.5353553. Amp hold at 50 ms
    // expects (msToEnvelopeTime(50)+1)*0.5, while filter hold at 50 ms expects the value for 100
    // ms. keyTracking is compared as exact text. Two on_key start criteria at 36 and 48 give zone
    // pan 0.28125; with none it is 1.
    const Case cases[] = {
        {"level pan tune", program(group("G", basic)), {{eAmpLevel, 1.0f}, {eAmpPan, 0.5f}, {eDetune, 0.5f}}},
        {"no amp envelope", program(group("G", basic)),
         {{eAmpAttack, 0.0f}, {eAmpHold, 1.0f}, {eAmpSustain, 1.0f}, {eAmpRelease, 0.0f}, {eAmpVelSens, 1.0f}}},
        {"amp intensity 1", program(group("G", basic, envelope("volume", v("attack", "0")))),
         {{eAmpVelSens, 0.5353553f}}},
        {"amp hold 50 ms", program(group("G", basic, envelope("volume", v("hold", "50")))),
         {{eAmpHold, float((msToEnvelopeTime(50) + 1) * 0.5)}}},
        {"amp sustain 0", program(group("G", basic, envelope("volume", v("sustain", "0")))), {{eAmpSustain, 0.0f}}},
        {"filter hold 50 ms", program(group("G", basic, lp2 + envelope("filterCutoff", v("hold", "50")))),
         {{eFiltHold, float((msToEnvelopeTime(100) + 1) * 0.5)}, {eFiltEnvOn, 1.0f}, {eFiltSustain, 1.0f}}},
        {"filterQ envelope", program(group("G", basic, lp2 + envelope("filterQ", v("hold", "50")))),
         {{eFiltHold, float((msToEnvelopeTime(100) + 1) * 0.5)}, {eFiltEnvOn, 0.0f}}},
        {"keyTracking Yes", program(group("G", basic + v("keyTracking", "Yes"))), {{ePitchtrack, 0.0f}}},
        {"keyTracking yes", program(group("G", basic + v("keyTracking", "yes"))), {{ePitchtrack, 1.0f}}},
        {"voice group 3", program(group("G", basic + v("voiceGroup", "3")), "", voices), {{eZoneMuteGroup, 0.25f}}},
        {"voice group 12", program(group("G", basic + v("voiceGroup", "12")), "", voices), {{eZoneMuteGroup, 0.375f}}},
        {"voice group unset", program(group("G", basic + v("voiceGroup", "5")), "", voices), {{eZoneMuteGroup, 0.0f}}},
        {"key switch",
         program(group("G", basic,
                       "<GroupStart><StartCriteria>" + v("mode", "on_key") + v("key_min", "36") +
                           "</StartCriteria><StartCriteria>" + v("mode", "on_key") + v("key_min", "48") +
                           "</StartCriteria></GroupStart>")),
         {{eZonePan, 0.28125f}}},
        {"no key switch", program(group("G", basic)), {{eZonePan, 1.0f}}},
    };
    // Each row reads its document into a single program and checks only the listed parameters of
    // cell 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(readXml(c.xml));
        ASSERT_EQ(list->size(), 1u);
        for (const auto& [index, value] : c.expected)
            EXPECT_FLOAT_EQ(cell(0, 0).param(index), value) << "parameter " << index;
    }
}

TEST_F(KontaktPrograms, FilterTypesSelectTheirSlopeOption)
{
    // Options of the 22-entry "FilterMode" list.
    const std::pair<const char*, int> types[] = {{"lp1pole", 3}, {"lp2pole", 2}, {"lp4pole", 1}, {"bp2pole", 5},
                                                 {"bp4pole", 4}, {"hp2pole", 7}, {"hp1pole", 7}, {"comb", 0}};
    for (const auto& [type, option] : types) {
        SCOPED_TRACE(type);
        EXPECT_EQ(std::lround(kontaktFilterType(type).first * 21), option);
        ASSERT_TRUE(readXml(program(group("G", "", "<GroupInsertFX><K2_Effect><Filter type=\"" + std::string(type) +
                                                       "\"/></K2_Effect></GroupInsertFX>"))));
        // The cell read from XML must land on the same option as the direct mapping.
        EXPECT_EQ(std::lround(cell(0, 0).param(eFilterMode) * 21), option);
    }
    EXPECT_EQ(kontaktFilterType("hp1pole"), kontaktFilterType("hp2pole"));
}

TEST_F(KontaktPrograms, ZoneCells)
{
    struct Case {
        const char* what;
        std::string programTag;
        std::string zoneXml;
        std::function<void(const CellDoc&)> check;
    };
    const std::string groups = group("G", v("volume", "1") + v("pan", "0") + v("tune", "1"));
    // The reference decodes to s.wav, which is the 4000-frame file in folder F.
    const std::string sample = "<Sample>" + v("file", "@f000000s.wav") + "</Sample>";
    auto loopXml = [](const std::string& values) { return "<Loops><Loop>" + values + "</Loop></Loops>"; };
    // An unlooped zone has loop mode 0 and a loop range covering all 4000 frames.
    auto unlooped = [](const CellDoc& c) {
        const SegmentDoc& s = *c.Segment();
        EXPECT_EQ(c.param(eLoopMode), 0.0f);
        EXPECT_EQ(s.range(SegmentDoc::LoopRange).start, 0.0);
        EXPECT_EQ(s.range(SegmentDoc::LoopRange).length, 4000.0);
    };
    // In the version-2 K2 program zonePan -1 gives 0, while in the version-1 NiSS program 0.25
    // stays 0.25. zoneTune 2 raises the octave to 0.625. With loopCount 0 and until_end the loop
    // is on and crossfade 101 becomes 50. loopCount 9 leaves it unlooped, and oneshot also sets
    // decay and one-shot to 1.
    const Case cases[] = {
        {"zone tune 2", "K2_Program", zone(0, v("zoneTune", "2")),
         [](const CellDoc& c) {
             EXPECT_FLOAT_EQ(c.param(ePitchOctave), 0.625f);
             EXPECT_FLOAT_EQ(c.param(ePitchSemitone), 0.5f);
             EXPECT_FLOAT_EQ(c.param(eDetune), 0.5f);
         }},
        {"no zone tune", "K2_Program", zone(0, ""),
         [](const CellDoc& c) {
             EXPECT_FLOAT_EQ(c.param(ePitchOctave), 0.5f);
             EXPECT_FLOAT_EQ(c.param(eDetune), 0.5f);
         }},
        {"pan -1 (2)", "K2_Program", zone(0, v("zonePan", "-1")),
         [](const CellDoc& c) { EXPECT_FLOAT_EQ(c.param(eAmpPan), 0.0f); }},
        {"pan 0.25 (1)", "NiSS_Program", zone(0, v("zonePan", "0.25")),
         [](const CellDoc& c) { EXPECT_FLOAT_EQ(c.param(eAmpPan), 0.25f); }},
        {"ranges", "K2_Program",
         zone(0, v("lowKey", "36") + v("highKey", "48") + v("lowVelocity", "10") + v("highVelocity", "99") +
                     v("fadeLowKey", "2")),
         [](const CellDoc& c) {
             EXPECT_EQ(c.Ranges()[0].min, 36);
             EXPECT_EQ(c.Ranges()[0].max, 48);
             EXPECT_EQ(c.Ranges()[0].fadeMin, 2);
             EXPECT_EQ(c.Ranges()[1].min, 10);
             EXPECT_EQ(c.Ranges()[1].max, 99);
         }},
        {"loop", "K2_Program",
         zone(0, "", sample + loopXml(v("loopStart", "1000") + v("loopLength", "500") + v("xfadeLength", "101") +
                                      v("loopCount", "0") + v("mode", "until_end"))),
         [](const CellDoc& c) {
             const SegmentDoc& s = *c.Segment();
             EXPECT_EQ(c.param(eLoopMode), 1.0f);
             EXPECT_EQ(s.range(SegmentDoc::LoopRange).start, 1000.0);
             EXPECT_EQ(s.range(SegmentDoc::LoopRange).length, 500.0);
             EXPECT_EQ(s.loopXFade().leftLength, 50);
         }},
        {"no loop", "K2_Program", zone(0, "", sample), unlooped},
        {"loop count 9", "K2_Program",
         zone(0, "", sample + loopXml(v("loopStart", "1000") + v("loopLength", "500") + v("loopCount", "9"))),
         unlooped},
        {"one shot", "K2_Program",
         zone(0, "", sample + loopXml(v("loopStart", "10") + v("loopLength", "5") + v("loopCount", "0") +
                                      v("mode", "oneshot"))),
         [&](const CellDoc& c) {
             unlooped(c);
             EXPECT_EQ(c.param(eAmpDecay), 1.0f);
             EXPECT_EQ(c.param(eAmpOneShot), 1.0f);
         }},
        {"missing sample", "K2_Program", zone(0, "", "<Sample>" + v("file", "gone.wav") + "</Sample>"),
         [](const CellDoc& c) {
             // A silent placeholder of 60 s.
             ASSERT_TRUE(c.Segment());
             EXPECT_GE(c.Segment()->Length(), 60 * 44100);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // NiSS programs get a NiSS_Group with no pan value.
        const std::string groupXml = c.programTag == "K2_Program" ? groups : group("G", v("volume", "1") + v("tune", "1"), "", "NiSS_Group");
        ASSERT_TRUE(readXml(program(groupXml, c.zoneXml, "", c.programTag)));
        ASSERT_EQ(list->size(), 1u);
        // The group gives cell 0 and the zone adds cell 1, which is the cell each row checks.
        ASSERT_EQ((*list)[0]->Cells().size(), 2u);
        c.check(cell(0, 1));
    }
    // groupIdx names the group across the whole list; others are dropped.
    ASSERT_TRUE(readXml(program(groups + groups, zone(1, "") + zone(2, "") + zone(-1, ""))));
    // Program 0 keeps only its group's cell, and program 1 gains zone 1's cell.
    EXPECT_EQ((*list)[0]->Cells().size(), 1u);
    EXPECT_EQ((*list)[1]->Cells().size(), 2u);
}

TEST_F(KontaktPrograms, FileReferences)
{
    const std::pair<const char*, const char*> decoded[] = {
        {"@bd005Audiof123456kick.wav", "../Audio/kick.wav"},
        {"@v001Cd004Loopf000000a.wav", "C:/Loop/a.wav"},
        {"@F00000003000abc", "abc"},
        {"@m002ABzrest", "AB/zrest"},
        {"@d999x", "x/"},
        {"plain\\name.wav", "plain/name.wav"},
        {"", ""},
    };
    // A plain name has only its backslashes turned to slashes, and an empty reference stays empty.
    for (const auto& [reference, path] : decoded)
        EXPECT_EQ(decodeKontaktPath(reference), path) << reference;

    const QString f = source.folder;
    // The decoded relative path is joined to the source folder and made absolute, which resolves
    // the "..".
    EXPECT_EQ(resolveKontaktSamplePath("@bd005Audiof000000kick.wav", source, context),
              QFileInfo(f + "/../Audio/kick.wav").absoluteFilePath());
    // A Windows-style absolute path is looked up by name in the folder.
    EXPECT_EQ(resolveKontaktSamplePath("@v001Cd004Loopf000000a.wav", source, context), f + "/a.wav");
}

TEST_F(KontaktPrograms, ImportsAnInstrumentWithEmbeddedAndExternalSamples)
{
    // One group with two zones: the first plays e.wav embedded under the monolith's Samples
    // folder, and the second plays the external s.wav through an encoded reference.
    const std::string xml =
        program(group("Piano", v("volume", "1") + v("tune", "1")),
                zone(0, v("rootKey", "69") + v("lowKey", "60"), "<Sample>" + v("file", "Samples/e.wav") + "</Sample>") +
                    zone(0, v("rootKey", "69") + v("zoneTune", "2"), "<Sample>" + v("file", "@f000000s.wav") + "</Sample>"));
    const std::string path = folder.write("F/inst.nki", kontaktMonolith("Samples", {"e.wav"}, {sineWav(300)}, xml));
    // The source holds only the folder, and s.wav resolves from F.
    ref_ptr<QeltProgramDoc> imported = importKontaktProgram(q(path), KontaktSource{q(folder.file("F")), QString()});
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->Name(), "Piano");
    // The group cell comes first, then the zones in order: the embedded zone gives 300 frames and
    // low key 60, and the external zone gives 4000 frames and zoneTune 2's octave 0.625.
    ASSERT_EQ(imported->Cells().size(), 3u);
    const CellDoc& embedded = *imported->Cells()[1];
    ASSERT_TRUE(embedded.Segment());
    EXPECT_EQ(embedded.Segment()->Length(), 300);
    EXPECT_EQ(embedded.Ranges()[0].min, 60);
    const CellDoc& external = *imported->Cells()[2];
    ASSERT_TRUE(external.Segment());
    EXPECT_EQ(external.Segment()->Length(), 4000);
    EXPECT_FLOAT_EQ(external.param(ePitchOctave), 0.625f);

    // Sixty-four bytes of 0x01 are not an instrument, so import gives null.
    EXPECT_FALSE(importKontaktProgram(q(folder.write("F/x.nki", Bytes(64, 1))), KontaktSource{}));
}

// Seeded damage to every fixture: truncations, flipped bytes, lying words.
// The readers answer null, false or fewer cells; the sanitizer build checks
// that no read leaves the file.
TEST_F(KontaktPrograms, DamagedFilesFailCleanly)
{
    // Slot 1 is looped, and the late copy uses the 4111 layout, so both HALion layouts are
    // damaged.
    HalionSample s;
    s.path = folder.file("F/s.wav");
    s.loops[1] = {10, 400, 4, true};
    HalionSample late = s;
    late.version = 4111;
    const std::string xml = program(group("G", v("volume", "1") + v("tune", "1")),
                                    zone(0, v("zoneTune", "2"), "<Sample>" + v("file", "S/a.wav") + "</Sample>"));
    struct Fixture {
        const char* name;
        Bytes bytes;
        bool halion;
    };
    const Fixture fixtures[] = {
        {"halion", halionPreset({halionSampleChunk(s), halionSampleChunk(late)}), true},
        {"monolith", kontaktMonolith("S", {"a.wav", "b.wav"}, {sineWav(100), sineWav(50)}, xml), false},
        {"version 1", kontakt1File(xml), false},
    };
    // The fixed seed of 54 makes the 150 rounds repeat identically on every run.
    zel::Random15 random(54);
    // Joins two 15-bit draws into one value and reduces it modulo n; for n of 0 it returns 0.
    auto below = [&](size_t n) { return n ? (size_t(random.next()) << 15 | size_t(random.next())) % n : 0; };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const std::string path = folder.file(std::string("F/damaged.") + (f.halion ? "fxp" : "nki"));
        for (int round = 0; round < 150; ++round) {
            Bytes b = f.bytes;
            // Rounds cycle through three kinds of damage: cutting to a random shorter length,
            // flipping four random bits, or overwriting a random 4-byte word with a random value.
            switch (round % 3) {
            case 0:
                b.resize(below(b.size()));
                break;
            case 1:
                for (int i = 0; i < 4; ++i)
                    b[below(b.size())] ^= uint8_t(1 << (random.next() % 8));
                break;
            default:
                // below(size - 3) is at most size - 4, so the 4-byte store stays inside the
                // buffer.
                if (b.size() >= 4)
                    zel::storeLE32(&b[below(b.size() - 3)], uint32_t(random.next()) << 17 | uint32_t(random.next()));
            }
            // Every round overwrites the same path, so the reader sees only the latest damage.
            folder.write("F/damaged." + std::string(f.halion ? "fxp" : "nki"), b);
            if (f.halion) {
                if (ref_ptr<QeltProgramDoc> p = readHalionProgram(q(path))) {
                    // The two fixture chunks hold two cells, so damage may remove cells but never
                    // add them.
                    EXPECT_LE(p->Cells().size(), 2u);
                }
            } else {
                // The Kontakt XML gives a group cell and one zone cell, so two is the most any
                // damaged read may produce.
                if (ref_ptr<QeltProgramDoc> p = importKontaktProgram(q(path), KontaktSource{source.folder, QString()})) {
                    EXPECT_LE(p->Cells().size(), 2u);
                }
                // The container loader is also run directly. The monolith embeds two samples, so
                // no more than two may be opened.
                ref_ptr<ZelFile> archive(new ZelFile(q(path)));
                archive->loadKontaktContainer();
                EXPECT_LE(archive->openedSamples().size(), 2u);
            }
        }
    }
}

} // namespace

} // namespace kontaktprogram_test
