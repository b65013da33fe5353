/*
 * Turns a normalised x in 0..1 into a description of the sound for each instrument type, with
 * narrow bands at the ends and centres for the named shapes and percentages in between. Only the
 * text changes, not the plain value.
 */
#include "qxParameterTypeInstrument.h"

#include "zelNumberText.h"

#include <cmath>

namespace Zel::Q2 {

namespace {
bool usable(char* out, size_t size) { return out && size > 0; }
} // namespace

void qxParameterTypeWaveform::getValueText(char* out, size_t size, float x) const
{
    if (!usable(out, size))
        return;
    if (x < 0.01f) {
        zel::snprintfC(out, size, "%s", "Saw Oct");
    } else if (x < 0.33f) {
        // The factor 300 spreads the 0.01..0.33 band over about 100 %: x = 0.17 gives a = 48,
        // shown as "48%Oct 52%Sw".
        const float a = (0.33f - x) * 300.0f;
        zel::snprintfC(out, size, "%.0f%%Oct %.0f%%Sw", double(a), double(100.0f - a));
    } else if (x < 0.34f) {
        zel::snprintfC(out, size, "%s", "Saw");
    } else if (x < 0.66f) {
        // x = 0.50 gives b = 48, shown as "52%Sw 48%Squ".
        const float b = (x - 0.34f) * 300.0f;
        zel::snprintfC(out, size, "%.0f%%Sw %.0f%%Squ", double(100.0f - b), double(b));
    } else if (x < 0.67f) {
        zel::snprintfC(out, size, "%s", "Square");
    } else if (x < 0.99f) {
        const float b = (x - 0.67f) * 300.0f;
        zel::snprintfC(out, size, "%.0f%%Sq %.0f%%Sn", double(100.0f - b), double(b));
    } else {
        zel::snprintfC(out, size, "%s", "Sine");
    }
}

void qxParameterTypeEQEnv::getValueText(char* out, size_t size, float x) const
{
    if (!usable(out, size))
        return;
    // The distance from the centre is scaled to 0..100: x = 0.25 gives 50, shown as "Gain 50%".
    const double amount = double(std::fabs(x - 0.5f) * 200.0f);
    // Only an exact 0.5 reads "Off"; a value just beside it rounds to "Freq 0%" or "Gain 0%".
    if (x > 0.5f)
        zel::snprintfC(out, size, "Freq %.0f%%", amount);
    else if (x == 0.5f)
        zel::snprintfC(out, size, "%s", "Off");
    else
        zel::snprintfC(out, size, "Gain %.0f%%", amount);
}

void qxParameterTypeAttck::getValueText(char* out, size_t size, float x) const
{
    if (!usable(out, size))
        return;
    const double amount = double(std::fabs(x - 0.5f) * 200.0f);
    if (x > 0.5f)
        zel::snprintfC(out, size, "%.0f%% Hard", amount);
    else if (x == 0.5f)
        zel::snprintfC(out, size, "%s", "Neutral");
    else
        zel::snprintfC(out, size, "%.0f%% Soft", amount);
}

void qxParameterPUMix::getValueText(char* out, size_t size, float x) const
{
    if (!usable(out, size))
        return;
    // x = 0.25 gives "50% El-Sta." and x = 0.75 gives "50% El-Mag.".
    if (x < 0.02f)
        zel::snprintfC(out, size, "%s", "El-Static");
    else if (x < 0.5f)
        zel::snprintfC(out, size, "%.0f%% El-Sta.", double(100.0f - 200.0f * x));
    else if (x < 0.99f)
        zel::snprintfC(out, size, "%.0f%% El-Mag.", double((x - 0.5f) * 200.0f));
    else
        zel::snprintfC(out, size, "%s", "El-Magnetic");
}

void qxParameterAttack::getValueText(char* out, size_t size, float x) const
{
    if (!usable(out, size))
        return;
    // An exact 0.5 takes the hard branch and reads "0% Hard".
    if (x > 0.5f)
        zel::snprintfC(out, size, "%.0f%% Soft", double((x - 0.5f) * 200.0f));
    else
        zel::snprintfC(out, size, "%.0f%% Hard", double(100.0f - 200.0f * x));
}

} // namespace Zel::Q2
