// Module XML of the sequencers: the bytes as a patch of sequencer parts (a
// stored patch with its patterns), then keys start it and a few blocks run
// (a block that never returns is a finding).
#include "FuzzInput.h"
#include "SequencerRig.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 18))
        return 0;
    fuzz::SequencerRig rig("", std::string(reinterpret_cast<const char*>(data), size));
    if (!rig.part())
        return 0;
    for (uint8_t key : {36, 48, 60, 72})
        rig.midi(0x90, key, 100);
    rig.run(24, fuzz::SequencerRig::kBlock);
    for (uint8_t key : {36, 48, 60, 72})
        rig.midi(0x80, key, 0);
    rig.run(4, 64);
    return 0;
}
