#pragma once
#include "DelayCurves.h"
#include "Q2Effect.h"
#include "Q2StreamManager.h"
#include "WarpedHalfbandFilter.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// A spring reverb tank, type "SpringReverb": the summed input, after a
// pre-delay, is band-limited, reduced to a third of the rate (or less) and
// convolved with a stored spring response, brought back to the full rate,
// tilted in its low end, diffused by four allpass stages and fed into a
// four-line feedback network whose early taps give the stereo output.
// Pre-delay changes move the taps only while the wet path is muted.
//
// Threads: construction, prepare and destruction on the UI thread while the
// module is not processed; process on the audio thread; setParameter and
// setProperty on any parameter thread. setParameter posts changes through
// atomics; process owns the hold counter, the pending flag and the taps.
class SpringReverb : public Q2Effect {
public:
    enum Parameter : int32_t { PreDelay, RevTime, LowCut, Diffusion, Width, Mix, kParameterCount };
    static constexpr int32_t kHistory = 1000;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();

    SpringReverb(qxDSP* parent, qxStreamInfo* streamInfo);
    ~SpringReverb() override;

    bool prepare(qxStreamInfo* streamInfo) override;
    // NaN is ignored; other values are limited to 0..1.
    void setParameter(int32_t index, float value) override;
    // 'PTCC': fully wet, this instance only.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Audio-side state, for tests.
    int32_t decimationFactor() const { return factor; }
    const float* responseTable() const { return response; }
    int32_t responseLength() const { return responseTaps; }
    int32_t preDelayFrames() const { return preDelay; }
    bool changePending() const { return pending; }

private:
    // A value that follows its target per frame.
    struct Smoothed {
        std::atomic<float> target{0.0f};
        float current = 0.0f;
        float step = 0.0f;
        void begin(float s) { step = smoothIncrement(current, target.load(std::memory_order_relaxed), s); }
        float advance() { return current += step; }
        void snap() { current = target.load(std::memory_order_relaxed); }
    };

    void apply(int32_t index, float x, bool changed);
    void applyDiffusion();
    void applyMix();

    AudioBuffer input;
    AudioBuffer lines[4];
    int32_t inputWrite = 0, inputLength = 0;
    int32_t networkWrite = 0, networkLength = 0;
    int32_t preDelay = 0;
    float tiltState = 0.0f;
    float damping = 0.0f;
    WarpedHalfbandFilter interpolation;
    float networkLengthF = 0.0f;
    float states[4] = {};
    Smoothed wet, dry, width, decay, k1, k2, tiltCoefficient, tiltAmount;
    float held = 0.0f;
    float history[kHistory] = {};
    const float* response = nullptr;
    WarpedHalfbandFilter decimation;
    int32_t countdown = 1, factor = 3, historyIndex = 1, responseTaps = 266;
    int32_t hold = 0;
    bool pending = false;

    std::atomic<float> stored[kParameterCount] = {};
    std::atomic<int32_t> holdRequest{0};

    qxParameterDescriptor descriptors[kParameterCount];
};

} // namespace Zel::Q2
