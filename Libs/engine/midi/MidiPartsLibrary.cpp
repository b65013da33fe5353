#include "MidiPartsLibrary.h"

#include "Arpeggiator.h"
#include "FilterGroup.h"
#include "Q2ModuleFactory.h"
#include "SustainResonance.h"
#include "SympatheticResonance.h"

namespace Zel::Q2 {

void registerMidiModules()
{
    Q2Factory::provideCreator("Arpeggiator", &Arpeggiator::create);
    Q2Factory::provideCreator("TestArp", &TestArp::create);
    Q2Factory::provideCreator("FilterGroup", &FilterGroup::create);
    Q2Factory::provideCreator("SustainResonance", &SustainResonance::create);
    Q2Factory::provideCreator("SympatheticResonance", &SympatheticResonance::create);
}

} // namespace Zel::Q2
