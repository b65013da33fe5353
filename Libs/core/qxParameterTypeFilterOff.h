#pragma once
#include "qxParameterType.h"

// Filter cutoffs on an exponential scale whose end switches the filter off:
// the high-pass shows "Off" (and no unit) at 0, the low-pass at 1; every
// other value and every other operation is the exponential type's.
class qxParameterTypeFilterHP_withOff : public qxParameterTypeExp {
public:
    using qxParameterTypeExp::qxParameterTypeExp;
    void getValueText(char* out, size_t size, float x) const override;
    void getUnitText(char* out, size_t size, float x) const override;
};

class qxParameterTypeFilterLP_withOff : public qxParameterTypeExp {
public:
    using qxParameterTypeExp::qxParameterTypeExp;
    void getValueText(char* out, size_t size, float x) const override;
    void getUnitText(char* out, size_t size, float x) const override;
};
