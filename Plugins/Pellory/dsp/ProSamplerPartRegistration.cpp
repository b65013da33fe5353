/*
 * Wires the sampler into the library's start-up hooks. installSamplerPartHooks stores the two
 * functions below in samplerLibraryHooks and registers the program readers. The library later
 * calls those functions to register engine modules and to seed new cells' default parameters.
 */
#include "ProSamplerPartRegistration.h"

#include "ProSamplerPart.h"
#include "ProSamplerVoice.h"
#include "Doc/SamplerLibrary.h"
#include "ForeignPrograms.h"
#include "Q2ModuleFactory.h"
#include "Q2VoiceManager.h"
#include "dorvDoc/CellDoc.h"

namespace Pellory {

void registerSamplerEngineModules()
{
    // Done before any class is registered, so the slot size already fits a ProSamplerVoice.
    Zel::Q2::Q2VoiceManager::raiseVoiceSizeFor<ProSamplerVoice>();
    Zel::Q2::Q2Factory::registerClass("ProSampler", &ProSamplerPart::create, Zel::Q2::Q2Factory::Instrument);
    Zel::Q2::Q2Factory::registerAll();
}

void fillSamplerCellDefaults()
{
    const qxParameterDescriptor* rows = SamplerParameters::table();
    for (int32_t i = 0; i < SamplerParameters::kZoneCount; ++i)
        setCellDefaultParam(i, rows[i].defaultValue);
}

void installSamplerPartHooks()
{
    SamplerLibraryHooks& hooks = samplerLibraryHooks();
    hooks.registerEngineModules = &registerSamplerEngineModules;
    hooks.fillCellDefaults = &fillSamplerCellDefaults;
    registerProgramReaders();
}

} // namespace Pellory
