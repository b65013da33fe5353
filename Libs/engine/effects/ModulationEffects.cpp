/*
 * Registers the modulation modules with the factory, each name mapped to the static create of the
 * class with that name.
 */
#include "ModulationEffects.h"

#include "Chorus.h"
#include "Ensemble.h"
#include "Flanger.h"
#include "FrequencyShifter.h"
#include "MultiChorus.h"
#include "Phaser.h"
#include "Q2ModuleFactory.h"
#include "RotarySpeaker.h"
#include "VintageChorus.h"
#include "VintageFlanger.h"
#include "VintagePhaser.h"
#include "VintageTremolo.h"

namespace Zel::Q2 {

// Eleven creators are provided here, from Chorus to VintageTremolo. Each builds a new instance
// from the parent and stream info it is passed.
void registerModulationEffects()
{
    Q2Factory::provideCreator("Chorus", &Chorus::create);
    Q2Factory::provideCreator("Flanger", &Flanger::create);
    Q2Factory::provideCreator("MultiChorus", &MultiChorus::create);
    Q2Factory::provideCreator("Ensemble", &Ensemble::create);
    Q2Factory::provideCreator("VintageChorus", &VintageChorus::create);
    Q2Factory::provideCreator("VintageFlanger", &VintageFlanger::create);
    Q2Factory::provideCreator("Phaser", &Phaser::create);
    Q2Factory::provideCreator("RotarySpeaker", &RotarySpeaker::create);
    Q2Factory::provideCreator("FrequencyShifter", &FrequencyShifter::create);
    Q2Factory::provideCreator("VintagePhaser", &VintagePhaser::create);
    Q2Factory::provideCreator("VintageTremolo", &VintageTremolo::create);
}

} // namespace Zel::Q2
