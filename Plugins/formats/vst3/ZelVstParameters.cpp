/*
 * Builds the host-facing description of each DSP parameter and the factor that converts between
 * host and DSP values. A name check turns on a rule: under it, four fixed indexes get a factor of
 * 6/11 and five steps, and every other parameter scales by its type's maximum. Without the rule
 * every factor is 1. ZelVstParameter and scaleFactors both go through scaleFactor, so the
 * processor's per-index table matches what each parameter object holds.
 */
#include "ZelVstParameters.h"

#include "qxDSP.h"

#include "pluginterfaces/base/ustring.h"

#include <algorithm>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace zelVst {

namespace {

constexpr int32_t kScaledIndexes[] = {284, 317, 603, 636};

bool isScaledIndex(int32_t index)
{
    return std::find(std::begin(kScaledIndexes), std::end(kScaledIndexes), index) != std::end(kScaledIndexes);
}

void copyText(String128 out, int32_t maxChars, const char* text)
{
    // Text is cut to maxChars UTF-16 units and never more than 127, so the terminator at out[n]
    // stays inside the 128-unit String128; a null text gives an empty string.
    const QString s = QString::fromUtf8(text ? text : "").left(maxChars);
    const int n = std::min<int>(int(s.size()), 127);
    for (int i = 0; i < n; ++i)
        out[i] = char16(s[i].unicode());
    out[n] = 0;
}

} // namespace

bool scaledParameterRule(const QString& name) { return name.contains(QLatin1String("Sorvik"), Qt::CaseSensitive); }

float scaleFactor(bool rule, const qxParameterDescriptor* descriptor, int32_t index)
{
    if (!rule)
        return 1.0f;
    if (isScaledIndex(index))
        return 6.0f / 11.0f;
    return descriptor && descriptor->type ? descriptor->type->getMaximum() : 1.0f;
}

int32_t ruleStepCount(bool rule, const qxParameterDescriptor* descriptor, int32_t index)
{
    if (rule && isScaledIndex(index))
        return 5;
    return descriptor && descriptor->type ? descriptor->type->getNumSteps() : 0;
}

std::vector<float> scaleFactors(bool rule, zelPlugin::IDSPInterface* dsp, int32_t count)
{
    // A negative count gives an empty table, and a null dsp leaves every factor at 1.
    std::vector<float> factors(size_t(std::max(count, 0)), 1.0f);
    for (int32_t i = 0; dsp && i < count; ++i)
        factors[size_t(i)] = scaleFactor(rule, dsp->getParameterDescriptor(i), i);
    return factors;
}

void fillParameterTexts(const qxParameterDescriptor* d, ParameterInfo& info)
{
    const char* label = d ? d->label : "";
    copyText(info.title, 64, label);
    copyText(info.shortTitle, 7, label);
    if (d && d->type) {
        char unit[128] = {};
        d->type->getUnitText(unit, sizeof unit, 0.0f);
        copyText(info.units, 127, unit);
        info.stepCount = d->type->getNumSteps();
        info.defaultNormalizedValue = std::clamp(double(d->defaultValue), 0.0, 1.0);
    } else {
        copyText(info.units, 127, "dB");
        info.stepCount = 0;
        info.defaultNormalizedValue = 0.0;
    }
}

ZelVstParameter::ZelVstParameter(zelPlugin::IDSPInterface* dsp, int32_t index, bool rule)
{
    const qxParameterDescriptor* d = dsp->getParameterDescriptor(index);
    info.id = ParamID(index);
    fillParameterTexts(d, info);
    // Replaces the step count fillParameterTexts stored, so under the rule the scaled indexes
    // report 5 steps.
    info.stepCount = ruleStepCount(rule, d, index);
    // A parameter without a descriptor or type is automatable; otherwise the descriptor's flag
    // decides.
    const bool automatable = !(d && d->type) || !(d->flags & kParameterNotAutomatable);
    info.flags = automatable ? ParameterInfo::kCanAutomate : 0;
    info.unitId = kDspUnitId;
    scale = scaleFactor(rule, d, index);
    valueNormalized = std::clamp(double(dsp->getParameter(index)), 0.0, 1.0);
}

} // namespace zelVst
