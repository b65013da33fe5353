/*
 * Registers one creator for each drive and character effect with the module factory, each under
 * its type string, so a module of that type can be built by name.
 */
#include "DriveEffects.h"

#include "AmpSimulator.h"
#include "DiodeClip.h"
#include "Distortion.h"
#include "FuzzWah.h"
#include "Q2ModuleFactory.h"
#include "SaturationFilter.h"
#include "TubeDrive.h"
#include "VintageFilter.h"
#include "Vinyl.h"

namespace Zel::Q2 {

void registerDriveEffects()
{
    // The string is the key the creator is filed under.
    Q2Factory::provideCreator("Distortion", &Distortion::create);
    Q2Factory::provideCreator("SaturationFilter", &SaturationFilter::create);
    Q2Factory::provideCreator("AmpSimulator", &AmpSimulator::create);
    Q2Factory::provideCreator("TubeDrive", &TubeDrive::create);
    Q2Factory::provideCreator("FuzzWah", &FuzzWah::create);
    Q2Factory::provideCreator("VintageFilter", &VintageFilter::create);
    Q2Factory::provideCreator("Vinyl", &Vinyl::create);
    Q2Factory::provideCreator("DiodeClip", &DiodeClip::create);
}

} // namespace Zel::Q2
