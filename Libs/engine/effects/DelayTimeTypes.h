#pragma once
// Value types of the delays' Time parameters: the free time shown as half
// its plain value, and the tempo note lists with the note values behind
// their options.

#include "qxParameterType.h"
#include "qxParameterTypeDelayTime.h"

#include <cstdint>

namespace Zel::Q2 {

// Free delay time whose text shows half the plain value (the echo spacing
// of a ping-pong delay): "1" below 3 ms, seconds from 1999 ms. Typed text is
// read as the shown number, so typing what is shown keeps the value.
class ParameterInfoDelayTime : public qxParameterTypeSquared {
public:
    using qxParameterTypeSquared::qxParameterTypeSquared;

    void getValueText(char* out, size_t size, float x) const override;
    // "s" where the value text is in seconds, else the unit.
    void getUnitText(char* out, size_t size, float x) const override;
    float getValueFromText(const char* text, float current) const override;
};

// A tempo note list: the option texts and the note value of each option.
struct DelayNoteList {
    enum Unit : int32_t {
        Quarters, // values are lengths in quarter notes
        Eighths,  // values are lengths in eighth notes
        Divisor,  // values are notes per quarter note
    };
    const char* text;
    const float* values;
    int32_t count;
    Unit unit;

    // Option of a normalised value: min(int(steps x + 0.5), steps).
    int32_t index(float x) const;
    // Delay in frames of option i at q samples per quarter note: q v, 0.5 q v
    // or q / v by the unit.
    float samples(double samplesPerQuarter, int32_t i) const;
};

namespace DelayNotes {
// "16" .. "8/4", 17 options
const DelayNoteList& quarters();
// "32" .. "8/4", 20 options ("1" is a quarter note)
const DelayNoteList& eighths();
// "1/64" .. "4/4", 17 options
const DelayNoteList& divisors();
} // namespace DelayNotes

// The Time types of the delay modules, one object per module and role,
// built at load time.
namespace DelayTypes {
// Delay "Time", free: 1 to 4000 ms squared
const qxParameterTypeDelayTime& delayTime();
// Delay "Time", synced: the quarter list
const qxParameterTypeString& delayNotes();
// Delay and DynamicDelay "Mode": "Mono|Stereo|Cross"
const qxParameterTypeString& delayMode();
const qxParameterTypeString& dynamicDelayMode();
// DynamicDelay "Time", synced: the quarter list
const qxParameterTypeString& dynamicDelayNotes();
// FinalDelay "Time": free half-shown 1 to 4000 ms, synced the eighth list
const ParameterInfoDelayTime& finalDelayTime();
const qxParameterTypeString& finalDelayNotes();
// DovrinDelay "Time": the same pair
const ParameterInfoDelayTime& dovrinDelayTime();
const qxParameterTypeString& dovrinDelayNotes();
// DiffuserDelay "Delay": the divisor list
const qxParameterTypeString& diffuserDelayNotes();
// DiffusorDelayMKII "Delay": the divisor list, or free 1 to 1000 ms squared
const qxParameterTypeString& diffusorMkiiNotes();
const qxParameterTypeSquared& diffusorMkiiTime();
// "FdbkFilterFreq": 55 to 20000 Hz; "FdbkResoFreq": 100 to 10000 Hz
const qxParameterTypeExp& feedbackDamping();
const qxParameterTypeExp& resonanceFrequency();
// DynamicDelay "EnvRate": 0.01 to 1 s
const qxParameterTypeExp& envelopeRate();
} // namespace DelayTypes

} // namespace Zel::Q2
