#pragma once
#include "realtime/PendingChanges.h"
#include "Q2Effect.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace CompressorParameters {
enum Index : int32_t {
    Mode = 0,
    Knee,
    Threshold,
    Ratio,
    Attack,
    Release,
    LowSens,
    HighSens,
    Output,
    Punch, // 9 to 11 are not public
    Adapt,
    AdaptRate,
    Count,
    PublicCount = 9,
};
enum ModeOption : int32_t { Peak = 0, Rms = 1, Opto = 2 };
} // namespace CompressorParameters

// Stereo-linked compressor: peak, RMS or opto detector, a 17-point static
// curve from a family of knees and a ratio, an optional side-chain tilt, an
// adaptive release and a gain-reduction meter.
//
// Threads: process on the audio thread, which alone derives the design it
// uses from the stored values when a change is marked; setParameter from
// any thread (the editor and the patch's assignments on the audio thread at
// once): it stores the value and marks the change; design, the curve and
// the meter properties on the editor thread; prepare while the audio thread
// does not process.
class Compressor : public Q2Effect {
public:
    static constexpr int32_t kCurvePoints = 17;
    static constexpr int32_t kGainTable = 32;
    static constexpr uint32_t kCurveProperty = 13;

    // Everything setParameter derives, as the audio thread reads it.
    struct Design {
        bool opto = false;
        bool sidechainFilter = false;
        float gains[kGainTable] = {}; // G: 17 curve points, then extrapolated
        float lowCoefficient = 0.0f;
        float lowAmount = 0.0f;
        float highCoefficient = 0.0f;
        float highAmount = 0.0f;
        float thresholdFactor = 1.0f;
        float detectorCoefficient = 1.0f;
        float punchCoefficient = 0.0f;
        float attackCoefficient = 1.0f;
        float releaseCoefficient = 0.0f;
        float adaptAmount = 0.0f;
        float adaptRateCoefficient = 0.0f;
        float outputTarget = 1.0f;
    };

    Compressor(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The target gain of a detector level times threshold factor w.
    static float targetGain(const float* gains, float w);

    // What the stored values give (any thread): the design, and the curve
    // in dB (the editor's buffer, editor thread).
    Design design() const;
    const float* curveDb();
    // Audio side, read by tests between blocks.
    float currentGain() const { return gain; }
    void setCurrentGain(float g) { gain = g; }

private:
    // The 17 curve points in dB and the gain table G of a knee and a ratio.
    static void buildCurve(float knee, float ratio, float* curveDb, float* gains);

    zel::PendingChanges changes;
    float curve[kCurvePoints] = {}; // editor thread
    // Audio side.
    Design active;
    float lowLeft = 0.0f, lowRight = 0.0f, highLeft = 0.0f, highRight = 0.0f;
    float detector = 0.0f;
    float level = 0.0f;
    float adaptLevel = 0.0f;
    float gain = 1.0f;
    float outputCurrent = 1.0f;
    // Lowest gain since the last meter read (2 = none), and the last reading.
    std::atomic<float> meterMinimum{1.0f};
    float meterReading = 1.0f;
};

} // namespace Zel::Q2
