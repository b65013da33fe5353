#pragma once
#include "ChannelLowpass.h"
#include "EarlyReflections.h"
#include "Q2Effect.h"
#include "Q2StreamManager.h"
#include "ReverbLevels.h"
#include "ReverbTail.h"

#include <cstdint>

namespace Zel::Q2 {

// What the stereo (Lines 2) and the surround reverb (Lines 5) share: the
// early reflections, the tail, the high cut, the four ramped levels, the
// parameter mapping of everything but the two widths, set-up and the tail
// bookkeeping. The modules add their matrices and their own properties.
//
// Threads: as the modules (prepare on the UI thread while not processed,
// the setters on any parameter thread, the rest on the audio thread).
template <int32_t Lines>
class RoomReverb : public Q2Effect {
public:
    using Parameter = RoomReverbParameters::Parameter;
    using enum RoomReverbParameters::Parameter;
    using Reflections = BasicEarlyReflections<Lines>;
    using Tail = BasicReverbTail<Lines == 2 ? 4 : Lines>;

    // Work buffers hold at least this many frames; longer blocks than the
    // buffers come out silent.
    static constexpr int32_t kMinimumFrames = 1536;

    const Reflections& earlyReflections() const { return reflections; }
    Reflections& earlyReflections() { return reflections; }
    const Tail& tail() const { return reverbTail; }
    Tail& tail() { return reverbTail; }
    int32_t allocatedFrames() const { return frames; }

protected:
    // Binds this instance's copy of the table.
    RoomReverb(qxDSP* parent, qxStreamInfo* streamInfo, const qxParameterDescriptor* table, int32_t publicCount);

    // prepare: the effect base; the work buffers grow to the block size
    // (never shrink); the networks are set up for the rate and every stored
    // value is applied at once; the levels take their targets.
    void prepareNetworks(qxStreamInfo* info, AudioBuffer* const* work, int32_t count);
    // Maps value v onto the networks; false for the two widths, which the
    // module maps itself.
    bool mapShared(int32_t index, float v, float value);
    // Tail bookkeeping at a block start: false when the block is skipped
    // (silent for the whole tail and no change waiting for its fade).
    bool keepProcessing(uint32_t& state, int32_t count);
    // With silent input, output above 1e-6 re-arms the tail.
    void watchTail(uint32_t state, float* const* out, int32_t channels, int32_t count);

    int32_t frames = 0;
    Reflections reflections;
    Tail reverbTail;
    ChannelLowpass<Lines> highCut;
    RampedGain dry, wet, early, late;
    qxParameterDescriptor descriptors[kParameterCount];
};

extern template class RoomReverb<2>;
extern template class RoomReverb<5>;

} // namespace Zel::Q2
