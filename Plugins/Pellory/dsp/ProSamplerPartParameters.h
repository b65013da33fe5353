#pragma once
#include "ParamConvertCallBack.h"
#include "qxDSP.h"
#include "qxParameterType.h"

#include <cstdint>

// The sampler part's parameter table: 255 records, of which 0-120 are also
// the parameters of every program cell, 248 public (the host's) and 7 text
// records. The table and its types are built while the library loads and
// never change afterwards; a part that shows a record differently changes
// its own copy (ProSamplerPart::getParameterDescriptor).
namespace Pellory {


// Start offset: 0.2 ms to 2 s on an exponential scale that starts at 0 s;
// below 1 ms shown in milliseconds, typed text is read as milliseconds.
class qxParameterTypeStartpoint : public qxParameterTypeExp {
public:
    qxParameterTypeStartpoint(float min, float max, const char* unit) : qxParameterTypeExp(min, max, unit, nullptr) {}

    float getPlainValue(float x) const override;
    void getValueText(char* out, size_t size, float x) const override;
    void getUnitText(char* out, size_t size, float x) const override;
    float getValueFromText(const char* text, float current) const override;
};

// A note, or "Zone" at the top of the scale (the cell's own value).
class qxParameterTypeNoteZone : public qxParameterTypeNote {
public:
    using qxParameterTypeNote::qxParameterTypeNote;
    void getValueText(char* out, size_t size, float x) const override;
};

namespace SamplerParameters {

constexpr int32_t kPublicCount = 248;
constexpr int32_t kTotalCount = 255;
// Zone parameters: the part's value combines with each cell's (convert).
constexpr int32_t kZoneCount = 105;
constexpr int32_t kCellCount = 121;

enum Index : int32_t {
    Rank = 0,
    Gain,
    ReleaseGain,
    ReleaseXFadeType,
    ReleaseLoudnessFollow,
    PitchOctave,
    PitchSemitone,
    Detune,
    Mute,
    Pitchtrack,
    LoopMode,
    VariationMode,
    Delay,
    ZoneMuteGroup,
    ChannelGain0, // 14-45
    FilterMode = 46,
    Cutoff,
    Resonance,
    FilterRootKey,
    FiltAttack = 56,
    FiltHold = 60,
    FiltDecay = 64,
    FiltRelease = 69,
    FiltVelCurve = 75,
    FiltSync,
    AmpLevel,
    AmpPan,
    AmpRootKey,
    AmpKeySens,
    AmpAttack = 82,
    AmpHold = 86,
    AmpDecay = 90,
    AmpRelease = 95,
    AmpVelCurve = 101,
    AmpSync,
    AmpOverlap,
    AmpOneShot,
    Level = 105, // 105-119: the output stage's parameters 0-14
    Pan,
    OutputBus,
    Send1On,
    Send4Level = 119,
    MidiMute,
    LowKey,
    HighKey,
    LowKeyFade,
    HighKeyFade,
    LowVel,
    HighVel,
    LowVelFade,
    HighVelFade,
    Mono,
    MonoMode,
    KeyPoly,
    MaxPoly,
    Priority,
    Octave,
    Semitones,
    Cents,
    PitchKeytrack,
    ReceivePitchBend,
    Legato,
    GlideMode,
    GlideTime,
    SampleStart,
    Preload,
    EnableZoneSends,
    FilterVersion,
    EqualPowerRangeFades,
    NoPerformanceControls,
    Mod3On, // 148-157: LFO 3's parameters 0-9
    Mod3Sync = 150,
    Mod3Rate,
    Mod4On = 158,
    Mod4Sync = 160,
    Mod4Rate,
    ModMatrixSource1 = 168, // 168-247: 16 rows of 5
    ModMatrixLast = 247,
    MultiSampleName = 248,
    MultiSampleData,
    Mod3Name,
    Mod3Data,
    Mod4Name,
    Mod4Data,
    MetaData,
};
static_assert(Level == 105 && MidiMute == 120 && NoPerformanceControls == 147 && MetaData == 254);

// The 255 records (process-wide, read-only).
const qxParameterDescriptor* table();

// The change-mask bits a change of parameter index raises (0 outside).
uint32_t changeMask(int32_t index);

// True for the zone parameters whose top value selects the cell's own
// value: 10, 11, 46, 49, 75, 79, 101.
bool followsZone(int32_t index);

// The effective value of zone parameter index for a cell whose own value
// is z, given the part's value v.
double convertZoneValue(int32_t index, double v, double z);

// The synced and free display types of the rows that switch.
const qxParameterType& envelopeTime();
const qxParameterType& syncedEnvelopeTime();
const qxParameterType& lfoRate();
const qxParameterType& syncedLfoRate();

} // namespace SamplerParameters

} // namespace Pellory
