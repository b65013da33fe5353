#pragma once
#include <cstdint>

namespace Pellory {

// How a voice (and its cell oscillator) asks the sampler part for the
// effective value of a zone parameter (0-104) of its cell: the part's value
// combined with the cell's normalised value. Any thread; reads only.
class ParamConvertCallBack {
public:
    virtual double convert(int32_t index, double cellValue) const = 0;

protected:
    ~ParamConvertCallBack() = default;
};

} // namespace Pellory
