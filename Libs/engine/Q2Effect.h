#pragma once
#include "Q2StreamManager.h"
#include "qxDSP.h"
#include "zelPluginInterfaces.h"
#include "zelCurves.h"

#include <cstdint>

class qxStreamInfo;

namespace Zel::Q2 {

// Channel count of the buffers a patch hands its parts, in bits 20 to 23 of
// the process flags: none set = 2, bit 20 = 4, bit 21 = 5, bit 22 = 6,
// bit 23 = 8 (the highest bit set counts).
enum ProcessChannelFlags : uint32_t {
    kProcessChannels4 = 1u << 20,
    kProcessChannels5 = 1u << 21,
    kProcessChannels6 = 1u << 22,
    kProcessChannels8 = 1u << 23,
    kProcessChannelMask = kProcessChannels4 | kProcessChannels5 | kProcessChannels6 | kProcessChannels8,
};

int32_t processFlagsChannelCount(uint32_t flags);
// flags with its channel bits replaced by those of a count of 1 to 8 (1 and 2
// set none, 3 counts as 4 and 7 as 8); other counts leave flags as they are.
uint32_t processFlagsWithChannels(uint32_t flags, int32_t channels);

// Base of the engine's audio effects: sample rate, parameter-smoothing step
// and tail length from the stream information. An effect processes the
// patch's buffers in place through the qxDSP process interface; it needs
// nothing else of its patch.
class Q2Effect : public qxDSP, public Q2Surround {
public:
    // A non-null parent lists the effect as its child. Applies the stream
    // information at once.
    Q2Effect(qxDSP* parent, qxStreamInfo* streamInfo);
    ~Q2Effect() override;

    // With stream information: takes its sample rate and largest block size
    // and keeps it as the node's stream information. Always restarts the
    // tail. Derived effects extend it and call this one.
    bool prepare(qxStreamInfo* streamInfo) override;

    int32_t tailCounter = 0;               // samples of tail left after the input went silent
    int32_t tailLength = 8820;             // int(0.2 * sampleRate)
    float sampleRate = zel::kDefaultSampleRate;
    float inverseSampleRate = 1.0f / zel::kDefaultSampleRate;
    float smoothingStep = zel::fadeStep(zel::kDefaultSampleRate, 0); // 32 / sampleRate, at most 1 / largest block

protected:
    // Tail bookkeeping at the start of a block. Silent input: with tail left
    // the block is counted off it and processed; otherwise the output-silent
    // flag is set and the answer is false (skip the block). Sounding input
    // restarts the tail. A block to process has its output-silent flag
    // cleared.
    bool runTail(uint32_t* flags, int32_t frames);
};

} // namespace Zel::Q2
