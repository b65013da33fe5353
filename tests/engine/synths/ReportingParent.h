#pragma once
// A module's parent for randomizer tests: hears every childParameterChanged.

#include "qxDSP.h"

#include <utility>
#include <vector>

namespace synthtest {

class Parent : public qxDSP {
public:
    explicit Parent(qxStreamInfo* info) : qxDSP(nullptr, info) {}
    void childParameterChanged(zelPlugin::IDSPInterface*, int32_t index, float value) override
    {
        heard.push_back({index, value});
    }
    std::vector<std::pair<int32_t, float>> heard;
};

} // namespace synthtest
