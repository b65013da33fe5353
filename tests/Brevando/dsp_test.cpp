// The piano DSP without sound: the parameter mapping onto the patches,
// the properties, the MIDI gate and ring, the default assignments and the
// idle steps, with the content's patches built but readiness injected.
#include "BrevandoRig.h"

#include "DeferredDeletionQueue.h"
#include "InstanceAssignments.h"
#include "StreamSettings.h"
#include "ZelFile.h"
#include "qxProductSettings.h"
#include "zelFourCC.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace brevando_test;
using namespace brevando;

// Same once-only registration of the product process environment as the other test files.
[[maybe_unused]] const int kProcess = registerProductProcess();

// Records only the program names the DSP reports, which is all the Properties test checks.
class Automation : public zelPlugin::IAutomationInterface {
public:
    void beginEdit(int32_t) override {}
    void performEdit(int32_t, float) override {}
    void endEdit(int32_t) override {}
    void setProgramName(const char* text) override { names.emplace_back(text); }
    void programChanged() override {}
    std::vector<std::string> names;
};

class PianoDSP : public ::testing::Test {
protected:
    // Every test gets its own DSP, prepared at 48 kHz with 512-frame blocks and two inputs and two
    // outputs.
    void SetUp() override
    {
        describeStream(info);
        dsp.reset(new BrevandoDSP(nullptr, &info));
        dsp->prepare(&info);
    }
    // The factory patches built, readiness given by the probes.
    void makeReady()
    {
        // The probes report one program requested, one loaded and no busy parts. So the next idle
        // declares readiness without waiting for the loader thread to build anything.
        ASSERT_TRUE(dsp->setContentLocation(contentDir()));
        ASSERT_EQ(dsp->getPatchesLoaded(), 14);
        BrevandoDSP::Probes p;
        p.programsRequested = [] { return 1; };
        p.programsLoaded = [] { return 1; };
        p.busySamplerParts = [] { return 0; };
        dsp->setProbes(p);
        dsp->idle();
        ASSERT_TRUE(dsp->isContentReady());
    }
    std::vector<Q2Patch*> patches() const
    {
        // Walks the DSP's linked list of patch nodes, loading each next pointer atomically.
        // Master, aux and piano patches are all included.
        std::vector<Q2Patch*> out;
        for (auto* node = dsp->getPatchList(); node; node = node->next.load())
            out.push_back(node->patch);
        return out;
    }
    // Mute values of every "SustainResonance" part of every piano patch.
    std::vector<float> resonanceMutes() const
    {
        std::vector<float> out;
        for (int32_t k = 0; k < 14; ++k) {
            Q2Patch* p = pianoPatch(*dsp, k);
            // The p check skips empty piano slots.
            for (int32_t i = 0; p && i < p->getPartCount(); ++i)
                if (std::strcmp(p->getPartType(i), "SustainResonance") == 0)
                    out.push_back(p->getPartParameter(i, Zel::Q2::kPartMuteIndex));
        }
        return out;
    }

    qxStreamInfo info;
    DSPPointer dsp;
};

TEST_F(PianoDSP, ConstructionFillsTheFixedSlotsAndTheDefaults)
{
    Q2Patch* master = dsp->getIndexedPatch(BrevandoDSP::kMasterSlot);
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master, dsp->getMasterPatch());
    ASSERT_NE(dsp->getAuxFxPatch(), nullptr);
    EXPECT_EQ(dsp->getIndexedPatch(BrevandoDSP::kAuxFxSlot), dsp->getAuxFxPatch());
    // Before content is read, only the master and aux slots exist.
    EXPECT_EQ(dsp->getIndexedPatchCount(), 2);
    EXPECT_EQ(dsp->getNumParameters(false), kParameterCount);
    // The default Level of 0.6494 is mirrored into the instance's master volume.
    EXPECT_NEAR(dsp->getParameter(Level), 0.6494f, 1e-6);
    EXPECT_NEAR(dsp->getInstanceParameter(Zel::Q2::Q2Instance::kMasterVolume), 0.6494f, 1e-6);
    EXPECT_NEAR(dsp->getAuxFxPatch()->getParameter(PP::AuxMasterSend), 0.33f, 1e-6);
    EXPECT_STREQ(dsp->getPresetPath(), "/Default");
    EXPECT_STREQ(dsp->getPresetName(), "Default");
    EXPECT_FALSE(dsp->isContentReady());
    EXPECT_EQ(dsp->getCurrentRoom(), -1);
    EXPECT_EQ(dsp->settingsKey(), "Content");

    // Engine-wide values from the preferences (their defaults here).
    const Pellory::SamplerSettings& s = dsp->getSamplerSettings();
    // The keyboard octave base is 4 when the preference's display octave is 2, and 3 otherwise.
    EXPECT_EQ(keyboardOctaveBase, s.midiNoteDisplayOctave == 2 ? 4 : 3);
    EXPECT_EQ(toolTipsShown, s.showTooltips);
    // The cache size preference is shifted left by 20 and the preload preference by 10, as the
    // test expects. For example, a cache of 100 becomes 104857600 bytes.
    EXPECT_EQ(streamSettings().streamCacheBytes.load(), int64_t(s.streamCacheSize) << 20);
    EXPECT_EQ(streamSettings().preloadKilobytes.load(), int64_t(s.maxPreloadMemory64) << 10);
    ASSERT_NE(loaderThreadInstance(), nullptr);
    // The loader starts at the fast interval; the readiness test below expects it to drop to the
    // slow one.
    EXPECT_EQ(loaderThreadInstance()->interval.load(), BrevandoDSP::kLoaderFastInterval);
    EXPECT_EQ(dsp->getKnobController(0), s.smartKnobCC[0]);
    EXPECT_EQ(dsp->getKnobController(5), s.smartKnobCC[5]);
    EXPECT_EQ(dsp->getFactoryKeyswitchNote(1), s.defaultKeySwitchPos);
    EXPECT_EQ(dsp->getOctaveDisplay(), s.midiNoteDisplayOctave);
}

TEST_F(PianoDSP, ModelAndTuningSoloExactlyOnePianoPatch)
{
    makeReady();
    // Readiness re-applied Model 0.5 and Tuning 0: "Real", Equal.
    EXPECT_EQ(soloedPianoPatches(*dsp), std::vector<int32_t>{3});
    // Piano k sits in slot k + 2, so patch 3 is slot 5.
    EXPECT_EQ(pianoPatch(*dsp, 3), dsp->getIndexedPatch(5));
    dsp->setParameter(Tuning, 1.0f);
    // Each tuning row holds seven models, so the second row starts at patch 7 and the same Model
    // gives 7 + 3 = 10.
    EXPECT_EQ(soloedPianoPatches(*dsp), std::vector<int32_t>{10});
    EXPECT_EQ(dsp->getCurrentPatch(), 10);

    // The same tuning again does not reselect: a solo taken away stays away.
    pianoPatch(*dsp, 10)->setParameter(PP::Solo, 0.0f);
    // Tuning 0.9 falls in the same row as 1.0, so nothing is reselected and the removed solo stays
    // removed. The solo is restored afterwards so that the cases below start from one soloed
    // patch.
    dsp->setParameter(Tuning, 0.9f);
    EXPECT_TRUE(soloedPianoPatches(*dsp).empty());
    pianoPatch(*dsp, 10)->setParameter(PP::Solo, 1.0f);

    const struct {
        float model;
        float tuning;
        int32_t patch;
    } cases[] = {{0.0f, 0.0f, 0}, {1.0f, 0.0f, 6}, {1.0f, 1.0f, 13}, {0.0f, 1.0f, 7}, {0.5f, 0.4f, 3}, {0.9f, 0.6f, 12}};
    for (const auto& c : cases) {
        // For the last case, Model 0.9 × 6 = 5.4 lands on model 5 and Tuning 0.6 on the second
        // row, giving 7 + 5 = 12.
        dsp->setParameter(Model, c.model);
        dsp->setParameter(Tuning, c.tuning);
        EXPECT_EQ(soloedPianoPatches(*dsp), std::vector<int32_t>{c.patch}) << c.model << " " << c.tuning;
    }
}

TEST_F(PianoDSP, SelectingAnEmptySlotOrBeforeReadinessChangesNothing)
{
    // Before readiness, selectPatch is ignored and the current patch stays 0, even though Model
    // 1.0 would mean patch 6.
    dsp->setParameter(Model, 1.0f);
    dsp->selectPatch(6);
    EXPECT_EQ(dsp->getCurrentPatch(), 0);
    makeReady();
    const std::vector<int32_t> before = soloedPianoPatches(*dsp);
    // 14 is one past the last piano, 99 is far past it, and -1 is negative; none of these moves
    // the solo or the current patch.
    for (int32_t index : {14, 99, -1}) {
        dsp->selectPatch(index);
        EXPECT_EQ(soloedPianoPatches(*dsp), before) << index;
        EXPECT_EQ(dsp->getCurrentPatch(), before.at(0));
    }
}

TEST_F(PianoDSP, RoomWaitsForIdleAndRoomMixMovesOnlyTheMasterSend)
{
    makeReady();
    Q2Patch* aux = dsp->getAuxFxPatch();
    // Readiness asked for the default room, "Chamber".
    EXPECT_EQ(dsp->getCurrentRoom(), 3);
    EXPECT_STREQ(aux->getPartName(0), "03_Reverb Chamber");

    dsp->setParameter(Room, 1.0f);
    EXPECT_STREQ(aux->getPartName(0), "03_Reverb Chamber");
    dsp->idle();
    EXPECT_STREQ(aux->getPartName(0), "05_Reverb Ambient");
    EXPECT_STREQ(aux->getPartType(0), "StereoReverb");
    EXPECT_EQ(dsp->getCurrentRoom(), 5);
    // Asking for the room already in place does not rebuild the reverb part: the part pointer is
    // unchanged after idle.
    qxDSP* part = aux->getPart(0);
    dsp->setParameter(Room, 1.0f);
    dsp->idle();
    EXPECT_EQ(aux->getPart(0), part);

    // Newest value wins.
    dsp->setParameter(Room, 0.0f);
    dsp->setParameter(Room, 0.4f);
    dsp->idle();
    EXPECT_STREQ(aux->getPartName(0), "02_Reverb Studio");

    // The levels are read in patch-list order and compared in the same order below. Only the aux
    // patch's master send follows Room Mix.
    std::vector<float> levels;
    for (Q2Patch* p : patches())
        levels.push_back(p->getParameter(PP::AuxMasterSend));
    dsp->setParameter(RoomMix, 0.8f);
    size_t i = 0;
    for (Q2Patch* p : patches()) {
        EXPECT_FLOAT_EQ(p->getParameter(PP::AuxMasterSend), p == aux ? 0.8f : levels[i]);
        ++i;
    }
}

TEST_F(PianoDSP, DynamicResponseEcoModeAndPolyphonyReachEveryPatch)
{
    makeReady();
    // Dynamic Response is written to Edit1 on every patch in the list, the master and aux
    // included.
    dsp->setParameter(DynamicResponse, 0.2f);
    for (Q2Patch* p : patches())
        EXPECT_FLOAT_EQ(p->getParameter(PP::Edit1), 0.2f);

    // Each piano patch holds exactly one SustainResonance part, and Eco Mode sets or clears its
    // mute.
    ASSERT_EQ(resonanceMutes().size(), 14u);
    dsp->setParameter(EcoMode, 1.0f);
    for (float m : resonanceMutes())
        EXPECT_EQ(m, 1.0f);
    dsp->setParameter(EcoMode, 0.0f);
    for (float m : resonanceMutes())
        EXPECT_EQ(m, 0.0f);

    const struct {
        float v;
        float maxPoly;
    } cases[] = {{1.0f, 0.25f}, {0.0f, 2.0f / 256.0f}, {0.5f, 33.0f / 256.0f}};
    for (const auto& c : cases) {
        dsp->setParameter(MaxPolyphony, c.v);
        for (Q2Patch* p : patches())
            EXPECT_FLOAT_EQ(p->getParameter(PP::MaxPoly), c.maxPoly) << c.v;
    }
    // Indexes outside the table change nothing.
    dsp->setParameter(8, 0.0f);
    dsp->setParameter(-1, 0.0f);
    EXPECT_FLOAT_EQ(dsp->getParameter(MaxPolyphony), 0.5f);
}

TEST_F(PianoDSP, ValuesSetBeforeReadinessApplyWhenIdleDeclaresIt)
{
    ASSERT_TRUE(dsp->setContentLocation(contentDir()));
    // Values set before readiness are kept but not applied: no mute changes and no patch is soloed
    // yet.
    dsp->setParameter(EcoMode, 1.0f);
    dsp->setParameter(MaxPolyphony, 0.0f);
    dsp->setParameter(Model, 1.0f);
    dsp->setParameter(Room, 0.0f);
    for (float m : resonanceMutes())
        EXPECT_EQ(m, 0.0f);
    EXPECT_TRUE(soloedPianoPatches(*dsp).empty());

    // Readiness needs loaded to reach requested with no busy part. 4 of 5 loaded fails; 5 of 5
    // with one busy part fails; only 5 of 5 with none busy passes.
    int32_t requested = 5, loaded = 4, busy = 0;
    BrevandoDSP::Probes p;
    p.programsRequested = [&] { return requested; };
    p.programsLoaded = [&] { return loaded; };
    p.busySamplerParts = [&] { return busy; };
    dsp->setProbes(p);
    dsp->idle();
    EXPECT_FALSE(dsp->isContentReady());
    loaded = 5;
    busy = 1;
    dsp->idle();
    EXPECT_FALSE(dsp->isContentReady());
    busy = 0;
    dsp->idle();
    ASSERT_TRUE(dsp->isContentReady());
    // Declaring readiness slows the loader. Then every stored value is applied at once: mutes on,
    // 2 voices, Model 1 at Equal giving patch 6, and Room 0 giving the Soft reverb.
    EXPECT_EQ(loaderThreadInstance()->interval.load(), BrevandoDSP::kLoaderSlowInterval);
    for (float m : resonanceMutes())
        EXPECT_EQ(m, 1.0f);
    EXPECT_FLOAT_EQ(pianoPatch(*dsp, 0)->getParameter(PP::MaxPoly), 2.0f / 256.0f);
    EXPECT_EQ(soloedPianoPatches(*dsp), std::vector<int32_t>{6});
    EXPECT_STREQ(dsp->getAuxFxPatch()->getPartName(0), "00_Reverb Soft");
    // The loader is a process-wide instance, so the fast interval is put back for later tests.
    loaderThreadInstance()->interval = BrevandoDSP::kLoaderFastInterval;
}

TEST_F(PianoDSP, Properties)
{
    Automation automation;
    dsp->setAutomation(&automation);
    const uint32_t prst = zel::fourCC("prst"), plfi = zel::fourCC("plfi"), chnk = zel::fourCC("chnk");
    // Reads a property as text with its reported size, showing a null pointer as "<null>".
    auto text = [&](uint32_t id) {
        int32_t size = -1;
        const char* t = static_cast<const char*>(dsp->getProperty(id, &size));
        return std::make_pair(t ? std::string(t) : std::string("<null>"), size);
    };
    const struct {
        uint32_t id;
        std::string data; // sent with its terminating zero unless cut
        uint32_t size;
        std::string name, path;
        // A path's last segment becomes the name, and "/" clears both name and path. prst reads
        // back as the path and reports its name to the automation. plfi reports the current name,
        // and nothing when there is none.
        std::vector<std::string> programNames;
    } cases[] = {
        {BrevandoDSP::kPresetPath, "/Presets/Warm/Grand", 20, "Grand", "/Presets/Warm/Grand", {}},
        {BrevandoDSP::kPresetPath, "NoFolder", 9, "NoFolder", "NoFolder", {}},
        {BrevandoDSP::kPresetPath, "/", 1, "<null>", "<null>", {}},
        {prst, "/Songs/Night", 13, "Night", "/Songs/Night", {"Night"}},
        // Data without a terminating zero is stored terminated.
        {BrevandoDSP::kPresetName, "Bright", 6, "Bright", "/Songs/Night", {}},
        {plfi, "", 0, "Bright", "/Songs/Night", {"Bright"}},
        {BrevandoDSP::kPresetName, "", 1, "<null>", "/Songs/Night", {}},
        {plfi, "", 0, "<null>", "/Songs/Night", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        automation.names.clear();
        EXPECT_TRUE(dsp->setProperty(c.id, c.data.c_str(), c.size));
        EXPECT_EQ(text(BrevandoDSP::kPresetName).first, c.name);
        EXPECT_EQ(text(BrevandoDSP::kPresetPath).first, c.path);
        EXPECT_EQ(text(prst).first, c.path);
        const auto [name, size] = text(BrevandoDSP::kPresetName);
        // The reported size counts the terminating zero, and is 0 when there is no name.
        EXPECT_EQ(size, name == "<null>" ? 0 : int32_t(name.size() + 1));
        EXPECT_EQ(automation.names, c.programNames);
    }
    // chnk, chna and sess are accepted but not kept: chnk reads back null with size 0.
    for (uint32_t ignored : {chnk, zel::fourCC("chna"), zel::fourCC("sess")})
        EXPECT_TRUE(dsp->setProperty(ignored, "x", 2)) << ignored;
    EXPECT_EQ(text(chnk), std::make_pair(std::string("<null>"), 0));
    // Property index 0 is prst.
    EXPECT_EQ(dsp->getPropertyId(0), prst);
}

TEST_F(PianoDSP, MidiIsRefusedUntilReadyAndKeepsTheCallersStatusByte)
{
    const uint8_t note[3] = {0x93, 69, 100};
    // Before readiness, both direct and posted MIDI are refused and nothing is queued.
    EXPECT_FALSE(dsp->processMidi(note, 0, true));
    EXPECT_FALSE(dsp->postMidi(note));
    EXPECT_EQ(dsp->getPendingMidiCount(), 0);

    makeReady();
    Q2Patch* real = pianoPatch(*dsp, 3);
    // 0x93 is a note-on on channel 4, yet the channel-1 filtered patch still reacts. The caller's
    // status byte is left as it was.
    ASSERT_EQ(real->getChannelFilter(), 1);
    const int32_t before = real->getActivityCounter();
    uint8_t bytes[3] = {0x93, 69, 100};
    dsp->processMidi(bytes, 0, true);
    EXPECT_EQ(bytes[0], 0x93);
    // Channel 4 reached the channel-1 patch.
    EXPECT_NE(real->getActivityCounter(), before);
}

TEST_F(PianoDSP, RingTakes31MessagesAndPrepareEmptiesIt)
{
    makeReady();
    const uint8_t note[3] = {0x90, 60, 1};
    // The ring accepts kRingMessages (31) messages and refuses the next one, until prepare or a
    // flush empties it.
    for (int i = 0; i < BrevandoDSP::kRingMessages; ++i)
        EXPECT_TRUE(dsp->postMidi(note)) << i;
    EXPECT_FALSE(dsp->postMidi(note));
    EXPECT_EQ(dsp->getPendingMidiCount(), 31);
    dsp->prepare(&info);
    EXPECT_EQ(dsp->getPendingMidiCount(), 0);
    EXPECT_TRUE(dsp->postMidi(note));
    dsp->flushMidi(nullptr, nullptr, 0);
    EXPECT_EQ(dsp->getPendingMidiCount(), 0);
    // Wrapping around the cells keeps working.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(dsp->postMidi(note));
        dsp->flushMidi(nullptr, nullptr, 0);
        EXPECT_EQ(dsp->getPendingMidiCount(), 0);
    }
}

TEST_F(PianoDSP, PrepareHandsTheRateToTheDocumentLibrary)
{
    qxStreamInfo other;
    describeStream(other);
    other.setSampleRate(44100.5f);
    // 44100.5 Hz is stored as the whole number 44100. prepare(nullptr) succeeds and leaves the
    // rate as it was; the last call restores 48 kHz.
    EXPECT_TRUE(dsp->prepare(&other));
    EXPECT_EQ(FileContext::instance().settings->defaultSampleRate, 44100);
    EXPECT_TRUE(dsp->prepare(nullptr));
    EXPECT_EQ(FileContext::instance().settings->defaultSampleRate, 44100);
    dsp->prepare(&info);
}

TEST_F(PianoDSP, DefaultAssignmentsAreAppendedInOrder)
{
    zelPlugin::IDSPInterface* self = dsp.get();
    // The DSP itself is the target. The assignment already on controller 74 must stay ahead of the
    // defaults appended behind it.
    InstanceAssignments filter(nullptr, nullptr, self, &self);
    // One assignment already on controller 74 stays first.
    auto* earlier = new CTessalineAssignment(self, MaxPolyphony, -1);
    filter.appendAssignment(74, earlier);
    dsp->installDefaultAssignments(&filter);
    // A null filter adds nothing: the table still counts 8, the earlier assignment plus the seven
    // defaults.
    dsp->installDefaultAssignments(nullptr);

    const AssignmentTable* table = filter.table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->count(), 8);
    const std::pair<int, std::vector<int32_t>> chains[] = {{74, {MaxPolyphony, Level}}, {71, {DynamicResponse}},
                                                           {91, {Room}},   {73, {RoomMix}},
                                                           {7, {Level}},   {72, {Tuning}},
                                                           {14, {Model}}};
    for (const auto& [controller, parameters] : chains) {
        std::vector<int32_t> got;
        // Each controller's chain starts at heads[controller] and is followed through next().
        for (const CTessalineAssignment* a = table->heads[size_t(controller)]; a; a = a->next()) {
            got.push_back(a->parameter);
            EXPECT_EQ(a->target, self);
            EXPECT_EQ(a->min, 0.0f);
            EXPECT_EQ(a->max, 1.0f);
            EXPECT_EQ(a->flatIndex, -1);
        }
        EXPECT_EQ(got, parameters) << controller;
    }
}

TEST_F(PianoDSP, IdleReleasesArchivesOnlyAfterHalfASecond)
{
    int64_t now = 1000;
    BrevandoDSP::Probes p;
    p.clockMs = [&] { return now; };
    dsp->setProbes(p);
    LoaderThread* loader = loaderThreadInstance();
    const QString path = contentDir() + "/Brevando.big";
    ref_ptr<ZelFile> archive(new ZelFile(path, path.toLower()));
    ASSERT_TRUE(archive->readFile(path.toUtf8().constData()));
    loader->addArchive(archive.get());
    // Drops the test's own reference, so only the loader holds the archive.
    archive = nullptr;
    const int held = loader->archiveCount();
    ASSERT_GE(held, 1);
    // With the clock at 1000 when the archive is added, 1500 (exactly 500 ms) keeps it and 1501
    // releases it.
    now = 1500;
    dsp->idle();
    EXPECT_EQ(loader->archiveCount(), held);
    now = 1501;
    dsp->idle();
    EXPECT_LT(loader->archiveCount(), held);
    // The clock going back counts too.
    loader->addArchive(ref_ptr<ZelFile>(new ZelFile(path, path.toLower())).get());
    // A clock behind 1000 is treated as elapsed, so the archive is released too.
    now = 900;
    dsp->idle();
    EXPECT_LT(loader->archiveCount(), held);
}

TEST_F(PianoDSP, LoaderTurnsQuietOnTheFourthIdleWithoutANewRequest)
{
    int32_t requested = 3;
    BrevandoDSP::Probes p;
    p.programsRequested = [&] { return requested; };
    p.programsLoaded = [] { return 0; };
    dsp->setProbes(p);
    using Pellory::ProSamplerPart;
    std::vector<bool> gate;
    // Idles 0 and 1 see 3 requests, and idle 2 sees 4, which restarts the count. Idles 3 to 5 are
    // the first to third without a new request, and the seventh idle is the fourth, which opens
    // the gate.
    for (int i = 0; i < 6; ++i) {
        if (i == 2)
            requested = 4; // a new request starts the count again
        dsp->idle();
        gate.push_back(ProSamplerPart::programLoadGate.load());
    }
    EXPECT_EQ(gate, (std::vector<bool>{false, false, false, false, false, false}));
    dsp->idle();
    EXPECT_TRUE(ProSamplerPart::programLoadGate.load());
    // The gate is static state shared by every part, so it is closed again for later tests.
    ProSamplerPart::programLoadGate = false;
}

// A minimal concrete reference, used only to fill the deletion queue.
class Reference : public ref_base {};

TEST_F(PianoDSP, IdleGrowsTheDeferredDeletionRingWhenMoreThanHalfFull)
{
    DeferredDeletionQueue& queue = deferredDeletionQueue();
    // One idle first, so any growth or draining it does has happened before the capacity is read.
    dsp->idle();
    const uint32_t capacity = queue.capacity();
    // Pushes one more than half the capacity. For a capacity of 64 that is 33 entries, after which
    // idle should grow it to 128 and drain the queue.
    for (uint32_t i = 0; i < capacity / 2 + 1; ++i) {
        ref_ptr<ref_base> r(new Reference);
        ASSERT_TRUE(queue.push(r));
    }
    dsp->idle();
    EXPECT_EQ(queue.capacity(), 2 * capacity);
    EXPECT_EQ(queue.pending(), 0u);
}

// The sampler preferences' store file of this process, put back as it was
// found when the scope ends.
class PreferencesStore {
public:
    PreferencesStore()
    {
        QFile file(path);
        // found records whether the file existed, so the destructor either writes the old bytes
        // back or removes the file.
        if ((found = file.open(QIODevice::ReadOnly)))
            before = file.readAll();
    }
    ~PreferencesStore()
    {
        if (found)
            write(before);
        else
            QFile::remove(path);
    }
    PreferencesStore(const PreferencesStore&) = delete;
    PreferencesStore& operator=(const PreferencesStore&) = delete;

    static QSettings open()
    {
        // Opens the sampler preferences' own native user-scope store; only its file name is used.
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, Pellory::SamplerSettings::kOrganisation,
                         Pellory::SamplerSettings::kProductStore);
    }
    // The file's bytes; null when there is no file.
    QByteArray read() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void write(const QByteArray& bytes) const
    {
        // The file is always removed first; null bytes mean leave no file at all.
        QFile::remove(path);
        if (bytes.isNull())
            return;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // path is declared before found and before, so it is already set when the constructor body
    // opens the file.
    const QString path = open().fileName();
    bool found = false;
    QByteArray before;
};

TEST_F(PianoDSP, AnInstanceClosedWithItsPreferencesUnchangedLeavesTheStoreAsItWas)
{
    PreferencesStore store;
    // No file, and a file as no settings writer lays it out (QSettings would
    // write "maxPolyphony=96"): any save shows.
    const struct {
        const char* name;
        QByteArray file;
        int32_t polyphony;
    } cases[] = {{"no file", QByteArray(), 512}, {"hand-written", "[Setup]\nmaxPolyphony = 96\n", 96}};
    for (const auto& c : cases) {
        store.write(c.file);
        DSPPointer piano(new BrevandoDSP(nullptr, &info));
        EXPECT_EQ(piano->getSamplerSettings().maxPolyphony, c.polyphony) << c.name;
        piano.reset();
        EXPECT_EQ(store.read().toStdString(), c.file.toStdString()) << c.name;
        EXPECT_EQ(QFile::exists(store.path), !c.file.isNull()) << c.name;
    }
}

} // namespace
