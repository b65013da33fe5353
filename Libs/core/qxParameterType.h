#pragma once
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
