#pragma once
#include "Q2Effect.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

class Q2Instance;

namespace MetronomeParameters {
enum Index : int32_t { On = 0, Level, Decay, Pitch, Accent, AccentPitch, OutputBus, Count };
} // namespace MetronomeParameters

// Clicks on the beats of the host's song position (eighths in meters with an
// odd number of eighths), the bar's first beat accented, into the patch or
// into one of 16 output buses. A click is a decaying square wave that
// changes sign every half-period P.
//
// Threads: process on the audio thread; setParameter on one control thread
// at a time; prepare while the audio thread does not process.
class Metronome : public Q2Effect {
public:
    Metronome(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    float level() const { return lambda.load(std::memory_order_relaxed); }
    float amplitude() const { return a; }

private:
    void render(float** target, int32_t frames, int32_t offset);

    qxDSP* instance = nullptr;
    Q2StreamManager* streams = nullptr;
    std::atomic<bool> on{false};
    std::atomic<float> lambda{0.0f};
    std::atomic<float> decay{0.0f};
    std::atomic<float> normalPeriod{1.0f};
    std::atomic<float> accentPeriod{1.0f};
    std::atomic<float> accent{0.0f};
    std::atomic<int32_t> bus{0};

    // Audio thread.
    bool reportedOn = false;
    float a = 0.0f;
    float period = 0.0f;
    float countdown = 0.0f;
};

namespace TuningReferenceParameters {
enum Index : int32_t { Reference = 0, Note, Level, On, Count };
} // namespace TuningReferenceParameters

// A steady tone of a note tuned to a reference of 400 to 480 Hz: a cubic
// wave that crossfades to a sine for high tones, added to L and R.
//
// Threads: process on the audio thread; setParameter and setProperty on one
// control thread at a time; prepare while the audio thread does not process.
class TuningReference : public Q2Effect {
public:
    TuningReference(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    // 'Q2zz' (the patch fades out): the tone goes off.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    float phaseIncrement() const { return delta.load(std::memory_order_relaxed); }
    float currentAmplitude() const { return amplitude; }

private:
    std::atomic<float> delta{0.0f};
    std::atomic<float> target{0.0f};

    // Audio thread.
    float phase = 0.0f;
    float amplitude = 0.0f;
};

} // namespace Zel::Q2
