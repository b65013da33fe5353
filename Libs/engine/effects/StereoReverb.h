#pragma once
#include "ChannelLowpass.h"
#include "EarlyReflections.h"
#include "Q2Effect.h"
#include "Q2StreamManager.h"
#include "ReverbLevels.h"
#include "ReverbTail.h"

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
class StereoReverb : public Q2Effect {
public:
    using Parameter = RoomReverbParameters::Parameter;
    using enum RoomReverbParameters::Parameter;

    // Property id that empties the network at the next block.
    static constexpr uint32_t kClearProperty = 18;
    // Work buffers hold at least this many frames; longer blocks than the
    // buffers come out silent.
    static constexpr int32_t kMinimumFrames = 1536;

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

    const EarlyReflections& earlyReflections() const { return reflections; }
    EarlyReflections& earlyReflections() { return reflections; }
    const ReverbTail& tail() const { return reverbTail; }
    ReverbTail& tail() { return reverbTail; }
    int32_t allocatedFrames() const { return frames; }

private:
    void mapParameter(int32_t index, float v);
    void clearNetwork();
    void balance(int32_t count);
    void mixOut(const float* left, const float* right, float* outLeft, float* outRight, int32_t count);

    int32_t frames = 0;
    AudioBuffer workA, workB, workC, workD;
    EarlyReflections reflections;
    ReverbTail reverbTail;
    std::atomic<bool> clearRequest{false};
    ChannelLowpass<2> highCut;
    RampedGain dry, wet, early, late;
    WidthSetting inputWidth, outputWidth;
    qxParameterDescriptor descriptors[kParameterCount];
};

} // namespace Zel::Q2
