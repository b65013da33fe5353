/*
 * Implements the value types that turn a normalised parameter value x (0..1) into a plain number,
 * a value text and a unit text, and turn typed text back into x. The base class supplies the
 * integer step index (getIndex, getValueFromIndex) and linear fine or coarse stepping. The float
 * types map x through linear, squared, power, exponential, time, level or pan formulas. Each
 * getValueFromText starts from the plain value of `current`, lets the scan overwrite it only on
 * success, then clamps and inverts the mapping. The integer, on/off, note and option-list types go
 * through the step index plus offset, and the only shared mutable state is
 * qxParameterTypeNote::middleCOctave, read with relaxed ordering.
 */
#include "qxParameterType.h"

#include "zelCurves.h"
#include "zelNumberText.h"
#include "zelOwnedText.h"

#include <cmath>
#include <cstring>

namespace {
using zel::copyTextTo;
} // namespace

// The base unit ignores x and copies `unit`; subclasses override it when the unit depends on the
// value.
void qxParameterType::getUnitText(char* out, size_t size, float) const { copyTextTo(out, size, unit); }

void qxParameterType::getValueAndUnitText(char* out, size_t size, float x) const
{
    if (!out || size == 0)
        return;
    getValueText(out, size, x);
    size_t len = std::strlen(out);
    // Stops with the bare value text when there is no room for the blank and a terminator. With
    // size 8 and a 6-letter value, the blank lands at 6 and the unit gets a 1-byte buffer, so it
    // is empty.
    if (len + 1 >= size)
        return;
    out[len] = ' ';
    out[len + 1] = '\0';
    getUnitText(out + len + 1, size - len - 1, x);
}

// Example: steps 4, x 0.6 gives 2.4 + 0.5 = 2.9, truncated to 2, plus offset. With steps 0 every x
// gives offset.
int32_t qxParameterType::getIndex(float x) const
{
    // Defined for any float: NaN and values below the range take the first
    // step, values above it the last.
    double v = double(float(steps) * x) + 0.5;
    // The negated test also catches NaN, which fails every comparison.
    if (!(v >= 0.0))
        v = 0.0;
    if (v > double(steps))
        v = double(steps);
    return int32_t(v) + offset;
}

// Inverse of getIndex, clamped at both ends: steps 4, offset 1, n 3 gives (3 - 1) / 4 = 0.5. With
// steps 0, any n above offset gives 1.
float qxParameterType::getValueFromIndex(int32_t n) const
{
    if (n <= offset)
        return 0.0f;
    if (n >= offset + steps)
        return 1.0f;
    return float(double(n - offset) / double(steps));
}

float qxParameterType::getValueFromText(const char*, float current) const { return current; }

float qxParameterType::getPlainValue(float x) const { return float(getIndex(x)); }

float qxParameterType::stepValue(float x, int32_t k, int32_t mode) const
{
    // Fine steps are 0.005 and coarse steps 0.05 of the range, clamped: x 0.99 moved one coarse
    // step is 1.04, returned as 1.
    double v = x + k * (mode == 2 ? 0.05 : 0.005);
    if (v < 0.0)
        return 0.0f;
    if (v > 1.0)
        return 1.0f;
    return float(v);
}

int32_t qxParameterType::getNumSteps() const { return steps; }

const char* const* qxParameterType::getStrings(int32_t* count) const
{
    // Types without options report an empty list.
    if (count)
        *count = 0;
    return nullptr;
}

bool qxParameterType::getFlags() const { return flag; }
void qxParameterType::setFlags(bool value) { flag = value; }
float qxParameterType::getMinimum() const { return 0.0f; }
float qxParameterType::getMaximum() const { return 1.0f; }

// ---------------------------------------------------------------------------

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }

const char* skipBlanks(const char* p)
{
    while (isBlank(*p))
        ++p;
    return p;
}

bool usable(char* out, size_t size) { return out && size > 0; }

// Parses one float from text into v; v keeps its value when nothing parses.
// "%f" also reads "nan", which no range limit catches: it counts as no number.
void scanFloat(const char* text, float& v)
{
    if (!text)
        return;
    float parsed = v;
    if (zel::sscanfC(text, "%f", &parsed) == 1 && !std::isnan(parsed))
        v = parsed;
}

void scanInt(const char* text, int32_t& v)
{
    if (!text)
        return;
    // v keeps its value when no integer parses.
    int value = v;
    if (zel::sscanfC(text, "%d", &value) == 1)
        v = int32_t(value);
}

// Automatic scaling of Exp and Sec texts: s is brought into 0.9995..999.5;
// returns the number of factors of 1000 applied (negative: multiplied).
int scaleInto1000(float& s, bool scaleUp)
{
    // Example: 0.0005 with scaleUp becomes 0.5 and then 500, returning -2, and 20000 becomes 20,
    // returning 1. Zero and negative values are never scaled up, and the isfinite test keeps
    // infinity from looping forever.
    int places = 0;
    if (scaleUp) {
        while (s < 0.9995 && s > 0.0f) {
            s = s * 1000;
            --places;
        }
    }
    while (s > 999.5 && std::isfinite(s)) {
        s = float(s * 0.001);
        ++places;
    }
    return places;
}

const char* autoFormat(float s)
{
    // The thresholds sit where rounding would add a figure: 99.96 under "%.1f" would print
    // "100.0", so it takes "%.0f" and prints "100".
    if (s >= 99.95)
        return "%.0f";
    if (s >= 9.995)
        return "%.1f";
    return "%.2f";
}
} // namespace

void removeNegativeZeroSign(char* text)
{
    // Only a leading sign directly followed by "0" qualifies, so "-0.001" keeps its sign because
    // of the 1.
    if (!text || (text[0] != '+' && text[0] != '-') || text[1] != '0')
        return;
    for (const char* p = text + 2; *p; ++p)
        if (*p >= '1' && *p <= '9')
            return;
    // From text + 1 there are strlen(text) - 1 characters plus the terminator, which is exactly
    // strlen(text) bytes.
    std::memmove(text, text + 1, std::strlen(text)); // moves the terminator too
}

// --- Float -----------------------------------------------------------------

void qxParameterTypeFloat::getValueText(char* out, size_t size, float x) const
{
    if (!usable(out, size))
        return;
    // Formatted in full first, so that a cut text is a prefix of the whole one.
    char text[128];
    zel::snprintfC(text, sizeof text, format ? format : "", double(getPlainValue(x)));
    // Only a range reaching below zero can print a signed zero such as "-0.0".
    if (min < 0.0f)
        removeNegativeZeroSign(text);
    copyTextTo(out, size, text);
}

// Works for inverted ranges too. With min 10 and max -10, "5" gives r = (5 + 10) / -20 = -0.75,
// plus 1 = 0.25, and getPlainValue(0.25) is 5 again. Typed values outside the range are clamped to
// its ends.
float qxParameterTypeFloat::getValueFromText(const char* text, float current) const
{
    float v = getPlainValue(current);
    scanFloat(text, v);
    float lo = min < max ? min : max;
    float hi = min < max ? max : min;
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    // A zero-width range has only one value, so it maps to 0.
    if (max == min)
        return 0.0f;
    float r = (v - lo) / (max - min);
    if (min > max)
        r += 1.0f;
    return r;
}

float qxParameterTypeFloat::getPlainValue(float x) const { return min + x * (max - min); }

// --- Squared, BiSquared, Power ----------------------------------------------

float qxParameterTypeSquared::getPlainValue(float x) const { return min + x * x * (max - min); }

float qxParameterTypeSquared::getValueFromText(const char* text, float current) const
{
    float v = getPlainValue(current);
    scanFloat(text, v);
    if (v < min)
        v = min;
    else if (v > max)
        v = max;
    if (max == min)
        return 0.0f;
    // Example: min 0, max 100, "25" gives sqrt(0.25) = 0.5, matching 0.5 squared times 100.
    return std::sqrt((v - min) / (max - min));
}

float qxParameterTypeBiSquared::getPlainValue(float x) const
{
    float y = 2.0f * x - 1.0f;
    // Example: max 50, x 0.75 gives y 0.5 and 12.5, while x 0.25 gives -12.5; the sign of y picks
    // the side.
    return y >= 0.0f ? y * y * max : -y * y * max;
}

float qxParameterTypeBiSquared::getValueFromText(const char* text, float current) const
{
    float v = getPlainValue(current);
    scanFloat(text, v);
    // Inverse of the bipolar square: "-12.5" with max 50 gives r 0.25, its root 0.5, negated to
    // -0.5, then (1 - 0.5) / 2 = 0.25. Magnitudes beyond max give the ends 0 or 1.
    float r = std::fabs(v) / max;
    if (r > 1.0f)
        r = 1.0f;
    else
        r = std::sqrt(r);
    if (v < 0.0f)
        r = -r;
    return (r + 1.0f) * 0.5f;
}

float qxParameterTypePower::getPlainValue(float x) const { return min + std::pow(x, power) * (max - min); }

float qxParameterTypePower::getValueFromText(const char* text, float current) const
{
    float v = getPlainValue(current);
    scanFloat(text, v);
    if (v < min)
        v = min;
    else if (v > max)
        v = max;
    if (max == min)
        return 0.0f;
    // Example: min 0, max 1, power 3, "0.125" gives 0.125 to the power 1/3 = 0.5.
    return std::pow((v - min) / (max - min), 1.0f / power);
}

// --- Exp -------------------------------------------------------------------

qxParameterTypeExp::qxParameterTypeExp(float min, float max, const char* unit, const char* format)
    : qxParameterTypeFloat(format, unit, min, max, true), lnRatio(std::log(max / min))
{
}

// Example: 20 to 20000 with x 0.5 gives 20 * exp(0.5 * ln 1000), about 632.5.
float qxParameterTypeExp::getPlainValue(float x) const { return min * std::exp(x * lnRatio); }

void qxParameterTypeExp::getValueText(char* out, size_t size, float x) const
{
    if (!usable(out, size))
        return;
    float plain = getPlainValue(x);
    // An explicit format prints the plain value as it is, and getUnitText then adds no prefix.
    // Otherwise 20000 is scaled to 20 and printed "20.0".
    if (format) {
        zel::snprintfC(out, size, format, double(plain));
        return;
    }
    float s = plain;
    scaleInto1000(s, true);
    zel::snprintfC(out, size, autoFormat(s), double(s));
}

void qxParameterTypeExp::getUnitText(char* out, size_t size, float x) const
{
    if (!usable(out, size))
        return;
    if (format) {
        copyTextTo(out, size, unit);
        return;
    }
    static const char* const prefixes[] = {"p", "n", "u", "m", "", "k", "M", "G", "T"};
    float s = getPlainValue(x);
    // Index 4 is the unprefixed entry, and each factor of 1000 applied moves one entry. This is
    // the same scaling as getValueText, so the number and prefix agree, for example "20.0" and
    // "k".
    int place = 4 + scaleInto1000(s, true);
    if (place < 0)
        place = 0;
    if (place > 8)
        place = 8;
    zel::snprintfC(out, size, "%s%s", prefixes[place], unit ? unit : "");
}

float qxParameterTypeExp::getValueFromText(const char* text, float current) const
{
    if (!text)
        return current;
    double a = 0.0;
    double f = 0.1;
    int e = 0;
    bool decimals = false;
    // Figures build the number, and '.', ',' or an SI prefix letter switch to decimals and add
    // that prefix's exponent. So "1.5 kHz" reads 1.5 with e 3, which is 1500, and "2k5" reads
    // 2.5k, which is 2500. Other characters, signs included, are skipped.
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ')
            continue;
        if (c >= '0' && c <= '9') {
            int d = c - '0';
            if (!decimals) {
                a = a * 10 + d;
            } else {
                a = a + d * f;
                f = f * 0.1;
            }
            continue;
        }
        int exponent = 0;
        switch (c) {
        case '.':
        case ',': exponent = 0; break;
        case 'k': exponent = 3; break;
        case 'M': exponent = 6; break;
        case 'G': exponent = 9; break;
        case 'T': exponent = 12; break;
        case 'p': exponent = -12; break;
        case 'n': exponent = -9; break;
        case 'u': exponent = -6; break;
        case 'm': exponent = -3; break;
        default: continue; // signs, unit letters
        }
        e += exponent;
        decimals = true;
        f = 0.1;
    }
    a = a * std::pow(10.0, e);
    // Zero, negative results and NaN keep the value from before typing.
    if (!(a > 0.0))
        return current;
    // A text that shows an end of the range reads as that end: decimal
    // prefixes are not exact in binary, and without this "1.00 ms" typed
    // into a 1 ms to 1 s field would fall just below the minimum and be
    // taken as 1 s by the retry below.
    if (a < min && a >= min * (1 - 1e-6))
        a = min;
    if (a > max && a <= max * (1 + 1e-6))
        a = max;
    // A number still outside the range is tried one factor of 1000 away. With a 0.001 to 1 range,
    // "500" is taken as 0.5. Failing that, too small gives 0 and too large gives max.
    if (a < min) {
        a = a * 1000;
        if (a < min || a > max)
            return 0.0f;
    } else if (a > max) {
        a = a * 0.001;
        if (a < min || a > max)
            a = max;
    }
    return float(std::log(a / min) / lnRatio);
}

// --- Sec -------------------------------------------------------------------

qxParameterTypeSec::qxParameterTypeSec(const char* format, const char* unit, float min, float max, float linearScale,
                                       bool flag)
    : qxParameterTypeFloat(format, unit, min, max, flag), lnRatio(std::log(max / min)), linearScale(linearScale)
{
}

float qxParameterTypeSec::getPlainValue(float x) const
{
    // Example: linearScale 0.1 and x 0.01 give 0.001 s, while x from 0.02 up uses the exponential
    // scale.
    if (x < 0.02 && linearScale > 0.0f)
        return linearScale * x;
    return min * std::exp(x * lnRatio);
}

void qxParameterTypeSec::getValueText(char* out, size_t size, float x) const
{
    if (!usable(out, size))
        return;
    float plain = getPlainValue(x);
    if (format) {
        zel::snprintfC(out, size, format, double(plain));
        return;
    }
    // Below 0.9995 s the text is whole milliseconds, 0.25 giving "250". The same threshold in
    // getUnitText keeps the number and "ms" together, and 0.9995 and up would round to 1000 ms.
    if (plain < 0.9995) {
        zel::snprintfC(out, size, "%.0f", double(plain * 1000));
        return;
    }
    float s = plain;
    // Only scaled down, so 2.5 s prints "2.50" and 12.3 s prints "12.3".
    scaleInto1000(s, false);
    zel::snprintfC(out, size, autoFormat(s), double(s));
}

void qxParameterTypeSec::getUnitText(char* out, size_t size, float x) const
{
    copyTextTo(out, size, getPlainValue(x) >= 0.9995 ? "s" : "ms");
}

float qxParameterTypeSec::getValueFromText(const char* text, float current) const
{
    float v = getPlainValue(current);
    scanFloat(text, v);
    // Any 'm' in the text means milliseconds, so "250 ms" reads as 0.25 s, while a bare "250" is
    // 250 s and is clamped to max.
    if (text && std::strchr(text, 'm'))
        v = float(v * 0.001);
    if (v <= 0.0f)
        return 0.0f;
    // Inside the linear zone the mapping is inverted linearly: linearScale 0.1 and 0.001 s give
    // 0.01. With linearScale 0 this test cannot pass, since v is positive here.
    if (v < linearScale * 0.02)
        return v / linearScale;
    if (v < min)
        v = min;
    if (v > max)
        v = max;
    return std::log(v / min) / lnRatio;
}

// --- dB --------------------------------------------------------------------

float qxParameterTypedB::getPlainValue(float x) const
{
    if (double(x) < 1e-20)
        return -200.0f;
    // 20 log10(x squared) is 40 log10 x: x 1 gives max and x 0.5 gives about max - 12.04.
    // Amplitudes below 1e-20 give -200 instead of the log of zero.
    return float(20.0 * std::log10(double(x) * double(x)) + max);
}

void qxParameterTypedB::getValueText(char* out, size_t size, float x) const
{
    if (!usable(out, size))
        return;
    float plain = getPlainValue(x);
    // Levels below min print minusInfText in place of a number.
    if (plain >= min) {
        char text[128];
        zel::snprintfC(text, sizeof text, format ? format : "", double(plain));
        removeNegativeZeroSign(text);
        copyTextTo(out, size, text);
    } else {
        copyTextTo(out, size, minusInfText);
    }
}

float qxParameterTypedB::getValueFromText(const char* text, float current) const
{
    float v = getPlainValue(current);
    scanFloat(text, v);
    return getValueFromPlain(v);
}

float qxParameterTypedB::getValueFromPlain(float dB) const
{
    if (dB < min)
        return 0.0f;
    double d = dB < max ? dB : max;
    // Inverse of getPlainValue, 10 to the power (dB - max) / 40: max 6 and -34 dB give 0.1. Levels
    // above max give 1.
    return float(std::pow(10.0, (d - max) * 0.025));
}

// --- Pan -------------------------------------------------------------------

void qxParameterTypePan::getValueText(char* out, size_t size, float x) const
{
    if (!usable(out, size))
        return;
    // The label's letters, never read past a short label.
    const char* label = format ? format : "";
    // The label's first, second and third letters mark left, centre and right. Each pointer stops
    // at the terminator, so a short or empty label yields empty letters.
    const char* centre = *label ? label + 1 : label;
    const char* right = *centre ? centre + 1 : centre;
    x = zel::clamp01(x);
    float d = std::fabs(x - 0.5f);
    // max is the full width, so each side shows 0 to max/2. Example: "LCR", max 100, x 0.25 gives
    // d 0.25, m 25 and "L 25", while x 0.5 gives "<C>".
    int32_t m = int32_t(d * max + 0.5);
    if (m == 0)
        zel::snprintfC(out, size, "<%.1s>", centre);
    else
        zel::snprintfC(out, size, "%.1s %d", x > 0.5f ? right : label, int(m));
}

float qxParameterTypePan::getValueFromText(const char* text, float current) const
{
    (void)current;
    if (!text)
        return 0.5f;
    const char* p = skipBlanks(text);
    char c = *p;
    // The first non-blank character is always consumed as the side mark before the number is read.
    if (c)
        ++p;
    const char* label = format ? format : "";
    bool left = c == '-' || (c && lowerAscii(c) == lowerAscii(label[0]));
    float v = 0.0f;
    scanFloat(p, v);
    if (v < 0.0f)
        v = 0.0f;
    if (v > max / 2)
        v = max / 2;
    // Example: max 100, "R 30" gives 30 / 100 + 0.5 = 0.8, and "L 30" mirrors it to 0.2. Missing
    // numbers read as 0, the centre.
    float r = v / max + 0.5f;
    return left ? 1.0f - r : r;
}

// --- Int family --------------------------------------------------------------

float qxParameterTypeInt::valueFromInteger(int32_t v) const
{
    // Integers below offset give 0, and those above offset + steps are clamped to the top before
    // conversion.
    if (v < offset)
        return 0.0f;
    if (v > offset + steps)
        v = offset + steps;
    return getValueFromIndex(v);
}

void qxParameterTypeInt::getValueText(char* out, size_t size, float x) const
{
    if (!usable(out, size))
        return;
    char text[128];
    zel::snprintfC(text, sizeof text, format ? format : "", int(getIndex(x)));
    removeNegativeZeroSign(text);
    copyTextTo(out, size, text);
}

float qxParameterTypeInt::getValueFromText(const char* text, float current) const
{
    // Starting from current's integer keeps the value when no integer parses.
    int32_t v = getIndex(current);
    scanInt(text, v);
    return valueFromInteger(v);
}

float qxParameterTypeInt::stepValue(float x, int32_t k, int32_t mode) const
{
    // Summed in 64 bits so a large k or bigStep cannot overflow before the clamp, and
    // getValueFromIndex then limits the result to 0..1. Example: index 3, k -1, bigStep 5 in
    // coarse mode gives -2, hence 0.
    int64_t v = int64_t(getIndex(x)) + int64_t(k) * (mode == 2 ? bigStep : 1);
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    return getValueFromIndex(int32_t(v));
}

void qxParameterTypeOnOff::getValueText(char* out, size_t size, float x) const
{
    copyTextTo(out, size, x > 0.5f ? "On" : "Off");
}

float qxParameterTypeOnOff::getValueFromText(const char* text, float) const
{
    if (!text)
        return 0.0f;
    // Any figure 1 to 9 or an 'N' or 'n' turns the value on, so "On" and "1" give 1 and "Off" and
    // "0" give 0.
    for (const char* p = text; *p; ++p)
        if ((*p >= '1' && *p <= '9') || *p == 'N' || *p == 'n')
            return 1.0f;
    return 0.0f;
}

void qxParameterTypeOff123::getValueText(char* out, size_t size, float x) const
{
    if (!usable(out, size))
        return;
    int32_t n = getIndex(x);
    // Index 0 shows the format text, and other indexes show the number.
    if (n == 0)
        copyTextTo(out, size, format);
    else
        zel::snprintfC(out, size, "%d", int(n));
}

float qxParameterTypeOff123::getValueFromText(const char* text, float) const
{
    int32_t v = 0;
    // Text without an integer, such as the zero label itself, reads as 0.
    scanInt(text, v);
    return valueFromInteger(v);
}

namespace {
const char* const noteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
}

void qxParameterTypeNote::getValueText(char* out, size_t size, float x) const
{
    if (!usable(out, size))
        return;
    int32_t n = getIndex(x);
    int32_t octave = middleCOctave.load(std::memory_order_relaxed);
    if (n < 0 || n > 127)
        copyTextTo(out, size, "-");
    else if (octave == 0)
        zel::snprintfC(out, size, "%d", int(n));
    else
        zel::snprintfC(out, size, format ? format : "%s%d", noteNames[n % 12], int(n / 12 - 5 + octave));
}

float qxParameterTypeNote::getValueFromText(const char* text, float current) const
{
    if (!text)
        return current;
    const char* p = skipBlanks(text);
    char c = *p;
    int32_t semitone = 0;
    bool letter = true;
    switch (lowerAscii(c)) {
    case 'c': semitone = 0; break;
    case 'd': semitone = 2; break;
    case 'e': semitone = 4; break;
    case 'f': semitone = 5; break;
    case 'g': semitone = 7; break;
    case 'a': semitone = 9; break;
    case 'b': semitone = 11; break;
    default: letter = false; break;
    }
    if (letter) {
        ++p;
        if (*p == '#') {
            ++semitone;
            ++p;
        } else if (*p == 'b') {
            --semitone;
            ++p;
        }
    } else if (c == '-') {
        // "-" selects the lower end when offset is negative and the upper end otherwise.
        return offset < 0 ? 0.0f : 1.0f;
    } else if (c == '#') {
        ++p;
    }
    // -99 marks that no number was read, so such texts and any number of -99 or less keep
    // `current`.
    int32_t v = -99;
    scanInt(p, v);
    if (v <= -99)
        return current;
    int32_t n = v;
    if (letter) {
        int32_t octave = middleCOctave.load(std::memory_order_relaxed);
        // With numbers shown (octave 0), names still read with middle C in octave 3. Example:
        // "D#4" with octave 3 gives 3 + 12 * (4 - 3 + 5) = 75, which shows as "D#4" again.
        int32_t base = octave > 0 ? octave : 3;
        int64_t wide = semitone + 12 * (int64_t(v) - base + 5);
        n = wide > INT32_MAX ? INT32_MAX : int32_t(wide);
    }
    return valueFromInteger(n);
}

// --- String ----------------------------------------------------------------

qxParameterTypeString::qxParameterTypeString(const char* text) : qxParameterTypeInt("%d", nullptr, 0, 0, 1, true)
{
    // Sets count, steps and options from the text.
    setStrings(text);
}

qxParameterTypeString::~qxParameterTypeString() { setStrings(nullptr); }

void qxParameterTypeString::setStrings(const char* text)
{
    count = 0;
    // options[0] is the one allocated copy, and the other entries point into it, so two deletes
    // release everything.
    if (options) {
        delete[] options[0];
        delete[] options;
        options = nullptr;
    }
    if (!text)
        return;
    size_t length = std::strlen(text);
    int32_t n = 0;
    for (const char* p = text; *p; ++p)
        if (*p == '|')
            ++n;
    // An empty text leaves no options but steps -1.
    if (length == 0) {
        steps = -1;
        return;
    }
    // n separators give n + 1 options: "a|b|c" gives 3 options and steps 2.
    ++n;
    char** array = new char*[size_t(n)];
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    array[0] = copy;
    int32_t k = 1;
    // Splits in place by writing terminators over the separators.
    for (char* p = copy; *p; ++p) {
        if (*p == '|') {
            *p = '\0';
            array[k++] = p + 1;
        }
    }
    options = array;
    count = n;
    steps = n - 1;
}

void qxParameterTypeString::getValueText(char* out, size_t size, float x) const
{
    int32_t i = getIndex(x);
    // Without options or with an index outside the list the text is empty.
    if (!options || i < 0 || i >= count)
        copyTextTo(out, size, "");
    else
        copyTextTo(out, size, options[i]);
}

float qxParameterTypeString::getValueFromText(const char* text, float current) const
{
    if (!text || !options)
        return current;
    const char* typed = skipBlanks(text);
    int32_t bestIndex = -1;
    int32_t bestScore = 0;
    for (int32_t k = 0; k < count; ++k) {
        const char* t = typed;
        const char* o = options[k];
        int32_t matched = 0;
        for (;;) {
            while (isSpace(*t)) {
                ++t;
                ++matched;
            }
            while (isSpace(*o))
                ++o;
            if (*o == '\0' || lowerAscii(*t) != lowerAscii(*o))
                break;
            ++t;
            ++o;
            ++matched;
        }
        // Each matched character, and each blank skipped in the typed text, scores 2, and reaching
        // an option's end adds 1. Typed "low" against "Low|Lowest" scores 7 against 6 and picks
        // "Low", while "lowe" scores 7 against 8 and picks "Lowest". Ties keep the earlier option.
        int32_t score = 2 * matched + (*o == '\0' ? 1 : 0);
        if (score > bestScore) {
            bestScore = score;
            bestIndex = k;
        }
    }
    if (bestScore == 0)
        return current;
    // getValueFromIndex subtracts offset, so it is added back here.
    return getValueFromIndex(bestIndex + offset);
}

const char* const* qxParameterTypeString::getStrings(int32_t* count) const
{
    // count and options together describe the list set by setStrings.
    if (count)
        *count = this->count;
    return options;
}
