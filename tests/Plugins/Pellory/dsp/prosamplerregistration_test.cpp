// The product's start-up over a fresh registry: the library registers
// through the sampler's hooks, then a patch builds the part.
#include "SamplerPartRig.h"
#include "KontaktFile.h"
#include "LibraryStateScope.h"
#include "ModuleFactoryScope.h"
#include "ProSamplerVoice.h"

#include "Doc/SamplerLibrary.h"
#include "dorvDoc/CellDoc.h"

#include <gtest/gtest.h>

#include <array>

namespace prosamplerregistration_test {

namespace {

using namespace samplerrig;
namespace P = SamplerParameters;

// The cell defaults, put back when the scope ends; inside it the sampler's
// rows hold a value no row has, so a check sees what the start-up filled.
class CellDefaultsScope {
public:
    CellDefaultsScope() : _saved(cellDefaultParams())
    {
        for (int32_t i = 0; i < P::kZoneCount; ++i)
            setCellDefaultParam(i, -1.0f);
    }
    ~CellDefaultsScope()
    {
        for (size_t i = 0; i < _saved.size(); ++i)
            setCellDefaultParam(int32_t(i), _saved[i]);
    }

private:
    std::array<float, CellDoc::kParamCount> _saved;
};

TEST(SamplerRegistration, HooksRegisterTheSamplerFirstAndFillCellDefaults)
{
    zeltest::LibraryStateScope library;
    zeltest::ModuleFactoryScope modules;
    CellDefaultsScope cells;
    ASSERT_TRUE(Q2Factory::getRegistry().empty());
    installSamplerPartHooks();
    ASSERT_TRUE(registerSamplerLibraryTypes());
    setKontaktXmlReader(nullptr); // set by the hooks; back to none, as the process starts

    const std::vector<Q2Factory::ClassEntry>& registry = Q2Factory::getRegistry();
    ASSERT_EQ(registry.size(), 124u);
    EXPECT_STREQ(registry[0].name, "ProSampler");
    EXPECT_EQ(registry[0].category, Q2Factory::Instrument);
    EXPECT_EQ(registry[0].creator, &ProSamplerPart::create);
    EXPECT_TRUE(Q2Factory::registered);
    EXPECT_GE(Q2VoiceManager::voiceSize(), sizeof(ProSamplerVoice));

    const qxParameterDescriptor* rows = P::table();
    for (int32_t i = 0; i < P::kZoneCount; ++i)
        EXPECT_EQ(cellDefaultParams()[size_t(i)], rows[i].defaultValue) << i;
}

TEST(SamplerRegistration, APatchBuildsThePartWithItsTableAndZoneValues)
{
    SamplerRig rig;
    ASSERT_NE(rig.part, nullptr);
    ProSamplerPart& part = *rig.part;
    EXPECT_EQ(part.getNumParameters(false), 248);
    EXPECT_EQ(part.getNumParameters(true), 255);
    for (int32_t i = 0; i < P::kZoneCount; ++i) {
        const bool own = i == 10 || i == 11 || i == 46 || i == 49 || i == 75 || i == 79 || i == 101;
        EXPECT_EQ(part.getParameter(i), own ? 1.0f : 0.5f) << i;
    }
    // Beyond the zone parameters the table's defaults stand.
    for (int32_t i = P::kZoneCount; i < P::kTotalCount; ++i)
        EXPECT_EQ(part.getParameter(i), P::table()[i].defaultValue) << i;
    // The voice user is bound to the patch, with priority "Normal".
    EXPECT_EQ(part.patch, static_cast<Q2PatchVoices*>(rig.patch));
    EXPECT_NE(part.voiceManager, nullptr);
    EXPECT_EQ(part.stampOffset, 1);
    EXPECT_EQ(part.patchState(), rig.patch->getPatchStatePointer());
    EXPECT_EQ(part._lfo1Params, &rig.patch->getLfo(0));
    EXPECT_EQ(part._controllers[11], 127);
    EXPECT_EQ(part._expression, 1.0f);
}

} // namespace

} // namespace prosamplerregistration_test
