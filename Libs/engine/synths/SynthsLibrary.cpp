#include "SynthsLibrary.h"

#include "PlayersLibrary.h"
#include "Q2ModuleFactory.h"
#include "Q2VoiceManager.h"
#include "ZorivIvarev.h"

namespace Zel::Q2 {

void registerSynths()
{
    registerPlayers();
    Q2VoiceManager::raiseVoiceSizeFor<ZorivIvarevVoice>();
    Q2Factory::provideCreator("ZorivIvarev", &ZorivIvarev::create);
}

} // namespace Zel::Q2
