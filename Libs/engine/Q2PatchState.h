#pragma once
#include "Q2Assignment.h"
#include "qxDSP.h"
#include "qxParameterType.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace Zel::Q2 {

struct PartSlot;

// One patch LFO's routing as the record carries it, derived from the LFO's
// Source, Dest and Depth rows in one go so that its fields always agree.
struct LfoRouting {
    int32_t sources[2];  // the source and the one that scales it
    int32_t destination; // 0 none, 2 Pitch, 3 Cutoff, 4 Reso, 5 Amp, 6 Pan
    int32_t ampMode;     // for Amp: 4 when the controller leads, else 3; 0 otherwise
    float sourceMix;
    float depth;         // on the destination's curve
    float panOffset;     // this LFO's share of the record's pan offset
};

// lfo 0 or 1; the rows' normalised values. Pure.
LfoRouting lfoRouting(int32_t lfo, float sourceRow, float destinationRow, float depthRow);
// The destination code of a Dest row's value.
int32_t lfoDestinationCode(float destinationRow);

// The record a patch shares by pointer with all its parts ('Q2ps'). Parts
// keep the pointer and read the record whenever they like.
//
// Threads: the LFO routings (sources, destination, amp mode, source mix,
// depth) are written only by the patch's pending step on the audio thread
// (or by prepare, while no block runs) and read there by the voices. Every
// other field, and panOffset, crosses threads through read and write.
struct PatchState {
    float knobs[6];          // Smart Knob 1 to 6
    int32_t knobChangeCounter;
    int32_t keyswitch;       // -1 none, else 0 to 31
    float partSends;         // 0 while the patch is silenced
    float partOutputs;       // 0 while the patch is silenced
    uint8_t notification;    // set by parts; read and cleared by property 137
    float levelGain;
    float masterGain;
    float glideTimeFactor;
    int32_t monoMode;        // 0 "-", 1 "Poly", 2 "Mono"
    int32_t glideMode;       // 0 "-", 1 "Off", 2 "Legato", 3 "On"
    int32_t lfo1Sources[2];
    int32_t lfo1Destination; // 0 none, 2 Pitch, 3 Cutoff, 4 Reso, 5 Amp, 6 Pan
    int32_t lfo1AmpMode;
    int32_t lfo2Sources[2];
    int32_t lfo2Destination;
    int32_t lfo2AmpMode;
    float lfo1SourceMix;
    float lfo1Depth;
    float lfo2SourceMix;
    float lfo2Depth;
    float panOffset;

    // Unity gains and sends, no keyswitch, everything else 0.
    void reset();
    // Both LFOs' routings and their summed pan offset. The writer of these
    // fields: the audio thread's pending step, or prepare.
    void setLfoRoutings(const LfoRouting& lfo1, const LfoRouting& lfo2);

    // A part's mono switch and glide mode (0 off, 1 legato, 2 on) under the
    // patch's mode rows, whose "-" leaves the part's own setting.
    bool monoFor(bool own) const
    {
        const int32_t o = read(monoMode);
        return o == 0 ? own : o != 1;
    }
    int32_t glideModeFor(int32_t own) const
    {
        const int32_t g = read(glideMode);
        return g != 0 ? g - 1 : own;
    }
    // The six knobs as one block's voices read them (audio thread).
    void copyKnobs(float (&out)[6]) const
    {
        for (int k = 0; k < 6; ++k)
            out[k] = read(knobs[k]);
    }

    // The fields the patch writes on its caller's thread while parts read
    // them on the audio thread (gains, switches, knobs, keyswitch, mono and
    // glide modes, glide time), the notification parts set there, and the
    // pan offset the audio thread writes while setParameter reads it.
    template <class T>
    static T read(const T& field)
    {
        return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
    }
    template <class T>
    static void write(T& field, std::type_identity_t<T> value)
    {
        std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
    }
    // Stores value and answers what the field held, in one step.
    template <class T>
    static T exchange(T& field, std::type_identity_t<T> value)
    {
        return std::atomic_ref<T>(field).exchange(value, std::memory_order_relaxed);
    }
};
static_assert(sizeof(PatchState) == 116, "the patch state record is 116 bytes");

// Owned bytes and their length.
class Q2Buffer {
public:
    Q2Buffer() = default;
    ~Q2Buffer();
    Q2Buffer(const Q2Buffer&) = delete;
    Q2Buffer& operator=(const Q2Buffer&) = delete;

    // Copies length bytes; length 0 takes a NUL-terminated text with its
    // terminator. Null data changes nothing and answers false.
    bool assign(const void* data, int32_t length);
    void clear();
    const uint8_t* data() const { return _data; }
    int32_t length() const { return _length; }
    bool empty() const { return _length == 0; }

private:
    uint8_t* _data = nullptr;
    int32_t _length = 0;
};

// "%d:%d" of the two source shares (100 - a, a), a = trunc(100 x + 0.5); no unit.
class qxParameterTypeModSourceMix : public qxParameterTypeFloat {
public:
    using qxParameterTypeFloat::qxParameterTypeFloat;
    void getValueText(char* out, size_t size, float x) const override;
    void getUnitText(char* out, size_t size, float x) const override;
};

// Shows a Smart Knob in the terms of the parameter it drives. Loaded by the
// patch with the destination part, index and value before it is handed out;
// one object per knob and patch.
class qxParameterTypeMacroKnobDisplay : public qxParameterTypeFloat {
public:
    qxParameterTypeMacroKnobDisplay();
    void load(qxDSP* part, uint32_t index, float value);
    // The destination row's text for the held value; for 'mute' and 'solo'
    // (or a row without type) "On" below 0.5, else "Mute" or "Solo".
    void getValueText(char* out, size_t size, float x) const override;

    qxDSP* getPart() const { return _part.load(std::memory_order_relaxed); }
    uint32_t getIndex() const { return _index; }
    float getHeldValue() const { return _value; }

private:
    mutable std::atomic<qxDSP*> _part{nullptr};
    mutable bool _inText = false; // set while the destination row writes the text
    uint32_t _index = 0;
    float _value = 0.0f;
};

// The patch parameters.
namespace PatchParameters {

constexpr int32_t kPublicCount = 73;
constexpr int32_t kTotalCount = 129;

enum Index : int32_t {
    Mute = 0,
    Solo = 1,
    LevelTrim = 2,
    Level = 3,
    Pan = 4,
    OutputBus = 5,
    Send1On = 6,
    Send4Level = 17,
    PartSends = 18,
    PartOutputs = 19,
    MidiChannel = 20,
    MidiBus = 21,
    Octave = 22,
    Transpose = 23,
    LiveTranspose = 24,
    FineTune = 25,
    BendRangeUp = 26,
    BendRangeDown = 27,
    KeyLow = 28,
    KeyLowFade = 29,
    KeyHigh = 30,
    KeyHighFade = 31,
    VelLow = 32,
    VelLowFade = 33,
    VelHigh = 34,
    VelHighFade = 35,
    MonoMode = 36,
    GlideMode = 37,
    GlideTime = 38,
    MaxPoly = 39,
    Priority = 40,
    Edit1 = 41,
    Edit6 = 46,
    Mod1On = 47,
    Mod1Sync = 49,
    Mod1Rate = 50,
    Mod1RandomStart = 56,
    Mod1Source = 57,
    Mod1Dest = 58,
    Mod1Depth = 59,
    Mod2On = 60,
    Mod2Sync = 62,
    Mod2Rate = 63,
    Mod2RandomStart = 69,
    Mod2Source = 70,
    Mod2Dest = 71,
    Mod2Depth = 72,
    MasterVolume = 73,
    MasterTranspose = 74,
    MasterFineTune = 75,
    AutomationChannel = 76,
    SendAllCCsToParts = 77,
    KeyswitchStartNote = 78,
    KeyswitchMidiEnable = 79,
    CurrentKeyswitch = 80,
    SoloSafe = 81,
    AuxEffectPatch = 82,
    AuxMasterSend = 83,
    BypassAllFX = 84,
    Disabled = 85,
    SoloActive = 86,
    Edit1Display = 87,
    Edit6Display = 92,
    MuteGroup1Poly = 93,
    MuteGroup8Poly = 100,
    Mod1Name = 101,
    Mod1Data = 102,
    Mod2Name = 103,
    Mod2Data = 104,
    Comment = 105,
    Keywords = 106,
    Author = 107,
    Name = 108,
    MetaData = 109,
    LogoBitmap = 110,
    UiRef = 111,
    UiGroup = 112,
    SFFiltMode = 113,
    SFPartParamTable = 128,
};

// The 129 rows, shared by every patch; each patch binds its own copy.
const qxParameterDescriptor* table();

// Types the patch puts into its own rows while it hands them out.
const qxParameterType& lfoRateType();
const qxParameterType& lfoPitchDepthType();

} // namespace PatchParameters

} // namespace Zel::Q2
