/*
 * Raises the shared voice slot size for each player voice type and gives the factory a creator for
 * each of the four player names.
 */
#include "PlayersLibrary.h"

#include "Preview.h"
#include "Q2ModuleFactory.h"
#include "Q2VoiceManager.h"
#include "Sampler.h"
#include "SlicePlayer.h"
#include "Stretcher.h"

namespace Zel::Q2 {

void registerPlayers()
{
    Q2VoiceManager::raiseVoiceSizeFor<SamplerVoice>();
    Q2Factory::provideCreator("Sampler", &Sampler::create);
    Q2VoiceManager::raiseVoiceSizeFor<Stretcher::Voice>();
    Q2Factory::provideCreator("Stretcher", &Stretcher::create);
    Q2VoiceManager::raiseVoiceSizeFor<SlicePlayerVoice>();
    Q2Factory::provideCreator("SlicePlayer", &SlicePlayer::create);
    // Preview has no size raise of its own; the voice types of its inner players are raised above.
    Q2Factory::provideCreator("Preview", &Preview::create);
}

} // namespace Zel::Q2
