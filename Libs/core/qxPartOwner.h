#pragma once
#include <cstdint>

class qxDSP;

// A DSP that holds parts (the patch) and answers for them. Editors find it as
// the parent node of a part, so they can see a part's values as its owner
// keeps them without linking the engine. UI thread.
class qxPartOwner {
public:
    virtual ~qxPartOwner() = default;
    // The part's slot, negative when this owner does not hold it.
    virtual int32_t getPartIndex(const qxDSP* part) const = 0;
    // The normalised value of parameter index (pseudo indices included) of
    // the part in slot i, as the owner sees it.
    virtual float getPartParameter(int32_t i, uint32_t index) = 0;
};
