/*
 * Gives the module factory one creator per effect name so that each voice, pitch and rhythm effect
 * can be built by that name. "Vocoder" and "MIDIVocoder" map to two creators of the same class.
 * "VocalHarmonizer" and "Spectral" also carry the WithMidiInput flag.
 */
#include "VoicePitchRhythmEffects.h"

#include "AutoTune.h"
#include "BeatCutter.h"
#include "GrainCloud.h"
#include "HalfTime.h"
#include "Harmonizer.h"
#include "PitchDetector.h"
#include "PitchShifter.h"
#include "Q2ModuleFactory.h"
#include "Q2VoiceManager.h"
#include "Slicer.h"
#include "Spectral.h"
#include "Stutter.h"
#include "TalkBox.h"
#include "TranceGate.h"
#include "VocalDoubler.h"
#include "VocalHarmonizer.h"
#include "Vocoder.h"

namespace Zel::Q2 {

void registerVoicePitchRhythmEffects()
{
    Q2Factory::provideCreator("PitchShifter", &PitchShifter::create);
    Q2Factory::provideCreator("VocalDoubler", &VocalDoubler::create);
    Q2Factory::provideCreator("TalkBox", &TalkBox::create);
    Q2Factory::provideCreator("Vocoder", &Vocoder::create);
    Q2Factory::provideCreator("MIDIVocoder", &Vocoder::createMidi);
    // This runs before the Harmonizer creator is offered, so the voice manager's voice size
    // already covers HarmonizerVoice by the time a Harmonizer can be built through the factory.
    Q2VoiceManager::raiseVoiceSizeFor<HarmonizerVoice>();
    Q2Factory::provideCreator("Harmonizer", &Harmonizer::create);
    Q2Factory::provideCreator("TranceGate", &TranceGate::create);
    Q2Factory::provideCreator("BeatCutter", &BeatCutter::create);
    Q2Factory::provideCreator("GrainCloud", &GrainCloud::create);
    Q2Factory::provideCreator("AutoTune", &AutoTune::create);
    Q2Factory::provideCreator("VocalHarmonizer", &VocalHarmonizer::create, Q2Factory::WithMidiInput);
    Q2Factory::provideCreator("PitchDetector", &PitchDetector::create);
    Q2Factory::provideCreator("Slicer", &Slicer::create);
    Q2Factory::provideCreator("Stutter", &Stutter::create);
    Q2Factory::provideCreator("HalfTime", &HalfTime::create);
    Q2Factory::provideCreator("Spectral", &Spectral::create, Q2Factory::WithMidiInput);
}

} // namespace Zel::Q2
