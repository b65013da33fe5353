#pragma once
#include "RoomReverb.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// The five-channel sibling of the stereo reverb, type "SurroundReverb": input
// matrix, early reflections (five lines), tail (five chains), balance, high
// cut, output matrix and dry/wet mix, with the stereo reverb's 17 parameters
// of which the first 8 are public. Inputs and outputs are in the engine's
// order L, R, Ls, Rs, C; the network runs in the order L, R, C, Ls, Rs.
//
// Threads: construction, prepare and destruction on the UI thread while the
// module is not processed; process on the audio thread; setParameter and
// setProperty on any parameter thread, never locking.
class SurroundReverb : public RoomReverb<5> {
public:
    static constexpr int32_t kChannels = 5;
    static constexpr int32_t kPublicCount = 8;
    // Engine channel of each network channel.
    static constexpr int32_t kEngineChannel[kChannels] = {0, 1, 4, 2, 3};

    // The factory's creator.
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();

    SurroundReverb(qxDSP* parent, qxStreamInfo* streamInfo);
    ~SurroundReverb() override;

    // Grows the work buffers to the block size (never shrinks), sets the
    // networks up for the rate and applies every stored value at once.
    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    // 'Q2zz': caps the decays for a fade-out removal (stored values stay);
    // every other id is refused.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    // Five channel pointers in the engine's order; sets the flags of
    // channels 2 to 4 on every processed block. A channel whose buffer is
    // an earlier channel's (a stereo bus maps the rear pair onto the front
    // pair) is read as silence, and its reverberation is added to that
    // buffer.
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Input matrix weights: own V, neighbours W, sum O.
    float inputOwn() const { return own.load(std::memory_order_relaxed); }
    float inputNeighbours() const { return neighbours.load(std::memory_order_relaxed); }
    float inputSum() const { return inputSumWeight.load(std::memory_order_relaxed); }
    float outputGain() const { return outGain.load(std::memory_order_relaxed); }

private:
    void inputMatrix(const float* const* in, int32_t count);
    // owner[e]: the first engine channel with channel e's buffer.
    void mixOut(float* const* in, float* const* out, const int32_t* owner, int32_t count);

    AudioBuffer network[kChannels];
    AudioBuffer sums[kChannels];
    AudioBuffer silentInput; // zeros, read for a channel that shares a buffer
    std::atomic<float> own{1.0f};
    std::atomic<float> neighbours{0.0f};
    std::atomic<float> inputSumWeight{0.0f};
    WidthSetting outputWidth;
    std::atomic<float> outGain{1.0f};
};

} // namespace Zel::Q2
