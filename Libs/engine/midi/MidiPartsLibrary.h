#pragma once

namespace Zel::Q2 {

// Hands the factory the creators of the MIDI parts built in this library
// (the filter group, the resonances, the arpeggiators, the note and
// controller transformers, the alternation and legato routers, the master
// groove). Call once at
// start-up, before patches are built (UI thread); later calls change nothing.
void registerMidiModules();

} // namespace Zel::Q2
