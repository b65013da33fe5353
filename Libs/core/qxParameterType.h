#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// A parameter value type gives a normalised value x (0..1) its meaning: plain
// value, display and unit text, parsing of typed text, and stepping.
//
// Texts go into a caller's buffer of `size` bytes; they are always
// NUL-terminated when size > 0 and never written past the buffer (a text that
// does not fit is cut). All operations except setting option lists are free
// of allocation and locking, so the audio thread may call them.
//
// Type objects are immutable once built: every operation is const except
// setFlags (and qxParameterTypeString::setStrings), which are start-up only.
class qxParameterType {
public:
    constexpr qxParameterType(const char* format, const char* unit, int32_t offset, int32_t steps, bool flag)
        : format(format), unit(unit), offset(offset), steps(steps), flag(flag)
    {
    }
    qxParameterType(const qxParameterType&) = default;
    qxParameterType& operator=(const qxParameterType&) = default;
    virtual ~qxParameterType() = default;

    // Value text without unit.
    virtual void getValueText(char* out, size_t size, float x) const = 0;
    // Unit text; a copy of `unit` (empty when null).
    virtual void getUnitText(char* out, size_t size, float x) const;
    // Value text, one blank, unit text (the blank also when the unit is empty).
    virtual void getValueAndUnitText(char* out, size_t size, float x) const;
    // Shown integer: trunc(steps * x + 0.5), at most steps, plus offset.
    virtual int32_t getIndex(float x) const;
    // Normalised value of a shown integer.
    virtual float getValueFromIndex(int32_t n) const;
    // Normalised value of a typed text; `current` is the value before typing.
    virtual float getValueFromText(const char* text, float current) const;
    virtual float getPlainValue(float x) const;
    // x moved by k steps; mode 2 is coarse stepping, any other mode fine.
    virtual float stepValue(float x, int32_t k, int32_t mode) const;
    virtual int32_t getNumSteps() const;
    // Option texts of list types; others write 0 and return null.
    virtual const char* const* getStrings(int32_t* count) const;
    virtual bool getFlags() const;
    virtual void setFlags(bool value);
    virtual float getMinimum() const;
    virtual float getMaximum() const;

    const char* format; // value format (meaning varies per type); not owned
    const char* unit;   // unit text or null; not owned
    int32_t offset;     // added to the step index to give the shown integer
    int32_t steps;      // steps above the lowest value; 0 when continuous
    bool flag;
};

// Removes the sign of a text that shows zero: "+" or "-" followed by "0" with
// no figure 1 to 9 anywhere after it ("-0.0" -> "0.0", "+0" -> "0").
void removeNegativeZeroSign(char* text);

// Linear mapping onto min..max (min may exceed max: an inverted scale).
class qxParameterTypeFloat : public qxParameterType {
public:
    constexpr qxParameterTypeFloat(const char* format, const char* unit, float min, float max, bool flag = true)
        : qxParameterType(format, unit, 0, 0, flag), min(min), max(max)
    {
    }

    void getValueText(char* out, size_t size, float x) const override;
    float getValueFromText(const char* text, float current) const override;
    float getPlainValue(float x) const override;

    float min;
    float max;
};

class qxParameterTypePercent : public qxParameterTypeFloat {
public:
    using qxParameterTypeFloat::qxParameterTypeFloat;
};

class qxParameterTypeBiPercent : public qxParameterTypeFloat {
public:
    using qxParameterTypeFloat::qxParameterTypeFloat;
};

// A level type: its flag is false.
class qxParameterTypeCutBoost : public qxParameterTypeFloat {
public:
    constexpr qxParameterTypeCutBoost(const char* format, const char* unit, float min, float max, bool flag = false)
        : qxParameterTypeFloat(format, unit, min, max, flag)
    {
    }
};

// plain = min + x^2 (max - min)
class qxParameterTypeSquared : public qxParameterTypeFloat {
public:
    using qxParameterTypeFloat::qxParameterTypeFloat;
    float getValueFromText(const char* text, float current) const override;
    float getPlainValue(float x) const override;
};

// Bipolar square around the centre: plain = +-(2x - 1)^2 max.
class qxParameterTypeBiSquared : public qxParameterTypeFloat {
public:
    using qxParameterTypeFloat::qxParameterTypeFloat;
    float getValueFromText(const char* text, float current) const override;
    float getPlainValue(float x) const override;
};

// plain = min + x^power (max - min)
class qxParameterTypePower : public qxParameterTypeFloat {
public:
    constexpr qxParameterTypePower(const char* format, const char* unit, float min, float max, float power,
                                   bool flag = true)
        : qxParameterTypeFloat(format, unit, min, max, flag), power(power)
    {
    }
    float getValueFromText(const char* text, float current) const override;
    float getPlainValue(float x) const override;

    float power;
};

// Exponential scale, 0 < min < max. Without a format the value text is scaled
// into 1..999 and the unit gets an SI prefix ("20.0" "kHz").
class qxParameterTypeExp : public qxParameterTypeFloat {
public:
    qxParameterTypeExp(float min, float max, const char* unit, const char* format);

    void getValueText(char* out, size_t size, float x) const override;
    void getUnitText(char* out, size_t size, float x) const override;
    float getValueFromText(const char* text, float current) const override;
    float getPlainValue(float x) const override;

    float lnRatio; // ln(max / min)
};

// Times in seconds on an exponential scale, shown in "s" or "ms"; below
// x = 0.02 an optional linear zone of linearScale seconds per unit of x.
class qxParameterTypeSec : public qxParameterTypeFloat {
public:
    qxParameterTypeSec(const char* format, const char* unit, float min, float max, float linearScale = 0.0f,
                       bool flag = true);

    void getValueText(char* out, size_t size, float x) const override;
    void getUnitText(char* out, size_t size, float x) const override;
    float getValueFromText(const char* text, float current) const override;
    float getPlainValue(float x) const override;

    float lnRatio;     // ln(max / min)
    float linearScale; // 0: no linear zone
};

// Levels: x is an amplitude whose square is the power, so plain dB =
// max + 40 log10 x; below min the text is minusInfText. Its flag is false.
class qxParameterTypedB : public qxParameterTypeFloat {
public:
    constexpr qxParameterTypedB(const char* format, const char* unit, float min, float max, const char* minusInfText,
                                bool flag = false)
        : qxParameterTypeFloat(format, unit, min, max, flag), minusInfText(minusInfText)
    {
    }

    void getValueText(char* out, size_t size, float x) const override;
    float getValueFromText(const char* text, float current) const override;
    float getPlainValue(float x) const override;
    // Normalised value of a level in dB.
    virtual float getValueFromPlain(float dB) const;

    const char* minusInfText;
};

// Pan position over 0..max; `format` is the three-letter side label ("LCR").
class qxParameterTypePan : public qxParameterTypeFloat {
public:
    using qxParameterTypeFloat::qxParameterTypeFloat;
    void getValueText(char* out, size_t size, float x) const override;
    float getValueFromText(const char* text, float current) const override;
};

// Integer steps: shown value = step index + offset.
class qxParameterTypeInt : public qxParameterType {
public:
    constexpr qxParameterTypeInt(const char* format, const char* unit, int32_t offset, int32_t steps, int32_t bigStep,
                                 bool flag = true)
        : qxParameterType(format, unit, offset, steps, flag), bigStep(bigStep)
    {
    }

    void getValueText(char* out, size_t size, float x) const override;
    float getValueFromText(const char* text, float current) const override;
    float stepValue(float x, int32_t k, int32_t mode) const override;

    int32_t bigStep; // step of coarse stepping

protected:
    // An integer typed by the user to a normalised value (limited to the range).
    float valueFromInteger(int32_t v) const;
};

class qxParameterTypeOnOff : public qxParameterTypeInt {
public:
    using qxParameterTypeInt::qxParameterTypeInt;
    void getValueText(char* out, size_t size, float x) const override;
    float getValueFromText(const char* text, float current) const override;
};

// Integer whose value 0 shows the text `format` ("Off", "Any", "OMNI").
class qxParameterTypeOff123 : public qxParameterTypeInt {
public:
    using qxParameterTypeInt::qxParameterTypeInt;
    void getValueText(char* out, size_t size, float x) const override;
    float getValueFromText(const char* text, float current) const override;
};

// MIDI note numbers shown as names ("C3") or numbers.
class qxParameterTypeNote : public qxParameterTypeInt {
public:
    using qxParameterTypeInt::qxParameterTypeInt;
    void getValueText(char* out, size_t size, float x) const override;
    float getValueFromText(const char* text, float current) const override;

    // Octave shown for note 60; 0 shows notes as numbers. Process-wide, set
    // by the engine instance's "OctaveDisplay".
    static inline std::atomic<int32_t> middleCOctave{3};
};

// Option list from a "|"-separated text; index i shows option i.
class qxParameterTypeString : public qxParameterTypeInt {
public:
    // format "%d", no unit, offset 0, big step 1; options from `text` (none when null).
    explicit qxParameterTypeString(const char* text = nullptr);
    ~qxParameterTypeString() override;
    qxParameterTypeString(const qxParameterTypeString&) = delete;
    qxParameterTypeString& operator=(const qxParameterTypeString&) = delete;

    void getValueText(char* out, size_t size, float x) const override;
    // Best match ignoring case and blanks; no match keeps `current`.
    float getValueFromText(const char* text, float current) const override;
    const char* const* getStrings(int32_t* count) const override;

    // Replaces the options (start-up only; allocates). Null releases them and
    // leaves count 0 with steps unchanged; "" gives count 0 and steps -1.
    void setStrings(const char* text);

    char** options = nullptr; // options[0] owns the one copy of the text
    int32_t count = 0;
};
