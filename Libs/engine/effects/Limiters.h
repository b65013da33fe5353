#pragma once
#include "realtime/PendingChanges.h"
#include "Q2Effect.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Zel::Q2 {

namespace SafetyLimiterParameters {
enum Index : int32_t { Attack = 0, Release, Count };
} // namespace SafetyLimiterParameters

namespace MaximizerParameters {
enum Index : int32_t { Threshold = 0, Ceiling, LookAhead, Release, Knee, LowMono, Count };
} // namespace MaximizerParameters

// A zero-latency limiter keeping the output inside full scale: each block is
// scanned backwards so a peak's reduction starts before it, within the block.
//
// Threads: process on the audio thread, which alone derives its design from
// the stored values when a change is marked; setParameter from any thread
// (it stores and marks); prepare while the audio thread does not process.
class SafetyLimiter : public Q2Effect {
public:
    struct Design {
        float attackPole = 0.0f;
        float release = 0.0f;
    };

    SafetyLimiter(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // What the stored values give (any thread).
    Design design() const;

private:
    void run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, const Design& d);

    zel::PendingChanges changes;
    Design active; // audio thread
    std::vector<float> envelopes;
    float envelope = 0.0f;
};

// A look-ahead loudness maximizer: input drive, output ceiling, up to 20 ms
// of look-ahead through a delay ring, hard or soft knee, a release that
// starts at zero crossings, a low-frequency mono control, meters and a
// latency report.
//
// Threads: process on the audio thread, which alone derives its design from
// the stored values and the latch when a change is marked; setParameter
// from any thread (it stores and marks); the look-ahead request and the
// meters on one editor thread at a time; prepare while the audio thread
// does not process.
class Maximizer : public Q2Effect {
public:
    static constexpr int32_t kStages = 8;
    static constexpr float kLatchedLookAhead = 0.35f; // LookAhead once the latency was asked for

    struct Design {
        float driveTarget = 1.0f;
        float ceilingTarget = 1.0f;
        bool shortLookAhead = true;
        int32_t segment = 1;   // n
        int32_t lookAhead = 8; // L = 8 n
        float release = 0.0f;
        float kneeOffset = 0.0f;
        float monoCoefficient = 0.0f;
    };

    Maximizer(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // What the stored values and the latch give (any thread).
    Design design() const;
    bool latched() const { return isLatched.load(std::memory_order_acquire); }
    int32_t ringLength() const { return ringSize; }

private:
    void latchLookAhead();
    void output(float* outL, float* outR, int32_t i, int32_t position, float ceilingStep, const Design& d);

    zel::PendingChanges changes;
    std::atomic<bool> isLatched{false};
    Design active; // audio thread
    // Audio side.
    std::vector<float> rings[2];
    std::vector<float> scratch;
    int32_t ringSize = 0;
    int32_t writeIndex = 0;
    int32_t read1 = 0, read2 = 0;
    float crossfade = 0.0f;
    int32_t segmentCounter = 0;
    float segmentPeak = 0.0f;
    float stages[kStages] = {};
    float gain = 1.0f, increment = 0.0f, smoothedGain = 1.0f;
    float activeRelease = 0.0f;
    float previousSum = 0.0f;
    float fastDecay = 0.0f;
    float drive = 1.0f, ceiling = 1.0f;
    float mono0 = 0.0f, mono1 = 0.0f;
    // Meters: input peaks (both, left, right) and the minimum smoothed gain.
    std::atomic<float> peaks[3] = {0.0f, 0.0f, 0.0f};
    std::atomic<float> minimumGain{1.0f};
    // Editor side.
    float answers[5] = {};
    float lastReduction = 0.0f;
    int32_t latencyAnswer = 0;
};

} // namespace Zel::Q2
