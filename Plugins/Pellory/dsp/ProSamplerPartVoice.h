#pragma once
#include "Q2Voice.h"

#include <algorithm>
#include <cstdint>

namespace Pellory {

// What the sampler part asks of its voices, once per block on the audio
// thread: the settings groups that changed, then a render into the part's
// 8-channel mix table. The voice lives in a slot of the engine's voice
// manager (Q2Voice first base); nothing here allocates.
class SamplerPartVoice : public Zel::Q2::Q2Voice {
public:
    // Channels of the part's mix buffer; a voice never writes beyond them.
    static constexpr int32_t kMaxOutputChannels = 8;

    // Output channels a voice of channelCount sample channels feeds, held
    // within the mix buffer.
    static int32_t clampOutputChannels(int32_t channelCount)
    {
        return std::clamp(channelCount, 1, kMaxOutputChannels);
    }

    // The change bits the part collected since the previous block.
    virtual void _updateParameters(uint32_t changeBits) = 0;
    // Adds frames from offset into outputs (8 channel pointers) and the
    // sends; false once the voice has ended (the part frees it).
    virtual bool render(float* const* outputs, int32_t offset, int32_t frames) = 0;
    // Ends the voice at once; it is idle afterwards.
    virtual void stop() = 0;
    // Stolen or muted: fade out (or end unheard while its start delay runs).
    virtual void kill() = 0;
    // The part's tempo scale moved (tempo-synced envelope times).
    virtual void setTempoScale(float scale) = 0;
    // Channels the voice feeds, 1 to kMaxOutputChannels.
    virtual int32_t outputChannels() const = 0;
};

} // namespace Pellory
