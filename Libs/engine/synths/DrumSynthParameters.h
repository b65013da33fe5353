#pragma once
// The drum synthesizer's parameter table: 16 public rows (instrument, model,
// level, velocity, glide, one-shot, eight macro knobs) and the rows of its ten
// sound layers. Built once at load time; never changed afterwards.

#include "qxDSP.h"
#include "qxParameterType.h"

#include <cstdint>

namespace Zel::Q2 {

// Exponential 1..2000 ms whose text is "Off" (and unit empty) below 0.001.
class qxParameterTypeGlide : public qxParameterTypeExp {
public:
    qxParameterTypeGlide();
    void getValueText(char* out, size_t size, float x) const override;
    void getUnitText(char* out, size_t size, float x) const override;
};

namespace DrumParams {

enum Index : int32_t {
    Instrument = 0,
    Model,
    Volume,
    Velo,
    Velo2,
    Velo2Target,
    Oneshot,
    GlideTime,
    Macro1 = 8,
    KOn = 16,
    KLevel,
    KHold,
    KDecay,
    KClick,
    KFreq,
    KStartFreq,
    KPitchSpeed,
    KPitchSpeedTweak,
    KAttack,
    KPunch,
    KRumble,
    KDist,
    KDistType,
    KHarm,
    KHarmTrack,
    KHarmDecay,
    KClickNoizLev,
    KClickNoizPitch = 38,
    KHarm05 = 39,
    KRumbleFadeIn,
    KStartDec,
    MKtOn = 44,
    MKtFreq = 46,
    MKtFreqX10 = 47,
    MGnOn = 79,
    MGnGrainMode = 108,
    MKt2On = 109,
    MKt2Freq = 111,
    MKt2FreqX10 = 112,
    MGn2On = 144,
    MGn2GrainMode = 173,
    MSm1On = 174,
    MSm1ClipLPMode = 191,
    MSm2On = 193,
    MSm3On = 212,
    MRmOn = 231,
    MRmFreq1 = 232,
    MK9On = 253,
    MK9Freq = 258,
    kPublicCount = 16,
    kCount = 281,
    kFirstLayer = 16, // "Param n" in a sound file sets kFirstLayer + n
};

constexpr int32_t kInstrumentCount = 8;
constexpr int32_t kMacroCount = 8;

// The 281 rows.
const qxParameterDescriptor* table();
// The row's parameter group: 0 public, 1 Kick, 2 Modal tone 1, 3 Grain noise
// 1, 4 Modal tone 2, 5 Grain noise 2, 6-8 Sample 1-3, 9 Metal, 10 Nine kick;
// -1 outside the table.
int32_t group(int32_t index);
// "Kick|Snare|Clap|Hi-Hat|Ride|Crash|Tom|Percussion"
const qxParameterTypeString& instrumentList();
// The model list of instrument 0..7 (others: the kick list).
const qxParameterTypeString& modelList(int32_t instrument);
// The value type of "MKtFreq" and "MKt2Freq": 30..1000 Hz, or 300..10000 Hz
// while the layer's "MKtFreqX10" is on.
const qxParameterType& modalFrequencyType(bool x10);

} // namespace DrumParams
} // namespace Zel::Q2
