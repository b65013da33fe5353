// Patch and part state from the host: a new patch from the bytes, the same
// bytes as the state of a loaded patch (parts kept) and as the state of its
// first part; every patch written back must read again.
#include "EngineRig.h"
#include "FuzzInput.h"
#include "zelFourCC.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Zel::Q2;

namespace {

const char kPatch[] = "<Q2Patch Version=\"1.0\"><Level>0.5</Level>"
                      "<Q2Part Type=\"Q2Part\" Name=\"One\"><Level>0.25</Level></Q2Part></Q2Patch>";

void release(Q2Patch* p)
{
    if (p)
        p->release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static fuzz::EngineRig rig;
    const std::unique_ptr<char[]> bytes = fuzz::exactCopy(data, size);
    const char* p = bytes.get();

    Q2Patch* patch = rig.instance->createPatch(p, uint32_t(size));
    if (patch) {
        int32_t length = 0;
        const char* text = patch->getState(&length);
        if (text && length > 0) {
            const std::vector<char> written(text, text + length);
            Q2Patch* again = rig.instance->createPatch(written.data(), uint32_t(written.size()));
            if (!again)
                std::abort();
            release(again);
        }
    }
    release(patch);

    Q2Patch* loaded = rig.instance->createPatch(kPatch, uint32_t(sizeof kPatch - 1));
    if (loaded) {
        loaded->setProperty(zel::fourCC("para"), p, uint32_t(size));
        loaded->setPartState(0, p, int32_t(size), true, true, true);
        loaded->setPartParametersFromXml(0, p, int32_t(size), true);
    }
    release(loaded);
    return 0;
}
