/*
 * Converts between text and value for the half-shown free delay time, maps the tempo note lists to
 * options and frames, and defines the shared Time, mode, note and frequency types. Each note list
 * pairs an option string with a value table of the same count. DelayNoteList::index turns a
 * normalised value into an option. DelayNoteList::samples turns that option into frames from the
 * samples per quarter note.
 */
#include "DelayTimeTypes.h"

#include "qxSharedTypesBuild.h"
#include "zelNumberText.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

// The switch to seconds sits at a shown 999.5, which is a plain 1999 ms.
bool inSeconds(float shownMs) { return shownMs >= 999.5f; }

// The number ParameterInfoDelayTime shows: half the plain value, at least 1.
float shownHalf(const ParameterInfoDelayTime& type, float x)
{
    const float h = 0.5f * type.getPlainValue(x);
    // Halves below 1.5 show as 1.01, which %.0f prints as 1. A plain 2 ms shows 1, and a plain 4
    // ms shows 2.
    return h < 1.5f ? 1.01f : h;
}

// Thirds are the single-precision values the lists were made with.
constexpr float kQuarterValues[17] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f, 1.5f,
                                      2.0f,  8.0f / 3.0f, 3.0f,   4.0f, 5.0f,        6.0f,  7.0f, 8.0f};
constexpr float kEighthValues[20] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f,
                                     4.0f / 3.0f, 1.5f, 2.0f, 8.0f / 3.0f, 3.0f, 4.0f, 5.0f,
                                     6.0f,  7.0f, 8.0f, 10.0f, 12.0f, 16.0f};
constexpr float kDivisorValues[17] = {16.0f, 8.0f, 6.0f, 5.333333f, 4.0f, 3.0f, 2.666667f, 2.0f, 1.5f,
                                      1.333333f, 1.0f, 0.75f, 0.666667f, 0.5f, 0.375f, 0.333333f, 0.25f};

constexpr const char* kQuarterText = "16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4";
constexpr const char* kEighthText = "32|16T|32D|16|8T|16D|8|4T|8D|1|2T|4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4";
constexpr const char* kDivisorText =
    "1/64|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|4/4T|3/4|4/4";

} // namespace

void ParameterInfoDelayTime::getValueText(char* out, size_t size, float x) const
{
    if (!out || size == 0)
        return;
    const float h = shownHalf(*this, x);
    if (inSeconds(h))
        zel::snprintfC(out, size, "%.2f", double(h * 0.001f));
    else
        zel::snprintfC(out, size, "%.0f", double(h));
}

void ParameterInfoDelayTime::getUnitText(char* out, size_t size, float x) const
{
    if (inSeconds(shownHalf(*this, x)))
        zel::snprintfC(out, size, "%s", "s");
    else
        qxParameterTypeSquared::getUnitText(out, size, x);
}

float ParameterInfoDelayTime::getValueFromText(const char* text, float current) const
{
    float shown = 0.0f;
    // Null or unreadable text keeps the current value.
    if (!text || zel::sscanfC(text, "%f", &shown) != 1)
        return current;
    // Typed text is the shown half, so it is doubled back to a plain value. NaN fails the >= test
    // and lands on min.
    float v = 2.0f * shown;
    if (!(v >= min))
        v = min;
    else if (v > max)
        v = max;
    // This inverts the squared mapping. Typing 1000 gives a plain 2000, and with min 1 and max
    // 4000 that is sqrt(1999/3999) ≈ 0.707.
    return max == min ? 0.0f : std::sqrt((v - min) / (max - min));
}

int32_t DelayNoteList::index(float x) const
{
    const int32_t steps = count - 1;
    // Rounds to the nearest option. For example, x = 0.4 over 17 options gives 16·0.4 + 0.5 = 6.9,
    // which is option 6. NaN gives option 0, and values past 1 give the last option.
    const float r = float(steps) * x + 0.5f;
    if (!(r > 0.0f))
        return 0;
    return r >= float(steps) ? steps : int32_t(r);
}

float DelayNoteList::samples(double samplesPerQuarter, int32_t i) const
{
    const float q = float(samplesPerQuarter);
    // Indices out of range are clamped to the first or last value.
    const float v = values[i < 0 ? 0 : (i >= count ? count - 1 : i)];
    switch (unit) {
    // Eighth-note lengths are halved. "4/4" (8 eighths) at 22050 samples per quarter gives 88200
    // frames.
    case Eighths: return 0.5f * q * v;
    // "1/16" (value 4) at 22050 samples per quarter gives 5512.5 frames.
    case Divisor: return q / v;
    default: return q * v;
    }
}

namespace DelayNotes {
const DelayNoteList& quarters()
{
    // A function-local static, so each list is built once, on its first call.
    static const DelayNoteList list{kQuarterText, kQuarterValues, 17, DelayNoteList::Quarters};
    return list;
}
const DelayNoteList& eighths()
{
    static const DelayNoteList list{kEighthText, kEighthValues, 20, DelayNoteList::Eighths};
    return list;
}
const DelayNoteList& divisors()
{
    static const DelayNoteList list{kDivisorText, kDivisorValues, 17, DelayNoteList::Divisor};
    return list;
}
} // namespace DelayNotes

namespace DelayTypes {
ZEL_SHARED_TYPE(qxParameterTypeDelayTime, delayTime, "%.0f", "ms", 1.0f, 4000.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, delayNotes, kQuarterText)
ZEL_SHARED_TYPE(qxParameterTypeString, delayMode, "Mono|Stereo|Cross")
ZEL_SHARED_TYPE(qxParameterTypeString, dynamicDelayMode, "Mono|Stereo|Cross")
ZEL_SHARED_TYPE(qxParameterTypeString, dynamicDelayNotes, kQuarterText)
ZEL_SHARED_TYPE(ParameterInfoDelayTime, finalDelayTime, "%.0f", "ms", 1.0f, 4000.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, finalDelayNotes, kEighthText)
ZEL_SHARED_TYPE(ParameterInfoDelayTime, dovrinDelayTime, "%.0f", "ms", 1.0f, 4000.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, dovrinDelayNotes, kEighthText)
ZEL_SHARED_TYPE(qxParameterTypeString, diffuserDelayNotes, kDivisorText)
ZEL_SHARED_TYPE(qxParameterTypeString, diffusorMkiiNotes, kDivisorText)
ZEL_SHARED_TYPE(qxParameterTypeSquared, diffusorMkiiTime, "%.0f", "ms", 1.0f, 1000.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, feedbackDamping, 55.0f, 20000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, resonanceFrequency, 100.0f, 10000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, envelopeRate, 0.01f, 1.0f, "s", nullptr)
} // namespace DelayTypes

} // namespace Zel::Q2
