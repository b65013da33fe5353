#pragma once
#include "Q2Effect.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Zel::Q2 {

class Q2ContentItem;

// A rotating speaker by convolution: the content file holds N impulse
// responses of K frames (K = its loop length), one per rotor angle; the mono
// sum of L and R is convolved with the response of the rotor's current
// angle and added to both channels. A missing file, a stereo one, one
// without a loop or with K above 1024 leaves the signal untouched.
//
// Threads: construction, prepare and destruction on the UI thread; process
// on the audio thread; setParameter on one control thread at a time.
class ConvolutionLeslie : public Q2Effect {
public:
    static constexpr int32_t kMaxImpulse = 1024;
    static constexpr const char* kContentPath = "tonewheels/leslie760.wav";

    ConvolutionLeslie(qxDSP* parent, qxStreamInfo* streamInfo);
    ~ConvolutionLeslie() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    bool hasImpulses() const { return impulses != nullptr; }
    int32_t impulseLength() const { return length; }
    int32_t impulseCount() const { return count; }
    float rotorPosition() const { return position; }
    float rotorSpeed() const { return speed.load(std::memory_order_relaxed); }
    // The noise floor's generator (seedable in tests).
    zel::Random15& random() { return noise; }

private:
    Q2ContentItem* item = nullptr;
    std::unique_ptr<float[]> impulses; // count × length frames
    int32_t length = 0;
    int32_t count = 0;
    std::atomic<float> speed{0.0f};

    // Audio thread.
    float history[kMaxImpulse] = {};
    int32_t writeIndex = 0;
    float position = 0.0f;
    zel::Random15 noise;
};

} // namespace Zel::Q2
