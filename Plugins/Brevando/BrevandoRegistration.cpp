#include "BrevandoRegistration.h"

#include "Doc/SamplerLibrary.h"
#include "EffectsLibrary.h"
#include "MidiPartsLibrary.h"
#include "ProSamplerPartRegistration.h"
#include "SamplerFiles.h"

#include <QtGlobal>

// Q_INIT_RESOURCE needs the global namespace.
static void initBrevandoResources() { Q_INIT_RESOURCE(brevando); }

void registerBrevandoResources()
{
    static const bool registered = (initBrevandoResources(), true);
    (void)registered;
}

bool registerBrevandoModules()
{
    static const bool registered = [] {
        Zel::Q2::registerEffectModules();
        Zel::Q2::registerMidiModules();
        // The sample files, archive members and content lookups first: the
        // library registration installs them.
        installSamplerFileHooks();
        Pellory::installSamplerPartHooks();
        return registerSamplerLibraryTypes();
    }();
    return registered;
}
