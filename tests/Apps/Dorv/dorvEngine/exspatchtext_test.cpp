// The patch text of converted EXS programs: the sampler part's elements
// from the instrument parameters, filter groups for switched groups, the
// routings, LFO shapes and the instrument-wide tail.
#include "EXSImport.h"
#include "ProgramText.h"

#include "Doc/DocumentObject.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/QeltProgramDocList.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>

namespace exspatchtext_test {

namespace {

// Holds a written patch text and answers substring and element queries on it.
struct Written {
    std::string text;
    bool has(const std::string& s) const { return text.find(s) != std::string::npos; }
    // The text of the first element of that name, "" without one.
    std::string value(const std::string& tag) const
    {
        // Matches only tags written without attributes. value("Octave") on "<Octave>-1</Octave>"
        // starts after the 8 characters of "<Octave>" and returns "-1"; without a closing tag, the
        // rest of the text comes back.
        const size_t at = text.find("<" + tag + ">");
        if (at == std::string::npos)
            return {};
        const size_t from = at + tag.size() + 2;
        return text.substr(from, text.find("</" + tag + ">", from) - from);
    }
};

// One program per name ("" unnamed), groups as given, parameters changed
// from their defaults.
Written write(const std::vector<std::pair<int, int>>& changes, std::vector<EXSGroup> groups = {},
              const std::vector<QString>& names = {"Keys"}, const QString& patch = "Piano")
{
    // Programs are appended in the order of names, each created with default dimensions.
    ref_ptr<QeltProgramDocList> list(new QeltProgramDocList);
    for (const QString& n : names) {
        ref_ptr<QeltProgramDoc> p = QeltProgramDoc::createWithDefaultDimensions();
        p->setName(n);
        list->insertProgram(int32_t(list->size()), p);
    }
    // Parameters start from EXSParameters' defaults; each change overwrites one id's value, cut to
    // 16 bits.
    EXSParameters P;
    for (const auto& [id, value] : changes)
        P.values[size_t(id)] = int16_t(value);
    // The amp envelope is left at its defaults.
    return {writeEXSPatchText(*list, groups, P, EXSAmpEnvelope{}, patch).toStdString()};
}

TEST(EXSPatchText, DefaultsGiveAPlainPart)
{
    // An unnamed program writes its sampler part as Name='Group'. The expected text mixes decimal
    // commas (0,5) and points (0.5), and each form is pinned exactly.
    const Written w = write({}, {}, {""});
    // rfind from position 0 can only match at the start, so this checks the prefix.
    EXPECT_EQ(w.text.rfind("<?xml version='1.0'?><Q2Patch><Name>Piano</Name><Q2Part Type='ProSampler' Name='Group'>"
                           "<FiltEnvOn>Off</FiltEnvOn><FilterEnvPolarity>+</FilterEnvPolarity>"
                           "<FilterEnvDepth>0,5</FilterEnvDepth><Cutoff>0,5</Cutoff><Resonance>0,5</Resonance>",
                           0),
              0u)
        << w.text;
    EXPECT_FALSE(w.has("FilterMode"));
    EXPECT_TRUE(w.has("<FiltHold>0,5</FiltHold>"));
    EXPECT_TRUE(w.has("<AmpPan>0.5</AmpPan>"));
    EXPECT_TRUE(w.has("<AmpAttackVel>0.5</AmpAttackVel><AmpHold>0,5</AmpHold>"));
    EXPECT_TRUE(w.has("<AmpReleaseCurve>0,2906</AmpReleaseCurve><AmpVelCurve>Linear</AmpVelCurve>"
                      "<AmpRedamper>Zone</AmpRedamper><GlideMode>On</GlideMode><GlideTime>0</GlideTime>"
                      "<MaxPoly>16</MaxPoly><Preload>1</Preload>"));
    EXPECT_FALSE(w.has("LowKey"));
    EXPECT_TRUE(w.has("</Q2Part><Level>0.459727</Level><Octave>0</Octave><Transpose>0</Transpose>"
                      "<FineTune>0.5</FineTune><BendRangeUp>2</BendRangeUp><BendRangeDown>2</BendRangeDown>"
                      "<MaxPoly>16</MaxPoly></Q2Patch>"));
    // The embedded program decodes.
    const QByteArray xml = decodeProgramText(QByteArray::fromStdString(w.value("MultiSampleData")));
    ref_ptr<QeltProgramDoc> program(new QeltProgramDoc);
    // Decoding MultiSampleData and loading it as QeltProgram XML must return 0.
    EXPECT_EQ(loadXMLfromMemoryRef(program, xml, "QeltProgram"), 0);
    // No programs: no text.
    EXPECT_TRUE(write({}, {}, {}).text.empty());
}

TEST(EXSPatchText, TranspositionBendAndLevel)
{
    struct Case {
        std::vector<std::pair<int, int>> p;
        const char* octave;
        const char* transpose;
    };
    // The values of parameters 45 and 14 add up and split into octaves of 12 plus the remaining
    // semitones: -13 gives -1 and -1, 20 + 5 = 25 gives 2 and 1, and 12 gives 1 and 0.
    const Case cases[] = {{{{45, -13}}, "-1", "-1"}, {{{45, 20}, {14, 5}}, "2", "1"}, {{{14, 12}}, "1", "0"}};
    for (const Case& c : cases) {
        const Written w = write(c.p);
        EXPECT_EQ(w.value("Octave"), c.octave);
        EXPECT_EQ(w.value("Transpose"), c.transpose);
    }
    // Parameters 3, 4, 15 and 5 land in BendRangeUp, BendRangeDown, FineTune and MaxPoly, in the
    // instrument-wide tail after the part.
    const Written bend = write({{3, 12}, {4, 7}, {15, 100}, {5, 8}});
    EXPECT_TRUE(bend.has("<FineTune>1</FineTune><BendRangeUp>12</BendRangeUp><BendRangeDown>7</BendRangeDown>"
                         "<MaxPoly>8</MaxPoly></Q2Patch>"));
}

TEST(EXSPatchText, FilterSettings)
{
    struct Case {
        std::vector<std::pair<int, int>> p;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Parameter 44 is 1 in every case, and 243 picks the mode: 3 gives LP6, 2 LP24 and 0 LP12. 9
    // writes no FilterMode element, while the filter envelope still turns on.
    const Case cases[] = {
        {{{44, 1}, {243, 3}},
         {"<FilterMode>LP6</FilterMode>", "<FiltEnvOn>On</FiltEnvOn>", "<FilterEnvDepth>0,5</FilterEnvDepth>"},
         {}},
        {{{44, 1}, {243, 2}, {30, 1000}, {29, 500}},
         {"<FilterMode>LP24</FilterMode><Cutoff>0.442857</Cutoff><Resonance>0.75</Resonance>"},
         {}},
        {{{44, 1}, {243, 0}, {46, 4000}, {54, 100}},
         {"<FilterMode>LP12</FilterMode>", "<FilterCutoffKeySens>1</FilterCutoffKeySens>",
          "<FilterEnvDepth>1</FilterEnvDepth>", "<FiltVelSens>0.18</FiltVelSens>",
          "<ModMatrixSource2>Filt Env</ModMatrixSource2><ModMatrixDest2>Cutoff</ModMatrixDest2>"
          "<ModMatrixDepth2>0.82</ModMatrixDepth2>"},
         {}},
        {{{44, 1}, {243, 9}}, {"<FiltEnvOn>On</FiltEnvOn>"}, {"FilterMode"}},
    };
    for (const Case& c : cases) {
        const Written w = write(c.p);
        for (const std::string& s : c.present)
            EXPECT_TRUE(w.has(s)) << s << "\n" << w.text;
        for (const std::string& s : c.absent)
            EXPECT_FALSE(w.has(s)) << s;
    }
    // Cutoff of the other types: 65 Hz e^(P30 / 198) + 0.06 on the 20 Hz .. 40 kHz scale, halved.
    const double hz = 65.0 * std::exp(1000 * 0.005050505) + 0.06;
    EXPECT_NEAR(std::stod(write({{44, 1}, {243, 1}}).value("Cutoff")), 0.5 * std::log(hz / 20) / std::log(2000.0), 2e-5);
}

TEST(EXSPatchText, LfoRatesAndShapes)
{
    struct Case {
        std::vector<std::pair<int, int>> p;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Parameters 61 and 63 set the rates of Mod3 and Mod4, and 62 and 64 their data. Values 12 and
    // 6 give synced rates 4 and 16, 18 and 25 both give 4/4, and 80 on Mod4 gives a free,
    // retriggered rate. Value 7 for 62 or 64 writes no Data element.
    const Case cases[] = {
        {{{61, 12}}, {"<Mod3Sync>1</Mod3Sync><Mod3Rate>4</Mod3Rate>"}, {"Mod3Trig"}},
        {{{61, 6}}, {"<Mod3Rate>16</Mod3Rate>"}, {}},
        {{{61, 18}}, {"<Mod3Rate>4/4</Mod3Rate>"}, {}},
        {{{61, 25}}, {"<Mod3Rate>4/4</Mod3Rate>"}, {}},
        {{{61, 34}, {175, -12}, {174, -3}}, {"<Mod3On>0</Mod3On>", "<ModMatrixModifier3>Vel</ModMatrixModifier3>"},
         {"LFO 3"}},
        {{{63, 3}}, {"<Mod4Sync>1</Mod4Sync><Mod4Rate>16</Mod4Rate>"}, {}},
        {{{63, 80}}, {"<Mod4Trig>On</Mod4Trig>"}, {"Mod4Sync"}},
        {{{62, 1}}, {"<Mod3Data>0100210200010000000000000000803F0000803F000080BF</Mod3Data>"}, {"Mod3Mode"}},
        {{{64, 5}}, {"<Mod4Mode>Step</Mod4Mode><Mod4Data>0100211100101000"}, {}},
        {{{62, 7}, {64, 7}}, {}, {"Mod3Data", "Mod4Data"}},
    };
    for (const Case& c : cases) {
        const Written w = write(c.p);
        for (const std::string& s : c.present)
            EXPECT_TRUE(w.has(s)) << s << "\n" << w.text;
        for (const std::string& s : c.absent)
            EXPECT_FALSE(w.has(s)) << s;
    }
    // A free rate: the rate curve's value through the modulator rate scale.
    const Written free = write({{63, 80}});
    EXPECT_NEAR(std::stof(free.value("Mod4Rate")), exsLfoRateToValue(80), 1e-5);
    EXPECT_GT(exsLfoRateToValue(80), exsLfoRateToValue(60));
    EXPECT_EQ(exsLfoRateToValue(200), 0.0f);
}

TEST(EXSPatchText, Routings)
{
    // Slot k's parameters start at 173 + 6 (k - 3), and slots 4 and 6 use one more id at 244 + (k
    // - 3). Each expected string is matched as one contiguous run, so element order matters.
    const Written w = write({{173, 26}, {175, 1}, {176, 400},                     // slot 3
                             {179, 27}, {181, 0}, {182, 200}, {244 + 1, 0},       // slot 4
                             {185, 5}, {187, -3}, {188, 100}, {186, -4},          // slot 5
                             {191, 6}, {193, 0}, {194, 1000}, {246 + 1, 1},      // slot 6
                             {197, 8}, {198, -5}, {199, 77}});                    // slot 7: unknown source, known via
    EXPECT_TRUE(w.has("<ModMatrixDest3>Amp Release</ModMatrixDest3><ModMatrixSource3>Mod Wheel</ModMatrixSource3>"))
        << w.text;
    EXPECT_TRUE(w.has("<ModMatrixDest4>Amp Hold</ModMatrixDest4><ModMatrixDepth4>0.6</ModMatrixDepth4>"
                      "<ModMatrixLevel4>0.6</ModMatrixLevel4>"));
    // Slot 5 writes no destination but keeps its source, modifier, depth and level.
    EXPECT_FALSE(w.has("ModMatrixDest5"));
    EXPECT_TRUE(w.has("<ModMatrixSource5>Vel</ModMatrixSource5><ModMatrixModifier5>Key</ModMatrixModifier5>"
                      "<ModMatrixDepth5>0.5</ModMatrixDepth5><ModMatrixLevel5>1</ModMatrixLevel5>"));
    // A pitch depth of 1000 gives 1.00017, the exsPitchDepthValue checked below.
    EXPECT_TRUE(w.has("<ModMatrixDest6>Pitch</ModMatrixDest6><ModMatrixDepth6>1.00017</ModMatrixDepth6>"
                      "<ModMatrixLevel6>1</ModMatrixLevel6>"))
        << w.text;
    EXPECT_TRUE(w.has("<ModMatrixDest7>Cutoff</ModMatrixDest7><ModMatrixSource7>Pitch Bend</ModMatrixSource7>"));
    // Pitch depth is mirrored around 0.5, so v(-1000) = 1 - v(1000); 0 and 1 both give 0.5.
    EXPECT_NEAR(exsPitchDepthValue(1000), 1.000175, 1e-6);
    EXPECT_NEAR(exsPitchDepthValue(-1000), 1.0 - 1.000175, 1e-6);
    EXPECT_EQ(exsPitchDepthValue(0), 0.5);
    EXPECT_EQ(exsPitchDepthValue(1), 0.5);
}

TEST(EXSPatchText, ModWheelAndPitchSlots)
{
    struct Case {
        std::vector<std::pair<int, int>> p;
        std::string expected;
    };
    // Parameters 52, 53 and 63 move the mod wheel between slot 1's source, modifier and level. 71
    // at 127 fills slot 3 just before MultiSampleData.
    const Case cases[] = {
        {{{52, 64}, {63, 34}},
         "<ModMatrixLevel1>1,0</ModMatrixLevel1><ModMatrixSource1>Mod Wheel</ModMatrixSource1>"
         "<ModMatrixDepth1>0.75</ModMatrixDepth1><ModMatrixDest1>Cutoff</ModMatrixDest1>"},
        {{{52, 64}, {53, 64}},
         "<ModMatrixSource1>LFO 4</ModMatrixSource1><ModMatrixLevel1>1,0</ModMatrixLevel1><ModMatrixDepth1>"},
        {{{52, 64}},
         "<ModMatrixLevel1>1,0</ModMatrixLevel1><ModMatrixModifier1>Mod Wheel</ModMatrixModifier1><ModMatrixDepth1>"},
        {{{52, 32}, {53, 64}},
         "<ModMatrixModifier1>Mod Wheel</ModMatrixModifier1><ModMatrixLevel1>0.75</ModMatrixLevel1>"},
        {{{71, 127}},
         "<ModMatrixDest3>Pitch</ModMatrixDest3><ModMatrixModifier3>LFO 3</ModMatrixModifier3>"
         "<ModMatrixSource3>Mod Wheel</ModMatrixSource3><ModMatrixDepth3>1</ModMatrixDepth3>"
         "<ModMatrixLevel3>1</ModMatrixLevel3><MultiSampleData>"},
    };
    for (const Case& c : cases) {
        const Written w = write(c.p);
        EXPECT_TRUE(w.has(c.expected)) << c.expected << "\n" << w.text;
    }
}

TEST(EXSPatchText, GroupsGivePartSettingsAndFilterGroups)
{
    // Four names and three groups: the groups pair with the first three programs, and the fourth
    // gets none. selectType 3 with controller 64 or 1 yields a filter group conditioned on the
    // sustain pedal or the mod wheel, while controller 11 yields none.
    EXSGroup pedal;
    pedal.volume = 6;
    pedal.pan = 100, pedal.voiceCount = 4, pedal.keyLow = 36, pedal.keyHigh = 60, pedal.velocityLow = 1;
    pedal.velocityHigh = 126, pedal.selectType = 3, pedal.selectController = 64, pedal.selectLow = 64;
    pedal.selectHigh = 127;
    EXSGroup wheel = pedal;
    wheel.selectController = 1, wheel.selectLow = 0, wheel.selectHigh = 63;
    EXSGroup other = pedal;
    other.selectController = 11;
    const Written w = write({{89, 0}}, {pedal, wheel, other}, {"Up's", "Wheel", "Other", ""});
    // The apostrophe in the name is escaped as &apos; in both parts.
    EXPECT_TRUE(w.has("<Q2Part Type='FilterGroup' Name='Up&apos;s' Children='1'><Filtering>1</Filtering>"
                      "<Condition1>Sustain Pedal</Condition1><RangeLow1>64</RangeLow1><RangeHigh1>127</RangeHigh1>"
                      "<Condition2>Velocity</Condition2><Active2>0</Active2></Q2Part>"
                      "<Q2Part Type='ProSampler' Name='Up&apos;s'>"))
        << w.text;
    EXPECT_TRUE(w.has("<Condition1>ModWheel</Condition1><RangeLow1>0</RangeLow1><RangeHigh1>63</RangeHigh1>"));
    EXPECT_FALSE(w.has("Type='FilterGroup' Name='Other'"));
    // Group volume 6 and pan 100 give level 0.501187 and pan 0.75.
    EXPECT_TRUE(w.has("<AmpLevel>0.501187</AmpLevel><AmpPan>0.75</AmpPan>"));
    EXPECT_TRUE(w.has("<MaxPoly>4</MaxPoly><LowKey>36</LowKey><HighKey>60</HighKey><LowVel>1</LowVel>"
                      "<HighVel>126</HighVel><Preload>1</Preload>"));
    // The program past the groups: no group settings, the instrument's voices.
    EXPECT_TRUE(w.has("<Q2Part Type='ProSampler' Name='Group'>"));
    // Without a group, the level is 0.421697 and the pan is the centre 0.5.
    EXPECT_TRUE(w.has("<AmpLevel>0.421697</AmpLevel><AmpPan>0.5</AmpPan>")) << w.text;
}

} // namespace

} // namespace exspatchtext_test
