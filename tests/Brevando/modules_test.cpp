// Every built-in module in the plug-in: the product's registration gives
// the factory a creator for each name, a part of each builds in a patch of
// the piano's instance with the category and MIDI input of its class, and a
// patch of a sequencer, a synthesizer, a player and a voice effect keeps its
// parts through its state and plays.
#include "BrevandoRig.h"

#include "Q2ModuleFactory.h"
#include "Q2PartArray.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace brevando_test;
using Zel::Q2::PartSlot;
using Zel::Q2::Q2Factory;

// Runs registerProductProcess once during static initialisation, before any test; the int only
// gives the call a place to run and is never read.
[[maybe_unused]] const int kProcess = registerProductProcess();

// Property id under which patchXml asks a patch for its saved state as text.
constexpr uint32_t kPatchXml = zel::fourCC("chnk");

// A phrase sequencer that a key starts, driving a synthesizer; a sample
// player and a voice effect.
constexpr char kMixedPatch[] = "<Q2Patch>"
                               "<Q2Part Type=\"PolyPhraseSeq\" Children=\"1\"/>"
                               "<Q2Part Type=\"FMSynth\"/>"
                               "<Q2Part Type=\"Stretcher\"/>"
                               "<Q2Part Type=\"GrainCloud\"/>"
                               "</Q2Patch>";
// The part types of kMixedPatch in slot order. A patch built from that text, or rebuilt from its
// saved state, must give this vector from partTypes element by element.
const std::vector<std::string> kMixedTypes = {"PolyPhraseSeq", "FMSynth", "Stretcher", "GrainCloud"};

// A patch is ended through its own release() rather than delete. A null pointer, as after a failed
// build, is skipped.
struct PatchDeleter {
    void operator()(Q2Patch* patch) const
    {
        if (patch)
            patch->release();
    }
};
using PatchPointer = std::unique_ptr<Q2Patch, PatchDeleter>;

// Passes the text and its length without any terminator. createPatch may return null, and each
// caller asserts against that before use.
PatchPointer makePatch(BrevandoDSP& dsp, const std::string& xml)
{
    return PatchPointer(dsp.createPatch(xml.data(), uint32_t(xml.size())));
}

// Writes "(none)" for a slot that is null or lacks a part or type name. A broken slot then shows
// as a mismatch in the vector comparison rather than a null dereference.
std::vector<std::string> partTypes(const Q2Patch& patch)
{
    std::vector<std::string> types;
    for (int32_t i = 0; i < patch.getPartCount(); ++i) {
        const PartSlot* slot = patch.getPartSlot(i);
        types.push_back(slot && slot->part && slot->typeName ? slot->typeName : "(none)");
    }
    return types;
}

// Copies exactly the byte count getProperty reports. A null text or a size of zero or less gives
// an empty string, which then fails the later find and rebuild checks.
std::string patchXml(Q2Patch& patch)
{
    int32_t size = 0;
    const auto* text = static_cast<const char*>(patch.getProperty(kPatchXml, &size));
    return text && size > 0 ? std::string(text, size_t(size)) : std::string();
}

TEST(ProductModules, RegistryHasACreatorForEveryBuiltInNameAfterTheSampler)
{
    const std::vector<Q2Factory::ClassEntry>& registry = Q2Factory::getRegistry();
    // The registry is one entry longer than the built-in list. ProSampler sits at the front and
    // built-in i sits at index i + 1, so built-in 0 is compared with registry[1].
    ASSERT_EQ(registry.size(), size_t(Q2Factory::getBuiltInCount() + 1));
    EXPECT_STREQ(registry.front().name, "ProSampler");
    for (int32_t i = 0; i < Q2Factory::getBuiltInCount(); ++i) {
        SCOPED_TRACE(Q2Factory::getBuiltInName(i));
        const Q2Factory::ClassEntry& entry = registry[size_t(i) + 1];
        EXPECT_STREQ(entry.name, Q2Factory::getBuiltInName(i));
        EXPECT_NE(entry.creator, nullptr);
        EXPECT_EQ(entry.category, Q2Factory::getBuiltInCategory(i));
    }
}

class InstanceModules : public ::testing::Test {
protected:
    void SetUp() override
    {
        describeStream(info);
        dsp = DSPPointer(new BrevandoDSP(nullptr, &info));
        dsp->prepare(&info);
    }
    qxStreamInfo info;
    DSPPointer dsp;
};

TEST_F(InstanceModules, EveryBuiltInNameBuildsAPartWithItsCategoryAndMidiInput)
{
    for (int32_t i = 0; i < Q2Factory::getBuiltInCount(); ++i) {
        const char* name = Q2Factory::getBuiltInName(i);
        SCOPED_TRACE(name);
        const Q2Factory::ClassEntry* entry = Q2Factory::find(name);
        ASSERT_NE(entry, nullptr);
        PatchPointer patch = makePatch(*dsp, std::string("<Q2Patch><Q2Part Type=\"") + name + "\"/></Q2Patch>");
        ASSERT_NE(patch, nullptr);
        ASSERT_EQ(patch->getPartCount(), 1);
        const PartSlot* slot = patch->getPartSlot(0);
        ASSERT_NE(slot, nullptr);
        EXPECT_NE(slot->part, nullptr);
        EXPECT_STREQ(slot->typeName, name);
        EXPECT_EQ(slot->category, Q2Factory::getBuiltInCategory(i));
        // The slot's flag is cast with bool(), so any nonzero value matches a true answer from the
        // factory.
        EXPECT_EQ(bool(slot->receivesMidi), Q2Factory::receivesMidi(*entry));
    }
}

TEST_F(InstanceModules, APatchOfEveryFamilyKeepsItsPartsThroughItsState)
{
    PatchPointer patch = makePatch(*dsp, kMixedPatch);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(partTypes(*patch), kMixedTypes);
    // The state it writes names every part, and builds the same patch again.
    const std::string saved = patchXml(*patch);
    // The quotes around each name make it match an attribute value only, not a piece of a longer
    // type name.
    for (const std::string& type : kMixedTypes)
        EXPECT_NE(saved.find("\"" + type + "\""), std::string::npos) << type;
    PatchPointer again = makePatch(*dsp, saved);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(partTypes(*again), kMixedTypes);
}

class PlayingModules : public LoadedPianoSuite {};

TEST_F(PlayingModules, APatchOfEveryFamilySoundsWhenANotePlays)
{
    // Only the new patch is heard: the piano patches are muted meanwhile.
    std::vector<Q2Patch*> pianos;
    // The suite's DSP is shared by its tests. Each piano patch found among indices 0 to 13 is
    // muted here and unmuted at the end.
    for (int32_t k = 0; k < 14; ++k)
        if (Q2Patch* p = pianoPatch(*dsp, k))
            pianos.push_back(p);
    for (Q2Patch* p : pianos)
        p->setParameter(PP::Mute, 1.0f);
    PatchPointer made = makePatch(*dsp, kMixedPatch);
    ASSERT_NE(made, nullptr);
    // Ownership passes from the PatchPointer to the DSP through addPatch, so the deleter no longer
    // holds it. removePatch takes it out again before the test ends.
    Q2Patch* patch = made.release();
    patch->setParameter(PP::Solo, 1.0f);
    dsp->addPatch(patch);
    // Runs the given number of blocks and returns the largest absolute sample seen on either
    // output channel across all of them.
    const auto peakOf = [](int32_t blocks) {
        float peak = 0.0f;
        for (int32_t b = 0; b < blocks; ++b) {
            block();
            for (const float* channel : {out[0], out[1]})
                for (int32_t i = 0; i < kBlock; ++i)
                    peak = std::max(peak, std::fabs(channel[i]));
        }
        return peak;
    };
    // Eight blocks before any note must peak below 1e-4. After a note-on for key 60 at velocity
    // 110, the next 24 blocks must peak above 0.01.
    const float before = peakOf(8);
    midi(0x90, 60, 110);
    const float playing = peakOf(24);
    midi(0x80, 60, 0);

    EXPECT_EQ(partTypes(*patch), kMixedTypes);
    EXPECT_LT(before, 1.0e-4f);
    EXPECT_GT(playing, 0.01f);
    dsp->removePatch(patch, true);
    for (Q2Patch* p : pianos)
        p->setParameter(PP::Mute, 0.0f);
}

} // namespace
