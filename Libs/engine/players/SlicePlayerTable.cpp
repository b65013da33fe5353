/*
 * Defines the display types of the slice player's parameters and the static descriptor table that
 * gives each parameter id its name, label, default and type. Each ZEL_SHARED_TYPE line names a
 * type with its format, unit and range, and table refers to these types from its rows. The row
 * array is built once and every call returns the same pointer.
 */
#include "SlicePlayer.h"

#include "qxSharedTypesBuild.h"
#include "zelEnvelopeTime.h"
#include "zelFourCC.h"

namespace Zel::Q2 {

namespace SlicePlayerTypes {
// Each line gives a type its printf format, unit and range. The string types list their choices
// separated by '|', and the exponential cutoff type takes its range before its unit and format.
ZEL_SHARED_TYPE(qxParameterTypeInt, pitch, "%+d", "semi", -24, 48, 12)
ZEL_SHARED_TYPE(qxParameterTypeFloat, fine, "%+.0f", "cent", -100.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeInt, bendRange, "%d", "semi", 0, 12, 1)
ZEL_SHARED_TYPE(qxParameterTypeBiSquared, pitchEnvDepth, "%+.2f", "semi", -60.0f, 60.0f)
ZEL_SHARED_TYPE(qxParameterTypeInt, polyphony, "%d", "voices", 1, 15, 1)
ZEL_SHARED_TYPE(qxParameterTypePercent, percent, "%.0f", "%", 0.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, length, "%.0f", "%", 67.0f, 133.0f)
ZEL_SHARED_TYPE(qxParameterTypeOnOff, onOff, "%d", nullptr, 0, 1, 1)
ZEL_SHARED_TYPE(qxParameterTypeString, filterMode, "LP|BP|HP|EQ")
ZEL_SHARED_TYPE(qxParameterTypeExp, cutoff, 20.0f, 40000.0f, "Hz", "%.1f")
ZEL_SHARED_TYPE(qxParameterTypeSquared, filterAttack, "%.1f", "ms", 0.0f, 500.0f)
ZEL_SHARED_TYPE(qxParameterTypeSquared, hold, "%.0f", "ms", 0.0f, 500.0f)
ZEL_SHARED_TYPE(qxParameterTypeBiPercent, bipolarPercent, "%+.0f", "%", -100.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypedB, level, "%+.1f", "dB", -100.0f, 12.0f, "-Inf")
ZEL_SHARED_TYPE(qxParameterTypeString, snap, "Off|4|8|16|32")
ZEL_SHARED_TYPE(qxParameterTypeFloat, tempo, "%.2f", "bpm", 0.0f, 1000.0f)
} // namespace SlicePlayerTypes

// The OriginalTempo default of 0.12 matches the 0.001 scaling that loadContent uses with the
// 0..1000 bpm type, which gives 120 bpm. The Extension default of 1.0 makes
// SlicePlayerVoice::start compute h = 2 * 1.0 - 1 = 1, the longest tail.
const qxParameterDescriptor* SlicePlayer::table()
{
    using namespace SlicePlayerParameters;
    namespace T = SlicePlayerTypes;
    // Text rows carry the fourCC 'text' in the third field and have no display type or label.
    constexpr int32_t text = int32_t(zel::fourCC("text"));
    // Decay and Release run on the 100 s curve, so they show it too.
    const qxParameterType* time = &Q2EnvelopeTime::upTo100s();
    // The static array is initialized only on the first call, so time is read just that once.
    // There is one row for each parameter up to Count, and Attack and Hold share the 0..500 ms
    // hold type.
    static const qxParameterDescriptor rows[Count] = {
        {Pitch, "Pitch", 0, 0.5f, "Pitch", &T::pitch(), nullptr, 0},
        {Fine, "Fine", 0, 0.5f, "Fine Tune", &T::fine(), nullptr, 0},
        {BendRange, "BendRange", 0, 1.0f, "Pitch Bend Range", &T::bendRange(), nullptr, 0},
        {PitchEnvDepth, "PitchEnvDepth", 0, 0.5f, "Pitch Env Depth", &T::pitchEnvDepth(), nullptr, 0},
        {Polyphony, "Polyphony", 0, 0.5f, "Polyphony", &T::polyphony(), nullptr, 0},
        {Start, "Start", 0, 0.0f, "Start", &T::percent(), nullptr, 0},
        {Extension, "Extension", 0, 1.0f, "Length", &T::length(), nullptr, 0},
        {FiltOn, "FiltOn", 0, 1.0f, "Filter", &T::onOff(), nullptr, 0},
        {FiltMode, "FiltMode", 0, 0.0f, "Filter Mode", &T::filterMode(), nullptr, 2},
        {Cutoff, "Cutoff", 0, 1.0f, "Cutoff", &T::cutoff(), nullptr, 0},
        {Reso, "Reso", 0, 0.2f, "Reso", &T::percent(), nullptr, 0},
        {FiltAttack, "FiltAttack", 0, 0.0f, "Filter Attack", &T::filterAttack(), nullptr, 0},
        {FiltHold, "FiltHold", 0, 0.0f, "Filter Hold", &T::hold(), nullptr, 0},
        {FiltDecay, "FiltDecay", 0, 0.25f, "Filter Decay", time, nullptr, 0},
        {FiltSustain, "FiltSustain", 0, 0.0f, "Filter Sustain", &T::percent(), nullptr, 0},
        {FiltRelease, "FiltRelease", 0, 0.25f, "Filter Release", time, nullptr, 0},
        {FiltEnvDepth, "FiltEnvDepth", 0, 0.5f, "Filter Env Depth", &T::bipolarPercent(), nullptr, 0},
        {FiltEnvVel, "FiltEnvVel", 0, 0.0f, "Filter Env Vel Sens", &T::percent(), nullptr, 0},
        {Attack, "Attack", 0, 0.03f, "Attack", &T::hold(), nullptr, 0},
        {Hold, "Hold", 0, 0.1f, "Hold", &T::hold(), nullptr, 0},
        {Decay, "Decay", 0, 1.0f, "Decay", time, nullptr, 0},
        {Sustain, "Sustain", 0, 0.0f, "Sustain", &T::percent(), nullptr, 0},
        {Release, "Release", 0, 0.2f, "Release", time, nullptr, 0},
        {Level, "Level", 0, 0.5f, "Level", &T::level(), nullptr, 0},
        {VelSens, "VelSens", 0, 0.5f, "Vel Sens", &T::percent(), nullptr, 0},
        {Low, "Low", 0, 1.0f, "Low", &T::onOff(), nullptr, 0},
        {Mid, "Mid", 0, 1.0f, "Mid", &T::onOff(), nullptr, 0},
        {High, "High", 0, 1.0f, "High", &T::onOff(), nullptr, 0},
        {Snap, "Snap", 0, 0.0f, "Snap", &T::snap(), nullptr, 0},
        {ContentInfo, "ContentInfo", text, 0.0f, nullptr, nullptr, nullptr, 0},
        {Content, "Content", text, 0.0f, nullptr, nullptr, nullptr, 0},
        {SliceInfo, "SliceInfo", text, 0.0f, nullptr, nullptr, nullptr, 0},
        {OriginalTempo, "OriginalTempo", 0, 0.12f, "Original Tempo", &T::tempo(), nullptr, 3},
        {PreviewInSync, "PreviewInSync", 0, 1.0f, "Preview Sync", &T::onOff(), nullptr, 0},
        {PreviewLooped, "PreviewLooped", 0, 1.0f, "Preview Looped", &T::onOff(), nullptr, 0},
        {UseRootNote, "UseRootNote", 0, 0.0f, "Use Root Note", &T::onOff(), nullptr, 0},
    };
    // Every call returns the same array, which is owned by this function.
    return rows;
}

} // namespace Zel::Q2
