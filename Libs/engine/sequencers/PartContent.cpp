/*
 * Walks owner links from a part through its patch to the engine instance, answering null if either
 * link fails.
 */
#include "PartContent.h"

#include "Q2ContentPool.h"
#include "Q2Instance.h"
#include "Q2Patch.h"

namespace Zel::Q2 {

content* poolOfPart(qxDSP* part)
{
    Q2Patch* patch = Q2Patch::fromParent(part->getOwner());
    auto* instance = dynamic_cast<Q2Instance*>(patch ? patch->getOwner() : nullptr);
    return instance ? instance->getContentPool() : nullptr;
}

} // namespace Zel::Q2
