// The piano's plug-in object: what each interface request builds and the
// map it leaves, the product router, destruction, the last MIDI
// assignments, the loader's notice and the host's program from another
// thread.
#include "InstanceRig.h"

#include "TessalineAssignment.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <thread>

namespace {

using namespace brevando_test;
using namespace brevando;

// Runs registerInstanceProcess once during static initialisation; the constant it initialises is
// never read.
[[maybe_unused]] const int kProcess = [] {
    registerInstanceProcess();
    return 0;
}();

QString assignmentsFolder()
{
    return QString::fromLocal8Bit(getenv("XDG_DATA_HOME")) + "/Brisvale/Brevando/MIDIAssignments";
}

// Interface id → the component the map must hold once 1002 and 1005 were asked.
void expectFullMap(Instance& in)
{
    BrevandoPlugin& p = *in.object;
    // Each component is cast through the same base chain queryInterface uses, so the comparison is
    // between the same subobject addresses and not just the same objects.
    const struct {
        int32_t id;
        const void* component;
    } expected[] = {
        {zel::kStreamInfoInterfaceId, static_cast<zel::IObject*>(p.getStreamInfo())},
        {zel::kAutomationInterfaceId, static_cast<zel::IObject*>(&in.automation)},
        {zel::kMidiInterfaceId, static_cast<zel::IObject*>(p.getAssignments())},
        {zel::kAsyncMidiInterfaceId, static_cast<zel::IObject*>(static_cast<zel::CInterfaceComponent*>(p.getBrevandoDsp()))},
        {zel::kProgramListInterfaceId, static_cast<zel::IObject*>(static_cast<zel::CInterfaceComponent*>(p.getPresetController()))},
        {zel::kProgramChangeInterfaceId, static_cast<zel::IObject*>(static_cast<zel::CInterfaceComponent*>(p.getPresetController()))},
        {zel::kPluginInterfaceId, static_cast<zel::IObject*>(static_cast<CTessalinePlugin*>(&p))},
        {zel::kDSPInterfaceId, static_cast<zel::IObject*>(p.getGenericRouter())},
        {zel::kDSPParentInterfaceId, static_cast<zel::IObject*>(&in.parent)},
        {zel::kGUIInterfaceId, static_cast<zel::IObject*>(static_cast<zel::CInterfaceComponent*>(p.getEditor()))},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        ASSERT_NE(e.component, nullptr);
        EXPECT_EQ(in.plugin->queryInterface(e.id), e.component);
    }
    // Ids with no entry in the map, including 0, must answer null.
    for (int32_t id : {0, 8, 1001, 1004, 3001, 5001})
        EXPECT_EQ(in.plugin->queryInterface(id), nullptr) << id;
}

TEST(PianoPlugin, CreatorMakesTheObjectWithItsStreamInformation)
{
    Instance in;
    ASSERT_NE(in.object, nullptr);
    EXPECT_EQ(in.plugin->queryInterface(zel::kPluginInterfaceId), static_cast<zel::IObject*>(in.plugin));
    auto* info = dynamic_cast<qxStreamInfo*>(in.plugin->queryInterface(zel::kStreamInfoInterfaceId));
    ASSERT_NE(info, nullptr);
    // The object is made with a 44100 Hz rate and 8192-sample blocks. Until 1002 or 1005 is asked
    // for, it has no DSP, no editor and no MIDI component.
    EXPECT_EQ(info->getSampleRate(), 44100.0f);
    EXPECT_EQ(info->getBlockSize(), 8192);
    // Nothing else exists before the requests.
    EXPECT_EQ(in.object->getBrevandoDsp(), nullptr);
    EXPECT_EQ(in.object->getEditor(), nullptr);
    EXPECT_EQ(in.plugin->queryInterface(zel::kMidiInterfaceId), nullptr);
}

TEST(PianoPlugin, EditorFirstBuildsTheDspSideThenTheEditor)
{
    // The test runs both orders, asking 1002 then 1005, or 1005 alone. The editor request must
    // build the DSP side on its own, and both orders must leave the same map.
    for (bool dspFirst : {true, false}) {
        SCOPED_TRACE(dspFirst ? "1002 first" : "1005 first");
        Instance in;
        if (dspFirst)
            in.plugin->queryInterface(zel::kDSPInterfaceId);
        in.plugin->queryInterface(zel::kGUIInterfaceId);
        BrevandoPlugin& p = *in.object;
        ASSERT_NE(p.getEditor(), nullptr);
        ASSERT_NE(p.getBrevandoDsp(), nullptr);
        EXPECT_EQ(p.getGenericRouter()->getDsp(), p.getBrevandoDsp());
        EXPECT_EQ(p.getProductRouter()->getDsp(), p.getBrevandoDsp());
        EXPECT_EQ(p.getEditor()->getDsp(), p.getBrevandoDsp());
        EXPECT_EQ(p.getBrevandoDsp()->getName(), "Brevando");
        EXPECT_EQ(p.getPresetController()->getName(), "BrevandoController");
        EXPECT_EQ(p.getDsp(), p.getBrevandoDsp()) << "the DSP holder";
        expectFullMap(in);
        // The seven default controller assignments are in the filter.
        ASSERT_NE(p.getAssignments()->table(), nullptr);
        // The assignment filter must already hold its seven default controller entries once the
        // editor exists.
        EXPECT_EQ(p.getAssignments()->table()->count(), 7);
    }
}

TEST(PianoPlugin, DspSideIsBuiltOnce)
{
    Instance in;
    zel::IObject* first = in.plugin->queryInterface(zel::kDSPInterfaceId);
    BrevandoDSP* dsp = in.object->getBrevandoDsp();
    // A second 1002 request returns the same generic router and keeps the same DSP. A later editor
    // request must not replace it either.
    zel::IObject* second = in.plugin->queryInterface(zel::kDSPInterfaceId);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, static_cast<zel::IObject*>(in.object->getGenericRouter()));
    EXPECT_EQ(in.object->getBrevandoDsp(), dsp);
    in.plugin->queryInterface(zel::kGUIInterfaceId);
    EXPECT_EQ(in.object->getBrevandoDsp(), dsp);
}

TEST(PianoPlugin, DestroyingWithoutAnEditorReleasesTheDspSide)
{
    Instance in;
    in.plugin->queryInterface(zel::kDSPInterfaceId);
    ASSERT_NE(in.object->getBrevandoDsp(), nullptr);
    // Released once: a second release shows under the address sanitizer.
    in.destroy();
}

// Counts its releases.
class CountingDSP : public qxDSP {
public:
    CountingDSP() : qxDSP(nullptr, nullptr) {}
    void release() override { ++releases; }
    static inline int releases = 0;
};

TEST(PianoRouter, OnlyTheGenericRouterReleasesTheDsp)
{
    CountingDSP dsp;
    CountingDSP::releases = 0;
    auto* generic = new Router(nullptr);
    auto* product = new BrevandoRouter(nullptr);
    generic->connectDsp(&dsp);
    product->connectDsp(&dsp);
    // The product router's release leaves the DSP alone; only the generic router's release reaches
    // it, once.
    product->release();
    EXPECT_EQ(CountingDSP::releases, 0);
    generic->release();
    EXPECT_EQ(CountingDSP::releases, 1);
}

TEST(PianoPlugin, PresetsNeverChangeEcoModeButTheGenericRouterDoes)
{
    Instance in;
    in.plugin->queryInterface(zel::kDSPInterfaceId);
    Router& generic = *in.object->getGenericRouter();
    generic.setParameter(BrevandoRouter::kEcoMode, 1.0f);
    // The preset holds eight values. Its first value, 0.2, and its last, 0.5, are applied, but the
    // eco mode set to 1 beforehand stays 1. The generic router can still switch it off afterwards.
    PresetFiles presets(*in.object->getPresetController()->getPresetBrowser(),
                        {{"EcoOff", {0.2f, 0.5f, 0.6f, 0.33f, 0.0f, 0.65f, 0.0f, 0.5f}}});
    in.object->getPresetController()->loadItem(0, "EcoOff.kwb", 0);
    EXPECT_FLOAT_EQ(generic.getParameter(0), 0.2f) << "the preset was applied";
    EXPECT_FLOAT_EQ(generic.getParameter(7), 0.5f);
    EXPECT_FLOAT_EQ(generic.getParameter(BrevandoRouter::kEcoMode), 1.0f);
    generic.setParameter(BrevandoRouter::kEcoMode, 0.0f);
    EXPECT_FLOAT_EQ(generic.getParameter(BrevandoRouter::kEcoMode), 0.0f);
}

TEST(PianoPlugin, DestructionWritesTheLastAssignmentsAfterALearn)
{
    // Any file an earlier run left is cleared first, so the nothing-written check is not fooled.
    // The scope guard clears the folder again on every exit, including an assertion's early
    // return.
    QDir(assignmentsFolder()).removeRecursively();
    // Later instances of this process would load what the learn writes.
    const auto removeWritten = qScopeGuard([] { QDir(assignmentsFolder()).removeRecursively(); });
    const QString last = assignmentsFolder() + "/Last.zelMIDI";
    {
        Instance in;
        in.editor();
    }
    EXPECT_FALSE(QFile::exists(last)) << "nothing learned, nothing written";
    {
        Instance in;
        in.editor();
        InstanceAssignments& a = *in.object->getAssignments();
        // A control change on controller 21 with value 64 is learned and folded in. The instance's
        // destruction at the end of this scope must then write Last.zelMIDI.
        a.startLearn(new CTessalineAssignment(in.object->getBrevandoDsp(), 3, -1), false);
        const uint8_t cc[3] = {0xB0, 21, 64};
        a.midiEvent(cc, 0, 0);
        a.foldLearned();
        ASSERT_TRUE(a.isChanged());
    }
    EXPECT_TRUE(QFile::exists(last));
}

TEST(PianoPlugin, LoaderNoticeAbortsSamplerLoadingOnTheGuiThreadAtTheNextIdle)
{
    Instance in;
    in.plugin->queryInterface(zel::kDSPInterfaceId);
    // The signal is emitted on another thread and joined. The abort counter stays 0 because the
    // call is queued; it runs only once the editor exists and idle is called.
    std::thread loader([] { Q_EMIT LoaderThreadSignals::instance().reloadProSamplerParts(); });
    loader.join();
    EXPECT_EQ(in.object->samplerAborts(), 0) << "queued, not run on the loader's thread";
    in.plugin->queryInterface(zel::kGUIInterfaceId);
    in.idle();
    EXPECT_EQ(in.object->samplerAborts(), 1);
}

TEST(PianoPlugin, HostProgramFromAnotherThreadIsAppliedByIdle)
{
    Instance in;
    in.plugin->queryInterface(zel::kDSPInterfaceId);
    PresetFiles presets(*in.object->getPresetController()->getPresetBrowser(), {{"Alpha", {0.1f}}, {"Beta", {0.9f}}});
    ASSERT_EQ(presets.browser.itemCount(), 2);
    auto* programs = dynamic_cast<zelPlugin::IProgramChangeInterface*>(in.plugin->queryInterface(zel::kProgramChangeInterfaceId));
    ASSERT_NE(programs, nullptr);
    // setProgram on another thread must not yet change parameter 0. Only the later idle applies
    // Beta's 0.9.
    std::thread host([&] { programs->setProgram(1); });
    host.join();
    EXPECT_NE(in.object->getGenericRouter()->getParameter(0), 0.9f);
    in.object->idle();
    EXPECT_FLOAT_EQ(in.object->getGenericRouter()->getParameter(0), 0.9f);
}

TEST(PianoPlugin, PostInitLoadsThePresetNamedDefault)
{
    Instance in;
    in.plugin->queryInterface(zel::kDSPInterfaceId);
    PresetFiles presets(*in.object->getPresetController()->getPresetBrowser(),
                        {{"Alpha", {0.1f}}, {"Default", {0.7f}}, {"Zeta", {0.9f}}});
    // "Default" is the middle of the three presets. Getting 0.7 shows postInit picks the preset by
    // name, not the first item.
    in.object->postInit();
    EXPECT_FLOAT_EQ(in.object->getGenericRouter()->getParameter(0), 0.7f);
}

} // namespace
