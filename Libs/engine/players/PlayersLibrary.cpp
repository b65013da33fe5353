#include "PlayersLibrary.h"

#include "Q2ModuleFactory.h"
#include "Q2VoiceManager.h"
#include "Sampler.h"

namespace Zel::Q2 {

void registerPlayers()
{
    Q2VoiceManager::raiseVoiceSizeFor<SamplerVoice>();
    Q2Factory::provideCreator("Sampler", &Sampler::create);
}

} // namespace Zel::Q2
