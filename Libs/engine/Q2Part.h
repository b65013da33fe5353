#pragma once
#include "qxDSP.h"

namespace Zel::Q2 {

// The plain part: no parameters, passes its block through unchanged and
// takes no MIDI. Serves as an empty or placeholder part and as the base of
// parts that add their own behaviour.
class Q2Part : public qxDSP {
public:
    Q2Part(qxDSP* parent, qxStreamInfo* streamInfo);
    ~Q2Part() override = default;

    // Leaves the buffers as they are; only marks the block audible (clears
    // flag 2) when its input is not silent.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
};

} // namespace Zel::Q2
