/*
 * Tests the module factory, a registry of named classes with a creator and a category each. The
 * registry is filled by registerAll from a fixed built-in list and extended by registerClass and
 * provideCreator. Creating into a PartSlot looks the name up, runs its creator and fills the
 * slot's part, type name, category and MIDI-input flag. Tests that change registry state run
 * inside a ModuleFactoryScope or through expectInFreshProcess. The small module classes below
 * serve as the creators the tests register or hand in.
 */
#include "FreshProcess.h"
#include "ModuleFactoryScope.h"
#include "Q2ModuleFactory.h"
#include "Q2Part.h"
#include "Q2Patch.h"
#include "Q2VoiceManager.h"
#include "Q2VoiceUser.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace modulefactory_test {

using namespace Zel::Q2;

namespace {

// A module built by the tests' creators.
class ProbeModule : public qxDSP {
public:
    using qxDSP::qxDSP;
    static inline int created = 0;
    // Has the creator signature the registry stores: a parent node and stream info in, a new
    // module out, counted in created.
    static qxDSP* create(qxDSP* parent, qxStreamInfo* info)
    {
        ++created;
        return new ProbeModule(parent, info);
    }
};

class VoiceModule : public qxDSP, public Q2VoiceUser {
public:
    VoiceModule(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
    {
        // Asks the factory to attach this voice user through its parent; the stored result tells
        // the voice-user test whether a patch answered.
        attached = Q2Factory::attachVoiceUser(this, parent);
    }
    static qxDSP* create(qxDSP* parent, qxStreamInfo* info) { return new VoiceModule(parent, info); }
    bool attached = false;
};

// A creator that fails with bad_alloc, to check that the factory lets the exception through.
qxDSP* throwingCreator(qxDSP*, qxStreamInfo*) { throw std::bad_alloc(); }

// Releases the created part and clears the pointer, so the slot holds no part after it.
void releaseSlotPart(PartSlot& slot)
{
    if (slot.part)
        slot.part->release();
    slot.part = nullptr;
}

TEST(Q2Factory, FirstCreationRegistersTheBuiltInClasses)
{
    // Starts from an empty registry: the lookup before creation finds nothing, so the first create
    // must register the built-ins itself.
    zeltest::ModuleFactoryScope fresh;
    EXPECT_EQ(Q2Factory::find("Q2Part"), nullptr);
    qxStreamInfo info;
    PartSlot slot;
    Q2Factory::create(&slot, "Q2Part", nullptr, &info);
    EXPECT_TRUE(Q2Factory::registered);
    // Compares with at least the 123 built-ins, allowing further entries.
    EXPECT_GE(Q2Factory::getRegistry().size(), 123u);
    EXPECT_NE(slot.part, nullptr);
}

TEST(Q2Factory, BuiltInListHasEveryNameOnceInItsCategory)
{
    // Categories as listed by name, independent of the registration table.
    const std::set<std::string> routers = {"VocalSynth",       "AlternationControl", "LegatoIntervalControl",
                                           "DrumPlayer",       "FilterGroup",        "PhrasePlayer",
                                           "RexPlayer",        "SustainResonance",   "SympatheticResonance"};
    const std::set<std::string> keyed = {"AmpSimulator", "Harmonizer"};
    const std::set<std::string> instruments = {
        "AudioInputSynth", "VintageBassline", "ElectricPianoModel", "FMSynth",        "PhysicalModel",
        "Preview",         "Sampler",         "Scratcher",          "SlicePlayer",    "Stretcher",
        "ZorivIvarev",     "TestSynth",       "TonewheelOrgan",     "VocalCords",     "AnaloguePoly",
        "DrumSynth",       "BasslineMKII",    "TuningReference"};
    const std::set<std::string> processors = {
        "Arpeggiator",   "ChordDetection", "ChordProcessor",      "PolyPhraseSeq",  "ControllerToNote",
        "BaskelMasterGroove", "LoopAutomator", "MidiChord",       "MidiTransformer", "MonoPianoRoll",
        "MonoStepSequencer",  "SimpleDrumSequencer", "SliceSequencer", "TestArp",   "Thru",
        "TuningScales",  "PolyArp"};

    // A name in none of the sets above must be an Effect, and every name must come up only once in
    // the list.
    ASSERT_EQ(Q2Factory::getBuiltInCount(), 123);
    std::set<std::string> seen;
    for (int32_t i = 0; i < Q2Factory::getBuiltInCount(); ++i) {
        const std::string name = Q2Factory::getBuiltInName(i);
        EXPECT_TRUE(seen.insert(name).second) << name << " listed twice";
        // Effect is the default; the first set that holds the name overrides it.
        int32_t expected = Q2Factory::Effect;
        if (routers.count(name))
            expected = Q2Factory::MidiRouter;
        else if (keyed.count(name))
            expected = Q2Factory::KeyedEffect;
        else if (instruments.count(name))
            expected = Q2Factory::Instrument;
        else if (processors.count(name))
            expected = Q2Factory::MidiProcessor;
        EXPECT_EQ(Q2Factory::getBuiltInCategory(i), expected) << name;
    }
    // A second pass finds set names the built-in list lacks, which the first loop cannot see.
    for (const auto* group : {&routers, &keyed, &instruments, &processors})
        for (const std::string& name : *group)
            EXPECT_TRUE(seen.count(name)) << name << " missing";
    // Index 123 is one past the end and -1 is before the start; both lookups give the empty
    // answer.
    EXPECT_EQ(Q2Factory::getBuiltInName(123), nullptr);
    EXPECT_EQ(Q2Factory::getBuiltInCategory(-1), -1);
}

TEST(Q2Factory, BuiltInOrderFollowsTheRegistrationList)
{
    const struct {
        int32_t index;
        const char* name;
    } rows[] = {{0, "Q2Part"},           {1, "AudioInputSynth"}, {16, "VocalSynth"},   {19, "AmpSimulator"},
                {30, "Delay"},           {45, "Harmonizer"},     {76, "TuningReference"}, {84, "DovrinDelay"},
                {97, "HalfTime"},        {98, "AlternationControl"}, {107, "BaskelMasterGroove"},
                {119, "TestArp"},        {122, "PolyArp"}};
    for (const auto& row : rows)
        EXPECT_STREQ(Q2Factory::getBuiltInName(row.index), row.name) << "row " << row.index;

    // Other registrations may precede registerAll, so the loop below only needs the built-ins to
    // appear in the registry as an ordered subsequence.
    Q2Factory::registerAll();
    const auto& registry = Q2Factory::getRegistry();
    // Whatever was registered before, the built-in entries keep their relative order.
    int32_t next = 0;
    // Advances next each time an entry matches the next expected built-in name; next reaches 123
    // only if all appear in list order, with any other entries between them skipped.
    for (const Q2Factory::ClassEntry& entry : registry)
        if (next < 123 && std::string(entry.name) == Q2Factory::getBuiltInName(next))
            ++next;
    EXPECT_EQ(next, 123);
}

TEST(Q2Factory, RegisterAllTwiceAddsNothing)
{
    Q2Factory::registerAll();
    const size_t before = Q2Factory::getRegistry().size();
    // A repeated registerAll still reports success, adds no entries and leaves no name registered
    // twice.
    EXPECT_TRUE(Q2Factory::registerAll());
    EXPECT_TRUE(Q2Factory::registered);
    EXPECT_EQ(Q2Factory::getRegistry().size(), before);
    std::set<std::string> names;
    for (const Q2Factory::ClassEntry& entry : Q2Factory::getRegistry())
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
}

TEST(Q2Factory, PlainPartIsAnEffectWithoutMidiAndKeepsTheRegistryText)
{
    qxStreamInfo info;
    PartSlot slot;
    {
        // The request comes from a buffer that is overwritten after create, so the slot's type
        // name must point at the registry's own copy, as the pointer comparison with find's entry
        // checks.
        std::string requested = "Q2Part";
        Q2Factory::create(&slot, requested.c_str(), nullptr, &info);
        requested.assign("xxxxxx");
    }
    ASSERT_NE(slot.part, nullptr);
    EXPECT_NE(dynamic_cast<Q2Part*>(slot.part), nullptr);
    EXPECT_EQ(slot.category, Q2Factory::Effect);
    EXPECT_FALSE(slot.receivesMidi);
    EXPECT_EQ(slot.typeName, Q2Factory::find("Q2Part")->name);
    EXPECT_STREQ(slot.typeName, "Q2Part");
}

TEST(Q2Factory, UnknownOrNearMissNamesLeaveTheSlotAlone)
{
    qxStreamInfo info;
    // Lookup is exact and case-sensitive: other case, leading or trailing spaces, a prefix, the
    // empty string and unknown names all fail, and create then writes none of the preset slot
    // fields.
    for (const char* name : {"q2part", "Q2PART", "Q2Part ", " Q2Part", "Q2Par", "", "NoSuchModule"}) {
        PartSlot slot;
        slot.typeName = "before";
        slot.category = 77;
        slot.receivesMidi = 1;
        Q2Factory::create(&slot, name, nullptr, &info);
        EXPECT_EQ(slot.part, nullptr) << '"' << name << '"';
        EXPECT_STREQ(slot.typeName, "before");
        EXPECT_EQ(slot.category, 77);
        EXPECT_EQ(slot.receivesMidi, 1);
        EXPECT_FALSE(Q2Factory::canCreate(name));
    }
    PartSlot slot;
    // A null name creates nothing either.
    Q2Factory::create(&slot, nullptr, nullptr, &info);
    EXPECT_EQ(slot.part, nullptr);
}

TEST(Q2Factory, NameWithoutModuleIsListedButCreatesNothing)
{
    Q2Factory::registerAll();
    const Q2Factory::ClassEntry* entry = Q2Factory::find("Vinyl");
    ASSERT_NE(entry, nullptr);
    // Vinyl is listed with no creator, so canCreate is false and create leaves both the part and
    // the type name empty.
    EXPECT_EQ(entry->creator, nullptr);
    EXPECT_EQ(entry->category, Q2Factory::Effect);
    EXPECT_FALSE(Q2Factory::canCreate("Vinyl"));

    qxStreamInfo info;
    PartSlot slot;
    Q2Factory::create(&slot, "Vinyl", nullptr, &info);
    EXPECT_EQ(slot.part, nullptr);
    EXPECT_EQ(slot.typeName, nullptr);
}

// A creator is handed in once per process and kept: a process of its own.
TEST(Q2Factory, SecondRegistrationIsIgnoredAndProvidedCreatorKeepsThePlace)
{
    zeltest::expectInFreshProcess([] {
        Q2Factory::registerAll();
        auto& registry = Q2Factory::getRegistry();
        const size_t size = registry.size();
        const Q2Factory::ClassEntry* before = Q2Factory::find("Delay");
        ASSERT_NE(before, nullptr);
        // Offset of the entry inside the registry storage, checked later to show that providing a
        // creator does not move it.
        const ptrdiff_t place = before - registry.data();

        // Registering a built-in name again changes neither size, creator nor category; the
        // Instrument category passed here is ignored.
        Q2Factory::registerClass("Delay", &ProbeModule::create, Q2Factory::Instrument);
        EXPECT_EQ(registry.size(), size);
        EXPECT_EQ(Q2Factory::find("Delay")->creator, nullptr);
        EXPECT_EQ(Q2Factory::find("Delay")->category, Q2Factory::Effect);

        // A module library hands in the creator: same place, same category.
        EXPECT_TRUE(Q2Factory::provideCreator("Delay", &ProbeModule::create));
        // A creator is accepted once per name, only for a built-in name and only when non-null;
        // none of the failures changes the registry size.
        EXPECT_FALSE(Q2Factory::provideCreator("Delay", &ProbeModule::create)) << "already has one";
        EXPECT_FALSE(Q2Factory::provideCreator("NotBuiltIn", &ProbeModule::create));
        EXPECT_FALSE(Q2Factory::provideCreator("Chorus", nullptr));
        EXPECT_EQ(registry.size(), size);
        EXPECT_EQ(Q2Factory::find("Delay") - registry.data(), place);

        qxStreamInfo info;
        PartSlot slot;
        // The provided creator now builds Delay, and the slot takes the built-in Effect category
        // without MIDI input.
        Q2Factory::create(&slot, "Delay", nullptr, &info);
        ASSERT_NE(dynamic_cast<ProbeModule*>(slot.part), nullptr);
        EXPECT_EQ(slot.category, Q2Factory::Effect);
        EXPECT_FALSE(slot.receivesMidi);
    });
}

// A creator is handed in once per process and kept: a process of its own.
TEST(Q2Factory, CategoryDecidesTheMidiInputFlag)
{
    zeltest::expectInFreshProcess([] {
        // A creator provided before registration is taken up by registerAll.
        EXPECT_TRUE(Q2Factory::provideCreator("AmpSimulator", &ProbeModule::create));
        EXPECT_TRUE(Q2Factory::provideCreator("Arpeggiator", &ProbeModule::create));
        EXPECT_TRUE(Q2Factory::provideCreator("FilterGroup", &ProbeModule::create));
        EXPECT_TRUE(Q2Factory::provideCreator("FMSynth", &ProbeModule::create));
        Q2Factory::registerAll();
        const struct {
            const char* name;
            int32_t category;
            bool midi;
        } rows[] = {{"AmpSimulator", Q2Factory::KeyedEffect, true},
                    {"Arpeggiator", Q2Factory::MidiProcessor, true},
                    {"FilterGroup", Q2Factory::MidiRouter, true},
                    {"FMSynth", Q2Factory::Instrument, true},
                    {"Q2Part", Q2Factory::Effect, false}};
        qxStreamInfo info;
        // Every category but Effect sets the slot's MIDI flag; plain Q2Part, an Effect, does not.
        for (const auto& row : rows) {
            PartSlot slot;
            Q2Factory::create(&slot, row.name, nullptr, &info);
            ASSERT_NE(slot.part, nullptr) << row.name;
            EXPECT_EQ(slot.category, row.category) << row.name;
            EXPECT_EQ(bool(slot.receivesMidi), row.midi) << row.name;
        }
        // The query answers false for the codes 5 and -1, which no row above uses.
        EXPECT_FALSE(Q2Factory::receivesMidi(5));
        EXPECT_FALSE(Q2Factory::receivesMidi(-1));
    });
}

TEST(Q2Factory, LateRegistrationAppendsAtTheEnd)
{
    zeltest::ModuleFactoryScope fresh;
    Q2Factory::registerAll();
    qxStreamInfo info;
    PartSlot slot;
    // Not yet registered, so this create leaves the slot empty.
    Q2Factory::create(&slot, "ProSampler", nullptr, &info);
    EXPECT_EQ(slot.part, nullptr);

    // Registered after registerAll, so it is appended after the built-ins, and the Instrument
    // category turns MIDI input on.
    Q2Factory::registerClass("ProSampler", &ProbeModule::create, Q2Factory::Instrument);
    EXPECT_STREQ(Q2Factory::getRegistry().back().name, "ProSampler");
    Q2Factory::create(&slot, "ProSampler", nullptr, &info);
    ASSERT_NE(slot.part, nullptr);
    EXPECT_EQ(slot.category, Q2Factory::Instrument);
    EXPECT_TRUE(slot.receivesMidi);
}

TEST(Q2Factory, ThrowingCreatorPropagatesAndLeavesNoModule)
{
    zeltest::ModuleFactoryScope fresh;
    Q2Factory::registerClass("ThrowingModule", &throwingCreator, Q2Factory::Effect);
    qxStreamInfo info;
    PartSlot slot;
    // The type name is already written when the creator throws, while no part is stored.
    EXPECT_THROW(Q2Factory::create(&slot, "ThrowingModule", nullptr, &info), std::bad_alloc);
    EXPECT_EQ(slot.part, nullptr);
    EXPECT_STREQ(slot.typeName, "ThrowingModule");
}

TEST(Q2Factory, VoiceUsersAttachToThePatchTheParentAnswers)
{
    zeltest::ModuleFactoryScope fresh;
    Q2Factory::registerClass("TestVoiceModule", &VoiceModule::create, Q2Factory::Instrument);
    qxStreamInfo info;
    auto voices = std::make_unique<Q2VoiceManager>();
    // The patch is handed the voice manager the module must find later; the manager stays owned by
    // the unique pointer, and the patch is released at the end.
    auto* patch = new Q2Patch(nullptr, &info, nullptr, voices.get(), nullptr);

    PartSlot slot;
    Q2Factory::create(&slot, "TestVoiceModule", patch, &info);
    auto* module = dynamic_cast<VoiceModule*>(slot.part);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->attached);
    // Attaching through a patch parent fills the voice user's patch and voice manager and leaves
    // its head empty.
    EXPECT_EQ(module->patch, static_cast<Q2PatchVoices*>(patch));
    EXPECT_EQ(module->voiceManager, voices.get());
    EXPECT_EQ(module->head, nullptr);
    EXPECT_EQ(module->getParent(), patch) << "the module is a child node of its parent";
    releaseSlotPart(slot);

    // A parent that is not a patch answers no 'Q2pp'.
    Q2Part plain(nullptr, &info);
    PartSlot orphan;
    // Under a plain part parent the module is still created, but it is not attached and its patch
    // stays null.
    Q2Factory::create(&orphan, "TestVoiceModule", &plain, &info);
    auto* lonely = dynamic_cast<VoiceModule*>(orphan.part);
    ASSERT_NE(lonely, nullptr);
    EXPECT_FALSE(lonely->attached);
    EXPECT_EQ(lonely->patch, nullptr);
    releaseSlotPart(orphan);
    patch->release();
}

} // namespace

// A creator is handed in once per process and kept: a process of its own.
TEST(Q2Factory, AnEffectHandedInWithTheMidiInputFlagTakesMidiAndStaysAnEffect)
{
    zeltest::expectInFreshProcess([] {
        // WithMidiInput is given once before and once after registerAll; both of those effects
        // then take MIDI, the one provided without it does not, and all three stay Effects.
        EXPECT_TRUE(Q2Factory::provideCreator("Spectral", &ProbeModule::create, Q2Factory::WithMidiInput));
        Q2Factory::registerAll();
        EXPECT_TRUE(Q2Factory::provideCreator("Vocoder", &ProbeModule::create, Q2Factory::WithMidiInput));
        EXPECT_TRUE(Q2Factory::provideCreator("Stutter", &ProbeModule::create));
        Q2Factory::registerAll(); // again: the flags stay
        const struct {
            const char* name;
            bool midi;
        } rows[] = {{"Spectral", true}, {"Vocoder", true}, {"Stutter", false}};
        qxStreamInfo info;
        for (const auto& row : rows) {
            PartSlot slot;
            Q2Factory::create(&slot, row.name, nullptr, &info);
            ASSERT_NE(slot.part, nullptr) << row.name;
            EXPECT_EQ(slot.category, Q2Factory::Effect) << row.name;
            EXPECT_EQ(bool(slot.receivesMidi), row.midi) << row.name;
        }
    });
}

} // namespace modulefactory_test
