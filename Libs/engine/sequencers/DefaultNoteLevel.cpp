/*
 * Returns the level for a new sequencer note by going from the part to its owner's patch, then to
 * the patch's owning instance, and reading its four-byte 'dfvl' answer; for example, 64 gives
 * 64/127 ≈ 0.504.
 */
#include "DefaultNoteLevel.h"

#include "Q2Patch.h"
#include "zelFourCC.h"

#include <cstring>

namespace Zel::Q2 {

float defaultNoteLevel(qxDSP* part)
{
    // A null part, an owner with no patch, or a patch with no owner each lead to the 1.0 fallback
    // below.
    Q2Patch* patch = part ? Q2Patch::fromParent(part->getOwner()) : nullptr;
    qxDSP* instance = patch ? patch->getOwner() : nullptr;
    if (!instance)
        return 1.0f;
    int32_t size = 0;
    const void* answer = instance->getProperty(zel::fourCC("dfvl"), &size);
    if (!answer || size != 4)
        return 1.0f;
    int32_t value = 0;
    // memcpy reads the answer without assuming it is aligned for an int32.
    std::memcpy(&value, answer, 4);
    return float(value) * (1.0f / 127.0f);
}

} // namespace Zel::Q2
