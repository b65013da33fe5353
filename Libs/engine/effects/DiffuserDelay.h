#pragma once
#include "Q2Effect.h"
#include "Q2StreamManager.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// The body of the diffuser delays: a mono line of 1.51 s, written
// backwards, whose input passes a damping filter and four allpass stages
// that live inside the line itself; two taps spread apart in time give the
// stereo result. A change of delay or diffusion is not crossfaded: the wet
// part fades out, the line is cleared and the wet part fades back in.
//
// Threads: construction, prepare and destruction on the UI thread while the
// module is not processed; process and transportChanged on the audio
// thread; setParameter on one parameter thread at a time.
class DiffuserDelayBody : public Q2Effect {
public:
    ~DiffuserDelayBody() override;

    bool prepare(qxStreamInfo* streamInfo) override;
    // NaN is ignored, other values limited to 0..1; observers hear of a
    // change after it is applied.
    void setParameter(int32_t index, float value) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t lineLength() const { return length; }
    // Tap offsets in frames that the current values ask for.
    int32_t targetLongOffset() const { return targetLong.load(std::memory_order_relaxed); }
    int32_t targetShortOffset() const { return targetShort.load(std::memory_order_relaxed); }
    bool fading() const { return fadingOut || fadingIn; }

protected:
    // Row of each role in a table; -1 for roles the table lacks.
    struct Rows {
        int32_t mix, sync, delay, feedback, damping, lowCut, pan, width, diffusion;
    };
    DiffuserDelayBody(qxDSP* parent, qxStreamInfo* streamInfo, const Rows& rows);

    void apply(int32_t index, float x);
    void applyDelay();

    Rows rows;
    std::atomic<bool> sync{true};

private:
    template <bool kExtended>
    void run(float** inputs, float** outputs, int32_t n, int32_t offset);

    AudioBuffer line;
    int32_t length = 9;
    int32_t writeIndex = 0;
    std::atomic<int32_t> targetLong{0}, targetShort{0};
    std::atomic<float> feedback{0.0f}, damping{1.0f};
    float dampState = 0.0f;
    std::atomic<float> mix{0.0f};
    std::atomic<float> targetDiffusion{0.0f};
    float currentDiffusion = 0.0f;
    int32_t currentLong = 0, currentShort = 0;
    std::atomic<int32_t> changeCount{0};
    int32_t seenChanges = 0;
    bool fadingOut = false, fadingIn = false;
    float fade = 0.0f;
    std::atomic<float> lastDelay{1000.0f}; // the last usable delay, kept at an unusable tempo

    std::atomic<float> lowCoefficient{0.0f};
    float lowState[2] = {};
    std::atomic<float> width{1.0f}, panLeft{1.0f}, panRight{1.0f};
};

// The plain diffuser delay, type "DiffuserDelay": always synced.
class DiffuserDelay : public DiffuserDelayBody {
public:
    enum Parameter : int32_t { Mix, Delay, Fdbk, HiDamp, Diffusion, kParameterCount };

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();

    DiffuserDelay(qxDSP* parent, qxStreamInfo* streamInfo);
};

} // namespace Zel::Q2
