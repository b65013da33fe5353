/*
 * Replaces the exponential cutoff's text with "Off" at the scale end that disables the filter, and
 * leaves the unit empty there so no unit follows "Off"; all other values go to the exponential
 * type.
 */
#include "qxParameterTypeFilterOff.h"

#include "zelNumberText.h"

namespace {
void writeOff(char* out, size_t size) { zel::snprintfC(out, size, "%s", "Off"); }
void writeEmpty(char* out, size_t size)
{
    if (out && size > 0)
        out[0] = '\0';
}
} // namespace

void qxParameterTypeFilterHP_withOff::getValueText(char* out, size_t size, float x) const
{
    // Any x at or below 0 counts as the bottom end, so a negative x also reads "Off".
    if (x <= 0.0f)
        writeOff(out, size);
    else
        qxParameterTypeExp::getValueText(out, size, x);
}

void qxParameterTypeFilterHP_withOff::getUnitText(char* out, size_t size, float x) const
{
    if (x <= 0.0f)
        writeEmpty(out, size);
    else
        qxParameterTypeExp::getUnitText(out, size, x);
}

void qxParameterTypeFilterLP_withOff::getValueText(char* out, size_t size, float x) const
{
    // The low-pass mirrors this: an x of 1 or above is off.
    if (x >= 1.0f)
        writeOff(out, size);
    else
        qxParameterTypeExp::getValueText(out, size, x);
}

void qxParameterTypeFilterLP_withOff::getUnitText(char* out, size_t size, float x) const
{
    if (x >= 1.0f)
        writeEmpty(out, size);
    else
        qxParameterTypeExp::getUnitText(out, size, x);
}
