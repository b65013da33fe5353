#include "qxParameterType.h"

#include <cstring>

namespace {
void copyText(char* out, size_t size, const char* text)
{
    if (!out || size == 0)
        return;
    size_t n = text ? std::strlen(text) : 0;
    if (n >= size)
        n = size - 1;
    if (n)
        std::memcpy(out, text, n);
    out[n] = '\0';
}
} // namespace

void qxParameterType::getUnitText(char* out, size_t size, float) const { copyText(out, size, unit); }

void qxParameterType::getValueAndUnitText(char* out, size_t size, float x) const
{
    if (!out || size == 0)
        return;
    getValueText(out, size, x);
    size_t len = std::strlen(out);
    if (len + 1 >= size)
        return;
    out[len] = ' ';
    out[len + 1] = '\0';
    getUnitText(out + len + 1, size - len - 1, x);
}

int32_t qxParameterType::getIndex(float x) const
{
    int32_t i = int32_t(float(steps) * x + 0.5);
    if (i > steps)
        i = steps;
    return i + offset;
}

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
    if (count)
        *count = 0;
    return nullptr;
}

bool qxParameterType::getFlags() const { return flag; }
void qxParameterType::setFlags(bool value) { flag = value; }
float qxParameterType::getMinimum() const { return 0.0f; }
float qxParameterType::getMaximum() const { return 1.0f; }
