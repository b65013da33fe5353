#pragma once
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/vstparameters.h"

#include <QString>

#include <cstdint>
#include <vector>

struct qxParameterDescriptor;

namespace zelPlugin {
class IDSPInterface;
}

// The DSP's parameters as the host sees them.
namespace zelVst {

// The unit every DSP parameter names.
constexpr Steinberg::Vst::UnitID kDspUnitId = 1;

// True when the configured name turns on the scaled parameters.
bool scaledParameterRule(const QString& name);
// Host value x scale = DSP value. Under the rule: the type's maximum (1 without
// a type), 6/11 for the four scaled indexes; otherwise 1.
float scaleFactor(bool rule, const qxParameterDescriptor* descriptor, int32_t index);
// The step count the rule stores: 5 for the scaled indexes, else the type's.
int32_t ruleStepCount(bool rule, const qxParameterDescriptor* descriptor, int32_t index);
// One factor per DSP parameter.
std::vector<float> scaleFactors(bool rule, zelPlugin::IDSPInterface* dsp, int32_t count);

// Title, short title, units, steps and default of a descriptor (see the
// controller); id, unit and flags are left to the caller.
void fillParameterTexts(const qxParameterDescriptor* descriptor, Steinberg::Vst::ParameterInfo& info);

// A DSP parameter with its scale factor.
class ZelVstParameter : public Steinberg::Vst::Parameter {
public:
    ZelVstParameter(zelPlugin::IDSPInterface* dsp, int32_t index, bool rule);
    float getScale() const { return scale; }

private:
    float scale = 1.0f;
};

} // namespace zelVst
