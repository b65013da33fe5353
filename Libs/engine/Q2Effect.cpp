/*
 * Converts channel counts to and from the process-flag bits and implements the effect base.
 * prepare derives sample rate, smoothing step and tail length from stream information. runTail
 * keeps blocks processing for tailLength samples after the input goes silent, then reports silent
 * output. The constructor runs prepare, so the defaults give way as soon as valid stream
 * information exists.
 */
#include "Q2Effect.h"

#include "zelStreamInfo.h"
#include "zelCurves.h"

namespace Zel::Q2 {

int32_t processFlagsChannelCount(uint32_t flags)
{
    // The highest bit is tested first, so flags with bits 20 and 21 set count as 5.
    if (flags & kProcessChannels8)
        return 8;
    if (flags & kProcessChannels6)
        return 6;
    if (flags & kProcessChannels5)
        return 5;
    if (flags & kProcessChannels4)
        return 4;
    return 2;
}

uint32_t processFlagsWithChannels(uint32_t flags, int32_t channels)
{
    uint32_t bits = 0;
    switch (channels) {
    case 1:
    case 2:
        break;
    case 3:
    case 4:
        bits = kProcessChannels4;
        break;
    case 5:
        // Lower bits are set as well, so the highest-bit-wins reading in processFlagsChannelCount
        // returns the same count.
        bits = kProcessChannels4 | kProcessChannels5;
        break;
    case 6:
        bits = kProcessChannels4 | kProcessChannels5 | kProcessChannels6;
        break;
    case 7:
    case 8:
        bits = kProcessChannelMask;
        break;
    default:
        return flags;
    }
    return (flags & ~uint32_t(kProcessChannelMask)) | bits;
}

Q2Effect::Q2Effect(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) { Q2Effect::prepare(info); }

Q2Effect::~Q2Effect() = default;

bool Q2Effect::prepare(qxStreamInfo* info)
{
    if (info) {
        const float rate = info->getSampleRate();
        // A rate that is not a positive number would turn every derived
        // value into infinity; the previous rate stays then.
        if (rate > 0.0f && rate < 1e9f) {
            const int32_t largestBlock = info->getBlockSize();
            sampleRate = rate;
            inverseSampleRate = 1.0f / rate;
            smoothingStep = inverseSampleRate * float(zel::kControlTickFrames);
            // This caps the step so that a full ramp never finishes inside one largest block. A
            // block size of zero never meets the condition, so there is no division by zero.
            if (smoothingStep * float(largestBlock) > 1.0f)
                smoothingStep = 1.0f / float(largestBlock);
            // This gives 0.2 s of tail, for example 8820 samples at 44100 Hz.
            tailLength = int32_t(rate * 0.2f);
        }
        qxDSP::prepare(info);
    }
    // The tail is reset even when no stream information is given.
    tailCounter = 0;
    return true;
}

bool Q2Effect::runTail(uint32_t* flags, int32_t frames)
{
    if (!flags)
        return true;
    if (*flags & zelPlugin::kProcessInputSilent) {
        if (tailCounter <= 0) {
            *flags |= zelPlugin::kProcessOutputSilent;
            return false;
        }
        // The counter may drop below zero; the next silent block then reports silence.
        tailCounter -= frames;
    } else {
        tailCounter = tailLength;
    }
    *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    return true;
}

} // namespace Zel::Q2
