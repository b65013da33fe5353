/*
 * Describes the Stretcher's parameters and properties. StretcherTypes defines the display types
 * with their ranges, units and formats. table() returns the row array, which is built on the first
 * call. Each row pairs an id from StretcherParameters with a name, a default as a normalised
 * value, a label and a type. The rows with no type (ContentInfo, Content, ViewData and the two
 * curves) are carried through setProperty and getProperty.
 */
#include "Stretcher.h"

#include "zelEnvelopeTime.h"
#include "qxSharedTypesBuild.h"
#include "zelFourCC.h"

namespace Zel::Q2 {

namespace StretcherTypes {
// A type can be shared by many rows; percent serves eleven of them.
ZEL_SHARED_TYPE(qxParameterTypeInt, pitch, "%+d", "semi", -24, 48, 12)
ZEL_SHARED_TYPE(qxParameterTypeFloat, fine, "%+.0f", "cent", -100.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeInt, bendRange, "%d", "semi", 0, 12, 1)
ZEL_SHARED_TYPE(qxParameterTypeInt, polyphony, "%d", "voices", 1, 15, 1)
ZEL_SHARED_TYPE(qxParameterTypeString, mode, "Polyphonic|Monophonic|Vocoder|Cyclic|Varispeed")
ZEL_SHARED_TYPE(qxParameterTypeOnOff, onOff, "%d", nullptr, 0, 1, 1)
ZEL_SHARED_TYPE(qxParameterTypePercent, percent, "%.0f", "%", 0.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, speed, "%.1f", "%", 0.0f, 200.0f)
ZEL_SHARED_TYPE(qxParameterTypeSquared, grainSize, "%.2f", "ms", 1.0f, 97.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, formant, "%+.2f", nullptr, -12.0f, 12.0f)
ZEL_SHARED_TYPE(qxParameterTypeBiPercent, bipolarPercent, "%+.0f", "%", -100.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, filterMode, "LP|BP|HP|EQ")
ZEL_SHARED_TYPE(qxParameterTypeExp, cutoff, 20.0f, 40000.0f, "Hz", "%.1f")
ZEL_SHARED_TYPE(qxParameterTypeSquared, hold, "%.0f", "ms", 0.0f, 500.0f)
ZEL_SHARED_TYPE(qxParameterTypedB, level, "%+.1f", "dB", -100.0f, 12.0f, "-Inf")
ZEL_SHARED_TYPE(qxParameterTypeString, keyPan, "0|1|2|3|4|5|6|7|8|9|10|Alt|Rnd")
ZEL_SHARED_TYPE(qxParameterTypeString, playMode, "One-Shot|Looped")
ZEL_SHARED_TYPE(qxParameterTypeString, userMode, "Solo/Vocals|Mix/Chords|Drum/Perc|Vocodize|Lo-Fi|Sampler")
ZEL_SHARED_TYPE(qxParameterTypeFloat, tempo, "%.2f", "bpm", 0.0f, 1000.0f)
} // namespace StretcherTypes

const qxParameterDescriptor* Stretcher::table()
{
    using namespace StretcherParameters;
    namespace T = StretcherTypes;
    // The rows with this kind, ContentInfo and Content, carry text rather than a number.
    constexpr int32_t text = int32_t(zel::fourCC("text"));
    // Envelope times all run on the 100 s curve, so they show it too.
    const qxParameterType* time = &Q2EnvelopeTime::upTo100s();
    // Defaults are normalised. Tempo's 0.12 over the 0..1000 bpm range is 120 bpm, the same
    // scaling loadContent uses when it sets tempo times 0.001. LoopMode reads as One-Shot below
    // 0.5 and as Looped from 0.5, because loadContent tests it with stepsOf over one step.
    static const qxParameterDescriptor rows[Count] = {
        {Pitch, "Pitch", 0, 0.5f, "Pitch", &T::pitch(), nullptr, 0},
        {Fine, "Fine", 0, 0.5f, "Fine", &T::fine(), nullptr, 0},
        {BendRange, "BendRange", 0, 1.0f, "Pitch Bend Range", &T::bendRange(), nullptr, 0},
        {Polyphony, "Polyphony", 0, 0.0f, "Polyphony", &T::polyphony(), nullptr, 0},
        {Mode, "Mode", 0, 0.0f, "Mode", &T::mode(), nullptr, 0},
        {TempoSync, "TempoSync", 0, 1.0f, "Tempo Sync", &T::onOff(), nullptr, 0},
        {SelfSync, "SelfSync", 0, 0.0f, "Self Sync", &T::onOff(), nullptr, 0},
        {GrooveDepth, "GrooveDepth", 0, 1.0f, "Groove Depth", &T::percent(), nullptr, 0},
        {Speed, "Speed", 0, 0.5f, "Speed", &T::speed(), nullptr, 0},
        {Window, "Window", 0, 0.67f, "Grain Size", &T::grainSize(), nullptr, 0},
        {Transients, "Transients", 0, 0.75f, "Keep Transients", &T::percent(), nullptr, 0},
        {Random, "Random", 0, 0.0f, "Random", &T::percent(), nullptr, 0},
        {Formant, "Formant", 0, 0.5f, "Formant", &T::formant(), nullptr, 0},
        {KeyFormant, "KeyFormant", 0, 1.0f, "Formant Keyscale", &T::bipolarPercent(), nullptr, 0},
        {Start, "Start", 0, 0.0f, "Start", &T::percent(), nullptr, 0},
        {FiltOn, "FiltOn", 0, 1.0f, "Filter", &T::onOff(), nullptr, 0},
        {FiltMode, "FiltMode", 0, 0.0f, "Filter Mode", &T::filterMode(), nullptr, 2},
        {Cutoff, "Cutoff", 0, 1.0f, "Cutoff", &T::cutoff(), nullptr, 0},
        {Reso, "Reso", 0, 0.1f, "Resonance", &T::percent(), nullptr, 0},
        {FiltAttack, "FiltAttack", 0, 0.0f, "Filter Attack", time, nullptr, 0},
        {FiltHold, "FiltHold", 0, 0.0f, "Filter Hold", &T::hold(), nullptr, 0},
        {FiltDecay, "FiltDecay", 0, 0.5f, "Filter Decay", time, nullptr, 0},
        {FiltSustain, "FiltSustain", 0, 0.0f, "Filter Sustain", &T::percent(), nullptr, 0},
        {FiltRelease, "FiltRelease", 0, 0.5f, "Filter Release", time, nullptr, 0},
        {FiltEnvDepth, "FiltEnvDepth", 0, 0.5f, "Filter Env Depth", &T::bipolarPercent(), nullptr, 0},
        {FiltEnvVel, "FiltEnvVel", 0, 0.0f, "Filter Env Vel Sens", &T::percent(), nullptr, 0},
        {FiltKey, "FiltKey", 0, 1.0f, "Filter Keytrack", &T::percent(), nullptr, 0},
        {Attack, "Attack", 0, 0.0f, "Attack", time, nullptr, 0},
        {Hold, "Hold", 0, 0.0f, "Hold", &T::hold(), nullptr, 0},
        {Decay, "Decay", 0, 0.5f, "Decay", time, nullptr, 0},
        {Sustain, "Sustain", 0, 1.0f, "Sustain", &T::percent(), nullptr, 0},
        {Release, "Release", 0, 0.1f, "Release", time, nullptr, 0},
        {Level, "Level", 0, 0.5f, "Level", &T::level(), nullptr, 0},
        {VelSens, "VelSens", 0, 0.5f, "Vel Sens", &T::percent(), nullptr, 0},
        {KeyPan, "KeyPan", 0, 0.0f, "Key Pan", &T::keyPan(), nullptr, 0},
        {Test, "Test", 0, 0.0f, "Test", &T::percent(), nullptr, 0},
        {ContentInfo, "ContentInfo", text, 0.0f, nullptr, nullptr, nullptr, 0},
        {Content, "Content", text, 0.0f, nullptr, nullptr, nullptr, 0},
        {ViewData, "ViewData", 0, 0.0f, nullptr, nullptr, nullptr, 0},
        {LevelCurve, "LevelCurve", 0, 0.0f, nullptr, nullptr, nullptr, 0},
        {PanCurve, "PanCurve", 0, 0.0f, nullptr, nullptr, nullptr, 0},
        {LoopMode, "LoopMode", 0, 0.0f, "Play Mode", &T::playMode(), nullptr, 0},
        {UserMode, "UserMode", 0, 0.2f, "Mode", &T::userMode(), nullptr, 3},
        {Tempo, "Tempo", 0, 0.12f, "Tempo", &T::tempo(), nullptr, 3},
    };
    // Every call returns the same array of Count rows.
    return rows;
}

} // namespace Zel::Q2
