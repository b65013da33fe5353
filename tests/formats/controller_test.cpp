/*
 * Checks what the edit controller reports over the fake DSP: its parameters followed by 2080
 * MIDI-mapping entries, value and text conversions through each descriptor's type, a scaling rule
 * on a large parameter set, and how program lists depend on the host context. Each test builds an
 * Instance on the fixture's host, or on a Vst2Context that offers a host type and a program
 * notice.
 */
#include "VstRig.h"
#include "ZelVstMidi.h"

#include "pluginterfaces/base/ustring.h"

#include <gtest/gtest.h>

#include <set>

namespace controller_test {

namespace {

using namespace vsttest;

// Narrows each UTF-16 unit to a char, stopping at the first zero or after 128 units; that is
// enough for the ASCII texts compared here.
std::string text(const String128 s)
{
    std::string out;
    for (int i = 0; i < 128 && s[i]; ++i)
        out += char(s[i]);
    return out;
}

TEST_F(VstTest, ControllerListsTheDspParametersThenTheMidiMapping)
{
    Instance vst(host);
    ASSERT_TRUE(vst.controllerReady);
    // 2080 is 16 channels times 130 controller numbers (0 to 129), as the assignment test shows.
    ASSERT_EQ(vst.controller->getParameterCount(), 8 + 2080);
    std::set<ParamID> ids;
    ParameterInfo info{};
    for (int32 i = 0; i < vst.controller->getParameterCount(); ++i) {
        ASSERT_EQ(vst.controller->getParameterInfo(i, info), kResultOk) << i;
        EXPECT_TRUE(ids.insert(info.id).second) << "unique id " << info.id;
        EXPECT_GE(info.stepCount, 0);
        EXPECT_GE(info.defaultNormalizedValue, 0.0);
        EXPECT_LE(info.defaultNormalizedValue, 1.0);
        UnitInfo unit{};
        bool declared = false;
        for (int32 u = 0; u < vst.controller->getUnitCount(); ++u)
            declared |= vst.controller->getUnitInfo(u, unit) == kResultOk && unit.id == info.unitId;
        EXPECT_TRUE(declared) << "unit " << info.unitId << " of parameter " << info.id;
    }
    // DSP parameters keep their index as their id. The mapping block starts at id 9999 and titles
    // each entry by its position in the block, so position 2079 is id 9999 + 2079 = 12078.
    ASSERT_EQ(vst.controller->getParameterInfo(7, info), kResultOk);
    EXPECT_EQ(info.id, 7u);
    ASSERT_EQ(vst.controller->getParameterInfo(8, info), kResultOk);
    EXPECT_EQ(info.id, 9999u);
    EXPECT_EQ(text(info.title), "0");
    EXPECT_EQ(info.flags, 0x20) << "not automatable, left out of VST 2 lists";
    ASSERT_EQ(vst.controller->getParameterInfo(8 + 2079, info), kResultOk);
    EXPECT_EQ(info.id, 12078u);
    EXPECT_EQ(text(info.title), "2079");
    EXPECT_EQ(vst.controller->getParameterInfo(8 + 2080, info), kResultFalse);
}

TEST_F(VstTest, ParameterInfoComesFromTheDescriptor)
{
    Instance vst(host);
    ParameterInfo info{};
    ASSERT_EQ(vst.controller->getParameterInfo(0, info), kResultOk);
    EXPECT_EQ(text(info.title), "Parameter number 0");
    // The short title is the label cut to its first seven characters.
    EXPECT_EQ(text(info.shortTitle), "Paramet");
    EXPECT_EQ(text(info.units), "%");
    EXPECT_EQ(info.stepCount, 0);
    EXPECT_FLOAT_EQ(float(info.defaultNormalizedValue), 0.25f);
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
    EXPECT_EQ(info.unitId, 1);
    ASSERT_EQ(vst.controller->getParameterInfo(1, info), kResultOk);
    // An integer type from 0 to 4 in steps of 1 gives four steps.
    EXPECT_EQ(info.stepCount, 4);
    ASSERT_EQ(vst.controller->getParameterInfo(2, info), kResultOk);
    // Without a type, the unit falls back to dB and the default to 0.
    EXPECT_EQ(text(info.units), "dB") << "no type";
    EXPECT_EQ(info.defaultNormalizedValue, 0.0);
    ASSERT_EQ(vst.controller->getParameterInfo(3, info), kResultOk);
    EXPECT_EQ(info.flags, 0) << "descriptor flag bit 0: not automatable";
}

struct AssignmentCase {
    int32 bus;
    int16 channel;
    CtrlNumber number;
    tresult result;
    ParamID id;
};

TEST_F(VstTest, MidiControllerAssignmentsCoverSixteenChannelsOnBusZero)
{
    Instance vst(host);
    // Ids follow 9999 + 130 × channel + number; for example, channel 15 with number 0 gives 9999 +
    // 1950 = 11949. Only bus 0, channels 0 to 15 and numbers 0 to 129 are mapped.
    const AssignmentCase cases[] = {
        {0, 0, 129, kResultOk, 10128}, {0, 15, 0, kResultOk, 11949},  {0, 0, 0, kResultOk, 9999},
        {0, 15, 129, kResultOk, 12078}, {1, 0, 0, kResultFalse, 0},   {0, 0, 130, kResultFalse, 0},
        {0, 16, 0, kResultFalse, 0},    {0, -1, 0, kResultFalse, 0},  {0, 0, -1, kResultFalse, 0},
    };
    for (const AssignmentCase& c : cases) {
        ParamID id = 0;
        EXPECT_EQ(vst.controller->getMidiControllerAssignment(c.bus, c.channel, c.number, id), c.result)
            << c.bus << "/" << c.channel << "/" << c.number;
        if (c.result == kResultOk) {
            EXPECT_EQ(id, c.id);
        }
    }
}

TEST_F(VstTest, TextsGoThroughTheParameterType)
{
    Instance vst(host);
    String128 s{};
    // 0.5 on the 0 to 100 percent type is 50, printed with %.0f; further down, parsing "75" goes
    // the other way to 0.75.
    ASSERT_EQ(vst.controller->getParamStringByValue(0, 0.5, s), kResultOk);
    EXPECT_EQ(text(s), "50");
    ASSERT_EQ(vst.controller->getParamStringByValue(2, 0.5, s), kResultOk);
    EXPECT_EQ(text(s), "") << "no type: empty text";
    // 9999 is the first mapping entry, which has no type to print with.
    EXPECT_EQ(vst.controller->getParamStringByValue(9999, 0.5, s), kResultFalse);

    ParamValue v = -1.0;
    String128 typed{};
    Steinberg::UString(typed, 128).fromAscii("75");
    ASSERT_EQ(vst.controller->getParamValueByString(0, typed, v), kResultOk);
    EXPECT_NEAR(v, 0.75, 1e-6);
    EXPECT_EQ(vst.controller->getParamValueByString(2, typed, v), kResultFalse) << "no type";
    EXPECT_EQ(vst.controller->getParamValueByString(9999, typed, v), kResultFalse);
}

TEST_F(VstTest, HostValuesReachTheDspAndTheMappingParametersStayTheControllers)
{
    Instance vst(host);
    // A DSP parameter is written straight through and read back from the DSP, as the check on
    // index 6 shows with a value the controller never set.
    ASSERT_EQ(vst.controller->setParamNormalized(5, 0.625), kResultOk);
    EXPECT_FLOAT_EQ(vst.dsp().getParameter(5), 0.625f);
    EXPECT_DOUBLE_EQ(vst.controller->getParamNormalized(5), 0.625);
    vst.dsp().setParameter(6, 0.125f);
    EXPECT_DOUBLE_EQ(vst.controller->getParamNormalized(6), 0.125);
    // Mapping entries are kept by the controller itself. Id 500 falls between the last DSP
    // parameter, 7, and the block at 9999, so it is refused and reads as 0.
    ASSERT_EQ(vst.controller->setParamNormalized(10000, 0.5), kResultOk);
    EXPECT_DOUBLE_EQ(vst.controller->getParamNormalized(10000), 0.5);
    EXPECT_EQ(vst.controller->setParamNormalized(500, 0.5), kResultFalse);
    EXPECT_EQ(vst.controller->getParamNormalized(500), 0.0);
}

TEST_F(VstTest, ScaledRuleOnAManyParameterDsp)
{
    TestConfig sorvik("Sorvik Keys");
    // This must be set before the Instance is made, because the fake DSP takes its parameter count
    // at construction.
    fakeSettings().parameterCount = 640;
    Instance vst(host);
    ASSERT_EQ(vst.controller->getParameterCount(), 640 + 2080);
    // At normalized 1.0, parameter 284 lands on 6/11 in the DSP while the controller still reports
    // 1.0, so the scaling sits between the two; 285 is not reduced.
    ASSERT_EQ(vst.controller->setParamNormalized(284, 1.0), kResultOk);
    EXPECT_FLOAT_EQ(vst.dsp().getParameter(284), 0.54545456f);
    EXPECT_DOUBLE_EQ(vst.controller->getParamNormalized(284), 1.0);
    ASSERT_EQ(vst.controller->setParamNormalized(285, 1.0), kResultOk);
    EXPECT_FLOAT_EQ(vst.dsp().getParameter(285), 1.0f) << "the type's maximum is 1";

    // For this index, the stored parameter object and getParameterInfo disagree on the step count.
    Parameter* stored = vst.controller->getParameterObject(636);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getInfo().stepCount, 5);
    ParameterInfo info{};
    ASSERT_EQ(vst.controller->getParameterInfo(636, info), kResultOk);
    EXPECT_EQ(info.stepCount, 0) << "the answer carries the type's step count";

    // The audio thread scales host points with the processor's own factors.
    vst.start();
    Block block;
    // Both changes sit at offset 0 of a 32-frame block. For 1.0, index 603 gets the same 6/11; 604
    // passes 0.5 unchanged.
    block.changes.add(603, 0, 1.0);
    block.changes.add(604, 0, 0.5);
    vst.processor->process(block.frames(32));
    EXPECT_FLOAT_EQ(vst.dsp().getParameter(603), 0.54545456f);
    EXPECT_FLOAT_EQ(vst.dsp().getParameter(604), 0.5f);

    String128 s{};
    // Index 317 uses the percent type, so 6/11 becomes 54.5 on the 0 to 100 range, and %.0f prints
    // 55.
    ASSERT_EQ(vst.controller->getParamStringByValue(317, 1.0, s), kResultOk);
    EXPECT_EQ(text(s), "55") << "text of the DSP value 6/11";
}

TEST_F(VstTest, WithoutVst2HostTypeTheProgramListIsTheOneDefault)
{
    Instance vst(host);
    // With the plain host, the controller offers one list, id 1, holding one program named
    // default, and it refuses program changes.
    ASSERT_EQ(vst.controller->getProgramListCount(), 1);
    ProgramListInfo list{};
    ASSERT_EQ(vst.controller->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.id, 1);
    EXPECT_EQ(text(list.name), "default");
    EXPECT_EQ(list.programCount, 1);
    String128 name{};
    ASSERT_EQ(vst.controller->getProgramName(1, 0, name), kResultOk);
    EXPECT_EQ(text(name), "default");
    EXPECT_FALSE(vst.controller->setProgram(0));

    // The fallback name replaces default as the single program's name.
    vst.controller->setFallbackProgramName("Warm Hall");
    ASSERT_EQ(vst.controller->getProgramName(1, 0, name), kResultOk);
    EXPECT_EQ(text(name), "Warm Hall");
    UnitInfo root{};
    ASSERT_EQ(vst.controller->getUnitInfo(0, root), kResultOk);
    EXPECT_EQ(root.programListId, 1);
}

// The context of a VST 2 wrapper: its host type and its program notice.
class Vst2Context : public TestHost, public zelVst::IVstHostType, public zelVst::IVstSetCurrentProgram {
public:
    explicit Vst2Context(int32 type) : type(type) {}
    // Answers the two extra interfaces itself, taking a reference as queryInterface requires, and
    // leaves every other interface to TestHost.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, zelVst::IVstHostType::iid)) {
            addRef();
            *obj = static_cast<zelVst::IVstHostType*>(this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(iid, zelVst::IVstSetCurrentProgram::iid)) {
            addRef();
            *obj = static_cast<zelVst::IVstSetCurrentProgram*>(this);
            return kResultOk;
        }
        return TestHost::queryInterface(iid, obj);
    }
    // Forwarding here makes all the bases share TestHost's reference count.
    uint32 PLUGIN_API addRef() override { return TestHost::addRef(); }
    uint32 PLUGIN_API release() override { return TestHost::release(); }
    int32 PLUGIN_API getHostType() override { return type; }
    void PLUGIN_API setCurrentProgram(int32 index) override { current = index; }
    int32 type;
    // Stays -1 until the controller announces a program.
    int32 current = -1;
};

TEST_F(VstTest, UnderAVst2HostOfType4ThePresetsBecomeTheProgramList)
{
    // Presets must be offered before the Instance is made, so that FakePlugin registers them.
    fakeSettings().offerPrograms = true;
    IPtr<Vst2Context> context = owned(new Vst2Context(4));
    Instance vst(static_cast<IHostApplication*>(context.get()));
    ProgramListInfo list{};
    ASSERT_EQ(vst.controller->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.programCount, 2) << "an entry without a name is left out";
    String128 name{};
    // Index 1 in the list is the third preset, because the empty second one is skipped.
    ASSERT_EQ(vst.controller->getProgramName(1, 1, name), kResultOk);
    EXPECT_EQ(text(name), "Bright Hall");
    EXPECT_TRUE(vst.controller->setProgram(0));
    EXPECT_EQ(vst.plugin()->programs.current, 0);

    char buffer[64] = {};
    uint32 length = sizeof buffer;
    // With these flags, the text comes from getProgramText2, whose format carries the index.
    ASSERT_TRUE(vst.controller->getProgramName(2, buffer, &length, false, true));
    EXPECT_STREQ(buffer, "/Presets/2");

    // Drops earlier handler records so that only the reaction to programChanged is compared.
    vst.handler->take();
    vst.plugin()->programs.names.push_back("Dark");
    // After a fourth name is added, programChanged rebuilds the list, reports current program 0 to
    // the context and asks the handler for one restart with kParamTitlesChanged.
    vst.processor->getHostSide().programChanged();
    ASSERT_EQ(vst.controller->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.programCount, 3);
    EXPECT_EQ(context->current, 0);
    EXPECT_EQ(vst.handler->take(), std::vector<std::string>{"restart " + std::to_string(kParamTitlesChanged)});
}

TEST_F(VstTest, ProgramNameWithoutProgramListsNamesTheFallbackProgram)
{
    fakeSettings().offerPrograms = true;
    IPtr<Vst2Context> context = owned(new Vst2Context(7));
    Instance vst(static_cast<IHostApplication*>(context.get()));
    // Host type 7 does not turn presets into a list, so the single fallback program takes the name
    // given through the host side, and program changes are refused.
    vst.processor->getHostSide().setProgramName("Soft Room");
    String128 name{};
    ASSERT_EQ(vst.controller->getProgramName(1, 0, name), kResultOk);
    EXPECT_EQ(text(name), "Soft Room");
    EXPECT_FALSE(vst.controller->setProgram(1));
}

TEST_F(VstTest, NoViewYetForAnyName)
{
    Instance vst(host);
    // No view is created, whatever name is asked for.
    EXPECT_EQ(vst.controller->createView("Editor"), nullptr);
    EXPECT_EQ(vst.controller->createView("editor2"), nullptr);
    EXPECT_FALSE(vst.controller->hasEditor());
}

} // namespace

} // namespace controller_test
