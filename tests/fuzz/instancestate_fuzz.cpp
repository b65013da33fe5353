// The instance's own state from the host, and a patch inserted from part XML.
#include "EngineRig.h"
#include "FuzzInput.h"
#include "zelFourCC.h"

#include <cstdint>
#include <memory>
#include <vector>

using namespace Zel::Q2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // One static rig takes every input in turn, so whatever state an input leaves in the instance
    // is where the next input begins.
    static fuzz::EngineRig rig;
    const std::unique_ptr<char[]> bytes = fuzz::exactCopy(data, size);
    const char* p = bytes.get();
    rig.instance->setProperty(zel::fourCC("Q2in"), p, uint32_t(size));
    int32_t length = 0;
    (void)rig.instance->getProperty(zel::fourCC("Q2in"), &length);

    // Ten is the length of the empty patch text; the same input bytes then go in as part XML at
    // index 0.
    Q2Patch* patch = rig.instance->createPatch("<Q2Patch/>", 10);
    if (patch) {
        patch->insertPartFromXml(0, p, int32_t(size), false);
        patch->release();
    }
    return 0;
}
