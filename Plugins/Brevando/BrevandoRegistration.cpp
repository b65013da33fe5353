#include "BrevandoRegistration.h"

#include "Doc/SamplerLibrary.h"
#include "EffectsLibrary.h"
#include "MidiPartsLibrary.h"
#include "ProSamplerPartRegistration.h"
#include "SamplerFiles.h"
#include "SequencerRegistry.h"
#include "SynthsLibrary.h"
#include "VoicePitchRhythmEffects.h"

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
        // Every family's creators (the synthesizers' include the players'),
        // so a patch from any host or preset builds all of its parts.
        Zel::Q2::registerEffectModules();
        Zel::Q2::registerVoicePitchRhythmEffects();
        Zel::Q2::registerMidiModules();
        Zel::Q2::registerSynths();
        Zel::Q2::registerSequencers();
        // The sample files, archive members and content lookups first: the
        // library registration installs them.
        installSamplerFileHooks();
        Pellory::installSamplerPartHooks();
        return registerSamplerLibraryTypes();
    }();
    return registered;
}
