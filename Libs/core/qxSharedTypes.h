#pragma once
#include "qxParameterType.h"
#include "qxParameterTypeDelayTime.h"
#include "qxParameterTypeFilterOff.h"
#include "qxParameterTypeInstrument.h"
#include "qxParameterTypeLin_dB.h"
#include "qxParameterTypeReverbTime.h"

// Process-wide parameter value types that the modules' static parameter tables
// point at. Each accessor returns one object, built on first use and at the
// latest while the library loads, so a static table in any file may bind to
// it during its own static initialisation, whatever the link order. The
// objects are never changed after start-up: a module that shows a parameter
// differently points its own record at another object instead.
//
// Objects that share a text or range are still separate objects, one per role.
// Shared objects of classes that live above this library are defined beside
// those classes, in the same way:
// - LFO rate of the effects (0.01 to 10 Hz), LFO delay and fade (0 to 10 s)
//   and delay ratio: RateTypes::effectRate(), modulatorTime() and
//   delayRatio() in Q2EffectParameterTypes.h (engine);
// - envelope times to 100 s and to 30 s and the synced envelope time:
//   ModulationTypes::envelopeTimeTo100s(), envelopeTimeTo30s() and
//   syncedEnvelopeTime() in zelSharedModTypes.h (modulation);
// - LFO source mix and macro-knob display: with the patch's parameter table
//   (Q2PatchState.h). The macro-knob display is loaded with a destination
//   before it is shown, so each patch owns one per knob.

namespace Zel::Q2 {

// Types shared across the engine core: instance, patch, parts, synthesizer base, sampler part.
namespace EngineTypes {
// switches ("Mute", "Solo", "SendNOn", "BypassAllFX", "EcoMode", ...)
const qxParameterTypeOnOff& onOff();
// amounts 0 to 100 %
const qxParameterTypePercent& percent();
// LFO depths, sampler-filter offsets, envelope amounts
const qxParameterTypeFloat& bipolarPercent();
// "Mod1RandomDepth", "FilterKeytrack", ...
const qxParameterTypeFloat& randomDepth();
// "Octave", "PitchOctave"
const qxParameterTypeInt& octave();
// "Transpose", "Semitones"
const qxParameterTypeInt& semitones();
// "MasterFineTune", "FineTune"
const qxParameterTypeFloat& fineTune();
// "MasterVolume", "Level", "LevelTrim", "Gain", ...
const qxParameterTypedB& level();
// "Pan", "AmpPan"
const qxParameterTypePan& pan();
// "KeyLow", "KeyHigh", "KeyswitchStart", ...
const qxParameterTypeNote& key();
// "VelLow", "VelHigh"
const qxParameterTypeInt& velocity();
// "KeyLowFade", "VelHighFade", ...
const qxParameterTypeInt& keyVelocityFade();
// instance "MasterTranspose"
const qxParameterTypeInt& masterTranspose();
// instance "MaxPolyphony" (32 to 1024 voices)
const qxParameterTypeInt& polyphony();
// instance "Knob1DefaultCC" to "Knob6DefaultCC"
const qxParameterTypeInt& controllerNumber();
// instance "OctaveDisplay"
const qxParameterTypeString& middleCLabel();
// instance "MaxCPUUsage" and its CPU guard
const qxParameterTypeFloat& cpuLimit();
// patch "OutputBus"
const qxParameterTypeString& patchOutputBus();
// part "OutputBus"; the send-and-output stage
const qxParameterTypeString& partOutputBus();
// "Send1Level" to "Send4Level"
const qxParameterTypeLin_dB& sendLevel();
} // namespace EngineTypes

// The patch's own types.
namespace PatchTypes {
// "LiveTranspose"
const qxParameterTypeString& liveTranspose();
// "MaxPoly" (0 shows "Any")
const qxParameterTypeOff123& maxPoly();
// "Priority"
const qxParameterTypeString& priority();
// "MonoMode"
const qxParameterTypeString& monoMode();
// "GlideMode"
const qxParameterTypeString& glideMode();
// "GlideTime"
const qxParameterTypePower& glideTime();
// "Mod1Dest", "Mod2Dest"
const qxParameterTypeString& lfoDestination();
// "MasterTranspose"
const qxParameterTypeInt& transpose();
// "CurrentKeyswitch"
const qxParameterTypeInt& currentKeyswitch();
// "Edit1Display" to "Edit6Display"
const qxParameterTypeString& knobDisplayMode();
// "MuteGroup1Poly" to "MuteGroup8Poly"
const qxParameterTypeInt& muteGroupPolyphony();
// "AutomationChannel"
const qxParameterTypeString& automationChannel();
// "UiGroup"
const qxParameterTypeString& editorGroup();
// "AuxEffectPatch"
const qxParameterTypeString& auxEffectRouting();
// "SFFiltMode"
const qxParameterTypeString& samplerFilterMode();
} // namespace PatchTypes

// Types shared by the effect modules.
namespace EffectTypes {
// effect switches ("Sync", "Trigger", "On", ...)
const qxParameterTypeOnOff& onOff();
// mix, depth, drive and width amounts
const qxParameterTypePercent& percent();
// feedback, depth and shape amounts
const qxParameterTypeBiPercent& bipolarPercent();
// stereo widths
const qxParameterTypeFloat& width();
// channel and tap levels
const qxParameterTypedB& levelTo0dB();
// input, output and band levels
const qxParameterTypedB& levelTo12dB();
// "Output" gains
const qxParameterTypeCutBoost& outputGain();
// "LfoPhase", "SyncPhase", "Offset"
const qxParameterTypeFloat& phase();
// tap pans, "PanTrim"
const qxParameterTypePan& pan();
// "LowCut"
const qxParameterTypeExp& lowCut();
// "HighCut", "Damping"
const qxParameterTypeExp& highCut();
} // namespace EffectTypes

// Modulation types of the synthesizer base and the sampler part.
namespace ModulationTypes {
// synthesizer "MonoMode"
const qxParameterTypeString& monoNotePriority();
// synthesizer "KeyPoly"
const qxParameterTypeString& keyPolyphony();
// synthesizer "Mono", "Legato"
const qxParameterTypeString& offOn();
// synthesizer "MaxPoly"
const qxParameterTypeOff123& voiceLimit();
// synthesizer "Priority"
const qxParameterTypeString& priority();
// synthesizer "UnisonVoices"
const qxParameterTypeOff123& unisonVoices();
// synthesizer "UnisonDetune"
const qxParameterTypeSquared& unisonDetune();
// synthesizer "Cutoff"
const qxParameterTypeExp& filterCutoff();
// synthesizer "Overlap"
const qxParameterTypeExp& voiceFadeOut();
// synthesizer "Cents"
const qxParameterTypeBiSquared& fineTune();
// installed by the synthesizer base at run time
const qxParameterTypeFloat& invertedPercent();
// synthesizer "PitchKeytrack"
const qxParameterTypeFloat& pitchKeytrack();
// synthesizer "GlideMode"
const qxParameterTypeString& glideMode();
// synthesizer "FilterMode"
const qxParameterTypeString& filterMode();
// envelope levels and sustains
const qxParameterTypedB& envelopeLevel();
// "FiltVelSens", "AmpVelSens"
const qxParameterTypeSquared& velocitySensitivity();
// "FiltVelCurve", "AmpVelCurve"
const qxParameterTypeString& velocityCurve();
// installed in place of an LFO's rate type while synced
const qxParameterTypeString& syncedLfoRate();
// "Mod1Trig" to "Mod4Trig"
const qxParameterTypeString& lfoKeyTrigger();
} // namespace ModulationTypes

// Types of single modules.
namespace ModuleTypes {
// Vinyl "Freq"
const qxParameterTypeExp& vinylFrequency();
// Vinyl "Tone"
const qxParameterTypeExp& vinylTone();
// Vinyl "Hold", "Release"
const qxParameterTypeExp& vinylTimes();
// VintageBassline "Wave", "AccentDecay"
const qxParameterTypeBiPercent& basslineBipolar();
// VintageBassline "Sub", "Reso", "EnvMod", ...
const qxParameterTypePercent& basslinePercent();
// VintageBassline "Invert"
const qxParameterTypeOnOff& basslineSwitch();
// VintageBassline "Level"
const qxParameterTypedB& basslineLevel();
// VintageBassline "DriveType"
const qxParameterTypeString& basslineDriveType();
// VintageBassline "Glide"
const qxParameterTypeExp& basslineGlide();
// VintageBassline "Cutoff"
const qxParameterTypeExp& basslineCutoff();
// MultiChorus "Depth", "PreDelay"
const qxParameterTypeSquared& chorusDelay();
// MultiChorus "Mode"
const qxParameterTypeString& chorusVoices();
// MultiChorus "LfoWave"
const qxParameterTypeString& chorusLfoWave();
// RexPlayer "Latch", "Retrigger"
const qxParameterTypeOnOff& loopPlayerSwitch();
// LoopAutomator "Speed"
const qxParameterTypeString& automatorSpeed();
// LoopAutomator "ViewLane"
const qxParameterTypeInt& automatorLaneView();
// LoopAutomator "LaneMode1" to "LaneMode12"
const qxParameterTypeString& automatorLaneMode();
// LoopAutomator "LaneKey1" to "LaneKey12"
const qxParameterTypeString& automatorTriggerKey();
// LoopAutomator "EditTool"
const qxParameterTypeString& automatorEditTool();
// GraphicEQ band gains
const qxParameterTypeCutBoost& graphicEqBand();
// GraphicEQ "Output"
const qxParameterTypeCutBoost& graphicEqOutput();

// Option lists of the effect and instrument modules.
// TalkBox: type of "LfoRate" while "LfoSync" is on (16 options)
const qxParameterTypeString& talkBoxLfoRateSynced();
// MIDIVocoder "Modulator" (2 options)
const qxParameterTypeString& midiVocoderModulator();
// MIDIVocoder "Mode" (2 options)
const qxParameterTypeString& midiVocoderMode();
// PhrasePlayer "SwingMode" (4 options)
const qxParameterTypeString& phrasePlayerSwingMode();
// MidiTransformer "Input", "Output" (9 options)
const qxParameterTypeString& midiTransformerSource();
// BeatCutter "Speed" (4 options)
const qxParameterTypeString& beatCutterSpeed();
// BeatCutter "ScratchType" (9 options)
const qxParameterTypeString& beatCutterScratchType();
// VocalHarmonizer: type of "Delay1" to "Delay4" while its sync switch is on (21 options)
const qxParameterTypeString& vocalHarmonizerDelaySynced();
// VocalCords "Mono" (2 options)
const qxParameterTypeString& vocalCordsMono();
// PolyPhraseSeq "GrooveMode" (8 options)
const qxParameterTypeString& polyPhraseSeqGrooveMode();
// PolyPhraseSeq "Sync" (4 options)
const qxParameterTypeString& polyPhraseSeqSync();
// PolyPhraseSeq "FillMode1", "FillMode2", "FillMode3", "FillMode4", "FillMode5", "FillMode6", "FillMode7",
// "FillMode8", "FillMode9", "FillMode10", "FillMode11", "FillMode12" (3 options)
const qxParameterTypeString& polyPhraseSeqFillMode();
// PolyPhraseSeq "Grid" (13 options)
const qxParameterTypeString& polyPhraseSeqGrid();
// PolyPhraseSeq "Speed" (5 options)
const qxParameterTypeString& polyPhraseSeqSpeed();
// PolyPhraseSeq "NoteRange" (3 options)
const qxParameterTypeString& polyPhraseSeqNoteRange();
// PolyPhraseSeq "Scale" (25 options)
const qxParameterTypeString& polyPhraseSeqScale();
// PolyPhraseSeq "MaxNoteLength", "NoteRepeat" (9 options)
const qxParameterTypeString& polyPhraseSeqNoteLength();
// PolyPhraseSeq "NoteRepeatMode" (5 options)
const qxParameterTypeString& polyPhraseSeqNoteRepeatMode();
// PolyPhraseSeq "AccentuateMode" (6 options)
const qxParameterTypeString& polyPhraseSeqAccentuateMode();
// AlternationControl "FirstAlt" (9 options)
const qxParameterTypeString& alternationFirstAlt();
// AlternationControl "Reset" (2 options)
const qxParameterTypeString& alternationReset();
// AlternationControl "Dest" (2 options)
const qxParameterTypeString& alternationDest();
// GrainCloud "Direction" (4 options)
const qxParameterTypeString& grainCloudDirection();
// GrainCloud "PitchQuantize" (7 options)
const qxParameterTypeString& grainCloudPitchQuantize();
// Slicer "StepLength" (11 options)
const qxParameterTypeString& slicerStepLength();
// Slicer "Pattern" (20 options)
const qxParameterTypeString& slicerPattern();
// ElectricPianoModel "TremoloMode" (2 options)
const qxParameterTypeString& electricPianoTremoloMode();
// BasslineMKII "StartPhaseMode" (3 options)
const qxParameterTypeString& basslineMKIIStartPhaseMode();
// BasslineMKII "DriveType" (2 options)
const qxParameterTypeString& basslineMKIIDriveType();
// Vocoder "Modulator" (2 options)
const qxParameterTypeString& vocoderModulator();
// Vocoder "Mode" (2 options)
const qxParameterTypeString& vocoderMode();
// Stutter "IntervalLength" while synced (13 options)
const qxParameterTypeString& stutterIntervalLengthSynced();
// Stutter "NumSteps" (19 options)
const qxParameterTypeString& stutterNumSteps();
// TranceGate "FilterMode" (5 options)
const qxParameterTypeString& tranceGateFilterMode();
// TranceGate "Rate" (15 options)
const qxParameterTypeString& tranceGateRate();
// TranceGate "LfoSteps" (21 options)
const qxParameterTypeString& tranceGateLfoSteps();
// TranceGate: type of "Pattern" (32 options)
const qxParameterTypeString& tranceGatePattern();
// Maximizer "Knee" (2 options)
const qxParameterTypeString& maximizerKnee();
// FuzzWah "Order" (2 options)
const qxParameterTypeString& fuzzWahOrder();
// FuzzWah "FilterMode" (3 options)
const qxParameterTypeString& fuzzWahFilterMode();
// FuzzWah "ModMode" (2 options)
const qxParameterTypeString& fuzzWahModMode();
// Spectral: type of "Rate" while synced (11 options)
const qxParameterTypeString& spectralRateSynced();
// FilterGroup "SendNoteOn" (4 options)
const qxParameterTypeString& filterGroupSendNoteOn();
// FilterGroup "Condition1", "Condition2", "Condition3" (16 options)
const qxParameterTypeString& filterGroupCondition();
// FilterGroup: type of "Condition1", "Condition2", "Condition3" when its custom-controller choice is
// offered (17 options)
const qxParameterTypeString& filterGroupConditionCustomCC();
// FilterGroup "NoteOnVelocity" (2 options)
const qxParameterTypeString& filterGroupNoteOnVelocity();
// FilterGroup "BendRangeUp", "BendRangeDown" (26 options)
const qxParameterTypeString& filterGroupBendRange();
// SaturationFilter "FilterType" (2 options)
const qxParameterTypeString& saturationFilterType();
// SaturationFilter "FilterAlgorithm" (23 options)
const qxParameterTypeString& saturationFilterAlgorithm();
// SaturationFilter "DistortionMode" (6 options)
const qxParameterTypeString& saturationFilterDistortionMode();
// SurroundReverb "ERType" (16 options)
const qxParameterTypeString& surroundReverbErType();
// HalfTime "LoopLength" (15 options)
const qxParameterTypeString& halfTimeLoopLength();
// HalfTime "Mode" (3 options)
const qxParameterTypeString& halfTimeMode();
// HalfTime "FadeInTime", "FadeOutTime" (9 options)
const qxParameterTypeString& halfTimeFadeTime();
// KillEQ "Low", "Mid", "High" (2 options)
const qxParameterTypeString& killEqBandMode();
// Q2Patch "MidiBus" (9 options)
const qxParameterTypeString& patchMidiBus();

// Numeric types of the effect and instrument modules.
// AlternationControl "MinTime" (its free type; another type is set while synced)
const qxParameterTypeExp& alternationMinTime();
// AlternationControl "MaxTime" (its free type; another type is set while synced)
const qxParameterTypeExp& alternationMaxTime();
// AlternationControl "NumAlt"
const qxParameterTypeOff123& alternationNumAlt();
// AlternationControl "LoKey", "HiKey"
const qxParameterTypeNote& alternationKey();
// AlternationControl "SyncMinTime", "SyncMaxTime"
const qxParameterTypeOnOff& alternationSync();
// BasslineMKII "EnvMod"
const qxParameterTypeBiPercent& basslineMKIIEnvMod();
// BasslineMKII "Sub", "Fifth", "Reso", "AmpDecay", "FilterDecay", "PitchAttack", "Drive", "VeloToAmp",
// "VeloToFilter", "VeloToEQ"
const qxParameterTypePercent& basslineMKIIPercent();
// BasslineMKII "RetriggerEnv"
const qxParameterTypeOnOff& basslineMKIIRetrigger();
// BasslineMKII "Level"
const qxParameterTypedB& basslineMKIILevel();
// BasslineMKII "Glide"
const qxParameterTypeExp& basslineMKIIGlide();
// BasslineMKII "Cutoff"
const qxParameterTypeExp& basslineMKIICutoff();
// BasslineMKII "EQFreq"
const qxParameterTypeExp& basslineMKIIEqFreq();
// BasslineMKII "EQGain"
const qxParameterTypeFloat& basslineMKIIEqGain();
// BasslineMKII "HPFCutoff"
const qxParameterTypeExp& basslineMKIIHpfCutoff();
// BasslineMKII "PitchBendRange"
const qxParameterTypeInt& basslineMKIIPitchBendRange();
// BasslineMKII "EQEnv"
const qxParameterTypeEQEnv& basslineMKIIEqEnv();
// BasslineMKII "Attack"
const qxParameterTypeAttck& basslineMKIIAttack();
// BasslineMKII "Wave"
const qxParameterTypeWaveform& basslineMKIIWave();
// BeatCutter "Repeat", "Reorder", "Gate", "Scratch", "Freeze"
const qxParameterTypeSquared& beatCutterAmount();
// BeatCutter "Rate"
const qxParameterTypeFloat& beatCutterRate();
// BeatCutter "Sweep"
const qxParameterTypeFloat& beatCutterSweep();
// DiodeClip "InHP"
const qxParameterTypeFloat& diodeClipInHP();
// DiodeClip "OutHP"
const qxParameterTypeFloat& diodeClipOutHP();
// DiodeClip "OutLP"
const qxParameterTypeFloat& diodeClipOutLP();
// DiodeClip "Level"
const qxParameterTypedB& diodeClipLevel();
// DynamicDelay "Time" (its free type; another type is set while synced)
const qxParameterTypeDelayTime& dynamicDelayTime();
// ElectricPianoModel "PickupKeytrack", "VeloToLevel", "VeloToCharacter", "DecayKeytrack", "AttackVelo",
// "BellKey2Tune", "NoiseRand", "NoiseFreqKeytrack", "TremoloDepth"
const qxParameterTypePercent& electricPianoPercent();
// ElectricPianoModel "BellPUMix", "BellKeytrack"
const qxParameterTypeBiPercent& electricPianoBipolar();
// ElectricPianoModel "TremoloRate"
const qxParameterTypeExp& electricPianoTremoloRate();
// ElectricPianoModel "PickupOn", "BellOn", "NoiseOn", "TremoloOn", "TremoloSync"
const qxParameterTypeOnOff& electricPianoSwitch();
// ElectricPianoModel "BellTune"
const qxParameterTypeInt& electricPianoBellTune();
// ElectricPianoModel "Decay"
const qxParameterTypeSec& electricPianoDecay();
// ElectricPianoModel "Release"
const qxParameterTypeSec& electricPianoRelease();
// ElectricPianoModel "BellDecay"
const qxParameterTypeSec& electricPianoBellDecay();
// ElectricPianoModel "NoiseDecay"
const qxParameterTypeSec& electricPianoNoiseDecay();
// ElectricPianoModel "AttackMode"
const qxParameterTypeSec& electricPianoAttackMode();
// ElectricPianoModel "BellMix", "NoiseMix"
const qxParameterTypedB& electricPianoMix();
// ElectricPianoModel "NoiseAttack"
const qxParameterTypeInt& electricPianoNoiseAttack();
// ElectricPianoModel "Polyphony"
const qxParameterTypeInt& electricPianoPolyphony();
// ElectricPianoModel "NoiseFreq"
const qxParameterTypeExp& electricPianoNoiseFreq();
// ElectricPianoModel "PickupDistance"
const qxParameterTypeFloat& electricPianoPickupDistance();
// ElectricPianoModel "PickupHeight"
const qxParameterTypeFloat& electricPianoPickupHeight();
// ElectricPianoModel "PickupType"
const qxParameterPUMix& electricPianoPickupType();
// ElectricPianoModel "Attack"
const qxParameterAttack& electricPianoAttack();
// FMSynth "M1Fine", "M1Depth", "M1VelSens", "M2Fine", "M2Depth", "M2VelSens"
const qxParameterTypePercent& fmSynthPercent();
// FMSynth "M1Ratio", "M2Ratio"
const qxParameterTypeInt& fmSynthRatio();
// FilterGroup "CustomCC1", "CustomCC2", "CustomCC3"; also the type of a condition's range bounds for
// Velocity, ModWheel, Sustain Pedal, Soft Pedal and Custom CC
const qxParameterTypeInt& filterGroupController();
// FilterGroup: type of a condition's range bounds for Held Notes
const qxParameterTypeInt& filterGroupHeldNotes();
// FilterGroup: type of a condition's range bounds for Keyswitch
const qxParameterTypeInt& filterGroupKeyswitch();
// FilterGroup: type of a condition's range bounds for Legato Interval
const qxParameterTypeInt& filterGroupLegatoInterval();
// FilterGroup "HoldTimeToLevel", "HoldTimeToVelocity"; also the type of a condition's range bounds for
// Playing Speed
const qxParameterTypeExp& filterGroupHoldTime();
// FuzzWah "Drive"
const qxParameterTypeFloat& fuzzWahDrive();
// FuzzWah "Tone"
const qxParameterTypeExp& fuzzWahTone();
// FuzzWah "MinFreq", "MaxFreq"
const qxParameterTypeExp& fuzzWahFrequency();
// GrainCloud "Pitch"
const qxParameterTypeFloat& grainCloudPitch();
// GrainCloud "RandomPitch"
const qxParameterTypeSquared& grainCloudRandomPitch();
// GrainCloud "Delay", "FeedbackDelay"
const qxParameterTypeSquared& grainCloudDelay();
// GrainCloud "RandomDelay", "AltDelay"
const qxParameterTypeSquared& grainCloudRandomDelay();
// HalfTime "Smooth"
const qxParameterTypeExp& halfTimeSmooth();
// HalfTime "LPF" ("Off" at 1)
const qxParameterTypeFilterLP_withOff& halfTimeLpf();
// HalfTime "HPF" ("Off" at 0)
const qxParameterTypeFilterHP_withOff& halfTimeHpf();
// KillEQ "LowFreq"
const qxParameterTypeExp& killEqLowFreq();
// KillEQ "HighFreq"
const qxParameterTypeExp& killEqHighFreq();
// MIDIVocoder "Bands"
const qxParameterTypeInt& midiVocoderBands();
// MIDIVocoder "LowBand"
const qxParameterTypeExp& midiVocoderLowBand();
// MIDIVocoder "HighBand"
const qxParameterTypeExp& midiVocoderHighBand();
// MIDIVocoder "Formant"
const qxParameterTypeFloat& midiVocoderFormant();
// Maximizer "Threshold"
const qxParameterTypeFloat& maximizerThreshold();
// Maximizer "Ceiling"
const qxParameterTypeFloat& maximizerCeiling();
// Maximizer "LookAhead"
const qxParameterTypeSquared& maximizerLookAhead();
// Maximizer "Release"
const qxParameterTypeExp& maximizerRelease();
// Maximizer "LowMono"
const qxParameterTypeExp& maximizerLowMono();
// MidiTransformer "Smooth"
const qxParameterTypeSquared& midiTransformerSmooth();
// PhrasePlayer "Latch", "Polyphonic"
const qxParameterTypeOnOff& phrasePlayerSwitch();
// PhrasePlayer "CurPhrase"
const qxParameterTypeInt& phrasePlayerCurPhrase();
// PhrasePlayer "SwingDepth"
const qxParameterTypePercent& phrasePlayerSwingDepth();
// PolyPhraseSeq "Active", "Latch", "RandParamReorder", "RandParamLev", "RandParamFilter", "RandParamDecay",
// "RandParamPan"
const qxParameterTypeOnOff& polyPhraseSeqSwitch();
// PolyPhraseSeq "GrooveDepth", "HumanizeVelo", "HumanizeTime", "RandDepth", "NoteRepeatModeDepth",
// "Accentuate"
const qxParameterTypePercent& polyPhraseSeqPercent();
// PolyPhraseSeq "VeloOffset", "Dynamics"
const qxParameterTypeBiPercent& polyPhraseSeqBipolar();
// Q2Patch "Level", "AuxMasterSend"
const qxParameterTypedB& patchLevel();
// Q2Patch "MidiChannel"
const qxParameterTypeOff123& patchMidiChannel();
// Q2Patch "BendRangeUp", "BendRangeDown"
const qxParameterTypeInt& patchBendRange();
// SaturationFilter "DistortionGain"
const qxParameterTypeFloat& saturationFilterDistortionGain();
// SaturationFilter "CutoffFrequency"
const qxParameterTypeExp& saturationFilterCutoff();
// SaturationFilter "ResonanceFactor"
const qxParameterTypeExp& saturationFilterResonance();
// Scratcher "Level"
const qxParameterTypedB& scratcherLevel();
// Scratcher "Start", "VelPitch"
const qxParameterTypePercent& scratcherPercent();
// Scratcher "Speed"
const qxParameterTypeExp& scratcherSpeed();
// Scratcher "Pitch"
const qxParameterTypeFloat& scratcherPitch();
// Spectral "Attack", "Release", "Rate" (the free type of "Rate")
const qxParameterTypeExp& spectralTime();
// StereoReverb "PreDelay"
const qxParameterTypeSquared& stereoReverbPreDelay();
// Stutter "Decay"
const qxParameterTypeExp& stutterDecay();
// Stutter "FreezeVol"
const qxParameterTypeFloat& stutterFreezeVolume();
// Stutter: type of "IntervalLength" while not synced
const qxParameterTypeSquared& stutterIntervalLength();
// SurroundReverb "PreDelay"
const qxParameterTypeSquared& surroundReverbPreDelay();
// SurroundReverb "ReverbDelay"
const qxParameterTypeSquared& surroundReverbReverbDelay();
// SurroundReverb "RTFreqLow"
const qxParameterTypeExp& surroundReverbRtFreqLow();
// SurroundReverb "RTFreqHigh"
const qxParameterTypeExp& surroundReverbRtFreqHigh();
// SurroundReverb "RTimeMain"
const qxParameterTypeW5RevT& surroundReverbRtMain();
// SympatheticResonance "Minus24", "Minus19", "Minus12", "Minus7", "Minus5", "Dummy", "Plus5", "Plus7",
// "Plus12", "Plus19"
const qxParameterTypedB& sympatheticResonanceLevel();
// TalkBox "EnvThresh"
const qxParameterTypeFloat& talkBoxEnvThreshold();
// TalkBox "EnvAttack", "EnvRelease"
const qxParameterTypeExp& talkBoxEnvTime();
// VocalCords "Octave"
const qxParameterTypeInt& vocalCordsOctave();
// VocalCords "Scoop", "Jitter", "VibDepth", "VibAT", "Bright", "VelBright", "VelLevel", "Breath", "Buzz"
const qxParameterTypePercent& vocalCordsPercent();
// VocalCords "KeyBright", "Nose", "Body"
const qxParameterTypeBiPercent& vocalCordsBipolar();
// VocalCords "VibRate"
const qxParameterTypeExp& vocalCordsVibRate();
// VocalHarmonizer "EQHigh", "EQMid", "EQLow"
const qxParameterTypeFloat& vocalHarmonizerEqGain();
// VocalHarmonizer "EQHighF"
const qxParameterTypeFloat& vocalHarmonizerEqHighFreq();
// VocalHarmonizer "EQMidF"
const qxParameterTypeFloat& vocalHarmonizerEqMidFreq();
// VocalHarmonizer "EQLowF"
const qxParameterTypeFloat& vocalHarmonizerEqLowFreq();
// Vocoder "Bands"
const qxParameterTypeInt& vocoderBands();
// Vocoder "LowBand"
const qxParameterTypeExp& vocoderLowBand();
// Vocoder "HighBand"
const qxParameterTypeExp& vocoderHighBand();
// Vocoder "Formant"
const qxParameterTypeFloat& vocoderFormant();
} // namespace ModuleTypes

} // namespace Zel::Q2
