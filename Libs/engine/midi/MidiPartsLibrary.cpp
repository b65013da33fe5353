/*
 * Registers each MIDI part of this library with the module factory under a name, pairing that name
 * with the part's static create function, which builds the part from a parent and stream info. The
 * fourteen calls do nothing else, so this function only fills the factory's name table.
 */
#include "MidiPartsLibrary.h"

#include "AlternationControl.h"
#include "Arpeggiator.h"
#include "BaskelMasterGroove.h"
#include "ControllerToNote.h"
#include "FilterGroup.h"
#include "LegatoIntervalControl.h"
#include "MidiChord.h"
#include "MidiTransformer.h"
#include "PolyArp.h"
#include "Q2ModuleFactory.h"
#include "SustainResonance.h"
#include "SympatheticResonance.h"
#include "TuningScales.h"

namespace Zel::Q2 {

void registerMidiModules()
{
    Q2Factory::provideCreator("AlternationControl", &AlternationControl::create);
    Q2Factory::provideCreator("LegatoIntervalControl", &LegatoIntervalControl::create);
    Q2Factory::provideCreator("Arpeggiator", &Arpeggiator::create);
    Q2Factory::provideCreator("TestArp", &TestArp::create);
    Q2Factory::provideCreator("PolyArp", &PolyArp::create);
    Q2Factory::provideCreator("MidiTransformer", &MidiTransformer::create);
    // MidiChord and Thru, both declared in MidiChord.h, are registered separately under their own
    // names.
    Q2Factory::provideCreator("MidiChord", &MidiChord::create);
    Q2Factory::provideCreator("Thru", &Thru::create);
    Q2Factory::provideCreator("ControllerToNote", &ControllerToNote::create);
    Q2Factory::provideCreator("TuningScales", &TuningScales::create);
    Q2Factory::provideCreator("FilterGroup", &FilterGroup::create);
    Q2Factory::provideCreator("SustainResonance", &SustainResonance::create);
    Q2Factory::provideCreator("SympatheticResonance", &SympatheticResonance::create);
    Q2Factory::provideCreator("BaskelMasterGroove", &BaskelMasterGroove::create);
}

} // namespace Zel::Q2
