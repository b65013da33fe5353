/*
 * Builds the program's shared parameter type objects, one accessor per object, grouped by
 * namespace into engine, patch, effect, modulation and module sets. Each ZEL_SHARED_TYPE line
 * expands to a function holding a function-local static built from the remaining arguments, plus a
 * variable in an unnamed namespace that calls that function while this file is statically
 * initialised. Callers go through the accessor rather than a global, so a static initialiser in
 * another file that runs first still gets a built object. The objects are const and live until
 * static destruction, so returned references may be kept.
 */
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"

namespace Zel::Q2::EngineTypes {
// The arguments after the name go unchanged to the type's constructor, so their count and order
// follow that constructor; the qxParameterTypeExp lines below start with numbers, unlike the lines
// here that start with a string. Load-time variables in one file are initialised in the order
// written, so the objects are built top to bottom unless another file's initialiser asks for one
// sooner. C++ makes the first initialisation of a function-local static thread-safe, so two
// threads reaching an accessor at once still build one object.
ZEL_SHARED_TYPE(qxParameterTypeOnOff, onOff, "%d", nullptr, 0, 1, 1)
ZEL_SHARED_TYPE(qxParameterTypePercent, percent, "%.0f", "%", 0.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, bipolarPercent, "%+.0f", "%", -100.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, randomDepth, "%.0f", "%", 0.0f, 200.0f)
ZEL_SHARED_TYPE(qxParameterTypeInt, octave, "%+d", "oct", -4, 8, 1)
ZEL_SHARED_TYPE(qxParameterTypeInt, semitones, "%+d", "semi", -12, 24, 12)
ZEL_SHARED_TYPE(qxParameterTypeFloat, fineTune, "%+.1f", "cents", -100.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypedB, level, "%+.1f", "dB", -100.0f, 12.0f, "-Inf")
ZEL_SHARED_TYPE(qxParameterTypePan, pan, "LCR", nullptr, 0.0f, 200.0f)
ZEL_SHARED_TYPE(qxParameterTypeNote, key, "%s%d", nullptr, 0, 127, 10)
ZEL_SHARED_TYPE(qxParameterTypeInt, velocity, "%d", nullptr, 1, 126, 10)
ZEL_SHARED_TYPE(qxParameterTypeInt, keyVelocityFade, "%d", nullptr, 0, 127, 10)
ZEL_SHARED_TYPE(qxParameterTypeInt, masterTranspose, "%+d", "semi", -24, 48, 12)
ZEL_SHARED_TYPE(qxParameterTypeInt, polyphony, "%d", nullptr, 32, 992, 10)
ZEL_SHARED_TYPE(qxParameterTypeInt, controllerNumber, "%d", nullptr, 0, 119, 10)
ZEL_SHARED_TYPE(qxParameterTypeString, middleCLabel, "60|C3|C4")
ZEL_SHARED_TYPE(qxParameterTypeFloat, cpuLimit, "%.0f", "%", 20.0f, 90.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, patchOutputBus,
                "None|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|Out 12|Out 13|Out 14|"
                "Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|Out 23|Out 24|Out 25|Out 26|Out 27|"
                "Out 28|Out 29|Out 30|Out 31|Out 32")
ZEL_SHARED_TYPE(qxParameterTypeString, partOutputBus,
                "Patch|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|Out 12|Out 13|Out 14|"
                "Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|Out 23|Out 24|Out 25|Out 26|Out 27|"
                "Out 28|Out 29|Out 30|Out 31|Out 32")
ZEL_SHARED_TYPE(qxParameterTypeLin_dB, sendLevel, "%+.1f", "dB", -100.0f, 0.0f, "-Inf")
} // namespace Zel::Q2::EngineTypes

namespace Zel::Q2::PatchTypes {
// Adjacent string literals are joined into one literal at compile time, so this type receives a
// single string. The end of one line and the start of the next run together with nothing in
// between. Any character needed between the last entry of a line and the first entry of the next
// must therefore sit inside one of the literals, as each line here does by ending on '|'.
ZEL_SHARED_TYPE(qxParameterTypeString, liveTranspose,
                "-12  (C)|-11  (C#)|-10  (D)|-9  (D#)|-8  (E#)|-7  (F)|-6  (F#)|-5  (G)|-4  (G#)|-3  (A)|"
                "-2  (A#)|-1  (B)|0  (C)|+1  (C#)|+2  (D)|+3  (D#)|+4  (E#)|+5  (F)|+6  (F#)|+7  (G)|+8  (G#)|"
                "+9  (A)|+10  (A#)|+11  (B)|+12  (C)")
ZEL_SHARED_TYPE(qxParameterTypeOff123, maxPoly, "Any", nullptr, 0, 256, 10)
ZEL_SHARED_TYPE(qxParameterTypeString, priority, "Low|Normal|High")
ZEL_SHARED_TYPE(qxParameterTypeString, monoMode, "-|Poly|Mono")
ZEL_SHARED_TYPE(qxParameterTypeString, glideMode, "-|Off|Legato|On")
ZEL_SHARED_TYPE(qxParameterTypePower, glideTime, "%.0f", "%", 0.0f, 1000.0f, 3.321928f)
ZEL_SHARED_TYPE(qxParameterTypeString, lfoDestination, "-|Pitch|Cutoff|Reso|Amp|Pan")
ZEL_SHARED_TYPE(qxParameterTypeInt, transpose, "%+d", "semi", -24, 48, 12)
ZEL_SHARED_TYPE(qxParameterTypeInt, currentKeyswitch, "%+d", nullptr, -1, 32, 10)
ZEL_SHARED_TYPE(qxParameterTypeString, knobDisplayMode, "Value|Percent|Bipolar")
ZEL_SHARED_TYPE(qxParameterTypeInt, muteGroupPolyphony, "%d", nullptr, 1, 31, 10)
ZEL_SHARED_TYPE(qxParameterTypeString, automationChannel, "-|A|B|C|D|E|F|G|H|I|J|K|L|M|N|O|P")
ZEL_SHARED_TYPE(qxParameterTypeString, editorGroup, "A|B|C|D|E|F|G|H")
ZEL_SHARED_TYPE(qxParameterTypeString, auxEffectRouting, "-|Master|Send 1|Send 2|Send 3|Send 4")
ZEL_SHARED_TYPE(qxParameterTypeString, samplerFilterMode,
                "OFF|LP24|LP12|LP6|BP24|BP12|HP24|HP12|HQ LP24|HQ LP18|HQ LP12|HQ LP6|HQ BP24|HQ BP12|HQ HP24|"
                "HQ HP18|HQ HP12|HQ HP6|HQ BR24|HQ BR12|ECO LP6|Multiple")
} // namespace Zel::Q2::PatchTypes

namespace Zel::Q2::EffectTypes {
// The names reused from EngineTypes (onOff, percent, pan and others) are separate functions with
// separate static objects. Each named namespace holds its own unnamed namespace, so the load-time
// variables do not clash either. Because of this, EngineTypes::onOff() and EffectTypes::onOff()
// return different addresses even with equal arguments. A shared name does not mean a shared type:
// bipolarPercent here is a qxParameterTypeBiPercent, while the engine one is a
// qxParameterTypeFloat.
ZEL_SHARED_TYPE(qxParameterTypeOnOff, onOff, "%d", nullptr, 0, 1, 1)
ZEL_SHARED_TYPE(qxParameterTypePercent, percent, "%.0f", "%", 0.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeBiPercent, bipolarPercent, "%+.0f", "%", -100.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, width, "%.0f", "%", 0.0f, 200.0f)
ZEL_SHARED_TYPE(qxParameterTypedB, levelTo0dB, "%+.1f", "dB", -100.0f, 0.0f, "-Inf")
ZEL_SHARED_TYPE(qxParameterTypedB, levelTo12dB, "%+.1f", "dB", -100.0f, 12.0f, "-Inf")
ZEL_SHARED_TYPE(qxParameterTypeCutBoost, outputGain, "%+.1f", "dB", -20.0f, 20.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, phase, "%+.0f", "deg", -180.0f, 180.0f)
ZEL_SHARED_TYPE(qxParameterTypePan, pan, "LCR", nullptr, 0.0f, 200.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, lowCut, 20.0f, 1000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, highCut, 1000.0f, 20000.0f, "Hz", nullptr)
} // namespace Zel::Q2::EffectTypes

namespace Zel::Q2::ModulationTypes {
// priority repeats the PatchTypes arguments but is its own object, so the two compare unequal by
// address. glideMode here is built from different text than the PatchTypes one.
ZEL_SHARED_TYPE(qxParameterTypeString, monoNotePriority, "Last|First|Lowest|Highest")
ZEL_SHARED_TYPE(qxParameterTypeString, keyPolyphony, "Any|1|2|3|4")
ZEL_SHARED_TYPE(qxParameterTypeString, offOn, "Off|On")
ZEL_SHARED_TYPE(qxParameterTypeOff123, voiceLimit, "Any", nullptr, 0, 256, 10)
ZEL_SHARED_TYPE(qxParameterTypeString, priority, "Low|Normal|High")
ZEL_SHARED_TYPE(qxParameterTypeOff123, unisonVoices, "Off", nullptr, 0, 8, 1)
ZEL_SHARED_TYPE(qxParameterTypeSquared, unisonDetune, "%.1f", "cents", 0.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, filterCutoff, 20.0f, 40000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, voiceFadeOut, 0.001f, 1.0f, "s", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeBiSquared, fineTune, "%+.1f", "cents", -100.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, invertedPercent, "%.0f", "%", 100.0f, -100.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, pitchKeytrack, "%.2f", "%", -100.0f, 300.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, glideMode, "Off|Legato|On")
ZEL_SHARED_TYPE(qxParameterTypeString, filterMode, "OFF|LP24|LP18|LP12|LP6|BP24|BP12|HP24|HP12|EQ")
ZEL_SHARED_TYPE(qxParameterTypedB, envelopeLevel, "%+.1f", "dB", -100.0f, 0.0f, "-Inf")
ZEL_SHARED_TYPE(qxParameterTypeSquared, velocitySensitivity, "%.1f", "dB", 0.0f, 96.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, velocityCurve, "Inverse|Linear|Normal|Squared|Cubed|dB")
ZEL_SHARED_TYPE(qxParameterTypeString, syncedLfoRate, "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16")
ZEL_SHARED_TYPE(qxParameterTypeString, lfoKeyTrigger, "Off|1st|On")
} // namespace Zel::Q2::ModulationTypes

namespace Zel::Q2::ModuleTypes {
// Each accessor is a non-inline function with external linkage. A name can therefore be defined
// only once per namespace in the whole program, and repeating one of these lines in another file
// would fail at link time.
ZEL_SHARED_TYPE(qxParameterTypeExp, vinylFrequency, 50.0f, 5000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, vinylTone, 3500.0f, 14000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, vinylTimes, 0.01f, 10.0f, "s", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeBiPercent, basslineBipolar, "%+.0f", "%", -100.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypePercent, basslinePercent, "%.0f", "%", 0.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeOnOff, basslineSwitch, "%d", nullptr, 0, 1, 1)
ZEL_SHARED_TYPE(qxParameterTypedB, basslineLevel, "%+.1f", "dB", -100.0f, 6.0f, "-Inf")
ZEL_SHARED_TYPE(qxParameterTypeString, basslineDriveType, "Full|Bright")
ZEL_SHARED_TYPE(qxParameterTypeExp, basslineGlide, 0.01f, 2.0f, "s", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, basslineCutoff, 20.0f, 20000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeSquared, chorusDelay, "%.2f", "ms", 0.0f, 24.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, chorusVoices, "3|4|6")
ZEL_SHARED_TYPE(qxParameterTypeString, chorusLfoWave, "Tri|Sine")
ZEL_SHARED_TYPE(qxParameterTypeOnOff, loopPlayerSwitch, "%d", nullptr, 0, 1, 1)
ZEL_SHARED_TYPE(qxParameterTypeString, automatorSpeed, "1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note")
ZEL_SHARED_TYPE(qxParameterTypeInt, automatorLaneView, "%d", nullptr, 0, 8, 1)
ZEL_SHARED_TYPE(qxParameterTypeString, automatorLaneMode, "Constnt|Key Held|Key Trig")
ZEL_SHARED_TYPE(qxParameterTypeString, automatorTriggerKey, "C-1|C#-1|D-1|D#-1|E-1|F-1|F#-1|G-1|G#-1|A-1|A#-1|B-1")
ZEL_SHARED_TYPE(qxParameterTypeString, automatorEditTool, "Smart Tool|Select Tool|Delete Tool")
ZEL_SHARED_TYPE(qxParameterTypeCutBoost, graphicEqBand, "%+.1f", "dB", -12.0f, 12.0f)
ZEL_SHARED_TYPE(qxParameterTypeCutBoost, graphicEqOutput, "%+.1f", "dB", -20.0f, 20.0f)
} // namespace Zel::Q2::ModuleTypes
