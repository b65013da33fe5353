#pragma once
#include "qxParameterType.h"
#include "zelModMatrix.h"

// Display types and option lists of the modulation matrix parameters.
namespace Zel::Q2 {

// Times of the slow modifiers: "inf" without a unit from 0.99 on (the
// modifier is frozen there), else the exponential type's text.
class ModMatrixRow::qxParameterTypeExpInf : public qxParameterTypeExp {
public:
    using qxParameterTypeExp::qxParameterTypeExp;
    void getValueText(char* out, size_t size, float x) const override;
    void getUnitText(char* out, size_t size, float x) const override;
};

// The option lists, "|"-separated.
extern const char* const kModSourceOptions;      // 33 sources
extern const char* const kModModifierOptions;    // the sources, then 18 modifier functions
extern const char* const kModDestinationOptions; // 19 destinations
extern const char* const kModXFadeOptions;       // 20 crossfade positions

} // namespace Zel::Q2
