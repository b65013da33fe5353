#pragma once
#include "Q2Assignment.h"
#include "zelPluginInterfaces.h"

#include <cstdint>

// One learned controller: moves parameter `parameter` of `target`, through
// the host when it has a flat index (>= 0). The chain through nextInSource
// is the list of one controller; deleting an assignment deletes the rest of
// its chain.
class CTessalineAssignment : public Zel::Q2::Q2Assignment {
public:
    CTessalineAssignment(zelPlugin::IDSPInterface* target, int32_t parameter, int32_t flatIndex)
        : parameter(parameter), target(target), flatIndex(flatIndex)
    {
    }

    CTessalineAssignment* next() const { return static_cast<CTessalineAssignment*>(nextInSource); }
    // A copy without the chain.
    CTessalineAssignment* clone() const;
    bool sameDestination(const CTessalineAssignment& other) const
    {
        return target == other.target && parameter == other.parameter;
    }

    int32_t parameter;
    bool skip = false;
    // A learn that removes the parameter's other assignments when it completes;
    // set before the learn starts, so it travels with the assignment.
    bool replacesOthers = false;
    zelPlugin::IDSPInterface* target;
    int32_t flatIndex;
};
