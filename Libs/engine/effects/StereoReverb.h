#pragma once
#include "RoomReverb.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// The engine's algorithmic stereo reverb, type "StereoReverb": input width,
// early reflections, tail, reflections/tail balance, high cut, output width
// and dry/wet mix. Changes that would click (room size, density, delays,
// reflection pattern and length) go through the networks' change fades;
// levels are ramped per sample.
//
// Threads: construction, prepare and destruction on the UI thread while the
// module is not processed; process on the audio thread; setParameter and
// setProperty on any parameter thread (host, editor, patch), never locking.
class StereoReverb : public RoomReverb<2> {
public:
    // Property id that empties the network at the next block.
    static constexpr uint32_t kClearProperty = 18;

    // The factory's creator.
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    // The static table every instance starts from.
    static const qxParameterDescriptor* parameterTable();

    StereoReverb(qxDSP* parent, qxStreamInfo* streamInfo);
    ~StereoReverb() override;

    // Grows the work buffers to the block size (never shrinks), sets the
    // networks up for the rate and applies every stored value at once.
    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    // 18: clear at the next block. 'Q2zz': caps the decays for a fade-out
    // removal (stored values stay). 'PTCC': fully wet, this instance only.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    void clearNetwork();
    void balance(int32_t count);
    void mixOut(const float* left, const float* right, float* outLeft, float* outRight, int32_t count);

    AudioBuffer workA, workB, workC, workD;
    std::atomic<bool> clearRequest{false};
    WidthSetting inputWidth, outputWidth;
};

} // namespace Zel::Q2
