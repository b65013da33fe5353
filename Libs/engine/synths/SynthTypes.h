#pragma once
// Value types of the instruments' own parameters that no shared table holds.
// One object per role, built on first use; never changed after start-up.

#include "qxParameterType.h"

namespace Zel::Q2::SynthTypes {

// TestSynth "Level", AudioInputSynth "Thru" and "Level": -100..+12 dB
const qxParameterTypedB& levelTo12dB();
// AudioInputSynth "Pitch": -24..+24 semitones
const qxParameterTypeInt& audioInputPitch();
// AudioInputSynth "Fine": -100..+100 cents
const qxParameterTypeFloat& audioInputFine();
// AudioInputSynth "Polyphony": 1..8 voices
const qxParameterTypeInt& audioInputPolyphony();
// AudioInputSynth "Input"
const qxParameterTypeString& audioInputSource();
// AudioInputSynth "Mode"
const qxParameterTypeString& audioInputMode();
// AudioInputSynth "Hold": 0..500 ms, squared
const qxParameterTypeSquared& audioInputHold();
// AudioInputSynth "Sustain", "VelSens"; PhysicalModel "Formant", "Damping", "Inharmonic"
const qxParameterTypePercent& percent();
// TonewheelOrgan drawbars: settings 0..8
const qxParameterTypeInt& drawbar();
// TonewheelOrgan "Leakage"
const qxParameterTypePercent& leakage();
// TonewheelOrgan "KeyClick"
const qxParameterTypeOnOff& onOff();

} // namespace Zel::Q2::SynthTypes
