/*
 * Registers the synthesizer instruments with the module factory and sizes the shared voice slots
 * for the voice types they use. It calls registerPlayers first. Then, for each instrument, it
 * pairs a name string with that class's static create function. The raiseVoiceSizeFor calls come
 * before any instance exists, so the voice manager can allocate slots large enough for the largest
 * of the listed voice types.
 */
#include "SynthsLibrary.h"

#include "AnaloguePoly.h"
#include "AudioInputSynth.h"
#include "DrumSynth.h"
#include "ElectricPianoModel.h"
#include "FMSynth.h"
#include "PhysicalModel.h"
#include "PlayersLibrary.h"
#include "Scratcher.h"
#include "TonewheelOrgan.h"
#include "BasslineMKII.h"
#include "VintageBassline.h"
#include "VocalCords.h"
#include "VocalSynth.h"
#include "Q2ModuleFactory.h"
#include "Q2VoiceManager.h"
#include "ZorivIvarev.h"

namespace Zel::Q2 {

void registerSynths()
{
    registerPlayers();
    // Each raiseVoiceSizeFor call can only grow the slot size, so the order of these calls among
    // themselves doesn't change the result.
    Q2VoiceManager::raiseVoiceSizeFor<ZorivIvarevVoice>();
    Q2VoiceManager::raiseVoiceSizeFor<FMSynthVoice>();
    Q2VoiceManager::raiseVoiceSizeFor<TestSynthVoice>();
    // The string is the name the factory looks up to call this creator; each creator has the
    // signature qxDSP*(qxDSP*, qxStreamInfo*).
    Q2Factory::provideCreator("ZorivIvarev", &ZorivIvarev::create);
    Q2Factory::provideCreator("FMSynth", &FMSynth::create);
    Q2Factory::provideCreator("TestSynth", &TestSynth::create);
    Q2VoiceManager::raiseVoiceSizeFor<AudioInputVoice>();
    Q2Factory::provideCreator("AudioInputSynth", &AudioInputSynth::create);
    Q2Factory::provideCreator("TonewheelOrgan", &TonewheelOrgan::create);
    // Scratcher, TonewheelOrgan, VintageBassline, BasslineMKII and VocalSynth are registered
    // without any voice-size call.
    Q2Factory::provideCreator("Scratcher", &Scratcher::create);
    Q2VoiceManager::raiseVoiceSizeFor<PhysicalModelVoice>();
    Q2Factory::provideCreator("PhysicalModel", &PhysicalModel::create);
    Q2VoiceManager::raiseVoiceSizeFor<DrumSynth::Voice>();
    Q2Factory::provideCreator("DrumSynth", &DrumSynth::create);
    Q2Factory::provideCreator("VintageBassline", &VintageBassline::create);
    Q2Factory::provideCreator("BasslineMKII", &BasslineMKII::create);
    Q2VoiceManager::raiseVoiceSizeFor<VocalCordsVoice>();
    Q2Factory::provideCreator("VocalCords", &VocalCords::create);
    Q2Factory::provideCreator("VocalSynth", &VocalSynth::create);
    Q2VoiceManager::raiseVoiceSizeFor<ElectricPianoVoice>();
    Q2Factory::provideCreator("ElectricPianoModel", &ElectricPianoModel::create);
    Q2VoiceManager::raiseVoiceSizeFor<AnaloguePolyVoice>();
    Q2Factory::provideCreator("AnaloguePoly", &AnaloguePoly::create);
}

} // namespace Zel::Q2
