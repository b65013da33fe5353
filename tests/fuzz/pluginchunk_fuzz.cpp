// The family shell's plug-in chunk as the host's state hands it over: the
// first byte picks the tag (the chunk, the whole chunk, the check, the MIDI
// chunk with its assignment records, the preset, the editor lock, the load
// notice), the rest is the block. A fresh shell takes every input; then it
// writes its chunks and takes them back, and its controllers, parameters
// and one block run.
#include "ShellRig.h"
#include "FuzzInput.h"
#include "zelFourCC.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static const uint32_t tags[8] = {zel::fourCC("chnk"), zel::fourCC("chna"), zel::fourCC("chck"),
                                     zel::fourCC("midi"), zel::fourCC("midi"), zel::fourCC("prst"),
                                     zel::fourCC("elck"), zel::fourCC("plfi")};
    fuzz::ShellRig rig;
    const std::unique_ptr<char[]> bytes = fuzz::exactCopy(data + 1, size - 1);
    rig.plugin.setChunk(int32_t(tags[data[0] & 7]), bytes.get(), int32_t(size - 1));

    for (uint32_t tag : {zel::fourCC("chnk"), zel::fourCC("midi")}) {
        const std::unique_ptr<QByteArray> block = rig.plugin.getChunk(int32_t(tag));
        if (!block)
            std::abort();
        const QByteArray copy = *block;
        // The MIDI chunk always takes its own assignment records back.
        if (!rig.plugin.setChunk(int32_t(tag), copy.constData(), int32_t(copy.size()))
            && tag == zel::fourCC("midi"))
            std::abort();
    }
    rig.roundTripAssignments();
    rig.moveControllers();
    rig.showParameters();
    rig.play();
    return 0;
}
